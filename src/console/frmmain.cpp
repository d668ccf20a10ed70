#include "frmmain.h"

#include "appsettings.h"
#include "branding.h"
#include "cautocomm.h"
#include "ccomm.h"
#include "codec.h"
#include "configwindow.h"
#include "decoding.h"
#include "detectionrun.h"
#include "elidedlabel.h"
#include "item.h"
#include "language.h"
#include "modbus.h"
#include "monitortext.h"
#include "networkports.h"
#include "portinfo.h"
#include "portlock.h"
#include "readall.h"
#include "recordswindow.h"
#include "registertable.h"
#include "reply.h"
#include "requests.h"
#include "safewrite.h"
#include "settingsdialog.h"
#include "surveywindow.h"
#include "trendwindow.h"
#include "verifywindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextCursor>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace
{
const QString CrLf = QStringLiteral("\r\n");

/// The widest the port's part of the status bar asks to be; a longer text
/// (a long device path) is cut.
constexpr int StatusPortHintCap = 330;

/// The list entry of the module's 43000 baud, which a PC cannot use, and the
/// entry the list moves to instead.
constexpr int BtEntry43000 = device::BaudCode43000;
constexpr int BtEntry9600 = device::BaudCode9600;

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

using transaction::Outcome;

/// Pending codes whose reply belongs to the channel chosen when it was asked:
/// the reads of a channel's item in the command table.
bool isChannelCode(qint32 code)
{
    const auto row = protocol::readRowOf(code);
    return row && device::info(row->item).perChannel;
}

// Monitor notes on a reply that is not decoded.
QString notMatchedLine()
{
    return QCoreApplication::translate("frmMain", "应答与请求不符，未解码");
}
QString unaskedLine()
{
    return QCoreApplication::translate("frmMain", "没有等待应答的请求，未解码");
}
/// The exchange of a window's request on the link, for the engine to judge
/// its reply (linking::outcomeOf()).
linking::Exchange exchangeOf(const QByteArray& frame, const std::optional<device::Request>& request)
{
    linking::Exchange e;
    e.frame = frame;
    e.request = request;
    e.completion = linking::Completion::ByCaller;
    return e;
}

using transaction::windowOutcome;

/// What the engine's judgement is of a request the window ended with
/// `outcome` and no judgement of bytes: no reply, or the line lost.
linking::Outcome judgedWithoutBytes(Outcome outcome)
{
    return outcome == Outcome::PortClosed ? linking::Outcome::LineLost : linking::Outcome::NoReply;
}

/// A write that left the PC and that nothing confirmed or refused (no reply,
/// or bytes that make none): the module may have executed it, so it is
/// neither a failure nor confirmed (linking::mayHaveBeenWritten()).
bool maybeWritten(const std::optional<device::Request>& request, linking::Outcome judged)
{
    return request && request->isWrite() && linking::mayHaveBeenWritten(judged);
}

/// The words of such a write: with no bytes at all, that it was unanswered;
/// else what the window says of the bytes, and that it may have been taken.
QString mayHaveBeenWritten(const QString& outcomeText, bool bytesCame)
{
    if (!bytesCame)
        return QCoreApplication::translate("frmMain", "写入可能已生效（无应答）");
    return QCoreApplication::translate("frmMain", "%1；写入可能已生效").arg(outcomeText);
}
QString otherChannelLine()
{
    return QCoreApplication::translate("frmMain", "通道已切换，应答未显示");
}

/// The exception by which the module refuses the reset of its line settings
/// after its first two seconds from power-up.
constexpr quint8 ResetRefusedException = 0x04;

QString resetRefusedStatus()
{
    return QCoreApplication::translate("frmMain", "复位被拒绝：模块上电已超过 2 秒");
}
QString resetRefusedMessage()
{
    return QCoreApplication::translate(
        "frmMain", "模块拒绝了复位通信参数：模块只在上电后 2 秒内接受这个命令。\n"
                   "请给模块断电再上电，并在上电后 2 秒内按“复位通信参数”。");
}
} // namespace

