// The survey of a bus in virtual time: a fake line of simulated modules, each
// with the turnaround the case gives it (and, where the case says so, an
// exception for every request, garbage for an answer, or silence to a read
// of its ID), and the survey's requests sent on it one at a time. Which
// stations are found, which are asked again, the waits each request gets and
// the rows' status words.
#include "survey.h"

#include "codec.h"
#include "module.h"
#include "registers.h"
#include "replyframer.h"

#include <QtTest>

#include <algorithm>

using namespace survey;
using std::chrono::milliseconds;

namespace
{

/// 9600 baud 8N1.
const Duration CharTime = modbus::charTime(9600, false, 1);

enum class Mode {
    Normal,
    Exception,  ///< an exception reply (02) to every request
    Garble,     ///< its answers come with a wrong CRC
    SilentOnId, ///< answers everything but the read of its ID
};

struct FakeModule {
    sim::Module module;
    Duration turnaround{0};
    Mode mode = Mode::Normal;
};

/// A line of modules in virtual time: a request takes its characters' time,
/// each module addressed starts its answer its turnaround after the request's
/// end, and answers that overlap on the line garble each other's bytes.
class FakeBus
{
public:
    Time now{0};
    QList<FakeModule> modules;
    /// Every frame sent, for the case to look at.
    QList<QByteArray> sentFrames;

    /// "3" or "3:40" or "3:0:garble": station, turnaround in ms, mode. The
    /// hardware IDs count up from 100 in the order given.
    void add(const QString& spec)
    {
        const QStringList parts = spec.split(QLatin1Char(':'));
        sim::ModuleConfig c;
        c.station = quint8(parts.value(0).toInt());
        c.hardwareId = quint16(100 + modules.size());
        c.drift = false;
        FakeModule m{sim::Module(c), milliseconds(parts.value(1, QStringLiteral("0")).toInt()),
                     Mode::Normal};
        const QString mode = parts.value(2);
        if (mode == QLatin1String("exception"))
            m.mode = Mode::Exception;
        else if (mode == QLatin1String("garble"))
            m.mode = Mode::Garble;
        else if (mode == QLatin1String("silent-on-id"))
            m.mode = Mode::SilentOnId;
        modules << m;
    }

    Exchange send(const QByteArray& frame, Duration wait)
    {
        sentFrames << frame;
        const Time requestEnd = now + CharTime * frame.size();
        const quint16 reg = quint16(quint8(frame[2]) << 8 | quint8(frame[3]));
        for (FakeModule& m : modules) {
            if (!m.module.addressed(frame))
                continue;
            if (m.mode == Mode::SilentOnId && reg == device::RegRandomId)
                continue;
            const auto outcome =
                m.module.handle(frame, std::chrono::duration_cast<milliseconds>(requestEnd));
            if (!outcome.reply)
                continue;
            QByteArray reply = *outcome.reply;
            if (m.mode == Mode::Exception)
                reply = sim::Module::exceptionReply(frame, 0x02);
            else if (m.mode == Mode::Garble)
                reply[reply.size() - 1] = char(reply[reply.size() - 1] ^ 0x5A);
            transmit(requestEnd + m.turnaround, reply, ++m_transmissions);
        }
        Exchange ex;
        ex.requestEnd = requestEnd;
        const Time deadline = requestEnd + wait;
        if (m_line.isEmpty() || m_line.first().at > deadline) {
            now = deadline;
            ex.done = deadline;
            ex.lastReceived = deadline;
            return ex;
        }
        // What began within the wait, until the line is quiet (t3.5).
        ex.bytes = take(modbus::interFrameSilence(9600, CharTime), &ex.lastReceived);
        ex.done = ex.lastReceived;
        now = std::max(now, ex.done);
        return ex;
    }

    QByteArray listen(const Action& a, Time* lastReceived)
    {
        const Duration quiet = a.until ? std::max<Duration>(*a.until - now, a.quiet) : a.quiet;
        *lastReceived = now;
        Time quietEnd = now + quiet;
        const Time limit = now + a.limit;
        QByteArray bytes;
        while (!m_line.isEmpty() && m_line.first().at <= quietEnd && m_line.first().at <= limit) {
            bytes += m_line.first().byte;
            *lastReceived = m_line.first().at;
            quietEnd = m_line.first().at + quiet;
            m_line.removeFirst();
        }
        now = std::min(quietEnd, limit);
        return bytes;
    }

private:
    struct Byte {
        Time at; ///< when it is in
        char byte;
        int transmission;
    };

