#include "line.h"

#include <algorithm>
#include <csignal>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#ifdef Q_OS_LINUX
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#endif

namespace serial
{

namespace
{

volatile std::sig_atomic_t interrupted = 0;

thread_local int reportDepth = 0;

void onInterrupt(int signal)
{
    interrupted = 1;
#ifndef Q_OS_UNIX
    // std::signal puts the default action back before the handler runs: a
    // second Ctrl-C must still only set the flag.
    std::signal(signal, onInterrupt);
#else
    Q_UNUSED(signal);
#endif
}

#ifdef Q_OS_WIN
/// The console's events: Ctrl-C and Ctrl-Break stop a run as on Linux, and
/// so do closing the console window, logging off and shutting down, which
/// end the process as soon as this returns: it waits (Windows allows five
/// seconds) so that the run can stop at a safe point, say so and keep its
/// record; the process ends when the run returns.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        interrupted = 1;
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        interrupted = 1;
        ::Sleep(4500);
        return TRUE;
    default:
        return FALSE;
    }
}
#endif

} // namespace

ReportScope::ReportScope()
{
    ++reportDepth;
}

ReportScope::~ReportScope()
{
    --reportDepth;
}

bool ReportScope::active()
{
    return reportDepth > 0;
}

void dispose(QObject* object)
{
    if (!object)
        return;
    if (ReportScope::active())
        object->deleteLater();
    else
        delete object;
}

int waitSliceMs(Clock::time_point until, std::chrono::milliseconds slice)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    return int(std::clamp(left, std::chrono::milliseconds(1), slice).count());
}

QString LineSettings::text() const
{
    const char p = parity == Parity::None ? 'N' : parity == Parity::Odd ? 'O' : 'E';
    return QStringLiteral("%1 8%2%3").arg(baud).arg(QLatin1Char(p)).arg(stopBits);
}

bool interruptRequested()
{
    return interrupted != 0;
}

void installInterruptHandler()
{
#ifdef Q_OS_UNIX
    struct sigaction sa {
    };
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a wait in poll() must return at once on Ctrl-C.
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A terminal closed or an ssh session dropped stops a run as SIGTERM
    // does: at a safe point, told and recorded.
    sigaction(SIGHUP, &sa, nullptr);
#else
    std::signal(SIGINT, onInterrupt);
#ifdef SIGTERM
    std::signal(SIGTERM, onInterrupt);
#endif
#ifdef Q_OS_WIN
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#endif
#endif
}

void sleepUntil(Clock::time_point until)
{
    while (!interruptRequested()) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return;
#ifdef Q_OS_LINUX
        // A signal ends the wait at once.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec ts{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        ::ppoll(nullptr, 0, &ts, nullptr);
#else
        // Where a signal need not end a sleep, short slices keep Ctrl-C
        // answered within a few milliseconds.
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(10)));
#endif
    }
}

QString askLowLatency(qintptr fd)
{
#ifdef Q_OS_LINUX
    serial_struct ss{};
    if (::ioctl(int(fd), TIOCGSERIAL, &ss) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!(ss.flags & ASYNC_LOW_LATENCY)) {
        ss.flags |= ASYNC_LOW_LATENCY;
        if (::ioctl(int(fd), TIOCSSERIAL, &ss) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
    }
    return QString();
#else
    Q_UNUSED(fd);
    return QStringLiteral("this system has no such switch; an adapter's latency timer is set "
                          "in its driver's settings");
#endif
}

} // namespace serial
