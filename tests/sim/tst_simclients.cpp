// Independent Modbus masters against the simulator program: mbpoll, the
// libmodbus library it is built on (for station 00, which mbpoll refuses in
// RTU mode), and Qt's serial port with each parity.
#include "simharness.h"

#include "codec.h"

#include <QRegularExpression>
#include <QSerialPort>
#include <QStandardPaths>
#include <QtTest>

#include <dlfcn.h>

namespace
{

/// Runs mbpoll once; returns its standard output and error together.
QString mbpoll(const QStringList& args, int* exitCode)
{
    // The fixed options ask for RTU framing, a single poll and a reply timeout of 0.5 s; the
    // caller's args follow them with station, line settings, register and device. The channels are
    // merged because the tests look for error text such as "timed out" in the same string as the
    // values.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("mbpoll"),
            QStringList{QStringLiteral("-m"), QStringLiteral("rtu"), QStringLiteral("-1"),
                        QStringLiteral("-o"), QStringLiteral("0.5")} +
                args);
    // A run still going after 10 s is killed and then waited for, so the process is gone before p
    // is destroyed. A killed run counts as a crash exit and is reported as -1.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

/// The values mbpoll printed, by reference ("[32]: \t5").
QMap<int, qint64> polled(const QString& output)
{
    // The multiline option lets ^ match at the start of each line, so mbpoll's banner lines are
    // passed over. The pattern has no end anchor: text after the first number on a line is
    // ignored.
    QMap<int, qint64> values;
    static const QRegularExpression line(QStringLiteral("^\\[(\\d+)\\]:\\s+(-?\\d+)"),
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(output);
    while (it.hasNext()) {
        const auto m = it.next();
        // A reference printed twice keeps its last value. Callers ask with a default of -1 where a
        // missing reference must not pass for a reading.
        values[m.captured(1).toInt()] = m.captured(2).toLongLong();
    }
    return values;
}

/// The few libmodbus calls used, looked up at run time (the library is there
/// for mbpoll; its headers need not be).
struct LibModbus {
    using Ctx = void;
    void* handle = nullptr;
    // These signatures are written by hand and must match the C library's, since load() casts the
    // addresses it finds without a type check.
    Ctx* (*newRtu)(const char*, int, char, int, int) = nullptr;
    int (*setSlave)(Ctx*, int) = nullptr;
    int (*connect)(Ctx*) = nullptr;
    int (*readRegisters)(Ctx*, int, int, quint16*) = nullptr;
    int (*writeRegister)(Ctx*, int, quint16) = nullptr;
    void (*close)(Ctx*) = nullptr;
    void (*free)(Ctx*) = nullptr;

    // Returns true once the library is open and all seven functions are found. The && chain stops
    // at the first missing name and leaves the later pointers null, so call through this struct
    // only after load() returned true.
    bool load()
    {
        handle = dlopen("libmodbus.so.5", RTLD_NOW);
        if (!handle)
            return false;
        auto sym = [this](auto& fn, const char* name) {
            // decltype(fn) is a reference to the member here; stripping the reference gives the
            // function pointer type that the void* from dlsym is cast to.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
            return fn != nullptr;
        };
        return sym(newRtu, "modbus_new_rtu") && sym(setSlave, "modbus_set_slave") &&
               sym(connect, "modbus_connect") && sym(readRegisters, "modbus_read_registers") &&
               sym(writeRegister, "modbus_write_register") && sym(close, "modbus_close") &&
               sym(free, "modbus_free");
    }
    // Unloading invalidates the function pointers, so a context has to be closed and freed while
    // this object still exists.
    ~LibModbus()
    {
        if (handle)
            dlclose(handle);
    }
};

// Hex text that does not parse becomes an empty body, so the result is then the CRC of nothing
// rather than an error at this point.
QByteArray frame(const char* hex)
{
    return codec::appendCrc(codec::GetByteArrForHexString(QLatin1String(hex), QStringLiteral(" "))
                                .value_or(QByteArray()));
}

} // namespace

class TestSimClients : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mbpollReadsAndWrites_data();
    void mbpollReadsAndWrites();
    void libmodbusAtStation00_data();
    void libmodbusAtStation00();
    void qtSerialPortOpensEachParity_data();
    void qtSerialPortOpensEachParity();

private:
    bool haveMbpoll_ = false;
};