    void transmit(Time start, const QByteArray& bytes, int transmission)
    {
        for (int i = 0; i < bytes.size(); ++i)
            m_line << Byte{start + CharTime * (i + 1), bytes[i], transmission};
        std::stable_sort(m_line.begin(), m_line.end(),
                         [](const Byte& a, const Byte& b) { return a.at < b.at; });
        // Two answers on the line at once: each byte of one that meets a
        // byte of another comes garbled.
        for (int i = 0; i < m_line.size(); ++i) {
            for (int j = i + 1; j < m_line.size() && m_line[j].at - m_line[i].at < CharTime; ++j) {
                if (m_line[j].transmission != m_line[i].transmission) {
                    m_line[i].byte = char(m_line[i].byte ^ 0xA5);
                    m_line[j].byte = char(m_line[j].byte ^ 0x3C);
                }
            }
        }
    }

    /// The bytes from the first on until a gap of `gap`.
    QByteArray take(Duration gap, Time* last)
    {
        QByteArray bytes;
        Time at = m_line.first().at;
        while (!m_line.isEmpty() && m_line.first().at - at <= gap) {
            at = m_line.first().at;
            bytes += m_line.first().byte;
            m_line.removeFirst();
        }
        *last = at;
        return bytes;
    }

    QList<Byte> m_line;
    int m_transmissions = 0;
};

/// One step the survey asked for.
struct Step {
    Action::Kind kind;
    Action::Purpose purpose;
    int station;
    int channel;
    Duration wait;
};

struct Outcome {
    QList<Step> steps;
    QList<Row> rows;
    int present = 0;
    Duration finalWait{0};
};

/// Runs a survey on `bus` to its end. `stopAfter`: stop() once that many
/// requests were sent.
Outcome drive(FakeBus& bus, const Options& options, int stopAfter = -1)
{
    Survey sv(options);
    Outcome out;
    int sent = 0;
    for (int guard = 0; guard < 10000; ++guard) {
        if (sent == stopAfter)
            sv.stop();
        const Action a = sv.next();
        if (a.kind == Action::Kind::Done)
            break;
        out.steps << Step{a.kind, a.purpose, a.station, a.channel, a.wait};
        switch (a.kind) {
        case Action::Kind::Send:
            sv.sent(bus.send(a.request.frame(), a.wait));
            ++sent;
            break;
        case Action::Kind::Listen: {
            Time last{0};
            const QByteArray bytes = bus.listen(a, &last);
            sv.heard(bytes, last);
            break;
        }
        case Action::Kind::LineScanned:
            out.finalWait = sv.wait();
            sv.proceed();
            break;
        case Action::Kind::Done:
            break;
        }
    }
    out.rows = sv.rows();
    out.present = sv.present();
    return out;
}

Options options(int from, int to, bool listens)
{
    Options o;
    o.from = from;
    o.to = to;
    o.lines << Line{9600, CharTime};
    // As the client asks (its station register, then the ID) or as the
    // console does (the ID, whose answer carries it).
    o.listens = listens;
    o.probe = listens ? device::Item::Station : device::Item::RandomId;
    return o;
}

/// "3 present" for each row, joined by "; ".
QString rowsText(const QList<Row>& rows)
{
    QStringList out;
    for (const Row& r : rows)
        out << QStringLiteral("%1 %2").arg(r.station).arg(statusText(r));
    return out.join(QStringLiteral("; "));
}

/// The stations asked again, in order.
QString againText(const QList<Step>& steps)
{
    QStringList out;
    for (const Step& s : steps) {
        if (s.kind == Action::Kind::Send && s.purpose == Action::Purpose::Again)
            out << QString::number(s.station);
    }
    return out.join(QLatin1Char(','));
}

} // namespace

class tst_SurveyEngine : public QObject
{
    Q_OBJECT
private slots:
    void survey_data();
    void survey();
    void waitRule();
    void slowModuleAtAnyPosition_data();
    void slowModuleAtAnyPosition();
    void fixedWait();
    void lastStationWithoutListening();
    void readFailureTheCallerKnows();
    void outcomeTheCallerCarries_data();
    void outcomeTheCallerCarries();
    void stopKeepsWhatWasFound();
    void answersInARunOfBytes();
};

