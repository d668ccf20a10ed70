// One serial port through QSerialPort, driven blocking with no event loop:
// each wait is QSerialPort's own (waitForBytesWritten, waitForReadyRead) for
// what is left of the caller's deadline. The client's line on every system
// but Linux, and there on demand.
#pragma once

#include "blockingline.h"
#include "portlock.h"

#include <memory>

class QSerialPort;

namespace serial
{

class QtSerialLine final : public BlockingLine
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

    bool write(const QByteArray& bytes, QString* error) override;
    QByteArray read(Clock::time_point until, QString* error) override;
    void discardInput() override;

    /// The longest one wait of QSerialPort lasts: it does not end on a
    /// signal, so Ctrl-C is seen within this.
    static constexpr std::chrono::milliseconds WaitSlice{50};
    /// Failed reads in a row, with no byte between, after which a port that
    /// still looks present counts as failed.
    static constexpr int PersistingErrors = 3;

private:
    /// Why the open port can no longer be used ("… is gone"), or empty when
    /// it still looks usable; after a wait that failed.
    QString lostReason() const;
    /// False for a pseudo-terminal.
    bool hasModemLines() const;
    /// Whether a parity that could not be set was taken and dropped by a
    /// pseudo-terminal (which carries no parity bit).
    bool parityDroppedByTerminal() const;
    /// Raises DTR and RTS as opening a terminal does on Linux (converters
    /// powered from them need it); notes what a port without them refused.
    void raiseModemLines();

    std::unique_ptr<QSerialPort> port_;
    PortLock lock_;
    QString device_;
    LineSettings settings_;
    QString lowLatencyRefusal_;
    bool parityKept_ = true;
    QStringList notes_;
    int errorsInARow_ = 0;
};

} // namespace serial
