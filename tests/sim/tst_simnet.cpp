// The simulator behind a network gateway: its listening addresses and Modbus
// TCP framing in-process, then the program's listeners against mbpoll (Modbus
// TCP), raw RTU frames over TCP, and clients that send garbage. Loopback only.
#include "network.h"
#include "simharness.h"

#include "codec.h"

#include <QStandardPaths>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace sim;
using namespace std::chrono_literals;

namespace
{

// Turns spaced hex text into an RTU frame with its CRC at the end. Text the codec can't parse
// becomes an empty array before the CRC step, so no empty optional is dereferenced.
QByteArray frame(const char* hex)
{
    return codec::appendCrc(codec::GetByteArrForHexString(QLatin1String(hex), QStringLiteral(" "))
                                .value_or(QByteArray()));
}

// For bytes that must go out exactly as written: Modbus TCP ADUs, which carry no CRC, and line
// data whose CRC is meant to be wrong.
QByteArray bytesOf(const char* hex)
{
    return codec::GetByteArrForHexString(QLatin1String(hex), QStringLiteral(" "))
        .value_or(QByteArray());
}

// No bytes give an empty QString without asking the codec, so the result compares equal to the ""
// that data rows use for no answer.
QString hexOf(const QByteArray& bytes)
{
    return bytes.isEmpty() ? QString() : codec::GetHEXString(bytes);
}

/// A client of one of the simulator's listeners on the loopback address.
class TcpClient
{
public:
    // One object stands for one connection, and connectTo() is called once on it. Closing here
    // also covers a test that a failed QVERIFY leaves early.
    ~TcpClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool connectTo(quint16 port)
    {
        // SOCK_CLOEXEC keeps the descriptor out of child processes started later. A child holding
        // a copy would keep the connection open after this object closed its own.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Port and address go into the structure in network byte order: port 5020 is 0x139C and is
        // stored as the bytes 13 9C.
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The socket is blocking, so true means the connection is established. The descriptor is
        // checked first, since connect() on -1 could not succeed.
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    /// Sends everything, or as much as the peer takes before it closes.
    void send(const QByteArray& bytes)
    {
        // Taken before the first byte leaves, so firstByteMs() includes the sending time. Each
        // further send() starts the clock again.
        sentAt_ = std::chrono::steady_clock::now();
        qsizetype at = 0;
        while (at < bytes.size()) {
            // MSG_NOSIGNAL makes a write to a closed connection return an error. Without it
            // SIGPIPE would end the whole test program when the simulator hangs up during a flood.
            // The kernel may take fewer bytes than offered, so the loop goes on from `at`.
            const ssize_t n =
                ::send(fd_, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            at += n;
        }
    }
    /// Reads until `quiet` passes without a byte (`firstWithin` before the
    /// first), the peer closes, or `limit` passes.
    QByteArray collect(std::chrono::milliseconds quiet,
                       std::chrono::milliseconds firstWithin = 3000ms,
                       std::chrono::milliseconds limit = 8000ms)
    {
        using Clock = std::chrono::steady_clock;
        QByteArray out;
        // Two clocks run: `end` caps the whole call, while `last` moves on with every read. With
        // collect(50ms) the first byte may take 3 s, after that 50 ms of silence ends the call,
        // and 8 s end it in any case.
        const auto end = Clock::now() + limit;
        auto last = Clock::now();
        while (Clock::now() < end &&
               Clock::now() - last < (out.isEmpty() ? std::max(quiet, firstWithin) : quiet)) {
            // Waiting in slices of 5 ms lets the loop check both time limits again, so silence is
            // noticed at most about one slice late.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // Zero is an orderly close and a negative result an error such as a reset; both count
            // as closed by the peer. Bytes read before that are still returned.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            // Just the first read of a call sets this, so later bytes of a slow or split reply
            // don't move the measured time.
            if (out.isEmpty())
                firstAt_ = Clock::now();
            last = Clock::now();
            out.append(buf, int(n));
        }
        return out;
    }
    // Set while collect() reads, so a hang-up shows here after a collect() that ran into it, not
    // at the moment the peer closes.
    bool closedByPeer() const { return closed_; }
    // Meaningful after a send() followed by a collect() that returned bytes; without such bytes
    // firstAt_ does not belong to that send().
    double firstByteMs() const
    {
        return std::chrono::duration<double, std::milli>(firstAt_ - sentAt_).count();
    }

private:
    int fd_ = -1;
    bool closed_ = false;
    std::chrono::steady_clock::time_point sentAt_{}, firstAt_{};
};

/// Runs mbpoll in Modbus TCP mode against the loopback address.
QString mbpollTcp(quint16 port, const QStringList& args, int* exitCode)
{
    QProcess p;
    // mbpoll's error messages and the values it prints arrive in one text, so a row can look for
    // either without knowing the stream.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // -1 polls once instead of forever, and -o 0.3 shortens the reply timeout to 0.3 s, which
    // keeps the row with the absent station quick.
    p.start(QStringLiteral("mbpoll"),
            QStringList{"-m", "tcp", "-p", QString::number(port), "-1", "-o", "0.3"} + args);
    if (!p.waitForFinished(15000)) {
        // A killed process did not exit normally, so the caller gets -1 as its exit code. The
        // second wait lets it end before QProcess is destroyed.
        p.kill();
        p.waitForFinished();
    }
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

// Each module has its own ID, so a reply shows which one answered: 0x1111 is 4369 and 0x7777 is
// 30583 in decimal. A fixed seed and no drift make runs repeatable.
const QStringList TwoModules{"--stations", "1,7",        "--station-id", "1:0x1111", "--station-id",
                             "7:0x7777",   "--no-drift", "--seed",       "1"};

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data. The first three
// pairs call the functions directly; the later tests start a simulator of their own on port 0 and
// ask it which port it got, so they don't compete for a fixed one.
class TestSimNet : public QObject
{
    Q_OBJECT

private slots:
    void listenAddresses_data();
    void listenAddresses();
    void modbusTcpRequests_data();
    void modbusTcpRequests();
    void gatewayAnswers_data();
    void gatewayAnswers();
    void mbpollOverModbusTcp_data();
    void mbpollOverModbusTcp();
    void modbusTcpRoundTrip_data();
    void modbusTcpRoundTrip();
    void rtuOverTcpRoundTrip_data();
    void rtuOverTcpRoundTrip();
    void garbageClientStallsNoOne_data();
    void garbageClientStallsNoOne();
    void listenersWithoutTerminal();
};

void TestSimNet::listenAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result"); // "host port" or "error: ..."
    // With no address the listener stays on loopback and does not open on the other interfaces;
    // reaching those takes an explicit address such as 0.0.0.0.
    QTest::newRow("port only: loopback") << ":5020"
                                         << "127.0.0.1 5020";
    QTest::newRow("an address") << "0.0.0.0:502"
                                << "0.0.0.0 502";
    QTest::newRow("IPv6 in brackets") << "[::1]:1502"
                                      << "::1 1502";
    // Port 0 is valid and is passed through unchanged; the system picks a free port when the
    // socket is bound.
    QTest::newRow("any port") << ":0"
                              << "127.0.0.1 0";
    QTest::newRow("no colon") << "5020"
                              << "error: a listening address is ADDR:PORT or :PORT: 5020";
    QTest::newRow("a name") << "localhost:5020"
                            << "error: not an IP address (names are not resolved): localhost:5020";
    // 65535 is the largest value of a 16-bit port, so 65536 is the first one refused and must not
    // wrap to 0.
    QTest::newRow("port too big") << ":65536"
                                  << "error: not a port 0..65535: :65536";
    // ::1:502 is itself a valid IPv6 address, so without brackets nobody could tell whether 502 is
    // a port.
    QTest::newRow("IPv6 without brackets") << "::1:502"
                                           << "error: an IPv6 address goes in brackets: ::1:502";
    // Whatever is not an IP address is refused as a name, shell characters included, and is quoted
    // back unchanged in the message.
    QTest::newRow("a command") << "$(reboot):502"
                               << "error: not an IP address (names are not resolved): "
                                  "$(reboot):502";
}

void TestSimNet::listenAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, result);
    QString error;
    const auto a = parseListenAddress(text, &error);
    // The error text is read when no address came back. Both outcomes become one string, so a
    // single column covers them.
    QCOMPARE(a ? QStringLiteral("%1 %2").arg(a->host).arg(a->port)
               : QStringLiteral("error: ") + error,
             result);
}

void TestSimNet::modbusTcpRequests_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("taken"); // "tid unit pdu | rest", "incomplete", "garbage"
    // 12 34 is transaction 4660, 00 00 the protocol id and 00 06 the length: one unit byte plus
    // five PDU bytes. Nothing follows the bar because the buffer is used up.
    QTest::newRow("one request") << "12 34 00 00 00 06 01 03 00 21 00 01"
                                 << "4660 1 03 00 21 00 01 | ";
    // The first request takes 12 of the 16 bytes. The four bytes of the next one must stay in the
    // buffer for the next read to complete.
    QTest::newRow("two in one read") << "00 01 00 00 00 06 07 04 00 00 00 01 00 02 00 00"
                                     << "1 7 04 00 00 00 01 | 00 02 00 00";
    // These six bytes end before the unit id. A short but plausible header means waiting for more,
    // not an error.
    QTest::newRow("a header only") << "00 01 00 00 00 06"
                                   << "incomplete";
    QTest::newRow("PDU not complete") << "00 01 00 00 00 06 01 03 00"
                                      << "incomplete";
    // The request is complete, but Modbus TCP demands protocol id 0, so it is refused whatever
    // follows.
    QTest::newRow("protocol id 1") << "00 01 00 01 00 06 01 03 00 21 00 01"
                                   << "garbage";
    // Length 1 covers the unit id alone and leaves no room for a function code.
    QTest::newRow("length 1") << "00 01 00 00 00 01 01"
                              << "garbage";
    // The length may be 254 at most: one unit byte and a PDU of 253. It is refused from the header
    // at once, without waiting for 255 bytes that may never come.
    QTest::newRow("length 255") << "00 01 00 00 00 FF 01"
                                << "garbage";
    // The third and fourth bytes, 54 20, sit where the protocol id belongs and are not zero, so a
    // client of another protocol is recognised early.
    QTest::newRow("text") << "47 45 54 20 2F 20 48 54 54 50"
                          << "garbage";
}