void tst_SurveyEngine::survey_data()
{
    QTest::addColumn<QString>("modules");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("listens");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("againFull"); // of them, asked with the full wait
    for (const bool listens : {true, false}) {
        const char* who = listens ? "client: " : "console: ";
        auto row = [&](const char* name) {
            return &QTest::newRow((QByteArray(who) + name).constData());
        };
        *row("all silent") << QString() << 1 << 5 << listens << QString() << QString() << QString();
        *row("none in the range") << "20" << 1 << 5 << listens << QString() << QString()
                                  << QString();
        *row("one module") << "3:2" << 1 << 5 << listens << "3 present" << QString() << QString();
        *row("three") << "1,2,7" << 1 << 12 << listens << "1 present; 2 present; 7 present"
                      << QString() << QString();
        // A slow module next to fast ones: the wait is the short one when it
        // is asked, and its answer comes during a later station's wait; it is
        // taken as its station's, the silent stations asked while it was on
        // its way are asked again with the short wait, and nobody is skipped.
        *row("slow second of four")
            << "1,2:40,3,4" << 1 << 8 << listens << "1 present; 2 present; 3 present; 4 present"
            << "5" << QString();
        *row("slow third of four")
            << "1,2,3:60,4" << 1 << 8 << listens << "1 present; 2 present; 3 present; 4 present"
            << "5,6,7" << QString();
        *row("slower than the first wait")
            << "1,2:150,3,4" << 1 << 8 << listens << "1 present; 2 present; 3 present; 4 present"
            << "5,6,7,8" << QString();
        // Garbled bytes: the station (and the silent one asked just before
        // it) asked again with the full wait; garbled again, it is noise.
        *row("garbled bytes") << "1,3:0:garble" << 1 << 4 << listens
                              << "1 present; 3 collision or noise"
                              << "2,3"
                              << "2,3";
        *row("two modules at one station")
            << "1,3,3,5" << 1 << 8 << listens << "1 present; 3 collision or noise; 5 present"
            << "2,3"
            << "2,3";
        // An exception reply is an answer: the module is there.
        *row("an exception is present")
            << "2:0:exception" << 1 << 3 << listens
            << "2 present; id not read (exception); CH1 type not read (exception); CH2 type not "
               "read (exception); CH3 type not read (exception); CH4 type not read (exception)"
            << QString() << QString();
    }
    // The client asks its station register first: a module that is silent to
    // a read of its ID is present, its ID not read.
    QTest::newRow("client: id read fails")
        << "2:0:silent-on-id" << 1 << 3 << true << "2 present; id not read (no-reply)" << QString()
        << QString();
}

