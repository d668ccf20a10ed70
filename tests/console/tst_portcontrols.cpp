/*
 * Drives the main window's serial port controls by selections and clicks, then checks the widgets,
 * the fake backend, the settings file and the recorded messages. A Rig is given its ports first
 * and its window afterwards by load(), because the port list and the remembered choices are taken
 * up then. From there a test acts on the widgets and may change the shared backend under the
 * running window, to remove a port or have its line settings refused. A new settings path is
 * chosen before each test function or data row, so remembered choices pass only between windows of
 * the same test.
 */
#include "ccomm.h"
#include "fakeserialbackend.h"
#include "frmmain.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using serial::FakeSerialBackend;

namespace
{

/// The main window over the fake backend, with its settings in a private file
/// and its message boxes recorded.
struct Rig {
    QString iniPath;
    // Shared with the window, so that a change made here after load() meets the port the window is
    // using.
    std::shared_ptr<FakeSerialBackend> backend = std::make_shared<FakeSerialBackend>();
    std::unique_ptr<frmMain> w;
    QStringList messages;

    // Port n gets the device /dev/ttyUSB(n-1): 12 becomes /dev/ttyUSB11. There is no window until
    // load(), so combo(), button() and states() may be called only after it.
    explicit Rig(const QString& ini, QSet<int> ports = {1}) : iniPath(ini)
    {
        backend->present = ports;
        for (int p : ports)
            backend->devices.insert(p, QStringLiteral("/dev/ttyUSB%1").arg(p - 1));
    }
    /// Loads the window; a message box during load is recorded too.
    void load() { w = std::make_unique<Recording>(backend, iniPath, &messages); }
    // Looks the widget up by its object name. findChild() gives null for an unknown name and the
    // tests use the result directly, so a rename in the window must be followed here.
    QComboBox* combo(const char* name) { return w->findChild<QComboBox*>(name); }
    QPushButton* button(const char* name) { return w->findChild<QPushButton*>(name); }

    /// enabled states: ComboPort, cmdOpenPort, cmdClosePort, Combt, StopBit, Parity, Command1
    QList<bool> states()
    {
        // The order is a contract: the expected lists in stateTable_data() and portLostWhileOpen()
        // are compared position by position.
        return {combo("ComboPort")->isEnabled(),     button("cmdOpenPort")->isEnabled(),
                button("cmdClosePort")->isEnabled(), combo("Combt")->isEnabled(),
                combo("StopBit")->isEnabled(),       combo("Parity")->isEnabled(),
                button("Command1")->isEnabled()};
    }

    // Gives frmMain its two callbacks: one makes a new QSettings on the same path at each call,
    // the other takes the messages. The log pointer leads into the Rig, so a loaded Rig must stay
    // where it is.
    struct Recording : frmMain {
        Recording(std::shared_ptr<FakeSerialBackend> b, const QString& ini, QStringList* log)
            : frmMain(
                  b, [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
                  [log](const QString& title, const QString& text, QMessageBox::Icon) {
                      // The icon is dropped; title and text are joined by "|", which the tests
                      // rely on when they compare a whole message or its title prefix.
                      log->append(title + "|" + text);
                  })
        {
        }
    };
};

} // namespace

class tst_portcontrols : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void portListAndDefaults();
    void stateTable_data();
    void stateTable();
    void settingsRoundTrip();
    void storedIndexesOutsideTheLists_data();
    void storedIndexesOutsideTheLists();
    void noPortPresent();
    void btGuard();
    void portLostWhileOpen();
    void closingTheWindowClosesThePort();

private:
    QTemporaryDir m_dir;
    QString m_ini;
    int m_case = 0;
};

void tst_portcontrols::init()
{
    // Qt Test calls init() before each test function and each data row, so the first gets
    // settings-1.conf, the next settings-2.conf, and none finds what an earlier one stored.
    m_ini = m_dir.filePath(QStringLiteral("settings-%1.conf").arg(++m_case));
}

void tst_portcontrols::portListAndDefaults()
{
    // 3 and 12 tell numeric order from text order, where "COM12" would come before "COM3", and a
    // port number from a list index.
    Rig r(m_ini, {3, 12});
    r.load();
    QComboBox* ports = r.combo("ComboPort");
    QCOMPARE(ports->count(), 2);
    QCOMPARE(ports->itemText(0), QStringLiteral("COM3"));
    QCOMPARE(ports->itemText(1), QStringLiteral("COM12"));
    QCOMPARE(ports->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB11"));
    QCOMPARE(ports->currentIndex(), 0);
    QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("300"));
    QCOMPARE(r.combo("StopBit")->currentText(), QStringLiteral("1"));
    QCOMPARE(r.combo("Parity")->currentText(), QStringLiteral("None"));
    QVERIFY(r.messages.isEmpty());

    ports->setCurrentIndex(1);
    r.combo("Combt")->setCurrentText("9600");
    r.button("cmdOpenPort")->click();
    QVERIFY(r.w->comm()->PortOpen());
    QCOMPARE(r.w->comm()->CommPort(), 12);
    // The 12 in brackets is the port, the other 12 the code recorded for 9600; that they are equal
    // is chance. A port without a code would give 0.
    QCOMPARE(r.backend->baudCodes.value(12), 12);
}

