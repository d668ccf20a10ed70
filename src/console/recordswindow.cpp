/*
 * Searches the stored job records with the filters above the table, shows one job in full beside
 * it, exports the matches as CSV and checks the chain of seals. A search turns the widgets into a
 * records::Filter, reopens the store at the place named in the settings and fills m_jobs and the
 * table together, so that table row r is m_jobs[r]. Selecting a row reads that job again from
 * m_store by its id. Failures are returned as false or nullopt with a text, and most of them end
 * in the status line. Store, job list and filters live as long as the window, which closing only
 * hides.
 */
#include "recordswindow.h"

#include "consolehost.h"
#include "export.h"
#include "jobrecorder.h"
#include "safewrite.h"
#include "store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace
{
// The order is shared by three places: these numbers, the header labels in the constructor and the
// cells list in search(). A column added here needs its entry at the same position in both lists.
// ColumnCount stays last, as it is the number of columns.
enum Column { ColJob, ColModuleId, ColStation, ColKind, ColDate, ColOutcome, ColumnCount };

// Times are shown in the computer's own time zone, whatever zone the record carries. An invalid
// time, such as one never set, gives "-".
QString localTime(const QDateTime& t)
{
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                       : QStringLiteral("-");
}

// Ten significant digits hide binary rounding: 0.1 + 0.2 is shown as 0.3. A missing value gives
// "-", so it can't be mistaken for a measured 0.
QString number(const std::optional<double>& v)
{
    return v ? QString::number(*v, 'g', 10) : QStringLiteral("-");
}
} // namespace

RecordsWindow* RecordsWindow::open(ConsoleHost* window)
{
    // The window is a child of the console, so a search among the console's children finds the one
    // opened before. Closing doesn't delete it, hence it comes back with its filters as they were
    // left.
    auto* w = window->findChild<RecordsWindow*>();
    if (!w)
        w = new RecordsWindow(window);
    w->show();
    w->raise();
    w->activateWindow();
    // Run on a reopened window too, so that jobs recorded since the last look appear.
    w->search();
    return w;
}

