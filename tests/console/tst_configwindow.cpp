// Saving and loading a module's configuration from the window's File menu,
// against the module simulator (its logic on the fake backend in virtual
// time, a few rows end to end on a pseudo-terminal): the file written from
// what the module answered, the differences shown and written only on the user's word,
// the read-back, a refused file that sends nothing, and an apply the module
// interrupts reported item by item.
#include "simrigs.h"

#include "commlog.h"

#include "configwindow.h"
#include "consolesettings.h"
#include "jobrecorder.h"
#include "profile.h"
#include "screenshot.h"
#include "store.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSettings>
#include <QTableWidget>
#include <QtTest>

using simrigs::onEitherRig;

namespace
{

const QStringList SimArgs{QStringLiteral("--no-drift")};

/// The rows of a test in virtual time, and those of them also run on the line.
void rigRows(const QStringList& onTheLine = {})
{
    QTest::addColumn<bool>("onTheLine");
    QTest::newRow("virtual time") << false;
    for (const QString& row : onTheLine)
        QTest::newRow(qPrintable(row)) << true;
}

/// A profile that changes three channel settings and the station: channel
/// writes first, then the station, then the restart word.
const QByteArray ChangingProfile = R"({
  "format": "tk40m-config",
  "version": 1,
  "module": { "station": 7 },
  "channels": {
    "CH1": { "offset": 1.5 },
    "CH2": { "rate": 160 },
    "CH3": { "upper-limit": 150.0 }
  }
})";

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

/// The write requests (function 06) the module has received.
template <class Line> QStringList writes(Line& sim)
{
    QStringList out;
    for (const QString& r : sim.requests()) {
        if (r.mid(3, 2) == QStringLiteral("06"))
            out << r;
    }
    return out;
}

/// The window on the fixture's line, its port open at 9600 and station 1.
#define LOAD_RIG(f, rig)                                                                           \
    auto& rig = (f).load();                                                                        \
    QVERIFY(rig.open());                                                                           \
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")))

/// Chooses the menu item with `path` as the file; the window it opened.
template <class Rig> ConfigWindow* choose(Rig& rig, const char* action, const QString& path)
{
    rig.w->askProfilePath = [path](bool) { return path; };
    rig.w->action(QString::fromLatin1(action))->trigger();
    return rig.w->template findChild<ConfigWindow*>();
}

/// Waits for the window to reach `stage` (generous: a full read is 27
/// requests at 9600 on a busy machine).
template <class Rig>
bool waitStage(Rig& rig, ConfigWindow* w, ConfigWindow::Stage stage, int ms = 60000)
{
    QPointer<ConfigWindow> guard(w);
    return rig.waitFor([&] { return !guard || guard->stage() == stage; }, ms) && guard &&
           guard->stage() == stage;
}

} // namespace

class tst_configwindow : public QObject
{
    Q_OBJECT
private slots:
    void saveThenLoadIsEqual_data() { rigRows(); }
    void saveThenLoadIsEqual();
    void loadConfirmation_data();
    void loadConfirmation();
    void badFile_data();
    void badFile();
    void interruptedApply_data();
    void interruptedApply();
    void requestButtonsWaitWhileRunning_data() { rigRows(); }
    void requestButtonsWaitWhileRunning();
    void responseTimeoutForSlowModules_data();
    void responseTimeoutForSlowModules();
    void signalChannelLimitsHaveNoUnit_data() { rigRows(); }
    void signalChannelLimitsHaveNoUnit();
    void fileErrorsInWindowLanguage_data();
    void fileErrorsInWindowLanguage();
};