void TestSimNet::modbusTcpRequests()
{
    QFETCH(QString, input);
    QFETCH(QString, taken);
    QByteArray buffer = bytesOf(input.toLatin1().constData());
    codec::MbapAdu request;
    // takeRequest() removes the request it takes from `buffer`, which is why the buffer is printed
    // after the bar. The fields of `request` are read in the taken case alone.
    const MbapTake t = takeRequest(buffer, &request);
    QString got = t == MbapTake::Incomplete ? QStringLiteral("incomplete")
                  : t == MbapTake::Garbage  ? QStringLiteral("garbage")
                                            : QStringLiteral("%1 %2 %3 | %4")
                                                 .arg(request.transaction)
                                                 .arg(request.unit)
                                                 .arg(hexOf(request.pdu), hexOf(buffer));
    QCOMPARE(got, taken);
}

void TestSimNet::gatewayAnswers_data()
{
    QTest::addColumn<QString>("line");   // what came on the line
    QTest::addColumn<QString>("answer"); // the ADU, or "" for none
    // The CRC is dropped and a new header put in front: the request's transaction AB CD, and
    // length 5 for the unit byte and four PDU bytes.
    QTest::newRow("a reply") << hexOf(frame("01 03 02 11 11"))
                             << "AB CD 00 00 00 05 01 03 02 11 11";
    QTest::newRow("an exception") << hexOf(frame("01 83 02")) << "AB CD 00 00 00 03 01 83 02";
    QTest::newRow("bad CRC") << "01 03 02 11 11 00 00"
                             << "";
    // The CRC is right but the reply comes from station 2 while unit 1 was asked, so it must not
    // pass as the answer.
    QTest::newRow("another station") << hexOf(frame("02 03 02 11 11")) << "";
    QTest::newRow("silence") << ""
                             << "";
    // Shaped like a reply of seven bytes, but the last two are not the CRC of the first five, so
    // nothing is passed on.
    QTest::newRow("a collision") << "01 03 02 00 01 01 80"
                                 << "";
}

