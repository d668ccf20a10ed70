// The console's network ports (LineBackend on network lines) against a gateway played by a TCP
// server in this process, on the loopback address only: RTU over TCP and Modbus TCP round trips
// byte by byte, connections refused, names that don't resolve, a peer that closes, and hostile
// answers (garbage, floods, wrong transaction or protocol ids) that are dropped, counted and never
// handed up.
#include "ccomm.h"
#include "codec.h"
#include "linebackend.h"
#include "networkline.h"
#include "qtserialline.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using serial::LineBackend;

namespace
{

// Generous: the machine is shared with other builds.
constexpr int WaitMs = 15000;

// Spaces in the text are for reading only: "01 03" gives the two bytes 0x01 and 0x03.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QString hexText(const QByteArray& b)
{
    return QString::fromLatin1(b.toHex(' ').toUpper());
}

/// The gateway's side: accepts one connection and records what it receives.
class Peer : public QObject
{
public:
    // Listens on port 0, so the system picks a free port and tests do not collide; port() and
    // address() tell which. The peer shares the test's thread, so it accepts and receives only
    // while events run, as in the qWaitFor calls.
    Peer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this,
                    [this] { received += socket->readAll(); });
        });
    }
    quint16 port() const { return server.serverPort(); }
    QString address(const char* scheme) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port());
    }
    // Must succeed before send() or any use of socket, which is null until the connection has been
    // accepted.
    bool waitConnected()
    {
        return QTest::qWaitFor([this] { return bool(socket); }, WaitMs);
    }
    // Waits for at least n bytes counted since the start or the last clear(), so a test with
    // several rounds has to empty received in between.
    bool waitReceived(int n)
    {
        return QTest::qWaitFor([this, n] { return received.size() >= n; }, WaitMs);
    }
    /// Sends and waits until the bytes have left.
    void send(const QByteArray& bytes)
    {
        // The loop drives this socket alone and runs no event loop, so the backend sees the bytes
        // only at the test's next wait. A failed write ends it too.
        socket->write(bytes);
        while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(WaitMs)) {
        }
    }

    QTcpServer server;
    // The socket belongs to the server, which deletes it; the QPointer then turns null instead of
    // dangling.
    QPointer<QTcpSocket> socket;
    QByteArray received;
};

/// Reads from the backend until `n` bytes came (or Gone, or the wait ran out).
QByteArray readBytes(LineBackend& b, int port, int n, int* last = nullptr)
{
    // Polls read() while events run. The result can be longer than n if the backend hands up more,
    // so comparing it with the expected frame also catches surplus bytes. It is shorter after a
    // timeout or a lost line.
    QByteArray out;
    char buf[1024];
    int r = 0;
    (void)QTest::qWaitFor(
        [&] {
            r = b.read(port, buf, sizeof buf);
            if (r > 0)
                out.append(buf, r);
            return out.size() >= n || r < 0;
        },
        WaitMs);
    // The last read's own result: a byte count, 0 for nothing, or a negative code.
    if (last)
        *last = r;
    return out;
}

} // namespace

class tst_networkbackend : public QObject
{
    Q_OBJECT
private slots:
    void rtuOverTcpRoundTrip();
    void modbusTcpRoundTrip_data();
    void modbusTcpRoundTrip();
    void transactionIdsCount();
    void writesHeldUntilConnected();
    void badAddressRefusesOpen_data();
    void badAddressRefusesOpen();
    void refusedConnection_data();
    void refusedConnection();
    void unresolvableName();
    void connectionTimesOut();
    void peerClosesAfterAnswer_data();
    void peerClosesAfterAnswer();
    void hostileAnswersDropped_data();
    void hostileAnswersDropped();
    void floodStaysBounded_data();
    void floodStaysBounded();
    void modbusTcpRefusesFrameWithoutCrc();
    void lineSettingsAreNoOps();
    void serialPortObjectOverNetwork();
    void routingByPortMap();
    void oneRowPerScheme();
    void closedWhileTold_data();
    void closedWhileTold();
};

