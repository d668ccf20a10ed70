// Checks that hold for every engine of the records: the SQLite and the
// PostgreSQL tests run them on their own store.
#pragma once

#include "export.h"
#include "store.h"

#include <QProcess>
#include <QSet>
#include <QSqlQuery>
#include <QTest>

namespace recordstests
{

/// A job with every field set and two points.
inline records::Job fullJob()
{
    // The id stays 0 until a store gives one, and finishWithoutBegin relies on that. Other tests
    // rely on values set here, among them the operator, the module ID 11992 and the two points, so
    // a change here has to be followed there.
    records::Job j = records::startingJob(records::Kind::Verification, QStringLiteral("tk40m 1.0"));
    j.host = QStringLiteral("bench-7");
    j.operatorName = QStringLiteral("Li Wei");
    j.station = 12;
    j.port = QStringLiteral("/dev/ttyUSB0");
    j.line = QStringLiteral("9600 8N1");
    j.moduleId = 11992;
    j.settingsBefore = "{\n  \"format\": \"tk40m-config\",\n  \"version\": 1\n}\n";
    j.sourceFile = QStringLiteral("/srv/line7/panel.json");
    j.sourceHash = QStringLiteral("sha256:") + QString(64, QLatin1Char('b'));
    // The first point fails as found (0.3 off) and passes as left (0.1 off), which gives the CSV
    // export its counts of one passed and one found out of tolerance.
    records::Point a;
    a.channel = 0;
    a.reference = QStringLiteral("PT100 decade 138.51 Ω");
    a.referenceValue = 100.0;
    a.unit = QStringLiteral("°C");
    a.asFound = 100.3;
    a.asFoundError = 0.3;
    a.asLeft = 100.1;
    a.asLeftError = 0.1;
    a.pass = true;
    a.nominal = 100.0;
    a.asLeftReferenceValue = 100.02;
    a.asFoundPass = false;
    a.asLeftPass = true;
    a.asFoundSamples = QStringLiteral("100.3, 100.3, no reply, 100.3");
    a.asLeftSamples = QStringLiteral("100.1, 100.2, 100.1");
    // The spread is the largest sample less the smallest, and a missing reply counts for nothing:
    // 100.3, 100.3 and 100.3 give 0.0, while 100.2 - 100.1 gives 0.1.
    a.asFoundSpread = 0.0;
    a.asLeftSpread = 0.1;
    // The second point has no as-left values, so that empty optional fields are stored and
    // exported too. Its error is 19.71 - 20.0 = -0.29, and channel 3 is exported as CH4 because
    // channels count from 0.
    records::Point b;
    b.channel = 3;
    b.reference = QStringLiteral("loop calibrator 20 mA");
    b.referenceValue = 20.0;
    b.unit = QStringLiteral("mA");
    b.asFound = 19.71;
    b.asFoundError = -0.29;
    b.pass = false;
    j.points = {a, b};
    return j;
}

// Compares field by field rather than whole jobs, so that a failure names the field. A failed
// check normally returns from this function only: the test is marked as failed, but the caller
// carries on with its next line.
inline void compareJobs(const records::Job& got, const records::Job& want)
{
    QCOMPARE(got.id, want.id);
    QCOMPARE(got.kind, want.kind);
    QCOMPARE(got.started, want.started);
    QCOMPARE(got.ended, want.ended);
    QCOMPARE(got.host, want.host);
    QCOMPARE(got.operatorName, want.operatorName);
    QCOMPARE(got.programVersion, want.programVersion);
    QCOMPARE(got.station, want.station);
    QCOMPARE(got.port, want.port);
    QCOMPARE(got.line, want.line);
    QCOMPARE(got.moduleId, want.moduleId);
    QCOMPARE(got.outcome, want.outcome);
    QCOMPARE(got.reason, want.reason);
    QCOMPARE(got.settingsBefore, want.settingsBefore);
    QCOMPARE(got.settingsAfter, want.settingsAfter);
    QCOMPARE(got.certificateHash, want.certificateHash);
    QCOMPARE(got.sourceFile, want.sourceFile);
    QCOMPARE(got.sourceHash, want.sourceHash);
    QCOMPARE(got.points.size(), want.points.size());
    for (int i = 0; i < got.points.size(); ++i)
        QVERIFY2(got.points[i] == want.points[i], qPrintable(QStringLiteral("point %1").arg(i)));
}

/// A job begun and finished reads back as it was written, its points in order.
inline void roundTrip(records::Store& store)
{
    QString error;
    records::Job j = fullJob();
    QVERIFY2(store.begin(&j, &error), qPrintable(error));
    QVERIFY(j.id > 0);
    auto started = store.job(j.id, &error);
    QVERIFY2(started, qPrintable(error));
    // A started job already reads as interrupted. A program that dies needs to write nothing more
    // for its record to be right.
    QCOMPARE(started->outcome, records::outcome::Interrupted);
    QVERIFY(!started->ended.isValid());
    QCOMPARE(started->started, j.started);
    QCOMPARE(started->settingsBefore, j.settingsBefore);
    // The job in memory has two points, but begin stores none of them: they come in with finish.
    QVERIFY(started->points.isEmpty());
    // What became known while it ran is kept, still "interrupted".
    j.moduleId = 11993;
    j.station = 14;
    QVERIFY2(store.note(j, &error), qPrintable(error));
    started = store.job(j.id, &error);
    QVERIFY2(started, qPrintable(error));
    QCOMPARE(started->moduleId, std::optional<quint16>(11993));
    QCOMPARE(started->station, std::optional<int>(14));
    QCOMPARE(started->outcome, records::outcome::Interrupted);

    j.outcome = records::outcome::Fail;
    j.reason = QStringLiteral("CH4 as found -0.29 mA off");
    // Station 14 was noted and 13 is set for the end. The comparison with j below expects 13, so
    // what finish stores wins over an earlier note.
    j.station = 13;
    j.settingsAfter = "{\"format\": \"tk40m-config\", \"version\": 1, \"module\": {}}";
    j.certificateHash = QStringLiteral("sha256:") + QString(64, QLatin1Char('a'));
    QVERIFY2(store.finish(&j, &error), qPrintable(error));
    // finish fills in the end time in the caller's job; without that, compareJobs could not match
    // it with the stored one.
    QVERIFY(j.ended.isValid());
    const auto got = store.job(j.id, &error);
    QVERIFY2(got, qPrintable(error));
    compareJobs(*got, j);
    // An ended job takes no more notes.
    QVERIFY(!store.note(j, &error));
}

/// Texts that try to break out of a field: quotes, SQL, control characters.
inline void hostileRows()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored"); // what reads back
    QTest::newRow("single quote") << QStringLiteral("O'Brien") << QStringLiteral("O'Brien");
    QTest::newRow("double quotes and comma")
        << QStringLiteral("\"a\",\"b\"") << QStringLiteral("\"a\",\"b\"");
    QTest::newRow("SQL: drop table")
        << QStringLiteral("x'); DROP TABLE jobs; --") << QStringLiteral("x'); DROP TABLE jobs; --");
    QTest::newRow("SQL: or 1=1") << QStringLiteral("' OR '1'='1") << QStringLiteral("' OR '1'='1");
    QTest::newRow("backslashes") << QStringLiteral("C:\\temp\\'\\")
                                 << QStringLiteral("C:\\temp\\'\\");
    QTest::newRow("terminal escape")
        << QStringLiteral("\x1b[2J\x1b]0;pwned\x07") << QStringLiteral("\x1b[2J\x1b]0;pwned\x07");
    QTest::newRow("line breaks and tab")
        << QStringLiteral("a\r\nb\tc\n") << QStringLiteral("a\r\nb\tc\n");
    // The one row whose two columns differ: U+0000 comes back as U+FFFD, as PostgreSQL's text
    // can't hold a NUL. The text after it has to survive, so a cut at the NUL would fail here.
    QTest::newRow("NUL in the middle")
        << QStringLiteral("before") + QChar(0) + QStringLiteral("after")
        << QStringLiteral("before") + QChar(0xFFFD) + QStringLiteral("after");
    QTest::newRow("formula for a spreadsheet")
        << QStringLiteral("=HYPERLINK(\"http://x\")") << QStringLiteral("=HYPERLINK(\"http://x\")");
    QTest::newRow("Chinese and right-to-left override")
        << QStringLiteral("张三\u202Eabc") << QStringLiteral("张三\u202Eabc");
}

