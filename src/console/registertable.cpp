/*
 * Reads a module's registers in rounds and shows each value with its raw words, counts and last
 * error; a setting can be written from its row. The timer starts round(), which takes the line
 * through m_lease and plans m_reads; sendNext() sends one request, and replied() files the answer,
 * steps m_index and calls sendNext() again until the list is done and the timer is set anew. An
 * m_index of -1 means that no round is running. A write waits in m_write until the reply in
 * progress is in, ends that round, and is on the line while m_writeSent is true. Afterwards a new
 * round reads the module from the start.
 */
#include "registertable.h"

#include "consolehost.h"
#include "cyclelease.h"
#include "cycletimer.h"
#include "decoding.h"
#include "exchange.h"
#include "link.h"
#include "networkports.h"
#include "readall.h"
#include "request.h"
#include "safewrite.h"
#include "tablerows.h"
#include "windowplacement.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <chrono>

using device::Item;

namespace
{

/// The item's name in the table.
QString itemCaption(Item item)
{
    // The texts go through RegisterTable::tr because a free function has no translation context of
    // its own.
    switch (item) {
    case Item::Station:
        return RegisterTable::tr("站地址");
    case Item::BaudCode:
        return RegisterTable::tr("波特率");
    case Item::Parity:
        return RegisterTable::tr("校验位");
    case Item::StopBits:
        return RegisterTable::tr("停止位");
    case Item::AutoSendState:
        return RegisterTable::tr("主动上传");
    case Item::AutoSendProtocol:
        return RegisterTable::tr("上传协议");
    case Item::AutoSendInterval:
        return RegisterTable::tr("上传间隔");
    case Item::ModuleTemperature:
        return RegisterTable::tr("模块温度");
    case Item::RandomId:
        return RegisterTable::tr("模块 ID");
    case Item::Temperature100:
        return RegisterTable::tr("温度 (0.01)");
    case Item::Restart:
        return RegisterTable::tr("重启");
    case Item::ResetLine:
        return RegisterTable::tr("复位通信参数");
    case Item::InputType:
        return RegisterTable::tr("输入类型");
    case Item::Temperature:
        return RegisterTable::tr("通道温度");
    case Item::Offset:
        return RegisterTable::tr("零点偏移");
    case Item::UpperLimit:
        return RegisterTable::tr("量程上限");
    case Item::LowerLimit:
        return RegisterTable::tr("量程下限");
    case Item::Rate:
        return RegisterTable::tr("采样速率");
    case Item::Converter:
        return RegisterTable::tr("AD 值 (16 位)");
    case Item::Converter32:
        return RegisterTable::tr("AD 值 (32 位)");
    case Item::Protocol1:
        return RegisterTable::tr("协议 1 数值");
    case Item::Protocol2:
        return RegisterTable::tr("协议 2 数值");
    }
    return QString();
}

/// Why a value is no reading.
QString validityText(const device::Value& v)
{
    using device::Validity;
    // Out-of-range and unknown codes show the raw number too, as there is no converted value to go
    // by. Ok leaves the switch and gives an empty text.
    switch (v.reading.validity) {
    case Validity::Ok:
        break;
    case Validity::SensorOpen:
        return RegisterTable::tr("传感器开路");
    case Validity::LoopOpen:
        return RegisterTable::tr("回路开路");
    case Validity::LoopShorted:
        return RegisterTable::tr("回路短路");
    case Validity::OutOfRange:
        return RegisterTable::tr("超出量程 (%1)").arg(v.raw);
    case Validity::UnknownCode:
        return RegisterTable::tr("未知代码 %1").arg(v.raw);
    }
    return QString();
}

/// What a read that brought no value came to: the engine's outcome in the
/// table's words.
QString failureText(linking::Outcome outcome, const QByteArray& reply)
{
    using linking::Outcome;
    // Outcomes the user can't tell apart share one text. An exception shows its code in two
    // digits, so code 2 reads "02", and 0 stands in when the reply yields no code.
    switch (outcome) {
    case Outcome::Exception:
        return RegisterTable::tr("异常 %1").arg(int(device::exceptionCode(reply).value_or(0)), 2,
                                                10, QLatin1Char('0'));
    case Outcome::BadCrc:
    case Outcome::Collision:
        return RegisterTable::tr("CRC 错误");
    case Outcome::NoReply:
    case Outcome::Interrupted:
    case Outcome::LineLost:
        // A reply begun that never came whole.
        return reply.isEmpty() ? RegisterTable::tr("无应答") : RegisterTable::tr("应答不完整");
    case Outcome::Reply: // one that makes no value is no reply to the request
    case Outcome::Mismatch:
        break;
    }
    return RegisterTable::tr("应答与请求不符");
}

/// The register words a read reply carries, high byte first: "00FD", "0000 09C4".
QString wordsText(const QByteArray& reply, int count)
{
    // Word i begins 2 * i bytes after the first value byte, so for two registers the second word
    // is taken two bytes further on. `count` is in registers, not bytes.
    QStringList words;
    for (int i = 0; i < count; ++i)
        words << QString::fromLatin1(
            reply.mid(device::frame::FirstValueByte + 2 * i, 2).toHex().toUpper());
    return words.join(QLatin1Char(' '));
}

/// Whether an item's unit follows the channel's input type.
bool unitFollowsType(Item item)
{
    // Only tenths and temperatures that belong to a channel depend on its input type. The same
    // kinds on a module item, such as the module's own temperature, have a fixed unit.
    switch (device::info(item).kind) {
    case device::ValueKind::Tenths:
    case device::ValueKind::Temperature:
        return device::info(item).perChannel;
    default:
        return false;
    }
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a,"b" becomes "a,""b""". Other texts go out unchanged.
QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

RegisterTable* RegisterTable::open(ConsoleHost* window)
{
    // Finds the table already open for this console, so there is one per console. Closing deletes
    // it, and the next call then builds a new one with fresh counts.
    auto* w = window->findChild<RegisterTable*>();
    if (!w)
        w = new RegisterTable(window);
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

RegisterTable::RegisterTable(ConsoleHost* window)
    : QWidget(window, Qt::Window), m_window(window), m_lease(new CycleLease(window, this))
{
    setObjectName(QStringLiteral("RegisterTable"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("寄存器表"));
    setFont(window->font());
    // Needs the window title, so it comes after setWindowTitle().
    m_lease->setSource(windowTitle());

    m_stationBox = new QSpinBox(this);
    m_stationBox->setObjectName(QStringLiteral("stationBox"));
    m_stationBox->setRange(1, 247);
    bool ok = false;
    const int station = window->stationText().trimmed().toInt(&ok);
    // The console's station is taken over when it is a number from 1 to 247. Anything else, such
    // as an empty text or 300, starts the table at 1.
    m_stationBox->setValue(ok && station >= 1 && station <= 247 ? station : 1);
    m_intervalBox = new QSpinBox(this);
    m_intervalBox->setObjectName(QStringLiteral("intervalBox"));
    // An interval of 0 is allowed: the next round then begins as soon as the event loop runs
    // again.
    m_intervalBox->setRange(0, 600000);
    m_intervalBox->setSingleStep(100);
    m_intervalBox->setValue(1000);
    m_intervalBox->setSuffix(QStringLiteral(" ms"));
    m_pause = new QPushButton(tr("暂停"), this);
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    m_export = new QPushButton(tr("导出 CSV…"), this);
    m_export->setObjectName(QStringLiteral("exportButton"));

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("table"));
    m_table->setHorizontalHeaderLabels({tr("寄存器"), tr("项目"), tr("通道"), tr("值"),
                                        tr("原始值"), tr("成功/失败"), tr("最后错误")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 2);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_writeValue = new QLineEdit(this);
    m_writeValue->setObjectName(QStringLiteral("writeValue"));
    m_writeValue->setEnabled(false);
    m_writeButton = new QPushButton(tr("写入"), this);
    m_writeButton->setObjectName(QStringLiteral("writeButton"));
    m_writeButton->setEnabled(false);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("站地址"), this));
    top->addWidget(m_stationBox);
    top->addWidget(new QLabel(tr("间隔"), this));
    top->addWidget(m_intervalBox);
    top->addStretch(1);
    top->addWidget(m_pause);
    top->addWidget(m_export);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(tr("新值"), this));
    bottom->addWidget(m_writeValue, 1);
    bottom->addWidget(m_writeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_table, 1);
    layout->addLayout(bottom);
    layout->addWidget(m_status);

    // The rows must exist before the columns are sized to their contents.
    buildRows();
    m_table->resizeColumnsToContents();
    // No value has been read yet, so sizing to contents would leave these two columns only as wide
    // as their headings. The minimum widths make room for what the rounds bring.
    m_table->setColumnWidth(ColValue, qMax(m_table->columnWidth(ColValue), 200));
    m_table->setColumnWidth(ColRaw, qMax(m_table->columnWidth(ColRaw), 90));
    resize(820, 640);

    // On the link's time, as the window's own cycle: virtual time in tests.
    m_timer = new CycleTimer(window->link()->time(), this);
    // Each round sets the timer for the next one when it ends. A repeating timer would fire while
    // a slow round is still running.
    m_timer->setSingleShot(true);
    connect(m_timer, &CycleTimer::timeout, this, &RegisterTable::round);
    connect(m_lease, &CycleLease::replied, this, &RegisterTable::replied);
    connect(m_lease, &CycleLease::portLost, this, &RegisterTable::portLost);
    connect(m_pause, &QPushButton::clicked, this, [this] { m_paused ? resume() : pause(); });
    connect(m_export, &QPushButton::clicked, this, &RegisterTable::export_Click);
    connect(m_writeButton, &QPushButton::clicked, this, &RegisterTable::write_Click);
    connect(m_writeValue, &QLineEdit::returnPressed, this, &RegisterTable::write_Click);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &RegisterTable::rowSelected);