RecordsWindow::RecordsWindow(ConsoleHost* window) : QWidget(window, Qt::Window), m_window(window)
{
    setObjectName(QStringLiteral("RecordsWindow"));
    setWindowTitle(tr("记录"));
    setFont(window->font());

    m_moduleId = new QLineEdit(this);
    m_moduleId->setObjectName(QStringLiteral("filterModuleId"));
    m_moduleId->setPlaceholderText(tr("全部"));
    m_station = new QLineEdit(this);
    m_station->setObjectName(QStringLiteral("filterStation"));
    m_station->setPlaceholderText(tr("全部"));
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("filterKind"));
    // The data, not the caption, is what filter() reads. An empty string here means no restriction
    // by kind, and the other entries carry the untranslated name that kindFromName() takes back.
    m_kind->addItem(tr("全部"), QString());
    for (const records::Kind k : {records::Kind::ConfigApply, records::Kind::Provision,
                                  records::Kind::Verification, records::Kind::Survey})
        m_kind->addItem(kindText(k), records::kindName(k));
    m_sinceOn = new QCheckBox(tr("起始日期"), this);
    m_sinceOn->setObjectName(QStringLiteral("filterSinceOn"));
    m_since = new QDateEdit(QDate::currentDate().addDays(-30), this);
    m_since->setObjectName(QStringLiteral("filterSince"));
    m_since->setCalendarPopup(true);
    m_since->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // Disabled to match the unticked box. The date preset to 30 days ago has no effect until the
    // box is ticked, because filter() asks m_sinceOn first.
    m_since->setEnabled(false);
    connect(m_sinceOn, &QCheckBox::toggled, m_since, &QWidget::setEnabled);
    m_search = new QPushButton(tr("查询"), this);
    m_search->setObjectName(QStringLiteral("searchButton"));
    m_search->setDefault(true);
    connect(m_search, &QPushButton::clicked, this, [this] { search(); });
    connect(m_moduleId, &QLineEdit::returnPressed, this, [this] { search(); });
    connect(m_station, &QLineEdit::returnPressed, this, [this] { search(); });

    auto* filters = new QHBoxLayout;
    auto* idLabel = new QLabel(tr("模块 ID"), this);
    idLabel->setObjectName(QStringLiteral("filterModuleIdLabel"));
    auto* stationLabel = new QLabel(tr("站地址"), this);
    stationLabel->setObjectName(QStringLiteral("filterStationLabel"));
    auto* kindLabel = new QLabel(tr("类型"), this);
    kindLabel->setObjectName(QStringLiteral("filterKindLabel"));
    filters->addWidget(idLabel);
    filters->addWidget(m_moduleId);
    filters->addWidget(stationLabel);
    filters->addWidget(m_station);
    filters->addWidget(kindLabel);
    filters->addWidget(m_kind);
    filters->addWidget(m_sinceOn);
    filters->addWidget(m_since);
    filters->addWidget(m_search);

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("recordsTable"));
    m_table->setHorizontalHeaderLabels(
        {tr("编号"), tr("模块 ID"), tr("站地址"), tr("类型"), tr("日期"), tr("结果")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // The signal carries the current row and column and the previous ones; the lambda takes just
    // the first. It is -1 when no cell is current, which showJob() answers by clearing the
    // details.
    connect(m_table, &QTableWidget::currentCellChanged, this, [this](int row) { showJob(row); });

    m_details = new QPlainTextEdit(this);
    m_details->setObjectName(QStringLiteral("jobDetails"));
    m_details->setReadOnly(true);
    m_details->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("recordsSplitter"));
    split->addWidget(m_table);
    split->addWidget(m_details);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);

    auto* dbLabel = new QLabel(tr("记录位置"), this);
    dbLabel->setObjectName(QStringLiteral("recordsDatabaseLabel"));
    m_database = new QLineEdit(this);
    m_database->setObjectName(QStringLiteral("recordsDatabase"));
    m_database->setPlaceholderText(records::defaultPath());
    m_database->setToolTip(tr("SQLite 文件路径，或 postgresql://用户@主机[:端口]/数据库；"
                              "密码放在 ~/.pgpass 或环境变量 PGPASSWORD 中，不写在这里。"));
    // Without a settings store the box stays empty and shows the default path as its placeholder.
    if (auto settings = m_window->settingsStore())
        m_database->setText(recordsLocation(*settings));
    m_useDatabase = new QPushButton(tr("使用"), this);
    m_useDatabase->setObjectName(QStringLiteral("useDatabaseButton"));
    connect(m_useDatabase, &QPushButton::clicked, this, &RecordsWindow::useDatabase_Click);
    m_export = new QPushButton(tr("导出 CSV…"), this);
    m_export->setObjectName(QStringLiteral("exportCsvButton"));
    connect(m_export, &QPushButton::clicked, this, &RecordsWindow::export_Click);
    m_check = new QPushButton(tr("校验记录链"), this);
    m_check->setObjectName(QStringLiteral("checkChainButton"));
    m_check->setToolTip(tr("逐条核对已结束的作业与其封存值，找出被改动、删除或另行插入的记录"));
    connect(m_check, &QPushButton::clicked, this, [this] { checkChain(); });
    m_close = new QPushButton(tr("关闭"), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(dbLabel);
    bottom->addWidget(m_database, 1);
    bottom->addWidget(m_useDatabase);
    bottom->addSpacing(12);
    bottom->addWidget(m_export);
    bottom->addWidget(m_check);
    bottom->addWidget(m_close);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("recordsStatus"));
    m_status->setWordWrap(true);
    // The status line shows file paths and text from the records. With QLabel's automatic format,
    // a text that looks like HTML would be rendered as such.
    m_status->setTextFormat(Qt::PlainText);

    auto* column = new QVBoxLayout(this);
    column->addLayout(filters);
    column->addWidget(split, 1);
    column->addLayout(bottom);
    column->addWidget(m_status);
    resize(960, 560);
}

RecordsWindow::~RecordsWindow() = default;

QString RecordsWindow::kindText(records::Kind kind)
{
    switch (kind) {
    case records::Kind::ConfigApply:
        return tr("配置写入");
    case records::Kind::Provision:
        return tr("生产配置");
    case records::Kind::Verification:
        return tr("校验");
    case records::Kind::Survey:
        return tr("总线扫描");
    }
    // Reached by a value outside the listed kinds; the caller then shows an empty cell, or "-" in
    // the details.
    return QString();
}