void tst_networkbackend::rtuOverTcpRoundTrip()
{
    Peer peer;
    LineBackend b({{1, peer.address("tcp")}});
    QSignalSpy up(&b, &LineBackend::lineConnected);
    QCOMPARE(b.open(1), int(serial::Ok));
    QVERIFY(up.wait(WaitMs));
    QVERIFY(b.isConnected(1));
    // The kernel can complete the connection before the server object has accepted it, so the
    // backend being connected does not yet mean that peer.socket is set.
    QVERIFY(peer.waitConnected());

    const QByteArray request = codec::appendCrc(hex("01 03 00 28 00 01"));
    QCOMPARE(b.write(1, request.constData(), int(request.size())), int(serial::Ok));
    QVERIFY(peer.waitReceived(int(request.size())));
    QCOMPARE(hexText(peer.received), hexText(request)); // through unchanged, CRC and all

    // The answer comes split, as a device server may pass it on.
    const QByteArray reply = hex("01 03 02 00 FD 79 C5");
    // Three bytes, a pause in which the backend can take them, then the other four: readBytes must
    // gather all seven.
    peer.send(reply.left(3));
    QTest::qWait(20);
    peer.send(reply.mid(3));
    QCOMPARE(hexText(readBytes(b, 1, int(reply.size()))), hexText(reply));
}

// The seven header bytes are transaction id, protocol id, length and unit. The length counts the
// unit and what follows: 6 for 01 03 00 28 00 01, 5 for 01 03 02 00 FD. The CRC is dropped on the
// way out and computed anew on the way in.
void tst_networkbackend::modbusTcpRoundTrip_data()
{
    QTest::addColumn<QByteArray>("requestBody");
    QTest::addColumn<QByteArray>("adu");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("01 03 00 28 00 01 (CH1 temperature)")
        << hex("01 03 00 28 00 01") << hex("00 01 00 00 00 06 01 03 00 28 00 01")
        << hex("00 01 00 00 00 05 01 03 02 00 FD") << hex("01 03 02 00 FD 79 C5");
    QTest::newRow("01 03 00 1E 00 01 (station)")
        << hex("01 03 00 1E 00 01") << hex("00 01 00 00 00 06 01 03 00 1E 00 01")
        << hex("00 01 00 00 00 05 01 03 02 00 01") << hex("01 03 02 00 01 79 84");
    // A write of one register is answered with a copy of the request, so here the answer equals
    // the ADU sent and must still be handed up as a reply.
    QTest::newRow("05 06 01 09 5A A5 (reset, station 5)")
        << hex("05 06 01 09 5A A5") << hex("00 01 00 00 00 06 05 06 01 09 5A A5")
        << hex("00 01 00 00 00 06 05 06 01 09 5A A5") << codec::appendCrc(hex("05 06 01 09 5A A5"));
    // The shortest answer in the table: length 3 covers unit, function and exception code, and
    // becomes a frame of five bytes.
    QTest::newRow("01 83 02 (exception)")
        << hex("01 03 01 00 00 01") << hex("00 01 00 00 00 06 01 03 01 00 00 01")
        << hex("00 01 00 00 00 03 01 83 02") << hex("01 83 02 C0 F1");
}

void tst_networkbackend::modbusTcpRoundTrip()
{
    QFETCH(QByteArray, requestBody);
    QFETCH(QByteArray, adu);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, frame);
    Peer peer;
    LineBackend b({{1, peer.address("modbus-tcp")}});
    QCOMPARE(b.open(1), int(serial::Ok));
    QVERIFY(peer.waitConnected());
    const QByteArray request = codec::appendCrc(requestBody);
    // The connection may not be up yet on the backend's side; the write is accepted all the same
    // and sent once it is.
    QCOMPARE(b.write(1, request.constData(), int(request.size())), int(serial::Ok));
    QVERIFY(peer.waitReceived(int(adu.size())));
    QCOMPARE(hexText(peer.received), hexText(adu));
    peer.send(answer);
    QCOMPARE(hexText(readBytes(b, 1, int(frame.size()))), hexText(frame));
    // A matching answer must leave the drop counters untouched.
    QCOMPARE(int(b.drops(1).total()), 0);
}

