// The client's records against the simulated module: what provision and
// config apply keep, the records command, a job cut short, a record that
// can't be written (the job's outcome still printed), hostile text, and two
// benches writing into one PostgreSQL server.
#include "clirun.h"
#include "pgcluster.h"
#include "simprocess.h"
#include "store.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/mount.h>
#include <thread>

using testsupport::SimProcess;

namespace
{

const QString CliPath = QStringLiteral(TK40M_CLI_PATH);

using Run = testsupport::CliRun;
using testsupport::describe;

Run runCli(const QStringList& args, int timeoutMs = 30000)
{
    QProcess p;
    p.start(CliPath, args);
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("(did not finish)");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

/// A profile that moves a factory module to 19200 baud and sets CH2 to J.
const QByteArray Profile = "{\"format\":\"tk40m-config\",\"version\":1,"
                           "\"module\":{\"baud\":19200,\"station\":1},"
                           "\"channels\":{\"CH2\":{\"input-type\":\"J\"}}}";

/// Whether the process `pid` has the file `path` open.
bool hasOpen(qint64 pid, const QString& path)
{
    const QString file = QFileInfo(path).canonicalFilePath();
    QDirIterator fds(QStringLiteral("/proc/%1/fd").arg(pid), QDir::Files | QDir::System);
    while (!file.isEmpty() && fds.hasNext()) {
        if (QFileInfo(fds.next()).symLinkTarget() == file)
            return true;
    }
    return false;
}

/// A tmpfs of `size` on a temporary folder; mounted() false where not allowed.
class Tmpfs
{
public:
    explicit Tmpfs(const QByteArray& size)
    {
        mounted_ = ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0,
                           ("size=" + size).constData()) == 0;
    }
    ~Tmpfs()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool readOnly()
    {
        return ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs",
                       MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    QString filePath(const QString& n) const { return dir_.filePath(n); }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

} // namespace

class tst_CliRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void provisionAndApplyAreRecorded();
    void noRecord();
    void recordsCommandMistakes_data();
    void recordsCommandMistakes();
    void jobCutShort_data();
    void jobCutShort();
    void applyEndedByTheModule_data();
    void applyEndedByTheModule();
    void provisionLosesThePortFirst();
    void provisionOfASilentModuleClaimsNothing();
    void badAddressSendsNothing_data();
    void badAddressSendsNothing();
    void recordNotWritten_data();
    void recordNotWritten();
    void lockedForAWhileWaits();
    void hostileOperatorShownAsText();
    void twoBenchesIntoOnePostgres();
    void editedRecordFound();
    void readOnlyRecordsListed();
    void endSpooledThenSynced();

private:
    /// The address of a new database of its own on the PostgreSQL server
    /// the rows share, with PGPASSFILE set for it; empty with the reason in
    /// `*why`.
    QString freshPostgres(QString* why);

    QTemporaryDir dir_;
    QString profile_;
    QString db_;
    /// The server, started alongside the first rows (initdb and its start
    /// take about a second).
    testsupport::PgCluster pg_;
    std::thread pgStarting_;
    QString pgWhy_;
    int pgDatabases_ = 0;
};

QString tst_CliRecords::freshPostgres(QString* why)
{
    if (pgStarting_.joinable())
        pgStarting_.join();
    if (!pg_.running()) {
        *why = pgWhy_;
        return QString();
    }
    // The first takes the database the server was started with.
    const QString name = QStringLiteral("plant%1").arg(++pgDatabases_);
    if (pgDatabases_ > 1 && !pg_.createDatabase(name, why))
        return QString();
    qputenv("PGPASSFILE", QFile::encodeName(pg_.passFile()));
    return pg_.url(name);
}

void tst_CliRecords::initTestCase()
{
    QVERIFY(dir_.isValid());
    profile_ = dir_.filePath("p.json");
    QVERIFY(writeFile(profile_, Profile));
    // The default file of the programs started here is in the test's folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.filePath("data")));
    if (!testsupport::PgCluster::binDir().isEmpty())
        pgStarting_ = std::thread([this] {
            if (!pg_.start(QStringLiteral("plant1"), false, &pgWhy_) && pgWhy_.isEmpty())
                pgWhy_ = QStringLiteral("the server did not start");
        });
}

void tst_CliRecords::cleanupTestCase()
{
    if (pgStarting_.joinable())
        pgStarting_.join();
}

void tst_CliRecords::init()
{
    static int n = 0;
    db_ = dir_.filePath(QStringLiteral("records-%1.sqlite").arg(++n));
}

void tst_CliRecords::provisionAndApplyAreRecorded()
{
    SimProcess sim;
    QVERIFY(sim.start({"--no-drift", "--id", "4321"}));
    const QStringList prov{"-p", sim.path(), "provision", profile_,     "--new-station",
                           "12", "--db",     db_,         "--operator", "Li Wei"};
    Run r = runCli(prov);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(prov, r)));
    QVERIFY2(r.out.contains("\"result\":\"pass\""), qPrintable(describe(prov, r)));
    QVERIFY2(r.err.isEmpty(), qPrintable(describe(prov, r)));
    const QStringList apply{"-p",     sim.path(), "-b",     "19200",    "-a",   "12",
                            "config", "apply",    profile_, "--verify", "--db", db_};
    r = runCli(apply);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(apply, r)));
    // Not at factory settings any more: a provision that fails, recorded too.
    r = runCli(QStringList{"-t", "100", "-r", "0"} + prov);
    QVERIFY2(r.exitCode == 4, qPrintable(describe(prov, r)));

    QString error;
    auto store = records::Store::open(db_, &error);
    QVERIFY2(store, qPrintable(error));
    const auto jobs = store->find(records::Filter{}, &error);
    QVERIFY2(jobs, qPrintable(error));
    QCOMPARE(jobs->size(), 3);
    const records::Job& p = (*jobs)[0];
    QCOMPARE(p.kind, records::Kind::Provision);
    QCOMPARE(p.outcome, records::outcome::Pass);
    QCOMPARE(p.moduleId, std::optional<quint16>(4321));
    QCOMPARE(p.station, std::optional<int>(12));
    QCOMPARE(p.operatorName, QStringLiteral("Li Wei"));
    QCOMPARE(p.sourceFile, profile_);
    QVERIFY2(p.sourceHash.startsWith("sha256:") && p.sourceHash.size() == 7 + 64,
             qPrintable(p.sourceHash));
    QCOMPARE(p.port, sim.path());
    QCOMPARE(p.line, QStringLiteral("9600 8N1"));
    QVERIFY(p.programVersion.startsWith("tk40m "));
    QVERIFY(!p.host.isEmpty());
    QVERIFY(p.ended >= p.started);
    // Settings before and after as configuration files: factory, then the profile's.
    const QJsonObject before = QJsonDocument::fromJson(p.settingsBefore).object();
    const QJsonObject after = QJsonDocument::fromJson(p.settingsAfter).object();
    QCOMPARE(before.value("module").toObject().value("baud").toInt(), 9600);
    QCOMPARE(after.value("module").toObject().value("baud").toInt(), 19200);
    QCOMPARE(after.value("module").toObject().value("station").toInt(), 12);
    QCOMPARE(
        after.value("channels").toObject().value("CH2").toObject().value("input-type").toString(),
        QStringLiteral("J"));
    const records::Job& a = (*jobs)[1];
    QCOMPARE(a.kind, records::Kind::ConfigApply);
    QCOMPARE(a.outcome, records::outcome::Pass);
    QCOMPARE(a.moduleId, std::optional<quint16>(4321));
    QCOMPARE(a.line, QStringLiteral("19200 8N1"));
    QVERIFY(!a.settingsAfter.isEmpty());
    const records::Job& f = (*jobs)[2];
    QCOMPARE(f.outcome, records::outcome::Fail);
    QVERIFY2(f.reason.contains("no reply"), qPrintable(f.reason));
    QVERIFY(!f.moduleId);

    // The client finds them: by module ID, by kind, by station, by date.
    const QStringList list{"records", "list", "--id", "4321", "--db", db_};
    r = runCli(list);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(list, r)));
    QStringList rows = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3); // header and two jobs
    QVERIFY2(rows[1].contains(QRegularExpression("^ +1 .* provision +4321 +12 pass +Li Wei, ")),
             qPrintable(rows[1]));
    QVERIFY2(rows[2].contains(QRegularExpression("^ +2 .* config-apply +4321 +1 pass ")),
             qPrintable(rows[2]));
    r = runCli({"records", "list", "--kind", "config-apply", "--db", db_, "--json"});
    QCOMPARE(r.out.count('\n'), 1);
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object().value("id").toInt(), 2);
    r = runCli({"records", "list", "--station", "12", "--db", db_});
    QCOMPARE(r.out.count('\n'), 2);
    r = runCli({"records", "list", "--since", "2000-01-01", "--db", db_});
    QCOMPARE(r.out.count('\n'), 4);
    r = runCli({"records", "list", "--since",
                QDateTime::currentDateTimeUtc().addSecs(60).toString(Qt::ISODate), "--db", db_});
    QCOMPARE(r.out.count('\n'), 1);

    const QStringList show{"records", "show", "1", "--db", db_};
    r = runCli(show);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(show, r)));
    QVERIFY2(r.out.startsWith("job 1: provision, pass\n"), qPrintable(r.out));
    QVERIFY2(r.out.contains(QRegularExpression("\n  module ID +4321\n")), qPrintable(r.out));
    QVERIFY2(r.out.contains("\"input-type\": \"J\""), qPrintable(r.out));

    // Exports: every job, to standard output or to a file.
    r = runCli({"records", "export", "--csv", "--db", db_});
    QCOMPARE(r.exitCode, 0);
    QStringList csv = r.out.split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(csv.size(), 4);
    QVERIFY2(csv[1].startsWith("1,provision,"), qPrintable(csv[1]));
    QVERIFY2(csv[1].contains(",4321,12,pass,,Li Wei,"), qPrintable(csv[1]));
    const QString file = dir_.filePath("export.json");
    r = runCli({"records", "export", "--json", file, "--id", "4321", "--db", db_});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QFile exported(file);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    const QJsonArray arr = QJsonDocument::fromJson(exported.readAll()).array();
    QCOMPARE(arr.size(), 2);
    QCOMPARE(arr[0]
                 .toObject()
                 .value("settings-after")
                 .toObject()
                 .value("module")
                 .toObject()
                 .value("baud")
                 .toInt(),
             19200);
}