    askExportPath = [this] {
        return QFileDialog::getSaveFileName(this, tr("导出寄存器表"), QString(),
                                            tr("CSV 文件 (*.csv)"));
    };
    // Started from the event loop, so that the caller may watch it first.
    scheduleRound(0);
}

RegisterTable::~RegisterTable() = default;

void RegisterTable::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Placed beside the console on the first show only; later shows keep the position the user
    // gave the window.
    if (m_placed)
        return;
    m_placed = true;
    placement::placeBeside(this, m_window);
}

// Builds one table row per readable item, and m_rows beside it at the same index; the rest of the
// class uses that index for both. Rows are never removed or moved, so an index stays valid.
void RegisterTable::buildRows()
{
    const device::ItemInfo* items = device::allItems();
    auto add = [this](Item item, int channel) {
        const device::ItemInfo& i = device::info(item);
        const int r = int(m_rows.size());
        m_rows.push_back(Row{item, channel});
        m_table->insertRow(r);
        // A channel's register is the item's base plus the channel number. With a base of 0x0020
        // and read function 3, channel 2 is shown as "03 0x0022"; a module item adds nothing,
        // since its channel is -1.
        const quint16 reg = quint16(i.reg + (i.perChannel ? channel : 0));
        setCell(r, ColRegister,
                QStringLiteral("%1 0x%2")
                    .arg(i.readFunction, 2, 10, QLatin1Char('0'))
                    .arg(QString::number(reg, 16).rightJustified(4, QLatin1Char('0')).toUpper()));
        setCell(r, ColItem, itemCaption(item));
        setCell(r, ColChannel, i.perChannel ? device::channelNames().value(channel) : QString());
        setCell(r, ColCounts, QStringLiteral("0/0"));
    };
    for (int k = 0; k < device::ItemCount; ++k) {
        // Items without a read function can't be polled and get no row. The -1 marks a row of the
        // module itself, which later code tests with channel < 0.
        if (!items[k].perChannel && items[k].readFunction != 0)
            add(items[k].item, -1);
    }
    // A channel's input type first: it gives the channel's other values
    // their unit in the same round.
    for (int ch = 0; ch < device::ChannelCount; ++ch) {
        for (int k = 0; k < device::ItemCount; ++k) {
            if (items[k].perChannel && items[k].readFunction != 0)
                add(items[k].item, ch);
        }
    }
}