void tst_SurveyEngine::survey()
{
    QFETCH(QString, modules);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, listens);
    QFETCH(QString, rows);
    QFETCH(QString, again);
    QFETCH(QString, againFull);
    FakeBus bus;
    for (const QString& m : modules.split(QLatin1Char(','), Qt::SkipEmptyParts))
        bus.add(m);
    const Outcome out = drive(bus, options(from, to, listens));
    QCOMPARE(rowsText(out.rows), rows);
    QCOMPARE(againText(out.steps), again);

    // Every station of the range asked once in order, before any other request.
    int probe = from;
    for (const Step& s : out.steps) {
        if (s.kind == Action::Kind::Send && s.purpose == Action::Purpose::Probe)
            QCOMPARE(s.station, probe++);
    }
    QCOMPARE(probe, to + 1);
    // Stations asked again after garbled bytes wait the full wait; so does
    // the last station of the range where the caller doesn't listen after
    // it. The others, and those a late answer met, the short wait: a late
    // answer never lengthens it.
    const Duration shortest = floorWait(9600, CharTime);
    QStringList full;
    for (const Step& s : out.steps) {
        if (s.kind != Action::Kind::Send)
            QVERIFY(s.kind != Action::Kind::Listen || listens);
        if (s.kind != Action::Kind::Send || s.purpose == Action::Purpose::Id ||
            s.purpose == Action::Purpose::Type || s.purpose == Action::Purpose::Types)
            continue;
        if (!listens && s.station == to) {
            QCOMPARE(s.wait, Duration(FirstWait));
        } else if (s.wait == Duration(FirstWait)) {
            QCOMPARE(s.purpose, Action::Purpose::Again);
            full << QString::number(s.station);
        } else {
            // The modules of these cases answer at once or late: nothing
            // lengthens the short wait.
            QCOMPARE(s.wait, shortest);
        }
    }
    QCOMPARE(full.join(QLatin1Char(',')), againFull);
    // Each present module: its ID (unless its answer carried it) and its
    // four input types in one read, one read each after a refusal, each with
    // at least the full wait.
    int reads = 0, blocks = 0, singles = 0;
    for (const Step& s : out.steps) {
        if (s.kind == Action::Kind::Send &&
            (s.purpose == Action::Purpose::Id || s.purpose == Action::Purpose::Type ||
             s.purpose == Action::Purpose::Types)) {
            QVERIFY(s.wait >= Duration(FirstWait));
            ++reads;
            blocks += s.purpose == Action::Purpose::Types ? 1 : 0;
            singles += s.purpose == Action::Purpose::Type ? 1 : 0;
        }
    }
    int refusing = 0;
    for (const Row& r : out.rows) {
        const auto m =
            std::find_if(bus.modules.cbegin(), bus.modules.cend(),
                         [&](const FakeModule& f) { return f.module.station() == r.station; });
        refusing += !r.noise && m != bus.modules.cend() && m->mode == Mode::Exception ? 1 : 0;
    }
    QCOMPARE(blocks, out.present);
    QCOMPARE(singles, 4 * refusing);
    QCOMPARE(reads, out.present * (listens ? 2 : 1) + 4 * refusing);
    // The IDs and input types as the modules hold them.
    for (const Row& r : out.rows) {
        if (r.noise) {
            QVERIFY(!r.received.isEmpty());
            continue;
        }
        const auto m =
            std::find_if(bus.modules.cbegin(), bus.modules.cend(),
                         [&](const FakeModule& f) { return f.module.station() == r.station; });
        QVERIFY(m != bus.modules.cend());
        // When its answer started, late or not.
        QCOMPARE(r.start, m->turnaround);
        if (m->mode != Mode::Normal)
            continue;
        QVERIFY(r.id.ok());
        QCOMPARE(int(r.id.raw), int(*m->module.holdingRegister(device::RegRandomId)));
        for (int ch = 0; ch < device::ChannelCount; ++ch) {
            QVERIFY(r.types[ch].ok());
            QCOMPARE(int(r.types[ch].raw), int(m->module.inputTypeCode(ch)));
            QVERIFY(r.types[ch].entry >= 0);
        }
    }
}

void tst_SurveyEngine::waitRule()
{
    const Duration floor = floorWait(9600, CharTime);
    QCOMPARE(floor, modbus::interFrameSilence(9600, CharTime) + CharTime + milliseconds(1));
    // All silent: every station waits the short wait, from the first on.
    {
        FakeBus bus;
        const Outcome out = drive(bus, options(1, 4, true));
        QCOMPARE(out.steps.size(), 4 + 1 + 1); // the probes, the listen after them, the end
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(out.steps[i].kind, Action::Kind::Send);
            QCOMPARE(out.steps[i].wait, floor);
        }
        QCOMPARE(out.steps[4].kind, Action::Kind::Listen);
        QCOMPARE(out.steps[5].kind, Action::Kind::LineScanned);
        QCOMPARE(out.present, 0);
    }
    // A module answering 4 ms after the request, its first character within
    // the short wait: the wait covers its start and two characters from
    // then on.
    {
        FakeBus bus;
        bus.add(QStringLiteral("2:4"));
        const Outcome out = drive(bus, options(1, 6, true));
        const Duration expected = milliseconds(4) + CharTime * 2;
        QVERIFY(expected > floor);
        QCOMPARE(out.steps[0].wait, floor);
        QCOMPARE(out.steps[1].wait, floor);
        for (int i = 2; i < 6; ++i)
            QCOMPARE(out.steps[i].wait, expected);
        QCOMPARE(out.finalWait, expected);
        QCOMPARE(out.rows.first().start, Duration(milliseconds(4)));
        QCOMPARE(againText(out.steps), QString());
    }
    // A module that answers at once, or 2 ms after: the floor.
    for (const char* module : {"1", "1:2"}) {
        FakeBus bus;
        bus.add(QString::fromLatin1(module));
        const Outcome out = drive(bus, options(1, 3, true));
        QCOMPARE(out.steps[1].wait, floor);
        QCOMPARE(out.finalWait, floor);
    }
    // A module answering 30 ms after: late, taken as its station's; the wait
    // stays short, and its own reads wait for it.
    {
        FakeBus bus;
        bus.add(QStringLiteral("2:30"));
        const Outcome out = drive(bus, options(1, 8, true));
        QCOMPARE(rowsText(out.rows), QStringLiteral("2 present"));
        QCOMPARE(out.finalWait, floor);
        for (const Step& s : out.steps) {
            if (s.kind == Action::Kind::Send && s.purpose == Action::Purpose::Probe)
                QCOMPARE(s.wait, floor);
            if (s.kind == Action::Kind::Send && s.purpose == Action::Purpose::Types)
                QVERIFY(s.wait >= Duration(FirstWait));
        }
        QCOMPARE(out.rows.first().start, Duration(milliseconds(30)));
    }
}

