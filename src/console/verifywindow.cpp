/*
 * Leads a technician through verifying a module's channels against a reference and, where allowed,
 * adjusting the zero offset, then reports the result as a table, a stored record and a
 * certificate. verify::Run decides what comes next. step() asks it for an action and turns that
 * into a prompt, a timer, an offer or a request through the CycleLease, and the operator's answer,
 * the settle timer or replied() leads back to step() until end(). The lease is held from start()
 * to end(), which is what running() means. m_pending tells whether the reply awaited belongs to
 * the run or to the live display. end() fixes the certificate's fields in m_info, so a later save
 * uses the values the record was made from.
 */
#include "verifywindow.h"

#include "certificatefile.h"
#include "consolehost.h"
#include "cyclelease.h"
#include "link.h"
#include "modbus.h"
#include "planfile.h"
#include "profile.h"
#include "registers.h"
#include "reply.h"
#include "tablerows.h"
#include "tk40m_version.h"
#include "verifyrecord.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCryptographicHash>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace
{

// The table's columns in the order of the header labels. After the channel come two blocks of five
// with the same inner order, as-found from 1 to 5 and as-left from 6 to 10. refreshTable() fills a
// block by offset from its first column, so a column added to one block must be added to the
// other, and the labels must follow.
enum Column {
    ColChannel,
    ColFoundReference,
    ColFound,
    ColFoundError,
    ColFoundPercent,
    ColFoundPass,
    ColLeftReference,
    ColLeft,
    ColLeftError,
    ColLeftPercent,
    ColLeftPass,
    ColumnCount
};

/// While the run waits for the technician or settles, the channel's reading
/// is read this often for the live display.
constexpr int LiveMs = 700;

QString num(double v, int decimals)
{
    return device::fixedText(v, decimals);
}

// The constructor reads the remembered fields under this group and start() writes them; both must
// use the same keys or a field is silently forgotten.
const char* SettingsGroup = "Verify";

} // namespace

// Keeps one window per main window: an existing child is found by its type and brought forward,
// otherwise a new one is made, owned by the main window as its parent. Closing merely hides the
// window unless delete-on-close is set, so reopening can show the last run's table and still save
// its certificate.
VerifyWindow* VerifyWindow::open(ConsoleHost* window)
{
    auto* w = window->findChild<VerifyWindow*>();
    if (!w)
        w = new VerifyWindow(window);
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

// The text the plan editor starts with. It goes through the same parsePlan() in start() as a
// loaded or edited plan. It names all four channels, matching the boxes ticked at the start, so an
// untouched form leaves no channel unplanned.
QByteArray VerifyWindow::defaultPlan()
{
    return QByteArrayLiteral(R"({
  "format": "tk40m-verify-plan",
  "version": 1,
  "channels": {
    "CH1": {"input-type": "PT100", "span": [0, 100]},
    "CH2": {"input-type": "PT100", "span": [0, 100]},
    "CH3": {"input-type": "PT100", "span": [0, 100]},
    "CH4": {"input-type": "PT100", "span": [0, 100]}
  },
  "points-percent": [0, 25, 50, 75, 100],
  "settle": 5,
  "samples": 5,
  "tolerance": {"absolute": 0.3},
  "trim": {"allowed": true, "limit": 5.0, "at-percent": 0}
}
)");
}