quint8 RegisterTable::station() const
{
    return quint8(m_stationBox->value());
}

void RegisterTable::setCell(int row, int column, const QString& text)
{
    // The item is created with the cell's first text and reused afterwards. Cells not yet filled
    // have no item, which csv() allows for.
    QTableWidgetItem* item = m_table->item(row, column);
    if (!item) {
        m_table->setItem(row, column, new QTableWidgetItem(text));
        return;
    }
    if (item->text() != text)
        item->setText(text);
}

QStringList RegisterTable::rows() const
{
    return tableRows(m_table);
}

QString RegisterTable::status() const
{
    return m_status->text();
}

// ---- Rounds -------------------------------------------------------------------

void RegisterTable::scheduleRound(int ms)
{
    // The one place that starts the timer, so while paused no call from a reply, a write or a lost
    // port can set off a round.
    if (!m_paused)
        m_timer->start(std::chrono::milliseconds(ms));
}

void RegisterTable::resume()
{
    m_paused = false;
    m_pause->setText(tr("暂停"));
    // If the round caught by the pause is still waiting for its reply, it simply goes on; starting
    // another would be wrong. Otherwise a new round begins at once.
    if (m_index < 0)
        scheduleRound(0);
}

void RegisterTable::pause()
{
    // A round in progress ends after the reply it awaits.
    m_paused = true;
    // Cancels a round that is due but not begun. One already running is stopped by sendNext() when
    // its reply is in.
    m_timer->stop();
    m_pause->setText(tr("继续"));
    m_status->setText(tr("已暂停。"));
}