frmMain::frmMain(std::shared_ptr<serial::SerialBackend> backend, SettingsFactory settings,
                 MessageSink messages, QWidget* parent, std::shared_ptr<linking::Timebase> time)
    : ConsoleHost(parent), m_backend(std::move(backend)), m_settings(std::move(settings)),
      m_time(time ? std::move(time) : std::make_shared<linking::SystemTimebase>()),
      timerPCComm(m_time), Timer1(m_time), m_replyWait(m_time)
{
    showMessage = std::move(messages);
    if (!m_settings)
        m_settings = [] { return serial::openAppSettings(); };
    ui.setupUi(this);
    if (!showMessage) {
        showMessage = [this](const QString& title, const QString& text, QMessageBox::Icon icon) {
            QMessageBox box(icon, title, text, QMessageBox::Ok, this);
            // A message box is a window of its own and takes the desktop's
            // font, not the form's: give it the form's 宋体 (with its
            // substitution) too.
            box.setFont(font());
            box.exec();
        };
        // Questions as modal boxes too; with messages sent elsewhere (no one
        // to answer a box), none is asked unless askQuestion is given.
        askQuestion = [this](const QString& title, const QString& text) {
            QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                            this);
            box.setDefaultButton(QMessageBox::Yes);
            box.setFont(font());
            return box.exec() == QMessageBox::Yes;
        };
    }

    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setInterval(ReplyDelay);
    timerPCComm.setObjectName(QStringLiteral("timerPCComm"));
    connect(&Timer1, &CycleTimer::timeout, this, &frmMain::Timer1_Timer);
    connect(ui.Command23, &QPushButton::clicked, this, &frmMain::Command23_Click);
    connect(ui.cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(ui.cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(ui.bt, &QComboBox::currentIndexChanged, this, &frmMain::bt_Changed);
    connect(ui.CHx, &QComboBox::currentIndexChanged, this, &frmMain::CHx_Click);
    connect(ui.ComboPort, &QComboBox::currentIndexChanged, this,
            &frmMain::updateLineControlsForPort);
    m_replyWait.setObjectName(QStringLiteral("replyWait"));
    m_replyWait.setSingleShot(true);
    connect(&m_replyWait, &CycleTimer::timeout, this, &frmMain::replyWait_Timeout);
    ui.bt->installEventFilter(this);

    const QStringList buttons = protocol::requestButtons();
    for (const QString& name : buttons) {
        if (auto* button = findChild<QPushButton*>(name))
            connect(button, &QPushButton::clicked, this,
                    [this, name] { requestButton_Click(name); });
    }

    m_monitorText = tr("本软件不支持43000波特率") + CrLf + tr("自动查找功能只能接一个设备") + CrLf;
    ui.txtMonitor->setPlainText(QString(m_monitorText).replace(CrLf, QStringLiteral("\n")));

    oComm = new cComm(m_backend, this);
    connect(oComm, &cComm::OnComm, this, &frmMain::oComm_OnComm);
    connect(oComm, &cComm::PortLost, this, &frmMain::oComm_PortLost);
    m_link = new linking::Link(oComm, m_time, this);
    connect(m_link, &linking::Link::written, this, &frmMain::jobExchangeWritten);
    connect(m_link, &linking::Link::firstByte, this, &frmMain::jobFirstByte);
    connect(m_link, &linking::Link::finished, this, &frmMain::jobExchangeFinished);
    connect(m_link, &linking::Link::lateReply, this, &frmMain::lateReplySeen);

    m_detection = new DetectionRun(
        oComm, DetectionWidgets{ui.ComboPort, ui.Combt, ui.bt, ui.fhGPRSaddr, ui.Command1},
        [this](const QString& text) { AppendMonitor(text); },
        [this](qint32 code) { setPendingFromDetection(code); }, this);
    m_detection->setLink(m_link);
    m_detection->setOneAttemptNote([this](qint32 port) {
        const QString device = m_backend->deviceName(port);
        return netport::isNetworkDevice(device) ? netport::detectionNote(port, device) : QString();
    });
    connect(ui.Command1, &QPushButton::clicked, m_detection, &DetectionRun::Command1_Click);
    // After the scan's own handler, so that the scan is seen running.
    connect(ui.Command1, &QPushButton::clicked, this, &frmMain::SetButtonState);
    connect(m_detection, &DetectionRun::Finished, this, &frmMain::SetButtonState);
    ui.Command1->installEventFilter(this);

    // The window keeps the form's width: a long outcome (an exception's name
    // in English, a note on the reply's scaling) is shown whole on more lines
    // of the status bar; a long device path is cut with "…" and whole in the
    // tooltip.
    m_statusOutcome = new ElidedLabel(0, this);
    m_statusOutcome->setObjectName(QStringLiteral("statusOutcome"));
    m_statusOutcome->setWrapsWhole(true);
    m_statusCounts = new QLabel(this);
    m_statusCounts->setObjectName(QStringLiteral("statusCounts"));
    m_statusPort = new ElidedLabel(StatusPortHintCap, this);
    m_statusPort->setObjectName(QStringLiteral("statusPort"));
    m_statusPort->setContentsMargins(0, 0, 6, 0);
    ui.statusBar->addWidget(m_statusOutcome, 1);
    ui.statusBar->addPermanentWidget(m_statusCounts);
    ui.statusBar->addPermanentWidget(m_statusPort);
    if (auto store = m_settings()) {
        m_monitorTimes = store->value(QStringLiteral("Config/MonitorTimes"), 0).toInt() == 1;
        m_monitorNoReply = store->value(QStringLiteral("Config/MonitorNoReply"), 0).toInt() == 1;
    }
    showCounts();
    setupMenus();
    updateTitleColour();
    Ui_frmMain::fitAndCentre(this);

    Form_Load();
    // After the serial port object's own poll on the same tick: a reply's
    // first byte is seen by the poll that takes it in.
    connect(&timerPCComm, &CycleTimer::timeout, this, &frmMain::noteFirstByte);
    connect(m_detection, &DetectionRun::Finished, this, [this] {
        if (m_statusOutcome && m_statusOutcome->text() == tr("自动查找中…"))
            m_statusOutcome->clear();
    });
}

frmMain::~frmMain()
{
    Form_Unload();
}

QString ConsoleHost::AppTitle()
{
    return frmMain::tr("TK40M调试软件");
}

// ---- Request/reply cycle and traffic monitor ------------------------------

void frmMain::SendCommand(const QString& command, const std::optional<device::Request>& given)
{
    const auto body = codec::GetByteArrForHexString(command, QStringLiteral(" "));
    if (!body) {
        // Request texts are built by the console itself; one that does not
        // convert is a fault of ours, never something to put on the line.
        AppendMonitor(tr("无效的命令: ") + command);
        return;
    }
    const QByteArray frame = codec::appendCrc(*body);

    if (oComm->PortOpen()) {
        // Bytes still waiting here belong to no request of ours any more (a
        // reply that came after its wait had ended): never take them for this one.
        if (!m_inFlight && oComm->DataLen() > 0)
            oComm->GetData();
        // A button's request comes with the frame it was written as.
        const auto request = given ? given : m_heldRequest;
        writeRequest(frame, request);
        if (AllowMonitor)
            AppendMonitor(monitor::sentLabel() + CrLf + codec::GetHEXString(frame));
        if (oComm->PortOpen() && PendingCmd != -1)
            beginTransaction(frame, request);
    } else {
        showMessage(AppTitle(), tr("串口未打开!"), QMessageBox::Information);
    }
}

void frmMain::AppendMonitor(const QString& text)
{
    // The time, when asked for, goes before the line's own text.
    const QString added =
        (m_monitorTimes
             ? QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")) +
                   QStringLiteral("] ")
             : QString()) +
        text + CrLf;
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
    // While a reply's decoding shows its message box, bytes that come are
    // left in the buffer and taken when it has ended.
    if (m_decoding)
        return;
    RecvBytes = oComm->GetData();
    if (m_inFlight) {
        m_inFlight->judged.reset();
        m_inFlight->reply = RecvBytes;
        const bool late = completeExchange(RecvBytes);
        // The reply is taken now: its wait must not end the request a second
        // time while a message box of its decoding is open.
        m_replyWait.stop();
        if (late) {
            // An earlier request's late answer (in the monitor already): this
            // request is asked again once, with the grown wait.
            m_inFlight->reply.clear();
            if (!m_inFlight->askedAgain)
                askAgain();
            else
                endTransaction(Outcome::NoReply);
            return;
        }
    }
    // What the bytes are is the engine's judgement, for the request in flight
    // (none: whether they are a frame at all).
    const linking::Outcome judged =
        m_inFlight
            ? linking::outcomeOf(exchangeOf(m_inFlight->frame, m_inFlight->request), RecvBytes)
            : linking::outcomeOf(linking::Exchange{}, RecvBytes);
    if (m_inFlight)
        m_inFlight->judged = judged;
    if (windowOutcome(judged, false, true) == Outcome::CrcError) {
        // Dropped without a monitor line; the status bar tells it.
        if (m_inFlight)
            endTransaction(Outcome::CrcError, 0, collisionNote(m_inFlight->request));
        else
            logUnasked(RecvBytes, transaction::outcomeText(Outcome::CrcError, 0));
        return;
    }
    const auto logReply = [this](const QString& note) {
        if (!AllowMonitor)
            return;
        AppendMonitor(monitor::receivedLabel() + CrLf + codec::GetHEXString(RecvBytes));
        if (!note.isEmpty())
            AppendMonitor(note);
    };

    if (!m_inFlight) {
        logReply(unaskedLine());
        logUnasked(RecvBytes, unaskedLine());
        return;
    }
    quint8 exception = 0;
    m_decodeNote.clear();
    const Outcome outcome =
        takeReply(PendingCmd, m_inFlight->channel, m_inFlight->request, RecvBytes, &exception);
    endTransaction(outcome, exception, m_decodeNote);
    showDeferredMessages();
    takeLateBytes();
}

void frmMain::deferMessage(const QString& text, QMessageBox::Icon icon)
{
    m_deferredMessages.push_back({text, icon});
    // A job's reply (读取全部) has no ParseReply after it: the event loop shows it.
    QTimer::singleShot(0, this, &frmMain::showDeferredMessages);
}

void frmMain::showDeferredMessages()
{
    while (!m_deferredMessages.empty()) {
        const auto message = m_deferredMessages.front();
        m_deferredMessages.pop_front();
        showMessage(AppTitle(), message.first, message.second);
    }
    // After the reply's own box ("复位成功"), never inside its transaction.
    if (m_followOffer && !m_inFlight && !m_decoding) {
        const FollowOffer offer = *m_followOffer;
        m_followOffer.reset();
        offerToFollow(offer);
    }
}

QString frmMain::noteLineChange(const std::optional<device::Request>& request, Outcome outcome,
                                bool maybeWritten)
{
    if (!request || !request->isWrite())
        return {};
    const quint8 at = request->station;
    if (outcome == Outcome::WriteConfirmed && linefollow::noteWrite(m_writtenLine[at], *request))
        return {};
    const bool restarted = request->item == device::Item::Restart &&
                           (outcome == Outcome::WriteConfirmed || maybeWritten);
    const bool reset = request->item == device::Item::ResetLine &&
                       outcome == Outcome::WriteConfirmed && request->station != 0;
    if (!restarted && !reset)
        return {};
    linefollow::Port port;
    port.network = netport::isNetworkDevice(m_backend->deviceName(oComm->CommPort()));
    const int parityBits = oComm->modeWord() & serial::mode::ParityMask;
    port.parity = parityBits == serial::mode::ParityOdd    ? 1
                  : parityBits == serial::mode::ParityEven ? 2
                                                           : 0;
    port.stopIndex = (oComm->modeWord() & serial::mode::StopBits2) ? 1 : 0;
    port.baud = m_backend->baudRate(oComm->CommPort());
    port.station = ui.Slaveaddr->text();
    const linefollow::Decision d =
        linefollow::afterChange(reset ? linefollow::Change::Reset : linefollow::Change::Restart,
                                m_writtenLine.take(at), at, port);
    if (d.unusable)
        return tr("模块的新通信参数本软件的串口无法使用"); // said after the outcome
    if (!d.follow)
        return {};
    m_followOffer = FollowOffer{reset ? tr("通信参数已复位") : tr("模块已重启"), *d.follow};
    QTimer::singleShot(0, this, &frmMain::showDeferredMessages);
    return {};
}

void frmMain::offerToFollow(const FollowOffer& offer)
{
    if (!oComm || !oComm->PortOpen())
        return;
    const linefollow::Target& t = offer.target;
    const QString line = linefollow::lineText(t);
    const QString where = line.isEmpty() ? tr("站地址 %1").arg(t.station)
                                         : tr("%1，站地址 %2").arg(line).arg(t.station);
    const QString text =
        tr("%1：模块现在以 %2 应答。\n串口和站地址改用这些设置吗？").arg(offer.why, where);
    if (!askQuestion || !askQuestion(AppTitle(), text))
        return;
    if (t.baud > 0) {
        cmdClosePort_Click();
        showLineSettings(t.baud, t.stopIndex, t.parity);
        cmdOpenPort_Click();
        if (!oComm->PortOpen())
            return; // told by the open
    }
    setStationText(QString::number(t.station));
    m_statusOutcome->setText(tr("已改用 %1").arg(where));
}

Outcome frmMain::takeReply(qint32 code, int channel, const std::optional<device::Request>& request,
                           const QByteArray& reply, quint8* exceptionCode)
{
    RecvBytes = reply;
    const auto logReply = [this](const QString& note) {
        if (!AllowMonitor)
            return;
        AppendMonitor(monitor::receivedLabel() + CrLf + codec::GetHEXString(RecvBytes));
        if (!note.isEmpty())
            AppendMonitor(note);
    };
    // The engine's judgement of the bytes for the request (none: no reply of
    // the module's can be told, so none is taken).
    const linking::Outcome judged =
        request ? linking::outcomeOf(exchangeOf(request->frame(), request), RecvBytes)
                : linking::Outcome::Mismatch;
    if (judged == linking::Outcome::Exception) {
        // An exception reply carries an exception code, not data: never decode it.
        const quint8 exception = device::exceptionCode(RecvBytes).value_or(0);
        logReply(monitor::exceptionLine(RecvBytes));
        emit ReplyHandled(RecvBytes);
        if (exceptionCode)
            *exceptionCode = exception;
        if (request && request->item == device::Item::ResetLine &&
            exception == ResetRefusedException) {
            // The module takes the reset only in its first two seconds after
            // power-up; the exception's name alone does not tell that.
            m_decodeNote = resetRefusedStatus();
            deferMessage(resetRefusedMessage(), QMessageBox::Information);
        }
        return Outcome::Exception;
    }
    if (judged != linking::Outcome::Reply) {
        logReply(notMatchedLine());
        m_decodeNote = collisionNote(request);
        return Outcome::Mismatch;
    }
    if (channel >= 0 && channel != ui.CHx->currentIndex()) {
        // Asked for a channel that is no longer chosen: its value would stand
        // beside another channel's name.
        logReply(otherChannelLine());
        return Outcome::OtherChannel;
    }

    noteConfirmedType(*request, RecvBytes);
    m_decodeRequest = request;
    m_decodeChannel = channel;
    m_decoding = true;
    DecodeReply(code, RecvBytes);
    m_decoding = false;
    m_decodeRequest.reset();
    m_decodeChannel = -1;
    if (request->isWrite())
        showWrittenValue(*request);
    logReply(QString());
    emit ReplyHandled(RecvBytes);
    return request->isWrite() ? Outcome::WriteConfirmed : Outcome::Reply;
}

void frmMain::showWrittenValue(const device::Request& request)
{
    // A value typed in tenths: the box its read fills is the one it was typed in.
    const auto read = protocol::readRowOf(request.item);
    if (!read || device::info(request.item).kind != device::ValueKind::Tenths)
        return;
    const char* control = read->field;
    auto* box = findChild<QLineEdit*>(QLatin1String(control));
    if (!box)
        return;
    // The echo confirms the tenths sent: a value typed finer (-1.25) was
    // rounded to them, and the box shows what the module now holds.
    const auto typed = device::parseDecimal(box->text());
    const qint16 held = qint16(request.word);
    if (!typed || device::roundHalfEven(*typed * 10.0) != *typed * 10.0 ||
        qint64(device::roundHalfEven(*typed * 10.0)) != held)
        box->setText(protocol::tenthsText(held));
}

void frmMain::takeLateBytes()
{
    // Bytes that came while a message box was open: their turn now.
    if (oComm && oComm->PortOpen() && oComm->DataLen() > 0 && !Timer1.isActive() &&
        PendingCmd != -1)
        Timer1.start();
}

QString frmMain::collisionNote(const std::optional<device::Request>& request)
{
    if (!request || !request->isWrite() || request->station != 0)
        return {};
    // Every module on the line takes a write to station 0, and their echoes
    // run into each other.
    const QString note =
        tr("站地址 0 的写入会被线上每个模块执行：应答损坏或相互冲突，可能有多个模块已执行此写入");
    if (AllowMonitor)
        AppendMonitor(note);
    return note;
}

std::optional<quint8> frmMain::confirmedType(quint8 station, int channel) const
{
    const auto it = m_confirmedTypes.constFind(int(station) << 8 | channel);
    if (it == m_confirmedTypes.constEnd())
        return std::nullopt;
    return *it;
}

void frmMain::noteConfirmedType(const device::Request& request, const QByteArray& reply)
{
    if (request.reg < device::BaseInputType ||
        request.reg >= device::BaseInputType + device::ChannelCount)
        return;
    const int key = int(request.station) << 8 | (request.reg - device::BaseInputType);
    if (request.isWrite()) {
        // The echo equals the request: the module has taken the type.
        m_confirmedTypes.insert(key, quint8(request.word & 0xFF));
        return;
    }
    const auto value = device::decode(device::Item::InputType, reply);
    if (value && device::inputTypeIndex(int(value->raw & 0xFF)))
        m_confirmedTypes.insert(key, quint8(value->raw & 0xFF));
    else
        m_confirmedTypes.remove(key);
}

namespace
{
/// The window's wait for a reply: `bytes` of request and reply on the line (a
/// parity bit or a second stop bit makes a byte 11 bits; 11 always), the
/// module's turnaround, the quiet time, two polls and the reply timer.
std::chrono::milliseconds windowWait(int bytes, qint32 baud)
{
    return transaction::lineTime(bytes, baud, 11) + ConsoleHost::ModuleTurnaround +
           cComm::QuietTime + 2 * cComm::PollPeriod + ConsoleHost::ReplyDelay;
}
} // namespace

std::chrono::milliseconds ConsoleHost::replyWait(const QByteArray& frame, qint32 baud)
{
    // The reply's length by the frame's shape (modbus::ReplyShape).
    const auto shape = modbus::ReplyShape::of(frame);
    return windowWait(int(frame.size()) + qMax(shape ? shape->length : 0, 5), baud);
}

std::chrono::milliseconds ConsoleHost::replyWait(const std::optional<device::Request>& request,
                                                 int frameBytes, qint32 baud)
{
    return windowWait(frameBytes + qMax(request ? request->replyLength() : 0, 5), baud);
}

void frmMain::writeRequest(const QByteArray& frame, const std::optional<device::Request>& request)
{
    // Written over an earlier request's wait: that one has no reply of its own any more.
    abandonExchange();
    if (PendingCmd != -1) {
        // The window's request goes through the link, which holds it in
        // flight; its reply is taken by the window's own rule (OnComm, Timer1,
        // ParseReply) and handed back to it.
        linking::Exchange e = exchangeOf(frame, request);
        e.keepWaitingBytes = true; // what waits here is the window's to take or drop
        if (m_link->send(e)) {
            // A write that lost the port has ended the exchange already.
            m_windowExchange = m_link->busy();
            return;
        }
    }
    // Nothing to await (a scan holds the cycle): the frame goes out as it is.
    oComm->SendData(frame);
}

bool frmMain::completeExchange(const QByteArray& reply)
{
    if (!m_windowExchange)
        return false;
    m_windowExchange = false;
    std::optional<linking::Clock::time_point> firstByte;
    if (m_inFlight && m_inFlight->firstByteMs >= 0)
        firstByte = m_inFlight->written + std::chrono::milliseconds(m_inFlight->firstByteMs);
    m_link->complete(reply, firstByte);
    return m_link->lastResult().late();
}

void frmMain::askAgain()
{
    m_inFlight->askedAgain = true;
    m_inFlight->firstByteMs = -1;
    m_inFlight->judged.reset();
    writeRequest(m_inFlight->frame, m_inFlight->request);
    if (AllowMonitor)
        AppendMonitor(monitor::sentLabel() + CrLf + codec::GetHEXString(m_inFlight->frame));
    if (!m_inFlight)
        return; // the write lost the port
    m_inFlight->written = m_time->now();
    m_replyWait.start(windowReplyWait(m_inFlight->request, int(m_inFlight->frame.size())));
}

void frmMain::lateReplySeen(const linking::Result& result)
{
    // Shown as any reply no request awaits: never decoded.
    if (AllowMonitor) {
        AppendMonitor(monitor::receivedLabel() + CrLf + codec::GetHEXString(result.lateReply));
        AppendMonitor(unaskedLine());
    }
    logUnasked(result.lateReply, unaskedLine());
}

std::chrono::milliseconds frmMain::windowReplyWait(const std::optional<device::Request>& request,
                                                   int frameBytes) const
{
    const auto wait = replyWait(request, frameBytes, m_backend->baudRate(oComm->CommPort()));
    // A module shown slower by a late reply: its reply's time as seen, then
    // the window's own quiet time and reply timer.
    const auto late = std::chrono::ceil<std::chrono::milliseconds>(m_link->lateWait());
    if (late.count() <= 0)
        return wait;
    return std::max(wait, late + ReplyDelay + cComm::QuietTime + 2 * cComm::PollPeriod);
}

void frmMain::abandonExchange()
{
    if (!m_windowExchange)
        return;
    m_windowExchange = false;
    if (m_link && m_link->busy())
        m_link->abandon();
}

void frmMain::beginTransaction(const QByteArray& frame,
                               const std::optional<device::Request>& request)
{
    if (m_inFlight) {
        // Written over another's wait (only a direct call does that): the
        // earlier one has no reply of its own any more. It ends as any
        // unanswered request: a write may have been taken.
        m_inFlight->reply.clear();
        m_inFlight->judged = linking::Outcome::NoReply;
        closeTransaction(Outcome::NoReply);
    }
    InFlight t;
    t.frame = frame;
    t.code = PendingCmd;
    t.channel = m_heldChannel;
    t.request = request;
    t.written = m_time->now();
    t.wallMs = QDateTime::currentMSecsSinceEpoch();
    t.port = logPort();
    t.line = logLine();
    m_inFlight = t;
    ++m_countSent;
    m_statusOutcome->setText(transaction::outcomeText(Outcome::Waiting, 0));
    showCounts();
    m_replyWait.start(windowReplyWait(request, int(frame.size())));
}

void frmMain::endTransaction(Outcome outcome, quint8 exceptionCode, const QString& note)
{
    m_replyWait.stop();
    completeExchange(m_inFlight ? m_inFlight->reply : QByteArray());
    closeTransaction(outcome, exceptionCode, note);
    sendHeld();
}

void frmMain::closeTransaction(Outcome outcome, quint8 exceptionCode, const QString& note)
{
    const qint64 ms = m_inFlight ? msSince(m_inFlight->written) : 0;
    // A write that left the PC unanswered may have been taken: counted
    // neither as a success nor as a failure.
    const bool mayBeWritten =
        m_inFlight &&
        maybeWritten(m_inFlight->request, m_inFlight->judged.value_or(judgedWithoutBytes(outcome)));
    const bool bytesCame = m_inFlight && !m_inFlight->reply.isEmpty();
    QString lineNote;
    if (m_inFlight) {
        lineNote = noteLineChange(m_inFlight->request, outcome, mayBeWritten);
        logWindowTransaction(outcome, ms, exceptionCode);
        if (outcome == Outcome::NoReply && m_monitorNoReply && AllowMonitor)
            AppendMonitor(monitor::noReplyLine(ms, mayBeWritten));
    }
    m_inFlight.reset();
    if (!mayBeWritten) {
        if (transaction::isFailure(outcome))
            ++m_countFailed;
        else
            ++m_countGood;
    }
    // The status bar says what the log says: such a write is no plain failure.
    const QString words = transaction::outcomeText(outcome, ms, exceptionCode);
    const QString text = mayBeWritten ? mayHaveBeenWritten(words, bytesCame) : words;
    const QString notes = note.isEmpty()       ? lineNote
                          : lineNote.isEmpty() ? note
                                               : tr("%1；%2").arg(note, lineNote);
    m_statusOutcome->setText(notes.isEmpty() ? text : tr("%1；%2").arg(text, notes));
    showCounts();
    emit TransactionEnded(int(outcome));
}

void frmMain::replyWait_Timeout()
{
    // A reply taken and being decoded has its outcome already.
    if (!m_inFlight || m_decoding)
        return;
    if (PendingCmd == -1) {
        m_inFlight.reset();
        abandonExchange();
        return;
    }
    // A reply on its way, or taken but not yet parsed: let it finish.
    if (Timer1.isActive() || oComm->DataLen() > 0) {
        m_replyWait.start(ReplyDelay + cComm::QuietTime + 2 * cComm::PollPeriod);
        return;
    }
    endTransaction(Outcome::NoReply);
}

void frmMain::sendHeld()
{
    if (!oComm->PortOpen()) {
        // The port closed or was lost under them: nothing held can be sent,
        // and no box is opened from the end of the transaction that was on it.
        m_held.clear();
        return;
    }
    while (!m_inFlight && !m_held.empty() && PendingCmd != -1) {
        const Held next = m_held.front();
        m_held.pop_front();
        if (next.code)
            PendingCmd = *next.code;
        for (const protocol::FieldChange& change : next.clears)
            applyChange(change);
        if (next.requestText) {
            m_heldChannel = next.channel;
            m_heldRequest = next.request;
            SendCommand(*next.requestText);
            m_heldChannel = -1;
            m_heldRequest.reset();
        }
    }
}

void frmMain::setPendingFromDetection(qint32 code)
{
    PendingCmd = code;
    if (code == -1) {
        // The scan takes the line: what awaited a reply, or was held, ends here.
        m_held.clear();
        if (m_inFlight) {
            m_replyWait.stop();
            m_inFlight.reset();
        }
        abandonExchange();
        m_statusOutcome->setText(tr("自动查找中…"));
    }
}

QRect frmMain::portControlsRect() const
{
    return ui.Frame1->geometry().translated(ui.Frame1->parentWidget()->mapTo(this, QPoint()));
}

QString frmMain::statusOutcome() const
{
    return m_statusOutcome->text();
}

QString frmMain::statusCounts() const
{
    return tr("请求 %1  成功 %2  失败 %3").arg(m_countSent).arg(m_countGood).arg(m_countFailed);
}

QString frmMain::jobCounts() const
{
    return tr("任务的请求 %1  成功 %2  失败 %3").arg(m_jobSent).arg(m_jobGood).arg(m_jobFailed);
}

void frmMain::showCounts()
{
    m_statusCounts->setText(statusCounts());
    m_statusCounts->setToolTip(
        tr("本次启动以来按钮和读取全部的请求；未得到应答的写入可能已生效，不计成功也不计失败；"
           "自动查找的探测不计入（见监视区）。\n"
           "配置文件、总线扫描、趋势记录、校验和寄存器表的请求另计：%1")
            .arg(jobCounts()));
}

QString frmMain::statusPort() const
{
    return m_statusPort->text();
}

void frmMain::DecodeReply(qint32 code, const QByteArray& reply)
{
    // The reply is decoded by its button's row in the command table.
    const auto row = protocol::decodedRowOf(code);
    if (!row)
        return;
    int typeIndex = ui.IN_Type->currentIndex();
    if (row->shows == protocol::Shows::Converter && m_decodeChannel >= 0) {
        // A converter value is scaled by the type the module has, not by an
        // entry chosen in the list and not yet written.
        const auto known = m_decodeRequest
                               ? confirmedType(m_decodeRequest->station, m_decodeChannel)
                               : std::nullopt;
        if (known)
            typeIndex = device::inputTypeIndex(*known).value_or(-1);
        else if (typeIndex >= 0)
            m_decodeNote = tr("未从模块读取此通道的输入类型，按列表中的“%1”换算")
                               .arg(ui.IN_Type->currentText());
        else
            m_decodeNote = tr("未从模块读取此通道的输入类型，未换算");
    }
    const protocol::ReplyEffects effects =
        protocol::decodeReply(*row, reply, typeIndex, ui.AD_High->isChecked());
    m_applyingReply = true;
    for (const protocol::FieldChange& change : effects.changes)
        applyChange(change);
    m_applyingReply = false;
    if (AllowMonitor) {
        for (const QString& note : effects.monitorNotes)
            AppendMonitor(note);
    }
    if (effects.messageBox)
        deferMessage(*effects.messageBox, QMessageBox::NoIcon);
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

protocol::RequestInputs frmMain::requestInputs() const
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

    return in;
}

void frmMain::requestButton_Click(const QString& button)
{
    const protocol::RequestInputs in = requestInputs();
    const protocol::RequestAction action = protocol::prepareRequest(button, in);
    const int channel = action.pendingCmd && isChannelCode(*action.pendingCmd) ? in.CHx : -1;
    if (m_inFlight || !m_held.empty()) {
        // One request at a time: this one waits until the reply on its way has
        // been taken or its wait has ended; its code and clears apply then, so
        // the reply on its way is still decoded under its own code.
        // Held before its refusal is shown: the box's own event loop may see
        // the reply on its way taken, and the queue goes on from there.
        m_held.push_back(Held{action.pendingCmd, action.clears,
                              action.message ? std::nullopt : action.requestText, channel,
                              action.message ? std::nullopt : action.request});
        if (action.message) {
            showMessage(AppTitle(), *action.message, QMessageBox::NoIcon);
            // Whatever ended while the box was open, the queue is not left waiting.
            if (!m_inFlight)
                sendHeld();
        }
        return;
    }
    if (action.pendingCmd)
        PendingCmd = *action.pendingCmd;
    for (const protocol::FieldChange& change : action.clears)
        applyChange(change);
    if (action.message) {
        showMessage(AppTitle(), *action.message, QMessageBox::NoIcon);
        return;
    }
    if (action.requestText) {
        m_heldChannel = channel;
        m_heldRequest = action.request;
        SendCommand(*action.requestText);
        m_heldChannel = -1;
        m_heldRequest.reset();
    }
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

qint64 frmMain::msSince(linking::Clock::time_point since) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_time->now() - since).count();
}

