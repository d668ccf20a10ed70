/*
 * Runs the simulator as a child process and talks to it over three channels. start() reads the
 * terminal path and the listener lines from standard output, in the order the program prints them,
 * and stores them for the accessors. Commands go over the control socket, which needs the Control
 * extra, while standard error gathers in log_, where requests() and errors() read it independently
 * of each other.
 */
#include "simprocess.h"

#include "control.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <csignal>

namespace testsupport
{

QString SimProcess::program()
{
    return QStringLiteral(TK40M_SIM_PATH);
}

bool SimProcess::start(const QStringList& args, int extras)
{
    QStringList all = args;
    if (extras & Control) {
        control_ = dir_.filePath(QStringLiteral("control"));
        all << QStringLiteral("--control") << control_;
    }
    if (extras & Link) {
        link_ = dir_.filePath(QStringLiteral("tk40m.tty"));
        all << QStringLiteral("--link") << link_;
    }
    if (extras & Verbose)
        all << QStringLiteral("--verbose");
    proc_.setProgram(program());
    proc_.setArguments(all);
    proc_.setProcessChannelMode(QProcess::SeparateChannels);
    proc_.start();
    if (!proc_.waitForStarted(10000))
        return false;
    // A wake-up may bring only part of a line, so the loop goes on until a whole one is there, for
    // at most 100 waits of 100 ms.
    for (int i = 0; i < 100 && !proc_.canReadLine(); ++i)
        proc_.waitForReadyRead(100);
    // With --no-pty there is no terminal line, and reading one here would swallow the first
    // listener's line.
    const bool terminal = !all.contains(QLatin1String("--no-pty"));
    path_ = terminal ? QString::fromLocal8Bit(proc_.readLine()).trimmed() : QString();
    listeners_.clear();
    for (const char* kind : {"--tcp", "--modbus-tcp"}) {
        // The program prints one line per listener, the tcp one first.
        const bool given = std::any_of(all.begin(), all.end(), [kind](const QString& a) {
            // Accepts both "--tcp" with a separate value and "--tcp=VALUE".
            return a == QLatin1String(kind) || a.startsWith(QLatin1String(kind) + QLatin1Char('='));
        });
        if (given)
            listeners_ << readLine();
    }
    // A line that didn't come in time is stored as an empty string, which fails this check too.
    for (const QString& l : std::as_const(listeners_))
        if (!l.startsWith(QLatin1String("tcp ")) && !l.startsWith(QLatin1String("modbus-tcp ")))
            return false;
    return !terminal || path_.startsWith(QLatin1String("/dev/"));
}

quint16 SimProcess::listenerPort(const QString& kind) const
{
    for (const QString& l : listeners_)
        if (l.section(QLatin1Char(' '), 0, 0) == kind)
            return quint16(l.section(QLatin1Char(':'), -1).toUInt());
    return 0;
}

QString SimProcess::readLine()
{
    for (int i = 0; i < 50 && !proc_.canReadLine(); ++i)
        proc_.waitForReadyRead(100);
    return QString::fromLocal8Bit(proc_.readLine()).trimmed();
}

QString SimProcess::command(const QString& line, int timeoutMs)
{
    return sim::sendControl(control_, line, std::chrono::milliseconds(timeoutMs))
        .value_or(QStringLiteral("(no answer)"));
}

// Reading takes the bytes out of the process object, so they are appended to log_, which is never
// cut.
void SimProcess::collectErrors()
{
    log_ += proc_.readAllStandardError();
}

// Searches the whole log anew on each call. A request line still cut off before "(far end" doesn't
// match yet and is found by a later call.
QStringList SimProcess::requests()
{
    collectErrors();
    static const QRegularExpression req(QStringLiteral("req  ([0-9A-F ]+) \\(far end"));
    QStringList out;
    for (const QString& line : QString::fromLocal8Bit(log_).split(QLatin1Char('\n'))) {
        const auto m = req.match(line);
        if (m.hasMatch())
            out << m.captured(1).trimmed();
    }
    return out;
}

QString SimProcess::lastRequest()
{
    const QStringList all = requests();
    return all.isEmpty() ? QString() : all.last();
}

// errorsSeen_ is a byte offset into log_: after 120 bytes were returned and 30 more came, only
// those 30 are returned. requests() doesn't move it.
QString SimProcess::errors()
{
    collectErrors();
    const QString fresh = QString::fromLocal8Bit(log_.mid(errorsSeen_));
    errorsSeen_ = log_.size();
    return fresh;
}

int SimProcess::stop()
{
    // A program that already ended by itself still gives its own exit code, or -1 after a crash.
    if (proc_.state() == QProcess::NotRunning)
        return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
    proc_.terminate();
    if (!proc_.waitForFinished(5000)) {
        proc_.kill();
        proc_.waitForFinished(2000);
        return -1;
    }
    return proc_.exitStatus() == QProcess::NormalExit ? proc_.exitCode() : -1;
}

void SimProcess::signal(int sig)
{
    ::kill(pid_t(proc_.processId()), sig);
}

// Uses a process of its own, without the extras of start(), so it doesn't touch any SimProcess
// object. After a timeout the text written until then still reaches *err.
int SimProcess::runToEnd(const QStringList& args, QString* err, int timeoutMs)
{
    QProcess p;
    p.start(program(), args);
    const bool finished = p.waitForFinished(timeoutMs);
    if (!finished) {
        p.terminate();
        p.waitForFinished(3000);
    }
    *err = QString::fromLocal8Bit(p.readAllStandardError());
    return finished ? p.exitCode() : -1;
}

} // namespace testsupport
