// A line to a network gateway: `tcp://HOST:PORT` (RTU over TCP: the bytes go
// through unchanged) or `modbus-tcp://HOST:PORT` (Modbus TCP: each written RTU
// frame leaves as one ADU with the station as unit id, each answer comes back
// as the RTU frame the gateway puts on the line, CRC appended). Above it
// everything sees the same RTU frames as on a serial line.
//
// open() starts the connection and returns at once; bytes written before it
// is up are held (bounded) and sent when it is. From the console's event loop
// the connection comes up by itself (or fails, or times out, within the
// connect time-out); the client waits for it in waitConnected(). A connection
// refused, timed out or whose host does not resolve, and one the peer drops,
// lose the line: read() and write() fail and lostReason() says why, naming the
// address. Line settings, DTR, RTS and flow control belong to the gateway.
#pragma once

#include "line.h"
#include "mbap.h"
#include "networkframing.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

class QTcpSocket;
class QTimer;

namespace serial
{

class NetworkLine final : public Line
{
public:
    /// How long a connection may take to come up from the event loop before
    /// the line counts as lost.
    static constexpr std::chrono::milliseconds DefaultConnectTimeout{5000};
    /// Bytes held for sending before the connection is up, and bytes queued in
    /// the socket, at most; a write beyond fails.
    static constexpr int MaxPendingWrite = 4096;
    /// Bytes read from the network and not yet handed over, at most; the
    /// socket stops reading beyond (TCP then holds the peer back), and Modbus
    /// TCP answers beyond are dropped and counted.
    static constexpr int MaxReadBuffer = 4096;
    /// The longest one of QTcpSocket's blocking waits lasts: they don't end
    /// on a signal, so Ctrl-C is seen within this.
    static constexpr std::chrono::milliseconds WaitSlice{50};

    NetworkLine();
    ~NetworkLine() override;

    void setConnectTimeout(std::chrono::milliseconds timeout) { connectTimeout_ = timeout; }

    /// `device` is a network address; one that is not valid is refused here,
    /// with what is wrong in `error`.
    bool open(const QString& device, const LineSettings& settings, QString* error) override;
    bool waitConnected(Clock::time_point until, QString* error) override;
    /// Kept only as the pace of the waits above the line.
    bool configure(const LineSettings& settings, QString* error) override;
    void close() override;
    bool isOpen() const override { return socket_ != nullptr; }
    bool isConnected() const override { return socket_ && connected_ && lost_.isEmpty(); }
    bool isNetwork() const override { return true; }
    const QString& device() const override { return device_; }
    const LineSettings& settings() const override { return settings_; }
    const QString& lowLatencyRefusal() const override { return noRefusal_; }
    bool parityKept() const override { return true; }

    /// Queues the frame without waiting for the network. Modbus TCP: `bytes`
    /// must be one whole RTU frame with a right CRC.
    bool write(const QByteArray& bytes, QString* error) override;
    QByteArray read(Clock::time_point until, QString* error) override;
    void discardInput() override;

    QString lostReason() const override { return lost_; }
    codec::MbapDrops drops() const override;
    bool mayEcho() const override;

    const codec::NetworkAddress& address() const { return address_; }
    /// Bytes received and not yet handed over (at most MaxReadBuffer), plus
    /// those of an answer not yet complete (Modbus TCP, at most one ADU).
    int bufferedBytes() const;
    /// RTU frames dropped because they were not read in time (Modbus TCP).
    qint64 overflowFrames() const;

private:
    void connectionUp();
    /// The line is lost for `reason`; whoever drives it from the event loop
    /// is told.
    void lose(const QString& reason);
    /// Why the connection failed or is no more, from the socket's error.
    QString socketLoss() const;
    /// Hands what the socket holds to the framing; true when answers were
    /// dropped meanwhile.
    bool takeAnswers();
    bool queue(const QByteArray& bytes, QString* error);

    std::unique_ptr<QTcpSocket> socket_;
    std::unique_ptr<QTimer> connectTimer_;
    QString device_;
    codec::NetworkAddress address_;
    LineSettings settings_;
    std::unique_ptr<NetworkFraming> framing_; ///< by the address's scheme
    /// What the framing dropped before its last reset (the input dropped
    /// before each request, a connection closed).
    codec::MbapDrops earlierDrops_;
    QByteArray held_; ///< written before the connection came up
    bool connected_ = false;
    QString lost_;
    std::chrono::milliseconds connectTimeout_{DefaultConnectTimeout};
    const QString noRefusal_;
};

} // namespace serial