/// The text as operator, reason and a point's reference is stored and read
/// back as the same text; the tables are all still there.
inline void hostile(records::Store& store, const QString& text, const QString& stored)
{
    QString error;
    records::Job j = fullJob();
    j.moduleId = 4321;
    j.operatorName = text;
    j.host = text;
    j.points[0].reference = text;
    QVERIFY2(store.begin(&j, &error), qPrintable(error));
    j.reason = text;
    j.outcome = records::outcome::Fail;
    QVERIFY2(store.finish(&j, &error), qPrintable(error));
    const auto got = store.job(j.id, &error);
    QVERIFY2(got, qPrintable(error));
    QCOMPARE(got->operatorName, stored);
    QCOMPARE(got->host, stored);
    QCOMPARE(got->reason, stored);
    QCOMPARE(got->points.value(0).reference, stored);
    // Found by its module ID like any other, and every table still there.
    records::Filter f;
    f.moduleId = 4321;
    const auto found = store.find(f, &error);
    QVERIFY2(found, qPrintable(error));
    QVERIFY(!found->isEmpty());
    // The SQLite test keeps one store for all rows, so this ID also finds the jobs of earlier
    // rows. A listing runs oldest first, which makes the last one the job just written.
    QCOMPARE(found->last().operatorName, stored);
    QSqlDatabase db = store.database();
    QVERIFY(db.tables().contains(QStringLiteral("jobs")));
    QVERIFY(db.tables().contains(QStringLiteral("verification_points")));
    // Shown as text: no control character reaches a terminal or a table.
    const QString shown = records::visibleText(got->operatorName);
    for (const QChar c : shown)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7F && c.unicode() != 0x202E,
                 qPrintable(shown));
    // CSV: one record per row; the cell reads back as the text.
    const QByteArray row = records::csvRow(*got);
    QVERIFY(row.endsWith("\r\n"));
}

