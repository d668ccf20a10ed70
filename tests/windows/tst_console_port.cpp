// The console's main window as the program makes it (ports by number, each
// COMn the system's own), on the port TK40M_TEST_PORT names, where a module
// answers at 9600 8N1, station 1, with the hardware number TK40M_TEST_ID:
// the port opens from the port controls, the ID, the module temperature and
// CH1's reading are read by their buttons, and (on Windows, not under
// Wine) a second program is refused the port while the window holds it.
// TK40M_TEST_SHOT names a PNG for the window's picture, TK40M_TEST_PLACES a
// file for where its buttons are. Without TK40M_TEST_PORT there is no module: skipped.
#include "ccomm.h"
#include "frmmain.h"
#include "linebackend.h"
#include "portmap.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <windows.h>

namespace
{

/// Wine's ntdll has an export of its own that Windows' lacks.
bool underWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

} // namespace

class TestConsolePort : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsTheModule();

private:
    QString port_;
    QTemporaryDir dir_;
};

void TestConsolePort::initTestCase()
{
    port_ = qEnvironmentVariable("TK40M_TEST_PORT");
    if (port_.isEmpty())
        QSKIP("TK40M_TEST_PORT names no port with a module on it");
    QVERIFY(dir_.isValid());
}

void TestConsolePort::readsTheModule()
{
    const serial::PortMap map = serial::buildPortMap(serial::presentSerialDevices(), {});
    auto backend = std::make_shared<serial::LineBackend>(map);
    const QString ini = dir_.filePath(QStringLiteral("console.ini"));
    QStringList messages;
    frmMain w(
        backend, [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
        [&messages](const QString& title, const QString& text, QMessageBox::Icon) {
            messages << title + QLatin1Char('|') + text;
        });
    QSignalSpy replies(&w, &frmMain::ReplyHandled);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    auto* ports = w.findChild<QComboBox*>(QStringLiteral("ComboPort"));
    auto* baud = w.findChild<QComboBox*>(QStringLiteral("Combt"));
    QVERIFY(ports && baud);
    const int index = ports->findText(port_);
    QVERIFY2(index >= 0, qPrintable(QStringLiteral("%1 is not listed").arg(port_)));
    ports->setCurrentIndex(index);
    baud->setCurrentIndex(baud->findText(QStringLiteral("9600")));
    w.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
    QVERIFY2(w.comm()->PortOpen(), messages.join(QLatin1Char('\n')).toUtf8().constData());

    // Windows opens a serial port for one program alone (Wine does not: its
    // ports are the Linux terminals, shared).
    if (!underWine()) {
        QSerialPort second(port_);
        QVERIFY(!second.open(QIODevice::ReadWrite));
        QCOMPARE(second.error(), QSerialPort::PermissionError);
    }

    w.findChild<QLineEdit*>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    const auto press = [&](const char* button, const char* field) {
        const qsizetype before = replies.size();
        w.findChild<QPushButton*>(QLatin1String(button))->click();
        if (replies.size() == before && !replies.wait(5000))
            return QStringLiteral("(no reply to %1)").arg(QLatin1String(button));
        // The reply is shown once its handling returns to the event loop.
        QCoreApplication::processEvents();
        return w.findChild<QLineEdit*>(QLatin1String(field))->text();
    };
    QCOMPARE(press("Command36", "random_ID"), qEnvironmentVariable("TK40M_TEST_ID"));
    QCOMPARE(press("Command25", "NtcTemp"), qEnvironmentVariable("TK40M_TEST_MODULE_TEMP"));
    auto* channel = w.findChild<QComboBox*>(QStringLiteral("CHx"));
    QVERIFY(channel);
    channel->setCurrentIndex(channel->findText(QStringLiteral("CH1")));
    QCOMPARE(press("Command8", "TC"), qEnvironmentVariable("TK40M_TEST_CH1"));
    QVERIFY2(messages.isEmpty(), messages.join(QLatin1Char('\n')).toUtf8().constData());

    const QString shot = qEnvironmentVariable("TK40M_TEST_SHOT");
    if (!shot.isEmpty())
        QVERIFY(w.grab().save(shot, "PNG"));
    // Where the buttons are in the window, for a test that clicks them in
    // the installed program: "NAME X Y" a line, the centre from the window's
    // top left corner.
    const QString places = qEnvironmentVariable("TK40M_TEST_PLACES");
    if (!places.isEmpty()) {
        QFile out(places);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Text));
        for (const char* name : {"cmdOpenPort", "Command36", "Slaveaddr"}) {
            const QWidget* c = w.findChild<QWidget*>(QLatin1String(name));
            QVERIFY(c);
            const QPoint p = c->mapTo(&w, c->rect().center());
            out.write(QStringLiteral("%1 %2 %3\n")
                          .arg(QLatin1String(name))
                          .arg(p.x())
                          .arg(p.y())
                          .toUtf8());
        }
    }
    w.findChild<QPushButton*>(QStringLiteral("cmdClosePort"))->click();
    QVERIFY(!w.comm()->PortOpen());
}

QTEST_MAIN(TestConsolePort)
#include "tst_console_port.moc"
