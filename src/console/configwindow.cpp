/*
 * Saves a module's settings to a profile file, or loads a profile and writes what differs to the
 * module, as a chain of requests and replies. The constructor queues beginRead(); readReply()
 * stores a value and readNext() sends the next request. A save then writes its file, while a load
 * waits in showReview() for write_Click(), after which applyNext() and applyReply() walk the plan
 * and settleWrite() reads back unconfirmed writes. The same read chain then verifies, after a
 * pause if the module restarts. m_stage tells the handlers which part is running, and finish()
 * closes the record, frees the line and reports.
 */
#include "configwindow.h"

#include "ccomm.h"
#include "consolehost.h"
#include "cyclelease.h"
#include "cycletimer.h"
#include "decoding.h"
#include "exchange.h"
#include "link.h"
#include "networkports.h"
#include "readall.h"
#include "registers.h"
#include "reply.h"
#include "requests.h"
#include "safewrite.h"
#include "tablerows.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace
{
// The order must match the header labels set in the constructor; ColumnCount stays last, as it
// gives the table its number of columns.
enum Column { ColSetting, ColModule, ColFile, ColWrite, ColCheck, ColumnCount };

/// The unit of `channel`'s offset and limits by the input type `settings`
/// hold for it; `fallback` when they hold none.
device::Unit rangeUnitOf(const profile::Settings& settings, int channel, device::Unit fallback)
{
    // An offset or limit is a bare number whose unit follows the channel's input type, so the type
    // must come from the same settings as the value shown.
    const auto code = settings.value(device::Item::InputType, channel);
    if (!code)
        return fallback;
    return device::rangeUnit(device::inputTypeOfCode(int(*code)));
}

QString fileFilter()
{
    return ConfigWindow::tr("配置文件 (*.json);;所有文件 (*)");
}

/// The station in Slaveaddr, 1..247; nothing (and a message) otherwise.
std::optional<quint8> stationOf(ConsoleHost* window)
{
    const auto n = protocol::wholeNumber(window->stationText(), 1, 247);
    if (!n) {
        window->showMessage(ConsoleHost::AppTitle(),
                            ConfigWindow::tr("请在站地址框中输入 1 到 247 的站地址。"),
                            QMessageBox::Information);
        return std::nullopt;
    }
    return quint8(*n);
}

bool portReady(ConsoleHost* window)
{
    if (!window->comm() || !window->comm()->PortOpen()) {
        window->showMessage(ConsoleHost::AppTitle(), ConfigWindow::tr("串口未打开!"),
                            QMessageBox::Information);
        return false;
    }
    return true;
}

QString askPath(ConsoleHost* window, bool save)
{
    // A set askProfilePath replaces the file dialogs. An empty path counts as cancelled, and both
    // callers then leave without a window or a message.
    if (window->askProfilePath)
        return window->askProfilePath(save);
    return save ? QFileDialog::getSaveFileName(window, ConfigWindow::tr("保存配置"),
                                               ConfigWindow::tr("tk40m-配置.json"), fileFilter())
                : QFileDialog::getOpenFileName(window, ConfigWindow::tr("载入配置"), QString(),
                                               fileFilter());
}

/// Why a read got no usable reply: the engine's outcome in the window's
/// words (Reply: a reply whose value the module's table doesn't take).
QString failureText(linking::Outcome judged, const QByteArray& reply)
{
    using linking::Outcome;
    switch (judged) {
    case Outcome::Exception:
        // At least two digits: exception code 2 is shown as 02, and a reply without a readable
        // code as 00.
        return ConfigWindow::tr("异常 %1").arg(int(device::exceptionCode(reply).value_or(0)), 2, 10,
                                               QLatin1Char('0'));
    case Outcome::BadCrc:
    case Outcome::Collision:
        return ConfigWindow::tr("CRC 错误");
    case Outcome::Reply:
        return ConfigWindow::tr("模块不接受的值");
    case Outcome::NoReply:
    case Outcome::LineLost:
    case Outcome::Interrupted:
        // These outcomes alone don't tell silence from a broken reply; the bytes received do.
        if (reply.isEmpty())
            return ConfigWindow::tr("无应答");
        return ConfigWindow::tr("CRC 错误"); // a reply begun and never whole
    case Outcome::Mismatch:
        break;
    }
    return ConfigWindow::tr("应答与请求不符");
}

QString outcomeText(const profile::StepResult& r)
{
    using profile::Outcome;
    switch (r.outcome) {
    case Outcome::Written:
        return ConfigWindow::tr("已写入");
    case Outcome::Refused:
        return ConfigWindow::tr("被拒绝（异常 %1）")
            .arg(int(r.exceptionCode.value_or(0)), 2, 10, QLatin1Char('0'));
    case Outcome::MaybeWritten:
        // It went out and nothing confirmed or refused it: the module may
        // hold it. What came instead of its echo is told.
        if (r.judged == linking::Outcome::Mismatch)
            return ConfigWindow::tr("应答与请求不符；写入可能已生效");
        if (r.judged == linking::Outcome::BadCrc || r.judged == linking::Outcome::Collision)
            return ConfigWindow::tr("CRC 错误；写入可能已生效");
        // Silence after a restart is worded simply as sent without an echo, where silence after a
        // setting leaves its value in doubt.
        return r.step.isRestart() ? ConfigWindow::tr("已发送，无回显")
                                  : ConfigWindow::tr("写入可能已生效（无应答）");
    case Outcome::NotSent:
        break;
    }
    return ConfigWindow::tr("未写入");
}

/// Where a loaded file's settings were read, as its heading says it.
QString originText(const profile::Origin& origin)
{
    QStringList parts;
    if (origin.moduleId)
        parts << ConfigWindow::tr("模块 ID %1").arg(*origin.moduleId);
    if (origin.readAt.isValid())
        parts << ConfigWindow::tr("读取于 %1")
                     .arg(origin.readAt.toLocalTime().toString(
                         QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    return ConfigWindow::tr("文件的设置：%1").arg(parts.join(ConfigWindow::tr("，")));
}

bool lineChanged(const profile::Line& after, const profile::Settings& module)
{
    using device::Item;
    // A value the plan leaves unset is no change. One that is set also differs when the module's
    // value is missing, since an empty optional is unequal to a filled one.
    const auto differs = [&](const std::optional<qint64>& v, Item item) {
        return v && module.value(item) != v;
    };
    // The station isn't among them: a new address is handled apart and needs no reopening of the
    // port.
    return differs(after.baudCode, Item::BaudCode) || differs(after.parity, Item::Parity) ||
           differs(after.stopBits, Item::StopBits);
}
} // namespace

ConfigWindow* ConfigWindow::startSave(ConsoleHost* window)
{
    // Port and station are checked before the path is asked, so the user doesn't pick a file in
    // vain.
    if (!portReady(window))
        return nullptr;
    const auto station = stationOf(window);
    if (!station)
        return nullptr;
    const QString path = askPath(window, true);
    if (path.isEmpty())
        return nullptr;
    // The window deletes itself when closed; the caller only gets a pointer to watch it, and null
    // when nothing was started.
    auto* w = new ConfigWindow(window, Mode::Save, path, *station);
    w->show();
    return w;
}

ConfigWindow* ConfigWindow::startLoad(ConsoleHost* window)
{
    if (!portReady(window))
        return nullptr;
    const auto station = stationOf(window);
    if (!station)
        return nullptr;
    const QString path = askPath(window, false);
    if (path.isEmpty())
        return nullptr;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Path and error go into one arg() call, so a %2 inside the path isn't taken for a place
        // to fill.
        window->showMessage(ConsoleHost::AppTitle(),
                            tr("无法读取配置文件 %1：%2").arg(path, file.errorString()),
                            QMessageBox::Warning);
        return nullptr;
    }
    // A file too large is told with its own size.
    QByteArray text;
    const QString tooLarge =
        profile::readLimited(file, profile::MaxFileSize, QStringLiteral("a profile"), &text);
    const profile::Parsed parsed = profile::parse(text);
    // A failed read is told in preference to whatever parse() made of the text it left.
    if (!tooLarge.isEmpty() || !parsed) {
        window->showMessage(
            ConsoleHost::AppTitle(),
            tr("配置文件 %1 有误，未写入任何设置：\n%2")
                .arg(path, fileErrorText(tooLarge.isEmpty() ? parsed.error : tooLarge)),
            QMessageBox::Warning);
        return nullptr;
    }
    auto* w = new ConfigWindow(window, Mode::Load, path, *station, *parsed.settings, parsed.origin);
    w->show();
    return w;
}

ConfigWindow::ConfigWindow(ConsoleHost* window, Mode mode, const QString& path, quint8 station,
                           const profile::Settings& file, const profile::Origin& origin)
    : QWidget(window, Qt::Window), m_window(window), m_lease(new CycleLease(window, this)),
      m_mode(mode), m_path(path), m_station(station), m_file(file), m_origin(origin)
{
    setObjectName(QStringLiteral("ConfigWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(window->font());
    setWindowTitle(mode == Mode::Save ? tr("保存配置") : tr("载入配置"));

    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("heading"));
    m_heading->setText(tr("站地址 %1    文件 %2").arg(station).arg(path));
    if (!m_origin.isEmpty())
        m_heading->setText(m_heading->text() + QLatin1Char('\n') + originText(m_origin));
    m_heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("table"));
    m_table->setHorizontalHeaderLabels(
        {tr("设置"), tr("模块"), tr("文件"), tr("写入"), tr("核对")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_write = new QPushButton(tr("写入模块"), this);
    m_write->setObjectName(QStringLiteral("writeButton"));
    // Enabled first by showReview() for a plan that has steps, and again by write_Click() when the
    // apply couldn't be started.
    m_write->setEnabled(false);
    m_stop = new QPushButton(tr("停止"), this);
    m_stop->setObjectName(QStringLiteral("stopButton"));
    m_close = new QPushButton(tr("取消"), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    // A save has nothing to compare or write, so heading, progress, status and the other buttons
    // are enough. The hidden widgets still exist and can be set as usual.
    if (mode == Mode::Save) {
        m_write->hide();
        m_table->hide();
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_write);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_heading);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_progress);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    resize(mode == Mode::Save ? QSize(460, 150) : QSize(720, 480));

    connect(m_write, &QPushButton::clicked, this, &ConfigWindow::write_Click);
    connect(m_stop, &QPushButton::clicked, this, &ConfigWindow::stop_Click);
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    connect(m_lease, &CycleLease::portLost, this, &ConfigWindow::portLost);
    // On the link's time, as the window's own cycle: virtual time in tests.
    m_restartPause = new CycleTimer(window->link()->time(), this);
    // One time-out per restart; a repeating timer would call reachModuleAfter() again during the
    // verify read.
    m_restartPause->setSingleShot(true);
    connect(m_restartPause, &CycleTimer::timeout, this, &ConfigWindow::reachModuleAfter);

    // Started from the event loop, so that the caller may watch it first.
    QTimer::singleShot(0, this, [this] { beginRead(m_station, false); });
}

ConfigWindow::~ConfigWindow() = default;

QString ConfigWindow::status() const
{
    return m_status->text();
}

QStringList ConfigWindow::rows() const
{
    return tableRows(m_table);
}

void ConfigWindow::setStatus(const QString& text)
{
    m_status->setText(text);
}

void ConfigWindow::setCell(int row, int column, const QString& text, bool bad)
{
    // setItem() hands the item to the table, which deletes the one it replaces, so a cell may be
    // set again as its step moves on.
    auto* item = new QTableWidgetItem(text);
    if (bad)
        item->setForeground(QColor(0xC0, 0, 0));
    m_table->setItem(row, column, item);
}

// ---- Reading every setting --------------------------------------------------

void ConfigWindow::beginRead(quint8 station, bool verify)
{
    // The flag chooses which settings are filled, m_module before the write or m_readBack after
    // it, and readDone() branches on it when the list is through.
    m_verifying = verify;
    m_stage = verify ? Stage::Verifying : Stage::Reading;
    if (!m_lease->acquire(verify ? tr("核对配置中…") : tr("读取配置中…"))) {
        // In the verify pass the writes have already gone out, so the record opened by
        // write_Click() is closed on this way out too, through finish().
        finish(false, tr("串口正忙或未打开：请等当前请求结束后再试。"), true);
        return;
    }
    m_reads = profile::readRequests(station);
    // The module's ID names it in a saved file and in the records.
    if (!verify)
        m_reads << *device::readRequest(device::Item::RandomId, station).request;
    // Index, failure and target start empty, as the verify pass reuses the members of the first.
    m_readIndex = 0;
    m_readFailure.clear();
    (verify ? m_readBack : m_module) = profile::Settings{};
    m_progress->setRange(0, int(m_reads.size()));
    m_progress->setValue(0);
    setStatus(verify ? tr("正在从站地址 %1 读回设置…").arg(station)
                     : tr("正在读取站地址 %1 的设置…").arg(station));
    // Only one handler may listen to the lease at a time, or one reply would be handled as both a
    // read and a write; so each hand-over disconnects first.
    disconnect(m_lease, &CycleLease::replied, this, nullptr);
    connect(m_lease, &CycleLease::replied, this, &ConfigWindow::readReply);
    readNext();
}

void ConfigWindow::readNext()
{
    // Looked at before the end of the list: a stop asked while the last request was out still ends
    // as stopped, and a save then writes no file.
    if (m_stopAsked) {
        finish(false, tr("已停止：设置未读完。"), false);
        return;
    }
    if (m_readIndex >= m_reads.size()) {
        readDone();
        return;
    }
    // A reply is taken as soon as it is whole, as 读取全部 takes its own; the
    // jobs' response time-out, when set, is the wait for its first byte.
    m_lease->sendQuick(m_reads.at(m_readIndex), m_lease->quickWait());
}

void ConfigWindow::readReply(const QByteArray& reply)
{
    // The request answered is the one m_readIndex still points at; the index moves only after its
    // reply is dealt with, so one request is out at a time.
    const device::Request& request = m_reads.at(m_readIndex);
    if (request.item == device::Item::RandomId) {
        // The ID names the module in the records; a module that doesn't
        // give it is configured all the same.
        if (m_lease->lastResult().outcome == linking::Outcome::Reply) {
            // beginRead() put this request after the settings, so a failure here costs none of
            // them; m_moduleId just stays unset.
            if (const auto v = device::decode(request, reply))
                m_moduleId = quint16(v->raw);
        }
        ++m_readIndex;
        m_progress->setValue(m_readIndex);
        readNext();
        return;
    }
    profile::Settings& into = m_verifying ? m_readBack : m_module;
    // What became of the read is the engine's judgement; only its reply is taken.
    const linking::Outcome judged = m_lease->lastResult().outcome;
    // take() runs only when the engine judged the bytes a proper reply, and its own refusal of the
    // value counts as a failure too.
    if (judged != linking::Outcome::Reply || !profile::take(into, request, reply)) {
        const profile::Key key{request.item, request.channel};
        // A later failure overwrites this text, so after a verify it names the last one;
        // verifyDone() marks the planned settings that are missing in their own rows.
        m_readFailure = tr("%1：%2").arg(settingCaption(key), failureText(judged, reply));
        // The first pass needs the full set of settings, so it ends at its first failure. The
        // verify pass goes on after a garbled reply, to check the rest, and gives up at silence.
        if (reply.isEmpty() || !m_verifying) {
            // A module that stops answering is not asked 26 more times.
            readDone();
            return;
        }
    }
    ++m_readIndex;
    m_progress->setValue(m_readIndex);
    readNext();
}

void ConfigWindow::readDone()
{
    disconnect(m_lease, &CycleLease::replied, this, nullptr);
    if (m_verifying) {
        verifyDone();
        return;
    }
    // An empty text is the mark of a complete read; with anything missing, neither a file nor a
    // plan is made.
    if (!m_readFailure.isEmpty()) {
        finish(false,
               tr("读取站地址 %1 的设置失败（%2），%3")
                   .arg(m_station)
                   .arg(m_readFailure,
                        m_mode == Mode::Save ? tr("未保存文件。") : tr("未写入任何设置。")),
               true);
        return;
    }
    if (m_mode == Mode::Save) {
        // Written whole or not at all: a full disk leaves the earlier file,
        // and a device or pipe is written in place, never replaced.
        // The file says which module it was read from, and when.
        profile::Origin origin;
        origin.moduleId = m_moduleId;
        origin.readAt = QDateTime::currentDateTimeUtc();
        // Cuts the milliseconds: 06:50:01.123 becomes 06:50:01, the precision that originText()
        // shows.
        origin.readAt.setTime(QTime(origin.readAt.time().hour(), origin.readAt.time().minute(),
                                    origin.readAt.time().second()));
        const QString error = files::writeFile(m_path, profile::write(m_module, origin));
        if (!error.isEmpty()) {
            finish(false, tr("无法写入文件 %1：%2").arg(m_path, error), true);
            return;
        }
        finish(true, tr("已读取 %1 项设置并保存到 %2。").arg(m_module.keys().size()).arg(m_path),
               false);
        return;
    }
    // The review may last as long as the user likes, so the line is given back meanwhile;
    // write_Click() acquires it anew.
    m_lease->release();
    showReview();
}

// ---- Captions and values in the interface's language -------------------------

QString ConfigWindow::settingCaption(const profile::Key& key)
{
    using device::Item;
    QString name;
    switch (key.item) {
    case Item::Station:
        name = tr("站地址");
        break;
    case Item::BaudCode:
        name = tr("波特率");
        break;
    case Item::Parity:
        name = tr("校验");
        break;
    case Item::StopBits:
        name = tr("停止位");
        break;
    case Item::AutoSendState:
        name = tr("自动发送功能");
        break;
    case Item::AutoSendProtocol:
        name = tr("自动发送协议");
        break;
    case Item::AutoSendInterval:
        name = tr("自动发送时间间隔");
        break;
    case Item::InputType:
        name = tr("输入类型");
        break;
    case Item::Offset:
        name = tr("偏移值");
        break;
    case Item::UpperLimit:
        name = tr("上限值");
        break;
    case Item::LowerLimit:
        name = tr("下限值");
        break;
    case Item::Rate:
        name = tr("速率");
        break;
    default:
        // Items without a caption are named by their key in the file, returned at once and thus
        // without the CH prefix.
        return profile::path(key);
    }
    // Channels count from 0 in keys and from 1 on screen, so the offset of channel 0 reads CH1
    // 偏移值. A negative channel marks a setting of the whole module.
    return key.channel >= 0 ? QStringLiteral("CH%1 %2").arg(key.channel + 1).arg(name) : name;
}

QString ConfigWindow::settingValue(device::Item item, qint64 raw, device::Unit unit)
{
    using device::Item;
    const auto entry = [raw](const QStringList& names) {
        // A code outside the list is shown as its number: with four names, raw 3 gives the last
        // name and raw 4 gives the text 4.
        return raw >= 0 && raw < names.size() ? names.at(int(raw)) : QString::number(raw);
    };
    switch (item) {
    case Item::AutoSendState:
        return raw ? tr("打开", "auto-send state") : tr("关闭", "auto-send state");
    case Item::BaudCode:
        return entry(protocol::baudNames());
    case Item::Parity:
        return entry(protocol::parityNames());
    case Item::StopBits:
        return entry(protocol::stopNames());
    case Item::Rate:
        return entry(protocol::rateNames());
    case Item::AutoSendProtocol:
        return entry(protocol::protocolNames());
    case Item::InputType:
        // An unlisted type code falls back to hexadecimal, so that the table still shows which raw
        // value is held.
        if (const auto index = device::inputTypeIndex(int(raw)))
            return protocol::inputTypeNames().at(*index);
        return QStringLiteral("0x") + protocol::H(raw);
    case Item::AutoSendInterval:
        return tr("%1 秒").arg(protocol::tenthsText(qint16(raw)));
    case Item::Offset:
    case Item::UpperLimit:
    case Item::LowerLimit:
        return (profile::valueText(item, raw, unit)).trimmed();
    default:
        return profile::valueText(item, raw, unit);
    }
}

// Puts an English message of the profile code into the interface's language in two steps: it
// splits off the leading setting or key, then translates the reason. Text that isn't recognised is
// kept as it came, not dropped.
QString ConfigWindow::fileErrorText(const QString& error)
{
    // The setting a message begins with: its caption, then its key in the file.
    QString key;
    QString reason = error;
    for (const profile::Key& k : profile::allKeys()) {
        const QString path = profile::path(k);
        // The colon and space belong to the match, so a path that merely begins another key's path
        // isn't taken for it.
        if (error.startsWith(path + QStringLiteral(": "))) {
            key = tr("%1（%2）").arg(settingCaption(k), path);
            reason = error.mid(path.size() + 2);
            break;
        }
    }
    if (key.isEmpty()) {
        // For keys that aren't settings: "format: missing" gives the key format and the reason
        // missing. The key can't hold spaces, so "the file is not JSON: ..." stays one whole
        // reason.
        static const QRegularExpression keyed(QStringLiteral("^([A-Za-z0-9_.-]+): (.*)$"));
        if (const auto m = keyed.match(error); m.hasMatch()) {
            key = m.captured(1);
            reason = m.captured(2);
        }
    }
    struct Form {
        const char* pattern;
        const char* text; // with the pattern's captures as %1, %2
    };
    // QT_TR_NOOP only marks the texts for translation; tr() looks them up below. A pair must keep
    // as many places as captures, and the patterns depend on the exact English wording: a reworded
    // message matches none of them and is shown untranslated.
    static const Form forms[] = {
        {"^(.*) is not a name: one of (.*)$", QT_TR_NOOP("%1 不是名称，应为 %2 之一")},
        {"^\"(.*)\" is not one of (.*)$", QT_TR_NOOP("“%1”不是 %2 之一")},
        {"^(.*) is not true or false$", QT_TR_NOOP("%1 不是 true 或 false")},
        {"^(.*) is not a number$", QT_TR_NOOP("%1 不是数")},
        {"^(.*) is not one of (.*)$", QT_TR_NOOP("%1 不是 %2 之一")},
        {"^(.*) is outside (.*)$", QT_TR_NOOP("%1 超出 %2")},
        {"^(.*) has more than one decimal$", QT_TR_NOOP("%1 的小数多于一位")},
        {"^(.*) is not a whole number$", QT_TR_NOOP("%1 不是整数")},
        {"^unknown key \\(known: (.*)\\)$", QT_TR_NOOP("未知的键（可用的键：%1）")},
        {"^unknown channel \\(known: (.*)\\)$", QT_TR_NOOP("未知的通道（可用的通道：%1）")},
        {"^given twice$", QT_TR_NOOP("出现了两次")},
        {"^(.*) is not an object$", QT_TR_NOOP("%1 不是对象")},
        {"^missing \\(a profile begins with \"format\": \"(.*)\"\\)$",
         QT_TR_NOOP("缺少（配置文件以 \"format\": \"%1\" 开头）")},
        {"^missing$", QT_TR_NOOP("缺少")},
        {"^(.*) is newer than this program reads \\((.*)\\)$",
         QT_TR_NOOP("%1 比本软件能读的版本（%2）新")},
        {"^(.*) is not a version of the format \\(1\\.\\.(.*)\\)$",
         QT_TR_NOOP("%1 不是此格式的版本（1..%2）")},
        {"^(.*) is not \"(.*)\"$", QT_TR_NOOP("%1 不是 \"%2\"")},
        {"^(.*) is not a time in UTC \\((.*)\\)$", QT_TR_NOOP("%1 不是 UTC 时间（如 %2）")},
        {"^(.*) baud is a rate PC ports can't use; the module would not be reachable after its "
         "restart$",
         QT_TR_NOOP("PC 串口不能使用 %1 波特率，模块重启后将无法连接")},
        {"^1\\.5 stop bits are not available on PC ports; the module would not be reachable "
         "after its restart$",
         QT_TR_NOOP("PC 串口不支持 1.5 位停止位，模块重启后将无法连接")},
        {"^the file has (.*) bytes, more than the (.*) a profile may have$",
         QT_TR_NOOP("文件有 %1 字节，多于配置文件允许的 %2 字节")},
        {"^the file is not UTF-8 text$", QT_TR_NOOP("文件不是 UTF-8 文本")},
        {"^the file is not JSON: (.*) at byte (.*)$",
         QT_TR_NOOP("文件不是 JSON：%1（第 %2 字节）")},
        {"^the file is not a JSON object$", QT_TR_NOOP("文件不是 JSON 对象")},
        {"^new station (.*) is outside (.*)$", QT_TR_NOOP("新站地址 %1 超出 %2")},
    };
    for (const Form& f : forms) {
        const QRegularExpression re(QString::fromUtf8(f.pattern));
        const auto m = re.match(reason);
        if (!m.hasMatch())
            continue;
        QString text = tr(f.text);
        for (int i = 1; i <= m.lastCapturedIndex(); ++i)
            text = text.arg(m.captured(i));
        return key.isEmpty() ? text : tr("%1：%2").arg(key, text);
    }
    return key.isEmpty() ? error : tr("%1：%2").arg(key, reason);
}

// ---- Review and apply ---------------------------------------------------------

void ConfigWindow::showReview()
{
    m_stage = Stage::Review;
    // The plan is made against what was just read from the module, so it can come out empty when
    // file and module already agree.
    m_plan = profile::plan(m_file, m_module, m_station);
    const QString device = m_window->comm() && m_window->comm()->PortOpen()
                               ? m_window->portChoice().device
                               : QString();
    if (m_plan && netport::isNetworkDevice(device) && lineChanged(m_plan.after, m_module)) {
        // Behind a gateway the line's rate, parity and stop bits are the
        // gateway's: a module set to others would no longer be reached.
        m_plan.error = tr("网络端口后的模块不能改波特率、校验或停止位（网关的线路设置不随之改变）");
        m_plan.steps.clear();
    }
    const QList<profile::Difference> differences = profile::diff(m_file, m_module);
    if (!m_plan) {
        // Refused before anything is written: show what differs all the same.
        m_table->setRowCount(int(differences.size()));
        for (int r = 0; r < differences.size(); ++r) {
            const profile::Difference& d = differences.at(r);
            // Without an input type the module's values are shown in degrees Celsius; the file's
            // values take the module's unit when the file gives no type for that channel.
            const device::Unit moduleUnit =
                rangeUnitOf(m_module, d.key.channel, device::Unit::Celsius);
            setCell(r, ColSetting, settingCaption(d.key));
            setCell(r, ColModule,
                    d.moduleValue ? settingValue(d.key.item, *d.moduleValue, moduleUnit)
                                  : tr("未读到"));
            setCell(r, ColFile,
                    settingValue(d.key.item, d.fileValue,
                                 rangeUnitOf(m_file, d.key.channel, moduleUnit)));
            setCell(r, ColWrite, tr("不写入"), true);
        }
        finish(false, tr("此配置不能写入，未写入任何设置：%1").arg(fileErrorText(m_plan.error)),
               true);
        return;
    }
    m_table->setRowCount(int(m_plan.steps.size()));
    for (int r = 0; r < m_plan.steps.size(); ++r) {
        const profile::Step& s = m_plan.steps.at(r);
        // A restart has a row of its own although it carries no setting: rows and steps must stay
        // one to one, as applyReply() and settleReply() use the step's index as the row.
        if (s.isRestart()) {
            setCell(r, ColSetting, tr("重启模块（使线路设置生效）"));
            setCell(r, ColModule, QString());
            setCell(r, ColFile, QString());
        } else {
            // The offset and limits of a signal channel are values of its
            // scaled range: no unit.
            const device::Unit fromUnit =
                rangeUnitOf(m_module, s.key.channel, device::Unit::Celsius);
            setCell(r, ColSetting, settingCaption(s.key));
            setCell(r, ColModule,
                    s.from ? settingValue(s.key.item, *s.from, fromUnit) : tr("未读到"));
            setCell(r, ColFile,
                    settingValue(s.key.item, s.to, rangeUnitOf(m_file, s.key.channel, fromUnit)));
        }
        setCell(r, ColWrite, QString());
        setCell(r, ColCheck, QString());
    }
    m_progress->setRange(0, int(m_plan.steps.size()));
    m_progress->setValue(0);
    if (m_plan.steps.isEmpty()) {
        finish(true, tr("模块的设置与文件一致，无需写入。"), false);
        return;
    }
    // Four steps of which the last is a restart are told as three settings. last() relies on the
    // return for an empty plan above.
    const int settings = int(m_plan.steps.size()) - (m_plan.steps.last().isRestart() ? 1 : 0);
    setStatus(tr("%1 项设置与文件不同。按“写入模块”写入（线路设置最后写入，然后重启模块），"
                 "或按“取消”不写入。")
                  .arg(settings));
    m_write->setEnabled(true);
    // Nothing is on the line during the review, so there is nothing to stop; closing the window is
    // enough to cancel.
    m_stop->setEnabled(false);
}

void ConfigWindow::write_Click()
{
    if (m_stage != Stage::Review)
        return;
    // Each early return below must enable the button again, or the user couldn't retry.
    m_write->setEnabled(false);
    // A job that writes to the module keeps its record or doesn't start.
    QString why;
    if (!m_record.ready(m_window, &why)) {
        m_write->setEnabled(true);
        setStatus(tr("此次写入的记录无法保存：%1。未写入任何设置。").arg(why));
        return;
    }
    if (!m_lease->acquire(tr("写入配置中…"))) {
        // Nothing written yet: the user may try again.
        m_write->setEnabled(true);
        setStatus(tr("串口正忙或未打开，未写入任何设置：请等当前请求结束后再试。"));
        return;
    }
    m_stage = Stage::Applying;
    records::Job job;
    job.kind = records::Kind::ConfigApply;
    job.station = m_station;
    job.moduleId = m_moduleId;
    job.settingsBefore = profile::write(m_module);
    job.sourceFile = QFileInfo(m_path).absoluteFilePath();
    QString unread;
    job.sourceHash = records::fileHash(m_path, &unread);
    m_record.begin(m_window, job);
    m_stop->setEnabled(true);
    m_close->setText(tr("关闭"));
    // stop_Click() and portLost() work on m_run in the Applying stage, so it is filled before the
    // first request goes out.
    m_run.emplace(m_plan);
    // m_results is a copy for the table and the summaries; it must be fetched again to see what
    // has changed in m_run.
    m_results = m_run->results();
    disconnect(m_lease, &CycleLease::replied, this, nullptr);
    connect(m_lease, &CycleLease::replied, this, &ConfigWindow::applyReply);
    setStatus(tr("正在写入…"));
    applyNext();
}

void ConfigWindow::stop_Click()
{
    // The flag outlives this call: with a request out, its reply is still handled and the chain
    // then goes no further. With the lease idle, no reply would come to look at it, so the branch
    // below moves the job on itself.
    m_stopAsked = true;
    m_stop->setEnabled(false);
    if (m_run && m_stage == Stage::Applying)
        m_run->stop();
    if (!m_lease->busy() && m_stage != Stage::Done && m_stage != Stage::Review) {
        if (m_stage == Stage::Applying)
            applyDone();
        else
            readNext();
    }
}

void ConfigWindow::applyNext()
{
    // The run holds the order of the steps and decides when to give up; a null step means nothing
    // more is to be sent, whether all went out or the run was stopped.
    const profile::Step* step = m_run->next();
    if (!step) {
        applyDone();
        return;
    }
    m_lease->send(step->request);
}

void ConfigWindow::applyReply(const QByteArray& reply)
{
    // The step answered is the first not yet sent.
    int index = 0;
    // Must be found before reply() is called, which changes that step's outcome. With two steps
    // written and the third waiting, index is 2.
    for (const profile::StepResult& r : m_run->results()) {
        if (r.outcome == profile::Outcome::NotSent)
            break;
        ++index;
    }
    // What the engine decided of the reply, carried as it is.
    m_run->reply(m_lease->lastResult().outcome, reply);
    m_results = m_run->results();
    const profile::StepResult& r = m_results.at(index);
    // The restart isn't marked red whatever came back; verifyDone() judges it by whether the
    // module answers afterwards.
    const bool ok = r.outcome == profile::Outcome::Written || r.step.isRestart();
    setCell(index, ColWrite, outcomeText(r), !ok);
    m_progress->setValue(index + 1);
    if (m_stopAsked)
        m_run->stop();
    // After a stop no further request goes out, so the step stays in doubt; a restart carries no
    // setting to read back.
    if (r.outcome == profile::Outcome::MaybeWritten && !r.step.isRestart() && !m_stopAsked) {
        settleWrite(index);
        return;
    }
    applyNext();
}

void ConfigWindow::settleWrite(int index)
{
    // The write went out and nothing echoed it: what the register holds
    // now says whether the module took it. A line setting is read where the
    // module answers until its restart.
    const profile::Step& step = m_results.at(index).step;
    // The index is kept across the reply, since settleReply() can't find it by the outcome: the
    // step no longer counts as NotSent.
    m_settling = index;
    setStatus(tr("%1 无回显：读回该设置…").arg(settingCaption(step.key)));
    disconnect(m_lease, &CycleLease::replied, this, nullptr);
    connect(m_lease, &CycleLease::replied, this, &ConfigWindow::settleReply);
    m_lease->send(*device::readRequest(step.key.item, m_station, step.key.channel).request);
}

void ConfigWindow::settleReply(const QByteArray& reply)
{
    const int index = m_settling;
    m_settling = -1;
    disconnect(m_lease, &CycleLease::replied, this, nullptr);
    const profile::Step& step = m_results.at(index).step;
    // A scratch set: the value goes neither into m_module, which still describes the state before
    // the apply, nor into m_readBack, which finish() takes as the sign of a verify read.
    profile::Settings back;
    Settled settled;
    if (m_lease->lastResult().outcome == linking::Outcome::Reply &&
        profile::take(back,
                      *device::readRequest(step.key.item, m_station, step.key.channel).request,
                      reply)) {
        // Compared as raw values, not as shown text. A step to 250 that reads back 250 is Taken,
        // while an old value of 200 makes it NotTaken; without a usable reply the state stays as
        // it was built.
        settled.read = *back.value(step.key);
        settled.state = settled.read == step.to ? Settled::Taken : Settled::NotTaken;
    }
    // Kept beside the results, because the run's own outcome for the step stays MaybeWritten;
    // applyDone() joins the two.
    m_settled.insert(index, settled);
    const device::Unit unit = rangeUnitOf(m_module, step.key.channel, device::Unit::Celsius);
    // What came instead of the echo, as the engine decided it.
    const linking::Outcome judged = m_results.at(index).judged;
    const bool otherEcho = judged == linking::Outcome::Mismatch;
    const bool garbled =
        judged == linking::Outcome::BadCrc || judged == linking::Outcome::Collision;
    const QString read = settingValue(step.key.item, settled.read, unit);
    switch (settled.state) {
    case Settled::Taken:
        setCell(index, ColWrite,
                otherEcho ? tr("已写入（回显不符，读回确认）")
                : garbled ? tr("已写入（回显损坏，读回确认）")
                          : tr("已写入（无回显，读回确认）"));
        break;
    case Settled::NotTaken:
        setCell(index, ColWrite,
                otherEcho ? tr("未生效（回显不符，读回 %1）").arg(read)
                : garbled ? tr("未生效（回显损坏，读回 %1）").arg(read)
                          : tr("未生效（无回显，读回 %1）").arg(read),
                true);
        break;
    case Settled::Unknown:
        setCell(index, ColWrite, outcomeText(m_results.at(index)), true);
        break;
    }
    applyNext();
}

void ConfigWindow::applyDone()
{
    disconnect(m_lease, &CycleLease::replied, this, nullptr);
    m_results = m_run->results();
    int written = 0, notSent = 0;
    QStringList failed, maybe, echoLost, echoOther;
    for (int i = 0; i < m_results.size(); ++i) {
        const profile::StepResult& r = m_results.at(i);
        if (r.outcome == profile::Outcome::NotSent) {
            ++notSent;
            setCell(i, ColWrite, outcomeText(r), true);
        } else if (r.outcome == profile::Outcome::Written) {
            ++written;
        } else if (r.outcome == profile::Outcome::MaybeWritten && !r.step.isRestart()) {
            const Settled settled = m_settled.value(i);
            if (settled.state == Settled::Taken) {
                ++written;
                (r.judged == linking::Outcome::NoReply ? echoLost : echoOther)
                    << settingCaption(r.step.key);
            } else if (settled.state == Settled::NotTaken) {
                failed << tr("%1（未生效，读回 %2）")
                              .arg(settingCaption(r.step.key),
                                   settingValue(r.step.key.item, settled.read,
                                                rangeUnitOf(m_module, r.step.key.channel,
                                                            device::Unit::Celsius)));
            } else {
                // Counted apart: neither written nor failed.
                maybe << settingCaption(r.step.key);
            }
        } else if (!r.step.isRestart()) {
            // What is left over is a refused setting; it is listed with its exception code.
            failed << tr("%1（%2）").arg(settingCaption(r.step.key), outcomeText(r));
        }
    }
    // True when nothing was refused, left in doubt or unsent, with or without a restart in the
    // plan. With five steps, two written, the third refused and two unsent, it is false and the
    // summary counts 2 written, 1 failed and 2 not written.
    const bool restartOnly = failed.isEmpty() && maybe.isEmpty() && notSent == 0;
    if (!restartOnly) {
        // Nothing refused, nothing wrong: the apply was cut short (a silent
        // module, the line gone, the user's stop), or ended in doubt.
        m_interrupted = failed.isEmpty();
        // The word for stopped is used only when the stop is the whole story: a failed or doubtful
        // write turns it into the word for cut short.
        QString text =
            tr("写入%1：已写入 %2 项，失败 %3 项%4，未写入 %5 项。")
                .arg(m_stopAsked && failed.isEmpty() && maybe.isEmpty() ? tr("已停止") : tr("中断"))
                .arg(written)
                .arg(failed.size())
                .arg(failed.isEmpty() ? QString() : tr("：") + failed.join(tr("，")))
                .arg(notSent);
        if (!maybe.isEmpty())
            text += tr("%1 项写入可能已生效（无应答）：%2。")
                        .arg(maybe.size())
                        .arg(maybe.join(tr("，")));
        if (!echoLost.isEmpty())
            text += tr("模块没有回显 %1，读回确认已写入；其后的设置未写入。")
                        .arg(echoLost.join(tr("，")));
        if (!echoOther.isEmpty())
            text += tr("模块对 %1 的回显不是所写的值，读回确认已写入；其后的设置未写入。")
                        .arg(echoOther.join(tr("，")));
        finish(false, text, true);
        return;
    }
    // Without a restart the module still answers at its old address and line settings, so the
    // check starts at once, with no pause.
    const bool restarted = !m_results.isEmpty() && m_results.last().step.isRestart();
    if (!restarted) {
        beginRead(m_station, true);
        return;
    }
    setStatus(tr("已写入，模块重启中…"));
    m_lease->release();
    m_restartPause->start(std::chrono::milliseconds(RestartPauseMs));
}

void ConfigWindow::reachModuleAfter()
{
    if (m_stage == Stage::Done)
        return;
    const profile::Line& after = m_plan.after;
    // The new address if the plan has one, else the old. m_station itself keeps the address the
    // apply began with; finish() picks between the two for the record.
    const quint8 station = quint8(after.station.value_or(m_station));
    // Rate, parity and stop bits belong to the open port, so it must be reopened to follow them; a
    // change of address alone only alters the station in the next requests.
    if (lineChanged(after, m_module) && m_window->comm() && m_window->comm()->PortOpen()) {
        // The module now answers at its new line settings: the port follows
        // it there, and the port controls show them.
        const qint32 baud = device::ModuleBaudRates[after.baudCode.value_or(
            m_module.value(device::Item::BaudCode).value_or(device::BaudCode9600))];
        // The stop-bit value 2 becomes index 1 in the port controls, and other values index 0.
        const int stopIndex = after.stopBits.value_or(0) == 2 ? 1 : 0;
        const int parity = int(after.parity.value_or(0));
        // Read before the port is closed, so that the same port is opened again.
        const qint32 port = m_window->comm()->CommPort();
        m_window->comm()->CloseComm();
        m_window->showLineSettings(baud, stopIndex, parity);
        const qint32 result = m_window->comm()->OpenComm(port, baud, stopIndex, parity);
        m_window->SetButtonState();
        if (result != cComm::OpenOk) {
            finish(false,
                   tr("设置已写入，但串口无法以新设置（%1 波特）重新打开，未能核对。").arg(baud),
                   true);
            return;
        }
    }
    m_window->setStationText(QString::number(station));
    m_heading->setText(tr("站地址 %1    文件 %2").arg(station).arg(m_path));
    if (!m_origin.isEmpty())
        m_heading->setText(m_heading->text() + QLatin1Char('\n') + originText(m_origin));
    beginRead(station, true);
}

void ConfigWindow::verifyDone()
{
    int good = 0;
    QStringList bad;
    for (int i = 0; i < m_results.size(); ++i) {
        const profile::StepResult& r = m_results.at(i);
        if (r.step.isRestart()) {
            // One setting read back is enough to show that the module answers after its restart.
            const bool reached = !m_readBack.isEmpty();
            setCell(i, ColCheck, reached ? tr("模块在新设置下应答") : tr("模块无应答"), !reached);
            if (!reached)
                bad << tr("重启后模块无应答");
            continue;
        }
        const auto back = m_readBack.value(r.step.key);
        // Only settings with a step are checked. A missing value and a different one both count as
        // bad, but the row tells them apart.
        if (back && *back == r.step.to) {
            ++good;
            setCell(i, ColCheck, tr("正确"));
        } else {
            const QString text =
                back ? tr("不符：读到 %1")
                           .arg(settingValue(
                               r.step.key.item, *back,
                               rangeUnitOf(m_readBack, r.step.key.channel, device::Unit::Celsius)))
                     : tr("未读到");
            setCell(i, ColCheck, text, true);
            bad << QStringLiteral("%1 %2").arg(settingCaption(r.step.key), text);
        }
    }
    // Both must be empty: a setting outside the plan may fail to read without marking a row, and
    // the summary then names it from m_readFailure.
    if (bad.isEmpty() && m_readFailure.isEmpty()) {
        finish(true, tr("已写入 %1 项设置，读回核对全部正确。").arg(good), false);
        return;
    }
    finish(false,
           tr("已写入，读回核对：正确 %1 项，有问题 %2 项%3%4")
               .arg(good)
               .arg(bad.size())
               .arg(bad.isEmpty() ? QString() : tr("：") + bad.join(tr("，")))
               .arg(m_readFailure.isEmpty() ? QString() : tr("（读回 %1）").arg(m_readFailure)),
           true);
}

void ConfigWindow::portLost()
{
    if (m_stage == Stage::Done)
        return;
    // Set before finish() can run, directly or through applyDone(), as it makes a record that
    // didn't succeed end as interrupted.
    m_portLost = true;
    if (m_stage == Stage::Applying) {
        m_run->stop();
        applyDone();
        return;
    }
    finish(false, tr("串口已关闭，操作中止。"), false);
}

void ConfigWindow::finish(bool ok, const QString& text, bool tellUser)
{
    QString shown = text;
    if (m_record.active()) {
        // A record is active only once write_Click() has begun one. Success comes first: a stop
        // asked too late to matter still gives Pass. Otherwise a lost port, a stop or an apply cut
        // short without a failed setting counts as interrupted, and the rest as failed.
        const QString outcome = ok ? records::outcome::Pass
                                : m_portLost || m_stopAsked || m_interrupted
                                    ? records::outcome::Interrupted
                                    : records::outcome::Fail;
        // A filled m_readBack shows that the module answered at the plan's address, so the record
        // names that one; otherwise it keeps the address the first read used.
        const int station =
            m_readBack.isEmpty() ? m_station : m_plan.after.station.value_or(m_station);
        if (!m_record.end(outcome, text, station,
                          m_readBack.isEmpty() ? QByteArray() : profile::write(m_readBack)))
            shown += tr("（此次操作的记录未能保存：%1）").arg(m_record.failure());
        else if (m_record.spooled())
            shown +=
                tr("（此次操作的记录暂存于本机，记录库可用时补存：%1）").arg(m_record.failure());
    }
    // Released before the message and the signal, so that the line is free for others while the
    // user reads.
    m_lease->release();
    disconnect(m_lease, &CycleLease::replied, this, nullptr);
    m_stage = Stage::Done;
    m_succeeded = ok;
    m_write->setEnabled(false);
    m_stop->setEnabled(false);
    m_close->setText(tr("关闭"));
    setStatus(shown);
    // Differing texts mean the record wasn't stored in the usual way; the user is told of that
    // even after a success or a stop.
    if (((tellUser && !ok) || shown != text) && m_window)
        m_window->showMessage(windowTitle(), shown, QMessageBox::Warning);
    // Sent last, when stage, result and lease are settled, so a receiver sees the final state.
    emit finished(ok);
}

void ConfigWindow::closeEvent(QCloseEvent* event)
{
    if (m_stage == Stage::Applying || m_stage == Stage::Verifying || m_stage == Stage::Reading) {
        // Never a write half-seen: stop first, then close.
        stop_Click();
        // When stop_Click() could finish the job at once, the close goes on. Otherwise the event
        // is refused and not repeated here: the window stays open to handle what is still due, and
        // has to be closed again afterwards.
        if (m_stage != Stage::Done) {
            event->ignore();
            return;
        }
    }
    QWidget::closeEvent(event);
}