void TestSimNet::gatewayAnswers()
{
    QFETCH(QString, line);
    QFETCH(QString, answer);
    codec::MbapAdu request;
    // An RTU reply carries no transaction id, so AB CD can reach the answer from the request
    // alone.
    request.transaction = 0xABCD;
    request.unit = 1;
    request.pdu = bytesOf("03 00 21 00 01");
    const auto adu = gatewayAnswer(request, bytesOf(line.toLatin1().constData()));
    QCOMPARE(adu ? hexOf(*adu) : QString(), answer);
}

void TestSimNet::mbpollOverModbusTcp_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expect"); // in mbpoll's output
    // mbpoll counts registers from 1, so -r 34 asks for address 33, which is 0x21. The ID 0x1111
    // is printed as 4369.
    QTest::newRow("station 1 reads its ID")
        << QStringList{"-a", "1", "-t", "4", "-r", "34"} << 0 << "[34]: \t4369";
    QTest::newRow("station 7 reads its ID")
        << QStringList{"-a", "7", "-t", "4", "-r", "34"} << 0 << "[34]: \t30583";
    // HOST marks where the address goes, because mbpoll expects it before the values to write.
    // Reference 32 is register 0x1F, and 6 is the new code.
    QTest::newRow("station 7 writes its baud code")
        << QStringList{"-a", "7", "-t", "4", "-r", "32", "HOST", "6"} << 0
        << "Written 1 references";
    QTest::newRow("station 3: nobody there")
        << QStringList{"-a", "3", "-t", "4", "-r", "34"} << 1 << "timed out";
    // Reference 5 is register 4, which the module doesn't have, so it answers with an exception
    // instead of staying silent.
    QTest::newRow("an exception") << QStringList{"-a", "1", "-t", "4", "-r", "5"} << 1
                                  << "Illegal data address";
}

