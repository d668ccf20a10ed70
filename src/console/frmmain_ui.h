// The controls of the main window, each named (objectName) as the console
// knows it. setupUi creates and places them; frmMain gives them behaviour.
#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QStatusBar;
class QPlainTextEdit;
class QPushButton;

/// A filled circle: the auto-send indicator lamp. Its border is drawn in the
/// window colour, so only the fill shows.
class CircleShape : public QWidget
{
    Q_OBJECT
public:
    /// Dark grey: the lamp when nothing has been reported.
    static constexpr QColor DefaultFill{64, 64, 64};

    explicit CircleShape(QWidget* parent = nullptr);

    QColor fillColor() const { return m_fill; }
    /// Sets the fill and repaints.
    void setFillColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill = DefaultFill;
};

/// The form's area between the menu bar and the status bar: its controls at
/// their places; when the window is larger than the form's own size, the
/// traffic monitor takes the extra room (and the clear button stays at its
/// right end); smaller, only the monitor gives room, down to a few lines.
class FormArea : public QWidget
{
    Q_OBJECT
public:
    explicit FormArea(QWidget* parent = nullptr);
    /// The form's own size.
    QSize sizeHint() const override;
    /// The monitor (and the clear button above its right end) laid out by the form's size.
    void setMonitor(QPlainTextEdit* monitor, QPushButton* clear, int monitorTop);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeMonitor();
    QPlainTextEdit* m_monitor = nullptr;
    QPushButton* m_clear = nullptr;
    int m_monitorTop = 0;
};

struct Ui_frmMain {
    Q_DECLARE_TR_FUNCTIONS(Ui_frmMain)

public:
    /// Client size of the window as it opens. Enlarged, the traffic monitor
    /// takes the room; it can't be made narrower, nor lower than the form
    /// with a monitor of MinMonitorHeight.
    static constexpr int WindowWidth = 702;
    static constexpr int WindowHeight = 588;
    static constexpr int MinMonitorHeight = 64;

    /// The window's menu bar and status bar, and the form between them that
    /// holds every control below.
    QMenuBar* menuBar = nullptr;
    FormArea* form = nullptr;
    QStatusBar* statusBar = nullptr;

    // Outside the frames.
    QLabel* Label5 = nullptr;
    QPushButton* Command28 = nullptr;
    QPushButton* Command38 = nullptr;
    QLabel* MAV = nullptr;
    QPushButton* Command23 = nullptr;
    QPlainTextEdit* txtMonitor = nullptr;
    CircleShape* autosenden = nullptr;

    // Port frame "通迅口".
    QGroupBox* Frame1 = nullptr;
    QComboBox* ComboPort = nullptr;
    QComboBox* Combt = nullptr;
    QComboBox* StopBit = nullptr;
    QComboBox* Parity = nullptr;
    QPushButton* cmdClosePort = nullptr;
    QPushButton* cmdOpenPort = nullptr;
    QPushButton* Command1 = nullptr;

    // Channel and station address.
    QGroupBox* Frame19 = nullptr;
    QComboBox* CHx = nullptr;
    QGroupBox* Frame15 = nullptr;
    QLineEdit* Slaveaddr = nullptr;

    // Left column.
    QGroupBox* Frame3 = nullptr;
    QLineEdit* TC = nullptr;
    QPushButton* Command8 = nullptr;
    QGroupBox* Frame5 = nullptr;
    QPushButton* Command21 = nullptr;
    QLineEdit* fhGPRSaddr = nullptr;
    QPushButton* Command20 = nullptr;
    QGroupBox* Frame9 = nullptr;
    QPushButton* Command13 = nullptr;
    QComboBox* IN_Type = nullptr;
    QPushButton* Command12 = nullptr;
    QGroupBox* Frame4 = nullptr;
    QPushButton* Command34 = nullptr;
    QComboBox* UP_speed1 = nullptr;
    QPushButton* Command35 = nullptr;
    QGroupBox* Frame16 = nullptr;
    QLineEdit* NtcTemp = nullptr;
    QPushButton* Command25 = nullptr;

    // Middle column.
    QGroupBox* Frame7 = nullptr;
    QPushButton* Command6 = nullptr;
    QComboBox* bt = nullptr;
    QPushButton* Command7 = nullptr;
    QGroupBox* Frame24 = nullptr;
    QPushButton* Command64 = nullptr;
    QComboBox* usart_stop = nullptr;
    QPushButton* Command65 = nullptr;
    QGroupBox* Frame23 = nullptr;
    QPushButton* Command60 = nullptr;
    QComboBox* usart_PS = nullptr;
    QPushButton* Command55 = nullptr;
    QGroupBox* Frame6 = nullptr;
    QPushButton* Command9 = nullptr;
    QLineEdit* tadjust = nullptr;
    QPushButton* Command10 = nullptr;
    QGroupBox* Frame11 = nullptr;
    QLineEdit* random_ID = nullptr;
    QPushButton* Command36 = nullptr;

    // Right column.
    QGroupBox* Frame10 = nullptr;
    QPushButton* Command15 = nullptr;
    QLineEdit* Conversion_H = nullptr;
    QPushButton* Command14 = nullptr;
    QPushButton* Command17 = nullptr;
    QLineEdit* Conversion_L = nullptr;
    QPushButton* Command16 = nullptr;
    QGroupBox* Frame14 = nullptr;
    QLineEdit* ADCH1 = nullptr;
    QPushButton* Command18 = nullptr;
    QCheckBox* AD_High = nullptr;
    QGroupBox* Frame17 = nullptr;
    QLineEdit* CH_data16Bit = nullptr;
    QPushButton* Command47 = nullptr;
    QGroupBox* Frame18 = nullptr;
    QLineEdit* CH_data16BitX2 = nullptr;
    QPushButton* Command46 = nullptr;

    // Frames kept hidden, right of the visible area.
    QGroupBox* Frame2 = nullptr;
    QPushButton* Command19 = nullptr;
    QPushButton* Command22 = nullptr;
    QPushButton* Command2 = nullptr;
    QGroupBox* Frame13 = nullptr;
    QPushButton* Command27 = nullptr;
    QLineEdit* SNEDTIME = nullptr;
    QPushButton* Command26 = nullptr;
    QGroupBox* Frame12 = nullptr;
    QPushButton* Command3 = nullptr;
    QComboBox* protocol = nullptr;
    QPushButton* Command24 = nullptr;
    QGroupBox* Frame8 = nullptr;
    QLineEdit* tempdata = nullptr;
    QPushButton* Command11 = nullptr;

    /// Creates the menu bar, the form with every control and the status bar on
    /// `frmMain`, and sets the window's caption, icon and font; the form has
    /// the fixed client size above, the window fits the three exactly, has
    /// minimise and close buttons and is centred on its screen.
    void setupUi(QWidget* frmMain);

    /// Sizes the window to its menu bar, form and status bar, keeps it from
    /// being made smaller than their least, and centres it on its screen;
    /// called again once the menus and status fields are in.
    static void fitAndCentre(QWidget* window);

    /// The title's colour on a window of colour `window`: blue, lighter on a
    /// dark window.
    static QColor titleColour(const QColor& window);
};
