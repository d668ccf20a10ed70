// Saving a file: a full disk or a failed write is an error with a message and
// the earlier file survives; a device, a named pipe, a folder or a link is
// never replaced by a regular file. And the trend's CSV log, which streams to
// its file, tells a write that fails in the middle of a run.
#include "csvlog.h"
#include "safewrite.h"
#include "tinyfs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testsupport::TinyFs;

namespace
{

// An unreadable file gives a marker text rather than an empty array, so a file that is missing
// can't pass for one that is merely empty when the result is compared.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// lstat() looks at the path itself and doesn't follow a link: a link that points to a device gives
// false here, as does a path that isn't there.
bool isCharDevice(const char* path)
{
    struct stat st {
    };
    return ::lstat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace

// The class has no fields: each test builds its own temporary folder or mount, so the tests don't
// lean on each other's files or order. Qt Test calls a slot ending in _data first and then runs
// the slot of the same name once per row.
class tst_SafeWrite : public QObject
{
    Q_OBJECT
private slots:
    void newAndReplacedFiles();
    void fullDiskKeepsTheEarlierFile_data();
    void fullDiskKeepsTheEarlierFile();
    void deviceIsWrittenInPlace_data();
    void deviceIsWrittenInPlace();
    void linkIsFollowed();
    void folderAndLonelyPipeAreRefused();
    void pipeWithAReaderIsWritten();
    void csvLogTellsAFullDisk();
    void csvLogRefusesAFolderAndKeepsADevice();
};

void tst_SafeWrite::newAndReplacedFiles()
{
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("a.json"));
    QCOMPARE(files::writeFile(p, "one\n"), QString());
    QCOMPARE(contents(p), QByteArray("one\n"));
    // A replaced file keeps its permissions.
    QVERIFY(QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QCOMPARE(files::writeFile(p, "two\n"), QString());
    QCOMPARE(contents(p), QByteArray("two\n"));
    // Qt also reports what the current user may do, in the 0x0700 bits, and these depend on who
    // runs the test. The mask drops them and keeps owner, group and others: 0x4000 + 0x2000 +
    // 0x0040 = 0x6040 is expected.
    QCOMPARE(QFileInfo(p).permissions() & QFile::Permissions(0x7077),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // No temporary file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("a.json")});
}

void tst_SafeWrite::fullDiskKeepsTheEarlierFile_data()
{
    QTest::addColumn<bool>("earlier");
    QTest::newRow("a good file was there") << true;
    QTest::newRow("no file before") << false;
}

void tst_SafeWrite::fullDiskKeepsTheEarlierFile()
{
    QFETCH(bool, earlier);
    TinyFs fs;
    if (!fs.mounted())
        QSKIP(qPrintable(fs.error()));
    const QString p = fs.path(QStringLiteral("panel.json"));
    const QByteArray good = "{\"format\": 1}\n";
    // The earlier file has to be written before fill(), while there is still room for it.
    if (earlier)
        QCOMPARE(files::writeFile(p, good), QString());
    fs.fill();
    const QString error = files::writeFile(p, QByteArray(8192, 'y'));
    QVERIFY2(error.contains(QStringLiteral("No space left on device")), qPrintable(error));
    QVERIFY2(error.contains(p), qPrintable(error));
    if (earlier) {
        QVERIFY2(error.contains(QStringLiteral("the file there before is unchanged")),
                 qPrintable(error));
        QCOMPARE(contents(p), good);
    } else {
        // With no file before, a failed save must not leave a partial one under the final name.
        QVERIFY(!QFileInfo::exists(p));
    }
    // The temporary file is gone again.
    QCOMPARE(QDir(QFileInfo(p).absolutePath())
                 .entryList(QDir::Files | QDir::Hidden)
                 .filter(QStringLiteral(".panel.json")),
             QStringList());
}

void tst_SafeWrite::deviceIsWrittenInPlace_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("fails");
    // Writing to /dev/full fails with "No space left on device" although it opens normally, while
    // /dev/null accepts everything. Between them the rows cover a failing and a succeeding device.
    QTest::newRow("/dev/full: its error, the device stays") << "/dev/full" << true;
    QTest::newRow("/dev/null: taken, the device stays") << "/dev/null" << false;
}

void tst_SafeWrite::deviceIsWrittenInPlace()
{
    QFETCH(QString, device);
    QFETCH(bool, fails);
    const QByteArray d = device.toLocal8Bit();
    if (!isCharDevice(d.constData()))
        QSKIP("no such device here");
    const QString error = files::writeFile(device, "{}\n");
    QCOMPARE(error.isEmpty(), !fails);
    if (fails)
        QVERIFY2(error.contains(QStringLiteral("No space left on device")), qPrintable(error));
    // Checked in both rows, because a save that renames a temporary file over its target could,
    // when run as root, turn the device into a regular file and still report success.
    QVERIFY2(isCharDevice(d.constData()), "the device node was replaced");
}

void tst_SafeWrite::linkIsFollowed()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("real.json"));
    const QString link = dir.filePath(QStringLiteral("link.json"));
    QCOMPARE(files::writeFile(target, "old\n"), QString());
    // The link's text is relative, so it counts from the folder of the link and not from the
    // working directory of the test.
    QVERIFY(QFile::link(QStringLiteral("real.json"), link));
    QCOMPARE(files::writeFile(link, "new\n"), QString());
    // Both checks are needed: had the link been replaced by a file, reading through its path would
    // show the new text while the target still held "old".
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contents(target), QByteArray("new\n"));
    // A link to nothing yet makes the file it names.
    const QString dangling = dir.filePath(QStringLiteral("later.json"));
    QVERIFY(QFile::link(QStringLiteral("made.json"), dangling));
    QCOMPARE(files::writeFile(dangling, "made\n"), QString());
    QVERIFY(QFileInfo(dangling).isSymLink());
    QCOMPARE(contents(dir.filePath(QStringLiteral("made.json"))), QByteArray("made\n"));
    // A link to a device writes the device.
    const QString toFull = dir.filePath(QStringLiteral("full"));
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), toFull));
    // An error is the proof that the data reached the device; a regular file put in place of the
    // link would have taken the two bytes without complaint.
    QVERIFY(!files::writeFile(toFull, "x\n").isEmpty());
    QVERIFY(QFileInfo(toFull).isSymLink());
    QVERIFY(isCharDevice("/dev/full"));
}