void RegisterTable::round()
{
    // Nothing is scheduled on this return: the running round, the write's reply or resume() sets
    // the timer itself.
    if (m_paused || m_index >= 0 || m_writeSent)
        return;
    // Reads only: the window's own knowledge of the input types stands.
    ConsoleHost::Lend terms;
    terms.what = tr("寄存器表读取中…");
    terms.mayWrite = false;
    if (!m_lease->acquire(terms)) {
        m_status->setText(tr("串口正忙或未打开：等待下一轮。"));
        // At least 200 ms between attempts, so an interval of 0 doesn't turn a busy port into a
        // tight loop. An interval of 1000 stays 1000.
        scheduleRound(qMax(m_intervalBox->value(), 200));
        return;
    }
    // Fixed for the whole round. A change in the station box counts from the next round, so
    // requests and replies of one round can't mix two modules.
    m_roundStation = station();
    // Input types from the last round are forgotten, since the station or the module's setup may
    // have changed. Until a channel's type is read again, its values are shown without a unit.
    for (auto& t : m_types)
        t.reset();
    planRound();
    m_index = 0;
    m_status->setText(tr("正在读取站地址 %1…").arg(m_roundStation));
    sendNext();
}

void RegisterTable::sendNext()
{
    // Tested before the pause, so a write already accepted is still sent when the user pauses
    // meanwhile.
    if (m_write && !m_writeSent) {
        // A write cuts the round short after the reply it awaited: the round's
        // read-only hold goes, the write takes the line on its own terms.
        endRound();
        startWrite();
        return;
    }
    // Reached after a write, when no round is running: the line is given back and the next round
    // waits for the timer.
    if (m_index < 0) {
        m_lease->release();
        return;
    }
    if (m_paused) {
        endRound();
        m_status->setText(tr("已暂停。"));
        return;
    }
    // The line is released before roundDone is emitted, and the next round is scheduled after it.
    // A directly connected listener that pauses the table therefore stops the cycle right here.
    if (m_index >= m_reads.size()) {
        ++m_rounds;
        endRound();
        m_status->setText(tr("第 %1 轮已读完（站地址 %2）。").arg(m_rounds).arg(m_roundStation));
        emit roundDone();
        scheduleRound(m_intervalBox->value());
        return;
    }
    // A reply is taken as soon as it is whole, as 读取全部 takes its own; the
    // jobs' response time-out, when set, is the wait for its first byte.
    m_lease->sendQuick(m_reads.at(m_index).request, m_lease->quickWait());
}

