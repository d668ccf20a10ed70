// The splash screen: shows the product picture while the program starts,
// hands over to the main window after 1.5 s and closes itself after 2 s.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

class QGroupBox;
class QLabel;

/// True from start-up until the splash screen has shown the main window;
/// each activation of the splash screen switches its timer by it.
extern bool AllowSplashTimer;

class frmSplash : public QWidget
{
    Q_OBJECT
public:
    /// Creates the main window when it is first needed. The window is a
    /// top-level window; the splash screen shows it but does not own it.
    using MainWindowFactory = std::function<QWidget*()>;

    static constexpr std::chrono::milliseconds TickPeriod{100};
    /// Tick at which the main window is shown (1.5 s).
    static constexpr int ShowMainTick = 15;
    /// Tick at which the splash screen closes itself (2.0 s).
    static constexpr int CloseTick = 20;
    static constexpr int SplashWidth = 801;
    static constexpr int SplashHeight = 712;

    /// The factor by which the splash screen is drawn on a screen whose free
    /// area is `available`: 1 where it fits, otherwise the largest factor at
    /// which it fits, the same across and down so it keeps its proportions.
    static qreal fitScale(const QSize& available);

    explicit frmSplash(MainWindowFactory createMainWindow, QWidget* parent = nullptr);
    ~frmSplash() override;

    /// One tick of the splash timer: counts it, shows the main window at
    /// tick 15 and closes the splash screen at tick 20.
    void Timer1_Timer();

    /// The main window, once shown (null before).
    QWidget* mainWindow() const { return m_mainWindow; }
    const QTimer& timer() const { return Timer1; }

    /// Ticks counted so far; back to 0 when the splash screen closes itself.
    qint32 SplashTicks = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Form_Load();
    void Form_Activate();
    void Form_Click();
    void labURL_Click();
    void setLinkColour(const QColor& colour);
    void showMainWindow();

    MainWindowFactory m_createMainWindow;
    QPointer<QWidget> m_mainWindow;
    QTimer Timer1;
    bool m_inTick = false;
    QPixmap m_picture;
    qreal m_scale = 1;

    QGroupBox* Frame1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* labURL = nullptr;
};
