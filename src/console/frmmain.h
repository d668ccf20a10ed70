// The main window: port controls, one button per module operation, the
// request/reply cycle that sends each request and decodes its reply, and the
// traffic monitor.
#pragma once

#include "consolesettings.h"
#include "frmmain_ui.h"

#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class cComm;
class DetectionRun;
namespace protocol {
struct FieldChange;
}
namespace serial {
class SerialBackend;
}

class frmMain : public QWidget
{
    Q_OBJECT
public:
    /// The reply timer's period: a reply is taken this long after its OnComm.
    static constexpr std::chrono::milliseconds ReplyDelay{300};

    /// Shows a modal message: title, text, icon.
    using MessageSink = std::function<void(const QString&, const QString&, QMessageBox::Icon)>;

    /// Loads the window: creates the serial port object over `backend`, lists
    /// the ports and restores the remembered choices from `settings` (the
    /// program's own store when empty). Messages go to `messages` (modal
    /// message boxes when empty).
    explicit frmMain(std::shared_ptr<serial::SerialBackend> backend, SettingsFactory settings = {},
                     MessageSink messages = {}, QWidget* parent = nullptr);
    ~frmMain() override;

    /// Builds the frame of a command text (hex bytes, station first), writes
    /// it when the port is open and logs it; tells the user when it is not.
    void SendCommand(const QString& command);
    /// Appends `text` and CR LF to the traffic monitor and shows its end.
    void AppendMonitor(const QString& text);
    /// Takes the received bytes, checks them, decodes and logs a good reply.
    void ParseReply();
    /// Enables the port controls by the port's state.
    void SetButtonState();

    /// The monitor's whole text, with its CR LF line ends.
    const QString& monitorText() const { return m_monitorText; }

    cComm* comm() const { return oComm; }
    QTimer* replyTimer() { return &Timer1; }
    QTimer* pollTimer() { return &timerPCComm; }
    DetectionRun* detection() const { return m_detection; }

    /// Shows a modal message to the user (title, text, icon). Tests replace it
    /// to record the messages instead of blocking on a dialog.
    MessageSink showMessage;

    /// The title of every message box that names no title of its own.
    static QString AppTitle();

    qint32 PendingCmd = 0;
    QByteArray RecvBytes;
    bool AllowMonitor = false;

signals:
    /// A reply passed its checks and was handled (decoded or found to be an
    /// exception); emitted after its monitor lines.
    void ReplyHandled(const QByteArray& reply);

protected:
    /// Decodes a good data reply under `code` into the window's fields.
    virtual void DecodeReply(qint32 code, const QByteArray& reply);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    Ui_frmMain ui;

private:
    void Form_Load();
    void Form_Unload();
    ConsoleSettings loadSettings() const;
    void setLineControlsEnabled(bool enabled);
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void bt_Guard();
    void requestButton_Click(const QString& button);
    void applyChange(const protocol::FieldChange& change);
    void oComm_OnComm();
    void oComm_PortLost(const QString& reason);
    void Timer1_Timer();
    void Command23_Click();

    std::shared_ptr<serial::SerialBackend> m_backend;
    SettingsFactory m_settings;
    cComm* oComm = nullptr;
    DetectionRun* m_detection = nullptr;
    QTimer timerPCComm;
    QTimer Timer1;
    QString m_monitorText;
    bool m_unloaded = false;
};
