// The client's line to the module: a serial port or a network gateway (RTU
// over TCP, `tcp://HOST:PORT`; Modbus TCP, `modbus-tcp://HOST:PORT`), one of
// the project's lines (serial::makeLine) driven in blocking waits. Above it
// everything sees RTU frames.
//
// On Linux a serial port goes through the POSIX terminal line; elsewhere, and
// on Linux when the environment variable TK40M_SERIAL_LINE is "qt", through
// QSerialPort. A gateway goes through QTcpSocket everywhere.
//
// Where the line comes from and the time every wait of the client runs on are
// one LineSource: this system's lines and clocks, or a test's line in virtual
// time.
#pragma once

#include "line.h"
#include "mbap.h"
#include "requestline.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace cli
{

/// What the client's port line is made of, and the time its waits run on.
class LineSource
{
public:
    virtual ~LineSource() = default;

    /// A new, closed line for `device` (serial::makeLine()).
    virtual std::unique_ptr<serial::Line> make(const QString& device, serial::SerialKind kind);
    /// The time the line's waits run on.
    virtual Clock::time_point now() const { return Clock::now(); }
    /// Sleeps until `until` (early on an interrupt).
    virtual void sleepUntil(Clock::time_point until) { serial::sleepUntil(until); }
    /// The calendar time, on the same clock as now(): what a run leaves for
    /// the next one is dated by it.
    virtual std::chrono::system_clock::time_point wallNow() const
    {
        return std::chrono::system_clock::now();
    }

    /// This system's lines and clocks.
    static std::shared_ptr<LineSource> system();
};

class PortLine final : public RequestLine
{
public:
    /// How long a gateway's connection may take before it counts as timed out.
    static constexpr std::chrono::milliseconds ConnectTimeout{3000};

    /// This system's serial line as the environment chooses it: on Linux
    /// Posix while TK40M_SERIAL_LINE is unset, empty or "posix", Qt when it
    /// is "qt", and for another value nullopt with what is wrong in `error`;
    /// elsewhere always Qt.
    static std::optional<serial::SerialKind> chosenKind(QString* error);

    /// Lines from `source`; this system's when none is given.
    explicit PortLine(std::shared_ptr<LineSource> source = nullptr);
    PortLine(const PortLine&) = delete;
    PortLine& operator=(const PortLine&) = delete;
    ~PortLine() { close(); }

    /// Opens a device path, or connects to a network address (`tcp://…`,
    /// `modbus-tcp://…`) within ConnectTimeout: a name that doesn't resolve,
    /// a refused or timed-out connection give false and a message that names
    /// the address.
    bool open(const QString& device, const serial::LineSettings& settings, QString* error);
    /// A serial port takes the settings; a network port keeps them only as
    /// the pace of its time-outs (the gateway holds the line settings).
    bool configure(const serial::LineSettings& settings, QString* error);
    void close();
    bool isOpen() const { return line_ && line_->isOpen(); }
    bool isNetwork() const { return line_ && line_->isNetwork(); }
    bool mayEcho() const { return !line_ || line_->mayEcho(); }
    const serial::LineSettings& settings() const override
    {
        return line_ ? line_->settings() : settings_;
    }
    const QString& lowLatencyRefusal() const
    {
        return line_ ? line_->lowLatencyRefusal() : noRefusal_;
    }
    bool parityKept() const { return !line_ || line_->parityKept(); }
    /// What opening the serial port could not do and did not need; for the
    /// trace.
    QStringList openNotes() const { return line_ ? line_->openNotes() : QStringList(); }

    bool write(const QByteArray& bytes, QString* error) override;
    /// As serial::Line::read(); for Modbus TCP the RTU frames of the answers
    /// that match the request (others are dropped and counted, never handed
    /// on). A connection the peer closed is an error.
    QByteArray read(serial::Clock::time_point until, QString* error) override;
    void discardInput() override;

    Clock::time_point now() const override { return source_->now(); }
    void sleepUntil(Clock::time_point until) override { source_->sleepUntil(until); }
    /// The calendar time on the line's clock.
    std::chrono::system_clock::time_point wallNow() const { return source_->wallNow(); }

    /// Modbus TCP: what the reader dropped (wrong transaction or protocol id,
    /// bad length, garbage).
    codec::MbapDrops drops() const { return line_ ? line_->drops() : codec::MbapDrops{}; }
    /// Where network traffic is told (the MBAP headers, drops).
    void setTrace(std::function<void(const QString&)> trace)
    {
        trace_ = std::move(trace);
        if (line_)
            line_->setTrace(trace_);
    }

private:
    std::shared_ptr<LineSource> source_;
    std::unique_ptr<serial::Line> line_;
    serial::LineSettings settings_;
    std::function<void(const QString&)> trace_;
    const QString noRefusal_;
};

} // namespace cli