void tst_CliRecords::noRecord()
{
    SimProcess sim;
    QVERIFY(sim.start({"--no-drift"}));
    const QStringList args{"-p", sim.path(), "provision", profile_,     "--new-station",
                           "3",  "--db",     db_,         "--no-record"};
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(args, r)));
    QVERIFY(!QFile::exists(db_));
}

void tst_CliRecords::recordsCommandMistakes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");
    QTest::newRow("no subcommand") << QStringList{"records"} << 2 << "records takes list";
    QTest::newRow("bad kind") << QStringList{"records", "list", "--kind", "calibration"} << 2
                              << "--kind must be config-apply, provision, verification or survey";
    QTest::newRow("bad id") << QStringList{"records", "list", "--id", "70000"} << 2
                            << "--id must be a module ID 0..65535";
    QTest::newRow("bad date") << QStringList{"records", "list", "--since", "yesterday"} << 2
                              << "--since must be a date";
    QTest::newRow("export without a format")
        << QStringList{"records", "export"} << 2 << "one of --csv and --json";
    QTest::newRow("show without a number")
        << QStringList{"records", "show", "x"} << 2 << "records show takes a job number";
    QTest::newRow("no such job") << QStringList{"records", "show", "99"} << 1 << "no job 99";
    QTest::newRow("password in the address")
        << QStringList{"records", "list", "--db", "postgresql://u:secret@127.0.0.1/r"} << 1
        << "a password is not taken in the address";
    QTest::newRow("export to a folder")
        << QStringList{"records", "export", "--csv", "/"} << 1 << "cannot write /: it is a folder";
    QTest::newRow("--id with another command")
        << QStringList{"dump", "--id", "5"} << 2 << "--id does not apply to dump";
}