// Takes the link's time base when the main window has a link, so that the run and the line share
// one clock, and the system's otherwise. m_started and both timers are made from m_time, and
// members are initialised in the order of their declaration, so m_time has to stay declared before
// them.
VerifyWindow::VerifyWindow(ConsoleHost* window)
    : QWidget(window, Qt::Window), m_window(window), m_lease(new CycleLease(window, this)),
      m_time(window->link() ? window->link()->time() : std::make_shared<linking::SystemTimebase>()),
      m_started(m_time->now()), m_settle(m_time->timer()), m_live(m_time->timer())
{
    setObjectName(QStringLiteral("VerifyWindow"));
    setWindowTitle(tr("校验与零点调整"));
    setFont(window->font());

    m_station = new QSpinBox(this);
    m_station->setObjectName(QStringLiteral("stationBox"));
    // The station addresses Modbus gives to single devices. 0 is the broadcast address, which no
    // station answers, so a run could read nothing with it.
    m_station->setRange(1, 247);
    {
        // The main window's station is taken over when it is a whole number from 1 to 247. Other
        // text, such as "0" or "abc", leaves the box at its minimum of 1.
        bool ok = false;
        const int st = window->stationText().trimmed().toInt(&ok);
        if (ok && st >= 1 && st <= 247)
            m_station->setValue(st);
    }
    auto* channels = new QHBoxLayout;
    for (int ch = 0; ch < 4; ++ch) {
        m_channels[ch] = new QCheckBox(QStringLiteral("CH%1").arg(ch + 1), this);
        m_channels[ch]->setObjectName(QStringLiteral("ch%1Box").arg(ch + 1));
        m_channels[ch]->setChecked(true);
        channels->addWidget(m_channels[ch]);
    }
    channels->addStretch(1);
    // The tick alone permits no write: the plan must allow the trim as well, and step() still
    // offers each write for the operator's decision before sending it.
    m_trim = new QCheckBox(tr("允许零点调整（方案允许时）"), this);
    m_trim->setObjectName(QStringLiteral("trimBox"));
    m_trim->setChecked(true);

    m_plan = new QPlainTextEdit(this);
    m_plan->setObjectName(QStringLiteral("planEdit"));
    m_plan->setPlainText(QString::fromUtf8(defaultPlan()));
    m_plan->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_plan->setToolTip(tr("校验方案（JSON，格式见 src/verify/FORMAT.md），可直接编辑"));
    m_load = new QPushButton(tr("载入方案…"), this);
    m_load->setObjectName(QStringLiteral("loadPlanButton"));

    m_reference = new QLineEdit(this);
    m_reference->setObjectName(QStringLiteral("referenceEdit"));
    m_reference->setPlaceholderText(tr("校准器名称、编号、证书号、不确定度"));
    m_environment = new QLineEdit(this);
    m_environment->setObjectName(QStringLiteral("environmentEdit"));
    m_environment->setPlaceholderText(tr("环境温度、湿度等"));
    m_operator = new QLineEdit(this);
    m_operator->setObjectName(QStringLiteral("operatorEdit"));
    // Asked each run: the one who does this run names themself; the last
    // one's name is shown, never taken for them.
    m_operator->setPlaceholderText(tr("每次校验填写"));
    auto edit = [this](const char* name, const QString& hint) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        e->setPlaceholderText(hint);
        return e;
    };
    m_tag = edit("tagEdit", tr("位号"));
    m_serial = edit("serialEdit", tr("模块序列号"));
    m_location = edit("locationEdit", tr("安装位置"));
    m_standardInstrument = edit("standardInstrumentEdit", tr("标准器型号"));
    m_standardSerial = edit("standardSerialEdit", tr("标准器编号"));
    m_standardCertificate = edit("standardCertificateEdit", tr("标准器证书号"));
    m_standardDue = edit("standardDueEdit", tr("有效期至（如 2027-06-30）"));
    m_standardUncertainty = edit("standardUncertaintyEdit", tr("扩展不确定度 U（k=2），通道单位"));
    // Without a settings store these fields simply start empty. What is read here is what start()
    // last stored, not what was typed and then abandoned before a run.
    if (auto store = m_window->settingsStore()) {
        store->beginGroup(QLatin1String(SettingsGroup));
        m_reference->setText(store->value(QStringLiteral("reference")).toString());
        // The reference standard is the bench's: remembered between runs.
        m_standardInstrument->setText(
            store->value(QStringLiteral("standardInstrument")).toString());
        m_standardSerial->setText(store->value(QStringLiteral("standardSerial")).toString());
        m_standardCertificate->setText(
            store->value(QStringLiteral("standardCertificate")).toString());
        m_standardDue->setText(store->value(QStringLiteral("standardDue")).toString());
        m_standardUncertainty->setText(
            store->value(QStringLiteral("standardUncertainty")).toString());
        m_environment->setText(store->value(QStringLiteral("environment")).toString());
        store->endGroup();
    }

    m_start = new QPushButton(tr("开始"), this);
    m_start->setObjectName(QStringLiteral("startButton"));
    m_stopButton = new QPushButton(tr("停止"), this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_stopButton->setEnabled(false);
    m_save = new QPushButton(tr("保存证书…"), this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setEnabled(false);

    m_prompt = new QLabel(tr("选择站地址、通道和方案后按“开始”。"), this);
    m_prompt->setObjectName(QStringLiteral("promptLabel"));
    m_prompt->setWordWrap(true);
    QFont big = m_prompt->font();
    big.setBold(true);
    m_prompt->setFont(big);
    m_referenceValue = new QLineEdit(this);
    m_referenceValue->setObjectName(QStringLiteral("referenceValueEdit"));
    m_referenceValue->setToolTip(tr("参考值的实际读数（默认为设定值）"));
    // The reference field and the three step buttons start disabled. step() enables them when the
    // run reaches the state they answer, and the slot that takes the answer, or end(), disables
    // them again.
    m_referenceValue->setEnabled(false);
    m_referenceValue->setMaximumWidth(120);
    m_continue = new QPushButton(tr("继续"), this);
    m_continue->setObjectName(QStringLiteral("continueButton"));
    m_continue->setEnabled(false);
    m_trimButton = new QPushButton(tr("写入偏移"), this);
    m_trimButton->setObjectName(QStringLiteral("trimButton"));
    m_trimButton->setEnabled(false);
    m_skipButton = new QPushButton(tr("跳过"), this);
    m_skipButton->setObjectName(QStringLiteral("skipTrimButton"));
    m_skipButton->setEnabled(false);
    m_liveLabel = new QLabel(this);
    m_liveLabel->setObjectName(QStringLiteral("liveLabel"));

    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("table"));
    // Each pass with its own reference reading and its own verdict.
    m_table->setHorizontalHeaderLabels({tr("通道"), tr("校前参考值"), tr("校前读数"), tr("误差"),
                                        tr("%量程"), tr("校前结论"), tr("校后参考值"),
                                        tr("校后读数"), tr("误差"), tr("%量程"), tr("校后结论")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Left: what is verified and how; right: the steps and the table.
    auto* form = new QFormLayout;
    form->addRow(tr("站地址"), m_station);
    form->addRow(tr("通道"), channels);
    form->addRow(QString(), m_trim);
    auto* instrument = new QHBoxLayout;
    instrument->addWidget(m_tag);
    instrument->addWidget(m_serial);
    instrument->addWidget(m_location);
    form->addRow(tr("被校仪表"), instrument);
    form->addRow(tr("参考器具"), m_reference);
    auto* standard = new QGridLayout;
    standard->addWidget(m_standardInstrument, 0, 0);
    standard->addWidget(m_standardSerial, 0, 1);
    standard->addWidget(m_standardCertificate, 1, 0);
    standard->addWidget(m_standardDue, 1, 1);
    standard->addWidget(m_standardUncertainty, 2, 0, 1, 2);
    form->addRow(tr("标准器"), standard);
    form->addRow(tr("环境"), m_environment);
    form->addRow(tr("操作员"), m_operator);
    auto* planHead = new QHBoxLayout;
    planHead->addWidget(new QLabel(tr("校验方案"), this));
    planHead->addStretch(1);
    planHead->addWidget(m_load);
    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addLayout(form);
    leftLayout->addLayout(planHead);
    leftLayout->addWidget(m_plan, 1);

    auto* stepRow = new QHBoxLayout;
    stepRow->addWidget(new QLabel(tr("参考值实际读数"), this));
    stepRow->addWidget(m_referenceValue);
    stepRow->addWidget(m_continue);
    stepRow->addWidget(m_trimButton);
    stepRow->addWidget(m_skipButton);
    stepRow->addWidget(m_liveLabel, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_start);
    buttons->addWidget(m_stopButton);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_prompt);
    rightLayout->addLayout(stepRow);
    rightLayout->addWidget(m_table, 1);
    rightLayout->addWidget(m_status);
    rightLayout->addLayout(buttons);

    auto* split = new QSplitter(this);
    split->setObjectName(QStringLiteral("splitter"));
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(0, 2);
    split->setStretchFactor(1, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split);
    resize(1100, 640);

    connect(m_start, &QPushButton::clicked, this, [this] { start(); });
    connect(m_stopButton, &QPushButton::clicked, this, &VerifyWindow::stop);
    connect(m_continue, &QPushButton::clicked, this, &VerifyWindow::proceed);
    // Return in the field does the same as the continue button. proceed() checks
    // m_waitingReference itself, so a second trigger for the same point has no effect.
    connect(m_referenceValue, &QLineEdit::returnPressed, this, &VerifyWindow::proceed);
    connect(m_trimButton, &QPushButton::clicked, this, &VerifyWindow::acceptTrim);
    connect(m_skipButton, &QPushButton::clicked, this, &VerifyWindow::declineTrim);
    connect(m_load, &QPushButton::clicked, this, &VerifyWindow::loadPlan);
    connect(m_save, &QPushButton::clicked, this, &VerifyWindow::savePrompt);
    connect(m_lease, &CycleLease::replied, this, &VerifyWindow::replied);
    connect(m_lease, &CycleLease::portLost, this, [this] {
        // A request of the run on its way gets no reply: the run takes it as
        // such (a write then may have been written, and is said so).
        if (m_run && m_pending == Pending::Run)
            m_run->reply(QByteArray(), now());
        m_pending = Pending::None;
        // Set before end() runs, because end() reads it to tell an interrupted run from one that
        // was merely not done.
        m_portLost = true;
        // The empty reply above may itself have finished the run. It then needs no stop reason,
        // but end() is still due while the lease is held, to release it and give the form back.
        if (m_run && !m_run->finished()) {
            m_run->stop(verify::said(verify::Say::PortClosed));
            end(tr("串口已关闭，校验中止。"));
        } else if (m_run && running()) {
            end(tr("串口已关闭，校验中止。"));
        }
    });
}

VerifyWindow::~VerifyWindow() = default;

// Closing counts as a stop. With a request on its way stop() merely marks the wish, so the run can
// end in replied() after the window has gone from the screen; the close is accepted without
// waiting for that.
void VerifyWindow::closeEvent(QCloseEvent* event)
{
    if (running())
        stop();
    event->accept();
}

// The held lease is the mark of a run in progress, not m_run: the finished run object stays for
// the table and the certificate until the next start() replaces it.
bool VerifyWindow::running() const
{
    return m_lease->held();
}

QString VerifyWindow::status() const
{
    return m_status->text();
}

QString VerifyWindow::prompt() const
{
    return m_prompt->text();
}

QStringList VerifyWindow::rows() const
{
    return tableRows(m_table);
}

// Null before the first run. The pointer leads into m_run, so it must not be kept across a
// start(), which destroys the previous run.
const verify::Result* VerifyWindow::result() const
{
    return m_run ? &m_run->result() : nullptr;
}

// The wall clock, for the date a certificate bears. Settling and sampling use now() instead, so
// that the two kinds of time are not mixed.
QDateTime VerifyWindow::wallNowUtc() const
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_time->wallNow().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC);
}