namespace
{
int blockKey(quint8 station, Item item)
{
    // Station and item in one number: station 3 and item 5 give 3 * 256 + 5 = 773. The item's
    // number must fit in eight bits, or two stations' keys could meet.
    return int(station) << 8 | int(item);
}
} // namespace

polling::BlockReads RegisterTable::blockReads(quint8 station, Item item) const
{
    // What was learned is kept per station and item, as one module may answer a block that another
    // refuses. A pair not tried yet is Unknown, which planRound() treats as worth trying.
    return m_blocks.value(blockKey(station, item), polling::BlockReads::Unknown);
}

QVector<RegisterTable::Read> RegisterTable::singleReads(const QVector<int>& rows) const
{
    // One request per row, in the order given. It uses m_roundStation, so round() must have set
    // that first.
    QVector<Read> reads;
    for (const int r : rows) {
        const Row& row = m_rows.at(r);
        reads.push_back(
            Read{*device::readRequest(row.item, m_roundStation, row.channel).request, {r}, false});
    }
    return reads;
}

void RegisterTable::planRound()
{
    m_reads.clear();
    // The module's items one by one, then each channel item for the four
    // channels, the input type first: it gives the others their unit.
    QVector<int> module;
    QHash<int, QVector<int>> byItem; // item: its rows in channel order
    // A hash has no order of its own, so this list keeps the items in the order they first appear,
    // which is the order they are asked in.
    QVector<Item> items;
    for (int r = 0; r < m_rows.size(); ++r) {
        const Row& row = m_rows.at(r);
        if (row.channel < 0) {
            module << r;
            continue;
        }
        if (!byItem.contains(int(row.item)))
            items << row.item;
        byItem[int(row.item)] << r;
    }
    m_reads << singleReads(module);
    // Where a block is possible, one request replaces one per channel: four channels of an item
    // cost one exchange instead of four. A block that can't be built, or that this station refused
    // before, falls back to single reads.
    for (const Item item : items) {
        const QVector<int>& rows = byItem.value(int(item));
        const device::Built block = device::blockReadRequest(
            item, m_roundStation, m_rows.at(rows.first()).channel, int(rows.size()));
        // A two-register value is read only as its own pair: the channels'
        // pairs overlap (CH2's begins at CH1's second register).
        if (rows.size() > 1 && device::info(item).count == 1 && block &&
            blockReads(m_roundStation, item) != polling::BlockReads::Refused)
            m_reads.push_back(Read{*block.request, rows, true});
        else
            m_reads << singleReads(rows);
    }
}

void RegisterTable::endRound()
{
    // Marks the round as over and gives back the line, but schedules nothing; the caller decides
    // when to go on.
    m_index = -1;
    m_lease->release();
}

void RegisterTable::replied(const QByteArray& reply)
{
    // What became of the request is the engine's judgement, carried as it is.
    const linking::Outcome outcome = m_lease->lastResult().outcome;
    // Tested first because a write is sent with no round running, so m_index is -1 and the check
    // below would drop its reply.
    if (m_writeSent) {
        takeWrite(outcome, reply);
        // Cleared after takeWrite(), which needs the request's row, and before sendNext(), which
        // would send the write a second time if it found m_write set and m_writeSent false.
        m_write.reset();
        m_writeSent = false;
        emit writeDone();
        sendNext();
        return;
    }
    // An answer that belongs to no request of a running round is ignored.
    if (m_index < 0 || m_index >= m_reads.size())
        return;
    const Read& read = m_reads.at(m_index);
    if (read.block)
        takeBlock(outcome, reply);
    else
        takeRead(read.rows.first(), read.request, outcome, reply);
    ++m_index;
    sendNext();
}

