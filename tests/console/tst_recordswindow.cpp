// The console's records: an applied configuration leaves its record (module
// ID, settings before and after, outcome), 文件 → 记录… finds it by module
// ID and shows and exports it; a record that can't be written is said while
// the job's own outcome stands; stored text is shown as text.
#include "simprocess.h"

#include "configwindow.h"
#include "jobrecorder.h"
#include "recordswindow.h"
#include "screenshot.h"
#include "store.h"

#include <QAction>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QtTest>

namespace
{

// Both values are meant to differ from what the simulator starts with: its station is 1, so a 7
// afterwards shows that the write took place.
const QByteArray ChangingProfile = R"({
  "format": "tk40m-config",
  "version": 1,
  "module": { "station": 7 },
  "channels": { "CH1": { "offset": 1.5 } }
})";

// False if the file can't be opened or not all bytes are accepted. The file is closed on return,
// so the caller can hand its path on at once.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

/// Sets where the console keeps its records, in the rig's settings file.
void useRecords(const QString& settingsDir, const QString& where)
{
    // The tests call this before they make the ConsoleRig on the same folder. The QSettings object
    // ends with the function, which puts the change into the file.
    QSettings s(settingsDir + QStringLiteral("/console.conf"), QSettings::IniFormat);
    setRecordsLocation(s, where);
}

/// Loads `path` from the File menu and writes it; the window when done.
ConfigWindow* apply(ConsoleRig& rig, const QString& path)
{
    // Answers the question for a path in place of a file dialog, which would wait for a user.
    rig.w->askProfilePath = [path](bool) { return path; };
    rig.w->action(QStringLiteral("actionLoadProfile"))->trigger();
    // A QPointer turns null if the window is deleted while the event loop runs, so the waits below
    // can test it before each use.
    QPointer<ConfigWindow> w = rig.w->findChild<ConfigWindow*>();
    // Three ways to give up: no window came, the review stage wasn't reached within 60 s, or the
    // window went away during the wait, which also ends it early.
    if (!w ||
        !QTest::qWaitFor([&] { return !w || w->stage() == ConfigWindow::Stage::Review; }, 60000) ||
        !w)
        return nullptr;
    w->writeButton()->click();
    // Done may mean success or failure; the caller asks succeeded(). If the window went away here
    // the wait ends too, and the null pointer returned tells the caller.
    if (!QTest::qWaitFor([&] { return !w || w->stage() == ConfigWindow::Stage::Done; }, 90000))
        return nullptr;
    return w;
}

} // namespace

// Four of the tests run a job against the simulator process and are skipped where it can't start.
// storedTextShownAsText() and editedRecordFound() fill the database themselves and need no module.
class tst_recordswindow : public QObject
{
    Q_OBJECT
private slots:
    void appliedConfigurationIsRecordedAndFound();
    void stoppedApplyIsRecordedInterrupted();
    void applyRefusedWhenNoRecordCanBeKept();
    void storedTextShownAsText();
    void editedRecordFound();
    void recordNotKeptSaidInChinese();
};