void VerifyWindow::startLive()
{
    m_live->startEvery(std::chrono::milliseconds(LiveMs), [this] { liveTick(); });
}

// The run's own time: whole milliseconds since m_started, which start() resets, so each run counts
// from 0. The times handed to the Run and the deadline it returns for settling are on this scale,
// not on the time base's.
verify::Millis VerifyWindow::now() const
{
    return std::chrono::duration_cast<verify::Millis>(m_time->now() - m_started);
}

// Switches between the form's two states: open between runs, locked during one. Stop is the
// inverse of the rest, and saving also needs a run to save.
void VerifyWindow::setFormEnabled(bool on)
{
    m_station->setEnabled(on);
    for (QCheckBox* c : m_channels)
        c->setEnabled(on);
    m_trim->setEnabled(on);
    // Read-only rather than disabled, so the plan can still be scrolled and copied during a run.
    // The lock also keeps the text as start() parsed it until end() has taken its hash.
    m_plan->setReadOnly(!on);
    m_load->setEnabled(on);
    m_reference->setEnabled(on);
    m_environment->setEnabled(on);
    m_operator->setEnabled(on);
    m_start->setEnabled(on);
    m_save->setEnabled(on && m_run);
    m_stopButton->setEnabled(!on);
}

// Checks everything that can refuse the run before it takes the lease, so a refusal has nothing to
// undo. A refusal returns false with its reason on the status line, except when a run is already
// going, whose status is left alone. Once the lease is held, the state of the last run is cleared
// and step() sets the new run going.
bool VerifyWindow::start()
{
    if (running())
        return false;
    const verify::ParsedPlan parsed = verify::parsePlan(m_plan->toPlainText().toUtf8());
    if (!parsed) {
        m_status->setText(tr("方案有误，未发送任何请求：%1").arg(parsed.error));
        return false;
    }
    verify::Plan plan = *parsed.plan;
    QList<verify::ChannelPlan> kept;
    // Narrows the plan to the ticked channels, keeping its order. The channel number indexes
    // m_channels directly, so a parsed plan must hold numbers from 0 to 3.
    for (const verify::ChannelPlan& c : plan.channels) {
        if (m_channels[c.channel]->isChecked())
            kept << c;
    }
    if (kept.isEmpty()) {
        m_status->setText(tr("所选通道在方案中都没有，未发送任何请求。"));
        return false;
    }
    // Ticked but not in the plan: said at the end as not verified.
    m_unplanned.clear();
    // Example: with CH1 and CH3 ticked and a plan for CH1 and CH2, kept holds CH1, CH3 goes into
    // m_unplanned, and CH2 is left out without mention because it was not asked for.
    for (int ch = 0; ch < 4; ++ch) {
        bool inPlan = false;
        for (const verify::ChannelPlan& c : kept)
            inPlan = inPlan || c.channel == ch;
        if (m_channels[ch]->isChecked() && !inPlan)
            m_unplanned << QStringLiteral("CH%1").arg(ch + 1);
    }
    plan.channels = kept;
    if (m_operator->text().trimmed().isEmpty()) {
        m_status->setText(tr("请填写操作员（每次校验都要填写），未发送任何请求。"));
        m_operator->setFocus();
        return false;
    }
    // A run that may write the trim makes sure first that its record can be kept.
    if (plan.trimAllowed && m_trim->isChecked()) {
        QString why;
        if (!m_record.ready(m_window, &why)) {
            m_status->setText(tr("此次校验的记录无法保存：%1。未发送任何请求。").arg(why));
            return false;
        }
    }
    // The last check, since success blocks the main window's requests until end() releases the
    // lease. A return added between here and step() would have to release it.
    if (!m_lease->acquire(tr("校验中…"))) {
        m_status->setText(tr("串口未打开或正忙：请打开串口、等当前请求结束后再开始。"));
        return false;
    }
    // Stored once the run is certain to begin. The operator's name is left out, as it has to be
    // given anew for each run.
    if (auto store = m_window->settingsStore()) {
        store->beginGroup(QLatin1String(SettingsGroup));
        store->setValue(QStringLiteral("reference"), m_reference->text());
        store->setValue(QStringLiteral("standardInstrument"), m_standardInstrument->text());
        store->setValue(QStringLiteral("standardSerial"), m_standardSerial->text());
        store->setValue(QStringLiteral("standardCertificate"), m_standardCertificate->text());
        store->setValue(QStringLiteral("standardDue"), m_standardDue->text());
        store->setValue(QStringLiteral("standardUncertainty"), m_standardUncertainty->text());
        store->setValue(QStringLiteral("environment"), m_environment->text());
        store->endGroup();
    }
    // The narrowed plan, kept for the certificate and the record; the text in the editor may be
    // changed once the run is over.
    m_planUsed = plan;
    m_run = std::make_unique<verify::Run>(plan, quint8(m_station->value()),
                                          verify::RunOptions{m_trim->isChecked()});
    // Reset before step(), as the run's deadlines count from here. With the old start time a new
    // run would begin at the age of the previous one.
    m_started = m_time->now();
    m_stopAsked = false;
    m_portLost = false;
    // Begun before the module is asked anything: a run cut short leaves its
    // record "interrupted".
    records::Job job;
    job.kind = records::Kind::Verification;
    job.station = m_station->value();
    job.operatorName = m_operator->text().trimmed();
    m_record.begin(m_window, job);
    m_pending = Pending::None;
    m_table->setRowCount(0);
    m_status->clear();
    setFormEnabled(false);
    step();
    return true;
}