void frmMain::Form_Load()
{
    AllowMonitor = true;
    // The form lends its poll timer to the port object; on the cycle's time,
    // the port object's quiet time is counted on it too.
    timerPCComm.setInterval(cComm::PollPeriod);
    connect(&timerPCComm, &CycleTimer::timeout, oComm, &cComm::Poll);
    oComm->setTickSource([time = m_time] {
        return quint32(
            std::chrono::duration_cast<std::chrono::milliseconds>(time->now().time_since_epoch())
                .count());
    });
    oComm->InitObject([this](bool run) {
        if (run)
            timerPCComm.start();
        else
            timerPCComm.stop();
    });
    SetButtonState();
    ui.StopBit->setCurrentIndex(0);
    ui.Parity->setCurrentIndex(0);

    QVector<qint32> ports;
    const qint32 count = oComm->GetComPortList(ports);
    const ConsoleSettings stored = loadSettings();
    if (count <= 0) {
        showMessage(tr("警告"), tr("未发现串口!"), QMessageBox::Information);
    } else {
        ui.ComboPort->clear();
        const QList<portinfo::Adapter> adapters = portinfo::present();
        for (int i = 0; i < count; ++i) {
            ui.ComboPort->addItem(QStringLiteral("COM%1").arg(ports[i]));
            // Which adapter a number stands for is not obvious: the entry's
            // tooltip names its device (or address) and what the system knows of it.
            const QString device = m_backend->deviceName(ports[i]);
            if (!device.isEmpty())
                ui.ComboPort->setItemData(i, portinfo::toolTip(device, adapters), Qt::ToolTipRole);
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
    emit Unloading();
    m_lend.reset();
    Timer1.stop();
    m_replyWait.stop();
    m_held.clear();
    m_inFlight.reset();
    delete m_trend; // stops a trend that runs
    m_trend = nullptr;
    oComm->CloseComm();
    delete m_detection; // releases a scan's engine, if one runs
    m_detection = nullptr;
    timerPCComm.stop();
    delete m_link;
    m_link = nullptr;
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
    const bool scanning = m_detection && m_detection->isRunning();
    ui.ComboPort->setEnabled(!open);
    // A scan opens and closes ports of its own: the port controls wait for its end.
    ui.cmdOpenPort->setEnabled(!open && !scanning);
    // A job holding the request cycle stops itself (its window's stop
    // button); a trend leaves the port to the user.
    const bool jobHolds = m_lend && !m_lend->portControlsFree;
    ui.cmdClosePort->setEnabled(open && !jobHolds);
    if (QAction* trend = action(QStringLiteral("actionTrend")))
        trend->setEnabled(open && !jobHolds);
    if (QAction* all = action(QStringLiteral("actionReadAll")))
        all->setEnabled(open && !jobHolds);
    emit PortStateChanged(open);
    if (!m_statusPort)
        return;
    if (!open) {
        const QString entry = ui.ComboPort->currentText();
        const QString chosen =
            entry.isEmpty() ? QString() : m_backend->deviceName(entry.mid(3).toInt());
        m_statusPort->setText(netport::isNetworkDevice(chosen) ? netport::chosenText(entry, chosen)
                                                               : tr("串口未打开"));
        return;
    }
    const qint32 port = oComm->CommPort();
    const QString device = m_backend->deviceName(port);
    if (netport::isNetworkDevice(device)) {
        m_statusPort->setText(netport::openText(QStringLiteral("COM%1").arg(port), device));
        return;
    }
    const int mode = oComm->modeWord();
    const int parityBits = mode & serial::mode::ParityMask;
    const QChar parity = parityBits == serial::mode::ParityEven  ? QLatin1Char('E')
                         : parityBits == serial::mode::ParityOdd ? QLatin1Char('O')
                                                                 : QLatin1Char('N');
    const int stop = (mode & serial::mode::StopBits2) ? 2 : 1;
    QString text = QStringLiteral("COM%1").arg(port);
    if (!device.isEmpty() && device != text)
        text += QLatin1Char(' ') + device;
    text += QStringLiteral(" %1 8%2%3").arg(m_backend->baudRate(port)).arg(parity).arg(stop);
    m_statusPort->setText(text);
}

void frmMain::CHx_Click()
{
    // Nothing shown may belong to another channel, and the converter fields
    // must not be read against the previous channel's input type.
    for (QLineEdit* box : {ui.TC, ui.tadjust, ui.Conversion_H, ui.Conversion_L, ui.ADCH1,
                           ui.CH_data16Bit, ui.CH_data16BitX2})
        box->clear();
    ui.IN_Type->setCurrentIndex(-1);
    ui.UP_speed1->setCurrentIndex(-1);
    ui.MAV->setText(QStringLiteral("---"));
}

void frmMain::setupMenus()
{
    QMenu* file = ui.menuBar->addMenu(tr("文件"));
    file->setObjectName(QStringLiteral("menuFile"));
    QAction* save = file->addAction(tr("保存通信记录…"), this, &frmMain::saveCommLog_Click);
    save->setObjectName(QStringLiteral("actionSaveLog"));
    QAction* saveMonitor =
        file->addAction(tr("保存监视区内容…"), this, &frmMain::saveMonitor_Click);
    saveMonitor->setObjectName(QStringLiteral("actionSaveMonitor"));
    QAction* times = file->addAction(tr("监视区显示时间"));
    times->setObjectName(QStringLiteral("actionMonitorTimes"));
    times->setCheckable(true);
    times->setChecked(m_monitorTimes);
    connect(times, &QAction::toggled, this, &frmMain::setMonitorTimes);
    QAction* noReply = file->addAction(tr("监视区显示无应答的请求"));
    noReply->setObjectName(QStringLiteral("actionMonitorNoReply"));
    noReply->setCheckable(true);
    noReply->setChecked(m_monitorNoReply);
    connect(noReply, &QAction::toggled, this, &frmMain::setMonitorNoReply);
    file->addSeparator();
    QAction* saveProfile =
        file->addAction(tr("保存配置…"), this, [this] { ConfigWindow::startSave(this); });
    saveProfile->setObjectName(QStringLiteral("actionSaveProfile"));
    QAction* loadProfile =
        file->addAction(tr("载入配置…"), this, [this] { ConfigWindow::startLoad(this); });
    loadProfile->setObjectName(QStringLiteral("actionLoadProfile"));
    QAction* recordsAction =
        file->addAction(tr("记录…"), this, [this] { RecordsWindow::open(this); });
    recordsAction->setObjectName(QStringLiteral("actionRecords"));
    file->addSeparator();
    QAction* quit = file->addAction(tr("退出"), this, &QWidget::close);
    quit->setObjectName(QStringLiteral("actionQuit"));

    QMenu* tools = ui.menuBar->addMenu(tr("工具"));
    tools->setObjectName(QStringLiteral("menuTools"));
    QAction* detect = tools->addAction(tr("自动查找"), ui.Command1, &QPushButton::click);
    detect->setObjectName(QStringLiteral("actionDetect"));
    detect->setEnabled(ui.Command1->isEnabled());
    QAction* survey = tools->addAction(tr("总线扫描…"), this, [this] { SurveyWindow::open(this); });
    survey->setObjectName(QStringLiteral("actionSurvey"));
    QAction* verify =
        tools->addAction(tr("校验与零点调整…"), this, [this] { VerifyWindow::open(this); });
    verify->setObjectName(QStringLiteral("actionVerify"));
    QAction* trend = tools->addAction(tr("趋势记录…"), this, &frmMain::openTrend);
    trend->setObjectName(QStringLiteral("actionTrend"));
    trend->setEnabled(oComm && oComm->PortOpen());
    QAction* registers =
        tools->addAction(tr("寄存器表…"), this, [this] { RegisterTable::open(this); });
    registers->setObjectName(QStringLiteral("actionRegisterTable"));
    QAction* all = tools->addAction(tr("读取全部"), this, [this] { readAll()->start(); });
    all->setObjectName(QStringLiteral("actionReadAll"));
    all->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    all->setToolTip(tr("读取模块和所选通道的全部设置和读数"));
    all->setEnabled(oComm && oComm->PortOpen());
    tools->addSeparator();
    tools->addAction(tr("设置…"), this, [this] { SettingsDialog::open(this); })
        ->setObjectName(QStringLiteral("actionSettings"));

    QMenu* help = ui.menuBar->addMenu(tr("帮助"));
    help->setObjectName(QStringLiteral("menuHelp"));
    QAction* about = help->addAction(tr("关于"), this, &frmMain::about_Click);
    about->setObjectName(QStringLiteral("actionAbout"));
    // Each language under its own name, in either interface.
    QMenu* languages = help->addMenu(QStringLiteral("Language / 语言"));
    languages->setObjectName(QStringLiteral("menuLanguage"));
    languages->menuAction()->setObjectName(QStringLiteral("actionLanguage"));
    auto* group = new QActionGroup(languages);
    group->setExclusive(true);
    const struct {
        language::Language lang;
        const char* name;
        QString text;
    } choices[] = {{language::Language::Chinese, "actionLanguageZh", QStringLiteral("中文")},
                   {language::Language::English, "actionLanguageEn", QStringLiteral("English")}};
    for (const auto& choice : choices) {
        QAction* a = languages->addAction(choice.text);
        a->setObjectName(QLatin1String(choice.name));
        a->setCheckable(true);
        a->setChecked(choice.lang == language::current());
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, lang = choice.lang] { chooseLanguage(lang); });
    }

    if (!askSavePath) {
        askSavePath = [this] {
            return QFileDialog::getSaveFileName(this, tr("保存监视区内容"), tr("tk40m-监视区.txt"),
                                                tr("文本文件 (*.txt);;所有文件 (*)"));
        };
    }
    if (!askCommLogPath) {
        askCommLogPath = [this] {
            const QString text = tr("文本文件 (*.txt)");
            const QString csv = tr("CSV 文件 (*.csv)");
            QString chosen = text;
            QString path =
                QFileDialog::getSaveFileName(this, tr("保存通信记录"), tr("tk40m-通信记录.txt"),
                                             text + QStringLiteral(";;") + csv, &chosen);
            if (path.isEmpty())
                return path;
            // The filter chosen decides the form when the name says none.
            const QString suffix = QFileInfo(path).suffix().toLower();
            if (suffix != QLatin1String("csv") && suffix != QLatin1String("txt"))
                path += chosen == csv ? QStringLiteral(".csv") : QStringLiteral(".txt");
            return path;
        };
    }
}