void TestSimClients::initTestCase()
{
    haveMbpoll_ = !QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty();
}

// Each row describes one line format twice, once in the simulator's options and once in mbpoll's,
// and the two must agree. The first row gives the simulator no options and so relies on its
// defaults being 9600 8N1. baudCode is what register 0x001F must then hold.
void TestSimClients::mbpollReadsAndWrites_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("lineArgs");
    QTest::addColumn<int>("baudCode");
    QTest::newRow("9600 8N1") << QStringList{} << QStringList{"-b", "9600", "-P", "none"} << 5;
    QTest::newRow("19200 8E1") << QStringList{"--baud", "19200", "--parity", "even"}
                               << QStringList{"-b", "19200", "-P", "even"} << 6;
    QTest::newRow("2400 8N2") << QStringList{"--baud", "2400", "--stop", "2"}
                              << QStringList{"-b", "2400", "-P", "none", "-s", "2"} << 3;
}

void TestSimClients::mbpollReadsAndWrites()
{
    if (!haveMbpoll_)
        QSKIP("mbpoll is not installed (Debian package mbpoll)");
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, lineArgs);
    QFETCH(int, baudCode);
    SimProcess sim;
    const QString link = sim.tempPath(QStringLiteral("module.tty"));
    // Drift is off because mbpoll's readings are compared with values fetched by a later command,
    // and with exact numbers derived from the 25.37 set below.
    QVERIFY(sim.start(simArgs + QStringList{"--no-drift", "--link", link}));
    QCOMPARE(sim.command(QStringLiteral("signal 1 25.37")), QStringLiteral("ok"));
    const QStringList station1 = QStringList{"-a", "1"} + lineArgs;
    int rc = 0;

    // mbpoll counts references from 1: register 0x001F is reference 32.
    QString out = mbpoll(station1 + QStringList{"-t", "4", "-r", "32", sim.path()}, &rc);
    QCOMPARE(rc, 0);
    QCOMPARE(polled(out).value(32, -1), qint64(baudCode));

    // The four protocol-2 converter values, as the module holds them.
    out = mbpoll(station1 + QStringList{"-t", "3", "-r", "1", "-c", "4", link}, &rc);
    QCOMPARE(rc, 0);
    const auto inputs = polled(out);
    QCOMPARE(inputs.size(), 4);
    // Input references count from 1 as well, so channel 0 is looked up as reference 1.
    for (int ch = 0; ch < 4; ++ch)
        QCOMPARE(QStringLiteral("ok %1").arg(inputs.value(ch + 1)),
                 sim.command(QStringLiteral("read 4 %1").arg(ch)));

    // The temperature in hundredths, 32 bits high word first.
    out = mbpoll(station1 + QStringList{"-t", "4:int", "-B", "-r", "681", link}, &rc);
    QCOMPARE(rc, 0);
    // Register 0x02A8 is 680, hence reference 681, and 25.37 in hundredths is 2537.
    QCOMPARE(polled(out).value(681, -1), qint64(2537));

    // Writes: the upper limit of CH1 to -20.0 (65336 as mbpoll writes it).
    out = mbpoll(station1 + QStringList{"-t", "4", "-r", "61", link, "65336"}, &rc);
    // Reference 61 is register 0x3C. The limit is held in tenths, so -20.0 is -200, which as an
    // unsigned word is 65536 - 200 = 65336.
    QVERIFY2(rc == 0 && out.contains(QLatin1String("Written 1 references")), qPrintable(out));
    QCOMPARE(sim.command(QStringLiteral("read 3 0x3C")), QStringLiteral("ok 65336"));
    out = mbpoll(station1 + QStringList{"-t", "4", "-r", "61", "-c", "2", link}, &rc);
    QCOMPARE(polled(out).value(61, -1), qint64(65336));

    // A rate code above 6 is refused with exception 03.
    out = mbpoll(station1 + QStringList{"-t", "4", "-r", "601", link, "7"}, &rc);
    QVERIFY2(rc != 0 && out.contains(QLatin1String("Illegal data value")), qPrintable(out));
    // An address the module doesn't have, with exception 02.
    out = mbpoll(station1 + QStringList{"-t", "4", "-r", "5", link}, &rc);
    QVERIFY2(rc != 0 && out.contains(QLatin1String("Illegal data address")), qPrintable(out));
    // Another station gets no answer.
    out = mbpoll(QStringList{"-a", "2"} + lineArgs + QStringList{"-t", "4", "-r", "32", link}, &rc);
    QVERIFY2(rc != 0 && out.contains(QLatin1String("timed out")), qPrintable(out));
}