void tst_recordswindow::appliedConfigurationIsRecordedAndFound()
{
    SimProcess sim;
    // The ID is set here so that the record can be checked against a known number further down.
    if (!sim.start(QStringList{QStringLiteral("--no-drift"), QStringLiteral("--id"),
                               QStringLiteral("11992")}))
        QSKIP("no pseudo-terminal for the module simulator here");
    const QString db = sim.dir() + QStringLiteral("/records.sqlite");
    useRecords(sim.dir(), db);
    ConsoleRig rig(sim.link(), sim.dir());
    QVERIFY(rig.open());
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
    const QString path = sim.dir() + QStringLiteral("/profile.json");
    QVERIFY(writeFile(path, ChangingProfile));
    ConfigWindow* w = apply(rig, path);
    QVERIFY(w);
    QVERIFY2(w->succeeded(), qPrintable(w->status()));
    QVERIFY(rig.messages.isEmpty());

    QString error;
    // Opens the database a second time, beside the console, so the record is checked as stored and
    // not as the window remembers it.
    auto store = records::Store::open(db, &error);
    QVERIFY2(store, qPrintable(error));
    const auto jobs = store->find(records::Filter{}, &error);
    QVERIFY2(jobs, qPrintable(error));
    QCOMPARE(jobs->size(), 1);
    const records::Job& j = jobs->first();
    QCOMPARE(j.kind, records::Kind::ConfigApply);
    QCOMPARE(j.outcome, records::outcome::Pass);
    // Written as an optional so that both sides have the same type and a record without an ID
    // fails the comparison.
    QCOMPARE(j.moduleId, std::optional<quint16>(11992));
    // The station after the write: the job began at 1 and the profile moved the module to 7. A
    // stopped job keeps 1, see stoppedApplyIsRecordedInterrupted().
    QCOMPARE(j.station, std::optional<int>(7));
    QCOMPARE(j.line, QStringLiteral("9600 8N1"));
    QCOMPARE(j.sourceFile, path);
    QVERIFY2(j.sourceHash.startsWith(QStringLiteral("sha256:")), qPrintable(j.sourceHash));
    QVERIFY2(j.port.startsWith(QStringLiteral("COM1 ")), qPrintable(j.port));
    QVERIFY2(j.programVersion.startsWith(QStringLiteral("tk40m-console ")),
             qPrintable(j.programVersion));
    // The two snapshots are JSON laid out like the profile, module and channels at the top, so the
    // same path leads to the old station 1 and the new 7.
    const QJsonObject before = QJsonDocument::fromJson(j.settingsBefore).object();
    const QJsonObject after = QJsonDocument::fromJson(j.settingsAfter).object();
    QCOMPARE(before.value("module").toObject().value("station").toInt(), 1);
    QCOMPARE(after.value("module").toObject().value("station").toInt(), 7);
    QCOMPARE(after.value("channels").toObject().value("CH1").toObject().value("offset").toDouble(),
             1.5);
    // Another job of another module in the same records, to be filtered out.
    records::Job other = records::startingJob(records::Kind::Provision, "tk40m 1.0");
    other.moduleId = 11993;
    other.outcome = records::outcome::Fail;
    other.reason = QStringLiteral("no reply");
    // finish() also takes a job that was never passed to begin(); this one is stored in a single
    // step. Being the later job, it must be listed first.
    QVERIFY2(store->finish(&other, &error), qPrintable(error));

    // 文件 → 记录…: the newest first; found by module ID; its details.
    rig.w->action(QStringLiteral("actionRecords"))->trigger();
    auto* rw = rig.w->findChild<RecordsWindow*>();
    QVERIFY(rw);
    QCOMPARE(rw->table()->rowCount(), 2);
    // Columns are addressed by number: 1 is the module ID, 2 the station, 3 the kind of job and 5
    // the outcome. Moving a column in the window means changing these.
    QCOMPARE(rw->table()->item(0, 1)->text(), QStringLiteral("11993"));
    QCOMPARE(rw->table()->item(0, 5)->text(), QStringLiteral("不合格"));
    QCOMPARE(rw->table()->item(1, 1)->text(), QStringLiteral("11992"));
    QCOMPARE(rw->table()->item(1, 2)->text(), QStringLiteral("7"));
    QCOMPARE(rw->table()->item(1, 3)->text(), QStringLiteral("配置写入"));
    QCOMPARE(rw->table()->item(1, 5)->text(), QStringLiteral("合格"));
    rw->findChild<QLineEdit*>(QStringLiteral("filterModuleId"))->setText(QStringLiteral("11992"));
    rw->findChild<QPushButton*>(QStringLiteral("searchButton"))->click();
    // Two jobs are stored, so one row shows that the filter took effect.
    QCOMPARE(rw->table()->rowCount(), 1);
    // Making a row the current one is what fills the details pane read next.
    rw->table()->setCurrentCell(0, 0);
    const QString details = rw->details()->toPlainText();
    QVERIFY2(details.contains(QStringLiteral("模块 ID：11992")), qPrintable(details));
    QVERIFY2(details.contains(QStringLiteral("\"station\": 7")), qPrintable(details));
    QVERIFY2(details.contains(QStringLiteral("结束：")), qPrintable(details));
    screenshot(rw, QStringLiteral("records"));
    // Export: the jobs the filter finds.
    const QString csv = sim.dir() + QStringLiteral("/records.csv");
    // Stands in for the save dialog, as askProfilePath does for the open dialog.
    rw->askExportPath = [csv] { return csv; };
    rw->findChild<QPushButton*>(QStringLiteral("exportCsvButton"))->click();
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    // The text ends in a line break, so split() gives an empty last part. An export that ignored
    // the filter would give 4.
    QCOMPARE(lines.size(), 3); // header, one job, the end
    // The commas at both ends make these whole fields: ",11992,7,pass," can't match inside a
    // longer number. The file holds the stored word "pass" where the table shows 合格.
    QVERIFY2(lines[1].contains(",config-apply,") && lines[1].contains(",11992,7,pass,"),
             lines[1].constData());
    QVERIFY2(rw->status()->text().contains(csv), qPrintable(rw->status()->text()));
    // A module ID that is none is said, nothing listed anew.
    rw->findChild<QLineEdit*>(QStringLiteral("filterModuleId"))->setText(QStringLiteral("70000"));
    // 70000 is above 65535, the largest 16-bit ID, so search() returns false and the reason goes
    // to the status line.
    QVERIFY(!rw->search());
    QVERIFY2(rw->status()->text().contains(QStringLiteral("0 到 65535")),
             qPrintable(rw->status()->text()));
}