void TestSimNet::mbpollOverModbusTcp()
{
    // mbpoll is an outside program; where it isn't installed the rows are skipped, not failed.
    if (QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty())
        QSKIP("mbpoll is not installed");
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, expect);
    SimProcess sim;
    // The modules' own line settings don't matter behind a gateway.
    QVERIFY(sim.start(TwoModules + QStringList{"--station-baud", "7:19200", "--modbus-tcp", ":0"}));
    const quint16 port = sim.listenerPort(QStringLiteral("modbus-tcp"));
    QVERIFY(port > 0);
    int code = -1;
    // The host goes before the values to write.
    if (!args.contains(QLatin1String("HOST")))
        args << QStringLiteral("HOST");
    // A row that reads has no HOST of its own and gets one at the end, so here the placeholder is
    // present in either case.
    args.replaceInStrings(QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
    const QString out = mbpollTcp(port, args, &code);
    QVERIFY2(out.contains(expect, Qt::CaseInsensitive), qPrintable(out));
    // The row's code stands for success or failure, not an exact value: with 1 expected, another
    // non-zero code passes too, -1 included. The text check above tells the failures apart.
    QVERIFY2(exitCode == 0 ? code == 0 : code != 0, qPrintable(out));
    // Just the writing row has "6" as a whole argument. Reading station 7's register 0x1F through
    // the control channel shows that the module stored the value and did not merely echo it.
    if (args.contains(QLatin1String("6")))
        QCOMPARE(sim.command(QStringLiteral("read 3 0x1F 7")), QStringLiteral("ok 6"));
}

void TestSimNet::modbusTcpRoundTrip_data()
{
    QTest::addColumn<QString>("request"); // ADU
    QTest::addColumn<QString>("answer");  // ADU, "" for none
    // The reply 01 03 02 11 11 has five bytes, so the length falls from 6 to 5, while 12 34 comes
    // back as it was sent.
    QTest::newRow("transaction id kept") << "12 34 00 00 00 06 01 03 00 21 00 01"
                                         << "12 34 00 00 00 05 01 03 02 11 11";
    QTest::newRow("transaction FFFF") << "FF FF 00 00 00 06 07 03 00 21 00 01"
                                      << "FF FF 00 00 00 05 07 03 02 77 77";
    // Both modules answer station 00, so their replies overlap on the line and no frame with a
    // right CRC is left to pass on.
    QTest::newRow("unit 0: the replies collide, nothing passed on")
        << "00 05 00 00 00 06 00 03 00 21 00 01"
        << "";
    // The exception sets the top bit of the function code: 10 becomes 90, followed by code 01.
    // Unit, function and code make length 3.
    QTest::newRow("unknown function: exception 01") << "00 06 00 00 00 06 01 10 00 21 00 01"
                                                    << "00 06 00 00 00 03 01 90 01";
    // 24 bytes arrive at once. The second request must wait in the buffer until the first is
    // answered, and the answers come back in the order of the requests.
    QTest::newRow("two requests in one segment, answered in turn")
        << "00 01 00 00 00 06 01 03 00 21 00 01 00 02 00 00 00 06 07 03 00 21 00 01"
        << "00 01 00 00 00 05 01 03 02 11 11 00 02 00 00 00 05 07 03 02 77 77";
}