void tst_SurveyEngine::slowModuleAtAnyPosition_data()
{
    QTest::addColumn<bool>("listens");
    QTest::addColumn<int>("slow"); // the station of the slow module among 1..8
    QTest::addColumn<int>("late"); // ms its answer comes after the request
    for (const bool listens : {true, false}) {
        // Within the full wait, as a module answers or not at all.
        for (const int late : {20, 40, 90}) {
            for (int slow = 1; slow <= 8; ++slow)
                QTest::newRow(qPrintable(QStringLiteral("%1: station %2 %3 ms late")
                                             .arg(listens ? "client" : "console")
                                             .arg(slow)
                                             .arg(late)))
                    << listens << slow << late;
        }
    }
}

void tst_SurveyEngine::slowModuleAtAnyPosition()
{
    // Eight modules side by side, one of them slow: every one is found, the
    // probes keep the short wait, and only stations its answer met (and
    // itself, when its answer met the next module's) are asked again.
    QFETCH(bool, listens);
    QFETCH(int, slow);
    QFETCH(int, late);
    FakeBus bus;
    for (int st = 1; st <= 8; ++st)
        bus.add(st == slow ? QStringLiteral("%1:%2").arg(st).arg(late) : QString::number(st));
    const Outcome out = drive(bus, options(1, 10, listens));
    QStringList all;
    for (int st = 1; st <= 8; ++st)
        all << QStringLiteral("%1 present").arg(st);
    QCOMPARE(rowsText(out.rows), all.join(QStringLiteral("; ")));
    int again = 0;
    for (const Step& s : out.steps) {
        if (s.kind != Action::Kind::Send)
            continue;
        if (s.purpose == Action::Purpose::Probe && !(s.station == 10 && !listens))
            QCOMPARE(s.wait, floorWait(9600, CharTime));
        if (s.purpose == Action::Purpose::Again) {
            QVERIFY2(s.station >= slow, qPrintable(againText(out.steps)));
            ++again;
        }
    }
    // The stations asked during its answer's way: its late by a station's
    // time (a request and the short wait) each, and one more.
    const Duration perStation = CharTime * 8 + floorWait(9600, CharTime);
    QVERIFY2(again <= int(milliseconds(late) / perStation) + 2, qPrintable(againText(out.steps)));
}

