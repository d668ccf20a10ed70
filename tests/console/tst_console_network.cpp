// The window on ports that stand for network gateways, against a gateway
// played in the test on the loopback address: RTU over TCP passes the frame
// through, Modbus TCP carries it in an MBAP header; either way the monitor
// shows the RTU frame with its CRC, the status bar names the address, and a
// refused or dropped connection is told with the address and closes the port.
#include "cautocomm.h"
#include "ccomm.h"
#include "codec.h"
#include "detectionrun.h"
#include "frmmain.h"
#include "linebackend.h"
#include "link.h"
#include "screenshot.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace
{

/// A gateway with one module at station 1 behind it: every read is answered
/// with the value 0x0001 in each register asked.
class Gateway : public QObject
{
public:
    explicit Gateway(bool modbusTcp) : m_mbap(modbusTcp)
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                sockets << s;
                connect(s, &QTcpSocket::readyRead, this, [this, s] { answer(s); });
            }
        });
    }
    bool listen() { return server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return server.serverPort(); }
    void dropAll()
    {
        for (QTcpSocket* s : sockets)
            s->abort();
    }

    QTcpServer server;
    QList<QPointer<QTcpSocket>> sockets;
    QList<QByteArray> received; ///< what came in, as the network carried it
    QSet<int> silent;           ///< stations that never answer

private:
    void answer(QTcpSocket* s)
    {
        m_buffer += s->readAll();
        const int need = m_mbap ? 12 : 8;
        while (m_buffer.size() >= need) {
            const QByteArray in = m_buffer.left(need);
            m_buffer.remove(0, need);
            received << in;
            if (silent.contains(quint8(in.at(m_mbap ? 6 : 0))))
                continue;
            const int count = quint8(in.at(m_mbap ? 11 : 5));
            QByteArray pdu = QByteArray::fromHex("03") + char(2 * count);
            for (int i = 0; i < count; ++i)
                pdu += QByteArray::fromHex("0001");
            if (m_mbap) {
                QByteArray out = in.left(4); // transaction and protocol ids
                out += char(0);
                out += char(pdu.size() + 1);
                out += in.at(6); // unit id
                s->write(out + pdu);
            } else {
                s->write(codec::appendCrc(QByteArray(1, in.at(0) ? in.at(0) : char(1)) + pdu));
            }
        }
    }

    bool m_mbap;
    QByteArray m_buffer;
};

struct Rig {
    explicit Rig(const QString& address)
    {
        const serial::PortMap map{{1, address}};
        network = std::make_shared<serial::LineBackend>(map);
        network->setConnectTimeout(std::chrono::milliseconds(3000));
        auto backend = network;
        const QString ini = dir.filePath(QStringLiteral("console.conf"));
        w = std::make_unique<frmMain>(
            backend, [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
            [this](const QString&, const QString& text, QMessageBox::Icon) { messages << text; });
        QObject::connect(network.get(), &serial::LineBackend::lineGone, w.get(),
                         &frmMain::noteLineGone);
        replies = std::make_unique<QSignalSpy>(w.get(), &frmMain::ReplyHandled);
    }
    QComboBox* combo(const char* name) { return w->findChild<QComboBox*>(name); }
    QPushButton* button(const char* name) { return w->findChild<QPushButton*>(name); }
    bool open()
    {
        combo("ComboPort")->setCurrentIndex(combo("ComboPort")->findText(QStringLiteral("COM1")));
        button("cmdOpenPort")->click();
        return w->comm()->PortOpen();
    }

    QTemporaryDir dir;
    std::shared_ptr<serial::LineBackend> network;
    std::unique_ptr<frmMain> w;
    QStringList messages;
    std::unique_ptr<QSignalSpy> replies;
};

/// A loopback port nobody listens on.
quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

} // namespace

class tst_console_network : public QObject
{
    Q_OBJECT
private slots:
    void readThroughGateway_data();
    void readThroughGateway();
    void connectionFails_data();
    void connectionFails();
    void connectionDropped();
    void silentStationGivenUpOnTime();
    void detectionTriesOneConnection();
};

void tst_console_network::readThroughGateway_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("onNetwork");
    QTest::newRow("RTU over TCP") << QStringLiteral("tcp")
                                  << QStringLiteral("01 03 00 1E 00 01 E4 0C");
    // The MBAP header (transaction 1, protocol 0, length 6, unit 1), no CRC.
    QTest::newRow("Modbus TCP") << QStringLiteral("modbus-tcp")
                                << QStringLiteral("00 01 00 00 00 06 01 03 00 1E 00 01");
}

void tst_console_network::readThroughGateway()
{
    QFETCH(QString, scheme);
    QFETCH(QString, onNetwork);
    Gateway gateway(scheme == QLatin1String("modbus-tcp"));
    QVERIFY(gateway.listen());
    const QString address = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(gateway.port());
    Rig rig(address);

    // Chosen, not open: the line lists don't apply, and the status bar says so.
    rig.combo("ComboPort")
        ->setCurrentIndex(rig.combo("ComboPort")->findText(QStringLiteral("COM1")));
    QVERIFY(!rig.combo("Combt")->isEnabled());
    QVERIFY(!rig.combo("StopBit")->isEnabled());
    QVERIFY(!rig.combo("Parity")->isEnabled());
    QVERIFY2(rig.w->statusPort().contains(address), qPrintable(rig.w->statusPort()));
    QVERIFY(rig.w->statusPort().contains(QStringLiteral("由网关设定")));

    QVERIFY(rig.open());
    QVERIFY2(rig.w->statusPort().startsWith(QStringLiteral("COM1 ") + address),
             qPrintable(rig.w->statusPort()));
    rig.w->findChild<QLineEdit*>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    rig.button("Command20")->click();
    QVERIFY(rig.replies->wait(10000));
    // The monitor shows the RTU frames, CRC included, whatever went over the network.
    QVERIFY2(rig.w->monitorText().contains(QStringLiteral("发送: \r\n01 03 00 1E 00 01 E4 0C\r\n")),
             qPrintable(rig.w->monitorText()));
    QVERIFY2(rig.w->monitorText().contains(QStringLiteral("接收: \r\n01 03 02 00 01 79 84\r\n")),
             qPrintable(rig.w->monitorText()));
    QVERIFY(!gateway.received.isEmpty());
    QCOMPARE(QString::fromLatin1(gateway.received.last().toHex(' ').toUpper()), onNetwork);
    QVERIFY(rig.messages.isEmpty());
    rig.w->show();
    screenshot(rig.w.get(),
               scheme == QLatin1String("tcp") ? "network-rtu-over-tcp" : "network-modbus-tcp");

    rig.button("cmdClosePort")->click();
    QVERIFY(!rig.w->comm()->PortOpen());
    QVERIFY(!rig.combo("Combt")->isEnabled());
}