void tst_configwindow::saveThenLoadIsEqual()
{
    QFETCH(bool, onTheLine);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        auto& sim = f.line();
        LOAD_RIG(f, rig);
        const QString path = f.dir() + QStringLiteral("/saved.json");
        ConfigWindow* w = choose(rig, "actionSaveProfile", path);
        QVERIFY(w);
        QVERIFY(waitStage(rig, w, ConfigWindow::Stage::Done));
        QVERIFY2(w->succeeded(), qPrintable(w->status()));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const profile::Parsed parsed = profile::parse(file.readAll());
        QVERIFY2(parsed, qPrintable(parsed.error));
        QCOMPARE(parsed.settings->keys().size(), profile::allKeys().size());
        // Values as the module holds them.
        QCOMPARE(parsed.settings->value(device::Item::InputType, 1),
                 std::optional<qint64>(sim.read(QStringLiteral("3 0xDD")).toInt()));
        QCOMPARE(parsed.settings->value(device::Item::Rate, 3),
                 std::optional<qint64>(sim.read(QStringLiteral("3 0x25B")).toInt()));
        QCOMPARE(parsed.settings->value(device::Item::Station), std::optional<qint64>(1));
        // The file names the module it was read from, and when.
        QCOMPARE(parsed.origin.moduleId,
                 std::optional<quint16>(quint16(sim.read(QStringLiteral("3 0x21")).toInt())));
        QVERIFY(parsed.origin.readAt.isValid());
        QVERIFY(qAbs(parsed.origin.readAt.secsTo(QDateTime::currentDateTimeUtc())) < 120);
        // Every read in the monitor, as for a button: the settings and the ID.
        const QStringList reads = sim.requests();
        QCOMPARE(reads.size(), profile::allKeys().size() + 1);
        for (const QString& r : reads)
            QVERIFY2(rig.w->monitorText().contains(ConsoleRig::sentLines(r)), qPrintable(r));
        QVERIFY(rig.messages.isEmpty());
        // The job's requests are counted apart from the window's own and are in
        // its communication log, and its "读取配置中…" is gone with it.
        QCOMPARE(rig.w->jobCounts(),
                 QStringLiteral("任务的请求 %1  成功 %1  失败 0").arg(reads.size()));
        QCOMPARE(rig.w->statusCounts(), QStringLiteral("请求 0  成功 0  失败 0"));
        QCOMPARE(rig.w->commLog().size(), int(reads.size()));
        QCOMPARE(rig.w->commLog().last().source, w->windowTitle());
        QVERIFY(!rig.w->commLog().last().reply.isEmpty());
        QVERIFY2(!rig.w->statusOutcome().contains(QStringLiteral("读取配置中")),
                 qPrintable(rig.w->statusOutcome()));
        screenshot(w, "config-saved");
        QPointer<ConfigWindow> saved = w;
        w->close();
        QVERIFY(simrigs::waitWithDeletes(
            rig, [&] { return saved.isNull(); }, 5000)); // the next window found is the load's

        // The same module against the saved file: nothing differs, nothing written.
        ConfigWindow* load = choose(rig, "actionLoadProfile", path);
        QVERIFY(load);
        QVERIFY(waitStage(rig, load, ConfigWindow::Stage::Done));
        QVERIFY2(load->succeeded(), qPrintable(load->status()));
        QVERIFY(load->plan().steps.isEmpty());
        QVERIFY(writes(sim).isEmpty());
        const QString heading = load->findChild<QLabel*>(QStringLiteral("heading"))->text();
        QVERIFY2(heading.contains(QStringLiteral("模块 ID %1").arg(*parsed.origin.moduleId)),
                 qPrintable(heading));
        QPointer<ConfigWindow> loaded = load;
        load->close();
        QVERIFY(simrigs::waitWithDeletes(
            rig, [&] { return loaded.isNull(); }, 5000));

        // A file of the version before, without them, loads as it did.
        const QByteArray v1 = profile::write(*parsed.settings);
        QVERIFY(v1.contains("\"version\": 1,"));
        QVERIFY(writeFile(path, v1));
        ConfigWindow* old = choose(rig, "actionLoadProfile", path);
        QVERIFY(old);
        QVERIFY(waitStage(rig, old, ConfigWindow::Stage::Done));
        QVERIFY2(old->succeeded(), qPrintable(old->status()));
        QVERIFY(old->plan().steps.isEmpty());
        QVERIFY(writes(sim).isEmpty());
    });
}