void tst_recordswindow::stoppedApplyIsRecordedInterrupted()
{
    SimProcess sim;
    if (!sim.start(QStringList{QStringLiteral("--no-drift"), QStringLiteral("--id"),
                               QStringLiteral("4444")}))
        QSKIP("no pseudo-terminal for the module simulator here");
    const QString db = sim.dir() + QStringLiteral("/records.sqlite");
    useRecords(sim.dir(), db);
    ConsoleRig rig(sim.link(), sim.dir());
    QVERIFY(rig.open());
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
    const QString path = sim.dir() + QStringLiteral("/profile.json");
    QVERIFY(writeFile(path, ChangingProfile));
    // The steps of apply() are repeated here because that helper waits for the end of the job, and
    // this test has to step in before it.
    rig.w->askProfilePath = [path](bool) { return path; };
    rig.w->action(QStringLiteral("actionLoadProfile"))->trigger();
    QPointer<ConfigWindow> w = rig.w->findChild<ConfigWindow*>();
    QVERIFY(w);
    QTRY_VERIFY_WITH_TIMEOUT(w->stage() == ConfigWindow::Stage::Review, 60000);
    // "停止" while the first write awaits its reply: the rest is not sent.
    w->writeButton()->click();
    // Follows the write click with no wait in between, so the test itself gives the simulator's
    // reply no time to be handled.
    w->stopButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->stage() == ConfigWindow::Stage::Done, 60000);
    QVERIFY(!w->succeeded());
    QString error;
    auto store = records::Store::open(db, &error);
    QVERIFY2(store, qPrintable(error));
    const auto jobs = store->find(records::Filter{}, &error);
    // The result is tested before its size, because a failed find() gives an empty one that must
    // not be dereferenced.
    QVERIFY2(jobs && jobs->size() == 1, qPrintable(error));
    const records::Job& j = jobs->first();
    QCOMPARE(j.outcome, records::outcome::Interrupted);
    QVERIFY2(j.reason.contains(QStringLiteral("已停止")), qPrintable(j.reason));
    QCOMPARE(j.moduleId, std::optional<quint16>(4444));
    QCOMPARE(j.station, std::optional<int>(1));
    // An interrupted job is closed all the same: it has an end time and a reason, but no settings
    // from afterwards, as the next line checks.
    QVERIFY(j.ended.isValid());
    QVERIFY(j.settingsAfter.isEmpty());
    // Asks the simulator itself, past the window and the record, so the check doesn't depend on
    // what either of them says was sent.
    QCOMPARE(sim.read(QStringLiteral("3 0x1E")), QStringLiteral("1"));
}

void tst_recordswindow::applyRefusedWhenNoRecordCanBeKept()
{
    SimProcess sim;
    if (!sim.start(QStringList{QStringLiteral("--no-drift")}))
        QSKIP("no pseudo-terminal for the module simulator here");
    // No server where the settings say: nothing is written, the reason is
    // said in the window, and the user may write once the records are back.
    useRecords(sim.dir(), QStringLiteral("postgresql://tk40m@127.0.0.1:1/records"));
    ConsoleRig rig(sim.link(), sim.dir());
    QVERIFY(rig.open());
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
    const QString path = sim.dir() + QStringLiteral("/profile.json");
    QVERIFY(writeFile(path, ChangingProfile));
    rig.w->askProfilePath = [path](bool) { return path; };
    rig.w->action(QStringLiteral("actionLoadProfile"))->trigger();
    QPointer<ConfigWindow> w = rig.w->findChild<ConfigWindow*>();
    QVERIFY(w);
    QVERIFY(
        QTest::qWaitFor([&] { return !w || w->stage() == ConfigWindow::Stage::Review; }, 60000));
    QVERIFY(w);
    w->writeButton()->click();
    // Checked straight after the click, with no wait: the refusal comes before the window leaves
    // the review stage, and the button stays usable for another try.
    QCOMPARE(w->stage(), ConfigWindow::Stage::Review);
    QVERIFY(w->writeButton()->isEnabled());
    // Only the start and the end are compared, since the text between them is the reason for the
    // failed connection and its wording can differ between systems.
    QVERIFY2(w->status().startsWith(QStringLiteral("此次写入的记录无法保存：记录 "
                                                   "postgresql://tk40m@127.0.0.1:1/records：")),
             qPrintable(w->status()));
    QVERIFY2(w->status().endsWith(QStringLiteral("。未写入任何设置。")), qPrintable(w->status()));
    // The reason stands in the job window alone; a message box as well would be recorded here.
    QVERIFY(rig.messages.isEmpty());
    QCOMPARE(sim.read(QStringLiteral("3 0x1E")), QStringLiteral("1"));
}

