#include "surveywindow.h"

#include "codec.h"
#include "cyclelease.h"
#include "consolehost.h"
#include "registers.h"
#include "reply.h"
#include "tablerows.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace
{
enum Column { ColStation, ColId, ColTypes, ColNote, ColumnCount };

/// Bytes that came but make no reply of any module: a CRC that fails, or
/// too few bytes.
bool isNoise(const QByteArray& reply)
{
    return !reply.isEmpty() && (reply.size() < 5 || !codec::CheckCRC(reply, int(reply.size())));
}

device::Request idRequest(int station)
{
    return *device::readRequest(device::Item::RandomId, quint8(station)).request;
}

/// What the ID column shows for `reply` (a reply to `request`, CRC right).
QString idText(const device::Request& request, const QByteArray& reply)
{
    if (const auto code = device::exceptionCode(reply))
        return SurveyWindow::tr("异常 %1").arg(int(*code), 2, 10, QLatin1Char('0'));
    if (const auto value = device::decode(request, reply))
        return QString::number(value->raw);
    return QString();
}

struct Answer {
    int station;
    QByteArray frame;
    int end; ///< where it ends in the bytes
};

/// The answers to an ID read in `bytes`, each with a right CRC: a reply of
/// one register or an exception reply, from any station but 0.
QList<Answer> idAnswers(const QByteArray& bytes)
{
    QList<Answer> answers;
    for (int pos = 0; pos + 5 <= bytes.size();) {
        const int station = quint8(bytes[pos]);
        const QByteArray frame = bytes.mid(pos, quint8(bytes[pos + 1]) == 0x83 ? 5 : 7);
        const auto check = station != 0 && frame.size() >= 5 && !isNoise(frame)
                               ? device::checkReply(idRequest(station), frame)
                               : device::ReplyCheck::BadCrc;
        if (check == device::ReplyCheck::Data || check == device::ReplyCheck::Exception) {
            answers.append({station, frame, int(pos + frame.size())});
            pos += int(frame.size());
        } else {
            ++pos;
        }
    }
    return answers;
}
} // namespace

std::chrono::nanoseconds SurveyWindow::floor(qint32 baud, std::chrono::nanoseconds charTime)
{
    return modbus::interFrameSilence(baud, charTime) + charTime + std::chrono::milliseconds(1);
}