void tst_CliRecords::recordsCommandMistakes()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    if (args.first() == "records" && !args.contains("--db"))
        args << "--db" << db_;
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == exitCode, qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(err), qPrintable(describe(args, r)));
    QVERIFY2(!r.err.contains("secret"), qPrintable(r.err));
}

void tst_CliRecords::jobCutShort_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("kind");
    QTest::newRow("provision: the program killed") << "kill"
                                                   << "provision";
    QTest::newRow("provision: the cable pulled") << "cable"
                                                 << "provision";
    QTest::newRow("config apply: the program killed") << "kill"
                                                      << "config";
    QTest::newRow("config apply: the cable pulled") << "cable"
                                                    << "config";
}

void tst_CliRecords::jobCutShort()
{
    // The job's start is stored before the module is asked anything and
    // notes the module's ID once read; cut short after that, the record
    // says "interrupted" and names the module.
    QFETCH(QString, how);
    QFETCH(QString, kind);
    SimProcess sim;
    QVERIFY(sim.start({"--no-drift", "--id", "777", "--turnaround", "20"}, SimProcess::Control));
    // Five retries of the usual wait: the job lasts 3 s after the module falls
    // silent, long enough to be cut short while it runs; the check that the
    // new station is free keeps its own short waits.
    QStringList args{"-p", sim.path(), "-r", "5", "--db", db_};
    args += kind == "provision" ? QStringList{"provision", profile_, "--new-station", "5"}
                                : QStringList{"config", "apply", profile_};
    QProcess p;
    p.start(CliPath, args);
    QVERIFY(p.waitForStarted());
    // Wait for the module's ID in the running job's record.
    std::unique_ptr<records::Store> store;
    std::optional<records::Job> running;
    QElapsedTimer t;
    t.start();
    QString error;
    while (t.elapsed() < 10000 && !running) {
        if (!store)
            store = records::Store::open(db_, &error);
        if (store) {
            const auto jobs = store->find(records::Filter{}, &error);
            if (jobs && !jobs->isEmpty() && jobs->first().moduleId)
                running = jobs->first();
        }
        if (!running)
            QTest::qWait(5);
    }
    QVERIFY2(running, qPrintable(error));
    QCOMPARE(running->outcome, records::outcome::Interrupted);
    // The module falls silent, then the job is cut short.
    QCOMPARE(sim.command("fault noreply"), QStringLiteral("ok"));
    if (how == "kill") {
        ::kill(pid_t(p.processId()), SIGKILL);
        QVERIFY(p.waitForFinished(5000));
    } else {
        sim.signal(SIGKILL);
        QVERIFY(p.waitForFinished(10000));
        QVERIFY2(p.exitCode() == 3, qPrintable(QString::fromUtf8(p.readAllStandardError())));
    }
    const auto job = store->job(running->id, &error);
    QVERIFY2(job, qPrintable(error));
    QCOMPARE(job->outcome, records::outcome::Interrupted);
    QCOMPARE(job->moduleId, std::optional<quint16>(777));
    QVERIFY(!job->settingsBefore.isEmpty());
    if (how == "kill") {
        QVERIFY(!job->ended.isValid());
    } else {
        QVERIFY(job->ended.isValid());
        QVERIFY2(!job->reason.isEmpty(), qPrintable(job->reason));
    }
    const Run r = runCli({"records", "list", "--id", "777", "--db", db_});
    QVERIFY2(r.out.contains(QRegularExpression(" 777 +[0-9-]+ interrupted ")), qPrintable(r.out));
}

