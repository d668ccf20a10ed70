/*
 * Steps a detection engine and its serial port object through a scan in simulated time, without an
 * event loop. attach hooks the engine's signals and event pump, started takes over the period of
 * the timer the scan's start set, and runUntilAllOK then jumps the clock to the nearest due time
 * and handles one event per pass. After each engine tick, afterEngineCall reads the timers again
 * and turns newly written probes into scheduled arrivals, whose bytes go to the backend for a
 * later poll. A line serves one scan, since its AllOK flag is never cleared.
 */
#include "fakeline.h"

#include "codec.h"
#include "porttable.h"

#include <cmath>

using namespace std::chrono;

FakeLine::FakeLine() : backend(std::make_shared<serial::FakeSerialBackend>())
{
    backend->present.clear();
    comm = new cComm(backend);
    comm->setTickSource([this] { return now; });
    comm->InitObject(&pollTimer);
    QObject::connect(comm, &cComm::OnComm, comm, [this] { m_onCommSeen = true; });
}

FakeLine::~FakeLine()
{
    // The port object goes first, while the poll timer and backend it was given still exist;
    // members are destroyed after this body.
    delete comm;
}

QByteArray FakeLine::goodAnswer()
{
    // Station 0, function 3, ten data bytes: five registers.
    return codec::appendCrc(QByteArray::fromHex("00030A00010002000300040005"));
}

double FakeLine::lineMs(int bytes, qint32 rate)
{
    return double(bytes) * cAutoComm::BitsPerByte * 1000.0 / double(rate);
}

void FakeLine::attach(cAutoComm* engine)
{
    m_engine = engine;
    engine->setEventPump([this] {
        ++pumpCalls;
        if (pumpAction)
            pumpAction(pumpCalls);
    });
    // The engine is the context object, so these connections end with it. The lambdas use this
    // line, which has to outlive the engine's last signal.
    QObject::connect(engine, &cAutoComm::StartDetect, engine, [this](qint32 port, qint32 rate) {
        events << QStringLiteral("StartDetect %1 %2").arg(port).arg(rate);
        eventTimes << now;
    });
    QObject::connect(engine, &cAutoComm::RecvData, engine, [this](QByteArray& data, bool& go) {
        events << QStringLiteral("RecvData %1 %2 %3")
                      .arg(m_engine->ComPort())
                      .arg(m_engine->Baudrate())
                      .arg(codec::GetHEXString(data));
        eventTimes << now;
        // Written through the reference, so the slot has to run as a direct call for the engine to
        // see the choice when its emit returns.
        go = continueScan;
    });
    QObject::connect(engine, &cAutoComm::EndDetect, engine,
                     [this](qint32 port, qint32 rate, bool ok) {
                         events << QStringLiteral("EndDetect %1 %2 %3")
                                       .arg(port)
                                       .arg(rate)
                                       .arg(ok ? QStringLiteral("true") : QStringLiteral("false"));
                         eventTimes << now;
                     });
    QObject::connect(engine, &cAutoComm::AllOK, engine, [this] {
        events << QStringLiteral("AllOK");
        eventTimes << now;
        m_allOK = true;
    });
}

void FakeLine::started()
{
    QTimer* t = m_engine->Timer();
    m_engineDue =
        t->isActive() ? std::optional<quint32>(now + quint32(t->interval())) : std::nullopt;
}

void FakeLine::pollNow()
{
    m_onCommSeen = false;
    comm->Poll();
    // The engine restarts its timer at an OnComm that it takes.
    if (m_onCommSeen && m_engine && m_engine->State() == cAutoComm::AnswerReceived &&
        m_engine->Timer()->isActive())
        m_engineDue = now + quint32(m_engine->Timer()->interval());
}

void FakeLine::engineTick()
{
    const bool pollWasActive = pollTimer.isActive();
    // Cleared before the call, so a timer the engine leaves stopped has no due tick left over.
    m_engineDue.reset();
    m_engine->oTimer_Timer();
    afterEngineCall(pollWasActive);
}

void FakeLine::afterEngineCall(bool pollTimerWasActive)
{
    QTimer* t = m_engine->Timer();
    if (t->isActive())
        m_engineDue = now + quint32(t->interval());

    // The poll timer restarts only inside a successful open; a failed open
    // leaves it stopped.
    if (!pollTimer.isActive())
        m_pollDue.reset();
    else if (!pollTimerWasActive || comm->PortOpen())
        m_pollDue = now + quint32(cComm::PollPeriod.count());

    // A probe written in this step: the module hears it if it sits on that
    // port and the line runs at its rate.
    while (m_writesSeen < backend->written.size()) {
        const QByteArray probe = backend->written.at(m_writesSeen++);
        // Each probe opens a new session, even one no module hears, so an answer still on its way
        // to an earlier probe is dropped on arrival.
        ++m_session;
        const int port = comm->CommPort();
        const qint32 rate = backend->baudRate(port);
        if (!module || module->port != port || module->rate != rate)
            continue;
        const QByteArray answer = module->answer.isEmpty() ? goodAnswer() : module->answer;
        // At 300 baud an 8-byte probe, 3.5 silent characters and a 15-byte answer take 883.3 ms
        // without turnaround; rounding up to 884 keeps the answer from arriving before its last
        // byte.
        const double ms = lineMs(int(probe.size()), rate) +
                          lineMs(1, rate) * cAutoComm::EndOfFrameChars +
                          double(module->turnaround.count()) + lineMs(int(answer.size()), rate);
        m_arrivals << Arrival{now + quint32(std::ceil(ms)), m_session, answer};
    }
}

bool FakeLine::runUntilAllOK(milliseconds limit)
{
    const quint32 end = now + quint32(limit.count());
    while (!m_allOK) {
        std::optional<quint32> next;
        auto consider = [&next](std::optional<quint32> t) {
            if (t && (!next || *t < *next))
                next = t;
        };
        for (const Arrival& a : m_arrivals)
            consider(a.at);
        consider(m_pollDue);
        consider(m_engineDue);
        if (!next || *next > end)
            return false;
        now = *next;

        bool arrived = false;
        for (int i = 0; i < m_arrivals.size(); ++i) {
            if (m_arrivals.at(i).at != now)
                continue;
            // Taken out even when the bytes are lost. The loop stops here because the later
            // indexes have shifted; a second arrival in this millisecond gets its own pass.
            const Arrival a = m_arrivals.takeAt(i);
            // Bytes that reach a closed port, or one opened again since the
            // probe, are lost.
            if (a.session == m_session && comm->PortOpen() && module &&
                backend->openPorts.contains(module->port))
                backend->pending += a.bytes;
            arrived = true;
            break;
        }
        if (arrived)
            continue;
        if (m_pollDue && *m_pollDue == now) {
            // Moved on by one period, or the same poll would stay due and the clock would never
            // advance.
            m_pollDue = now + quint32(cComm::PollPeriod.count());
            pollNow();
            continue;
        }
        if (m_engineDue && *m_engineDue == now)
            engineTick();
    }
    return true;
}
