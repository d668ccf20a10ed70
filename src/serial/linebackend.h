// The console's ports by number, each a Line: the port map says which device
// or gateway a number stands for, and makeLine() which line carries it (a
// serial port through QSerialPort, RTU over TCP, Modbus TCP). The serial port
// object above sees the same operations and RTU frames on every kind of port;
// nothing here waits on a line: reads take what has come, and a network
// port's connection comes up in the background.
#pragma once

#include "line.h"
#include "portmap.h"
#include "serialbackend.h"

#include <QHash>
#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace serial
{

class LineBackend : public QObject, public SerialBackend
{
    Q_OBJECT
public:
    /// The line for a device or address the port map names.
    using LineMaker = std::function<std::unique_ptr<Line>(const QString& device)>;

    /// Lines made by makeLine().
    explicit LineBackend(PortMap map, QObject* parent = nullptr);
    LineBackend(PortMap map, LineMaker makeLine, QObject* parent = nullptr);
    ~LineBackend() override;

    QString deviceName(int port) const override { return m_map.value(port); }
    const PortMap& portMap() const { return m_map; }
    /// True when port `port` stands for a network address.
    bool isNetworkPort(int port) const;
    /// How long a network port's connection may take to come up, for ports
    /// opened from now on.
    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }

    /// Ok when the port is open (a network port: its connection started);
    /// Failed otherwise, lastError() says why.
    int open(int port) override;
    void close(int port) override;
    /// A network port keeps the settings only as the pace of its waits: the
    /// gateway holds the line settings.
    int setLine(int port, int baudCode, int modeWord) override;
    /// Serial lines run without flow control: 0 is Ok, anything else Failed;
    /// a network port's belongs to the gateway (Ok).
    int setFlowControl(int port, int flowMode) override;
    /// A port without modem lines (a pseudo-terminal, a gateway): NoSuchLine,
    /// which fails nothing.
    int setDtr(int port, int state) override;
    int setRts(int port, int state) override;
    /// 0 for a network port: it has no baud rate of its own.
    qint32 baudRate(int port) override;
    std::chrono::milliseconds writeTimeout(int port) override;
    void setWriteTimeout(int port, std::chrono::milliseconds timeout) override;
    int write(int port, const char* data, int length) override;
    int read(int port, char* buffer, int capacity) override;
    void setArrival(std::function<void(int port)> arrived) override
    {
        m_arrival = std::move(arrived);
    }

    /// The open line of `port`, or null.
    Line* line(int port) const;
    /// True once the port is open and its line up (a network port: connected).
    bool isConnected(int port) const;
    /// Why the last open() failed or the port went away ("" when nothing did).
    QString lastError(int port) const { return m_errors.value(port); }
    /// The address of a network port, when its value is a valid one.
    std::optional<codec::NetworkAddress> address(int port) const;
    /// What the Modbus TCP session of an open Modbus TCP port dropped so far.
    codec::MbapDrops drops(int port) const;
    /// Bytes received and not yet read: held here, and held by a network
    /// port's line (at most its read bound plus one answer not yet complete).
    int bufferedBytes(int port) const;
    /// RTU frames a Modbus TCP port dropped because they were not read in time.
    qint64 overflowFrames(int port) const;

signals:
    /// The connection of network port `port` came up.
    void lineConnected(int port);
    /// The port went away: `reason` names the device or address and what
    /// happened.
    void lineGone(int port, const QString& reason);
    /// A Modbus TCP port dropped answers (wrong protocol or transaction id,
    /// bad length); `drops` holds the counts so far.
    void answerDropped(int port, const codec::MbapDrops& drops);

private:
    struct Open {
        std::unique_ptr<Line> line;
        QByteArray held; ///< read from the line, beyond what read() could take
        std::chrono::milliseconds writeTimeout{100};
    };
    Open* find(int port) const;
    int setModemLine(int port, bool dtr, int state);
    /// Drops the lines closed while one of them was busy: a line is never
    /// destroyed inside one of its own calls or reports.
    void dropRetired();

    /// Marks a call into a line while it lives.
    struct Busy {
        explicit Busy(int& calls) : calls_(calls) { ++calls_; }
        ~Busy() { --calls_; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        int& calls_;
    };

    PortMap m_map;
    LineMaker m_makeLine;
    std::map<int, Open> m_open;
    std::vector<std::unique_ptr<Line>> m_retired;
    int m_calls = 0;
    QHash<int, QString> m_errors;
    std::chrono::milliseconds m_connectTimeout;
    std::function<void(int port)> m_arrival;
};

} // namespace serial