void tst_recordswindow::storedTextShownAsText()
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("records.sqlite"));
    QString error;
    {
        // The block lets go of the store before the console opens the same file.
        auto store = records::Store::open(db, &error);
        QVERIFY2(store, qPrintable(error));
        records::Job j = records::startingJob(records::Kind::Verification, "tk40m 1.0");
        j.moduleId = 5;
        // One string for several dangers: a quote that would end an SQL literal, an escape
        // sequence for terminals, and a line break that could pass for a new line of the details.
        j.operatorName = QStringLiteral("x'); DROP TABLE jobs; --\x1b[2J\r\nfake");
        // No known outcome, so the table has no translation for it and shows the stored text, with
        // the line break made visible.
        j.outcome = QStringLiteral("pass\nforged");
        records::Point p;
        p.channel = 0;
        p.reference = QStringLiteral("<b>bold</b>\x07");
        p.pass = true;
        j.points << p;
        QVERIFY2(store->finish(&j, &error), qPrintable(error));
    }
    useRecords(dir.path(), db);
    // The records need no module, so no port is opened in this test and /dev/null serves as the
    // link.
    ConsoleRig rig(QStringLiteral("/dev/null"), dir.path());
    rig.w->action(QStringLiteral("actionRecords"))->trigger();
    auto* rw = rig.w->findChild<RecordsWindow*>();
    QVERIFY(rw);
    QCOMPARE(rw->table()->rowCount(), 1);
    // The doubled backslash in the source stands for one: the cell shows a backslash and an "n",
    // not a line break.
    QCOMPARE(rw->table()->item(0, 5)->text(), QStringLiteral("pass\\nforged"));
    rw->table()->setCurrentCell(0, 0);
    const QString details = rw->details()->toPlainText();
    // The line feed is the one control character allowed, as it separates the pane's own lines. A
    // raw escape, carriage return or bell from the stored text would fail here.
    for (const QChar c : details)
        QVERIFY2(c == QLatin1Char('\n') || c.unicode() >= 0x20, qPrintable(details));
    QVERIFY2(details.contains(QStringLiteral("x'); DROP TABLE jobs; --\\e[2J\\r\\nfake")),
             qPrintable(details));
    // The tags must appear as typed; read as markup they would be gone from the plain text. The
    // bell is shown by its number, where escape, return and line feed have letters.
    QVERIFY2(details.contains(QStringLiteral("<b>bold</b>\\x07")), qPrintable(details));
}