QAction* frmMain::action(const QString& name) const
{
    return findChild<QAction*>(name);
}

bool frmMain::saveMonitor(const QString& path, QString* error)
{
    // Written whole or not at all: a full disk leaves the earlier file.
    const QString failure = files::writeFile(path, m_monitorText.toUtf8());
    if (failure.isEmpty())
        return true;
    if (error)
        *error = failure;
    return false;
}

void frmMain::saveMonitor_Click()
{
    const QString path = askSavePath ? askSavePath() : QString();
    if (path.isEmpty())
        return;
    QString error;
    if (!saveMonitor(path, &error))
        showMessage(AppTitle(), tr("无法写入文件 %1").arg(path) + QLatin1Char('\n') + error,
                    QMessageBox::Warning);
}

void frmMain::chooseLanguage(language::Language lang)
{
    if (auto store = m_settings())
        language::toSettings(*store, lang);
    // Told in the language chosen, which the window only speaks from the next start.
    const bool english = lang == language::Language::English;
    const bool running = lang == language::current();
    const QString title =
        english ? QStringLiteral("TK40M Console") : QStringLiteral("TK40M调试软件");
    QString text;
    if (english)
        text = running ? QStringLiteral("The interface language is English; it stays so at the "
                                        "next start.")
                       : QStringLiteral("The interface language will be English from the next "
                                        "start of the console.");
    else
        text = running ? QStringLiteral("界面语言为中文，下次启动时仍为中文。")
                       : QStringLiteral("界面语言将在下次启动本软件时改为中文。");
    showMessage(title, text, QMessageBox::Information);
}