void tst_SurveyEngine::fixedWait()
{
    // -t 30: the first wait and the ceiling of the adaptive one; the reads
    // of a module get at least it.
    FakeBus bus;
    bus.add(QStringLiteral("1:5"));
    bus.add(QStringLiteral("3:20"));
    Options o = options(1, 5, true);
    o.fixedWait = milliseconds(30);
    const Outcome out = drive(bus, o);
    QCOMPARE(rowsText(out.rows), QStringLiteral("1 present; 3 present"));
    QCOMPARE(out.steps[0].wait, Duration(milliseconds(30)));
    for (const Step& s : out.steps) {
        if (s.kind != Action::Kind::Send)
            continue;
        if (s.purpose == Action::Purpose::Probe || s.purpose == Action::Purpose::Again)
            QVERIFY(s.wait <= Duration(milliseconds(30)));
        // Station 3 answers later than station 1's pace: the station its
        // answer met is asked again with the short wait.
        if (s.purpose == Action::Purpose::Again)
            QVERIFY(s.wait < Duration(milliseconds(30)));
        if (s.purpose == Action::Purpose::Id || s.purpose == Action::Purpose::Type ||
            s.purpose == Action::Purpose::Types)
            QVERIFY(s.wait >= Duration(milliseconds(30)));
    }
    // The slower module's reads: twice its answer's start and a request's time.
    const Step last = out.steps[out.steps.size() - 2];
    QCOMPARE(last.station, 3);
    QCOMPARE(last.wait,
             std::max<Duration>(milliseconds(30), out.rows[1].start * Margin + CharTime * 8));
    // A fixed wait shorter than the floor holds too.
    FakeBus quick;
    quick.add(QStringLiteral("1"));
    Options q = options(1, 3, true);
    q.fixedWait = milliseconds(2);
    const Outcome qo = drive(quick, q);
    for (const Step& s : qo.steps) {
        if (s.kind == Action::Kind::Send && s.purpose == Action::Purpose::Probe)
            QCOMPARE(s.wait, Duration(milliseconds(2)));
    }
}

void tst_SurveyEngine::lastStationWithoutListening()
{
    // A caller that can't listen: a slow module last in the range is found
    // within the last station's full wait.
    FakeBus bus;
    bus.add(QStringLiteral("1"));
    bus.add(QStringLiteral("12:30"));
    const Outcome out = drive(bus, options(1, 12, false));
    QCOMPARE(rowsText(out.rows), QStringLiteral("1 present; 12 present"));
    QCOMPARE(againText(out.steps), QString());
    QCOMPARE(out.steps[11].station, 12);
    QCOMPARE(out.steps[11].wait, Duration(FirstWait));
    QCOMPARE(out.rows[1].start, Duration(milliseconds(30)));
    // The ID came with the answer: only the input types are read.
    QCOMPARE(out.rows[1].id.raw, quint16(101));
    QCOMPARE(out.steps[12].kind, Action::Kind::LineScanned);
    QCOMPARE(out.steps[13].purpose, Action::Purpose::Types);
    QCOMPARE(out.steps[13].channel, 0);
    // Each module's four types in one read: station 1's, then station 12's.
    QCOMPARE(out.steps.size(), 15);
    QCOMPARE(out.steps[14].purpose, Action::Purpose::Types);
    QCOMPARE(out.steps[14].station, 12);
    QCOMPARE(bus.sentFrames.last(),
             codec::appendCrc(QByteArray::fromHex("0C030"
                                                  "0DC0004"))); // CH1..CH4 at once
    for (const Read& t : out.rows[1].types)
        QVERIFY(t.ok() && t.entry >= 0);
}

void tst_SurveyEngine::readFailureTheCallerKnows()
{
    // The caller's transport tells why a read failed (Ctrl-C): the row's
    // status says it, whatever the bytes.
    // One read a channel: CH2's is cut short; all at once: the block.
    for (const bool atOnce : {false, true}) {
        FakeBus bus;
        bus.add(QStringLiteral("2"));
        Options o = options(1, 2, true);
        o.typesAtOnce = atOnce;
        Survey sv(o);
        while (!sv.finished()) {
            const Action a = sv.next();
            if (a.kind == Action::Kind::LineScanned) {
                sv.proceed();
            } else if (a.kind == Action::Kind::Listen) {
                Time last{0};
                sv.heard(bus.listen(a, &last), last);
            } else {
                QVERIFY(a.purpose != (atOnce ? Action::Purpose::Type : Action::Purpose::Types));
                Exchange ex = bus.send(a.request.frame(), a.wait);
                if ((a.purpose == Action::Purpose::Type && a.channel == 1) ||
                    a.purpose == Action::Purpose::Types) {
                    ex.bytes.clear();
                    ex.failure = Read::Kind::Interrupted;
                }
                sv.sent(ex);
            }
        }
        QCOMPARE(sv.rows().size(), 1);
        QCOMPARE(statusText(sv.rows().first()),
                 atOnce ? QStringLiteral("present; CH1 type not read (interrupted); CH2 type not "
                                         "read (interrupted); CH3 type not read (interrupted); "
                                         "CH4 type not read (interrupted)")
                        : QStringLiteral("present; CH2 type not read (interrupted)"));
    }
    QCOMPARE(failureWord(Read::Kind::Failed), QStringLiteral("error"));
    QCOMPARE(failureWord(Read::Kind::BadReply), QStringLiteral("bad-reply"));
}