// The first request after open carries transaction id 1 and each further one the next number. An
// answer is accepted only with the id of its request, so the peer copies the id into each.
void tst_networkbackend::transactionIdsCount()
{
    Peer peer;
    LineBackend b({{1, peer.address("modbus-tcp")}});
    QCOMPARE(b.open(1), int(serial::Ok));
    QVERIFY(peer.waitConnected());
    const QByteArray request = codec::appendCrc(hex("01 03 00 29 00 01"));
    for (int t = 1; t <= 3; ++t) {
        // Without this the second round would find the first request's 12 bytes and check the old
        // id.
        peer.received.clear();
        QCOMPARE(b.write(1, request.constData(), int(request.size())), int(serial::Ok));
        // Twelve bytes are a whole request: the header of seven, then function, address and count
        // in five.
        QVERIFY(peer.waitReceived(12));
        QCOMPARE(hexText(peer.received.left(2)), hexText(QByteArray(1, 0) + char(t)));
        // The template has id 00 00; its second byte is set to t, so round 2 answers with 00 02.
        QByteArray answer = hex("00 00 00 00 00 05 01 03 02 00 07");
        answer[1] = char(t);
        peer.send(answer);
        QCOMPARE(hexText(readBytes(b, 1, 7)), hexText(codec::appendCrc(hex("01 03 02 00 07"))));
    }
}

void tst_networkbackend::writesHeldUntilConnected()
{
    Peer peer;
    LineBackend b({{1, peer.address("tcp")}});
    QCOMPARE(b.open(1), int(serial::Ok));
    // Written at once after open, before the connection can be up.
    QVERIFY(!b.isConnected(1));
    const QByteArray request = codec::appendCrc(hex("01 03 00 1E 00 01"));
    QCOMPARE(b.write(1, request.constData(), int(request.size())), int(serial::Ok));
    // No events ran between open() and write(), so these bytes can only have been kept and sent
    // after the connection came up.
    QVERIFY(peer.waitReceived(int(request.size())));
    QCOMPARE(hexText(peer.received), hexText(request));
}

// Each row names a fragment of the reason, so that one kind of mistake is not reported as another
// while the rest of the wording stays free.
void tst_networkbackend::badAddressRefusesOpen_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("reasonPart");
    QTest::newRow("no port") << "tcp://127.0.0.1"
                             << "port is missing";
    QTest::newRow("shell text") << "tcp://$(id):502"
                                << "not allowed";
    QTest::newRow("file path") << "tcp:///etc/passwd:502"
                               << "nothing may follow";
    QTest::newRow("unknown scheme") << "udp://127.0.0.1:502"
                                    << "must begin with";
    // An empty value is a port mapped to nothing and has a message of its own, not the one for an
    // unknown scheme.
    QTest::newRow("nothing mapped") << ""
                                    << "stands for no device";
}

// A malformed address is refused by open() itself, before any connection, unlike a refused or
// unresolved one, which opens with Ok and fails later.
void tst_networkbackend::badAddressRefusesOpen()
{
    QFETCH(QString, value);
    QFETCH(QString, reasonPart);
    LineBackend b({{1, value}});
    QCOMPARE(b.open(1), int(serial::Failed));
    QVERIFY2(b.lastError(1).contains(reasonPart), qPrintable(b.lastError(1)));
    QCOMPARE(b.bufferedBytes(1), 0);
    char c;
    // A failed open leaves the port not open, rather than Gone, so there is nothing to close.
    QCOMPARE(b.read(1, &c, 1), int(serial::NotOpen));
}

void tst_networkbackend::refusedConnection_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("modbus-tcp") << "modbus-tcp";
}

void tst_networkbackend::refusedConnection()
{
    QFETCH(QString, scheme);
    quint16 freePort;
    {
        // The server lives only in this block: it obtains a port number from the system and gives
        // it back, so nothing listens there when the backend connects.
        QTcpServer s;
        QVERIFY(s.listen(QHostAddress::LocalHost, 0));
        freePort = s.serverPort();
    }
    const QString address = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(freePort);
    LineBackend b({{4, address}});
    QSignalSpy gone(&b, &LineBackend::lineGone);
    QCOMPARE(b.open(4), int(serial::Ok)); // at once: the outcome comes later
    const QByteArray request = codec::appendCrc(hex("01 03 00 28 00 01"));
    // Accepted while the attempt is still under way; the failure is reported by lineGone and not
    // by this call.
    QCOMPARE(b.write(4, request.constData(), int(request.size())), int(serial::Ok));
    QVERIFY(gone.wait(WaitMs));
    QCOMPARE(gone.count(), 1);
    // The signal carries the port number first and the reason second.
    QCOMPARE(gone[0][0].toInt(), 4);
    const QString reason = gone[0][1].toString();
    QVERIFY2(reason.contains(address) && reason.contains("refused"), qPrintable(reason));
    QCOMPARE(b.lastError(4), reason);
    char c;
    // A lost port keeps answering Gone to reads and writes until it is closed; after that it is
    // simply NotOpen.
    QCOMPARE(b.read(4, &c, 1), int(serial::Gone));
    QCOMPARE(b.write(4, request.constData(), int(request.size())), int(serial::Gone));
    b.close(4);
    QCOMPARE(b.read(4, &c, 1), int(serial::NotOpen));
}