void frmMain::about_Click()
{
    showMessage(tr("关于"),
                tr("TK40-M调试软件 %1\n%2\n%3")
                    .arg(branding::version(), branding::makerName(), branding::webAddress()),
                QMessageBox::Information);
}

void frmMain::updateTitleColour()
{
    QPalette pal = ui.Label5->palette();
    pal.setColor(QPalette::WindowText, Ui_frmMain::titleColour(palette().color(QPalette::Window)));
    ui.Label5->setPalette(pal);
}

void frmMain::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange && ui.Label5)
        updateTitleColour();
    QWidget::changeEvent(event);
}

void frmMain::setLineControlsEnabled(bool enabled)
{
    ui.Command1->setEnabled(enabled);
    ui.Combt->setEnabled(enabled);
    ui.StopBit->setEnabled(enabled);
    ui.Parity->setEnabled(enabled);
    if (enabled)
        updateLineControlsForPort();
}

void frmMain::updateLineControlsForPort()
{
    // A gateway holds the line settings of its line: for a network port the
    // rate, stop-bit and parity lists have nothing to set.
    if (oComm && oComm->PortOpen())
        return;
    const QString entry = ui.ComboPort->currentText();
    const bool network =
        !entry.isEmpty() && netport::isNetworkDevice(m_backend->deviceName(entry.mid(3).toInt()));
    ui.Combt->setEnabled(!network);
    ui.StopBit->setEnabled(!network);
    ui.Parity->setEnabled(!network);
    SetButtonState();
}

