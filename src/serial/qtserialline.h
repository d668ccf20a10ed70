// One serial port through QSerialPort. Driven blocking with no event loop (the
// client's line on every system but Linux, and there on demand), each wait is
// QSerialPort's own (waitForBytesWritten, waitForReadyRead) for what is left
// of the caller's deadline; driven from an event loop (the console's serial
// ports), QSerialPort reads as bytes come, each read takes what is there, and
// the errors QSerialPort reports meanwhile tell when the device has gone.
#pragma once

#include "line.h"
#include "portlock.h"

#include <memory>

class QSerialPort;

namespace serial
{

class QtSerialLine final : public Line
{
public:
    QtSerialLine();
    ~QtSerialLine() override;

    /// `device` is a path or a system's port name (COM3).
    bool open(const QString& device, const LineSettings& settings, QString* error) override;
    bool configure(const LineSettings& settings, QString* error) override;
    void close() override;
    bool isOpen() const override { return port_ != nullptr; }
    const QString& device() const override { return device_; }
    const LineSettings& settings() const override { return settings_; }
    const QString& lowLatencyRefusal() const override { return lowLatencyRefusal_; }
    bool parityKept() const override { return parityKept_; }
    QStringList openNotes() const override { return notes_; }
    /// False for a pseudo-terminal.
    bool hasModemLines() const override;
    bool setModemLine(bool dtr, bool state, QString* error) override;

    bool write(const QByteArray& bytes, QString* error) override;
    QByteArray read(Clock::time_point until, QString* error) override;
    void discardInput() override;
    QString lostReason() const override { return lost_; }

    /// The QSerialPort under the open line (tests play its error reports).
    QSerialPort* port() const { return port_.get(); }

    /// The longest one wait of QSerialPort lasts: it does not end on a
    /// signal, so Ctrl-C is seen within this.
    static constexpr std::chrono::milliseconds WaitSlice{50};
    /// Failed reads in a row, with no byte between, after which a port that
    /// still looks present counts as failed.
    static constexpr int PersistingErrors = 3;
    /// Read errors QSerialPort reports in a row from the event loop, with no
    /// byte read between them, after which the device counts as gone even
    /// though its node is there and not hung up.
    static constexpr int PersistingErrorReports = 20;

private:
    /// Why the open port can no longer be used ("… is gone"), or empty when
    /// it still looks usable; after a wait or a report that failed.
    QString probeLost() const;
    /// The line is lost for `reason`: the port is closed (its lock held until
    /// close()), and whoever drives it from an event loop is told.
    void markLost(const QString& reason);
    /// An error QSerialPort reported outside this line's own waits.
    void errorReported(int error);
    /// Whether a parity that could not be set was taken and dropped by a
    /// pseudo-terminal (which carries no parity bit).
    bool parityDroppedByTerminal() const;
    /// Raises DTR and RTS as opening a terminal does on Linux (converters
    /// powered from them need it); notes what a port without them refused.
    void raiseModemLines();
    /// After QSerialPort failed to set a modem line: whether its driver
    /// refused it (remembered: the port has none), rather than the port
    /// having gone away.
    bool modemLineRefused();

    std::unique_ptr<QSerialPort> port_;
    PortLock lock_;
    QString device_;
    LineSettings settings_;
    QString lowLatencyRefusal_;
    bool parityKept_ = true;
    /// The driver refused to set DTR or RTS, and not because the device went
    /// away: it has no modem lines (a virtual COM port on Windows).
    bool modemLinesRefused_ = false;
    QStringList notes_;
    int errorsInARow_ = 0;
    int reportsInARow_ = 0; ///< error reports since the last byte read
    bool waiting_ = false;  ///< in one of QSerialPort's blocking waits
    QString lost_;
};

} // namespace serial