void RegisterTable::takeBlock(linking::Outcome outcome, const QByteArray& reply)
{
    // A copy, because the inserts below may move the contents of m_reads.
    const Read read = m_reads.at(m_index);
    const int key = blockKey(m_roundStation, read.request.item);
    const polling::BlockReads before = blockReads(m_roundStation, read.request.item);
    const polling::BlockReads after =
        polling::blockReadsAfter(before, polling::outcomeOf(outcome, read.request, reply));
    m_blocks[key] = after;
    // Happens once per station and item: later rounds find Refused and plan single reads from the
    // start.
    if (before == polling::BlockReads::Unknown && after == polling::BlockReads::Refused) {
        // Not answered as a block: its rows are read one by one from now on,
        // beginning in this round, and the refused request fills no row.
        const QVector<Read> singles = singleReads(read.rows);
        // Placed right behind the refused block and in channel order. With the block at index 5
        // and four rows, the singles take 6 to 9, and replied() steps to 6 next. The items still
        // to come thus follow the same channels' reads, as planned.
        for (int i = 0; i < singles.size(); ++i)
            m_reads.insert(m_index + 1 + i, singles.at(i));
        return;
    }
    // One reply fills several rows. If it can't be split for a channel, that row gets the block's
    // own outcome, so a failed block counts as one failure in each of its rows.
    for (int i = 0; i < read.rows.size(); ++i) {
        const int r = read.rows.at(i);
        const Row& row = m_rows.at(r);
        // Each channel's words as its own read's reply would carry them.
        const auto one = outcome == linking::Outcome::Reply
                             ? device::channelReply(read.request, reply, i)
                             : std::nullopt;
        if (one)
            takeRead(r, *device::readRequest(row.item, m_roundStation, row.channel).request,
                     outcome, *one);
        else
            takeRead(r, read.request, outcome, reply);
    }
}

QString RegisterTable::valueText(const device::Value& v, bool unitKnown) const
{
    // A reading that is no measurement shows its reason in place of a number.
    if (!v.reading.ok())
        return validityText(v);
    const device::ItemInfo& i = device::info(v.item);
    QString text;
    const QStringList names = device::entryNames(v.item);
    if (i.kind == device::ValueKind::Code && v.entry >= 0 && v.entry < names.size())
        return names.at(v.entry); // the name carries its unit ("20HZ")
    // A code without a matching name is still shown, as its number, so an unknown setting stays
    // visible.
    if (i.kind == device::ValueKind::Code)
        text = device::numberText(v.reading.number);
    else
        text = device::valueText(v);
    // The unit is left out when it rests on an input type not read in this round, as it would be a
    // guess.
    if (unitKnown && v.reading.unit != device::Unit::None)
        text += QLatin1Char(' ') + QString::fromUtf8(device::unitSymbol(v.reading.unit));
    if (v.signal)
        text += QStringLiteral("  (%1)").arg(protocol::signalCaption(*v.signal));
    return text;
}

// Files one answer under row r: cells, counts and, for an input type, the channel's entry in
// m_types. It must be called in the order of the plan, since the rows after an input type are
// decoded with what that row left there.
void RegisterTable::takeRead(int r, const device::Request& request, linking::Outcome outcome,
                             const QByteArray& reply)
{
    Row& row = m_rows[r];
    std::optional<device::Value> value;
    const bool perChannel = row.channel >= 0;
    device::Context context;
    // Empty when the input type failed or has not been read yet in this round.
    if (perChannel)
        context.inputTypeCode = m_types[row.channel];
    if (outcome == linking::Outcome::Reply)
        value = device::decode(request, reply, context);
    // Also taken when a reply came but could not be decoded. The old value is wiped, so the table
    // never shows a stale number beside a new error.
    if (!value) {
        ++row.failed;
        setCell(r, ColValue, QString());
        setCell(r, ColRaw, QString());
        setCell(r, ColError, failureText(outcome, reply));
        // A type that failed must not lend its unit to the channel's other values.
        if (row.item == Item::InputType)
            m_types[row.channel].reset();
    } else {
        // The last error's text is left in its cell on success, so a rare fault can still be seen
        // later; the counts tell how often reads failed.
        ++row.good;
        if (row.item == Item::InputType)
            m_types[row.channel] = quint8(value->raw);
        const bool unitKnown = !unitFollowsType(row.item) || context.inputTypeCode.has_value();
        setCell(r, ColValue, valueText(*value, unitKnown));
        setCell(r, ColRaw, wordsText(reply, request.word));
    }
    setCell(r, ColCounts, QStringLiteral("%1/%2").arg(row.good).arg(row.failed));
}