void frmMain::noteLineGone(int port, const QString& reason)
{
    m_lineGone.insert(port, reason);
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
    m_link->forgetLate(); // another port, perhaps another module
    const qint32 result = oComm->OpenComm(port, baud, stop, parity);
    m_confirmedTypes.clear(); // another module may be on this line now
    SetButtonState();

    ConsoleSettings chosen;
    chosen.comPort = ui.ComboPort->currentIndex();
    chosen.baudrate = ui.Combt->currentIndex();
    if (auto store = m_settings())
        chosen.save(*store);

    if (result == cComm::OpenOk) {
        setLineControlsEnabled(false);
        if (m_lossInMonitor && AllowMonitor) {
            // The loss was the monitor's last word on the port: it is open again.
            AppendMonitor(tr("串口已打开: ") + statusPort());
        }
        m_lossInMonitor = false;
        return;
    }
    // A failed open is told, and the line settings stay free to change, so
    // that another rate or port can be tried at once.
    setLineControlsEnabled(true);
    const QString device = m_backend->deviceName(port);
    const QString where =
        device.isEmpty() || device == entry ? entry : QStringLiteral("%1 (%2)").arg(entry, device);
    QString text;
    if (netport::isNetworkDevice(device))
        text = m_lineGone.contains(port)
                   ? netport::lostMessage(entry, device, m_lineGone.take(port))
                   : netport::badAddressMessage(entry, device);
    else if (result == cComm::BaudNotSupported)
        text = tr("无法打开串口 %1: 不支持波特率 %2，请选择其他波特率。").arg(where).arg(baud);
    else if (const QString holder = serial::PortLock::holder(device); !holder.isEmpty())
        text = tr("无法打开串口 %1: 串口已被其他程序占用（%2）。").arg(where, holder);
    else if (accessDenied(device))
        text = tr("无法打开串口 %1: 没有访问权限。请把当前用户加入 dialout 组:\n"
                  "sudo adduser $USER dialout\n然后注销并重新登录。")
                   .arg(where);
    else
        text = tr("无法打开串口 %1: "
                  "串口不存在、已被其他程序占用，或不接受所选的波特率、停止位和校验。")
                   .arg(where);
    showMessage(AppTitle(), text, QMessageBox::Warning);
}