// Ends the run at once when no reply is awaited: during a reference prompt, a settling time or a
// trim offer. With a request out it records the wish and disables the button, because ending then
// would lose the reply and, for a write, the knowledge of whether it took effect.
void VerifyWindow::stop()
{
    if (!m_run || !running())
        return;
    m_stopAsked = true;
    m_stopButton->setEnabled(false);
    if (m_pending == Pending::None) {
        m_run->stop(verify::said(verify::Say::StoppedByOperator));
        end(tr("已停止。"));
    }
    // Otherwise the reply on its way ends it (replied()).
}

// Takes the reference's actual reading for the point being waited for. Text that isn't a number
// leaves the wait as it is, with the field still enabled, so the operator can correct it and
// continue.
void VerifyWindow::proceed()
{
    if (!m_run || !m_waitingReference)
        return;
    const auto typed = device::parseDecimal(m_referenceValue->text());
    if (!typed) {
        m_status->setText(tr("参考值读数不是数字：%1").arg(m_referenceValue->text()));
        return;
    }
    // Cleared before step(): if the next action is a reference again, step() would take it for the
    // point already asked and return without a prompt.
    m_waitingReference = false;
    m_continue->setEnabled(false);
    m_referenceValue->setEnabled(false);
    // The decimals are taken from the typed text and passed separately, since 25.0 and 25.00 are
    // the same number once parsed.
    m_run->referenceSet(*typed, now(), verify::decimalsOf(m_referenceValue->text()));
    step();
}

// Sends nothing itself. It sets m_trimAccepted and calls step(), where next() must yield the
// pending write again, which this time passes the offer and is sent.
void VerifyWindow::acceptTrim()
{
    if (!m_run || !m_offeringTrim)
        return;
    m_offeringTrim = false;
    m_trimAccepted = true;
    m_trimButton->setEnabled(false);
    m_skipButton->setEnabled(false);
    step();
}

// Unlike accepting, declining has to be told to the run: otherwise next() would return the same
// write and step() would offer it again.
void VerifyWindow::declineTrim()
{
    if (!m_run || !m_offeringTrim)
        return;
    m_offeringTrim = false;
    m_trimButton->setEnabled(false);
    m_skipButton->setEnabled(false);
    m_run->declineTrim();
    step();
}