QString RecordsWindow::outcomeText(const QString& outcome)
{
    if (outcome == records::outcome::Pass)
        return tr("合格");
    if (outcome == records::outcome::Fail)
        return tr("不合格");
    if (outcome == records::outcome::Interrupted)
        return tr("中断");
    if (outcome == records::outcome::NotDone)
        return tr("未完成");
    // An outcome that is none of the four known ones is shown as it was stored, passed through
    // visibleText(), rather than hidden or taken for a failure.
    return records::visibleText(outcome);
}

// Opens the store anew from the current setting, so a changed location takes effect on the next
// call. On failure m_store is null and the reason is in the status line; callers just return
// false.
bool RecordsWindow::openStore()
{
    QString where;
    if (auto settings = m_window->settingsStore())
        where = recordsLocation(*settings);
    // The old store is destroyed before the new one is opened, so this window never holds two at
    // once, even on the same file.
    m_store.reset();
    QString error;
    records::Text said;
    m_store = records::Store::open(where, records::Store::Options{}, &error, &said);
    if (!m_store) {
        m_status->setText(tr("无法打开记录：%1").arg(recordsText(said)));
        return false;
    }
    return true;
}

// Builds the filter from the widgets as they stand now. A blank box leaves its field unset, which
// is no restriction. On a bad entry the result is nullopt and *error holds the text to show;
// `error` must not be null.
std::optional<records::Filter> RecordsWindow::filter(QString* error) const
{
    records::Filter f;
    if (!m_moduleId->text().trimmed().isEmpty()) {
        bool ok = false;
        const uint id = m_moduleId->text().trimmed().toUInt(&ok);
        // Two checks, for two kinds of mistake: "-1", "1.5" and "abc" don't parse, while 65536
        // parses but would wrap to 0 in the quint16 below.
        if (!ok || id > 65535) {
            *error = tr("模块 ID 应为 0 到 65535 的整数。");
            return std::nullopt;
        }
        f.moduleId = quint16(id);
    }
    if (!m_station->text().trimmed().isEmpty()) {
        bool ok = false;
        const uint st = m_station->text().trimmed().toUInt(&ok);
        // 0 and 247 pass, 248 is refused. Unlike the register table's station box, which begins at
        // 1, the filter also takes station 0.
        if (!ok || st > 247) {
            *error = tr("站地址应为 0 到 247 的整数。");
            return std::nullopt;
        }
        f.station = int(st);
    }
    if (const QString k = m_kind->currentData().toString(); !k.isEmpty())
        f.kind = records::kindFromName(k);
    if (m_sinceOn->isChecked())
        f.since = QDateTime(m_since->date(), QTime(0, 0));
    return f;
}

// The filters play no part here: the check is of the store as a whole. It ends in one of three
// ways, each with its own text: the records can't be read, a job differs from its seal, or the
// chain is whole.
bool RecordsWindow::checkChain()
{
    if (!openStore())
        return false;
    QString error;
    const auto c = m_store->check(&error);
    if (!c) {
        m_status->setText(tr("无法读取记录：%1").arg(error));
        return false;
    }
    if (!c->ok) {
        m_status->setText(tr("记录链不完整：作业 %1 与封存时不符（%2）")
                              .arg(c->firstBad)
                              .arg(records::visibleText(recordsText(c->problemSaid))));
        return false;
    }
    QString text = tr("记录链完整：%1 个已结束的作业与其封存值一致；最后封存值 %2")
                       .arg(c->sealed)
                       .arg(c->head.isEmpty() ? tr("（无）") : c->head);
    // Jobs that ended without a seal don't break the chain, but they aren't vouched for by it
    // either, so their number is added to the good result.
    if (c->unsealed > 0)
        text += tr("（另有 %1 个作业结束于启用封存之前）").arg(c->unsealed);
    m_status->setText(text);
    return true;
}