void TestSimNet::modbusTcpRoundTrip()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    SimProcess sim;
    QVERIFY(sim.start(TwoModules + QStringList{"--modbus-tcp", ":0"}));
    TcpClient c;
    QVERIFY(c.connectTo(sim.listenerPort(QStringLiteral("modbus-tcp"))));
    c.send(bytesOf(request.toLatin1().constData()));
    if (answer.isEmpty()) {
        // Requests are answered in turn: anything passed on for this one
        // would come before the answer to the next.
        QTest::qSleep(20);
        c.send(bytesOf("00 07 00 00 00 06 01 03 00 21 00 01"));
        // The comparison covers everything received, so a stray answer with transaction 5 in front
        // of the one with transaction 7 would fail it.
        QCOMPARE(hexOf(c.collect(100ms)), QStringLiteral("00 07 00 00 00 05 01 03 02 11 11"));
    } else {
        // The 100 ms of silence also bridges the pause between two answers, so the row with two
        // requests sees both in one string.
        QCOMPARE(hexOf(c.collect(100ms)), answer);
    }
    // A request that gets no answer is no reason to hang up; the client may go on with the same
    // connection.
    QVERIFY(!c.closedByPeer());
}

void TestSimNet::rtuOverTcpRoundTrip_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply"); // hex; "garbage" for a collision; "" for none
    QTest::addColumn<int>("atLeastMs");
    QTest::newRow("station 1") << TwoModules << "01 03 00 21 00 01"
                               << hexOf(frame("01 03 02 11 11")) << 0;
    // No line rate exists between a TCP client and the listener, so a module set to 19200 must
    // answer beside one left at its default.
    QTest::newRow("station 7 at another rate: a gateway holds the line settings")
        << TwoModules + QStringList{"--station-baud", "7:19200"} << "07 03 00 21 00 01"
        << hexOf(frame("07 03 02 77 77")) << 0;
    QTest::newRow("station 00: collision") << TwoModules << "00 03 00 21 00 01"
                                           << "garbage" << 0;
    // Only station 7 is slowed, to a turnaround of 80 ms, so the first byte may not come sooner
    // than 80 ms after sending.
    QTest::newRow("a slow module") << TwoModules + QStringList{"--station-turnaround", "7:80"}
                                   << "07 03 00 21 00 01" << hexOf(frame("07 03 02 77 77")) << 80;
    QTest::newRow("station 3: silence") << TwoModules << "03 03 00 21 00 01"
                                        << "" << 0;
}

void TestSimNet::rtuOverTcpRoundTrip()
{
    QFETCH(QStringList, args);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QFETCH(int, atLeastMs);
    SimProcess sim;
    QVERIFY(sim.start(args + QStringList{"--tcp", ":0"}));
    TcpClient c;
    QVERIFY(c.connectTo(sim.listenerPort(QStringLiteral("tcp"))));
    c.send(frame(request.toLatin1().constData()));
    if (reply.isEmpty()) {
        // The modules answer in turn: an answer to the request would come
        // before the answer to station 1.
        QTest::qSleep(20);
        c.send(frame("01 03 00 21 00 01"));
        // From here on the row expects the answer to the second request. The whole received text
        // is compared, so a late answer from station 3 would show up in front of it.
        reply = hexOf(frame("01 03 02 11 11"));
    }
    const QByteArray got = c.collect(50ms);
    if (reply == QLatin1String("garbage")) {
        // What overlapping replies leave on the line isn't fixed byte for byte; it is enough that
        // something arrives and its CRC is wrong.
        QVERIFY2(!got.isEmpty() && !codec::CheckCRC(got, int(got.size())), qPrintable(hexOf(got)));
    } else {
        QCOMPARE(hexOf(got), reply);
    }
    if (atLeastMs > 0)
        QVERIFY2(c.firstByteMs() >= atLeastMs, qPrintable(QString::number(c.firstByteMs())));
}

void TestSimNet::garbageClientStallsNoOne_data()
{
    QTest::addColumn<QString>("listener");
    QTest::addColumn<QByteArray>("garbage");
    QTest::addColumn<bool>("closed"); // the simulator hangs up on the garbage client
    QByteArray random;
    // The fixed seed gives the same 200000 bytes in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i)
        random.append(char(rng() & 0xFF));
    // Raw RTU has no header to check, and silence marks the start of a new frame, so bad bytes are
    // no reason to hang up there.
    QTest::newRow("tcp: 200 kB of random bytes") << "tcp" << random << false;
    // 1000 frames of eight bytes, each ending in 00 00 instead of its CRC.
    QTest::newRow("tcp: requests with bad CRCs")
        << "tcp" << QByteArray::fromHex("0103002100010000").repeated(1000) << false;
    // After a bad Modbus TCP header nobody can tell where the next request starts, so the
    // connection is closed.
    QTest::newRow("modbus-tcp: random bytes") << "modbus-tcp" << random << true;
    QTest::newRow("modbus-tcp: protocol id 1")
        << "modbus-tcp" << bytesOf("00 01 00 01 00 06 01 03 00 21 00 01") << true;
    // These 5000 requests are well formed, 60000 bytes in all; the client is dropped for the
    // amount, not the content.
    QTest::newRow("modbus-tcp: a flood of requests")
        << "modbus-tcp" << bytesOf("00 01 00 00 00 06 01 03 00 21 00 01").repeated(5000) << true;
}