void tst_configwindow::loadConfirmation_data()
{
    QTest::addColumn<bool>("onTheLine");
    QTest::addColumn<bool>("accept");
    // How long the module is deaf after its restart (ms).
    QTest::addColumn<int>("boot");
    QTest::newRow("accepted") << false << true << 0;
    QTest::newRow("cancelled") << false << false << 0;
    // Asked again only after the restart's pause: a module deaf for most of
    // it answers the read-back.
    QTest::newRow("accepted, the module deaf 800 ms after its restart") << false << true << 800;
    QTest::newRow("accepted, on the line") << true << true << 0;
}

void tst_configwindow::loadConfirmation()
{
    QFETCH(bool, onTheLine);
    QFETCH(bool, accept);
    QFETCH(int, boot);
    const QStringList args = SimArgs + QStringList{QStringLiteral("--boot"), QString::number(boot)};
    onEitherRig(onTheLine, args, [&](auto& f) {
        auto& sim = f.line();
        LOAD_RIG(f, rig);
        const QString path = f.dir() + QStringLiteral("/profile.json");
        QVERIFY(writeFile(path, ChangingProfile));
        QPointer<ConfigWindow> w = choose(rig, "actionLoadProfile", path);
        QVERIFY(w);
        QVERIFY(waitStage(rig, w, ConfigWindow::Stage::Review));
        // The differences, in the order they will be written; nothing written yet.
        const QStringList rows = w->rows();
        QCOMPARE(rows.size(), 5);
        QVERIFY2(rows.at(0).startsWith(QStringLiteral("CH1 偏移值|0.0 °C|1.5 °C|")),
                 qPrintable(rows.at(0)));
        QVERIFY2(rows.at(1).startsWith(QStringLiteral("CH2 速率|")), qPrintable(rows.at(1)));
        QVERIFY2(rows.at(2).startsWith(QStringLiteral("CH3 上限值|")), qPrintable(rows.at(2)));
        QVERIFY2(rows.at(3).startsWith(QStringLiteral("站地址|1|7|")), qPrintable(rows.at(3)));
        QVERIFY(w->plan().steps.at(4).isRestart());
        QVERIFY(writes(sim).isEmpty());
        QVERIFY(w->writeButton()->isEnabled());
        if (accept)
            screenshot(w, "config-review");
        // While the user decides, the window's own buttons work.
        QVERIFY(!rig.w->cycleLent());

        if (!accept) {
            w->closeButton()->click();
            QVERIFY(simrigs::waitWithDeletes(
                rig, [&] { return w.isNull(); }, 5000));
            rig.pass(300);
            QVERIFY(writes(sim).isEmpty());
            QCOMPARE(sim.read(QStringLiteral("3 0x1E")), QStringLiteral("1"));
            QCOMPARE(sim.read(QStringLiteral("3 0x2F8")), QStringLiteral("0"));
            QVERIFY(rig.messages.isEmpty());
            return;
        }

        QSignalSpy progress(w->progress(), &QProgressBar::valueChanged);
        w->writeButton()->click();
        QVERIFY(waitStage(rig, w, ConfigWindow::Stage::Done, 90000));
        QVERIFY2(w->succeeded(), qPrintable(w->status()));
        QCOMPARE(w->progress()->value(), w->progress()->maximum());
        QVERIFY(progress.size() >= 5); // one step each, then the read-back
        QCOMPARE(writes(sim).size(), 5);
        QCOMPARE(sim.read(QStringLiteral("3 0x2F8")), QStringLiteral("15"));
        QCOMPARE(sim.read(QStringLiteral("3 0x1E")), QStringLiteral("7"));
        for (int i = 0; i < 4; ++i)
            QVERIFY2(w->rows().at(i).endsWith(QStringLiteral("|已写入|正确")),
                     qPrintable(w->rows().at(i)));
        QVERIFY2(w->rows().at(4).endsWith(QStringLiteral("|模块在新设置下应答")),
                 qPrintable(w->rows().at(4)));
        // The window now talks to the module at its new station, and says so.
        QCOMPARE(rig.shown(QStringLiteral("Slaveaddr")), QStringLiteral("7"));
        const QString heading = w->findChild<QLabel*>(QStringLiteral("heading"))->text();
        QVERIFY2(heading.startsWith(QStringLiteral("站地址 7 ")), qPrintable(heading));
        QVERIFY(!rig.w->cycleLent());
        QVERIFY(rig.messages.isEmpty());
        screenshot(w, "config-applied");
    });
}