void tst_CliRecords::applyEndedByTheModule_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("outcome");
    // The settings are read as usual; the writes then meet the fault.
    // Writes carried out and never answered: cut short, each write may
    // have been written; nothing refused, so not a fail.
    QTest::newRow("writes unanswered") << "noreply-writes" << records::outcome::Interrupted;
    // The module's own refusal fails the job.
    QTest::newRow("write refused") << "exception 3 from-write" << records::outcome::Fail;
}

void tst_CliRecords::applyEndedByTheModule()
{
    QFETCH(QString, fault);
    QFETCH(QString, outcome);
    SimProcess sim;
    QVERIFY(sim.start({"--no-drift", "--id", "778"}, SimProcess::Control));
    QCOMPARE(sim.command("fault " + fault), QStringLiteral("ok"));
    const QStringList args{"-p",   sim.path(), "-t",     "100",   "-r",    "0",
                           "--db", db_,        "config", "apply", profile_};
    const Run r = runCli(args);
    QVERIFY2(r.exitCode != 0, qPrintable(describe(args, r)));
    QString error;
    auto store = records::Store::open(db_, &error);
    QVERIFY2(store, qPrintable(error));
    records::Filter byId;
    byId.moduleId = 778;
    const auto jobs = store->find(byId, &error);
    QVERIFY2(jobs && !jobs->isEmpty(), qPrintable(error));
    const records::Job& job = jobs->last();
    QVERIFY(job.ended.isValid());
    QCOMPARE(job.outcome, outcome);
    QVERIFY2(!job.reason.isEmpty(), qPrintable(describe(args, r)));
}