void tst_networkbackend::unresolvableName()
{
    // ".invalid" never resolves: the name is reserved for exactly that.
    const QString address = QStringLiteral("modbus-tcp://no-such-gateway.invalid:502");
    LineBackend b({{2, address}});
    QSignalSpy gone(&b, &LineBackend::lineGone);
    QElapsedTimer t;
    t.start();
    QCOMPARE(b.open(2), int(serial::Ok));
    // The lookup has to run in the background, since a slow name server would otherwise freeze the
    // caller of open().
    QVERIFY2(t.elapsed() < 1000, "open waited for the name to resolve");
    QVERIFY(gone.wait(WaitMs));
    const QString reason = gone[0][1].toString();
    QVERIFY2(reason.contains(address) && reason.contains("does not resolve"), qPrintable(reason));
    char c;
    QCOMPARE(b.read(2, &c, 1), int(serial::Gone));
}

void tst_networkbackend::connectionTimesOut()
{
    // A listener with a backlog of one that never accepts: once its queue is
    // full the kernel ignores further connection attempts on the loopback
    // address, as a gateway that is switched off ignores them on a network.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    // The zeroed port lets the kernel choose one; getsockname() below reads back which.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0);
    QVERIFY(::listen(fd, 0) == 0);
    socklen_t len = sizeof sa;
    QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0);
    const quint16 port = ntohs(sa.sin_port);
    QList<QTcpSocket*> fillers;
    // These connections occupy the listener's queue. They need the event loop to get going, hence
    // the wait after them, before the backend makes its own attempt.
    for (int i = 0; i < 4; ++i) {
        auto* s = new QTcpSocket(this);
        s->connectToHost(QHostAddress::LocalHost, port);
        fillers << s;
    }
    QTest::qWait(300);

    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
    LineBackend b({{1, address}});
    // Shortened before open(), so that this attempt uses it and the test does not sit through the
    // usual limit.
    b.setConnectTimeout(std::chrono::milliseconds(800));
    QSignalSpy gone(&b, &LineBackend::lineGone);
    QElapsedTimer t;
    t.start();
    QCOMPARE(b.open(1), int(serial::Ok));
    QVERIFY(gone.wait(WaitMs));
    const QString reason = gone[0][1].toString();
    QVERIFY2(reason.contains(address) && reason.contains("timed out"), qPrintable(reason));
    // Shows that the time limit ended the attempt and not a quick refusal; 700 instead of 800
    // leaves room for a timer that fires a little early.
    QVERIFY2(t.elapsed() >= 700, qPrintable(QString::number(t.elapsed())));
    char c;
    QCOMPARE(b.read(1, &c, 1), int(serial::Gone));
    // Deleted here because their parent, the test object, lives on through the tests that follow.
    qDeleteAll(fillers);
    ::close(fd);
}

void tst_networkbackend::peerClosesAfterAnswer_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("tcp") << "tcp" << hex("01 03 02 00 FD 79 C5") << hex("01 03 02 00 FD 79 C5");
    QTest::newRow("modbus-tcp") << "modbus-tcp" << hex("00 01 00 00 00 05 01 03 02 00 FD")
                                << hex("01 03 02 00 FD 79 C5");
}

// Order matters here: the loss is reported while the answer is still unread, and the bytes
// received before it must not be thrown away with the connection.
void tst_networkbackend::peerClosesAfterAnswer()
{
    QFETCH(QString, scheme);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, frame);
    Peer peer;
    const QString address = peer.address(qPrintable(scheme));
    LineBackend b({{1, address}});
    QSignalSpy gone(&b, &LineBackend::lineGone);
    QCOMPARE(b.open(1), int(serial::Ok));
    QVERIFY(peer.waitConnected());
    const QByteArray request = codec::appendCrc(hex("01 03 00 28 00 01"));
    QCOMPARE(b.write(1, request.constData(), int(request.size())), int(serial::Ok));
    // One byte is enough to know that the request has left, so that in Modbus TCP transaction 1 is
    // awaiting its answer.
    QVERIFY(peer.waitReceived(1));
    // The gateway answers and closes at once, like an unplugged adapter.
    peer.send(answer);
    peer.socket->disconnectFromHost();
    QVERIFY(gone.wait(WaitMs));
    const QString reason = gone[0][1].toString();
    QVERIFY2(reason.contains(address) && reason.contains("closed"), qPrintable(reason));
    // The answer that came before the close is still handed up, then Gone.
    int last = 0;
    QCOMPARE(hexText(readBytes(b, 1, int(frame.size()), &last)), hexText(frame));
    char c;
    // With the buffered answer read, the port has nothing left to give but Gone.
    QCOMPARE(b.read(1, &c, 1), int(serial::Gone));
    QCOMPARE(b.write(1, request.constData(), int(request.size())), int(serial::Gone));
    QCOMPARE(gone.count(), 1);
}

