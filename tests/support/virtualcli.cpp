#include "virtualcli.h"

#include "bus.h"
#include "client.h"
#include "options.h"
#include "portline.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace testsupport
{

using Clock = serial::Clock;

/// The simulated modules on one line, the bytes on their way on it, and the
/// line's clock.
class VirtualBus final : public cli::LineSource
{
public:
    explicit VirtualBus(const sim::Options& options) : options_(options), bus_(options, simNow()) {}

    std::unique_ptr<serial::Line> make(const QString& device, serial::SerialKind kind) override;
    Clock::time_point now() const override { return now_; }
    void sleepUntil(Clock::time_point until) override { advanceTo(until); }
    std::chrono::system_clock::time_point wallNow() const override
    {
        return wallStart_ +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - Start);
    }

    std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - Start);
    }

    QString command(const QString& line)
    {
        sim::RunnerAction action = sim::RunnerAction::None;
        const QString answer = bus_.command(line, simNow(), &action);
        // What the simulator does to its terminal or to itself is no
        // module's: a row that needs it runs on the pseudo-terminal.
        if (action != sim::RunnerAction::None)
            return QStringLiteral("error: %1 is not done on the virtual line").arg(line);
        return answer;
    }
    const QStringList& requests() const { return requests_; }
    void commandAtFrame(int n, const QString& line) { atFrame_.push_back({written_ + n, line}); }

    /// The port is opened at `settings` (nothing received before is kept) or
    /// closed (what comes meanwhile is lost).
    void setOpen(bool open)
    {
        open_ = open;
        input_.clear();
    }
    void setSettings(const serial::LineSettings& settings) { settings_ = settings; }

    /// A frame the client writes now: the modules hear it once its last
    /// byte is on the line, unless one of them is still answering (then it
    /// is lost, as tk40m-sim drops it); a line with local echo hands it back
    /// as it goes out.
    void write(const QByteArray& frame)
    {
        advanceTo(now_);
        ++written_;
        for (auto it = atFrame_.begin(); it != atFrame_.end();) {
            if (it->first != written_) {
                ++it;
                continue;
            }
            command(it->second);
            it = atFrame_.erase(it);
        }
        const auto charTime = settings_.charTime();
        if (options_.echo) {
            for (qsizetype i = 0; i < frame.size(); ++i)
                queue(now_ + charTime * (i + 1), frame[i], true);
        }
        const bool busy =
            std::any_of(onLine_.begin(), onLine_.end(), [](const OnLine& b) { return !b.echo; });
        if (busy)
            return;
        requests_ << QString::fromLatin1(frame.toHex(' ').toUpper());
        const auto base = now_ + charTime * frame.size();
        const std::vector<sim::Bus::Answer> answers = bus_.onFrame(frame, farEnd(), simAt(base));
        const std::vector<sim::LineChar> chars = bus_.lineChars(answers);
        for (const sim::LineByte& b : sim::mixOnLine(chars))
            queue(base + b.due, b.byte, false);
        for (const sim::Bus::Restart& r : sim::Bus::restarts(answers, chars))
            restarts_.push_back({base + r.after, r.module});
    }

    /// What has been received by now, or else the next bytes to come by
    /// `until`, the clock moved on to them (or to `until`).
    QByteArray read(Clock::time_point until)
    {
        advanceTo(now_);
        while (input_.isEmpty()) {
            const std::optional<Clock::time_point> next = nextByte();
            if (!next || *next > until) {
                advanceTo(std::max(now_, until));
                break;
            }
            advanceTo(*next);
        }
        return std::exchange(input_, QByteArray());
    }
    void discardInput() { input_.clear(); }

    /// Moves the clock on to `t`, each byte and restart in its turn.
    void advanceTo(Clock::time_point t)
    {
        for (;;) {
            auto next = Clock::time_point::max();
            if (!onLine_.empty())
                next = onLine_.front().due;
            for (const auto& r : restarts_)
                next = std::min(next, r.first);
            if (next > t)
                break;
            now_ = std::max(now_, next);
            while (!onLine_.empty() && onLine_.front().due <= now_) {
                if (open_)
                    input_.append(onLine_.front().byte);
                onLine_.erase(onLine_.begin());
            }
            for (auto it = restarts_.begin(); it != restarts_.end();) {
                if (it->first > now_) {
                    ++it;
                    continue;
                }
                bus_.restartNow(it->second, simNow());
                it = restarts_.erase(it);
            }
        }
        now_ = std::max(now_, t);
    }

private:
    /// Where the line's clock starts (any time will do).
    static constexpr Clock::time_point Start = Clock::time_point(std::chrono::hours(1));

    struct OnLine {
        Clock::time_point due; ///< when its stop bit is out
        char byte;
        bool echo; ///< the line's own echo of a request, not a module's
    };

    void queue(Clock::time_point due, char byte, bool echo)
    {
        // After every byte due at the same time or earlier: each source's
        // bytes keep their order.
        const auto at =
            std::upper_bound(onLine_.begin(), onLine_.end(), due,
                             [](Clock::time_point d, const OnLine& b) { return d < b.due; });
        onLine_.insert(at, OnLine{due, byte, echo});
    }

    std::optional<Clock::time_point> nextByte() const
    {
        if (onLine_.empty())
            return std::nullopt;
        return onLine_.front().due;
    }

    /// The client's line settings as the modules see them.
    sim::LineSettings farEnd() const
    {
        sim::LineSettings s;
        s.baud = settings_.baud;
        s.parity = settings_.parity == serial::Parity::Odd    ? sim::Parity::Odd
                   : settings_.parity == serial::Parity::Even ? sim::Parity::Even
                                                              : sim::Parity::None;
        s.stop = settings_.stopBits == 2 ? sim::StopBits::Two : sim::StopBits::One;
        return s;
    }

    sim::Millis simAt(Clock::time_point t) const
    {
        return std::chrono::duration_cast<sim::Millis>(t.time_since_epoch());
    }
    sim::Millis simNow() const { return simAt(now_); }

    sim::Options options_;
    Clock::time_point now_ = Start;
    const std::chrono::system_clock::time_point wallStart_ = std::chrono::system_clock::now();
    sim::Bus bus_;
    std::vector<OnLine> onLine_;
    std::vector<std::pair<Clock::time_point, int>> restarts_;
    QByteArray input_;
    bool open_ = false;
    serial::LineSettings settings_;
    QStringList requests_;
    int written_ = 0; ///< frames the client wrote
    std::vector<std::pair<int, QString>> atFrame_;
};