void tst_portcontrols::stateTable_data()
{
    // The steps are words separated by spaces, carried out in order by stateTable(); an empty
    // message means that none may appear.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QList<bool>>("expected");
    QTest::addColumn<QString>("message");
    // ComboPort, cmdOpenPort, cmdClosePort, Combt, StopBit, Parity, Command1
    QTest::newRow("after load") << "" << QList<bool>{true, true, false, true, true, true, true}
                                << "";
    QTest::newRow("after a good open")
        << "open9600" << QList<bool>{false, false, true, false, false, false, false} << "";
    QTest::newRow("after a close")
        << "open9600 close" << QList<bool>{true, true, false, true, true, true, true} << "";
    // A failed open is told, and the line settings stay free to change.
    QTest::newRow("open at 43000 fails")
        << "open43000" << QList<bool>{true, true, false, true, true, true, true}
        << "不支持波特率 43000";
    // The port goes after the list was filled, so COM1 can still be chosen and the failure comes
    // from the open itself.
    QTest::newRow("open of a missing port fails")
        << "unplug open9600" << QList<bool>{true, true, false, true, true, true, true}
        << "COM1 (/dev/ttyUSB0): 串口不存在";
    QTest::newRow("line settings refused")
        << "refuse open9600" << QList<bool>{true, true, false, true, true, true, true}
        << "不接受所选的波特率";
}

void tst_portcontrols::stateTable()
{
    QFETCH(QString, steps);
    QFETCH(QList<bool>, expected);
    QFETCH(QString, message);
    Rig r(m_ini);
    r.load();
    for (const QString& step : steps.split(' ', Qt::SkipEmptyParts)) {
        if (step.startsWith("open")) {
            // "open43000" without its first four characters is the baud rate to select, "43000".
            r.combo("Combt")->setCurrentText(step.mid(4));
            r.button("cmdOpenPort")->click();
        } else if (step == "close") {
            r.button("cmdClosePort")->click();
        } else if (step == "unplug") {
            r.backend->present.clear();
        } else if (step == "refuse") {
            r.backend->setLineResult = serial::Failed;
        }
    }
    QCOMPARE(r.states(), expected);
    if (message.isEmpty()) {
        QVERIFY2(r.messages.isEmpty(), qPrintable(r.messages.join('\n')));
    } else {
        // Exactly one message: a failure told twice fails the row as well.
        QCOMPARE(r.messages.size(), 1);
        QVERIFY2(r.messages.first().contains(message), qPrintable(r.messages.first()));
        QVERIFY(r.messages.first().startsWith(frmMain::AppTitle() + "|"));
    }
}

void tst_portcontrols::settingsRoundTrip()
{
    {
        Rig r(m_ini, {1, 2, 5});
        r.load();
        r.combo("ComboPort")->setCurrentIndex(2);
        r.combo("Combt")->setCurrentText("9600");
        r.button("cmdOpenPort")->click();
        // The block ends this window before the file is read and before the next window starts.
        QVERIFY(r.w->comm()->PortOpen());
    }
    {
        QSettings raw(m_ini, QSettings::IniFormat);
        // List indexes are stored, not values: 2 is the third entry, COM5, and 5 is the entry
        // 9600. With the same three ports the next window therefore finds COM5 again.
        QCOMPARE(raw.value("Config/ComPort").toString(), QStringLiteral("2"));
        QCOMPARE(raw.value("Config/Baudrate").toString(), QStringLiteral("5"));
    }
    {
        Rig r(m_ini, {1, 2, 5});
        r.load();
        QCOMPARE(r.combo("ComboPort")->currentText(), QStringLiteral("COM5"));
        QCOMPARE(r.combo("Combt")->currentText(), QStringLiteral("9600"));
        QCOMPARE(r.combo("StopBit")->currentIndex(), 0);
        QCOMPARE(r.combo("Parity")->currentIndex(), 0);
    }
    {
        // Only two ports at the next start: the remembered third entry is gone.
        Rig r(m_ini, {1, 2});
        r.load();
        QCOMPARE(r.combo("ComboPort")->currentIndex(), -1);
        r.button("cmdOpenPort")->click(); // no entry: does nothing
        QVERIFY(!r.w->comm()->PortOpen());
        QVERIFY(r.backend->written.isEmpty());
    }
}