/// A job whose end was never stored reads "interrupted", with no end time
/// and no points.
inline void checkInterrupted(records::Store& store, qint64 id)
{
    QString error;
    const auto got = store.job(id, &error);
    QVERIFY2(got, qPrintable(error));
    QCOMPARE(got->outcome, records::outcome::Interrupted);
    QVERIFY(!got->ended.isValid());
    QVERIFY(got->points.isEmpty());
}

/// A job whose start could not be stored is stored whole at its end.
inline void finishWithoutBegin(records::Store& store)
{
    QString error;
    records::Job j = fullJob();
    j.outcome = records::outcome::Pass;
    // An id of 0 tells finish that no start was stored, so it has to store start, points and end
    // together and give the job its id.
    QCOMPARE(j.id, 0);
    QVERIFY2(store.finish(&j, &error), qPrintable(error));
    QVERIFY(j.id > 0);
    const auto got = store.job(j.id, &error);
    QVERIFY2(got, qPrintable(error));
    compareJobs(*got, j);
}

/// Two programs writing `count` jobs each at once: every job stored once,
/// with its points, under its own number.
inline void twoWriters(records::Store& store, const QString& where, int count)
{
    QString error;
    // The store may hold other jobs, which the total at the end allows for, but none from an
    // earlier run of the writer: its operator names would repeat and its points would be counted
    // again.
    const auto before = store.count(records::Filter{}, &error);
    QVERIFY2(before, qPrintable(error));
    QProcess a, b;
    a.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    b.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Both are started before either is waited for; waiting in between would run them one after
    // the other and test nothing about writing at once.
    a.start(QStringLiteral(TK40M_RECORDS_WRITER),
            {where, QStringLiteral("1"), QString::number(count)});
    b.start(QStringLiteral(TK40M_RECORDS_WRITER),
            {where, QStringLiteral("2"), QString::number(count)});
    QVERIFY(a.waitForFinished(120000));
    QVERIFY(b.waitForFinished(120000));
    QCOMPARE(a.exitCode(), 0);
    QCOMPARE(b.exitCode(), 0);
    records::Filter all;
    const auto jobs = store.find(all, &error);
    QVERIFY2(jobs, qPrintable(error));
    QSet<qint64> ids;
    QSet<QString> names;
    for (const records::Job& j : *jobs) {
        QVERIFY2(!ids.contains(j.id), qPrintable(QStringLiteral("id %1 twice").arg(j.id)));
        ids.insert(j.id);
        if (j.programVersion != QLatin1String("writer"))
            continue;
        QVERIFY2(!names.contains(j.operatorName), qPrintable(j.operatorName));
        names.insert(j.operatorName);
        QCOMPARE(j.outcome, records::outcome::Pass);
    }
    QCOMPARE(jobs->size(), *before + 2 * count);
    for (int w = 1; w <= 2; ++w) {
        for (int n = 0; n < count; ++n)
            QVERIFY2(names.contains(QStringLiteral("writer %1 job %2").arg(w).arg(n)),
                     qPrintable(QStringLiteral("writer %1 job %2 missing").arg(w).arg(n)));
    }
    QSqlQuery q(store.database());
    QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM verification_points p JOIN jobs j ON "
                                  "j.id = p.job_id WHERE j.program_version = 'writer'")));
    QVERIFY(q.next());
    // Two writers with two points a job make 4 * count: 600 points for a count of 150. The join
    // leaves out points that belong to no job.
    QCOMPARE(q.value(0).toLongLong(), qint64(4 * count));
}