namespace
{

/// The client's port on the simulated line.
class BusLine final : public serial::Line
{
public:
    BusLine(VirtualBus* bus, QString device) : bus_(bus), device_(std::move(device)) {}
    ~BusLine() override { close(); }

    bool open(const QString& device, const serial::LineSettings& settings, QString* error) override
    {
        if (device != VirtualCli::device()) {
            *error = QStringLiteral("%1: no such device").arg(device);
            return false;
        }
        settings_ = settings;
        bus_->setSettings(settings);
        bus_->setOpen(true);
        open_ = true;
        return true;
    }
    bool configure(const serial::LineSettings& settings, QString*) override
    {
        settings_ = settings;
        bus_->setSettings(settings);
        return true;
    }
    void close() override
    {
        if (!open_)
            return;
        open_ = false;
        bus_->setOpen(false);
    }
    bool isOpen() const override { return open_; }
    const QString& device() const override { return device_; }
    const serial::LineSettings& settings() const override { return settings_; }
    const QString& lowLatencyRefusal() const override { return noRefusal_; }
    bool parityKept() const override { return true; }

    bool write(const QByteArray& bytes, QString*) override
    {
        bus_->write(bytes);
        return true;
    }
    QByteArray read(Clock::time_point until, QString*) override { return bus_->read(until); }
    void discardInput() override { bus_->discardInput(); }

private:
    VirtualBus* bus_;
    QString device_;
    serial::LineSettings settings_;
    bool open_ = false;
    const QString noRefusal_;
};

/// Sets an environment variable while it lives.
class EnvironmentScope
{
public:
    EnvironmentScope(const char* name, const QString& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), before_(qgetenv(name))
    {
        qputenv(name, value.toLocal8Bit());
    }
    ~EnvironmentScope()
    {
        if (had_)
            qputenv(name_, before_);
        else
            qunsetenv(name_);
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray before_;
};

/// A stream whose text is kept in memory.
class MemoryStream
{
public:
    MemoryStream() : file_(::open_memstream(&data_, &size_)) {}
    ~MemoryStream()
    {
        if (file_)
            std::fclose(file_);
        std::free(data_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    std::FILE* file() const { return file_; }
    /// Everything written, once the stream is closed.
    QString close()
    {
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
        return QString::fromUtf8(data_, qsizetype(size_));
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

} // namespace

std::unique_ptr<serial::Line> VirtualBus::make(const QString& device, serial::SerialKind)
{
    return std::make_unique<BusLine>(this, device);
}

QString VirtualCli::device()
{
    return QStringLiteral("/dev/tk40m-virtual");
}

VirtualCli::VirtualCli() = default;
VirtualCli::~VirtualCli() = default;

bool VirtualCli::start(const QStringList& simArgs)
{
    QString error;
    bool help = false;
    const std::optional<sim::Options> options = sim::parseOptions(simArgs, &error, &help);
    if (!options)
        return false;
    bus_ = std::make_shared<VirtualBus>(*options);
    return true;
}

CliRun VirtualCli::run(QStringList args)
{
    args.replaceInStrings(QStringLiteral("{pty}"), device());
    CliRun r;
    if (!bus_) {
        r.err = QStringLiteral("(no simulated line: start() first)");
        return r;
    }
    const EnvironmentScope runtime("XDG_RUNTIME_DIR", runtime_.path());
    MemoryStream out;
    MemoryStream err;
    if (const auto options = cli::parseCommandLine(args, out.file(), err.file()))
        r.exitCode = cli::Client(*options, out.file(), err.file(), bus_).run();
    else
        r.exitCode = cli::ExitUsage;
    r.out = out.close();
    r.err = err.close();
    return r;
}

QString VirtualCli::command(const QString& line)
{
    return bus_ ? bus_->command(line) : QStringLiteral("error: not started");
}

void VirtualCli::commandAtFrame(int n, const QString& line)
{
    if (bus_)
        bus_->commandAtFrame(n, line);
}

QStringList VirtualCli::requests() const
{
    return bus_ ? bus_->requests() : QStringList();
}

QString VirtualCli::lastRequest() const
{
    const QStringList r = requests();
    return r.isEmpty() ? QString() : r.last();
}

void VirtualCli::pass(std::chrono::milliseconds time)
{
    if (bus_)
        bus_->advanceTo(bus_->now() + time);
}

std::chrono::milliseconds VirtualCli::elapsed() const
{
    return bus_ ? bus_->elapsed() : std::chrono::milliseconds(0);
}

} // namespace testsupport