void RegisterTable::portLost()
{
    // The round is dropped where it stood. The next one starts from the first read, once the port
    // can be had again.
    m_index = -1;
    if (m_write) {
        // Whether the request had gone out decides the text: one that was sent may have reached
        // the module though no reply came, one still waiting surely did not.
        m_writeOutcome = tr("串口已关闭：写入未完成，可能已生效。");
        if (!m_writeSent)
            m_writeOutcome = tr("串口已关闭：未写入。");
        m_write.reset();
        m_writeSent = false;
        emit writeDone();
    }
    m_status->setText(tr("串口已关闭：串口打开后继续读取。"));
    // A lost port is retried after 500 ms at the earliest; an interval longer than that is kept.
    scheduleRound(qMax(m_intervalBox->value(), 500));
}

// ---- Writing a row ------------------------------------------------------------

void RegisterTable::rowSelected()
{
    const int r = m_table->currentRow();
    // The row is -1 with no selection. Only settings can be written, so measured values leave the
    // box and the button disabled.
    const bool writable = r >= 0 && r < m_rows.size() && device::isSetting(m_rows.at(r).item);
    m_writeValue->setEnabled(writable);
    m_writeButton->setEnabled(writable);
}

void RegisterTable::write_Click()
{
    writeRow(m_table->currentRow(), m_writeValue->text());
}

// Takes a name or a number for row r and sends or queues the write. True means accepted, not
// written: how it ended is told by writeDone and the status line. False means nothing was sent.
bool RegisterTable::writeRow(int r, const QString& text)
{
    // Checked here again, as callers may come with a row that was not selected in the table.
    if (r < 0 || r >= m_rows.size() || !device::isSetting(m_rows.at(r).item)) {
        m_status->setText(tr("此项不能写入。"));
        return false;
    }
    // One write at a time, since m_write has room for one. A second is refused, not queued.
    if (m_write || m_writeSent) {
        m_status->setText(tr("上一次写入尚未完成。"));
        return false;
    }
    const Row& row = m_rows.at(r);
    // An entry's name ("K", "ODD", "20HZ") or a number in the value's unit.
    std::optional<qint64> raw;
    const QStringList names = device::entryNames(row.item);
    // The list is matched against whole names, so "20" doesn't pick "20HZ". Case is ignored, "odd"
    // finding "ODD", and escaping makes characters such as "." count as themselves.
    const int entry = int(names.indexOf(QRegularExpression(
        QRegularExpression::escape(text.trimmed()), QRegularExpression::CaseInsensitiveOption)));
    if (entry >= 0 && !text.trimmed().isEmpty()) {
        // Names win over numbers. For an input type the place in the list leads to the module's
        // code; for other items the place itself is the raw value, so the third name is written as
        // 2.
        raw = row.item == Item::InputType ? qint64(device::InputTypes[entry].code) : qint64(entry);
    } else if (const auto number = device::parseDecimal(text)) {
        // A number is taken in the item's displayed unit, and rawOf() turns it into the register's
        // value.
        raw = device::rawOf(row.item, *number);
    }
    if (!raw) {
        m_status->setText(tr("“%1”不是%2的值。").arg(text.trimmed(), itemCaption(row.item)));
        return false;
    }
    // Uses the station box as it is now, which may already differ from the station of the round in
    // progress.
    const device::Built built =
        device::writeRequest(row.item, station(), row.channel, *raw, device::Limits::Module);
    if (!built) {
        using Kind = device::RequestError::Kind;
        const device::RequestError& e = built.error;
        // The limit in the text is a raw register value, not the unit the user typed in, and the
        // text says so.
        m_status->setText(
            e.kind == Kind::BelowMinimum   ? tr("值低于下限（原始值 %1）。").arg(e.limit)
            : e.kind == Kind::AboveMaximum ? tr("值高于上限（原始值 %1）。").arg(e.limit)
                                           : tr("模块不接受此值。"));
        return false;
    }
    m_write = Write{r, *built.request};
    m_writeOutcome.clear();
    // The line is awaiting a reply, so the write stays in m_write. sendNext() finds it there once
    // the reply is in.
    if (m_index >= 0) {
        // Sent between the round's reads, after the reply awaited.
        m_status->setText(tr("写入将在当前请求之后发送…"));
        return true;
    }
    return startWrite();
}