void frmMain::cmdClosePort_Click()
{
    emit PortClosed();
    m_held.clear();
    if (m_inFlight)
        endTransaction(Outcome::PortClosed);
    oComm->CloseComm();
    SetButtonState();
    setLineControlsEnabled(true);
}

void frmMain::bt_Changed()
{
    if (m_applyingReply) {
        // The module's own rate is shown as it is, 43000 too: the PC cannot
        // open that rate, which the monitor says, but the module has it.
        m_btFromModule = ui.bt->currentIndex() >= 0;
        return;
    }
    m_btFromModule = false;
    bt_Guard();
}

void frmMain::bt_Guard()
{
    // The module's 43000 baud cannot be used from a PC: a technician can't
    // choose it to write.
    if (ui.bt->currentIndex() == BtEntry43000)
        ui.bt->setCurrentIndex(BtEntry9600);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui.bt && event->type() == QEvent::FocusOut && !m_btFromModule)
        bt_Guard();
    // The menu's detection item follows the detection button exactly.
    if (watched == ui.Command1 && event->type() == QEvent::EnabledChange) {
        if (QAction* detect = action(QStringLiteral("actionDetect")))
            detect->setEnabled(ui.Command1->isEnabled());
    }
    return QWidget::eventFilter(watched, event);
}

void frmMain::setRequestButtonsEnabled(bool enabled)
{
    for (const QString& name : protocol::requestButtons()) {
        if (auto* button = findChild<QPushButton*>(name))
            button->setEnabled(enabled);
    }
}

bool frmMain::lendCycle(const Lend& terms)
{
    if (m_lend || !oComm || !oComm->PortOpen() || detecting())
        return false;
    if (!terms.endWaiting && (m_inFlight || !m_held.empty()))
        return false;
    const QString holder = terms.holder.isEmpty() ? terms.what : terms.holder;
    if (!m_link->hold(holder))
        return false;
    m_lend = terms;
    m_lend->holder = holder;
    if (terms.endWaiting)
        setPendingFromDetection(DetectionRun::DetectPendingCmd);
    // As during a detection scan: the window leaves OnComm and the line to the job.
    PendingCmd = -1;
    Timer1.stop();
    setRequestButtonsEnabled(false);
    ui.Command1->setEnabled(false);
    if (!terms.portControlsFree)
        SetButtonState();
    m_statusOutcome->setText(terms.what);
    return true;
}

void frmMain::returnCycle()
{
    if (!m_lend)
        return;
    const Lend terms = *m_lend;
    m_lend.reset();
    if (m_link) {
        // An exchange left in flight has no one to take its result.
        m_link->abandon();
        m_link->release(terms.holder);
    }
    jobTransactionEnded();
    // A job may have written input types: the module is asked again.
    if (terms.mayWrite)
        m_confirmedTypes.clear();
    PendingCmd = 0;
    setRequestButtonsEnabled(true);
    if (!terms.after.isEmpty())
        m_statusOutcome->setText(terms.after);
    else if (m_statusOutcome->text() == terms.what)
        // The job's "…中" text goes with it (a transaction's outcome stays).
        m_statusOutcome->clear();
    if (!terms.portControlsFree)
        SetButtonState();
    // The detection button is free exactly when the line settings are: with the port closed.
    ui.Command1->setEnabled(!(oComm && oComm->PortOpen()));
}

void frmMain::oComm_PortLost(const QString& reason)
{
    m_held.clear();
    if (m_inFlight)
        endTransaction(Outcome::PortClosed);
    SetButtonState();
    setLineControlsEnabled(true);
    const qint32 port = oComm->CommPort();
    const QString device = m_backend->deviceName(port);
    if (netport::isNetworkDevice(device)) {
        const QString entry = QStringLiteral("COM%1").arg(port);
        const QString why = m_lineGone.take(port);
        if (AllowMonitor) {
            AppendMonitor(tr("网络端口已关闭: ") + device + QStringLiteral(" ") +
                          netport::reasonText(why));
            m_lossInMonitor = true;
        }
        showMessage(AppTitle(), netport::lostMessage(entry, device, why), QMessageBox::Warning);
        return;
    }
    if (AllowMonitor) {
        AppendMonitor(tr("串口已关闭: ") + reason);
        m_lossInMonitor = true;
    }
    showMessage(
        AppTitle(),
        tr("串口连接已丢失（%1），串口已关闭。请检查串口线和转换器后重新打开串口。").arg(reason),
        QMessageBox::Warning);
}

// ---- Trend -----------------------------------------------------------------

void frmMain::openTrend()
{
    if (!m_trend) {
        m_trend = new TrendWindow(this);
        // Every sample is in the trend's own file: the log keeps as many of
        // its transactions as the chart has points, and the others' as before.
        m_commLog.setSourceLimit(TrendWindow::holderName(), TrendWindow::LogShare);
    }
    m_trend->show();
    m_trend->raise();
    m_trend->activateWindow();
}

qint32 frmMain::portBaud() const
{
    return oComm && oComm->PortOpen() ? m_backend->baudRate(oComm->CommPort()) : 0;
}

ConsoleHost::PortChoice frmMain::portChoice() const
{
    PortChoice c;
    c.entry = ui.ComboPort->currentText();
    // The entry's tooltip names the device (or a gateway's address) first.
    c.device =
        ui.ComboPort->currentData(Qt::ToolTipRole).toString().section(QLatin1Char('\n'), 0, 0);
    c.stopIndex = ui.StopBit->currentIndex();
    c.parity = ui.Parity->currentIndex();
    return c;
}

void frmMain::showLineSettings(qint32 baud, int stopIndex, int parity)
{
    ui.Combt->setCurrentIndex(ui.Combt->findText(QString::number(baud)));
    ui.StopBit->setCurrentIndex(stopIndex);
    ui.Parity->setCurrentIndex(parity);
}

QString frmMain::stationText() const
{
    return ui.Slaveaddr->text();
}

void frmMain::setStationText(const QString& text)
{
    ui.Slaveaddr->setText(text);
}

bool frmMain::detecting() const
{
    return m_detection && m_detection->isRunning();
}

QString frmMain::buttonCaption(const QString& button) const
{
    // The frame's caption names what was read ("波特率", "物理量设置 上限读取").
    const auto* b = findChild<QAbstractButton*>(button);
    if (!b)
        return button;
    const auto* frame = qobject_cast<const QGroupBox*>(b->parentWidget());
    const QString title = frame ? frame->title() : QString();
    if (button == QLatin1String("Command14") || button == QLatin1String("Command16"))
        return title + QLatin1Char(' ') + b->text();
    return title.isEmpty() ? b->text() : title;
}

// ---- Communication log -----------------------------------------------------

namespace
{
/// The exception code of `reply` when the engine judged it an exception.
quint8 exceptionOf(linking::Outcome judged, const QByteArray& reply)
{
    return judged == linking::Outcome::Exception ? device::exceptionCode(reply).value_or(0) : 0;
}
} // namespace

QString frmMain::logPort() const
{
    if (!oComm || !oComm->PortOpen())
        return ui.ComboPort->currentText();
    const QString name = QStringLiteral("COM%1").arg(oComm->CommPort());
    const QString device = m_backend->deviceName(oComm->CommPort());
    return device.isEmpty() || device == name ? name : name + QLatin1Char(' ') + device;
}