void tst_networkbackend::hostileAnswersDropped_data()
{
    // What the gateway sends before the right answer (transaction 1), and the
    // drops it must cause.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("wrongProtocol");
    QTest::addColumn<int>("wrongTransaction");
    QTest::addColumn<int>("minBadLength");
    // A complete, well-formed ADU, but with id 9 while request 1 is waiting.
    QTest::newRow("wrong transaction id") << hex("00 09 00 00 00 05 01 03 02 12 34") << 0 << 1 << 0;
    QTest::newRow("wrong protocol id") << hex("00 01 00 01 00 05 01 03 02 12 34") << 1 << 0 << 0;
    // The length 01 00 is 256, more than the 254 that a unit id and the largest PDU take. Only
    // these six bytes are sent, so the right answer begins where the announced body would and must
    // not be swallowed with it.
    QTest::newRow("length out of range") << hex("00 01 00 00 01 00") << 0 << 0 << 1;
    // Read as a header, these bytes have both a bad protocol id (FD 00) and a bad length (01 FF,
    // which is 511); the row expects such bytes to be counted as bad length, with no protocol
    // drop.
    QTest::newRow("garbage") << QByteArray("\xFF\xFE\xFD\x00\x01\xFF\xFF\x11", 8) << 0 << 0 << 3;
    // Eleven thousand bytes of old answers ahead of the right one, each to be dropped and counted
    // singly.
    QTest::newRow("a thousand stale answers")
        << hex("00 07 00 00 00 05 01 03 02 12 34").repeated(1000) << 0 << 1000 << 0;
}

void tst_networkbackend::hostileAnswersDropped()
{
    QFETCH(QByteArray, before);
    QFETCH(int, wrongProtocol);
    QFETCH(int, wrongTransaction);
    QFETCH(int, minBadLength);
    Peer peer;
    LineBackend b({{1, peer.address("modbus-tcp")}});
    QSignalSpy dropped(&b, &LineBackend::answerDropped);
    QCOMPARE(b.open(1), int(serial::Ok));
    QVERIFY(peer.waitConnected());
    const QByteArray request = codec::appendCrc(hex("01 03 00 28 00 01"));
    QCOMPARE(b.write(1, request.constData(), int(request.size())), int(serial::Ok));
    // The request must be out first, since the answers are judged against its transaction id.
    QVERIFY(peer.waitReceived(12));
    // Sent in one go, so the right answer follows the bad bytes without a gap and the backend has
    // to find where it starts.
    peer.send(before + hex("00 01 00 00 00 05 01 03 02 00 FD"));
    // Only the right answer comes up; nothing of what came before.
    const QByteArray got = readBytes(b, 1, 7);
    QCOMPARE(hexText(got), hexText(hex("01 03 02 00 FD 79 C5")));
    // Gives anything wrongly kept back time to appear before the empty read is checked.
    QTest::qWait(50);
    char buf[64];
    QCOMPARE(b.read(1, buf, sizeof buf), 0);
    QCOMPARE(int(b.drops(1).wrongProtocol), wrongProtocol);
    QCOMPARE(int(b.drops(1).wrongTransaction), wrongTransaction);
    // Only a minimum: finding the next header may take several tries, each of which can count a
    // bad length.
    QVERIFY2(b.drops(1).badLength >= minBadLength,
             qPrintable(QString::number(b.drops(1).badLength)));
    QVERIFY(!dropped.isEmpty());
    // Dropped bytes must not pile up: at most one ADU's worth may still be held.
    QVERIFY(b.bufferedBytes(1) <= codec::mbap::MaxAduSize);
}

void tst_networkbackend::floodStaysBounded_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("modbus-tcp") << "modbus-tcp";
}

