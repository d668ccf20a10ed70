// The main window: sends each request, waits for its reply and decodes it, and
// keeps the traffic monitor.
#pragma once

#include "frmmain_ui.h"

#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class cComm;
namespace serial {
class SerialBackend;
}

class frmMain : public QWidget
{
    Q_OBJECT
public:
    /// The reply timer's period: a reply is taken this long after its OnComm.
    static constexpr std::chrono::milliseconds ReplyDelay{300};

    explicit frmMain(std::shared_ptr<serial::SerialBackend> backend, QWidget* parent = nullptr);
    ~frmMain() override;

    /// Builds the frame of a command text (hex bytes, station first), writes
    /// it when the port is open and logs it; tells the user when it is not.
    void SendCommand(const QString& command);
    /// Appends `text` and CR LF to the traffic monitor and shows its end.
    void AppendMonitor(const QString& text);
    /// Takes the received bytes, checks them, decodes and logs a good reply.
    void ParseReply();

    /// The monitor's whole text, with its CR LF line ends.
    const QString& monitorText() const { return m_monitorText; }

    cComm* comm() const { return oComm; }
    QTimer* replyTimer() { return &Timer1; }
    QTimer* pollTimer() { return &timerPCComm; }

    /// Shows a modal message to the user (title, text, icon). Tests replace it
    /// to record the messages instead of blocking on a dialog.
    std::function<void(const QString&, const QString&, QMessageBox::Icon)> showMessage;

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

    Ui_frmMain ui;

private:
    void oComm_OnComm();
    void oComm_PortLost(const QString& reason);
    void Timer1_Timer();
    void Command23_Click();

    cComm* oComm = nullptr;
    QTimer timerPCComm;
    QTimer Timer1;
    QString m_monitorText;
};