// Carries out the run's next action and returns; whatever completes the action calls step() again.
// It does nothing while a reply to the run is awaited, so a stray call can't send a second
// request. A live read on the line doesn't hold it back here; the sending case waits for that one
// itself.
void VerifyWindow::step()
{
    if (!m_run || m_pending == Pending::Run)
        return;
    // Looked at before next(), so a stop asked while a reply was on its way takes effect here,
    // ahead of a further prompt or request.
    if (m_stopAsked) {
        m_run->stop(verify::said(verify::Say::StoppedByOperator));
        end(tr("已停止。"));
        return;
    }
    refreshTable();
    const verify::Action a = m_run->next();
    const QString unit = QString::fromUtf8(device::unitSymbol(a.unit));
    switch (a.kind) {
    case verify::Action::Kind::Done:
        end(QString());
        return;
    case verify::Action::Kind::Reference:
        // Asked once per point: what the operator types from here on is the
        // operator's until 继续, and the live reads keep their own period.
        if (m_waitingReference)
            return;
        m_waitingReference = true;
        m_prompt->setText(
            tr("请把 CH%1 的参考值设为 %2 %3，然后按“继续”（%4）")
                .arg(a.channel + 1)
                .arg(num(a.nominal, a.scaledNominal ? 3 : 1), unit,
                     a.phase == verify::Phase::AsFound ? tr("校前") : tr("校后")) +
            // Verified on the scaled value: the point it stands for.
            (a.scaledNominal ? tr("，对应换算值 %1").arg(num(*a.scaledNominal, 1)) : QString()));
        // Prefilled with the nominal value, so continuing unchanged means the reference was set
        // exactly. A nominal of 37.5 reads 37.5 in the prompt and 37.50 here; with a scaled
        // nominal both have three decimals. Because proceed() takes the decimals from this text,
        // the format used here also reaches the run.
        m_referenceValue->setText(num(a.nominal, a.scaledNominal ? 3 : 2));
        m_referenceValue->setEnabled(true);
        m_continue->setEnabled(true);
        startLive();
        liveTick();
        emit waitingForReference();
        return;
    case verify::Action::Kind::Settle: {
        // A deadline already passed counts as 0 rather than a negative wait. Example: until at
        // 12000 ms and now() at 9500 ms leave 2500 ms, shown as 2.5 s.
        const qint64 left = std::max<qint64>(0, (a.until - now()).count());
        m_prompt->setText(
            tr("CH%1 稳定中，%2 s 后开始采样…").arg(a.channel + 1).arg(num(left / 1000.0, 1)));
        // The run's deadline counts from m_started but the timer wants a time of the time base, so
        // the remainder is added to its present time. The tick comes before step() so that the run
        // knows the current time when it is asked for its next action.
        m_settle->startAt(m_time->now() + std::chrono::milliseconds(left), [this] {
            if (m_run)
                m_run->tick(now());
            step();
        });
        // Live reads begun at the reference prompt run on into settling; starting them again here
        // would disturb their period.
        if (!m_live->active())
            startLive();
        return;
    }
    case verify::Action::Kind::Send:
        // Live reads would compete with the run's own requests for the line, so they end before
        // the first sample, write or other request. They start again at the next reference prompt
        // or settling time.
        m_live->stop();
        if (m_lease->busy())
            return; // a live read is on the line: its reply brings the run on
        if (a.request.isWrite() && !m_trimAccepted) {
            // The trim is offered, not made: the technician decides.
            const verify::ChannelResult* c = nullptr;
            // Finds the channel's offsets for the offer's text. They are held in tenths, so -15
            // reads as -1.5; an offset not known is shown as 0.
            for (const verify::ChannelResult& r : m_run->result().channels)
                if (r.plan.channel == a.channel)
                    c = &r;
            m_offeringTrim = true;
            m_prompt->setText(
                tr("CH%1 超差，可调零点：偏移 %2 → %3 %4。按“写入偏移”写入模块，或按“跳过”不调整。")
                    .arg(a.channel + 1)
                    .arg(num(c && c->offsetBefore ? *c->offsetBefore / 10.0 : 0, 1),
                         num(c && c->trimTo ? *c->trimTo / 10.0 : 0, 1), unit));
            m_trimButton->setEnabled(true);
            m_skipButton->setEnabled(true);
            emit trimOffered();
            return;
        }
        // Used up by the request it let through, so that one acceptance covers one write and a
        // later write is offered afresh.
        m_trimAccepted = false;
        if (a.sample)
            m_prompt->setText(tr("CH%1 采样中…").arg(a.channel + 1));
        // Set before sending, since it is how replied() tells the run's replies from live ones,
        // and what keeps step() and liveTick() from sending meanwhile.
        m_pending = Pending::Run;
        // Taken as soon as it is whole: a run costs the line time of its
        // requests, not the window's quiet waits.
        m_lease->sendQuick(a.request, m_lease->quickWait());
        return;
    }
}

// Asks for one live reading if the line is free; a tick that finds a request out is dropped, not
// queued. Once the run is neither waiting for a reference nor settling, the timer stops itself
// here.
void VerifyWindow::liveTick()
{
    if (!m_run || m_pending != Pending::None || m_lease->busy())
        return;
    const verify::Action a = m_run->next();
    if (a.kind != verify::Action::Kind::Reference && a.kind != verify::Action::Kind::Settle) {
        m_live->stop();
        return;
    }
    m_pending = Pending::Live;
    m_lease->sendQuick(m_run->liveRequest(a.channel), m_lease->quickWait());
}

// Shows a live reply through the run's own decoding, without adding it to the samples, so a failed
// reading affects just the label.
void VerifyWindow::showLive(const QByteArray& reply)
{
    const verify::Action a = m_run->next();
    const verify::Sample v = m_run->reading(a.channel, reply);
    if (!v.value) {
        m_liveLabel->setText(
            tr("CH%1 实时读数：无（%2）").arg(a.channel + 1).arg(shown(v.failureSaid)));
        return;
    }
    const verify::ChannelResult* c = nullptr;
    for (const verify::ChannelResult& r : m_run->result().channels) {
        if (r.plan.channel == a.channel)
            c = &r;
    }
    // One decimal fewer than the channel's samples are listed with: a channel with 2 decimals
    // shows 1 here. Without a result for the channel the action's unit and 1 decimal are used.
    m_liveLabel->setText(
        tr("CH%1 实时读数：%2")
            .arg(a.channel + 1)
            .arg(verify::withUnit(*v.value, c ? c->unit : a.unit, c ? c->decimals - 1 : 1)));
}

// Receives the lease's replies, and sorts them by what m_pending said when they came. m_pending is
// cleared first because step() returns at once while it still says Run. A reply that nothing
// waited for is dropped.
void VerifyWindow::replied(const QByteArray& reply)
{
    const Pending was = m_pending;
    m_pending = Pending::None;
    if (!m_run)
        return;
    if (was == Pending::Live) {
        showLive(reply);
        // The run goes on only when it waited for the line (a sample or a
        // stop asked while the live read was out); the next live read comes
        // at its own time.
        if (m_stopAsked || m_run->next().kind == verify::Action::Kind::Send)
            step();
        return;
    }
    if (was != Pending::Run)
        return;
    // Taken before the reply is handed over, to show just the writes it added: with 1 before and 2
    // after, the second is shown. The count comes from written but is used as a position in
    // writtenSaid, so the two lists have to grow together.
    const int writtenBefore = int(m_run->result().written.size());
    m_run->reply(reply, now());
    // The module's ID and each channel's offset noted as they are read.
    const verify::Result& r = m_run->result();
    const QByteArray before = verify::settingsBefore(r);
    if (m_record.active() &&
        (r.moduleId != m_record.job().moduleId || before != m_record.job().settingsBefore))
        m_record.note(r.moduleId, before);
    if (m_run->result().writtenSaid.size() > writtenBefore) {
        QStringList lines;
        for (const verify::Text& w : m_run->result().writtenSaid.mid(writtenBefore))
            lines << shown(w);
        m_status->setText(lines.join(QLatin1Char('\n')));
    }
    step();
}