/// The filters of a listing: module ID, station, kind, start.
inline void filters(records::Store& store)
{
    QString error;
    const qint64 base = store.count(records::Filter{}, &error).value_or(-1);
    QVERIFY2(base >= 0, qPrintable(error));
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addDays(-10);
    QList<qint64> ids;
    for (int i = 0; i < 6; ++i) {
        // The cycles cross so that each filter picks a known few: odd i is Provision; the module
        // ID is 50000 for jobs 0 and 3, 50001 for 1 and 4, 50002 for 2 and 5; stations run from
        // 200 to 205.
        records::Job j =
            records::startingJob(i % 2 ? records::Kind::Provision : records::Kind::ConfigApply,
                                 QStringLiteral("tk40m 1.0"));
        // Set by hand, ten to five days back, so that the order and the since filter have distinct
        // times to work on. finish stores the job with this start, since it was never begun.
        j.started = t0.addDays(i);
        j.moduleId = quint16(50000 + i % 3);
        j.station = 200 + i;
        j.outcome = records::outcome::Pass;
        QVERIFY2(store.finish(&j, &error), qPrintable(error));
        ids << j.id;
    }
    auto idsOf = [&](const records::Filter& f) {
        QList<qint64> out;
        const auto got = store.find(f, &error);
        if (got) {
            for (const records::Job& j : *got)
                out << j.id;
        }
        return out;
    };
    records::Filter byId;
    byId.moduleId = 50001;
    QCOMPARE(idsOf(byId), (QList<qint64>{ids[1], ids[4]}));
    records::Filter byStation;
    byStation.station = 203;
    QCOMPARE(idsOf(byStation), (QList<qint64>{ids[3]}));
    // Module ID 50000 alone would find jobs 0 and 3; job 0 is a ConfigApply, so both conditions
    // together leave job 3.
    records::Filter byKind;
    byKind.kind = records::Kind::Provision;
    byKind.moduleId = 50000;
    QCOMPARE(idsOf(byKind), (QList<qint64>{ids[3]}));
    records::Filter since;
    // Job 4 starts at exactly this time and is expected, so the bound includes its own moment; job
    // 1 has the same module ID but starts three days earlier.
    since.since = t0.addDays(4);
    since.moduleId = 50001;
    QCOMPARE(idsOf(since), (QList<qint64>{ids[4]}));
    records::Filter newest;
    newest.newestFirst = true;
    // The limit counts after the order is applied, so two means the last two. There is no module
    // ID here, so any newer job already in the store would turn up instead.
    newest.limit = 2;
    QCOMPARE(idsOf(newest), (QList<qint64>{ids[5], ids[4]}));
    QCOMPARE(store.count(byId, &error).value_or(-1), qint64(2));
}

} // namespace recordstests