void TestSimClients::libmodbusAtStation00_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("baud");
    QTest::addColumn<char>("parity");
    QTest::newRow("9600 8N1") << QStringList{} << 9600 << 'N';
    QTest::newRow("19200 8E1") << QStringList{"--baud", "19200", "--parity", "even"} << 19200
                               << 'E';
}

void TestSimClients::libmodbusAtStation00()
{
    LibModbus mb;
    if (!mb.load())
        QSKIP("libmodbus.so.5 is not installed (comes with mbpoll)");
    QFETCH(QStringList, simArgs);
    QFETCH(int, baud);
    QFETCH(char, parity);
    SimProcess sim;
    // With the module at station 9, an answer at station 00 cannot come from a match with its own
    // number. The 9 read from register 0x001E further down shows that number.
    QVERIFY(sim.start(simArgs + QStringList{"--no-drift", "--station", "9"}));
    LibModbus::Ctx* ctx = mb.newRtu(sim.path().toLocal8Bit().constData(), baud, parity, 8, 1);
    QVERIFY(ctx);
    mb.setSlave(ctx, 0);
    QCOMPARE(mb.connect(ctx), 0);
    quint16 regs[2] = {};
    // The module temperature, read at station 00 as the console does.
    QCOMPARE(mb.readRegisters(ctx, 0x0020, 1, regs), 1);
    QCOMPARE(regs[0], quint16(285));
    // A write at station 00 is echoed like any other.
    QCOMPARE(mb.writeRegister(ctx, 0x0050, 0xFFF6), 1);
    QCOMPARE(sim.command(QStringLiteral("read 3 0x50")), QStringLiteral("ok 65526"));
    QCOMPARE(mb.readRegisters(ctx, 0x001E, 2, regs), 2);
    QCOMPARE(regs[0], quint16(9));
    // modbus_free does not close the port, so close comes first. Both have to run before mb goes
    // out of scope and unloads the library.
    mb.close(ctx);
    mb.free(ctx);
}

// parityName goes to the simulator and parity to QSerialPort, so the two columns of a row must
// name the same setting.
void TestSimClients::qtSerialPortOpensEachParity_data()
{
    QTest::addColumn<QString>("parityName");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::newRow("none, 1") << "none" << int(QSerialPort::NoParity) << 1;
    QTest::newRow("even, 1") << "even" << int(QSerialPort::EvenParity) << 1;
    QTest::newRow("odd, 1") << "odd" << int(QSerialPort::OddParity) << 1;
    QTest::newRow("even, 2") << "even" << int(QSerialPort::EvenParity) << 2;
}

void TestSimClients::qtSerialPortOpensEachParity()
{
    QFETCH(QString, parityName);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--parity"), parityName, QStringLiteral("--stop"),
                       QString::number(stopBits)}));
    // Asks for the baud code. The simulator is started without a baud option, so the expected
    // reply carries code 5 for 9600.
    const QByteArray request = frame("01 03 00 1F 00 01");
    // Twice: the second open finds the settings the first one restored.
    for (int round = 0; round < 2; ++round) {
        // The port lives for one round only: its destructor closes the device at the end of the
        // loop body, which is what makes the second round a real reopening.
        QSerialPort port(sim.path());
        port.setBaudRate(9600);
        port.setParity(QSerialPort::Parity(parity));
        port.setStopBits(stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        port.write(request);
        QByteArray reply;
        // The full reply is 7 bytes: station, function, byte count, two data bytes and two CRC
        // bytes. It may arrive in pieces, so reading goes on until all are there or 500 ms pass
        // without data.
        while (reply.size() < 7 && port.waitForReadyRead(500))
            reply += port.readAll();
        QCOMPARE(codec::GetHEXString(reply), QStringLiteral("01 03 02 00 05 78 47"));
    }
}

// Gives the tests a QCoreApplication without needing a display.
QTEST_GUILESS_MAIN(TestSimClients)
#include "tst_simclients.moc"
