// The serial operations that the serial port object needs, by port number.
// One real implementation talks to the system's serial ports through
// QSerialPort; a fake one records calls and plays scripted input for tests.
#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace serial
{

/// Results of the backend operations. Only `Ok` means success, except that
/// `NoSuchLine` from setDtr/setRts means the device has no modem lines (a
/// pseudo-terminal, some USB bridges): the line cannot be set, nothing failed.
enum Result : int {
    Ok = 0,
    Failed = -1,     ///< the operation was refused or failed
    NotOpen = -2,    ///< no port of that number is open
    NoSuchLine = -3, ///< the device has no such modem line
    Gone = -4,       ///< the device went away while open (unplugged, far end closed)
};

/// Line-setting mode word bits, as the serial port object composes them.
namespace mode
{
constexpr int DataBits8 = 3;
constexpr int StopBits2 = 4;
constexpr int ParityOdd = 8;
constexpr int ParityEven = 24;
constexpr int ParityMask = 24;
} // namespace mode

class SerialBackend
{
public:
    virtual ~SerialBackend() = default;

    /// The device behind port `port` ("/dev/ttyUSB0", "COM3"), or "" when unknown.
    virtual QString deviceName(int port) const
    {
        Q_UNUSED(port)
        return {};
    }

    /// Opens port `port` (1 is the first). Ok when the port is now open.
    virtual int open(int port) = 0;
    /// Closes the port; harmless for a port that is not open.
    virtual void close(int port) = 0;
    /// Sets the line: `baudCode` from the port-parameter table, `modeWord` the
    /// OR of the parity, data-bit and stop-bit codes.
    virtual int setLine(int port, int baudCode, int modeWord) = 0;
    /// Flow-control mode: 0 none, 3 hardware, 12 software (bits may be ORed).
    virtual int setFlowControl(int port, int flowMode) = 0;
    virtual int setDtr(int port, int state) = 0;
    virtual int setRts(int port, int state) = 0;
    /// The port's baud rate in bits per second, or 0 when unknown.
    virtual qint32 baudRate(int port) = 0;
    virtual std::chrono::milliseconds writeTimeout(int port) = 0;
    virtual void setWriteTimeout(int port, std::chrono::milliseconds timeout) = 0;
    /// Writes all bytes; Ok, or a failure (Failed, Gone, NotOpen).
    virtual int write(int port, const char* data, int length) = 0;
    /// Returns at once: the number of bytes placed in `buffer` (0 when none
    /// waited), or a negative Result (Gone once the device has gone away).
    virtual int read(int port, char* buffer, int capacity) = 0;
    /// Who is told, from the event loop, that bytes came on an open port and
    /// can be read now (none: reset). A backend that can't tell leaves its
    /// reader to its own timer.
    virtual void setArrival(std::function<void(int port)> arrived) { Q_UNUSED(arrived) }
};

} // namespace serial
