// The line to the module, one interface for every transport (a serial port,
// RTU over TCP, Modbus TCP), driven from the console's event loop or in the
// client's blocking waits; its settings, and the Ctrl-C flag and sleep every
// wait of the client honours.
#pragma once

#include "mbap.h"
#include "replyframer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace serial
{

using Clock = modbus::Clock;

enum class Parity { None, Odd, Even };

struct LineSettings {
    qint32 baud = 9600;
    Parity parity = Parity::None;
    int stopBits = 1; ///< 1 or 2

    std::chrono::nanoseconds charTime() const
    {
        return modbus::charTime(baud, parity != Parity::None, stopBits);
    }
    /// "9600 8N1"
    QString text() const;
};

/// Set by the SIGINT handler; a wait returns early once it is set.
bool interruptRequested();
/// Installs the SIGINT/SIGTERM handler (SIGINT alone where there is no
/// SIGTERM) that sets interruptRequested(); on Windows also the console's
/// handler, for Ctrl-Break and a console window closed.
void installInterruptHandler();

/// Sleeps until `until`; returns early on an interrupt.
void sleepUntil(Clock::time_point until);

/// The milliseconds of one of Qt's blocking waits towards `until`: rounded
/// up (a wait must not end before the deadline it is for), at least 1 and at
/// most `slice` (Qt's waits don't end on a signal: Ctrl-C is seen within it).
int waitSliceMs(Clock::time_point until, std::chrono::milliseconds slice);

/// While one lives, a line's code runs inside a signal of one of its own Qt
/// objects (a port's error, a socket's connection made or lost), where that
/// object must not be deleted. The count is per thread, not per line: the
/// line itself may be dropped by whoever it tells.
class ReportScope
{
public:
    ReportScope();
    ~ReportScope();
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;
    static bool active();
};

/// Deletes a line's Qt object: at once, or once control is back in the event
/// loop when inside a ReportScope.
void dispose(QObject* object);

/// What a line tells whoever drives it from an event loop, as it happens:
/// the console's port-number backend turns these into its signals. A line
/// driven in blocking waits (the client's) finds the same out in its waits.
struct LineEvents {
    /// A network line's connection came up.
    std::function<void()> connected;
    /// The line can no longer be used: the device went away, the far end hung
    /// up, the connection failed or was closed. `reason` names the device or
    /// address and what happened; lostReason() keeps it.
    std::function<void(const QString& reason)> lost;
    /// A Modbus TCP line dropped answers (wrong protocol or transaction id,
    /// bad length); the counts so far.
    std::function<void(const codec::MbapDrops& drops)> dropped;
    /// Bytes came and can be read now (the driver handed them over, the
    /// socket received them), told from the event loop as they come, so that
    /// a reply is taken on arrival rather than at the next read of a timer.
    std::function<void()> arrived;
};

/// One port to the module, whatever carries it: a serial port (QSerialPort
/// on every system, the POSIX terminal line on Linux) or a network gateway
/// (RTU over TCP, Modbus TCP). Above it everything sees RTU frames. The one
/// interface of every transport: the console drives it from its event loop,
/// never waiting (each read with a time already come), the client in blocking
/// waits until a time. A new transport is a new Line and a line in makeLine().
class Line
{
public:
    /// How long a write may wait for the driver to take the frame, beyond the
    /// frame's own time on the line, unless set otherwise.
    static constexpr std::chrono::milliseconds DefaultWriteAllowance{1000};

    Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    virtual ~Line() = default;

    /// Opens `device` for this program alone (see PortLock: a port another
    /// program holds is refused, naming it where it can be found) and sets it
    /// up with `settings`: raw 8-bit bytes, no flow control, DTR and RTS
    /// raised. A network line only starts its connection here (see
    /// waitConnected()); bytes written before it is up are held. On failure
    /// returns false with the reason, naming the device, in `error`.
    virtual bool open(const QString& device, const LineSettings& settings, QString* error) = 0;
    /// Waits until a network line's connection is up, or has failed, or
    /// `until` has come (an interrupt ends it too): false with the reason,
    /// naming the address, in `error`. A serial line is up once open.
    virtual bool waitConnected(Clock::time_point until, QString* error)
    {
        Q_UNUSED(until);
        Q_UNUSED(error);
        return isOpen();
    }
    /// Changes the settings of the open port. A network line keeps them only
    /// as the pace of its waits: the gateway holds its line's settings.
    virtual bool configure(const LineSettings& settings, QString* error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    /// True once a network line's connection is up and not lost; a serial
    /// line while it is open and not lost.
    virtual bool isConnected() const { return isOpen() && lostReason().isEmpty(); }
    /// A network gateway: no rate, parity or modem lines of its own.
    virtual bool isNetwork() const { return false; }
    virtual const QString& device() const = 0;
    virtual const LineSettings& settings() const = 0;

    /// Whether the driver holds received bytes back (USB adapters do, up to
    /// 16 ms) or was switched to low-latency mode; empty when it was, else
    /// the reason it was not.
    virtual const QString& lowLatencyRefusal() const = 0;
    /// False when parity was asked for and the driver dropped it (a
    /// pseudo-terminal carries no parity bit).
    virtual bool parityKept() const = 0;
    /// What the open could not do and did not need (modem lines the port
    /// lacks or refused), one sentence each; for the trace.
    virtual QStringList openNotes() const { return {}; }
    /// Whether the port has DTR and RTS (a pseudo-terminal and a gateway
    /// have none).
    virtual bool hasModemLines() const { return false; }
    /// Sets DTR (or RTS, `dtr` false); false with the reason in `error`.
    virtual bool setModemLine(bool dtr, bool state, QString* error)
    {
        Q_UNUSED(dtr);
        Q_UNUSED(state);
        *error = QStringLiteral("%1 has no modem lines").arg(device());
        return false;
    }

    /// Writes the whole frame, returning once the driver has it (a network
    /// line: once the socket has it, or holds it until connected); false
    /// with the reason in `error` (some of it may have gone out).
    virtual bool write(const QByteArray& bytes, QString* error) = 0;
    /// Waits until bytes can be read or `until` has come, then returns what
    /// is there (possibly nothing); with `until` already come, what is there
    /// at once. Returns early, empty, on an interrupt or once the line is
    /// lost (`error` set then). A Modbus TCP line hands over the RTU frames
    /// of the answers that match the request.
    virtual QByteArray read(Clock::time_point until, QString* error) = 0;
    /// Drops whatever the driver has received and not yet handed over.
    virtual void discardInput() = 0;

    /// Why the line can no longer be used, once it is lost; empty while it
    /// can.
    virtual QString lostReason() const { return {}; }
    /// Modbus TCP: what the reader dropped so far (none elsewhere).
    virtual codec::MbapDrops drops() const { return {}; }
    /// Whether what is written may come back as it was (an adapter or a
    /// gateway with local echo); false for a Modbus TCP gateway, which
    /// answers in frames of its own.
    virtual bool mayEcho() const { return true; }

    /// Where a line driven from an event loop tells what happens to it.
    void setEvents(LineEvents events) { events_ = std::move(events); }
    /// Where a line tells what it does beyond the frames (a Modbus TCP
    /// line's MBAP headers and drops), for the client's trace.
    void setTrace(std::function<void(const QString&)> trace) { trace_ = std::move(trace); }
    /// How long a write may wait for the driver beyond the frame's own time.
    void setWriteAllowance(std::chrono::milliseconds allowance) { writeAllowance_ = allowance; }
    std::chrono::milliseconds writeAllowance() const { return writeAllowance_; }

protected:
    void tellConnected() const
    {
        if (events_.connected)
            events_.connected();
    }
    void tellLost(const QString& reason) const
    {
        if (events_.lost)
            events_.lost(reason);
    }
    void tellDropped(const codec::MbapDrops& drops) const
    {
        if (events_.dropped)
            events_.dropped(drops);
    }
    void tellArrived() const
    {
        if (events_.arrived)
            events_.arrived();
    }
    void trace(const QString& text) const
    {
        if (trace_)
            trace_(text);
    }

private:
    LineEvents events_;
    std::function<void(const QString&)> trace_;
    std::chrono::milliseconds writeAllowance_{DefaultWriteAllowance};
};

/// The line for `device`: a network address (`tcp://…`, `modbus-tcp://…`,
/// anything written with "://") gets a network line, anything else a serial
/// port through QSerialPort, or on Linux with `posix` the POSIX terminal
/// line.
enum class SerialKind { Qt, Posix };
std::unique_ptr<Line> makeLine(const QString& device, SerialKind serialKind = SerialKind::Qt);

/// Switches the driver of the terminal `fd` to low-latency mode (Linux's
/// ASYNC_LOW_LATENCY); empty when it is on, else the driver's refusal.
/// Elsewhere the reason there is no such switch.
QString askLowLatency(qintptr fd);

} // namespace serial
