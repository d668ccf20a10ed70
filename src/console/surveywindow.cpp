/*
 * Asks the stations of a chosen range for their ID over the console's own port and lists what
 * comes back. start() takes the port through the lease and creates the survey, which decides each
 * step; askNext() carries a step out, and replied() hands the outcome to the survey and calls
 * askNext() again, so one request is out at a time. end() gives the port back however the scan
 * finishes. Holding the lease is what counts as running.
 */
#include "surveywindow.h"

#include "consolehost.h"
#include "cyclelease.h"
#include "link.h"
#include "registers.h"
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
// The order is shared with the header labels and the cells built in showRows(). ColumnCount stays
// last: it sizes the table and bounds the cell loop.
enum Column { ColStation, ColId, ColTypes, ColNote, ColumnCount };

/// What the ID column shows for a module's ID as read.
QString idText(const survey::Read& id)
{
    // The code is padded to two decimal digits, so exception 2 shows as "异常 02". A read that
    // neither succeeded nor raised an exception leaves the cell empty.
    if (id.kind == survey::Read::Kind::Exception)
        return SurveyWindow::tr("异常 %1").arg(int(id.exceptionCode), 2, 10, QLatin1Char('0'));
    if (id.ok())
        return QString::number(id.raw);
    return QString();
}

/// What the input types column shows: each type read so far, "?" for one
/// that didn't come.
QString typesText(const survey::Row& row)
{
    QStringList types;
    // The position in the text tells the channel, so a failed read must leave its "?" instead of
    // being skipped. The list ends at the first type not asked yet: CH1 read, CH2 failed and CH3
    // not asked gives the name of CH1's type, then "?". A value that came without a list entry
    // shows its raw code.
    for (const survey::Read& t : row.types) {
        if (t.kind == survey::Read::Kind::NotAsked)
            break;
        if (t.ok() && t.entry >= 0)
            types << device::inputTypeNames().value(t.entry, QStringLiteral("?"));
        else if (t.ok())
            types << SurveyWindow::tr("代码 %1").arg(t.raw);
        else
            types << QStringLiteral("?");
    }
    return types.join(QStringLiteral(", "));
}
} // namespace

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
    // 1 to 247 are the individual slave addresses of Modbus; 0 speaks to all modules at once, so
    // it can't be scanned.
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
    connect(m_lease, &CycleLease::replied, this, &SurveyWindow::replied);
    // A lost port ends the scan without asking the survey for another step; the rows found so far
    // stay in the table.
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

std::chrono::nanoseconds SurveyWindow::currentWait() const
{
    // Ceiling stands in until a first scan has created a survey. The survey is kept after its
    // scan, so its wait can still be read until the next start() replaces it.
    return m_survey ? m_survey->wait() : std::chrono::nanoseconds(Ceiling);
}

bool SurveyWindow::start()
{
    if (running())
        return false;
    // The range is checked before the lease is asked for, so a wrong range doesn't take the port,
    // and either refusal leaves the last scan's table in place. Equal ends are a range of one
    // station.
    if (m_from->value() > m_to->value()) {
        m_status->setText(tr("起始站地址大于结束站地址。"));
        return false;
    }
    if (!m_lease->acquire(tr("总线扫描中…"))) {
        m_status->setText(tr("串口未打开或正忙：请打开串口、等当前请求结束后再开始。"));
        return false;
    }
    m_table->setRowCount(0);
    // Each station is asked its ID: an answer carries it. The lease takes in
    // the rest of bytes begun after a wait itself, so the last station of the
    // range waits the full wait instead of a listen after it.
    survey::Options options;
    options.from = m_from->value();
    options.to = m_to->value();
    options.lines << survey::Line{m_window->portBaud(), m_lease->charTime()};
    options.probe = device::Item::RandomId;
    options.listens = false;
    m_survey = std::make_unique<survey::Survey>(options);
    // The survey's times count from now on the link's clock, the one the
    // lease's exchanges are timed on.
    m_epoch = m_window->link() ? m_window->link()->time()->now() : modbus::Clock::now();
    // Cleared here because end() reads both counts even when the port is lost before a first
    // reply.
    m_found = 0;
    m_noise = 0;
    m_stopAsked = false;
    m_progress->setRange(0, options.to - options.from + 1);
    m_progress->setValue(0);
    m_start->setEnabled(false);
    m_from->setEnabled(false);
    m_to->setEnabled(false);
    m_stopButton->setEnabled(true);
    // Called last, as askNext() may end the scan at once and set the controls back.
    askNext();
    return true;
}

