// The module's end of the line: a pseudo-terminal whose slave side the
// console opens like a serial port.
#pragma once

#include "linesettings.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace sim
{

class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    /// Creates the terminal and sets its rate and stop bits to `initial`, raw,
    /// no parity (a pty can't show even parity anyway). The slave
    /// side stays open here too, so the console may close and reopen it
    /// without the master seeing a hangup.
    bool open(const LineSettings& initial, QString* error);
    /// Closes both sides: whoever has the slave open sees a hangup.
    void close();
    bool isOpen() const { return master_ >= 0; }

    int masterFd() const { return master_; }
    QString slavePath() const { return path_; }

    /// The line settings last set on the slave side (by the console): rate,
    /// data bits, parity and stop bits. Nothing when they can't be read.
    std::optional<LineSettings> farEndLine() const;

    /// Reads what has arrived (non-blocking); empty when nothing.
    QByteArray readAvailable();
    /// Writes bytes without blocking; returns how many went in. Bytes that
    /// don't fit (nobody reads the other side) are lost, as on a real line.
    int write(const QByteArray& bytes);

private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
};

/// Raw terminal flags read through the kernel's termios2 (any baud rate).
struct RawTermios {
    unsigned cflag = 0;
    unsigned iflag = 0;
    unsigned ospeed = 0;
    bool customSpeed = false;
};
std::optional<RawTermios> readRawTermios(int fd);
/// Interprets them; shared with tests.
std::optional<LineSettings> lineFromRaw(const RawTermios& raw);

} // namespace sim