// Called with no round running and m_write set. If the line can't be had, the write is dropped and
// not tried again, so it can't reach the module later, when the user no longer expects it.
bool RegisterTable::startWrite()
{
    ConsoleHost::Lend terms;
    terms.what = tr("寄存器表写入中…");
    terms.mayWrite = true; // an input type written: the window asks it again
    if (!m_lease->acquire(terms)) {
        m_write.reset();
        m_writeOutcome = tr("串口正忙或未打开：未写入。");
        m_status->setText(m_writeOutcome);
        emit writeDone();
        // sendNext() has already ended the round when it calls this, so without a new timer the
        // reading would stop for good.
        scheduleRound(qMax(m_intervalBox->value(), 200));
        return false;
    }
    // A round due in the meantime must not ask for the line; takeWrite() or portLost() schedules
    // the next.
    m_timer->stop();
    // Set before sending, so that replied() takes whatever comes next as the write's answer.
    m_writeSent = true;
    m_lease->send(m_write->request);
    return true;
}

// Turns the answer into a text and starts the read-back. Without an echo, or with a wrong one, the
// text leaves open whether the value was stored, and the row's cells are not changed here: only a
// read fills them.
void RegisterTable::takeWrite(linking::Outcome outcome, const QByteArray& reply)
{
    const Row& row = m_rows.at(m_write->row);
    const QString what =
        row.channel >= 0 ? QStringLiteral("%1 %2").arg(device::channelNames().value(row.channel),
                                                       itemCaption(row.item))
                         : itemCaption(row.item);
    // Only the echo confirms and only an exception refuses: whatever else
    // came, the module may hold the write (linking::mayHaveBeenWritten).
    if (outcome == linking::Outcome::Reply)
        m_writeOutcome = tr("%1：已写入，模块回显一致。").arg(what);
    else if (outcome == linking::Outcome::Exception)
        m_writeOutcome =
            tr("%1：模块拒绝写入（异常 %2）。")
                .arg(what)
                .arg(int(device::exceptionCode(reply).value_or(0)), 2, 10, QLatin1Char('0'));
    else if (reply.isEmpty())
        m_writeOutcome = tr("%1：无回显，可能已生效（下一轮读回）。").arg(what);
    else
        m_writeOutcome = tr("%1：回显与写入不符，可能已生效（下一轮读回）。").arg(what);
    m_status->setText(m_writeOutcome);
    // Read back at once instead of after the interval, unless the table is paused.
    if (m_index < 0)
        scheduleRound(0);
}

// ---- Export -------------------------------------------------------------------

QByteArray RegisterTable::csv() const
{
    // Writes the table as it is shown: headings first, then the rows with their cell texts, in
    // UTF-8 and with a line end after the last row too. During a round it may hold values from
    // this round and the one before.
    QStringList lines;
    QStringList header;
    for (int c = 0; c < ColumnCount; ++c)
        header << csvField(m_table->horizontalHeaderItem(c)->text());
    lines << header.join(QLatin1Char(','));
    for (int r = 0; r < m_table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < ColumnCount; ++c)
            cells << csvField(m_table->item(r, c) ? m_table->item(r, c)->text() : QString());
        lines << cells.join(QLatin1Char(','));
    }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

QString RegisterTable::exportTo(const QString& path)
{
    // Returns an empty text on success, otherwise the reason; export_Click() tells the two apart
    // by that alone.
    return files::writeFile(path, csv());
}

void RegisterTable::export_Click()
{
    // Without a function in askExportPath the path is empty, which is handled like a cancelled
    // dialog: nothing is written and the status line stays.
    const QString path = askExportPath ? askExportPath() : QString();
    if (path.isEmpty())
        return;
    const QString error = exportTo(path);
    m_status->setText(error.isEmpty() ? tr("已导出到 %1。").arg(path)
                                      : tr("导出失败：%1").arg(error));
}