void tst_CliRecords::provisionLosesThePortFirst()
{
    // The port is lost while provisioning asks whether the new station is
    // free, before the module's ID is read: the record is printed and kept.
    SimProcess sim;
    QVERIFY(sim.start({"--no-drift", "--id", "778"}, SimProcess::Control));
    const QStringList args{"-p",     sim.path(),      "-t",   "3000", "-r",
                           "0",      "--trace",       "--db", db_,    "provision",
                           profile_, "--new-station", "5"};
    QProcess p;
    p.start(CliPath, args);
    QVERIFY(p.waitForStarted());
    QByteArray err;
    QElapsedTimer t;
    t.start();
    // The read of station 5 (nobody there) is on its way.
    while (!err.contains("05 03") && t.elapsed() < 10000) {
        p.waitForReadyRead(20);
        err += p.readAllStandardError();
    }
    QVERIFY2(err.contains("05 03"), err.constData());
    sim.signal(SIGKILL);
    QVERIFY(p.waitForFinished(10000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString all = out + QString::fromUtf8(err + p.readAllStandardError());
    QVERIFY2(p.exitCode() == 3, qPrintable(all));
    QVERIFY2(out.startsWith("{\"time\":") && out.contains("\"station\":5,\"id\":null,"
                                                          "\"result\":\"fail\""),
             qPrintable(all));
    QVERIFY2(out.contains("asking whether station 5 is free: "), qPrintable(all));
    QVERIFY2(out.contains("nothing was written"), qPrintable(all));
    // Nothing learnt, nothing written: said so in every key.
    QVERIFY2(out.contains("\"found-at\":null,\"before\":null,\"writes\":[]}"), qPrintable(all));
    QCOMPARE(out.count('\n'), 1);
    QString error;
    const auto store = records::Store::open(db_, &error);
    QVERIFY2(store, qPrintable(error));
    const auto jobs = store->find(records::Filter{}, &error);
    QVERIFY2(jobs, qPrintable(error));
    QCOMPARE(jobs->size(), 1);
    QCOMPARE(jobs->first().outcome, records::outcome::Interrupted);
    QVERIFY2(jobs->first().reason.contains("asking whether station 5 is free"),
             qPrintable(jobs->first().reason));
    QVERIFY(jobs->first().ended.isValid());
}

void tst_CliRecords::provisionOfASilentModuleClaimsNothing()
{
    // Nothing answers at the station given: the record says it failed
    // reading, and claims no station the module was found at.
    SimProcess sim;
    QVERIFY(sim.start({"--no-drift", "--id", "780", "--fault", "noreply"}, SimProcess::Control));
    const QStringList args{"-p", sim.path(),  "-t",     "100",           "-r", "0", "--db",
                           db_,  "provision", profile_, "--new-station", "5"};
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 4, qPrintable(describe(args, r)));
    QVERIFY2(r.out.startsWith("{\"time\":") && r.out.contains("\"result\":\"fail\""),
             qPrintable(describe(args, r)));
    QVERIFY2(r.out.contains("reading the module: "), qPrintable(describe(args, r)));
    // The keys are all there, with nothing claimed: no station the module
    // was found at, no settings read, no write.
    QVERIFY2(r.out.contains("\"found-at\":null,\"before\":null,\"writes\":[]}"),
             qPrintable(describe(args, r)));
}

void tst_CliRecords::badAddressSendsNothing_data()
{
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("err");
    const QString noPassword = QStringLiteral("a password is not taken in the address");
    QTest::newRow("password in the address")
        << "postgresql://tk40m:secret@127.0.0.1/records" << noPassword;
    QTest::newRow("scheme in capitals, a password")
        << "PostgreSQL://tk40m:secret@127.0.0.1/records" << noPassword;
    QTest::newRow("password in the query")
        << "postgresql://tk40m@127.0.0.1/records?password=secret" << noPassword;
    QTest::newRow("password among other options")
        << "POSTGRES://tk40m@127.0.0.1/records?sslmode=disable&password=secret" << noPassword;
    QTest::newRow("another scheme, a password") << "mysql://tk40m:secret@127.0.0.1/records"
                                                << "records are kept in a SQLite file";
    QTest::newRow("an option") << "postgresql://tk40m@127.0.0.1/records?secret=1"
                               << "is no address of the form";
}

void tst_CliRecords::badAddressSendsNothing()
{
    // A records address that can't be used is refused before the module is
    // asked anything, and no password is ever shown, in any form.
    QFETCH(QString, db);
    QFETCH(QString, err);
    SimProcess sim;
    QVERIFY(sim.start({"--no-drift", "--id", "779"}, SimProcess::Control | SimProcess::Verbose));
    for (const QStringList& job : {QStringList{"provision", profile_, "--new-station", "45"},
                                   QStringList{"config", "apply", profile_},
                                   QStringList{"--json", "config", "apply", profile_}}) {
        const QStringList args = QStringList{"-p", sim.path(), "--db", db} + job;
        const Run r = runCli(args);
        QVERIFY2(r.exitCode == 2, qPrintable(describe(args, r)));
        QVERIFY2(r.err.contains(err) && r.err.contains("nothing was sent"),
                 qPrintable(describe(args, r)));
        QVERIFY2(!r.err.contains("secret") && !r.out.contains("secret"),
                 qPrintable(describe(args, r)));
        QCOMPARE(r.err.count("tk40m: --db"), 1);
    }
    QCOMPARE(sim.requests(), QStringList());
}

void tst_CliRecords::recordNotWritten_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("why");
    for (const char* command : {"provision", "config apply"}) {
        const QString c = QLatin1String(command);
        QTest::addRow("read-only folder, %s", command)
            << "read-only" << c
            << "the file can't be written (read-only media or no write "
               "permission)";
        QTest::addRow("full disk, %s", command) << "full" << c << "the disk is full (";
        QTest::addRow("no server at the address, %s", command) << "no-server" << c << "";
    }
}