QString frmMain::logLine() const
{
    if (!oComm || !oComm->PortOpen() ||
        netport::isNetworkDevice(m_backend->deviceName(oComm->CommPort())))
        return {};
    const int mode = oComm->modeWord();
    const int parityBits = mode & serial::mode::ParityMask;
    const QChar parity = parityBits == serial::mode::ParityEven  ? QLatin1Char('E')
                         : parityBits == serial::mode::ParityOdd ? QLatin1Char('O')
                                                                 : QLatin1Char('N');
    const int stop = (mode & serial::mode::StopBits2) ? 2 : 1;
    return QStringLiteral("%1 8%2%3")
        .arg(m_backend->baudRate(oComm->CommPort()))
        .arg(parity)
        .arg(stop);
}

void frmMain::logWindowTransaction(Outcome outcome, qint64 ms, quint8 exceptionCode)
{
    if (!m_inFlight)
        return;
    commlog::Entry e;
    e.time = m_inFlight->wallMs;
    e.port = m_inFlight->port;
    e.line = m_inFlight->line;
    e.source = tr("按钮");
    e.request = m_inFlight->frame;
    e.reply = m_inFlight->reply;
    e.outcome = transaction::outcomeText(outcome, ms, exceptionCode);
    e.failed = transaction::isFailure(outcome);
    if (maybeWritten(m_inFlight->request,
                     m_inFlight->judged.value_or(judgedWithoutBytes(outcome)))) {
        e.outcome = mayHaveBeenWritten(e.outcome, !e.reply.isEmpty());
        e.failed = false;
    }
    e.firstByteMs = m_inFlight->firstByteMs;
    e.totalMs = ms;
    m_commLog.append(std::move(e));
}

void frmMain::logUnasked(const QByteArray& bytes, const QString& outcome)
{
    commlog::Entry e;
    e.time = QDateTime::currentMSecsSinceEpoch();
    e.port = logPort();
    e.line = logLine();
    e.source = tr("无请求");
    e.reply = bytes;
    e.outcome = outcome;
    e.failed = true;
    m_commLog.append(std::move(e));
}

void frmMain::noteFirstByte()
{
    if (!oComm || oComm->DataLen() <= 0)
        return;
    if (m_inFlight && m_inFlight->firstByteMs < 0)
        m_inFlight->firstByteMs = msSince(m_inFlight->written);
    jobFirstByte();
}

void frmMain::jobRequestWritten(const device::Request& request, const QString& source)
{
    jobFrameWritten(request.frame(), request, source);
}

void frmMain::jobFrameWritten(const QByteArray& frame,
                              const std::optional<device::Request>& request, const QString& source)
{
    jobTransactionEnded(); // one transaction at a time
    JobTransaction t;
    t.entry.time = QDateTime::currentMSecsSinceEpoch();
    t.entry.port = logPort();
    t.entry.line = logLine();
    t.entry.source = source;
    t.entry.request = frame;
    t.request = request;
    t.written = m_time->now();
    t.windowCounts = m_lend && m_lend->windowCounts;
    ++(t.windowCounts ? m_countSent : m_jobSent);
    m_job = std::move(t);
    showCounts();
}

void frmMain::jobFirstByte()
{
    if (m_job && m_job->entry.firstByteMs < 0)
        m_job->entry.firstByteMs = msSince(m_job->written);
}

void frmMain::jobReplyBytes(const QByteArray& bytes)
{
    if (!m_job || bytes.isEmpty())
        return;
    jobFirstByte();
    m_job->entry.reply += bytes;
}

void frmMain::jobExchangeWritten(const linking::Exchange& exchange)
{
    // The window's own requests are logged by the window, with their decoding.
    if (exchange.completion == linking::Completion::ByCaller)
        return;
    if (m_job && m_link && m_link->askingAgain()) {
        // The same request asked again after a late reply: one transaction.
        if (AllowMonitor)
            AppendMonitor(monitor::sentLabel() + CrLf + codec::GetHEXString(exchange.frame));
        m_job->entry.reply.clear();
        m_job->entry.firstByteMs = -1;
        m_job->written = m_time->now();
        return;
    }
    jobFrameWritten(exchange.frame, exchange.request, m_link ? m_link->holder() : QString());
}

void frmMain::jobExchangeFinished(const linking::Result& result)
{
    if (result.exchange.completion == linking::Completion::ByCaller)
        return;
    jobReplyBytes(result.reply);
    // The link's exchange is the job's: its outcome is the engine's judgement.
    if (m_job)
        endJobTransaction(result.outcome);
}

void frmMain::jobTransactionEnded()
{
    if (!m_job)
        return;
    // The request travels with the job's frame: the engine judges its reply
    // against it.
    endJobTransaction(
        linking::outcomeOf(exchangeOf(m_job->entry.request, m_job->request), m_job->entry.reply));
}

void frmMain::endJobTransaction(linking::Outcome judged)
{
    if (!m_job)
        return;
    commlog::Entry e = std::move(m_job->entry);
    e.totalMs = msSince(m_job->written);
    const std::optional<device::Request> request = m_job->request;
    const bool windowCounts = m_job->windowCounts;
    m_job.reset();
    if (judged == linking::Outcome::NoReply && e.reply.isEmpty() && !(oComm && oComm->PortOpen()))
        judged = linking::Outcome::LineLost;
    const bool bytesCame = !e.reply.isEmpty();
    const Outcome outcome = windowOutcome(judged, request && request->isWrite(), bytesCame);
    e.outcome = transaction::outcomeText(outcome, e.totalMs, exceptionOf(judged, e.reply));
    e.failed = transaction::isFailure(outcome);
    if (maybeWritten(request, judged)) {
        // Neither a success nor a failure: the module may have taken it.
        e.outcome = mayHaveBeenWritten(e.outcome, bytesCame);
        e.failed = false;
    } else if (e.failed) {
        ++(windowCounts ? m_countFailed : m_jobFailed);
    } else {
        ++(windowCounts ? m_countGood : m_jobGood);
    }
    if (outcome == Outcome::NoReply && m_monitorNoReply && AllowMonitor)
        AppendMonitor(monitor::noReplyLine(e.totalMs, request && request->isWrite()));
    m_commLog.append(std::move(e));
    showCounts();
}

void frmMain::setMonitorTimes(bool on)
{
    m_monitorTimes = on;
    if (auto store = m_settings())
        store->setValue(QStringLiteral("Config/MonitorTimes"), on ? 1 : 0);
    if (QAction* a = action(QStringLiteral("actionMonitorTimes")); a && a->isChecked() != on) {
        const QSignalBlocker block(a);
        a->setChecked(on);
    }
}

void frmMain::setMonitorNoReply(bool on)
{
    m_monitorNoReply = on;
    if (auto store = m_settings())
        store->setValue(QStringLiteral("Config/MonitorNoReply"), on ? 1 : 0);
    if (QAction* a = action(QStringLiteral("actionMonitorNoReply")); a && a->isChecked() != on) {
        const QSignalBlocker block(a);
        a->setChecked(on);
    }
}

bool frmMain::saveCommLog(const QString& path, QString* error)
{
    const bool csv =
        QFileInfo(path).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0;
    // A spreadsheet takes a CSV file as UTF-8 by its byte-order mark.
    const QByteArray bytes =
        csv ? QByteArray("\xEF\xBB\xBF") + m_commLog.toCsv().toUtf8() : m_commLog.toText().toUtf8();
    // Written whole or not at all: a full disk leaves the earlier file.
    const QString failure = files::writeFile(path, bytes);
    if (failure.isEmpty())
        return true;
    if (error)
        *error = failure;
    return false;
}

void frmMain::saveCommLog_Click()
{
    const QString path = askCommLogPath ? askCommLogPath() : QString();
    if (path.isEmpty())
        return;
    QString error;
    if (!saveCommLog(path, &error)) {
        showMessage(AppTitle(), tr("无法写入文件 %1：%2\n通信记录未保存。").arg(path, error),
                    QMessageBox::Warning);
        return;
    }
    m_statusOutcome->setText(tr("通信记录已保存（%1 条）：%2").arg(m_commLog.size()).arg(path));
}

void frmMain::setStatusOutcome(const QString& text)
{
    m_statusOutcome->setText(text);
}

ReadAll* frmMain::readAll()
{
    if (!m_readAll)
        m_readAll = new ReadAll(this);
    return m_readAll;
}
