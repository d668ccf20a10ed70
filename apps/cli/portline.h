// The client's line to the module: a serial port, or a network gateway — RTU
// over TCP (`tcp://HOST:PORT`, the RTU frames pass unchanged) or Modbus TCP
// (`modbus-tcp://HOST:PORT`, each request goes as an MBAP ADU with the station
// as unit id, and each answer comes back as the RTU frame the gateway's line
// carried). Above it everything sees RTU frames.
//
// On Linux the serial port goes through the POSIX terminal interface
// (SerialLine) and the gateway through POSIX sockets; elsewhere, and on Linux
// when the environment variable TK40M_SERIAL_LINE is "qt", through QSerialPort
// (QtSerialLine) and QTcpSocket.
#pragma once

#include "blockingline.h"
#include "mbap.h"
#include "requestline.h"
#include "tcpstream.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace cli
{

class PortLine final : public RequestLine
{
public:
    /// Which lines: Posix (Linux only) or Qt.
    enum class Kind { Posix, Qt };
    /// This system's lines as the environment chooses them: on Linux Posix
    /// while TK40M_SERIAL_LINE is unset, empty or "posix", Qt when it is
    /// "qt", and for another value nullopt with what is wrong in `error`;
    /// elsewhere always Qt.
    static std::optional<Kind> chosenKind(QString* error);

    PortLine();
    PortLine(const PortLine&) = delete;
    PortLine& operator=(const PortLine&) = delete;
    ~PortLine() { close(); }

    /// Opens a device path, or connects to a network address (`tcp://…`,
    /// `modbus-tcp://…`): a name that doesn't resolve, a refused or timed-out
    /// connection give false and a message that names the address.
    bool open(const QString& device, const serial::LineSettings& settings, QString* error);
    /// A serial port takes the settings; a network port keeps them only as
    /// the pace of its time-outs (the gateway holds the line settings).
    bool configure(const serial::LineSettings& settings, QString* error);
    void close();
    bool isOpen() const { return network_ ? stream_ && stream_->isOpen() : serial_->isOpen(); }
    bool isNetwork() const { return network_; }
    const serial::LineSettings& settings() const override
    {
        return network_ ? settings_ : serial_->settings();
    }
    const QString& lowLatencyRefusal() const { return serial_->lowLatencyRefusal(); }
    bool parityKept() const { return network_ || serial_->parityKept(); }
    /// What opening the serial port could not do and did not need; for the
    /// trace.
    QStringList openNotes() const { return network_ ? QStringList() : serial_->openNotes(); }

    bool write(const QByteArray& bytes, QString* error) override;
    /// As BlockingLine::read(); for Modbus TCP the RTU frames of the answers
    /// that match the request (others are dropped and counted, never handed
    /// on). A connection the peer closed is an error.
    QByteArray read(serial::Clock::time_point until, QString* error) override;
    void discardInput() override;

    /// Modbus TCP: what the reader dropped (wrong transaction or protocol id,
    /// bad length, garbage).
    const codec::MbapDrops& drops() const { return session_.drops(); }
    /// Where network traffic is told (the MBAP headers, drops).
    void setTrace(std::function<void(const QString&)> trace) { trace_ = std::move(trace); }

private:
    void trace(const QString& text) const
    {
        if (trace_)
            trace_(text);
    }
    /// The serial line and the network stream of `kind`.
    void makeLines(Kind kind);

    Kind kind_ = Kind::Qt;
    std::unique_ptr<serial::BlockingLine> serial_;
    std::unique_ptr<TcpStream> stream_;
    bool network_ = false;
    codec::NetworkAddress address_;
    serial::LineSettings settings_;
    codec::MbapSession session_;
    std::function<void(const QString&)> trace_;
};

} // namespace cli
