// Serial backend for ports that stand for a network gateway: the port map's
// value is `tcp://HOST:PORT` (RTU over TCP: the bytes go through unchanged) or
// `modbus-tcp://HOST:PORT` (Modbus TCP: each written RTU frame leaves as one
// ADU with the station as unit id, each answer comes back as the RTU frame the
// gateway puts on the line, CRC appended). The serial port object above sees
// the same RTU frames as on a serial line.
//
// Nothing here blocks: open() starts the connection and returns at once;
// bytes written before the connection is up are held (bounded) and sent when
// it is. A connection refused, timed out or whose host does not resolve, and
// a connection the peer drops, make the port gone: read() and write() return
// Gone and lineGone() says why, naming the address. Line settings, DTR, RTS
// and flow control belong to the gateway: they are accepted and do nothing.
#pragma once

#include "mbap.h"
#include "portmap.h"
#include "serialbackend.h"

#include <QHash>
#include <QObject>

#include <chrono>

class QTcpSocket;
class QTimer;

namespace serial
{

class NetworkBackend : public QObject, public SerialBackend
{
    Q_OBJECT
public:
    /// How long a connection may take to come up before the port counts as gone.
    static constexpr std::chrono::milliseconds DefaultConnectTimeout{5000};
    /// Bytes held for sending before the connection is up, and bytes queued in
    /// the socket, at most; a write beyond fails.
    static constexpr int MaxPendingWrite = 4096;
    /// Bytes read from the network and not yet taken by read(), at most; the
    /// socket stops reading beyond (TCP then holds the peer back).
    static constexpr int MaxReadBuffer = 4096;

    explicit NetworkBackend(PortMap map, QObject* parent = nullptr);
    ~NetworkBackend() override;

    QString deviceName(int port) const override { return m_map.value(port); }
    void setConnectTimeout(std::chrono::milliseconds t) { m_connectTimeout = t; }

    /// Ok when the port's value is a valid network address and the connection
    /// has been started; Failed otherwise (lastError() says why).
    int open(int port) override;
    void close(int port) override;
    /// The gateway holds the line settings: accepted, nothing changes.
    int setLine(int port, int baudCode, int modeWord) override;
    int setFlowControl(int port, int flowMode) override;
    /// A network port has no modem lines: NoSuchLine, which fails nothing.
    int setDtr(int port, int state) override;
    int setRts(int port, int state) override;
    /// 0: a network port has no baud rate of its own.
    qint32 baudRate(int port) override;
    std::chrono::milliseconds writeTimeout(int port) override;
    void setWriteTimeout(int port, std::chrono::milliseconds timeout) override;
    /// Queues the bytes without waiting. Modbus TCP: `data` must be one whole
    /// RTU frame with a right CRC (Failed otherwise).
    int write(int port, const char* data, int length) override;
    int read(int port, char* buffer, int capacity) override;

    /// The address of the port, when its value is a valid one.
    std::optional<codec::NetworkAddress> address(int port) const;
    /// True once the connection of an open port is up.
    bool isConnected(int port) const;
    /// Why the last open() failed or the port went away ("" when nothing failed).
    QString lastError(int port) const { return m_errors.value(port); }
    /// What the Modbus TCP session of an open Modbus TCP port dropped so far.
    codec::MbapDrops drops(int port) const;
    /// Bytes received and held for read() (at most MaxReadBuffer), plus those
    /// of an answer not yet complete (Modbus TCP, at most one ADU).
    int bufferedBytes(int port) const;
    /// RTU frames dropped because read() did not take them in time (Modbus TCP).
    qint64 overflowFrames(int port) const;

signals:
    /// The connection of `port` came up.
    void lineConnected(int port);
    /// The port went away: `reason` names the address and what happened.
    void lineGone(int port, const QString& reason);
    /// An answer was dropped (wrong protocol or transaction id, bad length);
    /// `drops` holds the counts so far.
    void answerDropped(int port, const codec::MbapDrops& drops);

private:
    struct Open {
        QTcpSocket* socket = nullptr;
        QTimer* connectTimer = nullptr;
        codec::NetworkAddress address;
        QByteArray held;   ///< written before the connection came up
        QByteArray frames; ///< RTU frames made from answers (Modbus TCP)
        codec::MbapSession session;
        qint64 overflowFrames = 0;
        std::chrono::milliseconds writeTimeout{100};
        bool connected = false;
        bool gone = false;
    };
    void markGone(int port, const QString& reason);
    void takeAnswers(int port);
    int queue(Open& o, const QByteArray& bytes);

    PortMap m_map;
    QHash<int, Open*> m_open;
    QHash<int, QString> m_errors;
    std::chrono::milliseconds m_connectTimeout{DefaultConnectTimeout};
};

} // namespace serial