void tst_configwindow::badFile_data()
{
    QTest::addColumn<bool>("onTheLine");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("not json") << false << QByteArray("station = 5\n") << QString();
    QTest::newRow("unknown key")
        << false << QByteArray(R"({"format":"tk40m-config","version":1,"module":{"speed":9600}})")
        << QStringLiteral("module.speed");
    QTest::newRow("offset out of range")
        << false
        << QByteArray(R"({"format":"tk40m-config","version":1,"channels":{"CH2":{"offset":13.0}}})")
        << QStringLiteral("CH2 偏移值（channels.CH2.offset）：13.0 超出 -12.8..12.7");
    QTest::newRow("newer version")
        << false << QByteArray(R"({"format":"tk40m-config","version":3})")
        << QStringLiteral("version");
    QTest::newRow("too large") << false << QByteArray(profile::MaxFileSize + 10, ' ') << QString();
    // The size told is the file's own, not the length read to find it out.
    for (const int size : {65540, 65541})
        QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(size)))
            << false << QByteArray(size, ' ')
            << QStringLiteral("文件有 %1 字节，多于配置文件允许的 65536 字节").arg(size);
    QTest::newRow("a 43000 baud profile")
        << false << QByteArray(R"({"format":"tk40m-config","version":1,"module":{"baud":43000}})")
        << QStringLiteral("module.baud");
}

void tst_configwindow::badFile()
{
    QFETCH(bool, onTheLine);
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        auto& sim = f.line();
        LOAD_RIG(f, rig);
        const QString path = f.dir() + QStringLiteral("/bad.json");
        QVERIFY(writeFile(path, file));
        QPointer<ConfigWindow> w = choose(rig, "actionLoadProfile", path);
        if (w) {
            // A file that reads but can't be applied: refused after the module
            // was read, before anything is written.
            QVERIFY(waitStage(rig, w, ConfigWindow::Stage::Done));
            QVERIFY(!w->succeeded());
            QVERIFY(!w->writeButton()->isEnabled());
        } else {
            // Refused as it was read: nothing sent at all.
            rig.pass(300);
            QVERIFY(sim.requests().isEmpty());
        }
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY2(rig.messages.first().contains(QStringLiteral("未写入任何设置")),
                 qPrintable(rig.messages.first()));
        QVERIFY2(rig.messages.first().contains(message), qPrintable(rig.messages.first()));
        QVERIFY(writes(sim).isEmpty());
    });
}

