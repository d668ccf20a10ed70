// Serial backend that sends each port number to one of two backends by what
// the port map says it stands for: a network address (`tcp://...`,
// `modbus-tcp://...`, or anything else written with "://") goes to the
// network backend, a device path to the serial one. The serial port object
// above keeps one backend and one request path for both kinds of port.
#pragma once

#include "portmap.h"
#include "serialbackend.h"

#include <memory>

namespace serial
{

class RoutingBackend : public SerialBackend
{
public:
    RoutingBackend(PortMap map, std::shared_ptr<SerialBackend> serialPorts,
                   std::shared_ptr<SerialBackend> networkPorts);

    /// True when port `port` stands for a network address.
    bool isNetworkPort(int port) const;
    const PortMap& portMap() const { return m_map; }

    QString deviceName(int port) const override { return m_map.value(port); }
    int open(int port) override { return to(port).open(port); }
    void close(int port) override { to(port).close(port); }
    int setLine(int port, int baudCode, int modeWord) override
    {
        return to(port).setLine(port, baudCode, modeWord);
    }
    int setFlowControl(int port, int flowMode) override
    {
        return to(port).setFlowControl(port, flowMode);
    }
    int setDtr(int port, int state) override { return to(port).setDtr(port, state); }
    int setRts(int port, int state) override { return to(port).setRts(port, state); }
    qint32 baudRate(int port) override { return to(port).baudRate(port); }
    std::chrono::milliseconds writeTimeout(int port) override
    {
        return to(port).writeTimeout(port);
    }
    void setWriteTimeout(int port, std::chrono::milliseconds timeout) override
    {
        to(port).setWriteTimeout(port, timeout);
    }
    int write(int port, const char* data, int length) override
    {
        return to(port).write(port, data, length);
    }
    int read(int port, char* buffer, int capacity) override
    {
        return to(port).read(port, buffer, capacity);
    }

private:
    SerialBackend& to(int port) const { return isNetworkPort(port) ? *m_network : *m_serial; }

    PortMap m_map;
    std::shared_ptr<SerialBackend> m_serial;
    std::shared_ptr<SerialBackend> m_network;
};

} // namespace serial