// Fills the table from the run's present results, reusing the rows and items already there and
// adding what is lacking. Each row pairs a point's as-found result with its as-left one, and
// either may be absent. It is called before each new action and once more in end().
void VerifyWindow::refreshTable()
{
    if (!m_run)
        return;
    int row = 0;
    for (const verify::ChannelResult& c : m_run->result().channels) {
        for (const verify::CertificateRow& r : verify::certificateRows(c)) {
            if (row >= m_table->rowCount())
                m_table->insertRow(row);
            // Writes one cell, making its item on first use. The colour is set on each call, so a
            // reused cell that was red for another result goes back to the default.
            auto put = [&](int col, const QString& text, bool bad = false) {
                auto* item = m_table->item(row, col);
                if (!item) {
                    item = new QTableWidgetItem;
                    m_table->setItem(row, col, item);
                }
                item->setText(text);
                item->setForeground(bad ? QBrush(Qt::red) : QBrush());
                item->setTextAlignment(col == ColChannel ? Qt::AlignLeft | Qt::AlignVCenter
                                       : col == ColFoundPass || col == ColLeftPass
                                           ? Qt::AlignCenter
                                           : Qt::AlignRight | Qt::AlignVCenter);
            };
            const QString unit = QString::fromUtf8(device::unitSymbol(c.unit));
            // One pass's five cells from column `first`: its reference, its
            // reading (with its failed samples), error, % of span and verdict.
            auto pass = [&](int first, const verify::PointResult* p) {
                // A point without a result in this pass blanks its five cells, since a reused row
                // may hold text from an earlier fill. For the as-left pass that is columns 6 to
                // 10.
                if (!p) {
                    for (int col = first; col < first + 5; ++col)
                        put(col, QString());
                    return;
                }
                // Red needs an error that was computed and lies outside the tolerance. A point
                // without an error has no verdict, so its cell stays empty and nothing is
                // coloured.
                const bool bad = p->error && !p->pass;
                QString reading = p->stats ? verify::readingText(c, *p) : tr("无结果");
                if (!p->failures().isEmpty())
                    reading += tr("（%1 个样本失败）").arg(p->failures().size());
                put(first, unit.isEmpty()
                               ? verify::referenceText(*p)
                               : QStringLiteral("%1 %2").arg(verify::referenceText(*p), unit));
                put(first + 1, reading);
                put(first + 2, verify::errorText(c, *p), bad);
                put(first + 3, verify::percentText(*p), bad);
                put(first + 4, !p->error ? QString() : p->pass ? tr("合格") : tr("不合格"), bad);
                // The samples, spread and failed samples on the reading's tooltip.
                QStringList values;
                for (const verify::Sample& sample : p->samples)
                    values << (sample.value ? num(*sample.value, c.decimals)
                                            : shown(sample.failureSaid));
                QString t = tr("样本：%1").arg(values.join(QStringLiteral(", ")));
                if (p->stats)
                    t += tr("；离散度 %1").arg(num(p->stats->spread, c.decimals));
                if (!p->note.isEmpty())
                    t += QStringLiteral("\n") + shown(p->noteSaid);
                // Relies on the reading's cell having been filled above, which is what creates the
                // item; before that, item() would return null.
                m_table->item(row, first + 1)->setToolTip(t);
            };
            put(ColChannel, QStringLiteral("CH%1").arg(c.plan.channel + 1));
            pass(ColFoundReference, r.asFound);
            pass(ColLeftReference, r.asLeft);
            ++row;
        }
    }
    // Drops rows left over from a longer earlier fill. With no rows left there is nothing to
    // scroll to, and the last row would be -1.
    m_table->setRowCount(row);
    if (row > 0)
        m_table->scrollToItem(m_table->item(row - 1, 0));
}

// The single way out of a run, whether done, stopped or cut off by the port; m_run must exist. It
// silences the timers and step controls, releases the lease, then builds the summary, the
// certificate's fields and the record from the final result. An empty text means the run came to
// its own end, and the summary then begins with the channels.
void VerifyWindow::end(const QString& text)
{
    m_offeringTrim = false;
    m_trimAccepted = false;
    m_trimButton->setEnabled(false);
    m_skipButton->setEnabled(false);
    m_live->stop();
    m_liveLabel->clear();
    m_settle->stop();
    m_waitingReference = false;
    m_continue->setEnabled(false);
    m_referenceValue->setEnabled(false);
    m_lease->release();
    // Taken before info() below, which uses it as the certificate's time; otherwise a second run's
    // certificate would carry the end of the first.
    m_ended = wallNowUtc();
    refreshTable();
    const verify::Result& r = m_run->result();
    QStringList lines;
    if (!text.isEmpty())
        lines << text;
    for (const verify::ChannelResult& c : r.channels)
        lines << tr("CH%1：%2 — %3")
                     .arg(c.plan.channel + 1)
                     .arg(c.verdict == verify::Verdict::Pass   ? tr("合格")
                          : c.verdict == verify::Verdict::Fail ? tr("不合格")
                                                               : tr("未完成"),
                          shown(c.reasonSaid));
    for (const QString& ch : m_unplanned)
        lines << tr("%1: 未校验 — 方案中没有此通道").arg(ch);
    QStringList written;
    for (const verify::Text& w : r.writtenSaid)
        written << shown(w);
    lines << (written.isEmpty() ? tr("写入模块：无")
                                : tr("写入模块：%1").arg(written.join(tr("；"))));
    // The certificate's fields as they are now: whenever it is saved it is
    // the same bytes, and its hash goes in the record.
    m_info = info();
    if (m_record.active()) {
        // The order of the tests matters: a pass stands even if a stop or a lost port came with
        // it, while a stopped run that would otherwise count as failed or not done is recorded as
        // interrupted.
        const QString outcome = r.overall == verify::Verdict::Pass ? records::outcome::Pass
                                : m_portLost || m_stopAsked        ? records::outcome::Interrupted
                                : r.overall == verify::Verdict::NotDone ? records::outcome::NotDone
                                                                        : records::outcome::Fail;
        // Points, details and hash are handed over before the record is ended. The hash is of a
        // PDF made here in memory, so it matches a saved one as long as certificatePdf() gives the
        // same bytes for the same result, plan and fields.
        m_record.setPoints(verify::recordPoints(r, m_reference->text().trimmed()));
        m_record.setDetails(verify::certificateJson(r, m_planUsed, m_info));
        m_record.setCertificateHash(
            QStringLiteral("sha256:") +
            QString::fromLatin1(
                QCryptographicHash::hash(verify::certificatePdf(r, m_planUsed, m_info),
                                         QCryptographicHash::Sha256)
                    .toHex()));
        if (!m_record.end(outcome, verify::recordReason(r), r.station, verify::settingsAfter(r)))
            lines << tr("（此次操作的记录未能保存：%1）").arg(m_record.failure());
        else if (m_record.spooled())
            lines
                << tr("（此次操作的记录暂存于本机，记录库可用时补存：%1）").arg(m_record.failure());
    }
    m_status->setText(lines.join(QLatin1Char('\n')));
    // The next run's operator names themself again.
    if (!m_info.operatorName.trimmed().isEmpty())
        m_operator->setPlaceholderText(
            tr("上次：%1（每次校验填写）").arg(m_info.operatorName.trimmed()));
    // Cleared after m_info has taken the name. Since start() refuses an empty name, the next run
    // can't begin under the previous operator's.
    m_operator->clear();
    // A pass with ticked channels missing from the plan is worded as a pass of the verified
    // channels only, so the headline doesn't vouch for the others.
    m_prompt->setText(r.overall == verify::Verdict::Pass && !m_unplanned.isEmpty()
                          ? tr("校验结果：所校通道合格；%1 未校验").arg(m_unplanned.join(tr("、")))
                      : r.overall == verify::Verdict::Pass ? tr("校验结果：合格")
                      : r.overall == verify::Verdict::Fail ? tr("校验结果：不合格")
                                                           : tr("校验未完成"));
    setFormEnabled(true);
    // Emitted last, when the lease is free, the result is complete and the form is open again, so
    // a receiver may save the certificate or start another run straight away.
    emit finished();
}

