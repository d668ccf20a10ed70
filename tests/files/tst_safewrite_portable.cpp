// The safe writer where every system behaves alike (Windows included, whose
// rename over an existing file differs from POSIX's): a new file written
// whole, an old one replaced with nothing of it left and no temporary file
// beside it, a folder refused and left as it was, a missing folder refused
// with nothing made.
#include "safewrite.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_SafeWritePortable : public QObject
{
    Q_OBJECT

private slots:
    void writes_data();
    void writes();
    void refuses_data();
    void refuses();

private:
    static QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    }
};

void tst_SafeWritePortable::writes_data()
{
    QTest::addColumn<QByteArray>("before"); // empty: no file there
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("new file") << QByteArray() << QByteArray("{\"format\": 1}\n");
    QTest::newRow("longer file replaced") << QByteArray(10000, 'o') << QByteArray("new\r\n");
    QTest::newRow("shorter file replaced") << QByteArray("old") << QByteArray(70000, 'n');
    QTest::newRow("empty bytes") << QByteArray("old") << QByteArray();
}

void tst_SafeWritePortable::writes()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("line7.json"));
    if (!before.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(before), before.size());
    }
    QCOMPARE(files::writeFile(path, bytes), QString());
    QCOMPARE(read(path), bytes);
    // Nothing else is left in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("line7.json")});
}

void tst_SafeWritePortable::refuses_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("said");
    QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("folder");
    QTest::newRow("in a missing folder")
        << QStringLiteral("missing/line7.json") << QStringLiteral("missing/line7.json");
}

void tst_SafeWritePortable::refuses()
{
    QFETCH(QString, name);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QString path = dir.filePath(name);
    const QString error = files::writeFile(path, QByteArray("bytes"));
    QVERIFY2(error.contains(said), qPrintable(error));
    // Nothing was made, and the folder is as it was.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("folder")});
    QVERIFY(QDir(dir.filePath(QStringLiteral("folder"))).isEmpty());
}

QTEST_GUILESS_MAIN(tst_SafeWritePortable)
#include "tst_safewrite_portable.moc"