void SurveyWindow::stop()
{
    // While a request is out, setting the flag is enough: replied() takes in that answer and its
    // askNext() then stops. With the lease idle no reply is due to do this, so askNext() is called
    // from here.
    m_stopAsked = true;
    m_stopButton->setEnabled(false);
    if (running() && !m_lease->busy())
        askNext();
}

void SurveyWindow::askNext()
{
    // The survey must hear of the stop before next(), or it could hand out another request.
    if (m_stopAsked)
        m_survey->stop();
    survey::Action a = m_survey->next();
    // One line setting: the port's.
    while (a.kind == survey::Action::Kind::LineScanned) {
        m_survey->proceed();
        a = m_survey->next();
    }
    if (a.kind == survey::Action::Kind::Send) {
        m_status->setText(tr("正在询问站地址 %1 …").arg(a.station));
        // Control goes back to the event loop here; the lease's replied signal carries the scan
        // on.
        m_lease->sendQuick(a.request, a.wait);
        return;
    }
    if (m_survey->stopped()) {
        // Stations found keep their row, with the ID their answer carried.
        end(tr("已停止（已询问到站地址 %1）：找到 %2 个站，冲突或干扰 %3 处。")
                .arg(m_survey->lastInRange())
                .arg(m_found)
                .arg(m_noise));
        return;
    }
    end(tr("扫描完成（%1 到 %2）：找到 %3 个站，冲突或干扰 %4 处。")
            .arg(m_survey->options().from)
            .arg(m_survey->options().to)
            .arg(m_found)
            .arg(m_noise));
}

void SurveyWindow::replied(const QByteArray& reply)
{
    // A reply delivered after end() is dropped, since askNext() would otherwise send without
    // holding the port.
    if (!m_survey || !running())
        return;
    survey::Exchange ex;
    ex.bytes = reply;
    // What became of the request is the engine's judgement, carried as it is.
    ex.outcome = m_lease->lastResult().outcome;
    ex.requestEnd = m_lease->lastRequestEnd() - m_epoch;
    ex.done = m_lease->lastDone() - m_epoch;
    // No separate time is taken for the last byte, so the end of the exchange stands for it.
    ex.lastReceived = ex.done;
    // The survey takes in the exchange before the progress, the table and the next step are worked
    // out from it.
    m_survey->sent(ex);
    // For a range of 10 to 12 the bar runs from 0 to 3, and station 11 done puts it at 11 - 10 + 1
    // = 2.
    m_progress->setValue(m_survey->lastInRange() - m_survey->options().from + 1);
    showRows();
    askNext();
}

void SurveyWindow::showRows()
{
    // In the order of the stations (one found by a late answer comes after).
    QList<survey::Row> rows = m_survey->rows();
    // This sorts a copy, so the survey's own order is untouched, and rows of equal station keep
    // their order.
    std::stable_sort(rows.begin(), rows.end(), [](const survey::Row& a, const survey::Row& b) {
        return a.station < b.station;
    });
    m_table->setRowCount(int(rows.size()));
    for (int row = 0; row < rows.size(); ++row) {
        const survey::Row& r = rows[row];
        const QStringList cells{QString::number(r.station), idText(r.id), typesText(r),
                                r.noise ? tr("冲突或干扰（%1 字节）").arg(r.received.size())
                                        : QString()};
        // Rows are rewritten in place: when station 5 joins 3 and 7, the second row changes from 7
        // to 5 and a new third row takes 7. Existing items are reused and unchanged texts left
        // alone, which spares the columns needless resizing.
        for (int col = 0; col < ColumnCount; ++col) {
            QTableWidgetItem* item = m_table->item(row, col);
            if (!item)
                m_table->setItem(row, col, new QTableWidgetItem(cells[col]));
            else if (item->text() != cells[col])
                item->setText(cells[col]);
        }
    }
    // The survey's counts are used instead of the number of rows, since noise is listed as rows
    // too.
    m_found = m_survey->present();
    m_noise = m_survey->noise();
}

QString SurveyWindow::severalModulesNote()
{
    return tr("线上有多个模块：写入站地址 0 会被每个模块执行，请在“地址”中填写模块各自的站地址。");
}

void SurveyWindow::end(const QString& text)
{
    // The lease goes first and finished() last, so a listener sees running() false and the final
    // status, and can start another scan.
    m_lease->release();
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
    // The station is read from the cell, not worked out from the row number, because rows move as
    // stations are found.
    const QTableWidgetItem* item = m_table->item(row, ColStation);
    if (!item)
        return;
    m_window->setStationText(item->text());
}
