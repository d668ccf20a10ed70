/*
 * Stands in for real ports with plain containers: a test fills in which ports exist, the results
 * to return and the bytes to read, then checks the recorded calls, frames and time-outs. Reads and
 * the time-out calls leave no entry in `calls`. Only open and read check whether the port is open.
 */
#include "fakeserialbackend.h"

#include "porttable.h"

namespace serial
{

using std::chrono::milliseconds;

int FakeSerialBackend::open(int port)
{
    calls << QStringLiteral("open %1").arg(port);
    // A port already open is refused like an absent one, and the attempt is logged either way.
    if (!present.contains(port) || openPorts.contains(port))
        return Failed;
    openPorts.insert(port);
    m_timeouts[port] = 0;
    return Ok;
}

void FakeSerialBackend::close(int port)
{
    calls << QStringLiteral("close %1").arg(port);
    openPorts.remove(port);
}

int FakeSerialBackend::setLine(int port, int baudCode, int modeWord)
{
    calls << QStringLiteral("setLine %1 %2 %3").arg(port).arg(baudCode).arg(modeWord);
    // Recorded even when setLineResult reports a failure.
    baudCodes[port] = baudCode;
    modeWords[port] = modeWord;
    return setLineResult;
}

int FakeSerialBackend::setFlowControl(int port, int flowMode)
{
    calls << QStringLiteral("flow %1 %2").arg(port).arg(flowMode);
    return flowResult;
}

int FakeSerialBackend::setDtr(int port, int state)
{
    calls << QStringLiteral("dtr %1 %2").arg(port).arg(state);
    return dtrResult;
}

int FakeSerialBackend::setRts(int port, int state)
{
    calls << QStringLiteral("rts %1 %2").arg(port).arg(state);
    return rtsResult;
}

qint32 FakeSerialBackend::baudRate(int port)
{
    // A port whose line was never set reports the rate of code 12, the code cComm also starts
    // with.
    return BaudRateOfCode(baudCodes.value(port, 12));
}

milliseconds FakeSerialBackend::writeTimeout(int port)
{
    return milliseconds(m_timeouts.value(port, 0));
}

void FakeSerialBackend::setWriteTimeout(int port, milliseconds timeout)
{
    m_timeouts[port] = timeout.count();
    timeoutsSet << timeout.count();
}

int FakeSerialBackend::write(int port, const char* data, int length)
{
    const QByteArray frame(data, length);
    calls << QStringLiteral("write %1 %2")
                 .arg(port)
                 .arg(QString::fromLatin1(frame.toHex(' ').toUpper()));
    written << frame;
    // Noted here because cComm::SendData restores the old time-out straight after the write.
    timeoutAtWrite << m_timeouts.value(port, 0);
    return writeResult;
}

int FakeSerialBackend::read(int port, char* buffer, int capacity)
{
    if (!openPorts.contains(port))
        return NotOpen;
    if (gone)
        return Gone;
    QByteArray* src = nullptr;
    if (!chunks.isEmpty())
        src = &chunks.first();
    else if (!pending.isEmpty())
        src = &pending;
    if (!src)
        return 0;
    const int n = qMin(capacity, int(src->size()));
    std::copy_n(src->constData(), n, buffer);
    src->remove(0, n);
    // A 1500-byte chunk read with capacity 1024 gives 1024, then 476, and is then removed. An
    // empty chunk gives one read of 0, which scripts a quiet poll.
    if (!chunks.isEmpty() && chunks.first().isEmpty())
        chunks.removeFirst();
    return n;
}

} // namespace serial