void tst_CliRecords::recordNotWritten()
{
    // A job that writes to a module keeps its record or doesn't start: where
    // the record can't be kept it says why before the first frame, sends
    // nothing and exits 10 (it used to go on and exit 10 at its end).
    QFETCH(QString, where);
    QFETCH(QString, command);
    QFETCH(QString, why);
    Tmpfs fs("512k");
    QString db = "postgresql://tk40m@127.0.0.1:1/records";
    if (where != "no-server") {
        if (!fs.mounted())
            QSKIP("mounting a tmpfs is not allowed here (needs root)");
        db = fs.filePath("records.sqlite");
        {
            QString error;
            auto s = records::Store::open(db, &error);
            QVERIFY2(s, qPrintable(error));
        }
        if (where == "read-only") {
            QVERIFY(fs.readOnly());
        } else {
            QFile filler(fs.filePath("filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
    }
    SimProcess sim;
    QVERIFY(sim.start({"--no-drift", "--id", "31"}, SimProcess::Control | SimProcess::Verbose));
    const QStringList args =
        command == "provision"
            ? QStringList{"-p", sim.path(), "provision", profile_, "--new-station", "4", "--db", db}
            : QStringList{"-p", sim.path(), "config", "apply", profile_, "--db", db};
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 10, qPrintable(describe(args, r)));
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.startsWith("tk40m: no record of the job can be kept: records "),
             qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(why), qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains("; nothing was sent (--no-record: go without one)"),
             qPrintable(describe(args, r)));
    QCOMPARE(sim.requests(), QStringList());
    // The module is as it was: at 9600 baud, station 1.
    const Run st = runCli({"-p", sim.path(), "read", "station"});
    QCOMPARE(st.out, QStringLiteral("1\n"));
    // --no-record: the job goes without one.
    const Run go = runCli(args + QStringList{"--no-record"});
    QVERIFY2(go.exitCode == 0, qPrintable(describe(args, go)));
}

void tst_CliRecords::lockedForAWhileWaits()
{
    // Another program writing on the bench holds the file a moment: the job
    // waits for it and is recorded, nothing said.
    {
        QString error;
        auto s = records::Store::open(db_, &error);
        QVERIFY2(s, qPrintable(error));
    }
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "holder");
    other.setDatabaseName(db_);
    QVERIFY(other.open());
    QSqlQuery lock(other);
    QVERIFY(lock.exec("BEGIN EXCLUSIVE"));
    SimProcess sim;
    QVERIFY(sim.start({"--no-drift", "--id", "32"}, SimProcess::Control | SimProcess::Verbose));
    QProcess p;
    p.start(CliPath, {"-p", sim.path(), "provision", profile_, "--new-station", "4", "--db", db_});
    QVERIFY(p.waitForStarted());
    // The job has the file open, has asked whether station 4 is free, and
    // waits to store its start: nothing is asked of the module at station 1
    // while the lock is held.
    QElapsedTimer t;
    t.start();
    while ((!hasOpen(p.processId(), db_) || sim.requests().isEmpty()) &&
           p.state() == QProcess::Running && t.elapsed() < 10000)
        QTest::qWait(5);
    QVERIFY2(hasOpen(p.processId(), db_), "the job never opened its records file");
    QTest::qWait(300);
    QCOMPARE(p.state(), QProcess::Running);
    const QStringList asked = sim.requests();
    QVERIFY(!asked.isEmpty());
    QCOMPARE(asked.filter(QRegularExpression("^01 ")), QStringList());
    QVERIFY(lock.exec("ROLLBACK"));
    QVERIFY(p.waitForFinished(20000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == 0, qPrintable(err));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    lock = QSqlQuery();
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase("holder");
    const Run r = runCli({"records", "list", "--id", "32", "--db", db_});
    QCOMPARE(r.out.count('\n'), 2);
}

void tst_CliRecords::hostileOperatorShownAsText()
{
    SimProcess sim;
    QVERIFY(sim.start({"--no-drift", "--id", "33"}));
    const QString hostile = QStringLiteral("x'); DROP TABLE jobs; --\x1b[2J\r\nfake row");
    const QStringList args{"-p", sim.path(), "provision", profile_,     "--new-station",
                           "4",  "--db",     db_,         "--operator", hostile};
    Run r = runCli(args);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(args, r)));
    QString error;
    auto store = records::Store::open(db_, &error);
    QVERIFY2(store, qPrintable(error));
    const auto job = store->job(1, &error);
    QVERIFY2(job, qPrintable(error));
    QCOMPARE(job->operatorName, hostile);
    r = runCli({"records", "list", "--db", db_});
    QCOMPARE(r.out.count('\n'), 2); // the header and one row: no line made by the text
    QVERIFY2(!r.out.contains(QChar(0x1b)) && !r.out.contains('\r'), qPrintable(r.out));
    QVERIFY2(r.out.contains("x'); DROP TABLE jobs; --\\e[2J\\r\\nfake row"), qPrintable(r.out));
    r = runCli({"records", "show", "1", "--db", db_});
    QVERIFY2(!r.out.contains(QChar(0x1b)) && !r.out.contains('\r'), qPrintable(r.out));
    r = runCli({"records", "show", "1", "--json", "--db", db_});
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object().value("operator").toString(),
             hostile);
}