bool RecordsWindow::search()
{
    QString error;
    // Checked before the store is touched: a mistyped filter leaves the old list, its store and
    // the details on screen.
    auto f = filter(&error);
    if (!f) {
        m_status->setText(error);
        return false;
    }
    if (!openStore())
        return false;
    // Counted before the limit is set on the filter, so the total covers all the matches and can
    // be compared with the number listed.
    const auto total = m_store->count(*f, &error);
    f->newestFirst = true;
    f->limit = ListLimit;
    // If counting failed, the find is skipped and `error` keeps the reason from count(). A total
    // of 0 is still a result: the find runs and gives an empty list.
    const auto jobs = total ? m_store->find(*f, &error) : std::nullopt;
    if (!jobs) {
        m_status->setText(tr("无法读取记录：%1").arg(error));
        return false;
    }
    // The list is replaced before the table's rows, because changes to the table can call
    // showJob(), which looks its row up in m_jobs.
    m_jobs = *jobs;
    // Going through zero rows drops the old items and the current row, so no selection carries
    // over to a different job.
    m_table->setRowCount(0);
    m_table->setRowCount(int(m_jobs.size()));
    for (int r = 0; r < m_jobs.size(); ++r) {
        const records::Job& j = m_jobs.at(r);
        const QStringList cells{QString::number(j.id),
                                j.moduleId ? QString::number(*j.moduleId) : QStringLiteral("-"),
                                j.station ? QString::number(*j.station) : QStringLiteral("-"),
                                kindText(j.kind),
                                localTime(j.started),
                                outcomeText(j.outcome)};
        for (int c = 0; c < ColumnCount; ++c) {
            auto* item = new QTableWidgetItem(cells.at(c));
            // Red marks whatever is not a pass: failed, interrupted, not done and unknown outcomes
            // alike.
            if (c == ColOutcome && j.outcome != records::outcome::Pass)
                item->setForeground(QColor(0xC0, 0, 0));
            m_table->setItem(r, c, item);
        }
    }
    m_table->resizeColumnsToContents();
    m_details->clear();
    // With 2500 matches the text gives 2500 as the total and 1000 as the number shown; with 40 it
    // gives just the 40.
    m_status->setText(*total > m_jobs.size()
                          ? tr("%1：共 %2 条，显示最新的 %3 条。")
                                .arg(m_store->location().text())
                                .arg(*total)
                                .arg(m_jobs.size())
                          : tr("%1：%2 条。").arg(m_store->location().text()).arg(*total));
    return true;
}

void RecordsWindow::showJob(int row)
{
    // A row may be on screen with no store behind it: when openStore() fails, the earlier list
    // stays but m_store is null. The details are then cleared.
    if (row < 0 || row >= m_jobs.size() || !m_store) {
        m_details->clear();
        return;
    }
    QString error;
    // Read again by id instead of taken from m_jobs, so the details show the record as it is in
    // the store now, with its points.
    const auto job = m_store->job(m_jobs.at(row).id, &error);
    if (!job) {
        m_details->setPlainText(tr("无法读取记录：%1").arg(error));
        return;
    }
    auto text = [](const QString& t) { return records::visibleText(t); };
    QStringList lines;
    auto field = [&](const QString& name, const QString& value) {
        // Both texts go into one arg() call, which fills the places in a single pass. In two
        // calls, a "%2" inside the name would be taken for a place to fill.
        lines << tr("%1：%2").arg(name, value.isEmpty() ? QStringLiteral("-") : value);
    };
    field(tr("编号"), QString::number(job->id));
    field(tr("类型"), kindText(job->kind));
    field(tr("结果"), outcomeText(job->outcome));
    field(tr("原因"), text(job->reason));
    field(tr("开始"), localTime(job->started));
    field(tr("结束"), job->ended.isValid() ? localTime(job->ended) : tr("未结束"));
    field(tr("模块 ID"), job->moduleId ? QString::number(*job->moduleId) : QString());
    field(tr("站地址"), job->station ? QString::number(*job->station) : QString());
    field(tr("操作员"), text(job->operatorName));
    field(tr("计算机"), text(job->host));
    field(tr("程序"), text(job->programVersion));
    field(tr("端口"), text(job->port));
    field(tr("线路"), text(job->line));
    // The hash is shown only together with a file name; without one the field becomes "-".
    field(tr("配置文件"), job->sourceFile.isEmpty()
                              ? QString()
                              : text(job->sourceFile) + QLatin1Char(' ') + text(job->sourceHash));
    field(tr("证书文件"), text(job->certificateHash));
    // Stored settings are split at line ends and indented by two spaces, with blank lines left
    // out. Empty data means the settings were not read, which is said in words instead of leaving
    // a bare heading.
    auto settings = [&](const QString& name, const QByteArray& json) {
        if (json.isEmpty()) {
            field(name, tr("未读取"));
            return;
        }
        lines << name + tr("：");
        for (const QString& l : QString::fromUtf8(json).split(QLatin1Char('\n'))) {
            if (!l.isEmpty())
                lines << QStringLiteral("  ") + text(l);
        }
    };
    settings(tr("操作前的设置"), job->settingsBefore);
    settings(tr("操作后读回的设置"), job->settingsAfter);
    if (!job->points.isEmpty()) {
        lines << tr("校验点（参考；校前：参考值、读数、误差、结论；校后：同上；最终结论）：");
        // Three states: "-" when no verdict was recorded, otherwise pass or fail.
        auto verdict = [](const std::optional<bool>& v) {
            return !v ? QStringLiteral("-") : *v ? tr("合格") : tr("不合格");
        };
        // Channels are stored from 0 and shown from 1, so channel 0 is CH1; a negative channel
        // stands for the module itself. The twelve places are filled in groups of one, eight and
        // three, so a new value must go in at its number's position.
        for (const records::Point& p : job->points)
            lines << tr("  %1 %2（%3）：校前 %4、%5、%6、%7；校后 %8、%9、%10、%11；%12")
                         .arg(p.channel >= 0 ? QStringLiteral("CH%1").arg(p.channel + 1)
                                             : tr("模块"))
                         .arg(text(p.reference), text(p.unit), number(p.referenceValue),
                              number(p.asFound), number(p.asFoundError), verdict(p.asFoundPass),
                              number(p.asLeftReferenceValue), number(p.asLeft))
                         .arg(number(p.asLeftError), verdict(p.asLeftPass),
                              p.pass ? tr("合格") : tr("不合格"));
    }
    m_details->setPlainText(lines.join(QLatin1Char('\n')));
}