void tst_SafeWrite::folderAndLonelyPipeAreRefused()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkdir(folder));
    QString error = files::writeFile(folder, "x\n");
    QVERIFY2(error.contains(QStringLiteral("it is a folder")), qPrintable(error));
    QVERIFY(QFileInfo(folder).isDir());

    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A plain blocking open of a pipe for writing waits until a reader comes, so a writer that did
    // this would hang the test here instead of returning an error.
    error = files::writeFile(fifo, "x\n");
    QVERIFY2(error.contains(QStringLiteral("nobody reads")), qPrintable(error));
    struct stat st {
    };
    QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

void tst_SafeWrite::pipeWithAReaderIsWritten()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    const QByteArray f = QFile::encodeName(fifo);
    QCOMPARE(::mkfifo(f.constData(), 0600), 0);
    // The reader must exist before the write. O_NONBLOCK lets this open return with no writer yet,
    // which matters as one thread plays both ends; the bytes then wait in the pipe until read()
    // below.
    const int reader = ::open(f.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QCOMPARE(files::writeFile(fifo, "through\n"), QString());
    // Zeroed so that the 8 bytes of "through\n" are followed by a terminator when buf is turned
    // into a QByteArray.
    char buf[32] = {};
    QCOMPARE(::read(reader, buf, sizeof buf), ssize_t(8));
    QCOMPARE(QByteArray(buf), QByteArray("through\n"));
    ::close(reader);
    struct stat st {
    };
    QCOMPARE(::lstat(f.constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

void tst_SafeWrite::csvLogTellsAFullDisk()
{
    TinyFs fs;
    if (!fs.mounted())
        QSKIP(qPrintable(fs.error()));
    // Declared after fs, so it is destroyed first and the log is gone before the disk is
    // unmounted.
    sampling::CsvLog log;
    QSignalSpy failed(&log, &sampling::CsvLog::failed);
    QString error;
    QVERIFY2(log.open(fs.path(QStringLiteral("trend.csv")), &error), qPrintable(error));
    sampling::Sample s;
    s.time = QDateTime::currentDateTime();
    s.station = 1;
    // 16 KiB hold a few hundred rows: the disk is full long before 5000.
    for (int i = 0; i < 5000 && log.isOpen(); ++i)
        log.write(s);
    QVERIFY2(!log.isOpen(), "the log never noticed the full disk");
    // The failure is signalled once, not again for each row that can't be written.
    QCOMPARE(failed.size(), 1);
    const QString reason = failed.first().first().toString();
    QVERIFY2(reason.contains(QStringLiteral("trend.csv")), qPrintable(reason));
    // More than 10 rows show that the disk filled in the middle of the run and not at the start;
    // the count must still be readable after the log has closed.
    QVERIFY(log.rows() > 10);
}

void tst_SafeWrite::csvLogRefusesAFolderAndKeepsADevice()
{
    QTemporaryDir dir;
    sampling::CsvLog log;
    QString error;
    QVERIFY(!log.open(dir.path(), &error));
    QVERIFY2(error.contains(dir.path()), qPrintable(error));
    QVERIFY(QFileInfo(dir.path()).isDir());
    // A device is written in place, and its failure told.
    if (!isCharDevice("/dev/full"))
        QSKIP("no /dev/full here");
    // Opening /dev/full succeeds and only writing fails, so open() is expected to notice a failed
    // write itself, before any sample is logged.
    QVERIFY(!log.open(QStringLiteral("/dev/full"), &error));
    QVERIFY2(error.contains(QStringLiteral("/dev/full")), qPrintable(error));
    QVERIFY(isCharDevice("/dev/full"));
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_SafeWrite)
#include "tst_safewrite.moc"