void tst_CliRecords::twoBenchesIntoOnePostgres()
{
    if (testsupport::PgCluster::binDir().isEmpty())
        QSKIP("PostgreSQL is not installed (Debian package postgresql): two benches into one "
              "server not tested");
    QString why;
    const QString url = freshPostgres(&why);
    QVERIFY2(!url.isEmpty(), qPrintable(why));
    // Two benches, each with its module, provisioning at once, then
    // applying the file again with a verification.
    SimProcess a, b;
    QVERIFY(a.start({"--no-drift", "--id", "11992"}));
    QVERIFY(b.start({"--no-drift", "--id", "11993"}));
    QProcess pa, pb;
    pa.start(CliPath, {"-p", a.path(), "provision", profile_, "--new-station", "7", "--db", url,
                       "--operator", "bench A"});
    pb.start(CliPath, {"-p", b.path(), "provision", profile_, "--new-station", "8", "--db", url,
                       "--operator", "bench B"});
    QVERIFY(pa.waitForFinished(30000) && pb.waitForFinished(30000));
    QVERIFY2(pa.exitCode() == 0, pa.readAllStandardError().constData());
    QVERIFY2(pb.exitCode() == 0, pb.readAllStandardError().constData());
    Run r = runCli({"-p", a.path(), "-b", "19200", "-a", "7", "config", "apply", profile_,
                    "--verify", "--db", url});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    // Everything about one module, in one query.
    r = runCli({"records", "list", "--id", "11992", "--db", url});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QStringList rows = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows[1].contains(QRegularExpression(" provision +11992 +7 pass +bench A, ")),
             qPrintable(r.out));
    QVERIFY2(rows[2].contains(QRegularExpression(" config-apply +11992 +1 pass ")),
             qPrintable(r.out));
    r = runCli({"records", "list", "--db", url, "--json"});
    QCOMPARE(r.out.count('\n'), 3);
    r = runCli({"records", "list", "--id", "11993", "--db", url});
    QVERIFY2(r.out.contains(QRegularExpression(" provision +11993 +8 pass +bench B, ")),
             qPrintable(r.out));
    qunsetenv("PGPASSFILE");
}

// `records check`: the chain of seals whole after real jobs (exit 0); a job's
// outcome edited in the file afterwards, as sqlite3 would, is found and
// named (exit 9).
void tst_CliRecords::editedRecordFound()
{
    SimProcess sim;
    QVERIFY(sim.start({"--no-drift", "--id", "4321"}));
    const QStringList prov{"-p", sim.path(), "provision", profile_, "--new-station",
                           "12", "--db",     db_};
    Run r = runCli(prov);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(prov, r)));
    // Not at factory settings any more: this one fails.
    r = runCli(QStringList{"-t", "100", "-r", "0"} + prov);
    QVERIFY2(r.exitCode == 4, qPrintable(describe(prov, r)));
    const QStringList check{"records", "check", "--db", db_};
    r = runCli(check);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(check, r)));
    QVERIFY2(r.out.contains(QRegularExpression("2 jobs sealed, the chain is whole; last seal "
                                               "sha256:[0-9a-f]{64}")),
             qPrintable(r.out));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "editor");
        db.setDatabaseName(db_);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("UPDATE job_ends SET outcome = 'pass', reason = '' WHERE job_id = 2"));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("editor");
    // The list shows what the file now says; the check finds it was changed.
    r = runCli({"records", "list", "--db", db_});
    QCOMPARE(r.out.count(" pass "), 2);
    r = runCli(check);
    QVERIFY2(r.exitCode == 9, qPrintable(describe(check, r)));
    QVERIFY2(r.out.contains("NOT WHOLE at job 2: job 2 no longer matches its seal"),
             qPrintable(r.out));
    r = runCli(check + QStringList{"--json"});
    QCOMPARE(r.exitCode, 9);
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(o.value("ok").toBool(true), false);
    QCOMPARE(o.value("first-bad-job").toInt(), 2);
}