void tst_configwindow::interruptedApply_data()
{
    QTest::addColumn<bool>("onTheLine");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<QString>("maybe");
    QTest::addColumn<QString>("recorded");
    QTest::newRow("module refuses")
        << false << QStringLiteral("fault exception 4") << int(profile::Outcome::Refused)
        << QStringLiteral("被拒绝（异常 04）") << QStringLiteral("已写入 1 项，失败 1 项")
        << QString() << records::outcome::Fail;
    QTest::newRow("module refuses, on the line")
        << true << QStringLiteral("fault exception 4") << int(profile::Outcome::Refused)
        << QStringLiteral("被拒绝（异常 04）") << QStringLiteral("已写入 1 项，失败 1 项")
        << QString() << records::outcome::Fail;
    // The write went out and nothing confirmed it, not even its register
    // read back: the module may hold it, counted apart from the failures; the
    // apply was cut short, not failed.
    QTest::newRow("module takes the write but stops answering")
        << false << QStringLiteral("fault noreply") << int(profile::Outcome::MaybeWritten)
        << QStringLiteral("写入可能已生效（无应答）") << QStringLiteral("已写入 1 项，失败 0 项")
        << QStringLiteral("1 项写入可能已生效（无应答）") << records::outcome::Interrupted;
    // An echo of another value confirms nothing and refuses nothing: the
    // register read back says the module holds the value sent.
    QTest::newRow("module takes the write, echoes another value")
        << false << QStringLiteral("fault echo-value") << int(profile::Outcome::MaybeWritten)
        << QStringLiteral("已写入（回显不符，读回确认）")
        << QStringLiteral("已写入 2 项，失败 0 项") << QString() << records::outcome::Interrupted;
    // No echo, but the register read back holds the value: written.
    QTest::newRow("module takes the write, its echo lost")
        << false << QStringLiteral("fault noreply-writes") << int(profile::Outcome::MaybeWritten)
        << QStringLiteral("已写入（无回显，读回确认）") << QStringLiteral("已写入 2 项，失败 0 项")
        << QString() << records::outcome::Interrupted;
}

void tst_configwindow::interruptedApply()
{
    QFETCH(bool, onTheLine);
    QFETCH(QString, fault);
    QFETCH(int, outcome);
    QFETCH(QString, cell);
    QFETCH(QString, counts);
    QFETCH(QString, maybe);
    QFETCH(QString, recorded);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        auto& sim = f.line();
        LOAD_RIG(f, rig);
        const QString db = f.dir() + QStringLiteral("/records.sqlite");
        {
            QSettings settings(f.dir() + QStringLiteral("/console.conf"), QSettings::IniFormat);
            setRecordsLocation(settings, db);
        }
        const QString path = f.dir() + QStringLiteral("/profile.json");
        QVERIFY(writeFile(path, ChangingProfile));
        QPointer<ConfigWindow> w = choose(rig, "actionLoadProfile", path);
        QVERIFY(w);
        QVERIFY(waitStage(rig, w, ConfigWindow::Stage::Review));
        // The fault strikes once the first write has been echoed.
        connect(w->progress(), &QProgressBar::valueChanged, w, [&](int value) {
            if (value == 1)
                sim.command(fault);
        });
        w->writeButton()->click();
        QVERIFY(waitStage(rig, w, ConfigWindow::Stage::Done, 90000));
        QVERIFY(!w->succeeded());

        const QList<profile::StepResult> results = w->results();
        QCOMPARE(results.size(), 5);
        QCOMPARE(results.at(0).outcome, profile::Outcome::Written);
        QCOMPARE(int(results.at(1).outcome), outcome);
        for (int i = 2; i < results.size(); ++i)
            QCOMPARE(results.at(i).outcome, profile::Outcome::NotSent);
        const QStringList rows = w->rows();
        QVERIFY2(rows.at(0).endsWith(QStringLiteral("|已写入|")), qPrintable(rows.at(0)));
        QVERIFY2(rows.at(1).endsWith(QLatin1Char('|') + cell + QLatin1Char('|')),
                 qPrintable(rows.at(1)));
        for (int i = 2; i < rows.size(); ++i)
            QVERIFY2(rows.at(i).endsWith(QStringLiteral("|未写入|")), qPrintable(rows.at(i)));
        // Told exactly: one written, one failed, three not written.
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY2(rig.messages.first().contains(counts), qPrintable(rig.messages.first()));
        if (maybe.isEmpty())
            QVERIFY2(!rig.messages.first().contains(QStringLiteral("可能已生效")),
                     qPrintable(rig.messages.first()));
        else
            QVERIFY2(rig.messages.first().contains(maybe), qPrintable(rig.messages.first()));
        QVERIFY2(rig.messages.first().contains(QStringLiteral("未写入 3 项")),
                 qPrintable(rig.messages.first()));
        QVERIFY2(rig.messages.first().contains(QStringLiteral("CH2 速率")),
                 qPrintable(rig.messages.first()));
        // What came in place of the echo is told as it came.
        if (fault == QLatin1String("fault echo-value"))
            QVERIFY2(rig.messages.first().contains(QStringLiteral("的回显不是所写的值")) &&
                         !rig.messages.first().contains(QStringLiteral("没有回显")),
                     qPrintable(rig.messages.first()));
        screenshot(w, outcome == int(profile::Outcome::Refused) ? "config-interrupted"
                                                                : "config-maybe-written");
        // The line settings never went out.
        QCOMPARE(sim.command(QStringLiteral("fault none")), QStringLiteral("ok"));
        QCOMPARE(sim.read(QStringLiteral("3 0x1E")), QStringLiteral("1"));
        QCOMPARE(sim.read(QStringLiteral("3 0x2F8")), QStringLiteral("15"));
        QCOMPARE(writes(sim).size(), 2);
        QVERIFY(!rig.w->cycleLent());
        // Recorded as it ended: a refusal fails, a cut-short apply is interrupted.
        QString error;
        auto store = records::Store::open(db, &error);
        QVERIFY2(store, qPrintable(error));
        const auto jobs = store->find(records::Filter{}, &error);
        QVERIFY2(jobs && jobs->size() == 1, qPrintable(error));
        QCOMPARE(jobs->first().outcome, recorded);
    });
}

