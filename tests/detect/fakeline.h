// A hand-driven timeline for detection scans: the fake serial backend, a
// serial port object polled from a timer that never runs by itself, a
// millisecond clock that moves only when the line says so, and a module
// model that answers a probe sent at its own rate after the probe's and the
// answer's time on the line and its turnaround.
//
// The line steps from one due event to the next: an answer's last byte
// arriving, a poll of the serial port object (every 50 ms from the last
// successful open), a tick of the engine's timer (its period from the moment
// the engine last started it). Events due at the same millisecond run in that
// order.
#pragma once

#include "cautocomm.h"
#include "ccomm.h"
#include "fakeserialbackend.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct ModuleModel {
    int port = 1;
    qint32 rate = 9600;
    /// From the probe's last byte to the answer's first, beyond the 3.5
    /// characters of silence that end the probe.
    std::chrono::milliseconds turnaround{0};
    /// What the module sends back; empty: a good answer to the probe.
    QByteArray answer;
};

class FakeLine
{
public:
    FakeLine();
    ~FakeLine();

    std::shared_ptr<serial::FakeSerialBackend> backend;
    cComm* comm = nullptr;
    QTimer pollTimer;
    std::optional<ModuleModel> module;

    /// The clock, in ms since the line was made.
    quint32 now = 0;
    /// Every signal of the engine, as text: "StartDetect 1 300",
    /// "RecvData 1 300 00 03 ..." (port and rate read from the engine inside
    /// the signal), "EndDetect 1 300 true", "AllOK"; and when each came.
    QStringList events;
    QList<quint32> eventTimes;
    /// Set before a scan: whether the RecvData listener lets the scan go on.
    bool continueScan = false;
    /// Runs at the engine's n-th letting pending events run (n from 1).
    std::function<void(int)> pumpAction;
    int pumpCalls = 0;

    /// Follows `engine`: records its signals, replaces its event pump, and
    /// tracks its timer. Call before the scan starts.
    void attach(cAutoComm* engine);
    /// To be called right after the engine's StartAutoDetect.
    void started();
    /// Steps until the engine raises AllOK or `limit` ms have passed; true
    /// when AllOK came.
    bool runUntilAllOK(std::chrono::milliseconds limit = std::chrono::milliseconds(120000));

    /// Lets the serial port object poll at `now` (used by pump actions).
    void pollNow();

    /// A good answer of the module to the probe 00 03 00 00 00 05.
    static QByteArray goodAnswer();
    /// Line time of `bytes` bytes at `rate`, in ms (fractional).
    static double lineMs(int bytes, qint32 rate);

private:
    struct Arrival {
        quint32 at;
        int session;
        QByteArray bytes;
    };
    void engineTick();
    void afterEngineCall(bool pollTimerWasActive);

    cAutoComm* m_engine = nullptr;
    std::optional<quint32> m_engineDue;
    std::optional<quint32> m_pollDue;
    QList<Arrival> m_arrivals;
    int m_session = 0;
    int m_writesSeen = 0;
    bool m_allOK = false;
    bool m_onCommSeen = false;
};