// 校验记录链: the same check as the client's, in the window: whole, then
// the job edited in the file is named.
void tst_recordswindow::editedRecordFound()
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("records.sqlite"));
    QString error;
    {
        auto store = records::Store::open(db, &error);
        QVERIFY2(store, qPrintable(error));
        // A new database numbers its jobs from 1, so i == 1, the only failed one, is job 2, the
        // one edited below.
        for (int i = 0; i < 3; ++i) {
            records::Job j = records::startingJob(records::Kind::Verification, "tk40m 1.0");
            j.moduleId = quint16(40 + i);
            // The same Job goes to begin() and then to finish(), so the second call ends the job
            // the first one started.
            QVERIFY2(store->begin(&j, &error), qPrintable(error));
            j.outcome = i == 1 ? records::outcome::Fail : records::outcome::Pass;
            QVERIFY2(store->finish(&j, &error), qPrintable(error));
        }
    }
    useRecords(dir.path(), db);
    ConsoleRig rig(QStringLiteral("/dev/null"), dir.path());
    rig.w->action(QStringLiteral("actionRecords"))->trigger();
    auto* rw = rig.w->findChild<RecordsWindow*>();
    QVERIFY(rw);
    auto* check = rw->findChild<QPushButton*>(QStringLiteral("checkChainButton"));
    QVERIFY(check);
    check->click();
    QVERIFY2(rw->status()->text().startsWith(QStringLiteral("记录链完整：3 个已结束的作业")),
             qPrintable(rw->status()->text()));
    {
        // A connection with a name of its own leaves the others in the process alone. This block
        // imitates a change made to the file by another program.
        QSqlDatabase edit = QSqlDatabase::addDatabase("QSQLITE", "editor");
        edit.setDatabaseName(db);
        QVERIFY(edit.open());
        QSqlQuery q(edit);
        // Turns the sealed "fail" of job 2 into "pass" and touches nothing else, so the check has
        // to notice a single changed field.
        QVERIFY(q.exec("UPDATE job_ends SET outcome = 'pass' WHERE job_id = 2"));
        q.finish();
        edit.close();
    }
    // Must come after the block: Qt wants the database and query objects gone before their
    // connection is removed, and warns that it is still in use otherwise.
    QSqlDatabase::removeDatabase("editor");
    check->click();
    // The count of whole jobs gives way to the first thing wrong, with the job's number. Of the
    // two seals in the text below only the form is checked: 64 hex digits, the 256 bits of a
    // SHA-256 at 4 bits each.
    QVERIFY2(rw->status()->text().startsWith(QStringLiteral("记录链不完整：作业 2 与封存时不符")),
             qPrintable(rw->status()->text()));
    // What is wrong, in the window's language; the seals as they are.
    QVERIFY2(rw->status()->text().contains(
                 QRegularExpression(QStringLiteral("（作业 2 与其封存值不再相符：结束后被改动过"
                                                   "（封存值 sha256:[0-9a-f]{64}，现为 "
                                                   "sha256:[0-9a-f]{64}）") +
                                    QStringLiteral("）$"))),
             qPrintable(rw->status()->text()));
    // The call used directly reports the broken chain by its return value, so code needn't read
    // the status text.
    QVERIFY(!rw->checkChain());
}

// A job window whose record can't be kept says why in Chinese, the place
// as it is named, and writes nothing.
void tst_recordswindow::recordNotKeptSaidInChinese()
{
    SimProcess sim;
    if (!sim.start(QStringList{QStringLiteral("--no-drift")}))
        QSKIP("no pseudo-terminal for the module simulator here");
    // A folder no one can make (not even root): below a device file.
    const QString db = QStringLiteral("/dev/null/records/records.sqlite");
    useRecords(sim.dir(), db);
    ConsoleRig rig(sim.link(), sim.dir());
    QVERIFY(rig.open());
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
    QString why;
    JobRecorder recorder;
    // Asks the recorder directly first, to pin down the bare reason; the job window is then
    // expected to put that same text between its own opening and closing words.
    QVERIFY(!recorder.ready(rig.w.get(), &why));
    QCOMPARE(why, QStringLiteral("记录 /dev/null/records/records.sqlite：无法创建文件夹 "
                                 "/dev/null/records"));
    const QString path = sim.dir() + QStringLiteral("/profile.json");
    QVERIFY(writeFile(path, ChangingProfile));
    rig.w->askProfilePath = [path](bool) { return path; };
    rig.w->action(QStringLiteral("actionLoadProfile"))->trigger();
    QPointer<ConfigWindow> w = rig.w->findChild<ConfigWindow*>();
    QVERIFY(w);
    QVERIFY(
        QTest::qWaitFor([&] { return !w || w->stage() == ConfigWindow::Stage::Review; }, 60000));
    QVERIFY(w);
    w->writeButton()->click();
    QCOMPARE(w->stage(), ConfigWindow::Stage::Review);
    // Compared whole, unlike the refused server connection above, because the full wording is
    // known here.
    QCOMPARE(w->status(), QStringLiteral("此次写入的记录无法保存：记录 "
                                         "/dev/null/records/records.sqlite：无法创建文件夹 "
                                         "/dev/null/records。未写入任何设置。"));
    QCOMPARE(sim.read(QStringLiteral("3 0x1E")), QStringLiteral("1"));
}

// Supplies main() with the application object the widgets need. The moc include below it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(tst_recordswindow)
#include "tst_recordswindow.moc"
