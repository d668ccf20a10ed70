#include "frmmain.h"

#include "ccomm.h"
#include "codec.h"
#include "modbus.h"
#include "monitortext.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

namespace {
const QString CrLf = QStringLiteral("\r\n");
} // namespace

frmMain::frmMain(std::shared_ptr<serial::SerialBackend> backend, QWidget* parent)
    : QWidget(parent)
{
    ui.setupUi(this);
    showMessage = [this](const QString& title, const QString& text, QMessageBox::Icon icon) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, this);
        box.exec();
    };

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(ReplyDelay);
    Timer1.setSingleShot(false);
    timerPCComm.setObjectName(QStringLiteral("timerPCComm"));
    connect(&Timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);
    connect(ui.Command23, &QPushButton::clicked, this, &frmMain::Command23_Click);

    m_monitorText = QStringLiteral("本软件不支持43000波特率") + CrLf +
                    QStringLiteral("自动查找功能只能接一个设备") + CrLf;
    ui.txtMonitor->setPlainText(QString(m_monitorText).replace(CrLf, QStringLiteral("\n")));

    AllowMonitor = true;
    oComm = new cComm(std::move(backend), this);
    oComm->InitObject(&timerPCComm);
    connect(oComm, &cComm::OnComm, this, &frmMain::oComm_OnComm);
    connect(oComm, &cComm::PortLost, this, &frmMain::oComm_PortLost);
}

QString frmMain::AppTitle()
{
    return QStringLiteral("TK40M调试软件");
}

frmMain::~frmMain()
{
    if (oComm)
        oComm->CloseComm();
}

void frmMain::SendCommand(const QString& command)
{
    const auto body = codec::GetByteArrForHexString(command, QStringLiteral(" "));
    if (!body) {
        // Request texts are built by the console itself; one that does not
        // convert is a fault of ours, never something to put on the line.
        AppendMonitor(QStringLiteral("无效的命令: ") + command);
        return;
    }
    const QByteArray frame = codec::appendCrc(*body);

    if (oComm->PortOpen()) {
        oComm->SendData(frame);
        if (AllowMonitor)
            AppendMonitor(monitor::SentLabel + CrLf + codec::GetHEXString(frame));
    } else {
        showMessage(AppTitle(), QStringLiteral("串口未打开!"), QMessageBox::Information);
    }
}

void frmMain::AppendMonitor(const QString& text)
{
    const QString added = text + CrLf;
    m_monitorText += added;
    QTextCursor cursor(ui.txtMonitor->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString(added).replace(CrLf, QStringLiteral("\n")));
    ui.txtMonitor->moveCursor(QTextCursor::End);
    ui.txtMonitor->verticalScrollBar()->setValue(ui.txtMonitor->verticalScrollBar()->maximum());
}

void frmMain::ParseReply()
{
    if (PendingCmd == -1)
        return;
    RecvBytes = oComm->GetData();
    if (RecvBytes.size() < 2)
        return;
    if (!codec::CheckCRC(RecvBytes, int(RecvBytes.size())))
        return;

    // An exception reply carries an exception code, not data: never decode it.
    const bool exception = modbus::isExceptionReply(RecvBytes);
    if (!exception)
        DecodeReply(PendingCmd, RecvBytes);

    if (AllowMonitor) {
        AppendMonitor(monitor::ReceivedLabel + CrLf + codec::GetHEXString(RecvBytes));
        if (exception)
            AppendMonitor(monitor::exceptionLine(RecvBytes));
    }
    emit ReplyHandled(RecvBytes);
}

void frmMain::DecodeReply(qint32 code, const QByteArray& reply)
{
    Q_UNUSED(code)
    Q_UNUSED(reply)
}

void frmMain::oComm_OnComm()
{
    if (PendingCmd == -1)
        return;
    Timer1.stop();
    Timer1.start();
}

void frmMain::oComm_PortLost(const QString& reason)
{
    AppendMonitor(QStringLiteral("串口已关闭: ") + reason);
}

void frmMain::Timer1_Timer()
{
    Timer1.stop();
    if (PendingCmd != -1)
        ParseReply();
}

void frmMain::Command23_Click()
{
    m_monitorText = QStringLiteral(" ");
    ui.txtMonitor->setPlainText(m_monitorText);
}