void tst_portcontrols::storedIndexesOutsideTheLists_data()
{
    QTest::addColumn<QString>("comPort");
    QTest::addColumn<QString>("baudrate");
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<QString>("baudText");
    QTest::newRow("negative") << "-1"
                              << "-3" << -1 << "300";
    QTest::newRow("beyond the lists") << "7"
                                      << "12" << -1 << "300";
    // Text that is no number counts as 0, the first entry; "9600baud" is not read as far as its
    // digits go.
    QTest::newRow("garbage") << "abc"
                             << "9600baud" << 0 << "300";
    // Both values are too large for a 32-bit int and end up like garbage, at entry 0, while the
    // port index 7 above leaves nothing selected.
    QTest::newRow("huge") << "99999999999999"
                          << "99999999999" << 0 << "300";
    QTest::newRow("in range") << "1"
                              << "11" << 1 << "115200";
}

void tst_portcontrols::storedIndexesOutsideTheLists()
{
    QFETCH(QString, comPort);
    QFETCH(QString, baudrate);
    QFETCH(int, portIndex);
    QFETCH(QString, baudText);
    {
        // The block matters: QSettings writes its changes at the latest when destroyed, and the
        // window must find them in the file at load().
        QSettings raw(m_ini, QSettings::IniFormat);
        raw.setValue("Config/ComPort", comPort);
        raw.setValue("Config/Baudrate", baudrate);
    }
    Rig r(m_ini, {1, 2});
    r.load();
    QCOMPARE(r.combo("ComboPort")->currentIndex(), portIndex);
    QCOMPARE(r.combo("Combt")->currentText(), baudText);
}

void tst_portcontrols::noPortPresent()
{
    Rig r(m_ini, {});
    r.load();
    QCOMPARE(r.messages, QStringList{"警告|未发现串口!"});
    QCOMPARE(r.combo("ComboPort")->count(), 0);
    r.button("cmdOpenPort")->click();
    QVERIFY(!r.w->comm()->PortOpen());
    // Still only the message from load(): pressing open with an empty list adds none.
    QCOMPARE(r.messages.size(), 1);
}

void tst_portcontrols::btGuard()
{
    Rig r(m_ini);
    r.load();
    QComboBox* bt = r.combo("bt");
    bt->setCurrentIndex(8); // as a user's pick or a reply's selection would
    QCOMPARE(bt->currentText(), QStringLiteral("9600"));
    // The neighbouring entry is accepted, and it is the starting point for the key press: Up leads
    // from 9 to 8, which is turned away to 5.
    bt->setCurrentIndex(9);
    QCOMPARE(bt->currentText(), QStringLiteral("56000"));
    // A user's pick from the drop-down goes through the same change.
    QTest::keyClick(bt, Qt::Key_Up);
    QCOMPARE(bt->currentIndex(), 5);
}

void tst_portcontrols::portLostWhileOpen()
{
    Rig r(m_ini);
    r.load();
    r.combo("Combt")->setCurrentText("9600");
    r.button("cmdOpenPort")->click();
    QVERIFY(r.w->comm()->PortOpen());
    // The spy is in place before the port goes, so the signal can't be missed; wait() runs the
    // event loop in which the loss is noticed.
    QSignalSpy lost(r.w->comm(), &cComm::PortLost);
    r.backend->gone = true;
    QVERIFY(lost.wait(1000));
    // The parentheses keep the macro from taking the commas inside the braces as separators of its
    // own arguments.
    QCOMPARE(r.states(), (QList<bool>{true, true, false, true, true, true, true}));
    QCOMPARE(r.messages.size(), 1);
    QVERIFY2(r.messages.first().contains("串口连接已丢失"), qPrintable(r.messages.first()));
    QVERIFY(r.w->monitorText().contains("串口已关闭"));
}

void tst_portcontrols::closingTheWindowClosesThePort()
{
    Rig r(m_ini);
    r.load();
    r.combo("Combt")->setCurrentText("9600");
    r.button("cmdOpenPort")->click();
    // Without this check an open that failed would let the last line pass. The window object still
    // exists there, so it is close() that must release the port, not the destructor.
    QVERIFY(r.backend->openPorts.contains(1));
    r.w->close();
    QVERIFY(r.backend->openPorts.isEmpty());
}

QTEST_MAIN(tst_portcontrols)
#include "tst_portcontrols.moc"
