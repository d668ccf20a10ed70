// The QSerialPort line as the console's backend drives it from the event loop,
// on a pseudo-terminal: which errors QSerialPort reports mean the device is
// gone, and which are only a read that found nothing.
#include "linebackend.h"
#include "porttable.h"
#include "qtserialline.h"

#include <QSerialPort>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class tst_qtserialline : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void transientErrorIsCleared_data();
    void transientErrorIsCleared();
    void persistingErrorLosesThePort();
    void hangUpLosesThePort();
    void closedWhileTold();
    void parityOnAPseudoTerminal_data();
    void parityOnAPseudoTerminal();

private:
    /// Reads from port 1 until `want` bytes came or 2 s passed; a negative
    /// read result ends it and is returned.
    int readBytes(int want, QByteArray* out);

    int m_master = -1;
    QString m_path;
    std::unique_ptr<serial::LineBackend> m_backend;
};

void tst_qtserialline::init()
{
    int slave = -1;
    char name[128] = {};
    if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
        QSKIP("no pseudo-terminal here");
    ::close(slave);
    m_path = QString::fromLocal8Bit(name);
    serial::InitPortTables();
    m_backend = std::make_unique<serial::LineBackend>(serial::PortMap{{1, m_path}});
    QCOMPARE(m_backend->open(1), int(serial::Ok));
}

void tst_qtserialline::cleanup()
{
    m_backend.reset();
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}

int tst_qtserialline::readBytes(int want, QByteArray* out)
{
    QDeadlineTimer deadline(2000);
    char buf[256];
    while (out->size() < want && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const int n = m_backend->read(1, buf, sizeof buf);
        if (n < 0)
            return n;
        out->append(buf, n);
    }
    return int(out->size());
}

void tst_qtserialline::transientErrorIsCleared_data()
{
    QTest::addColumn<int>("error");
    QTest::newRow("read error") << int(QSerialPort::ReadError);
    QTest::newRow("resource error") << int(QSerialPort::ResourceError);
}

void tst_qtserialline::transientErrorIsCleared()
{
    QFETCH(int, error);
    auto* sp = static_cast<serial::QtSerialLine*>(m_backend->line(1))->port();
    QVERIFY(sp);
    // What QSerialPort reports when a read notification finds nothing to read
    // on a healthy line.
    emit sp->errorOccurred(QSerialPort::SerialPortError(error));
    QVERIFY(sp->isOpen());

    QCOMPARE(::write(m_master, "\x01\x03\x02", 3), 3);
    QByteArray got;
    QCOMPARE(readBytes(3, &got), 3);
    QCOMPARE(got, QByteArray("\x01\x03\x02"));
    QCOMPARE(m_backend->write(1, "\x01\x03", 2), int(serial::Ok));
}

void tst_qtserialline::persistingErrorLosesThePort()
{
    auto* sp = static_cast<serial::QtSerialLine*>(m_backend->line(1))->port();
    QVERIFY(sp);
    for (int i = 0; i < serial::QtSerialLine::PersistingErrorReports; ++i)
        emit sp->errorOccurred(QSerialPort::ReadError);
    char buf[8];
    QCOMPARE(m_backend->read(1, buf, sizeof buf), int(serial::Gone));
}

void tst_qtserialline::hangUpLosesThePort()
{
    ::close(m_master); // the far end goes away: the line hangs up
    m_master = -1;
    QByteArray got;
    QCOMPARE(readBytes(1, &got), int(serial::Gone));
}

void tst_qtserialline::closedWhileTold()
{
    // The window closes the port from inside the report that it went away:
    // the line and its QSerialPort must outlive the signal they are in.
    int told = 0;
    QString why;
    connect(m_backend.get(), &serial::LineBackend::lineGone, this,
            [&](int port, const QString& reason) {
                ++told;
                why = reason;
                m_backend->close(port);
            });
    ::close(m_master); // the far end goes away: the line hangs up
    m_master = -1;
    QVERIFY(QTest::qWaitFor([&] { return told > 0; }, 2000));
    QTest::qWait(20);
    QCOMPARE(told, 1);
    QVERIFY2(why.contains(m_path), qPrintable(why));
    char c;
    QCOMPARE(m_backend->read(1, &c, 1), int(serial::NotOpen));
}

void tst_qtserialline::parityOnAPseudoTerminal_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("odd");
    QTest::addColumn<bool>("checked");
    QTest::newRow("none") << serial::mode::DataBits8 << false << false;
    QTest::newRow("even") << (serial::mode::DataBits8 | serial::mode::ParityEven) << false << true;
    QTest::newRow("odd") << (serial::mode::DataBits8 | serial::mode::ParityOdd) << true << true;
}

void tst_qtserialline::parityOnAPseudoTerminal()
{
    // A pseudo-terminal drops the parity bit; the port still opens at every
    // parity, and leaves on the terminal what tells the far end the choice:
    // PARODD for odd, input parity checking for any parity (the simulator
    // reads them).
    QFETCH(int, mode);
    QFETCH(bool, odd);
    QFETCH(bool, checked);
    QCOMPARE(m_backend->setLine(1, serial::GetBaudCode(9600), mode), int(serial::Ok));
    termios t{};
    QCOMPARE(::tcgetattr(m_master, &t), 0);
    QCOMPARE(bool(t.c_cflag & PARODD), odd);
    QCOMPARE(bool(t.c_iflag & INPCK), checked);
    QCOMPARE(m_backend->baudRate(1), 9600);
}

QTEST_MAIN(tst_qtserialline)
#include "tst_qtserialline.moc"