void tst_configwindow::requestButtonsWaitWhileRunning()
{
    QFETCH(bool, onTheLine);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        LOAD_RIG(f, rig);
        const QString path = f.dir() + QStringLiteral("/saved.json");
        ConfigWindow* w = choose(rig, "actionSaveProfile", path);
        QVERIFY(w);
        QVERIFY(simrigs::waitWithDeletes(
            rig, [&] { return rig.w->cycleLent(); }, 5000));
        QVERIFY(!rig.button(QStringLiteral("Command20"))->isEnabled());
        QVERIFY(!rig.button(QStringLiteral("cmdClosePort"))->isEnabled());
        // A second job can't take the cycle while this one holds it.
        QVERIFY(!rig.w->lendCycle(QStringLiteral("x")));
        QVERIFY(waitStage(rig, w, ConfigWindow::Stage::Done));
        QVERIFY(!rig.w->cycleLent());
        QVERIFY(rig.button(QStringLiteral("Command20"))->isEnabled());
        QVERIFY(rig.button(QStringLiteral("cmdClosePort"))->isEnabled());
        QVERIFY(rig.clickAndWait(QStringLiteral("Command20")));
    });
}

void tst_configwindow::responseTimeoutForSlowModules_data()
{
    QTest::addColumn<bool>("onTheLine");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("saved");
    QTest::newRow("default") << false << 0 << false;
    QTest::newRow("600 ms") << false << 600 << true;
}

void tst_configwindow::responseTimeoutForSlowModules()
{
    QFETCH(bool, onTheLine);
    QFETCH(int, timeout);
    QFETCH(bool, saved);
    const QStringList args =
        SimArgs + QStringList{QStringLiteral("--turnaround"), QStringLiteral("400")};
    onEitherRig(onTheLine, args, [&](auto& f) {
        {
            QSettings settings(f.dir() + QStringLiteral("/console.conf"), QSettings::IniFormat);
            JobSettings jobs;
            jobs.responseTimeout = std::chrono::milliseconds(timeout);
            jobs.save(settings);
        }
        LOAD_RIG(f, rig);
        const QString path = f.dir() + QStringLiteral("/saved.json");
        ConfigWindow* w = choose(rig, "actionSaveProfile", path);
        QVERIFY(w);
        QVERIFY(waitStage(rig, w, ConfigWindow::Stage::Done, 120000));
        // A module slower than the buttons' turnaround is read whole within the
        // chosen time-out; with the default its first read goes unanswered.
        QCOMPARE(w->succeeded(), saved);
        QCOMPARE(QFile::exists(path), saved);
    });
}