verify::CertificateInfo VerifyWindow::info() const
{
    verify::CertificateInfo i;
    i.reference = m_reference->text();
    i.standard.instrument = m_standardInstrument->text().trimmed();
    i.standard.serial = m_standardSerial->text().trimmed();
    i.standard.certificate = m_standardCertificate->text().trimmed();
    i.standard.due = m_standardDue->text().trimmed();
    // Text that doesn't parse as a number gives no uncertainty, as distinct from an uncertainty of
    // 0.
    i.standard.uncertainty = device::parseDecimal(m_standardUncertainty->text().trimmed());
    i.instrument = {m_tag->text().trimmed(), m_serial->text().trimmed(),
                    m_location->text().trimmed()};
    i.number = verify::certificateNumber(m_record.job().host, m_record.job().id, i.time);
    i.program = QStringLiteral("tk40m-console");
    // A hash of the editor's whole text, not of the narrowed plan in m_planUsed: channels left
    // unticked count too, and a mere change of spacing gives another hash.
    i.planHash = QStringLiteral("sha256:") +
                 QString::fromLatin1(QCryptographicHash::hash(m_plan->toPlainText().toUtf8(),
                                                              QCryptographicHash::Sha256)
                                         .toHex());
    i.environment = m_environment->text();
    i.operatorName = m_operator->text();
    // Before a first run has ended there is no end time yet, and the present time stands in for
    // it.
    i.time = m_ended.isValid() ? m_ended : wallNowUtc();
    i.version = QLatin1String(tk40m::Version);
    i.line = m_window->statusPort();
    return i;
}

// Writes the last run's certificate as base.pdf and base.json, so base must come without an
// extension. It refuses when there is no run or one is in progress, because m_info still belongs
// to the run before. Form fields edited since the end have no effect on the files.
bool VerifyWindow::saveCertificate(const QString& base)
{
    if (!m_run || running())
        return false;
    const verify::CertificateInfo& i = m_info;
    QString error;
    const bool ok =
        verify::saveCertificate(base, verify::certificateJson(m_run->result(), m_planUsed, i),
                                m_run->result(), m_planUsed, i, &error);
    m_status->setText(ok ? tr("证书已保存：%1.pdf、%1.json").arg(base)
                         : tr("证书未保存：%1").arg(error));
    return ok;
}

void VerifyWindow::loadPlan()
{
    const QString path =
        QFileDialog::getOpenFileName(this, tr("载入校验方案"), QString(), tr("校验方案 (*.json)"));
    if (!path.isEmpty())
        loadPlanFrom(path);
}

// Puts the file's text into the editor even when the plan has errors, so that they can be
// corrected there; a file that can't be opened leaves the editor unchanged. The parse here serves
// just the status line, as start() parses the editor's text anew.
void VerifyWindow::loadPlanFrom(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        m_status->setText(tr("无法打开 %1：%2").arg(path, f.errorString()));
        return;
    }
    QByteArray text;
    // Reading stops at the plan's size limit. A message from it takes precedence over a parse
    // error, which for a text cut short would only be a consequence.
    const QString tooLarge =
        profile::readLimited(f, verify::MaxPlanFileSize, QStringLiteral("a plan"), &text);
    const verify::ParsedPlan parsed = verify::parsePlan(text);
    m_status->setText(tooLarge.isEmpty() && parsed
                          ? tr("已载入方案 %1").arg(path)
                          : tr("方案有误：%1（已载入，可编辑）")
                                .arg(tooLarge.isEmpty() ? parsed.error : tooLarge));
    m_plan->setPlainText(QString::fromUtf8(text));
}