SurveyWindow* SurveyWindow::open(ConsoleHost* window)
{
    auto* w = window->findChild<SurveyWindow*>();
    if (!w)
        w = new SurveyWindow(window);
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

SurveyWindow::SurveyWindow(ConsoleHost* window)
    : QWidget(window, Qt::Window), m_window(window), m_lease(new CycleLease(window, this))
{
    setObjectName(QStringLiteral("SurveyWindow"));
    setWindowTitle(tr("总线扫描"));
    setFont(window->font());

    m_from = new QSpinBox(this);
    m_from->setObjectName(QStringLiteral("fromBox"));
    m_from->setRange(1, 247);
    m_from->setValue(1);
    m_to = new QSpinBox(this);
    m_to->setObjectName(QStringLiteral("toBox"));
    m_to->setRange(1, 247);
    m_to->setValue(247);
    m_start = new QPushButton(tr("开始"), this);
    m_start->setObjectName(QStringLiteral("startButton"));
    m_stopButton = new QPushButton(tr("停止"), this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_stopButton->setEnabled(false);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setValue(0);
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("table"));
    m_table->setHorizontalHeaderLabels(
        {tr("站地址"), QStringLiteral("ID"), tr("输入类型 CH1~CH4"), tr("说明")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setToolTip(tr("双击一行，把该站地址填入主窗口的站地址框"));
    m_status = new QLabel(tr("选择站地址范围后按“开始”。"), this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);

    auto* range = new QHBoxLayout;
    range->addWidget(new QLabel(tr("站地址从"), this));
    range->addWidget(m_from);
    range->addWidget(new QLabel(tr("到"), this));
    range->addWidget(m_to);
    range->addStretch(1);
    range->addWidget(m_start);
    range->addWidget(m_stopButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addWidget(m_progress);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
    resize(560, 420);

    connect(m_start, &QPushButton::clicked, this, [this] { start(); });
    connect(m_stopButton, &QPushButton::clicked, this, &SurveyWindow::stop);
    connect(m_table, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { row_DoubleClicked(row); });
    connect(m_lease, &CycleLease::replied, this, [this](const QByteArray& reply) {
        if (m_channel < 0)
            idReply(reply);
        else
            typeReply(reply);
    });
    connect(m_lease, &CycleLease::portLost, this, [this] { end(tr("串口已关闭，扫描中止。")); });
}

SurveyWindow::~SurveyWindow() = default;

bool SurveyWindow::running() const
{
    return m_lease->held();
}

QString SurveyWindow::status() const
{
    return m_status->text();
}

QStringList SurveyWindow::rows() const
{
    return tableRows(m_table);
}

bool SurveyWindow::start()
{
    if (running())
        return false;
    if (m_from->value() > m_to->value()) {
        m_status->setText(tr("起始站地址大于结束站地址。"));
        return false;
    }
    if (!m_lease->acquire(tr("总线扫描中…"))) {
        m_status->setText(tr("串口未打开或正忙：请打开串口、等当前请求结束后再开始。"));
        return false;
    }
    m_table->setRowCount(0);
    m_wait = Ceiling;
    m_slowest = {};
    m_askedAt.clear();
    m_again.clear();
    m_station = m_from->value();
    m_last = m_to->value();
    m_found = 0;
    m_noise = 0;
    m_stopAsked = false;
    m_progress->setRange(0, m_last - m_station + 1);
    m_progress->setValue(0);
    m_start->setEnabled(false);
    m_from->setEnabled(false);
    m_to->setEnabled(false);
    m_stopButton->setEnabled(true);
    askNext();
    return true;
}

void SurveyWindow::stop()
{
    m_stopAsked = true;
    m_stopButton->setEnabled(false);
    if (running() && !m_lease->busy())
        askNext();
}

void SurveyWindow::askNext()
{
    if (m_stopAsked) {
        // Stations found by a late answer keep their row, with the ID that
        // answer carried.
        for (const auto& [station, id] : std::as_const(m_again))
            addRow(station, id, QString(), QString());
        m_again.clear();
        end(tr("已停止（已询问到站地址 %1）：找到 %2 个站，冲突或干扰 %3 处。")
                .arg(m_station - 1)
                .arg(m_found)
                .arg(m_noise));
        return;
    }
    m_channel = -1;
    m_id.clear();
    m_types.clear();
    // After a late answer the survey goes back to the stations asked while it
    // was on its way; those listed since are not asked twice.
    while (m_station <= m_last && listed(m_station)) {
        ++m_station;
        m_progress->setValue(m_progress->value() + 1);
    }
    if (m_station <= m_last) {
        m_asking = m_station;
        m_inRange = true;
        m_status->setText(tr("正在询问站地址 %1 …").arg(m_station));
        // The last station waits the ceiling: a slower module's answer to
        // any station before it comes within that.
        m_lease->sendQuick(idRequest(m_station).frame(),
                           m_station == m_last ? std::chrono::nanoseconds(Ceiling) : m_wait);
        m_askedAt.insert(m_station, m_lease->lastRequestEnd());
        return;
    }
    if (!m_again.isEmpty()) {
        const auto [station, id] = m_again.takeFirst();
        m_asking = station;
        m_inRange = false;
        m_id = id;
        m_channel = 0;
        m_status->setText(tr("正在询问站地址 %1 …").arg(station));
        askTypes();
        return;
    }
    end(tr("扫描完成（%1 到 %2）：找到 %3 个站，冲突或干扰 %4 处。")
            .arg(m_from->value())
            .arg(m_last)
            .arg(m_found)
            .arg(m_noise));
}

void SurveyWindow::askTypes()
{
    m_lease->sendQuick(
        device::readRequest(device::Item::InputType, quint8(m_asking), m_channel).request->frame(),
        Ceiling);
}

void SurveyWindow::measured(std::chrono::nanoseconds start)
{
    m_slowest = std::max(m_slowest, start);
    const auto ch = m_lease->charTime();
    m_wait = std::clamp(m_slowest * 2 + ch, floor(m_window->portBaud(), ch),
                        std::chrono::nanoseconds(Ceiling));
}

void SurveyWindow::idReply(const QByteArray& reply)
{
    const device::Request request = idRequest(m_asking);
    const auto ch = m_lease->charTime();
    const auto check = device::checkReply(request, reply);
    if (!reply.isEmpty() && !isNoise(reply) &&
        (check == device::ReplyCheck::Data || check == device::ReplyCheck::Exception)) {
        ++m_found;
        // The answer's start: from the request's end to the reply's
        // completion, less the reply's time on the line (a module that
        // answers before the request's time on the line is over counts as 0).
        measured(
            std::max(std::chrono::nanoseconds(0),
                     m_lease->lastDone() - m_lease->lastRequestEnd() - ch * int(reply.size())));
        m_id = idText(request, reply);
        m_channel = 0;
        askTypes();
        return;
    }
    std::optional<QString> own;
    // The first station to ask again: one asked while a slower module's
    // answer was on its way (its request may have met that answer on the
    // line, or come while the slow module held it).
    int again = m_asking + 1;
    if (!reply.isEmpty()) {
        // Bytes came that are no answer of this station's in time: whose?
        // Bytes that are no answer of a station asked are noise.
        bool accounted = false;
        for (const Answer& a : idAnswers(reply)) {
            const auto measuredStart = m_lease->lastDone() - ch * int(reply.size() - a.end) -
                                       m_askedAt.value(a.station) - ch * int(a.frame.size());
            if (a.station == m_asking && m_inRange) {
                // Its own answer, begun after the wait.
                own = idText(idRequest(a.station), a.frame);
            } else if (m_inRange && m_askedAt.contains(a.station) && a.station < m_asking &&
                       !listed(a.station)) {
                // A module slower than the wait: its answer came during this
                // station's wait. It is there; the wait grows to cover it.
                m_again.append({a.station, idText(idRequest(a.station), a.frame)});
                again = std::min(again, a.station + 1);
            } else {
                // A repeat of a station listed already is no news.
                accounted = accounted || (m_askedAt.contains(a.station) && listed(a.station));
                continue;
            }
            accounted = true;
            ++m_found;
            measured(std::max(std::chrono::nanoseconds(0),
                              std::chrono::duration_cast<std::chrono::nanoseconds>(measuredStart)));
        }
        if (!accounted) {
            // Bytes came, but not a reply of any station asked: never
            // dropped unseen.
            ++m_noise;
            addRow(m_asking, QString(), QString(), tr("冲突或干扰（%1 字节）").arg(reply.size()));
        }
    }
    if (again <= m_asking) {
        // Asked again from there, this station too (its own answer, if it
        // came, comes again), now with the wait grown to the slow module.
        m_station = again;
        m_progress->setValue(again - m_from->value());
        askNext();
        return;
    }
    if (own) {
        m_id = *own;
        m_channel = 0;
        askTypes();
        return;
    }
    ++m_station;
    m_progress->setValue(m_progress->value() + 1);
    askNext();
}

void SurveyWindow::typeReply(const QByteArray& reply)
{
    const device::Request request =
        *device::readRequest(device::Item::InputType, quint8(m_asking), m_channel).request;
    QString type = QStringLiteral("?");
    if (device::checkReply(request, reply) == device::ReplyCheck::Data) {
        const auto value = device::decode(request, reply);
        if (value && value->entry >= 0)
            type = device::inputTypeNames().value(value->entry, QStringLiteral("?"));
        else if (value)
            type = tr("代码 %1").arg(value->raw);
    }
    m_types << type;
    if (++m_channel < device::ChannelCount && !m_stopAsked) {
        askTypes();
        return;
    }
    addRow(m_asking, m_id, m_types.join(QStringLiteral(", ")), QString());
    m_channel = -1;
    if (m_inRange) {
        ++m_station;
        m_progress->setValue(m_progress->value() + 1);
    }
    askNext();
}

bool SurveyWindow::listed(int station) const
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (m_table->item(row, ColStation)->text().toInt() == station)
            return true;
    }
    return std::any_of(m_again.cbegin(), m_again.cend(),
                       [&](const auto& e) { return e.first == station; });
}

void SurveyWindow::addRow(int station, const QString& id, const QString& types, const QString& note)
{
    // In the order of the stations (one found by a late answer comes after).
    int row = m_table->rowCount();
    while (row > 0 && m_table->item(row - 1, ColStation)->text().toInt() > station)
        --row;
    m_table->insertRow(row);
    m_table->setItem(row, ColStation, new QTableWidgetItem(QString::number(station)));
    m_table->setItem(row, ColId, new QTableWidgetItem(id));
    m_table->setItem(row, ColTypes, new QTableWidgetItem(types));
    m_table->setItem(row, ColNote, new QTableWidgetItem(note));
}

QString SurveyWindow::severalModulesNote()
{
    return tr("线上有多个模块：写入站地址 0 会被每个模块执行，请在“地址”中填写模块各自的站地址。");
}

void SurveyWindow::end(const QString& text)
{
    m_lease->release();
    m_channel = -1;
    m_start->setEnabled(true);
    m_from->setEnabled(true);
    m_to->setEnabled(true);
    m_stopButton->setEnabled(false);
    // Every module takes a write to station 0, the console's default address.
    m_status->setText(m_found > 1 ? text + QLatin1Char('\n') + severalModulesNote() : text);
    emit finished();
}

void SurveyWindow::row_DoubleClicked(int row)
{
    const QTableWidgetItem* item = m_table->item(row, ColStation);
    if (!item)
        return;
    m_window->setStationText(item->text());
}
