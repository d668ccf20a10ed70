// The console's --lang option as the program takes it: a bad value is
// refused on standard error, naming the allowed values, with a non-zero exit
// and before any window (no window system is needed for it); --help names it.
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

class tst_langoption : public QObject
{
    Q_OBJECT
private slots:
    void badValueRefused_data();
    void badValueRefused();
    void helpNamesTheOption();
};

namespace
{
/// Runs the console with `args` and no display to open; false when it
/// didn't end within 20 s.
bool run(const QStringList& args, QProcess& p)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TK40M_CONSOLE_PATH), args);
    return p.waitForFinished(20000);
}
} // namespace

void tst_langoption::badValueRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("--lang fr")
        << QStringList{"--lang", "fr"}
        << "tk40m-console: --lang: unknown language \"fr\"; allowed: en, zh\n";
    QTest::newRow("--lang=de")
        << QStringList{"--lang=de"}
        << "tk40m-console: --lang: unknown language \"de\"; allowed: en, zh\n";
    QTest::newRow("--lang without value")
        << QStringList{"--lang"} << "tk40m-console: --lang needs a value: one of en, zh\n";
    QTest::newRow("--lang en then bad")
        << QStringList{"--lang", "en", "--lang", "english"}
        << "tk40m-console: --lang: unknown language \"english\"; allowed: en, zh\n";
}

void tst_langoption::badValueRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QProcess p;
    QVERIFY(run(args, p));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()), error);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
}

void tst_langoption::helpNamesTheOption()
{
    QProcess p;
    QVERIFY(run({QStringLiteral("--help")}, p));
    QCOMPARE(p.exitCode(), 0);
    const QString help = QString::fromLocal8Bit(p.readAllStandardOutput());
    QVERIFY2(help.contains(QStringLiteral("--lang L")), qPrintable(help));
    QVERIFY2(help.contains(QStringLiteral("[Config] Language")), qPrintable(help));
}

QTEST_GUILESS_MAIN(tst_langoption)
#include "tst_langoption.moc"