void RecordsWindow::useDatabase_Click()
{
    const QString where = m_database->text().trimmed();
    QString error;
    // An empty box is accepted without parsing and clears the choice of place. A location that
    // doesn't parse is reported and the stored setting stays as it was.
    if (!where.isEmpty() && !records::parseLocation(where, &error)) {
        m_status->setText(tr("记录位置无效：%1").arg(error));
        return;
    }
    // Must come before search(), since openStore() takes the location from the settings and not
    // from this box.
    if (auto settings = m_window->settingsStore())
        setRecordsLocation(*settings, where);
    search();
}

// Exports what the filters say at this moment, even if they changed since the last search, and
// doesn't apply ListLimit, so the file may hold more jobs than the table.
bool RecordsWindow::exportCsv(const QString& path)
{
    QString error;
    auto f = filter(&error);
    if (!f) {
        m_status->setText(error);
        return false;
    }
    // The store of the last search is used again if there is one; it is opened here only when that
    // is missing.
    if (!m_store && !openStore())
        return false;
    const auto jobs = m_store->find(*f, &error);
    if (!jobs) {
        m_status->setText(tr("无法读取记录：%1").arg(error));
        return false;
    }
    // Each job is read again by its id to get its points. One that can't be read ends the export
    // before the file is touched, so a partial list is never written.
    QList<records::Job> full;
    for (const records::Job& j : *jobs) {
        const auto withPoints = m_store->job(j.id, &error);
        if (!withPoints) {
            m_status->setText(tr("无法读取记录：%1").arg(error));
            return false;
        }
        full << *withPoints;
    }
    const QByteArray data = records::csv(full);
    // Written whole or not at all: an earlier file stays as it was.
    if (const QString why = files::writeFile(path, data); !why.isEmpty()) {
        m_status->setText(tr("无法写入文件 %1：%2（未导出）").arg(path, why));
        // Said in a message as well as in the status line, since the user has just chosen a file
        // and it was not written.
        m_window->showMessage(windowTitle(), m_status->text(), QMessageBox::Warning);
        return false;
    }
    m_status->setText(tr("已将 %1 条记录导出到 %2。").arg(full.size()).arg(path));
    return true;
}

void RecordsWindow::export_Click()
{
    // A function set in askExportPath takes the place of the file dialog. An empty path means the
    // user cancelled, and nothing is written or said.
    const QString path = askExportPath
                             ? askExportPath()
                             : QFileDialog::getSaveFileName(this, tr("导出 CSV"), QString(),
                                                            tr("CSV 文件 (*.csv);;所有文件 (*)"));
    if (!path.isEmpty())
        exportCsv(path);
}
