// A serial backend for tests: records every call and plays scripted input.
#pragma once

#include "serialbackend.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>

namespace serial
{

class FakeSerialBackend : public SerialBackend
{
public:
    /// Ports that exist and can be opened.
    QSet<int> present{1};
    /// Results forced on the next calls (Ok unless set).
    int setLineResult = Ok;
    int flowResult = Ok;
    int dtrResult = Ok;
    int rtsResult = Ok;
    int writeResult = Ok;
    /// When true, reads return Gone (the device went away).
    bool gone = false;

    /// Bytes waiting to be read; the next read takes up to its capacity.
    QByteArray pending;
    /// Chunks queued for successive reads (one per read), before `pending`.
    QList<QByteArray> chunks;

    /// Every call, as text: "open 1", "setLine 1 12 3", "write 1 01 03 ...", ...
    QStringList calls;
    /// Last line set, per port.
    QMap<int, int> baudCodes;
    QMap<int, int> modeWords;
    /// Every write time-out set, in order (ms).
    QList<qint64> timeoutsSet;
    /// The write time-out in force at the moment of each write (ms).
    QList<qint64> timeoutAtWrite;
    /// Every frame written, in order.
    QList<QByteArray> written;
    QSet<int> openPorts;

    /// Device names reported per port (none by default).
    QMap<int, QString> devices;

    QString deviceName(int port) const override { return devices.value(port); }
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
    void setArrival(std::function<void(int port)> arrived) override
    {
        arrival = std::move(arrived);
    }
    /// Whoever setArrival() named; a test tells it that bytes came.
    std::function<void(int port)> arrival;

private:
    QMap<int, qint64> m_timeouts;
};

} // namespace serial