void tst_console_network::silentStationGivenUpOnTime()
{
    // A gateway has no line rate of the PC's: a job's wait for a station
    // that never answers is paced at the rate chosen for the port, and ends
    // on time (never at one bit a second, which is minutes).
    Gateway gateway(false);
    gateway.silent << 2;
    QVERIFY(gateway.listen());
    Rig rig(QStringLiteral("tcp://127.0.0.1:%1").arg(gateway.port()));
    QVERIFY(rig.open());
    QVERIFY(rig.w->lendCycle(QStringLiteral("job")));
    linking::Link* link = rig.w->link();
    QSignalSpy finished(link, &linking::Link::finished);
    QElapsedTimer clock;
    for (const quint8 station : {quint8(2), quint8(1)}) {
        const auto request = *device::readRequest(device::Item::Temperature, station, 0).request;
        clock.start();
        QVERIFY(link->send(linking::Exchange::of(request, linking::Completion::Framer, 600ms)));
        QVERIFY(finished.wait(5000));
        const auto result = finished.last().first().value<linking::Result>();
        QCOMPARE(result.outcome,
                 station == 2 ? linking::Outcome::NoReply : linking::Outcome::Reply);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    }
    rig.w->returnCycle();
}

void tst_console_network::connectionFails_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("why");
    QTest::newRow("refused") << QStringLiteral("tcp://127.0.0.1:%1").arg(closedPort())
                             << QStringLiteral("连接被拒绝");
    QTest::newRow("name not found") << QStringLiteral("modbus-tcp://no-such-host.invalid:502")
                                    << QStringLiteral("找不到主机名");
}

void tst_console_network::connectionFails()
{
    QFETCH(QString, address);
    QFETCH(QString, why);
    Rig rig(address);
    if (!rig.open()) {
        // Refused at once: told, naming the address.
        QCOMPARE(rig.messages.size(), 1);
    } else {
        rig.w->findChild<QLineEdit*>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
        rig.button("Command20")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.w->comm()->PortOpen(), 15000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 1, 5000);
    QVERIFY2(rig.messages.first().contains(address), qPrintable(rig.messages.first()));
    QVERIFY2(rig.messages.first().contains(why), qPrintable(rig.messages.first()));
    // Nothing stuck: the port can be opened again.
    QVERIFY(rig.button("cmdOpenPort")->isEnabled());
    QVERIFY(!rig.w->awaitingReply());
}

void tst_console_network::connectionDropped()
{
    Gateway gateway(false);
    QVERIFY(gateway.listen());
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(gateway.port());
    Rig rig(address);
    QVERIFY(rig.open());
    rig.w->findChild<QLineEdit*>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    rig.button("Command20")->click();
    QVERIFY(rig.replies->wait(10000));
    gateway.dropAll();
    // Handled like a lost port: closed, told with the address.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.w->comm()->PortOpen(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 1, 5000);
    QVERIFY2(rig.messages.first().contains(address), qPrintable(rig.messages.first()));
    QVERIFY2(rig.messages.first().contains(QStringLiteral("端口已关闭")),
             qPrintable(rig.messages.first()));
    QVERIFY(rig.button("cmdOpenPort")->isEnabled());
    QVERIFY(!rig.button("cmdClosePort")->isEnabled());
    QVERIFY(rig.w->monitorText().contains(QStringLiteral("网络端口已关闭: ") + address));
}

void tst_console_network::detectionTriesOneConnection()
{
    Gateway gateway(false);
    QVERIFY(gateway.listen());
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(gateway.port());
    Rig rig(address);
    QSignalSpy done(rig.w->detection(), &DetectionRun::Finished);
    rig.button("Command1")->click();
    QVERIFY(done.wait(120000));
    const QString monitor = rig.w->monitorText();
    // The network port: one attempt, said so, and the module's answer taken.
    QCOMPARE(monitor.count(QStringLiteral("开始检测: COM-1,")), 1);
    QVERIFY2(monitor.contains(QStringLiteral("COM-1 是网络端口 ") + address +
                              QStringLiteral("：波特率由网关设定，只试这一个连接")),
             qPrintable(monitor));
    QCOMPARE(gateway.received.size(), 1);
    QCOMPARE(QString::fromLatin1(gateway.received.first().toHex(' ').toUpper()),
             QString::fromLatin1(cAutoComm::BuildProbe().toHex(' ').toUpper()));
    QVERIFY2(monitor.contains(QStringLiteral("收到: ")), qPrintable(monitor));
    QCOMPARE(rig.combo("ComboPort")->currentText(), QStringLiteral("COM1"));
}

QTEST_MAIN(tst_console_network)
#include "tst_console_network.moc"