void VerifyWindow::savePrompt()
{
    QString path =
        QFileDialog::getSaveFileName(this, tr("保存校验证书"), QString(), tr("证书 (*.pdf)"));
    if (path.isEmpty())
        return;
    // saveCertificate() adds the extensions itself, so a chosen "unit7.PDF" becomes "unit7" and
    // gives unit7.pdf and unit7.json; left on, it would give unit7.PDF.pdf.
    if (path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        path.chop(4);
    saveCertificate(path);
}

// The window's wording for each kind of message, with numbered places for its parts. A place's
// number is the part's position in the Text, so a sentence may use the parts in another order but
// must not renumber them. There is no default case, which lets a compiler warn when a new kind
// lacks its wording; such a kind would come out empty.
QString VerifyWindow::form(verify::Say say)
{
    switch (say) {
    // These two have no sentence of their own: shown() returns their text or joins their parts
    // before it would ask for a form.
    case verify::Say::Plain:
    case verify::Say::Joined:
        break;
    case verify::Say::NoReply:
        return tr("无应答");
    case verify::Say::Exception:
        return tr("异常应答 %1（%2）");
    case verify::Say::TooShort:
        return tr("应答太短");
    case verify::Say::BadCrc:
        return tr("CRC 错误");
    case verify::Say::WrongStation:
        return tr("其他站的应答");
    case verify::Say::WrongFunction:
        return tr("功能码不符的应答");
    case verify::Say::WrongLength:
        return tr("长度不符的应答");
    case verify::Say::WrongByteCount:
        return tr("字节数不符的应答");
    case verify::Say::WrongEcho:
        return tr("回显与写入不符");
    case verify::Say::BadReply:
        return tr("应答有误");
    case verify::Say::SensorOpen:
        return tr("传感器开路");
    case verify::Say::LoopOpen:
        return tr("回路开路");
    case verify::Say::LoopShorted:
        return tr("回路短路");
    case verify::Say::NoValidReading:
        return tr("无有效读数");
    case verify::Say::OffsetOutOfRange:
        return tr("偏移将为 %1，超出 -12.8..12.7：此通道需要检修，不能靠调零");
    case verify::Say::TrimOverLimit:
        return tr("调零将使偏移改变 %1，超过方案限值 %2");
    case verify::Say::TrimChangesNothing:
        return tr("调零点的误差小于偏移的分辨率 0.1：调零不会改变任何值");
    case verify::Say::PlanNoChannel:
        return tr("方案中没有通道");
    case verify::Say::StoppedByOperator:
        return tr("操作员停止");
    case verify::Say::PortClosed:
        return tr("串口已关闭");
    case verify::Say::NotWrittenStopped:
        return tr("未写入：写入前校验已停止");
    case verify::Say::TrimDeclined:
        return tr("提供了偏移 %1 → %2，已跳过：未写入");
    case verify::Say::ModuleIdFailed:
        return tr("模块 ID：%1");
    case verify::Say::InputTypeFailed:
        return tr("%1 输入类型：%2");
    case verify::Say::WrongInputType:
        return tr("%1 在模块上为 %2，方案为 %3：未校验");
    case verify::Say::OffsetFailed:
        return tr("%1 偏移：%2");
    case verify::Say::UpperLimitFailed:
        return tr("%1 量程上限：%2");
    case verify::Say::LowerLimitFailed:
        return tr("%1 量程下限：%2");
    case verify::Say::LimitsEqual:
        return tr("%1 的量程上下限都是 %2：换算值不反映信号；未校验");
    case verify::Say::PointOutsideLimits:
        return tr("校验点 %1 超出 %2 的量程上下限 %3：未校验");
    case verify::Say::OffsetChange:
        return tr("%1 偏移 %2 → %3");
    case verify::Say::WrittenConfirmed:
        return tr("%1：已写入（回显确认）");
    case verify::Say::ModuleRefusedWrite:
        return tr("模块拒绝写入：%1");
    case verify::Say::WrittenRefused:
        return tr("%1：被拒绝，未写入（%2）");
    case verify::Say::TrimMaybe:
        return tr("已发送写入，%1：可能已生效");
    case verify::Say::WrittenMaybe:
        return tr("%1：已发送，%2——可能已生效");
    case verify::Say::ReadBackFailedMaybe:
        return tr("已发送偏移 %1，无回显；读回：%2——可能已生效，模块的偏移未知");
    case verify::Say::ReadBackFailedWritten:
        return tr("偏移 %1 已写入（回显确认）；读回：%2");
    case verify::Say::TrimNotReadBack:
        return tr("调零未能读回：%1");
    case verify::Say::ReadBackFailed:
        return tr("%1 偏移读回：%2");
    case verify::Say::ReadBackDiffers:
        // The places are swapped on purpose: parts "-1.4" and "-1.5" read as -1.5 written and -1.4
        // read back.
        return tr("写入 %2 后读回 %1");
    case verify::Say::TrimWritten:
        return tr("偏移 %1 → %2，已读回");
    case verify::Say::WriteTookEffect:
        return tr("%1 偏移读回为 %2：写入已生效");
    case verify::Say::SamplesFailed:
        // The first part is the number that failed and the second the total: parts "2" and "5"
        // read as 2 of 5 samples failed.
        return tr("%2 个样本中 %1 个失败（%3）：无结果");
    case verify::Say::PlanAllowsNoTrim:
        return tr("方案不允许调零");
    case verify::Say::NoTrimAsked:
        return tr("未要求调零");
    case verify::Say::NoTrimOnSignal:
        return tr("信号通道不调零：偏移作用于换算值，而非此处以 %1 校验的信号");
    case verify::Say::ZeroWithin:
        return tr("未调零：零点在 %1 处合格（误差 %2），模块保持原样");
    case verify::Say::PointNoResult:
        return tr("校验点 %1 无结果：%2");
    case verify::Say::PassAfterTrim:
        return tr("调零后合格");
    case verify::Say::PassAsFound:
        return tr("校前合格");
    case verify::Say::GainError:
        // The parts come in pairs of error and place: the first error goes with the second part,
        // the third with the fourth.
        return tr("增益（量程）误差：%2 处误差 %1，而 %4 处为 %3；调零无法校正，此通道需要检修");
    case verify::Say::ErrorAt:
        return tr("%2 处误差 %1，允差 ±%3");
    case verify::Say::OutsideAsFound:
        return tr("校前超差：%1");
    case verify::Say::OutsideAsLeft:
        return tr("校后超差：%1");
    case verify::Say::WithTrim:
        return tr("%1；调零：%2");
    case verify::Say::NotVerified:
        return tr("未校验");
    case verify::Say::NotVerifiedToEnd:
        return tr("未校验完：%1");
    }
    return QString();
}

// Turns a message into the window's language from the inside out: the parts are worded first by
// the same function, then set into this message's form, so a reason nested in another is
// translated too. For an exception the first part is read as a hexadecimal code, so "0A" means 10,
// and the name found for it replaces the second part.
QString VerifyWindow::shown(const verify::Text& text)
{
    QStringList parts;
    for (const verify::Text& p : text.parts)
        parts << shown(p);
    // Plain text is passed on as it is, without a translation, and parts it might have are
    // ignored.
    if (text.say == verify::Say::Plain)
        return text.plain;
    if (text.say == verify::Say::Joined)
        return parts.join(tr("，"));
    // The exception's name in the window's language, by its code.
    if (text.say == verify::Say::Exception && parts.size() == 2)
        parts[1] = modbus::exceptionNameZh(quint8(parts[0].toUInt(nullptr, 16)));
    // The parts in the places the form gives them (a language may put them
    // in another order).
    return wording::fillForm(form(text.say), parts);
}