void tst_networkbackend::floodStaysBounded()
{
    QFETCH(QString, scheme);
    Peer peer;
    LineBackend b({{1, peer.address(qPrintable(scheme))}});
    QCOMPARE(b.open(1), int(serial::Ok));
    QVERIFY(peer.waitConnected());
    const QByteArray request = codec::appendCrc(hex("01 03 00 28 00 01"));
    QCOMPARE(b.write(1, request.constData(), int(request.size())), int(serial::Ok));
    QVERIFY(peer.waitReceived(1));

    // Four megabytes, more than any socket buffer holds: the peer writes what
    // the connection takes while the backend is left unread.
    QByteArray flood(4 << 20, '\0');
    // Steps by 131 modulo 256: 7, 138, 13 and so on. Neighbouring bytes always differ, so the two
    // zero bytes of a Modbus TCP protocol id never occur and no part of the flood can pass for an
    // answer.
    for (int i = 0; i < flood.size(); ++i)
        flood[i] = char((i * 131 + 7) & 0xFF);
    // Written directly and not with send(), which would block this thread until all had left while
    // the backend, in the same thread, could take nothing.
    peer.socket->write(flood);
    // One second in 40 steps without a single read: the backend must stop taking bytes at its
    // limit and leave the rest to the connection's flow control.
    for (int i = 0; i < 40; ++i) {
        QTest::qWait(25);
        QVERIFY2(b.bufferedBytes(1) <= serial::NetworkLine::MaxReadBuffer + codec::mbap::MaxAduSize,
                 qPrintable(QString::number(b.bufferedBytes(1))));
    }
    // Reading it all keeps the bound too; in Modbus TCP nothing of it is an answer.
    qint64 total = 0;
    char buf[1024];
    QElapsedTimer t;
    t.start();
    // Runs until the peer has handed over all its bytes and, for RTU over TCP, all have been read.
    // In Modbus TCP total stays 0, so the break below ends the loop instead.
    while (t.elapsed() < WaitMs && (peer.socket->bytesToWrite() > 0 || total < flood.size())) {
        QTest::qWait(1);
        int n;
        while ((n = b.read(1, buf, sizeof buf)) > 0)
            total += n;
        QVERIFY(b.bufferedBytes(1) <= serial::NetworkLine::MaxReadBuffer + codec::mbap::MaxAduSize);
        if (scheme == QLatin1String("modbus-tcp") && peer.socket->bytesToWrite() == 0)
            break;
    }
    if (scheme == QLatin1String("tcp")) {
        // The limit only delays the peer: each of the 4194304 bytes still arrives.
        QCOMPARE(total, qint64(flood.size()));
    } else {
        // The peer having written everything does not mean that the backend has worked through it,
        // so wait until no more than one ADU's worth is left.
        QVERIFY(
            QTest::qWaitFor([&] { return b.bufferedBytes(1) <= codec::mbap::MaxAduSize; }, WaitMs));
        QCOMPARE(total, qint64(0));
        QVERIFY(b.drops(1).garbageBytes > 0);
    }
    // The connection is still usable.
    QVERIFY(b.isConnected(1));
}

void tst_networkbackend::modbusTcpRefusesFrameWithoutCrc()
{
    Peer peer;
    LineBackend b({{1, peer.address("modbus-tcp")}});
    QCOMPARE(b.open(1), int(serial::Ok));
    // The last two bytes stand where the CRC belongs but do not match the six before them.
    const QByteArray bad = hex("01 03 00 28 00 01 00 00");
    // Judged at the call, before the connection is up, so a bad frame is never queued for later
    // sending.
    QCOMPARE(b.write(1, bad.constData(), int(bad.size())), int(serial::Failed));
    QVERIFY2(b.lastError(1).contains("CRC"), qPrintable(b.lastError(1)));
    QVERIFY(peer.waitConnected());
    QTest::qWait(50);
    // The connection came up all the same, which shows that the refused write left the port open
    // and sent nothing.
    QVERIFY(peer.received.isEmpty());
}