void tst_SurveyEngine::outcomeTheCallerCarries_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("keepBytes");
    QTest::addColumn<QString>("status");
    using O = linking::Outcome;
    QTest::newRow("the reply") << int(O::Reply) << true << "present";
    // The caller's engine knows better than the bytes: a reply of the
    // request's shape that it took for an earlier request's late answer,
    // answers that collided, a frame that answers something else.
    QTest::newRow("not taken") << int(O::NoReply) << false
                               << "present; CH2 type not read (no-reply)";
    QTest::newRow("collided") << int(O::Collision) << true
                              << "present; CH2 type not read (bad-reply)";
    QTest::newRow("not its reply")
        << int(O::Mismatch) << true << "present; CH2 type not read (bad-reply)";
    QTest::newRow("line lost") << int(O::LineLost) << false << "present; CH2 type not read (error)";
}

void tst_SurveyEngine::outcomeTheCallerCarries()
{
    // What the transaction engine decided of a read, as the caller carries
    // it, is what the survey takes: never a judgement of the bytes of its own.
    QFETCH(int, outcome);
    QFETCH(bool, keepBytes);
    QFETCH(QString, status);
    FakeBus bus;
    bus.add(QStringLiteral("2"));
    Options o = options(1, 2, true);
    o.typesAtOnce = false;
    Survey sv(o);
    while (!sv.finished()) {
        const Action a = sv.next();
        if (a.kind == Action::Kind::LineScanned) {
            sv.proceed();
        } else if (a.kind == Action::Kind::Listen) {
            Time last{0};
            sv.heard(bus.listen(a, &last), last);
        } else {
            Exchange ex = bus.send(a.request.frame(), a.wait);
            if (a.purpose == Action::Purpose::Type && a.channel == 1) {
                if (!keepBytes)
                    ex.bytes.clear();
                ex.outcome = linking::Outcome(outcome);
            }
            sv.sent(ex);
        }
    }
    QCOMPARE(sv.rows().size(), 1);
    QCOMPARE(statusText(sv.rows().first()), status);
}

void tst_SurveyEngine::stopKeepsWhatWasFound()
{
    // Stopped after four requests: the line is reported as scanned, the two
    // stations found keep their rows, nothing more is sent.
    FakeBus bus;
    bus.add(QStringLiteral("1"));
    bus.add(QStringLiteral("2"));
    const Outcome out = drive(bus, options(1, 247, true), 4);
    QCOMPARE(rowsText(out.rows), QStringLiteral("1 present; 2 present"));
    QCOMPARE(out.steps.size(), 5);
    QCOMPARE(out.steps.last().kind, Action::Kind::LineScanned);
    QCOMPARE(out.rows.first().id.kind, Read::Kind::NotAsked);
}

void tst_SurveyEngine::answersInARunOfBytes()
{
    // Two answers and noise in one run: each frame with a right CRC from a
    // station other than 0, where it ends; an exception reply too.
    sim::ModuleConfig c;
    c.station = 4;
    sim::Module m(c);
    const QByteArray ask4 = device::readRequest(device::Item::Station, 4).request->frame();
    const QByteArray reply = *m.handle(ask4, milliseconds(0)).reply;
    const QByteArray refused = sim::Module::exceptionReply(
        device::readRequest(device::Item::Station, 9).request->frame(), 0x02);
    const QByteArray bytes = QByteArray("\x11\x22", 2) + reply + refused + QByteArray(3, '\0');
    const QList<Answer> found = answers(bytes);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0].station, 4);
    QCOMPARE(found[0].frame, reply);
    QCOMPARE(found[0].end, 2 + 7);
    QCOMPARE(found[1].station, 9);
    QCOMPARE(found[1].end, 2 + 7 + 5);
    QVERIFY(answers(QByteArray(4, '\x01')).isEmpty());
}

QTEST_APPLESS_MAIN(tst_SurveyEngine)
#include "tst_survey_engine.moc"