// Records on read-only media are listed, shown, exported and checked as
// they are; a job that would write to a module is told they can't be kept.
void tst_CliRecords::readOnlyRecordsListed()
{
    Tmpfs fs("4m");
    if (!fs.mounted())
        QSKIP("mounting a tmpfs is not allowed here (needs root)");
    const QString db = fs.filePath("records.sqlite");
    {
        QString error;
        auto s = records::Store::open(db, &error);
        QVERIFY2(s, qPrintable(error));
        for (int i = 0; i < 2; ++i) {
            records::Job j = records::startingJob(records::Kind::Verification, "tk40m 1.0");
            j.moduleId = quint16(600 + i);
            QVERIFY2(s->begin(&j, &error), qPrintable(error));
            j.outcome = records::outcome::Pass;
            QVERIFY2(s->finish(&j, &error), qPrintable(error));
        }
    }
    QVERIFY(fs.readOnly());
    Run r = runCli({"records", "list", "--db", db});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(" 600 ") && r.out.contains(" 601 "), qPrintable(r.out));
    r = runCli({"records", "show", "2", "--db", db, "--json"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(QJsonDocument::fromJson(r.out.toUtf8()).object().value("module-id").toInt(), 601);
    r = runCli({"records", "export", "--csv", "--db", db});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.out.count('\n'), 3);
    r = runCli({"records", "check", "--db", db});
    QVERIFY2(r.exitCode == 0 && r.out.contains("2 jobs sealed, the chain is whole"),
             qPrintable(r.out + r.err));
    QString error;
    auto s = records::Store::open(db, &error);
    QVERIFY2(s, qPrintable(error));
    QVERIFY(s->readOnly());
    QVERIFY(!s->checkWritable(&error));
    QVERIFY2(error.contains("the file can't be written"), qPrintable(error));
}

// A job whose start reached the server and whose end can't (a lock held on
// the server past the lock time-out, as a server gone would): its outcome
// printed, said, kept in the local spool; `records sync` then stores its end
// under the same job number, sealed; nothing left "interrupted". The lock is
// on the seals: the end's transaction has written its row when its seal
// waits, and none of it is left when it gives up.
void tst_CliRecords::endSpooledThenSynced()
{
    if (testsupport::PgCluster::binDir().isEmpty())
        QSKIP("PostgreSQL is not installed (Debian package postgresql): the spool not tested");
    QString why;
    const QString url = freshPostgres(&why);
    QVERIFY2(!url.isEmpty(), qPrintable(why));
    QString error;
    auto holder = records::Store::open(url, &error);
    QVERIFY2(holder, qPrintable(error));
    QSqlQuery lock(holder->database());
    QVERIFY(lock.exec("BEGIN"));
    QVERIFY(lock.exec("LOCK TABLE seals IN ACCESS EXCLUSIVE MODE"));
    SimProcess sim;
    QVERIFY(sim.start({"--no-drift", "--id", "4444"}));
    const QStringList prov{"-p", sim.path(), "provision", profile_, "--new-station",
                           "5",  "--db",     url};
    QElapsedTimer t;
    t.start();
    Run r = runCli(prov, 60000);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(prov, r)));
    QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
    QVERIFY2(r.out.contains("\"result\":\"pass\""), qPrintable(describe(prov, r)));
    QVERIFY2(r.err.contains("lock timeout"), qPrintable(r.err.right(1500)));
    QVERIFY2(r.err.contains("it is kept in the spool "), qPrintable(r.err));
    QVERIFY(lock.exec("ROLLBACK"));
    // On the server meanwhile: the start, interrupted.
    auto jobs = holder->find({}, &error);
    QVERIFY2(jobs && jobs->size() == 1, qPrintable(error));
    const qint64 id = jobs->first().id;
    QCOMPARE(jobs->first().outcome, records::outcome::Interrupted);
    // The ends stored for the job on the server: none yet.
    const auto endsOnTheServer = [&holder, id] {
        QSqlQuery q(holder->database());
        q.prepare("SELECT module_id, station, outcome FROM job_ends WHERE job_id = ?");
        q.addBindValue(id);
        if (!q.exec())
            return QStringLiteral("error: ") + q.lastError().text();
        QStringList rows;
        while (q.next())
            rows << QStringLiteral("%1 %2 %3")
                        .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
        return rows.join('|');
    };
    QCOMPARE(endsOnTheServer(), QString());
    r = runCli({"records", "sync"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
    QVERIFY2(r.out.contains(": 1 sent, 0 waiting"), qPrintable(r.out));
    auto job = holder->job(id, &error);
    QVERIFY2(job, qPrintable(error));
    QCOMPARE(job->outcome, records::outcome::Pass);
    QCOMPARE(job->moduleId, std::optional<quint16>(4444));
    QCOMPARE(job->station, std::optional<int>(5));
    // The end stored is the job's own, with the module's ID in it.
    QCOMPARE(endsOnTheServer(), QStringLiteral("4444 5 pass"));
    QCOMPARE(holder->count({}, &error), std::optional<qint64>(1));
    const auto c = holder->check(&error);
    QVERIFY2(c && c->ok && c->sealed == 1, qPrintable(c ? c->problem : error));
    // Sent once: a second sync has nothing to send.
    r = runCli({"records", "sync"});
    QVERIFY2(r.out.contains(": 0 sent, 0 waiting"), qPrintable(r.out));
}

QTEST_GUILESS_MAIN(tst_CliRecords)
#include "tst_cli_records.moc"