// Code written for serial ports may set speed and flow control on a network port and gets Ok, but
// only once it is open. DTR and RTS are refused, as a connection has no such lines, and the baud
// rate reads as 0.
void tst_networkbackend::lineSettingsAreNoOps()
{
    Peer peer;
    LineBackend b({{1, peer.address("tcp")}});
    QCOMPARE(b.setLine(1, 12, 3), int(serial::NotOpen));
    QCOMPARE(b.open(1), int(serial::Ok));
    // The second open is refused without disturbing the first, as the calls after it show.
    QCOMPARE(b.open(1), int(serial::Failed)); // already open
    QCOMPARE(b.setLine(1, 12, 3), int(serial::Ok));
    QCOMPARE(b.setFlowControl(1, 3), int(serial::Ok));
    QCOMPARE(b.setDtr(1, 1), int(serial::NoSuchLine));
    QCOMPARE(b.setRts(1, 1), int(serial::NoSuchLine));
    QCOMPARE(b.baudRate(1), 0);
    b.setWriteTimeout(1, std::chrono::milliseconds(300));
    // Unlike the serial settings, the write timeout is kept and can be read back.
    QCOMPARE(b.writeTimeout(1).count(), 300);
    QCOMPARE(b.deviceName(1), peer.address("tcp"));
}

void tst_networkbackend::serialPortObjectOverNetwork()
{
    // The serial port object opens a Modbus TCP port like a serial one, and
    // raises OnComm with the RTU frame the gateway would have put on the line.
    Peer peer;
    auto backend = std::make_shared<LineBackend>(serial::PortMap{{3, peer.address("modbus-tcp")}});
    QTimer timer;
    cComm comm(backend);
    comm.InitObject(&timer);
    // OpenOk comes before the connection is made; the request sent right after it still reaches
    // the peer.
    QCOMPARE(comm.OpenComm(3, 9600, 0, 0), qint32(cComm::OpenOk));
    QSignalSpy onComm(&comm, &cComm::OnComm);
    QSignalSpy lost(&comm, &cComm::PortLost);
    comm.SendData(codec::appendCrc(hex("01 03 00 1E 00 01")));
    QVERIFY(peer.waitReceived(12));
    QCOMPARE(hexText(peer.received), QStringLiteral("00 01 00 00 00 06 01 03 00 1E 00 01"));
    peer.send(hex("00 01 00 00 00 05 01 03 02 00 01"));
    QVERIFY(onComm.wait(WaitMs));
    QCOMPARE(hexText(comm.GetData()), QStringLiteral("01 03 02 00 01 79 84"));

    // The gateway goes away: the port is lost like an unplugged adapter.
    peer.socket->disconnectFromHost();
    QVERIFY(lost.wait(WaitMs));
    // The port counts as closed once PortLost has been raised, without a call to CloseComm.
    QVERIFY(!comm.PortOpen());
}

void tst_networkbackend::routingByPortMap()
{
    Peer peer;
    const serial::PortMap map{{1, "/dev/no-such-tty"}, {2, peer.address("tcp")}, {3, "udp://x:1"}};
    // Which line each device was given.
    QStringList made;
    // The factory passes each device on to the real makeLine(), so the routing under test is the
    // real one, and notes the type of line that came back.
    LineBackend r(map, [&made](const QString& device) {
        std::unique_ptr<serial::Line> line = serial::makeLine(device);
        made << device + (dynamic_cast<serial::NetworkLine*>(line.get())    ? " network"
                          : dynamic_cast<serial::QtSerialLine*>(line.get()) ? " serial"
                                                                            : " other");
        return line;
    });
    QVERIFY(!r.isNetworkPort(1));
    QVERIFY(r.isNetworkPort(2));
    QVERIFY(r.isNetworkPort(3));
    QCOMPARE(r.open(1), int(serial::Failed));
    QVERIFY2(r.lastError(1).contains("/dev/no-such-tty"), qPrintable(r.lastError(1)));
    QCOMPARE(r.open(2), int(serial::Ok));
    // A value written as an address is never handed to a serial line.
    QCOMPARE(r.open(3), int(serial::Failed));
    QVERIFY2(r.lastError(3).contains("must begin with"), qPrintable(r.lastError(3)));
    // Exactly three lines in the order of the open() calls, so asking isNetworkPort() made none.
    QCOMPARE(made, (QStringList{"/dev/no-such-tty serial", peer.address("tcp") + " network",
                                "udp://x:1 network"}));
    QVERIFY(peer.waitConnected());
    QCOMPARE(r.setDtr(2, 1), int(serial::NoSuchLine));
    QCOMPARE(r.deviceName(2), peer.address("tcp"));
    const QByteArray request = codec::appendCrc(hex("01 03 00 28 00 01"));
    QCOMPARE(r.write(2, request.constData(), int(request.size())), int(serial::Ok));
    QVERIFY(peer.waitReceived(int(request.size())));
    QCOMPARE(hexText(peer.received), hexText(request));
}