// A signal channel's limits are values of its scaled range, not mA: the
// review shows them without a unit, a thermometer's in °C.
void tst_configwindow::signalChannelLimitsHaveNoUnit()
{
    QFETCH(bool, onTheLine);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        LOAD_RIG(f, rig);
        const QString path = f.dir() + QStringLiteral("/signal.json");
        QVERIFY(writeFile(path, R"({"format":"tk40m-config","version":1,
            "channels":{"CH1":{"input-type":"4~20mA","upper-limit":250.0},
                        "CH2":{"upper-limit":150.0}}})"));
        QPointer<ConfigWindow> w = choose(rig, "actionLoadProfile", path);
        QVERIFY(w);
        QVERIFY(waitStage(rig, w, ConfigWindow::Stage::Review));
        const QStringList rows = w->rows();
        const QString all = rows.join(QLatin1Char('\n'));
        QVERIFY2(rows.filter(QStringLiteral("CH1 输入类型|PT100|4~20mA|")).size() == 1,
                 qPrintable(all));
        const QStringList ch1 = rows.filter(QStringLiteral("CH1 上限值|"));
        QCOMPARE(ch1.size(), 1);
        // The module's value is a thermometer's (°C); the file's, under 4~20mA, has no unit.
        QVERIFY2(ch1.first().contains(QStringLiteral(" °C|250.0|")), qPrintable(ch1.first()));
        QVERIFY2(!ch1.first().contains(QStringLiteral("mA")), qPrintable(ch1.first()));
        const QStringList ch2 = rows.filter(QStringLiteral("CH2 上限值|"));
        QCOMPARE(ch2.size(), 1);
        QVERIFY2(ch2.first().contains(QStringLiteral("|150.0 °C|")), qPrintable(ch2.first()));
        w->close();
    });
}

void tst_configwindow::fileErrorsInWindowLanguage_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("text");
    const QByteArray head = R"({"format":"tk40m-config","version":1,)";
    QTest::newRow("offset out of range")
        << head + R"("channels":{"CH1":{"offset":13.0}}})"
        << QStringLiteral("CH1 偏移值（channels.CH1.offset）：13.0 超出 -12.8..12.7");
    QTest::newRow("two decimals")
        << head + R"("channels":{"CH4":{"lower-limit":1.25}}})"
        << QStringLiteral("CH4 下限值（channels.CH4.lower-limit）：1.25 的小数多于一位");
    QTest::newRow("unknown parity name")
        << head + R"("module":{"parity":"MARK"}})"
        << QStringLiteral("校验（module.parity）：“MARK”不是 NONE, ODD, EVEN 之一");
    QTest::newRow("not a number") << head + R"("module":{"station":"7"}})"
                                  << QStringLiteral("站地址（module.station）：\"7\" 不是数");
    QTest::newRow("unknown key") << head + R"("module":{"speed":9600}})"
                                 << QStringLiteral("module.speed：未知的键（可用的键：");
    QTest::newRow("not JSON") << QByteArray("station = 5") << QStringLiteral("文件不是 JSON：");
    QTest::newRow("read-at") << QByteArray(R"({"format":"tk40m-config","version":2,"read-at":"x"})")
                             << QStringLiteral(
                                    "read-at：\"x\" 不是 UTC 时间（如 2027-01-03T05:40:11Z）");
    QTest::newRow("newer version") << QByteArray(R"({"format":"tk40m-config","version":3})")
                                   << QStringLiteral("version：3 比本软件能读的版本（2）新");
}

// What the profile library says of a file, as the window tells it.
void tst_configwindow::fileErrorsInWindowLanguage()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, text);
    const profile::Parsed parsed = profile::parse(file);
    QVERIFY(!parsed);
    const QString shown = ConfigWindow::fileErrorText(parsed.error);
    QVERIFY2(shown.startsWith(text), qPrintable(parsed.error + QStringLiteral(" → ") + shown));
}

QTEST_MAIN(tst_configwindow)
#include "tst_configwindow.moc"