void TestSimNet::garbageClientStallsNoOne()
{
    QFETCH(QString, listener);
    QFETCH(QByteArray, garbage);
    QFETCH(bool, closed);
    SimProcess sim;
    QVERIFY(sim.start(TwoModules + QStringList{"--" + listener, ":0"}));
    const quint16 port = sim.listenerPort(listener);
    TcpClient bad, good;
    // Both clients are connected before the garbage starts, so the test is about serving an open
    // connection, not about accepting a new one.
    QVERIFY(bad.connectTo(port));
    QVERIFY(good.connectTo(port));
    // This call blocks until the kernel has taken everything or the connection breaks, so it also
    // needs the simulator to keep reading or to hang up.
    bad.send(garbage);
    // The well-behaved client is answered meanwhile.
    if (listener == QLatin1String("tcp")) {
        good.send(frame("07 03 00 21 00 01"));
        QCOMPARE(hexOf(good.collect(50ms)), hexOf(frame("07 03 02 77 77")));
    } else {
        good.send(bytesOf("00 09 00 00 00 06 07 03 00 21 00 01"));
        QCOMPARE(hexOf(good.collect(50ms)), QStringLiteral("00 09 00 00 00 05 07 03 02 77 77"));
    }
    // This must come before the checks below: reading is what notices the hang-up, and answers
    // sent before the close are collected here too.
    const QByteArray answered = bad.collect(300ms, 500ms);
    if (closed) {
        // Requests it could not keep up with are not answered either: the
        // connection goes once more has come than the line can take.
        QVERIFY2(bad.closedByPeer(), "the garbage client is still connected");
    } else {
        QVERIFY2(answered.isEmpty(), qPrintable(hexOf(answered)));
        QVERIFY(!bad.closedByPeer());
    }
    // The control channel still answers, so the process has survived the garbage and its main loop
    // is not stuck.
    QVERIFY(sim.command(QStringLiteral("status")).startsWith(QLatin1String("ok")));
}

void TestSimNet::listenersWithoutTerminal()
{
    SimProcess sim;
    // Both listeners run in one process and share the same two modules; each client below must get
    // its answer in its own framing.
    QVERIFY(sim.start(TwoModules + QStringList{"--no-pty", "--tcp", ":0", "--modbus-tcp", ":0"}));
    QVERIFY(sim.path().isEmpty());
    // Commands for the terminal must fail with a message when there is none, not appear to work.
    QCOMPARE(sim.command(QStringLiteral("plug")),
             QStringLiteral("error: no terminal with --no-pty"));
    TcpClient rtu, mbap;
    QVERIFY(rtu.connectTo(sim.listenerPort(QStringLiteral("tcp"))));
    QVERIFY(mbap.connectTo(sim.listenerPort(QStringLiteral("modbus-tcp"))));
    rtu.send(frame("01 03 00 21 00 01"));
    QCOMPARE(hexOf(rtu.collect(50ms)), hexOf(frame("01 03 02 11 11")));
    mbap.send(bytesOf("00 02 00 00 00 06 01 03 00 21 00 01"));
    QCOMPARE(hexOf(mbap.collect(50ms)), QStringLiteral("00 02 00 00 00 05 01 03 02 11 11"));
    QString err;
    // Without a terminal and without a listener nobody could reach the modules, so the program
    // refuses to start and exits with code 2.
    QCOMPARE(SimProcess::runToEnd({"--no-pty"}, &err), 2);
    QVERIFY2(err.contains(QLatin1String("--no-pty needs --tcp or --modbus-tcp")), qPrintable(err));
}

// Creates the application object before the tests run, as they drive child processes through
// QProcess.
QTEST_MAIN(TestSimNet)
#include "tst_simnet.moc"