void tst_networkbackend::closedWhileTold_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("refused");
    QTest::newRow("tcp, peer closes") << "tcp" << false;
    QTest::newRow("modbus-tcp, peer closes") << "modbus-tcp" << false;
    QTest::newRow("tcp, refused") << "tcp" << true;
}

void tst_networkbackend::closedWhileTold()
{
    // The window closes the port, and may open it again, from inside the
    // report that it went away: the line and its socket must outlive the
    // signal they are in.
    QFETCH(QString, scheme);
    QFETCH(bool, refused);
    Peer peer;
    QString address = peer.address(qPrintable(scheme));
    // The peer then goes unused, and the address points to a port where the temporary server has
    // stopped listening.
    if (refused) {
        quint16 freePort;
        {
            QTcpServer s;
            QVERIFY(s.listen(QHostAddress::LocalHost, 0));
            freePort = s.serverPort();
        }
        address = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(freePort);
    }
    LineBackend b({{1, address}});
    int told = 0;
    int reopened = -1;
    // Backend and test share a thread, so this runs inside the emission of lineGone. The second
    // close() ends the new attempt, which in the refused case would otherwise fail and be reported
    // again.
    connect(&b, &LineBackend::lineGone, this, [&](int port, const QString&) {
        ++told;
        b.close(port);
        reopened = b.open(port);
        b.close(port);
    });
    QCOMPARE(b.open(1), int(serial::Ok));
    if (!refused) {
        QVERIFY(peer.waitConnected());
        peer.socket->disconnectFromHost();
    }
    QVERIFY(QTest::qWaitFor([&] { return told > 0; }, WaitMs));
    // Lets any late clean-up or second report happen before the count is checked.
    QTest::qWait(20);
    QCOMPARE(told, 1);
    // Ok even for the refused address, because open() does not wait for the outcome.
    QCOMPARE(reopened, int(serial::Ok));
    char c;
    QCOMPARE(b.read(1, &c, 1), int(serial::NotOpen));
}

void tst_networkbackend::oneRowPerScheme()
{
    // Each scheme is one row: its prefix parses to its framing and writes
    // back as itself, and the line says whether a request can come back as
    // it was (RTU over TCP may echo; Modbus TCP answers in ADUs of its own).
    int count = 0;
    const codec::NetworkScheme* schemes = codec::networkSchemes(&count);
    // RTU over TCP and Modbus TCP among them, each once.
    QList<int> modes;
    for (int i = 0; i < count; ++i) {
        // Two rows with one mode would make the lookup by mode ambiguous.
        QVERIFY(!modes.contains(int(schemes[i].mode)));
        modes << int(schemes[i].mode);
    }
    QVERIFY(modes.contains(int(codec::NetworkAddress::Mode::RtuOverTcp)));
    QVERIFY(modes.contains(int(codec::NetworkAddress::Mode::ModbusTcp)));
    for (int i = 0; i < count; ++i) {
        // The prefix includes the "://", so host and port follow it directly.
        const QString text = QLatin1String(schemes[i].prefix) + QStringLiteral("127.0.0.1:1");
        const auto parsed = codec::parseNetworkAddress(text);
        QVERIFY2(parsed.address, qPrintable(text));
        QCOMPARE(parsed.address->mode, schemes[i].mode);
        QCOMPARE(parsed.address->toString(), text);
        // Compares addresses: the lookup must return the table's own row and not a copy or another
        // row.
        QCOMPARE(&codec::networkScheme(schemes[i].mode), &schemes[i]);
        serial::NetworkLine line;
        QString error;
        // Nothing needs to listen on port 1: opening only starts the attempt, and the line is
        // closed before its outcome matters.
        QVERIFY2(line.open(text, serial::LineSettings{}, &error), qPrintable(error));
        QCOMPARE(line.mayEcho(), schemes[i].mayEcho);
        line.close();
    }
    // The loop only checks that line and table agree; these two fix the values themselves.
    QVERIFY(codec::networkScheme(codec::NetworkAddress::Mode::RtuOverTcp).mayEcho);
    QVERIFY(!codec::networkScheme(codec::NetworkAddress::Mode::ModbusTcp).mayEcho);
}

QTEST_MAIN(tst_networkbackend)
#include "tst_networkbackend.moc"
