/*
 * Waits in one ppoll() loop for bytes from a pseudo-terminal, network connections, control clients
 * and signals, passes complete requests to the bus and plays the replies back byte by byte at
 * their due times. Input is cut into requests by a Framer or, for Modbus TCP, by takeRequest();
 * schedule() turns the bus's answers into a queue of timed bytes. The terminal and each connection
 * have their own queue, and a queue that isn't empty also means "busy", so a request arriving then
 * is dropped. Bus, restart list and options are shared by these paths. Startup goes control
 * socket, terminal, listeners; shutdown removes only the socket file and link made here.
 */
#include "runner.h"

#include "bus.h"
#include "framer.h"
#include "network.h"
#include "pty.h"

#include "codec.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace sim
{

namespace
{

using Clock = std::chrono::steady_clock;

// Carries signal numbers from the handler (end 1) to the loop (end 0), so the real work is done
// outside signal context. It is global because a signal handler gets no object to work on.
int signalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    // write() may change errno, and the signal can land between a failed call and its errno check,
    // as in serveClient(). Without the restore that check would see the wrong error.
    const int saved = errno;
    const char c = char(sig);
    // write() is allowed in a signal handler. The pipe is non-blocking, so a full pipe loses the
    // signal instead of hanging the process here.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
    errno = saved;
}

// Standard output carries the lines callers parse: the terminal's path and the listeners'
// addresses. The flush matters when it is a pipe, since stdio would otherwise hold the line back
// while the caller waits for it.
void say(const QString& line)
{
    const QByteArray text = line.toLocal8Bit() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

// Errors and the verbose log go to standard error, so they never mix with the lines callers parse.
void warn(const QString& line)
{
    const QByteArray text = "tk40m-sim: " + line.toLocal8Bit() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

bool isSymlink(const QByteArray& path)
{
    struct stat st {
    };
    return lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// lstat() doesn't follow links, so a dangling symlink exists too. That is what's wanted here:
// symlink() and bind() fail on such a path just as on a file.
bool exists(const QByteArray& path)
{
    struct stat st {
    };
    return lstat(path.constData(), &st) == 0;
}

bool isSocket(const QByteArray& path)
{
    struct stat st {
    };
    return lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

/// Where the symlink `path` points, empty when it is none.
QByteArray linkTarget(const QByteArray& path)
{
    char buf[4096];
    // readlink() adds no terminating zero; the length comes from n.
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf - 1);
    return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
}

/// A symlink whose terminal is gone: left by a simulator that was killed.
bool isStaleLink(const QByteArray& path)
{
    struct stat st {
    };
    // lstat() inside isSymlink() looks at the link, stat() at its target. Only ENOENT counts as
    // gone: with another error, such as a directory that can't be searched, the link is kept.
    return isSymlink(path) && ::stat(path.constData(), &st) != 0 && errno == ENOENT;
}

/// A Unix socket nobody listens on any more: left by a simulator that was killed.
bool isStaleSocket(const QByteArray& path)
{
    if (!isSocket(path))
        return false;
    sockaddr_un addr{};
    // A path as long as sun_path would leave no room for the terminating zero, so it is turned
    // down here before the copy.
    if (size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A trial connection is the test: a socket file without a listener gives ECONNREFUSED.
    // Success, or a different error, means "not stale" and the file stays. errno is read before
    // close() can change it.
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
                         errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

// One byte of a reply and the moment it is to leave. The queues are drained from the front until a
// byte isn't due yet, so entries must be in order of `due`.
struct TxByte {
    Clock::time_point due;
    char byte;
};

/// Bounds of a network client's buffers: a client that floods or never reads
/// loses its connection, never the simulator's memory or the others' turn.
constexpr int MaxConnections = 16;
// Checked after each read and before requests are taken out. A full read of 4096 bytes into an
// empty buffer just passes; with one byte left over from before it makes 4097 and the connection
// is closed.
constexpr qsizetype MaxPendingInput = 4096;
// Compared after the send attempt, so it counts only what the socket would not take.
constexpr qsizetype MaxPendingOutput = 65536;
// Four full reads of 4096 bytes. What is left stays in the socket, and the next ppoll() reports it
// again after the others had their turn.
constexpr int ReadPerWake = 16384;

/// One network client of the line: an RTU over TCP peer or a Modbus TCP one.
struct Connection {
    // Picks the path through the other fields. False: `framer` cuts the requests and reply bytes
    // go straight to `out`. True: requests wait in `in`, and the reply gathers in `received` until
    // it is complete.
    bool modbusTcp = false;
    QString peer;
    Framer framer;                         ///< RTU over TCP: requests in the stream
    QByteArray in;                         ///< Modbus TCP: bytes not yet taken
    std::deque<TxByte> tx;                 ///< the line's reply, byte by byte
    QByteArray out;                        ///< bytes the socket has not taken yet
    std::optional<codec::MbapAdu> pending; ///< Modbus TCP: the request on the line
    QByteArray received;                   ///< what the line brought for it
    // Set where a problem is found, acted on only at the end of the loop pass. Until then the
    // descriptor stays open, so its number can't be given to a new connection while this pass's
    // poll results still name it.
    bool close = false;
};

class Runner
{
public:
    // The bus starts at time 0, which matches now(): that counts from start_, set as this object
    // is built.
    explicit Runner(const Options& o) : options_(o), bus_(o, Millis(0)) {}
    int run();

private:
    // The bus's clock, in whole milliseconds. Byte times use Clock directly, since a byte at
    // 115200 baud lasts only 87 us.
    Millis now() const { return std::chrono::duration_cast<Millis>(Clock::now() - start_); }
    bool plug(QString* error);
    void unplug();
    void removeLink();
    bool openControl(QString* error);
    void acceptClient();
    bool serveClient(int fd); // false: close it
    void runCommand(int fd, const QString& line);
    void handleSignal(int sig);
    void schedule(const std::vector<Bus::Answer>& answers, std::deque<TxByte>& tx);
    bool openListeners(QString* error);
    void acceptConnection(int listener);
    void readConnection(int fd, Connection& c);
    /// A request from a network client, answered on its own connection.
    void takeNetworkFrame(Connection& c, const QByteArray& frame);
    void nextModbusTcpRequest(Connection& c);
    void serviceConnection(int fd, Connection& c);
    /// A request complete on the line: answered in turn when the module is
    /// idle, dropped when it is still in its turnaround or replying (a real
    /// module never answers it later in place of a newer request).
    void takeFrame(QByteArray frame);
    void transmitDue();
    /// Restarts the modules whose reply with a restart in it is out.
    void restartDue();
    void log(const QString& text)
    {
        if (options_.verbose)
            warn(text);
    }

    // A copy of its own, because the "echo on|off" command changes it while running.
    Options options_;
    Bus bus_;
    PseudoTerminal pty_;
    Framer framer_;
    Clock::time_point start_ = Clock::now();
    std::deque<QByteArray> frames_;
    // The terminal's reply. Not empty means the module is in its turnaround or replying;
    // takeFrame() and run() both rely on this to drop requests.
    std::deque<TxByte> tx_;
    /// Modules that restart once their reply is out, and when.
    std::vector<std::pair<Clock::time_point, int>> restarts_;
    int control_ = -1;
    bool controlBound_ = false; ///< the socket file at --control is ours
    QByteArray linkMade_;       ///< the terminal the --link we made points to
    // Control clients by descriptor, each with the part of a command line that has no newline yet.
    std::map<int, QByteArray> clients_;
    int tcpListener_ = -1;
    int modbusTcpListener_ = -1;
    // Keyed by descriptor. A std::map keeps its elements in place, so a Connection& stays good
    // while other entries come and go.
    std::map<int, Connection> connections_;
    bool quit_ = false;
    int exitCode_ = 0;
};

// Opens the terminal and makes the link to it. When the link can't be made the terminal is closed
// again, so isOpen() is true only if both steps worked, and a later plug starts from the
// beginning. Already open counts as success and changes nothing.
bool Runner::plug(QString* error)
{
    if (pty_.isOpen())
        return true;
    if (!pty_.open(bus_.line(), error))
        return false;
    bus_.setPtyPath(pty_.slavePath());
    // Bytes of an unfinished request from an earlier terminal must not become the start of the
    // first one here.
    framer_.clear();
    if (!options_.link.isEmpty()) {
        const QByteArray link = options_.link.toLocal8Bit();
        // Only a link of ours whose terminal is gone is replaced; anything
        // else at the path (a file, another simulator's live link) is not ours.
        if (exists(link)) {
            // The terminal number of a killed simulator may have come back as
            // ours: a link to it is stale too.
            const bool toUs = isSymlink(link) && linkTarget(link) == pty_.slavePath().toLocal8Bit();
            if (!toUs && !isStaleLink(link)) {
                if (error)
                    *error = QStringLiteral("cannot make the link %1: the path exists and is not "
                                            "a stale link to a closed terminal")
                                 .arg(options_.link);
                pty_.close();
                return false;
            }
            ::unlink(link.constData());
        }
        if (::symlink(pty_.slavePath().toLocal8Bit().constData(), link.constData()) != 0) {
            if (error)
                *error = QStringLiteral("cannot make the link %1: %2")
                             .arg(options_.link, QString::fromLocal8Bit(strerror(errno)));
            pty_.close();
            return false;
        }
        // removeLink() compares the link with this target; while it is empty, no link is ever
        // removed.
        linkMade_ = pty_.slavePath().toLocal8Bit();
    }
    return true;
}

// If another simulator has meanwhile put its own link at the path, the target differs from
// linkMade_ and that link stays.
void Runner::removeLink()
{
    if (options_.link.isEmpty())
        return;
    const QByteArray link = options_.link.toLocal8Bit();
    // Removed only while it is still the link we made.
    if (!linkMade_.isEmpty() && isSymlink(link) && linkTarget(link) == linkMade_)
        ::unlink(link.constData());
    linkMade_.clear();
}

// The link goes first, so the path doesn't lead to a closed terminal in between. Requests and
// reply bytes still queued for the terminal are dropped; network connections and restarts_ carry
// on.
void Runner::unplug()
{
    removeLink();
    pty_.close();
    bus_.setPtyPath(QString());
    tx_.clear();
    frames_.clear();
    framer_.clear();
}

// Without a control path this succeeds and control_ stays -1, which keeps it out of the poll list.
// `error` must not be null here, unlike in plug().
bool Runner::openControl(QString* error)
{
    if (options_.control.isEmpty())
        return true;
    const QByteArray path = options_.control.toLocal8Bit();
    sockaddr_un addr{};
    if (size_t(path.size()) >= sizeof addr.sun_path) {
        *error = QStringLiteral("control socket path too long: %1").arg(options_.control);
        return false;
    }
    // Only a socket nobody listens on is replaced: a running simulator's
    // socket, a file or anything else at the path is left alone.
    if (exists(path)) {
        if (!isStaleSocket(path)) {
            *error = QStringLiteral("control socket %1: the path exists and is not a stale "
                                    "socket (%2)")
                         .arg(options_.control, isSocket(path)
                                                    ? QStringLiteral("a program listens on it")
                                                    : QStringLiteral("not a socket"));
            return false;
        }
        ::unlink(path.constData());
    }
    // Non-blocking, because acceptClient() calls accept4() until it fails; a blocking socket would
    // stop the whole loop there.
    control_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // bind() creates the file, so the flag is set before listen() is tried: if that fails, run()
    // still removes the file. If bind() itself fails, the file at the path is somebody else's and
    // the flag stays false.
    if (control_ >= 0 && ::bind(control_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        controlBound_ = true;
    if (control_ < 0 || !controlBound_ || ::listen(control_, 8) != 0) {
        *error = QStringLiteral("control socket %1: %2")
                     .arg(options_.control, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

void Runner::acceptClient()
{
    // One wake-up may stand for several waiting clients. The loop takes them until accept4()
    // fails, normally because none is left.
    for (;;) {
        const int fd = ::accept4(control_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        clients_[fd] = QByteArray();
    }
}

// Reads what is there, then runs each complete line. It only reports that the client is finished;
// the caller closes the descriptor and erases the entry, so `in` stays valid throughout.
bool Runner::serveClient(int fd)
{
    char buf[1024];
    bool atEnd = false;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) {
            atEnd = true;
            break;
        }
        if (n < 0)
            break;
        clients_[fd].append(buf, int(n));
    }
    // errno is still that of the last read(), since nothing ran in between. "No more data now" is
    // the normal way out of the loop; a real error ends the client without running its buffered
    // lines.
    if (!atEnd && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return false;
    QByteArray& in = clients_[fd];
    // At the end of the input (a piped command: "echo status | socat ..."),
    // the lines already in run first, and a last line without its newline too.
    if (atEnd && !in.isEmpty() && !in.endsWith('\n'))
        in.append('\n');
    int nl;
    // With "status\necho on\nfau" in the buffer, two commands run and "fau" waits for the rest of
    // its line.
    while ((nl = in.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(in.left(nl)).trimmed();
        in.remove(0, nl + 1);
        // An empty line is answered too ("error: empty command"): a client
        // waiting for one answer line per line sent must not hang.
        runCommand(fd, line);
        if (quit_)
            break;
    }
    // Complete lines are already gone, so the size is that of one unfinished line. Past 65536
    // bytes without a newline the client is dropped.
    if (atEnd || in.size() > 65536)
        return false;
    return true;
}

// The bus interprets the commands except "echo". For what it can't do itself, opening or closing
// the terminal and quitting, it sets `action`, and the switch below carries that out before the
// answer is sent.
void Runner::runCommand(int fd, const QString& line)
{
    RunnerAction action = RunnerAction::None;
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The echo belongs to the line (the adapter), not to a module.
    QString answer;
    if (!words.isEmpty() && words.first().toLower() == QLatin1String("echo")) {
        if (words.size() == 2 &&
            (words[1] == QLatin1String("on") || words[1] == QLatin1String("off"))) {
            options_.echo = words[1] == QLatin1String("on");
            answer = QStringLiteral("ok");
        } else {
            answer = QStringLiteral("error: echo on|off");
        }
    } else {
        answer = bus_.command(line, now(), &action);
    }
    switch (action) {
    case RunnerAction::None:
        break;
    case RunnerAction::Quit:
        // Only marks the end: the answer still goes out below, and the loop stops afterwards.
        quit_ = true;
        break;
    case RunnerAction::Unplug:
        unplug();
        break;
    case RunnerAction::Plug: {
        // plug() also succeeds when the terminal was open already. The path is printed only for a
        // newly opened one, whose number may differ from the last.
        const bool wasOpen = pty_.isOpen();
        QString error;
        if (options_.noPty)
            answer = QStringLiteral("error: no terminal with --no-pty");
        else if (!plug(&error))
            answer = QStringLiteral("error: ") + error;
        else
            answer = QStringLiteral("ok ") + pty_.slavePath();
        if (!wasOpen && pty_.isOpen())
            say(pty_.slavePath());
        break;
    }
    }
    log(QStringLiteral("control: %1 -> %2").arg(line, answer));
    const QByteArray out = answer.toUtf8() + '\n';
    // The answers are short; a client that doesn't read them loses them.
    [[maybe_unused]] const ssize_t n =
        ::send(fd, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
}

// Called from the loop with numbers read from the pipe, so it may allocate, log and run bus
// commands freely.
void Runner::handleSignal(int sig)
{
    RunnerAction action = RunnerAction::None;
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
        quit_ = true;
    } else if (sig == SIGUSR1) {
        // SIGUSR1 is a toggle, and the state of module 0 decides its direction. SIGUSR2 does the
        // same below with channel 0 of that module.
        const bool on = bus_.module(0).fault().kind == FaultKind::NoReply;
        bus_.command(on ? QStringLiteral("fault none") : QStringLiteral("fault noreply"), now(),
                     &action);
        log(on ? QStringLiteral("fault none") : QStringLiteral("fault noreply"));
    } else if (sig == SIGUSR2) {
        const bool open = !bus_.module(0).module().openSensor(0);
        bus_.command(QStringLiteral("open-sensor all %1").arg(open ? "on" : "off"), now(), &action);
        log(QStringLiteral("open sensor on all channels: %1").arg(open ? "on" : "off"));
    }
}

// Appends to `tx`, so callers make sure it is empty first; bytes behind an older reply would break
// the order of due times.
void Runner::schedule(const std::vector<Bus::Answer>& answers, std::deque<TxByte>& tx)
{
    // Read once, so the bytes and the restarts that depend on them are counted from the same
    // instant.
    const auto base = Clock::now();
    const std::vector<LineChar> chars = bus_.lineChars(answers);
    for (const LineByte& b : mixOnLine(chars))
        tx.push_back({base + b.due, b.byte});
    // One list serves the terminal and the connections, since a module restarts for the whole line
    // whoever asked.
    for (const Bus::Restart& r : Bus::restarts(answers, chars))
        restarts_.push_back({base + r.after, r.module});
}

void Runner::takeFrame(QByteArray frame)
{
    // Catches only requests that arrive after a reply was queued. Several in one burst get through
    // while tx_ is still empty; run() then drops those behind the first that is answered.
    if (!tx_.empty()) {
        log(QStringLiteral("req  %1 dropped: it came while the module was busy")
                .arg(codec::GetHEXString(frame)));
        return;
    }
    frames_.push_back(std::move(frame));
}

void Runner::restartDue()
{
    const auto t = Clock::now();
    // The list isn't sorted by time, so it is searched to the end. erase() returns the next
    // element, hence no increment in the loop header.
    for (auto it = restarts_.begin(); it != restarts_.end();) {
        if (it->first > t) {
            ++it;
            continue;
        }
        bus_.restartNow(it->second, now());
        log(QStringLiteral("restarted in the middle of a reply (station %1)")
                .arg(bus_.module(it->second).module().station()));
        it = restarts_.erase(it);
    }
}

// Sends what is due in a single write, so a late wake-up catches up. At 115200 baud, 200 us after
// the first byte was due, those at 0, 87 and 174 us go together and the one at 261 us waits.
void Runner::transmitDue()
{
    const auto t = Clock::now();
    QByteArray out;
    while (!tx_.empty() && tx_.front().due <= t) {
        out.append(tx_.front().byte);
        tx_.pop_front();
    }
    if (!out.isEmpty())
        pty_.write(out);
}

bool Runner::openListeners(QString* error)
{
    // The pointer lets one body fill either listener member. An empty address means that listener
    // wasn't asked for, and its descriptor stays -1.
    for (const auto& [text, fd, kind] :
         {std::tuple<QString, int*, const char*>{options_.tcp, &tcpListener_, "tcp"},
          {options_.modbusTcp, &modbusTcpListener_, "modbus-tcp"}}) {
        if (text.isEmpty())
            continue;
        const auto address = parseListenAddress(text, error);
        QString bound;
        // If the second listener fails the first is already open; it isn't closed here but in the
        // cleanup at the end of run().
        if (!address || (*fd = listenOn(*address, &bound, error)) < 0)
            return false;
        // One line each, after the terminal's path: callers read the port.
        say(QStringLiteral("%1 %2").arg(QLatin1String(kind), bound));
    }
    return true;
}

void Runner::acceptConnection(int listener)
{
    for (;;) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // The limit counts both protocols together. A connection too many is accepted and closed
        // at once: left waiting, it would keep the listener readable and ppoll() would return
        // without pause.
        if (connections_.size() >= size_t(MaxConnections)) {
            log(QStringLiteral("network: connection refused, %1 open").arg(MaxConnections));
            ::close(fd);
            continue;
        }
        // Replies leave in pieces of a byte or a few. Without this option TCP may hold small
        // pieces back until earlier ones are acknowledged, which would spoil the timing.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Connection& c = connections_[fd];
        c.modbusTcp = listener == modbusTcpListener_;
        c.peer = QStringLiteral("%1 #%2").arg(c.modbusTcp ? "modbus-tcp" : "tcp").arg(fd);
        log(QStringLiteral("network: %1 connected").arg(c.peer));
    }
}

void Runner::readConnection(int fd, Connection& c)
{
    char buf[4096];
    for (int total = 0; total < ReadPerWake;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Zero means the client has ended its side. The connection is then closed in this pass,
        // even with a reply still queued.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            c.close = true;
            return;
        }
        if (n < 0)
            break;
        total += int(n);
        const QByteArray bytes(buf, int(n));
        log(QStringLiteral("in   %1 (%2)").arg(codec::GetHEXString(bytes), c.peer));
        if (!c.modbusTcp) {
            for (QByteArray& f : c.framer.feed(bytes, Clock::now()))
                takeNetworkFrame(c, f);
            continue;
        }
        c.in.append(bytes);
        if (c.in.size() > MaxPendingInput) {
            log(QStringLiteral("network: %1 sends faster than the line answers: closed")
                    .arg(c.peer));
            c.close = true;
            return;
        }
        // Run after each read, so requests that can start now leave the buffer before the next
        // read is measured against the limit.
        nextModbusTcpRequest(c);
        if (c.close)
            return;
    }
}

void Runner::takeNetworkFrame(Connection& c, const QByteArray& frame)
{
    // Busy is judged per connection: a reply running on another connection or on the terminal
    // doesn't block this request.
    if (!c.tx.empty()) {
        log(QStringLiteral("req  %1 dropped: it came while the module was busy (%2)")
                .arg(codec::GetHEXString(frame), c.peer));
        return;
    }
    // A gateway holds the line settings: they always match.
    const std::vector<Bus::Answer> answers = bus_.onFrame(frame, std::nullopt, now());
    // An answer without chunks puts nothing on the line; this only chooses the wording of the log.
    bool any = false;
    for (const Bus::Answer& a : answers)
        any = any || !a.transmission.plan.chunks.empty();
    log(QStringLiteral("req  %1 (far end %2)%3")
            .arg(codec::GetHEXString(frame), c.peer,
                 any ? QString() : QStringLiteral(": no answer")));
    schedule(answers, c.tx);
}

// While `pending` is empty so is `tx`, so takeNetworkFrame() never drops a request from here. With
// A and B in the buffer, A goes out and B waits until serviceConnection() has finished A. If A
// gets no answer, the loop takes B right away.
void Runner::nextModbusTcpRequest(Connection& c)
{
    // One request on the line at a time; the next waits in `in`.
    while (!c.pending) {
        codec::MbapAdu request;
        const MbapTake take = takeRequest(c.in, &request);
        if (take == MbapTake::Incomplete)
            return;
        if (take == MbapTake::Garbage) {
            log(QStringLiteral("network: %1 sent no Modbus TCP header: closed").arg(c.peer));
            c.close = true;
            return;
        }
        c.pending = request;
        // Bytes of the previous reply must not end up in front of this one.
        c.received.clear();
        takeNetworkFrame(c, codec::aduToRtu(request));
        if (c.tx.empty())
            c.pending.reset(); // nothing on the line: nothing to pass on
    }
}

// Runs in each pass for each connection not marked for closing, whether or not its socket had
// news, because a silence or a due byte is a matter of time only.
void Runner::serviceConnection(int fd, Connection& c)
{
    if (!c.modbusTcp) {
        // Taken from the bus each time, so a change of the line's rate also changes how long a
        // silence ends a request.
        c.framer.setGap(Framer::gapFor(bus_.line().charTime()));
        if (auto f = c.framer.poll(Clock::now()))
            takeNetworkFrame(c, *f);
    }
    const auto t = Clock::now();
    // An RTU client gets each byte as it falls due and sees the line's own pace. A Modbus TCP
    // client gets nothing until the whole reply is in `received`.
    while (!c.tx.empty() && c.tx.front().due <= t) {
        (c.modbusTcp ? c.received : c.out).append(c.tx.front().byte);
        c.tx.pop_front();
    }
    // `pending` is kept only when something was queued, so an empty `tx` here means the reply has
    // completely arrived.
    if (c.modbusTcp && c.pending && c.tx.empty()) {
        // The line is quiet again: the gateway passes on what came, if it is
        // a reply from the station asked.
        bool wrongTransaction = false;
        for (int i = 0; i < bus_.size(); ++i)
            wrongTransaction |= bus_.module(i).fault().kind == FaultKind::WrongTransaction;
        // For this fault the request handed to gatewayAnswer() has its transaction raised by one:
        // 7 becomes 8, which is not what the client asked with.
        if (wrongTransaction)
            ++c.pending->transaction;
        if (const auto adu = gatewayAnswer(*c.pending, c.received))
            c.out.append(*adu);
        else
            log(QStringLiteral("network: %1: no good reply from station %2, nothing sent")
                    .arg(c.peer)
                    .arg(c.pending->unit));
        // The order matters: nextModbusTcpRequest() does nothing while a request is pending.
        // Should it mark the connection for closing, the answer just put in `out` still gets its
        // send attempt below.
        c.pending.reset();
        nextModbusTcpRequest(c);
    }
    while (!c.out.isEmpty()) {
        const ssize_t n =
            ::send(fd, c.out.constData(), size_t(c.out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full socket buffer isn't an error: the rest stays in `out`, and run() then asks
        // ppoll() to report when the socket can take more.
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                c.close = true;
            break;
        }
        log(QStringLiteral("out  %1 (%2)").arg(codec::GetHEXString(c.out.left(int(n))), c.peer));
        c.out.remove(0, int(n));
    }
    if (c.out.size() > MaxPendingOutput) {
        log(QStringLiteral("network: %1 doesn't read its replies: closed").arg(c.peer));
        c.close = true;
    }
}

int Runner::run()
{
    // Wake-ups at byte times need fine timers: 87 us a byte at 115200 baud.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Made before the handlers are installed, since they write to it. The read end is non-blocking
    // so that the loop emptying it comes to an end.
    if (pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        warn(QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        return 1;
    }
    struct sigaction sa {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP})
        sigaction(sig, &sa, nullptr);
    // Writing to a pipe or socket whose reader is gone would otherwise kill the process; now the
    // call just fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    QString error;
    // The control socket comes first, and when it fails no terminal is opened. plug() has cleaned
    // up after itself on failure, so only the socket file is left to remove.
    if (!openControl(&error) || (!options_.noPty && !plug(&error))) {
        warn(error);
        if (controlBound_)
            ::unlink(options_.control.toLocal8Bit().constData());
        return 1;
    }
    // The path goes first, then the listeners, then anything else: callers
    // read the first lines.
    if (!options_.noPty)
        say(pty_.slavePath());
    // Sets quit_ instead of returning: the loop is skipped, but the cleanup after it closes what
    // is open and removes the link and the socket file.
    if (!openListeners(&error)) {
        warn(error);
        quit_ = true;
        exitCode_ = 1;
    }
    if (bus_.size() == 1)
        log(QStringLiteral("module at %1, station %2")
                .arg(bus_.line().text())
                .arg(bus_.module(0).module().station()));
    else
        log(QStringLiteral("%1 modules on the line, stations %2")
                .arg(bus_.size())
                .arg(bus_.stationsText()));

    std::vector<pollfd> fds;
    while (!quit_) {
        framer_.setGap(Framer::gapFor(bus_.line().charTime()));
        // The earliest moment at which something happens without input: a byte due, a silence that
        // completes a request, or a restart. Without a value ppoll() waits for events alone. A new
        // kind of timed work must be added here, or it runs late.
        std::optional<Clock::time_point> wake;
        if (!tx_.empty())
            wake = tx_.front().due;
        if (const auto d = framer_.deadline(); d && (!wake || *d < *wake))
            wake = *d;
        for (const auto& r : restarts_)
            if (!wake || r.first < *wake)
                wake = r.first;
        for (const auto& [fd, c] : connections_) {
            if (!c.tx.empty() && (!wake || c.tx.front().due < *wake))
                wake = c.tx.front().due;
            if (const auto d = c.framer.deadline(); d && (!wake || *d < *wake))
                wake = *d;
        }

        fds.clear();
        fds.push_back({signalPipe[0], POLLIN, 0});
        if (control_ >= 0)
            fds.push_back({control_, POLLIN, 0});
        for (const auto& c : clients_)
            fds.push_back({c.first, POLLIN, 0});
        for (int l : {tcpListener_, modbusTcpListener_})
            if (l >= 0)
                fds.push_back({l, POLLIN, 0});
        // POLLOUT is asked for only while bytes are waiting. An idle socket is writable nearly all
        // the time, so asking always would make the loop spin.
        for (const auto& [fd, c] : connections_)
            fds.push_back({fd, short(POLLIN | (c.out.isEmpty() ? 0 : POLLOUT)), 0});
        // The terminal is recognised by position, because descriptor numbers are reused. If a
        // control client unplugs it and a listener then accepts a connection with the same number
        // in this pass, the old entry must not be taken for that connection. With no terminal open
        // the index is one past the end and matches nothing.
        const size_t masterIndex = fds.size();
        if (pty_.isOpen())
            fds.push_back({pty_.masterFd(), POLLIN, 0});

        timespec ts{};
        timespec* timeout = nullptr;
        if (wake) {
            // A moment already past gives zero, so ppoll() only looks and returns; a negative time
            // would make it fail.
            const auto left = std::max(*wake - Clock::now(), Clock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            // 1,500,000,000 ns becomes 1 s and 500,000,000 ns. poll() with its whole milliseconds
            // would be too coarse for single bytes.
            ts.tv_sec = time_t(ns / 1000000000);
            ts.tv_nsec = long(ns % 1000000000);
            timeout = &ts;
        }
        const int r = ppoll(fds.data(), nfds_t(fds.size()), timeout, nullptr);
        // After an interruption the entries still have the zero revents they were built with, so
        // this pass handles no descriptor. The signal's byte is in the pipe and wakes the next
        // ppoll() at once.
        if (r < 0 && errno != EINTR) {
            warn(QStringLiteral("poll: %1").arg(QString::fromLocal8Bit(strerror(errno))));
            exitCode_ = 1;
            break;
        }

        for (const pollfd& p : fds) {
            if (!p.revents)
                continue;
            if (p.fd == signalPipe[0]) {
                char sig;
                while (::read(signalPipe[0], &sig, 1) == 1)
                    handleSignal(sig);
            } else if (p.fd == control_) {
                acceptClient();
            } else if (p.fd >= 0 && (p.fd == tcpListener_ || p.fd == modbusTcpListener_)) {
                acceptConnection(p.fd);
            } else if (connections_.count(p.fd) && &p - fds.data() != ptrdiff_t(masterIndex)) {
                // POLLOUT alone needs nothing here, since serviceConnection() tries to send in
                // each pass anyway.
                if (p.revents & (POLLIN | POLLHUP | POLLERR))
                    readConnection(p.fd, connections_[p.fd]);
            } else if (&p - fds.data() == ptrdiff_t(masterIndex) && pty_.isOpen()) {
                const QByteArray in = pty_.readAvailable();
                if (!in.isEmpty()) {
                    log(QStringLiteral("in   %1").arg(codec::GetHEXString(in)));
                    // Local echo: the far end hears its own bytes at once.
                    if (options_.echo)
                        pty_.write(in);
                    for (QByteArray& f : framer_.feed(in, Clock::now()))
                        takeFrame(std::move(f));
                }
            } else if (clients_.count(p.fd)) {
                if (!serveClient(p.fd)) {
                    ::close(p.fd);
                    clients_.erase(p.fd);
                }
            }
            if (quit_)
                break;
        }
        if (quit_)
            break;

        // The silence after the last byte completes a request, so this is asked on timed wake-ups
        // too, not only after input.
        if (auto f = framer_.poll(Clock::now()))
            takeFrame(std::move(*f));
        // Each request is answered as it comes; one that came while the module
        // was busy was dropped by takeFrame(), never held for later.
        while (!frames_.empty() && pty_.isOpen()) {
            const QByteArray frame = frames_.front();
            frames_.pop_front();
            // schedule() below fills tx_ for the first request that is answered, and later ones of
            // the burst end here. If the first gets no reply, tx_ stays empty and the second is
            // heard.
            if (!tx_.empty()) {
                // Several requests in one burst: the first one keeps the
                // module busy and the rest are not heard.
                log(QStringLiteral("req  %1 dropped: the module is busy")
                        .arg(codec::GetHEXString(frame)));
                continue;
            }
            // Read for each request, because the console may change its settings between two of
            // them; the bus gets them along with the frame.
            const auto farEnd = pty_.farEndLine();
            const std::vector<Bus::Answer> answers = bus_.onFrame(frame, farEnd, now());
            if (options_.verbose) {
                const QString seen = farEnd ? farEnd->text() : QStringLiteral("?");
                bool any = false;
                for (const Bus::Answer& a : answers)
                    any = any || !a.transmission.plan.chunks.empty();
                log(QStringLiteral("req  %1 (far end %2)%3")
                        .arg(codec::GetHEXString(frame), seen,
                             any ? QString() : QStringLiteral(": no answer")));
                for (const Bus::Answer& a : answers) {
                    const QString from = bus_.size() > 1
                                             ? QStringLiteral(" (module %1, station %2)")
                                                   .arg(a.module + 1)
                                                   .arg(bus_.module(a.module).module().station())
                                             : QString();
                    for (const Chunk& c : a.transmission.plan.chunks)
                        log(QStringLiteral("out  %1%2").arg(codec::GetHEXString(c.bytes), from));
                }
            }
            schedule(answers, tx_);
        }
        if (pty_.isOpen())
            transmitDue();
        // After transmitDue(), so terminal bytes due by the same moment leave before the module
        // restarts.
        restartDue();
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (!it->second.close)
                serviceConnection(it->first, it->second);
            // Tested again because serviceConnection() may have set it just now. This is the one
            // place in the loop where connections are closed and erased.
            if (it->second.close) {
                log(QStringLiteral("network: %1 closed").arg(it->second.peer));
                ::close(it->first);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }

    for (const auto& [fd, c] : connections_)
        ::close(fd);
    connections_.clear();
    for (int l : {tcpListener_, modbusTcpListener_})
        if (l >= 0)
            ::close(l);

    for (const auto& c : clients_)
        ::close(c.first);
    clients_.clear();
    if (control_ >= 0) {
        ::close(control_);
        // Only a file this run has bound is removed.
        if (controlBound_)
            ::unlink(options_.control.toLocal8Bit().constData());
    }
    // Takes the link away and closes the terminal, so the console sees a hangup when the simulator
    // ends.
    unplug();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return exitCode_;
}

} // namespace

// Blocks until a quit command, a terminating signal or a failure, and returns the process's exit
// code. signalPipe and the signal handlers belong to the whole process, so two runs can't overlap.
int runSimulator(const Options& options)
{
    Runner runner(options);
    return runner.run();
}

} // namespace sim
