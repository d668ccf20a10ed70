#include "frmmain.h"

#include "appsettings.h"
#include "cautocomm.h"
#include "ccomm.h"
#include "codec.h"
#include "decoding.h"
#include "detectionrun.h"
#include "modbus.h"
#include "monitortext.h"
#include "requests.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace {
const QString CrLf = QStringLiteral("\r\n");

/// The list entry of the module's 43000 baud, which a PC cannot use, and the
/// entry the list moves to instead.
constexpr int BtEntry43000 = protocol::BaudEntry43000;
constexpr int BtEntry9600 = protocol::BaudEntry9600;

/// True when `device` exists but this user may not read and write it: on
/// Debian, serial devices belong to the group dialout.
bool accessDenied(const QString& device)
{
#ifdef Q_OS_UNIX
    return !device.isEmpty() && ::access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0 &&
           errno == EACCES;
#else
    Q_UNUSED(device)
    return false;
#endif
}
} // namespace

frmMain::frmMain(std::shared_ptr<serial::SerialBackend> backend, SettingsFactory settings,
                 MessageSink messages, QWidget* parent)
    : QWidget(parent), showMessage(std::move(messages)), m_backend(std::move(backend)),
      m_settings(std::move(settings))
{
    if (!m_settings)
        m_settings = [] { return serial::openAppSettings(); };
    ui.setupUi(this);
    if (!showMessage) {
        showMessage = [this](const QString& title, const QString& text, QMessageBox::Icon icon) {
            QMessageBox box(icon, title, text, QMessageBox::Ok, this);
            box.exec();
        };
    }

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(ReplyDelay);
    timerPCComm.setObjectName(QStringLiteral("timerPCComm"));
    connect(&Timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);
    connect(ui.Command23, &QPushButton::clicked, this, &frmMain::Command23_Click);
    connect(ui.cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(ui.cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(ui.bt, &QComboBox::currentIndexChanged, this, &frmMain::bt_Guard);
    ui.bt->installEventFilter(this);

    const QStringList buttons = protocol::requestButtons();
    for (const QString& name : buttons) {
        if (auto* button = findChild<QPushButton*>(name))
            connect(button, &QPushButton::clicked, this, [this, name] { requestButton_Click(name); });
    }

    m_monitorText = QStringLiteral("本软件不支持43000波特率") + CrLf +
                    QStringLiteral("自动查找功能只能接一个设备") + CrLf;
    ui.txtMonitor->setPlainText(QString(m_monitorText).replace(CrLf, QStringLiteral("\n")));

    oComm = new cComm(m_backend, this);
    connect(oComm, &cComm::OnComm, this, &frmMain::oComm_OnComm);
    connect(oComm, &cComm::PortLost, this, &frmMain::oComm_PortLost);

    m_detection = new DetectionRun(
        oComm, DetectionWidgets{ui.ComboPort, ui.Combt, ui.bt, ui.fhGPRSaddr, ui.Command1},
        [this](const QString& text) { AppendMonitor(text); },
        [this](qint32 code) { PendingCmd = code; }, this);
    connect(ui.Command1, &QPushButton::clicked, m_detection, &DetectionRun::Command1_Click);

    Form_Load();
}

frmMain::~frmMain()
{
    Form_Unload();
}

QString frmMain::AppTitle()
{
    return QStringLiteral("TK40M调试软件");
}

// ---- Request/reply cycle and traffic monitor ------------------------------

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
    const protocol::ReplyEffects effects =
        protocol::decodeReply(code, reply, ui.IN_Type->currentIndex(), ui.AD_High->isChecked());
    for (const protocol::FieldChange& change : effects.changes)
        applyChange(change);
    if (AllowMonitor) {
        for (const QString& note : effects.monitorNotes)
            AppendMonitor(note);
    }
    if (effects.messageBox)
        showMessage(AppTitle(), *effects.messageBox, QMessageBox::NoIcon);
}

void frmMain::oComm_OnComm()
{
    if (PendingCmd == -1)
        return;
    Timer1.stop();
    Timer1.start();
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

// ---- Request buttons -------------------------------------------------------

void frmMain::requestButton_Click(const QString& button)
{
    protocol::RequestInputs in;
    in.Slaveaddr = ui.Slaveaddr->text();
    in.CHx = ui.CHx->currentIndex();
    in.IN_Type = ui.IN_Type->currentIndex();
    in.UP_speed1 = ui.UP_speed1->currentIndex();
    in.bt = ui.bt->currentIndex();
    in.usart_PS = ui.usart_PS->currentIndex();
    in.usart_stop = ui.usart_stop->currentIndex();
    in.protocol = ui.protocol->currentIndex();
    in.fhGPRSaddr = ui.fhGPRSaddr->text();
    in.SNEDTIME = ui.SNEDTIME->text();
    in.tadjust = ui.tadjust->text();
    in.Conversion_H = ui.Conversion_H->text();
    in.Conversion_L = ui.Conversion_L->text();
    in.AD_High = ui.AD_High->isChecked();

    const protocol::RequestAction action = protocol::prepareRequest(button, in);
    if (action.pendingCmd)
        PendingCmd = *action.pendingCmd;
    for (const protocol::FieldChange& change : action.clears)
        applyChange(change);
    if (action.message) {
        showMessage(AppTitle(), *action.message, QMessageBox::NoIcon);
        return;
    }
    if (action.requestText)
        SendCommand(*action.requestText);
}

void frmMain::applyChange(const protocol::FieldChange& change)
{
    QWidget* target = findChild<QWidget*>(change.control);
    if (!target)
        return;
    switch (change.kind) {
    case protocol::FieldChange::Text:
        if (auto* edit = qobject_cast<QLineEdit*>(target))
            edit->setText(change.value.toString());
        else if (auto* combo = qobject_cast<QComboBox*>(target))
            combo->setEditText(change.value.toString());
        break;
    case protocol::FieldChange::Selection:
        if (auto* combo = qobject_cast<QComboBox*>(target)) {
            const int index = change.value.toInt();
            // A list refuses an index beyond its last entry.
            if (index >= -1 && index < combo->count())
                combo->setCurrentIndex(index);
        }
        break;
    case protocol::FieldChange::FillColor:
        if (auto* shape = qobject_cast<CircleShape*>(target))
            shape->setFillColor(QColor::fromRgb(protocol::colourToRgb(change.value.toLongLong())));
        break;
    case protocol::FieldChange::Caption:
        if (auto* label = qobject_cast<QLabel*>(target))
            label->setText(change.value.toString());
        break;
    }
}

// ---- Port controls and remembered settings -------------------------------

void frmMain::Form_Load()
{
    AllowMonitor = true;
    oComm->InitObject(&timerPCComm);
    SetButtonState();
    ui.StopBit->setCurrentIndex(0);
    ui.Parity->setCurrentIndex(0);

    QVector<qint32> ports;
    const qint32 count = oComm->GetComPortList(ports);
    const ConsoleSettings stored = loadSettings();
    if (count <= 0) {
        showMessage(QStringLiteral("警告"), QStringLiteral("未发现串口!"), QMessageBox::Information);
    } else {
        ui.ComboPort->clear();
        for (int i = 0; i < count; ++i) {
            ui.ComboPort->addItem(QStringLiteral("COM%1").arg(ports[i]));
            // Which adapter a number stands for is not obvious outside Windows.
            const QString device = m_backend->deviceName(ports[i]);
            if (!device.isEmpty())
                ui.ComboPort->setItemData(i, device, Qt::ToolTipRole);
        }
        ui.ComboPort->setCurrentIndex(
            stored.comPort >= 0 && stored.comPort < ui.ComboPort->count() ? stored.comPort : -1);
    }
    // An index outside the list (only an edit of the store makes one) falls
    // back to the first entry, as when nothing was stored.
    ui.Combt->setCurrentIndex(
        stored.baudrate >= 0 && stored.baudrate < ui.Combt->count() ? stored.baudrate : 0);
}

void frmMain::Form_Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    Timer1.stop();
    oComm->CloseComm();
    delete m_detection; // releases a scan's engine, if one runs
    m_detection = nullptr;
    timerPCComm.stop();
    delete oComm;
    oComm = nullptr;
}

void frmMain::closeEvent(QCloseEvent* event)
{
    Form_Unload();
    QWidget::closeEvent(event);
}

ConsoleSettings frmMain::loadSettings() const
{
    auto store = m_settings();
    return store ? ConsoleSettings::load(*store) : ConsoleSettings{};
}

void frmMain::SetButtonState()
{
    const bool open = oComm && oComm->PortOpen();
    ui.ComboPort->setEnabled(!open);
    ui.cmdOpenPort->setEnabled(!open);
    ui.cmdClosePort->setEnabled(open);
}

void frmMain::setLineControlsEnabled(bool enabled)
{
    ui.Command1->setEnabled(enabled);
    ui.Combt->setEnabled(enabled);
    ui.StopBit->setEnabled(enabled);
    ui.Parity->setEnabled(enabled);
}

void frmMain::cmdOpenPort_Click()
{
    const QString entry = ui.ComboPort->currentText();
    if (entry.isEmpty())
        return;
    const qint32 port = entry.mid(3).toInt();
    const qint32 baud = ui.Combt->currentText().toInt();
    const qint32 stop = ui.StopBit->currentIndex();
    const qint32 parity = ui.Parity->currentIndex();
    const qint32 result = oComm->OpenComm(port, baud, stop, parity);
    SetButtonState();

    ConsoleSettings chosen;
    chosen.comPort = ui.ComboPort->currentIndex();
    chosen.baudrate = ui.Combt->currentIndex();
    if (auto store = m_settings())
        chosen.save(*store);

    if (result == cComm::OpenOk) {
        setLineControlsEnabled(false);
        return;
    }
    // A failed open is told, and the line settings stay free to change, so
    // that another rate or port can be tried at once.
    setLineControlsEnabled(true);
    const QString device = m_backend->deviceName(port);
    const QString where =
        device.isEmpty() || device == entry ? entry : QStringLiteral("%1 (%2)").arg(entry, device);
    QString text;
    if (result == cComm::BaudNotSupported)
        text = QStringLiteral("无法打开串口 %1: 不支持波特率 %2，请选择其他波特率。").arg(where).arg(baud);
    else if (accessDenied(device))
        text = QStringLiteral("无法打开串口 %1: 没有访问权限。请把当前用户加入 dialout 组:\n"
                              "sudo adduser $USER dialout\n然后注销并重新登录。")
                   .arg(where);
    else
        text = QStringLiteral("无法打开串口 %1: 串口不存在、已被其他程序占用，或不接受所选的波特率、停止位和校验。")
                   .arg(where);
    showMessage(AppTitle(), text, QMessageBox::Warning);
}

void frmMain::cmdClosePort_Click()
{
    oComm->CloseComm();
    SetButtonState();
    setLineControlsEnabled(true);
}

void frmMain::bt_Guard()
{
    // The module's 43000 baud cannot be used from a PC: never keep it chosen.
    if (ui.bt->currentIndex() == BtEntry43000)
        ui.bt->setCurrentIndex(BtEntry9600);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui.bt && event->type() == QEvent::FocusOut)
        bt_Guard();
    return QWidget::eventFilter(watched, event);
}

void frmMain::oComm_PortLost(const QString& reason)
{
    SetButtonState();
    setLineControlsEnabled(true);
    if (AllowMonitor)
        AppendMonitor(QStringLiteral("串口已关闭: ") + reason);
    showMessage(AppTitle(),
                QStringLiteral("串口连接已丢失（%1），串口已关闭。请检查串口线和转换器后重新打开串口。").arg(reason),
                QMessageBox::Warning);
}
