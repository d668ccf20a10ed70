// Serial backend over QSerialPort: port numbers are mapped to devices by a
// PortMap (see portmap.h).
#pragma once

#include "portmap.h"
#include "serialbackend.h"

#include <QHash>
#include <QObject>

#include <chrono>
#include <map>
#include <memory>

class QSerialPort;

namespace serial
{

class PortLock;

class QtSerialBackend : public QObject, public SerialBackend
{
    Q_OBJECT
public:
    explicit QtSerialBackend(PortMap map, QObject* parent = nullptr);
    ~QtSerialBackend() override;

    /// The device that port `port` stands for, or "" when none.
    QString deviceName(int port) const override { return m_map.value(port); }
    const PortMap& portMap() const { return m_map; }

    /// Read errors in a row, with no byte read between them, after which the
    /// device counts as gone even though its node is there and not hung up.
    static constexpr int PersistingErrors = 20;

    int open(int port) override;
    void close(int port) override;
    int setLine(int port, int baudCode, int modeWord) override;
    int setFlowControl(int port, int flowMode) override;
    int setDtr(int port, int state) override;
    int setRts(int port, int state) override;
    qint32 baudRate(int port) override;
    std::chrono::milliseconds writeTimeout(int port) override;
    void setWriteTimeout(int port, std::chrono::milliseconds timeout) override;
    int write(int port, const char* data, int length) override;
    int read(int port, char* buffer, int capacity) override;

private:
    struct Open {
        QSerialPort* port = nullptr;
        std::chrono::milliseconds writeTimeout{100};
        bool gone = false;
        int errorsInARow = 0; ///< read errors since the last byte read
    };
    /// True when the device `path` behind the open port `sp` is gone: its node has
    /// disappeared or the line is hung up.
    static bool deviceGone(const QString& path, QSerialPort* sp);
    int modemLine(int port, bool dtr, int state);
    void markGone(int port);

    PortMap m_map;
    QHash<int, Open> m_open;
    /// The advisory lock of each open port.
    std::map<int, std::unique_ptr<PortLock>> m_locks;
};

} // namespace serial
