#include "client.h"

#include "appsettings.h"
#include "cautocomm.h"
#include "codec.h"
#include "exchange.h"
#include "mbap.h"
#include "modbus.h"
#include "plan.h"
#include "pollengine.h"
#include "portmap.h"
#include "status.h"
#include "tk40m_version.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli
{

namespace
{

using linking::Outcome;

/// A number as a JSON number, anything else as a string.
QJsonValue jsonValue(const QString& text)
{
    // Only plain decimals count as numbers: "12" and "-0.5" become JSON numbers, while "1e3",
    // "+5", ".5" and an empty text stay strings. The expression is static, so it is built once and
    // not for every value.
    static const QRegularExpression number(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    if (number.match(text).hasMatch())
        return text.toDouble();
    return text;
}

// A failure gives an object with just "error" and "exit", a success one with "value" and "unit",
// so a reader can tell them apart by the keys. The unit is written even when it is empty; "raw"
// appears only when there is one.
QJsonObject presentedJson(const Presented& p)
{
    QJsonObject o;
    if (p.code != ExitOk) {
        o.insert(QStringLiteral("error"), p.error);
        o.insert(QStringLiteral("exit"), int(p.code));
        return o;
    }
    o.insert(QStringLiteral("value"), jsonValue(p.value));
    o.insert(QStringLiteral("unit"), p.unit);
    if (!p.raw.isEmpty())
        o.insert(QStringLiteral("raw"), jsonValue(p.raw));
    return o;
}

QString withUnit(const Presented& p)
{
    // The empty unit has to be dealt with first, as the next test looks at the unit's first
    // character. A value of 5 gives "5" without a unit, "5 × 0.1 s" with the unit "0.1 s", and "5
    // mA" with the unit "mA".
    if (p.unit.isEmpty())
        return p.value;
    // A unit that is a step ("0.1 s") counts the value in steps.
    if (p.unit[0].isDigit())
        return p.value + QStringLiteral(" × ") + p.unit;
    return p.value + QLatin1Char(' ') + p.unit;
}

/// A dump cell: the value, or the failure in a few words.
QString cellText(const Presented& p)
{
    // Tested ahead of the code, because an item that cmdDump() skipped carries the code of the
    // failure that stopped the dump. By its code alone it would show as "(no reply)", as if it had
    // been asked.
    if (p.error.startsWith(QLatin1String("not read:")))
        return QLatin1Char('(') + p.error + QLatin1Char(')');
    switch (p.code) {
    case ExitOk:
        return withUnit(p);
    case ExitNoReply:
        return QStringLiteral("(no reply)");
    case ExitBadReply:
        // These beginnings are matched against the error texts that exchange() composes. Reword
        // one there and it must be reworded here too, or the cell falls through to the CRC text
        // below.
        if (p.error.startsWith(QLatin1String("several modules answered")))
            return QStringLiteral("(several modules answered)");
        if (p.error.startsWith(QLatin1String("write not confirmed")))
            return QStringLiteral("(write not confirmed)");
        return QStringLiteral("(wrong CRC)");
    default:
        return QLatin1Char('(') + p.error + QLatin1Char(')');
    }
}

/// ISO 8601 with the offset from UTC: 2026-12-13T23:05:41.123+01:00.
QString isoTimestamp(const QDateTime& t)
{
    // The offset comes in seconds and may be negative. The sign is written on its own and the
    // division works on the absolute value: -12600 s gives 210 minutes, and so "-03:30".
    const int offset = t.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

/// A poll sample's outcome when its read never reached the line: by the
/// code it ended with.
polling::Outcome outcomeOf(ExitCode code)
{
    using polling::Outcome;
    switch (code) {
    case ExitOk:
        return Outcome::Reading;
    case ExitNoReply:
        return Outcome::NoReply;
    case ExitBadReply: // a wrong CRC or not the answer: counted as one
        return Outcome::BadCrc;
    case ExitException:
        return Outcome::Exception;
    case ExitInvalidReading:
        return Outcome::Invalid;
    case ExitPort:
        return Outcome::PortError;
    case ExitInterrupted:
        return Outcome::Interrupted;
    // Codes with no outcome of their own, such as ExitUsage, are counted as a general error.
    default:
        return Outcome::Error;
    }
}

/// A poll sample's outcome: the transaction engine's, in the poll's words
/// (polling::outcomeOf, as the console's trend has it), a reply judged by
/// its value as present() judged it; a read that never reached the line by
/// its exit code.
polling::Outcome outcomeOf(const Presented& p, const device::Request& request)
{
    if (!p.outcome)
        return outcomeOf(p.code);
    const polling::Outcome o = polling::outcomeOf(*p.outcome, request, p.bytes);
    if (o != polling::Outcome::Reading)
        return o;
    if (p.code == ExitOk)
        return polling::Outcome::Reading;
    return p.code == ExitInvalidReading ? polling::Outcome::Invalid : outcomeOf(p.code);
}

double millis(std::chrono::nanoseconds d)
{
    // The count is made a double before the division, so fractions of a millisecond survive:
    // 1500000 ns gives 1.5.
    return double(d.count()) / 1e6;
}

/// The settings store of the console, which may number ports explicitly.
serial::PortMap consolePortOverrides()
{
    const auto settings = serial::openSettingsOf(QStringLiteral("tk40m-console"));
    return serial::portOverridesFromSettings(*settings);
}

/// In the bytes received for a write: an echo of the write's station and
/// register with another value (CRC right), which the framer does not take
/// as the reply.
std::optional<QByteArray> otherEcho(const QByteArray& request, const QByteArray& received)
{
    // Only a write of a single register has this form: station, function 6, two bytes of register,
    // two of value and two of CRC. Any other request gives no result, so exchange() may ask about
    // every frame it sends.
    if (request.size() != 8 || quint8(request[1]) != 6)
        return std::nullopt;
    // Each offset is tried, since the echo may stand behind stray bytes: with 10 bytes received
    // the offsets are 0, 1 and 2. A frame with the same value is passed over, so the request's own
    // bytes coming back are not mistaken for a differing echo.
    for (int pos = 0; pos + 8 <= received.size(); ++pos) {
        const QByteArray f = received.mid(pos, 8);
        if (f[0] == request[0] && f[1] == request[1] && f.mid(2, 2) == request.mid(2, 2) &&
            f.mid(4, 2) != request.mid(4, 2) && codec::CheckCRC(f, 8))
            return f;
    }
    return std::nullopt;
}

/// scan: a rate and parity tried, "9600 baud" or "9600 baud, parity even".
QString rateText(const LineSettings& s)
{
    return QStringLiteral("%1 baud").arg(s.baud) +
           (s.parity == Parity::None   ? QString()
            : s.parity == Parity::Even ? QStringLiteral(", parity even")
                                       : QStringLiteral(", parity odd")) +
           (s.stopBits == 2 ? QStringLiteral(", 2 stop bits") : QString());
}

/// What a Modbus TCP reader dropped, in words.
QString dropsText(const codec::MbapDrops& d)
{
    // Counters at zero are left out: two wrong transaction ids and one bad length give "2 with a
    // wrong transaction id, 1 header(s) with a bad length". With nothing dropped the text is
    // empty, which is why the callers look at total() first.
    QStringList parts;
    if (d.wrongTransaction > 0)
        parts << QStringLiteral("%1 with a wrong transaction id").arg(d.wrongTransaction);
    if (d.wrongProtocol > 0)
        parts << QStringLiteral("%1 with a protocol id other than 0").arg(d.wrongProtocol);
    if (d.badLength > 0)
        parts << QStringLiteral("%1 header(s) with a bad length").arg(d.badLength);
    return parts.join(QStringLiteral(", "));
}

/// Where a run leaves the requests it sent on `device` that went unanswered
/// (their replies may still come), for the next run on the same line.
QString unansweredFile(const QString& device)
{
#ifdef Q_OS_UNIX
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        dir = QDir::tempPath() + QStringLiteral("/tk40m-%1").arg(::getuid());
#else
    // The user's own local data folder (%LOCALAPPDATA%\tk40m on Windows),
    // beside the records.
    const QString dir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                            .filePath(QStringLiteral("tk40m"));
#endif
    // A link and the terminal it names are one line.
    const QString canonical =
        codec::looksLikeNetworkAddress(device) ? QString() : QFileInfo(device).canonicalFilePath();
    QString name = canonical.isEmpty() ? device : canonical;
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.-]")), QStringLiteral("_"));
    return dir + QStringLiteral("/tk40m-unanswered-") + name;
}

/// What tells one terminal from another under the same path: a device node
/// made anew (a pseudo-terminal opened again, an adapter plugged in again)
/// has another change time. Empty for a network address, and where the port
/// is no file (COM3).
QByteArray lineIdentity(const QString& device)
{
    if (codec::looksLikeNetworkAddress(device))
        return QByteArray();
#ifdef Q_OS_LINUX
    // The device number, and the change time to the nanosecond.
    struct stat st = {};
    // stat() follows links, so a link to a terminal gives the identity of the terminal itself.
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return QByteArray();
    return QByteArray::number(qulonglong(st.st_rdev)) + ':' +
           QByteArray::number(qlonglong(st.st_ctim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
#else
    const QFileInfo info(device);
    if (!info.exists())
        return QByteArray();
    return QByteArray::number(info.metadataChangeTime().toMSecsSinceEpoch());
#endif
}

/// scan: how long a probe waits for an answer's first byte when -t is not given.
constexpr std::chrono::milliseconds ScanWait{100};

} // namespace

Client::Client(Options options, std::FILE* out, std::FILE* err, std::shared_ptr<LineSource> lines)
    : o_(std::move(options)), out_(out), err_(err), line_(std::move(lines)),
      tx_(line_, o_.timeout, o_.retries)
{
    tx_.setGap(o_.gap);
    tx_.setEcho(o_.echo == Options::Echo::On    ? Transactor::Echo::On
                : o_.echo == Options::Echo::Off ? Transactor::Echo::Off
                                                : Transactor::Echo::Unknown);
    tx_.setKeepLatencies(o_.stats);
    if (o_.trace) {
        tx_.setTrace([this](const QString& text) { message(text); });
        line_.setTrace([this](const QString& text) { message(text); });
    }
}

// Writes one line and flushes it at once, so a reader on a pipe gets each result as it comes and a
// write error shows here and not at exit. After the first failure further lines are dropped; the
// loops of cmdRead() and cmdPoll() look at outputFailed_ to stop early, and run() reports the
// failure.
void Client::print(const QString& line)
{
    if (outputFailed_)
        return;
    const QByteArray b = line.toUtf8() + '\n';
    // A full disk or a closed pipe is an error, not output silently lost.
    if (std::fwrite(b.constData(), 1, size_t(b.size()), out_) != size_t(b.size()) ||
        std::fflush(out_) != 0) {
        outputFailed_ = true;
        // Kept right away, because later library calls may change errno before run() turns it into
        // a text.
        outputErrno_ = errno;
    }
}

void Client::message(const QString& line)
{
    const QByteArray b = line.toUtf8() + '\n';
    // The result is not checked: when the error stream fails there is nowhere left to report it.
    std::fwrite(b.constData(), 1, size_t(b.size()), err_);
    std::fflush(err_);
}

void Client::printJson(const QJsonObject& o)
{
    // The compact form has no line breaks, so each object takes exactly one line of output and a
    // series of results can be read line by line.
    print(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

// Reports a failure and hands the code back, so that a caller can end with "return fail(...)". The
// message goes to the error stream in either mode; with JSON an object goes to the output as well.
// Its station is the argument if given, else the station in force, else the option's text where
// that is a single number.
int Client::fail(int code, const QString& error, std::optional<int> station)
{
    message(QStringLiteral("tk40m: ") + error);
    if (o_.json) {
        QJsonObject o;
        // The station a command was asking (scan, types and survey ask many).
        const bool oneStation = o_.command != QLatin1String("scan") &&
                                o_.command != QLatin1String("types") &&
                                o_.command != QLatin1String("survey");
        // station_ counts only once stationSet_ is true: runCommand() first fills it from the
        // option's text without checking it.
        if (!station && oneStation && stationSet_) {
            station = station_;
        } else if (!station && oneStation) {
            // The fallback takes a whole number from 0 to 247 and nothing else. "7" is reported as
            // station 7; for "1-4" or "300" the key is left out.
            bool whole = false;
            const int st = o_.station.trimmed().toInt(&whole);
            if (whole && st >= 0 && st <= 247)
                station = st;
        }
        if (station)
            o.insert(QStringLiteral("station"), *station);
        o.insert(QStringLiteral("error"), error);
        o.insert(QStringLiteral("exit"), code);
        printJson(o);
    }
    return code;
}

void Client::loadUnanswered()
{
    QFile f(unansweredFile(device_));
    if (!f.open(QIODevice::ReadOnly))
        return;
    // The first line names the terminal; each further line: when the
    // request's last byte was on the line (ms since the epoch) and the
    // request. Another terminal under the same path is another line.
    // (A line with no identity, a network address or COM3, has a first line
    // of "line " alone.)
    if (f.readLine().trimmed() != QByteArray("line " + lineIdentity(device_)).trimmed())
        return;
    const auto wallNow = line_.wallNow();
    const auto now = line_.now();
    std::vector<Unanswered> earlier;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int space = line.indexOf(' ');
        if (space <= 0)
            continue;
        bool ok = false;
        const qint64 ms = line.left(space).toLongLong(&ok);
        const QByteArray request = QByteArray::fromHex(line.mid(space + 1));
        if (!ok || request.size() < 6 || request.size() > 16)
            continue;
        const auto ago =
            wallNow - std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
        if (ago < std::chrono::nanoseconds(0) || ago > std::chrono::minutes(1))
            continue;
        earlier.push_back({request, now - std::chrono::duration_cast<Clock::duration>(ago)});
    }
    tx_.addUnanswered(earlier);
    if (!earlier.empty() && o_.trace)
        message(QStringLiteral("# %1 request(s) of an earlier run on this line went "
                               "unanswered: a reply of their shape is not taken")
                    .arg(earlier.size()));
}

void Client::saveUnanswered()
{
    const QString path = unansweredFile(device_);
    const std::vector<Unanswered> left = tx_.unanswered();
    if (left.empty()) {
        QFile::remove(path);
        return;
    }
    const QString dir = QFileInfo(path).path();
    if (!QFileInfo::exists(dir) && QDir().mkpath(dir))
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    const auto wallNow = line_.wallNow();
    const auto now = line_.now();
    f.write("line " + lineIdentity(device_) + '\n');
    for (const Unanswered& u : left) {
        const auto wall =
            wallNow - std::chrono::duration_cast<std::chrono::system_clock::duration>(now - u.end);
        const qint64 ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
        f.write(QByteArray::number(ms) + ' ' + u.request.toHex() + '\n');
    }
    f.commit();
}

int Client::run()
{
    int code = runCommand();
    // Settling comes before the unanswered requests are saved, since the file gets what the
    // transactor still lists at that moment. An interrupted run skips it. The saving depends on
    // device_ and not on an open line, so it also happens after a poll has closed a lost port.
    if (line_.isOpen() && !interruptRequested())
        tx_.settle();
    // Requests whose replies may still come are left for the next run, which
    // won't take such a reply as its answer.
    if (!device_.isEmpty())
        saveUnanswered();
    if (line_.isNetwork() && line_.drops().total() > 0)
        message(QStringLiteral("tk40m: %1: answers dropped, never taken: %2")
                    .arg(device_, dropsText(line_.drops())));
    // Only a success is turned into this code; a command that failed already keeps its own.
    if (recordFailed_ && code == ExitOk)
        code = ExitNotRecorded;
    // Handled last, so that lost output also outranks a missing record: a dump that ended with
    // ExitNoReply and could not be printed ends with ExitFailure. A usage error stays a usage
    // error.
    if (outputFailed_) {
        message(QStringLiteral("tk40m: cannot write the output: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(outputErrno_))));
        // What was printed is lost: that is the failure, whatever else the
        // command met (a dump with an item that failed too).
        if (code != ExitUsage)
            code = ExitFailure;
    }
    return code;
}

QString Client::checkOptionsApply() const
{
    // Options that only some commands use: anything else given is a mistake
    // the user should hear of ("dump --channel 9").
    static const QList<QPair<const char*, QStringList>> uses = {
        {"--channel",
         {QStringLiteral("read"), QStringLiteral("write"), QStringLiteral("poll"),
          QStringLiteral("verify")}},
        {"--type", {QStringLiteral("read"), QStringLiteral("poll")}},
        {"--item", {QStringLiteral("poll")}},
        {"--interval", {QStringLiteral("poll")}},
        {"--count", {QStringLiteral("poll")}},
        {"--repeat", {QStringLiteral("read")}},
        {"--station",
         {QStringLiteral("read"), QStringLiteral("write"), QStringLiteral("poll"),
          QStringLiteral("dump"), QStringLiteral("reset-comm"), QStringLiteral("restart"),
          QStringLiteral("config"), QStringLiteral("provision"), QStringLiteral("verify"),
          QStringLiteral("records")}},
        {"--verify", {QStringLiteral("config")}},
        {"--trim", {QStringLiteral("verify")}},
        {"--reference-from", {QStringLiteral("verify")}},
        {"--certificate", {QStringLiteral("verify")}},
        {"--reference", {QStringLiteral("verify")}},
        {"--environment", {QStringLiteral("verify")}},
        {"--standard", {QStringLiteral("verify")}},
        {"--instrument", {QStringLiteral("verify")}},
        {"--from", {QStringLiteral("survey")}},
        {"--to", {QStringLiteral("survey")}},
        {"--bauds", {QStringLiteral("survey")}},
        {"--parities", {QStringLiteral("survey")}},
        {"--csv", {QStringLiteral("survey"), QStringLiteral("records")}},
        {"--reconnect", {QStringLiteral("poll")}},
        {"--new-station", {QStringLiteral("provision")}},
        {"--no-record",
         {QStringLiteral("config"), QStringLiteral("provision"), QStringLiteral("verify")}},
        {"--db",
         {QStringLiteral("config"), QStringLiteral("provision"), QStringLiteral("verify"),
          QStringLiteral("records")}},
        {"--operator",
         {QStringLiteral("config"), QStringLiteral("provision"), QStringLiteral("verify")}},
        {"--id", {QStringLiteral("records")}},
        {"--since", {QStringLiteral("records")}},
        {"--kind", {QStringLiteral("records")}},
    };
    for (const auto& u : uses) {
        const QString name = QString::fromLatin1(u.first);
        if (o_.given.contains(name) && !u.second.contains(o_.command))
            return QStringLiteral("%1 does not apply to %2 (it is for: %3)")
                .arg(name, o_.command, u.second.join(QStringLiteral(", ")));
    }
    return QString();
}

int Client::runCommand()
{
    if (o_.help) {
        print(usageText());
        return ExitOk;
    }
    if (o_.version) {
        print(QStringLiteral("tk40m %1").arg(QLatin1String(tk40m::Version)));
        return ExitOk;
    }
    static const QStringList commands{
        QStringLiteral("read"),      QStringLiteral("write"),  QStringLiteral("reset-comm"),
        QStringLiteral("restart"),   QStringLiteral("dump"),   QStringLiteral("poll"),
        QStringLiteral("scan"),      QStringLiteral("types"),  QStringLiteral("config"),
        QStringLiteral("provision"), QStringLiteral("survey"), QStringLiteral("verify"),
        QStringLiteral("records")};
    if (!commands.contains(o_.command))
        return fail(
            ExitUsage,
            QStringLiteral("unknown command %1 (see tk40m --help)").arg(codec::quoted(o_.command)));
    if (const QString e = checkOptionsApply(); !e.isEmpty())
        return fail(ExitUsage, e);
    station_ = quint8(o_.station.toInt());
    // config, provision and poll take a list of stations, checked by them.
    const bool stationList =
        o_.command == QLatin1String("config") || o_.command == QLatin1String("provision") ||
        (o_.command == QLatin1String("poll") &&
         o_.station.contains(QRegularExpression(QStringLiteral(",|[0-9] *-"))));
    if (o_.command != QLatin1String("scan") && o_.command != QLatin1String("types") &&
        o_.command != QLatin1String("survey") && o_.command != QLatin1String("records") &&
        !stationList) {
        // The module answers its own station 1..247 and station 0.
        QString error;
        const auto st = parseStation(o_.station, &error);
        if (!st)
            return fail(ExitUsage, error);
        setStation(*st);
    }
    if (o_.given.contains(QStringLiteral("--db")) && o_.command != QLatin1String("records")) {
        // A records address that can't be used is a mistake found before
        // the module is asked anything, not after it was written.
        QString error;
        if (!records::parseLocation(o_.db, &error))
            return fail(ExitUsage, QStringLiteral("--db: %1 (nothing was sent)").arg(error));
    }
    int code = ExitUsage;
    const QString& c = o_.command;
    if (c == QLatin1String("read"))
        code = cmdRead();
    else if (c == QLatin1String("write"))
        code = cmdWrite();
    else if (c == QLatin1String("reset-comm"))
        code = cmdControl(device::Item::ResetLine);
    else if (c == QLatin1String("restart"))
        code = cmdControl(device::Item::Restart);
    else if (c == QLatin1String("dump"))
        code = cmdDump();
    else if (c == QLatin1String("poll"))
        code = cmdPoll();
    else if (c == QLatin1String("scan"))
        code = cmdScan();
    else if (c == QLatin1String("types"))
        code = cmdTypes();
    else if (c == QLatin1String("config"))
        code = cmdConfig();
    else if (c == QLatin1String("provision"))
        code = cmdProvision();
    else if (c == QLatin1String("survey"))
        code = cmdSurvey();
    else if (c == QLatin1String("verify"))
        code = cmdVerify();
    else if (c == QLatin1String("records"))
        code = cmdRecords();
    if (o_.stats)
        printStats();
    return code;
}

// ---------------------------------------------------------------------------
// The line.

std::optional<QString> Client::resolvePort(const QString& port, QString* error) const
{
    // Up to three digits in upper or lower case: "com3" is looked up as number 3, while "COM1234"
    // does not match and is taken for a path.
    static const QRegularExpression com(QStringLiteral("^COM(\\d{1,3})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    // A network address is only ever connected to, never opened as a file.
    if (codec::looksLikeNetworkAddress(port))
        return port.trimmed();
    const auto m = com.match(port.trimmed());
    if (!m.hasMatch())
        return port;
    const int n = m.captured(1).toInt();
    // The map is built anew at each call from the devices present now and the console's own
    // numbering, so an adapter plugged in since the last call is found.
    const serial::PortMap map =
        serial::buildPortMap(serial::presentSerialDevices(), consolePortOverrides());
    if (map.contains(n))
        return map.value(n);
    // The error lists what could have been chosen, in the form "COM7 is not present (COM1 =
    // /dev/ttyS0)". *error is written only on this way out.
    QStringList present;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        present << QStringLiteral("COM%1 = %2").arg(it.key()).arg(it.value());
    *error = QStringLiteral("%1 is not present (%2)")
                 .arg(port, present.isEmpty() ? QStringLiteral("no serial ports found")
                                              : present.join(QStringLiteral(", ")));
    return std::nullopt;
}

bool Client::openPort(const QString& device, const LineSettings& settings, QString* error)
{
    if (!line_.open(device, settings, error))
        return false;
    if (device_ != device) {
        device_ = device;
        loadUnanswered();
    }
    // A line that can't hand a request back (a Modbus TCP gateway answers
    // in ADUs of its own) has no echo to find out about.
    if (!line_.mayEcho())
        tx_.setEcho(Transactor::Echo::Off);
    if (o_.trace && line_.isNetwork()) {
        message(
            QStringLiteral("# connected to %1 (the gateway holds the line settings)").arg(device));
    } else if (o_.trace) {
        message(QStringLiteral("# %1 open at %2").arg(device, settings.text()));
        if (line_.lowLatencyRefusal().isEmpty())
            message(QStringLiteral("# low-latency mode on"));
        else
            message(QStringLiteral("# low-latency mode refused by the driver: %1")
                        .arg(line_.lowLatencyRefusal()));
        if (!line_.parityKept())
            message(QStringLiteral("# the driver dropped the parity bit (a pseudo-terminal "
                                   "carries none): a module at any parity may answer"));
        for (const QString& note : line_.openNotes())
            message(QStringLiteral("# ") + note);
    }
    return true;
}

// Sorts the ways to fail by who has to act: a missing port or a malformed address ends with
// ExitUsage, a port that can't be found or opened with ExitPort. Commands call this after checking
// their arguments, so a mistake on the command line never touches the line.
int Client::openOrFail()
{
    if (o_.port.isEmpty())
        return fail(ExitUsage, QStringLiteral("give the port with --port (a device path or COMn)"));
    QString error;
    // A malformed network address is a mistake on the command line, not a
    // port that failed.
    if (codec::looksLikeNetworkAddress(o_.port)) {
        const codec::NetworkAddressResult parsed = codec::parseNetworkAddress(o_.port.trimmed());
        if (!parsed.address)
            return fail(
                ExitUsage,
                QStringLiteral("%1: %2 (nothing was sent)").arg(o_.port.trimmed(), parsed.error));
    }
    const auto device = resolvePort(o_.port, &error);
    if (!device)
        return fail(ExitPort, error);
    if (!openPort(*device, o_.line, &error))
        return fail(ExitPort, error);
    return ExitOk;
}

Client::Exchange Client::exchange(const QByteArray& frame)
{
    Exchange ex;
    const codec::MbapDrops dropsBefore = line_.drops();
    const TransactionResult r = tx_.run(frame);
    ex.reply = r.reply;
    ex.received = r.received;
    ex.sent = r.sent;
    const QString tries =
        r.attempts == 1 ? QStringLiteral("1 try") : QStringLiteral("%1 tries").arg(r.attempts);
    ex.outcome = r.outcome;
    // The station the request went to: station 0 is answered by every
    // module on the line.
    const quint8 to = frame.isEmpty() ? 0 : quint8(frame[0]);
    const QString at = to == 0 ? QStringLiteral("station 0 (which every module answers)")
                               : QStringLiteral("station %1").arg(to);
    // The engine's outcome in the client's words and exit codes: this table
    // and nowhere else.
    switch (r.outcome) {
    case Outcome::Reply:
        return ex;
    case Outcome::Exception: {
        const quint8 code = r.reply.size() > 2 ? quint8(r.reply[2]) : 0;
        ex.code = ExitException;
        ex.error = QStringLiteral("the module refused the request: %1").arg(exceptionText(code));
        return ex;
    }
    case Outcome::Interrupted:
        ex.code = ExitInterrupted;
        ex.error = QStringLiteral("interrupted");
        return ex;
    case Outcome::LineLost:
        ex.code = ExitPort;
        ex.error = r.error;
        return ex;
    case Outcome::Collision:
        ex.code = ExitBadReply;
        ex.error = to == 0 ? QStringLiteral("several modules answered %1 at once: their answers "
                                            "collided (%2; received: %3)")
                                 .arg(at, tries, codec::GetHEXString(r.received))
                           : QStringLiteral("several modules answered %1 at once: their answers "
                                            "collided, or noise or other line settings "
                                            "garbled the answer (%2; received: %3)")
                                 .arg(at, tries, codec::GetHEXString(r.received));
        break;
    case Outcome::BadCrc:
        ex.code = ExitBadReply;
        ex.error = QStringLiteral("reply with a wrong CRC (%1): %2")
                       .arg(tries, codec::GetHEXString(r.received));
        break;
    case Outcome::NoReply:
    case Outcome::Mismatch:
        if (const auto echo = otherEcho(frame, r.received)) {
            ex.code = ExitBadReply;
            ex.error = QStringLiteral("write not confirmed: the module echoed value %1, sent %2 "
                                      "(sent %3, echo %4)")
                           .arg(quint16(quint8((*echo)[4]) << 8 | quint8((*echo)[5])))
                           .arg(quint16(quint8(frame[4]) << 8 | quint8(frame[5])))
                           .arg(codec::GetHEXString(frame), codec::GetHEXString(*echo));
            break;
        }
        ex.code = ExitNoReply;
        ex.error = QStringLiteral("no reply from %1 on %2 at %3 (%4 of %5 ms)")
                       .arg(at, device_, line_.settings().text(), tries)
                       .arg(o_.timeout.count());
        if (!r.received.isEmpty())
            ex.error += QStringLiteral("; received only: ") + codec::GetHEXString(r.received) +
                        (r.outcome == Outcome::Mismatch
                             ? QStringLiteral(" (a frame that does not answer the request)")
                             : QStringLiteral(" (the beginning of a reply that never came whole)"));
        break;
    }
    if (r.lateReplies > 0)
        ex.error +=
            QStringLiteral("; %1 late reply(s) of earlier requests not taken").arg(r.lateReplies);
    // Every try's answers dropped, each counted.
    const codec::MbapDrops drops = line_.drops().since(dropsBefore);
    if (line_.isNetwork() && drops.total() > 0)
        ex.error += QStringLiteral("; the gateway's answers dropped: %1").arg(dropsText(drops));
    return ex;
}

// ---------------------------------------------------------------------------
// Reads.

QString Client::checkRead(const Item& item, int channel) const
{
    // Builds the request and keeps nothing but its error, so a command can refuse a bad item or
    // channel before a port is opened. It uses the current station, which must be set first.
    return cli::readRequest(item, station(), channel).error;
}

Presented Client::read(const Item& item, int channel, int typeIndex)
{
    Presented p;
    // Without a known type the channel is asked for it first, which costs a second exchange. This
    // goes through read() itself, so the input-type item must not be a converter item, or the
    // calls would never end. Callers that read a channel repeatedly pass the type in.
    if (item.presentation == Presentation::Converter && typeIndex < 0) {
        // The conversion depends on the channel's input type, as in the window.
        const Presented type = read(*findItem(QStringLiteral("input-type")), channel, -1);
        if (type.code != ExitOk)
            return type;
        typeIndex = inputTypeByName(type.value).value_or(-1);
    }
    // No request means that the item, station or channel was refused. Nothing has been sent for
    // the item, so this is a usage error and not a failed read.
    const PreparedRequest req = cli::readRequest(item, station(), channel);
    if (!req.request) {
        p.code = ExitUsage;
        p.error = req.error;
        return p;
    }
    return read(item, *req.request, typeIndex);
}

Presented Client::read(const Item& item, const device::Request& request, int typeIndex)
{
    Presented p;
    const Exchange ex = exchange(request.frame());
    p.outcome = ex.outcome;
    p.bytes = ex.code == ExitOk || ex.outcome == Outcome::Exception ? ex.reply : ex.received;
    if (ex.code != ExitOk) {
        p.code = ex.code;
        p.collision = ex.outcome == Outcome::Collision;
        p.error = ex.error;
        return p;
    }
    if (device::checkReply(request, ex.reply) != device::ReplyCheck::Data) {
        p.code = ExitBadReply;
        p.error = QStringLiteral("the reply does not answer the request: sent %1, reply %2")
                      .arg(codec::GetHEXString(request.frame()), codec::GetHEXString(ex.reply));
        return p;
    }
    Presented shown = present(item, ex.reply, typeIndex);
    shown.outcome = p.outcome;
    shown.bytes = p.bytes;
    return shown;
}

const Item* Client::itemAndChannel(int* channel, int* exitCode)
{
    *channel = -1;
    const Item* item = findItem(o_.args[0]);
    if (!item) {
        *exitCode =
            fail(ExitUsage,
                 QStringLiteral("no item %1 (see tk40m --help)").arg(codec::quoted(o_.args[0])));
        return nullptr;
    }
    if (!item->perChannel && !o_.channels.isEmpty()) {
        *exitCode = fail(ExitUsage, QStringLiteral("%1 is an item of the module, not of a "
                                                   "channel: --channel does not apply")
                                        .arg(QLatin1String(item->name)));
        return nullptr;
    }
    if (item->perChannel && !o_.channels.isEmpty()) {
        const auto chs = parseChannels(o_.channels);
        if (!chs || chs->size() != 1) {
            *exitCode = fail(ExitUsage, QStringLiteral("--channel must be one of 1..4, not %1")
                                            .arg(codec::quoted(o_.channels)));
            return nullptr;
        }
        *channel = chs->first();
    }
    return item;
}

int Client::cmdRead()
{
    if (o_.args.size() != 1)
        return fail(ExitUsage, QStringLiteral("read takes one item (see tk40m --help)"));
    int channel = -1;
    int exitCode = 0;
    const Item* item = itemAndChannel(&channel, &exitCode);
    if (!item)
        return exitCode;
    int typeIndex = -1;
    // Offsets and limits are in the channel's unit, which follows its type;
    // so is a channel's reading (°C for a sensor, mA, mV or V for a signal).
    const bool reading = item->perChannel && item->presentation == Presentation::Temperature;
    const bool unitByType =
        item->perChannel && (item->presentation == Presentation::Text || reading);
    if ((item->presentation == Presentation::Converter || unitByType) && !o_.type.isEmpty()) {
        const auto t = inputTypeByName(o_.type);
        if (!t)
            return fail(
                ExitUsage,
                QStringLiteral("no input type %1 (see tk40m types)").arg(codec::quoted(o_.type)));
        typeIndex = *t;
    }
    if (const QString e = checkRead(*item, channel); !e.isEmpty())
        return fail(ExitUsage, e);
    if (const int code = openOrFail(); code != ExitOk)
        return code;

    if ((item->presentation == Presentation::Converter || (unitByType && o_.json)) &&
        typeIndex < 0) {
        // The conversion (or, for JSON, the unit) follows the channel's input
        // type: read it once.
        const Presented type = read(*findItem(QStringLiteral("input-type")), channel, -1);
        if (type.code != ExitOk)
            return fail(type.code, type.error);
        typeIndex = inputTypeByName(type.value).value_or(-1);
    }
    for (int i = 0; i < o_.repeat && !outputFailed_; ++i) {
        Presented p = read(*item, channel, typeIndex);
        if (p.code != ExitOk)
            return fail(p.code, p.error);
        if (unitByType && (p.unit.isEmpty() || reading))
            p.unit = rangeUnitOfType(typeIndex);
        if (o_.json) {
            QJsonObject o = presentedJson(p);
            o.insert(QStringLiteral("item"), QLatin1String(item->name));
            if (item->perChannel)
                o.insert(QStringLiteral("channel"), channel + 1);
            printJson(o);
        } else if (item->presentation == Presentation::Converter) {
            // The unit of a converter reading follows the channel's input type.
            print(withUnit(p));
        } else {
            print(p.value);
        }
    }
    return ExitOk;
}

// ---------------------------------------------------------------------------
// Writes.

int Client::cmdWrite()
{
    if (o_.args.size() != 2)
        return fail(ExitUsage,
                    QStringLiteral("write takes an item and a value (see tk40m --help)"));
    int channel = -1;
    int exitCode = 0;
    const Item* item = itemAndChannel(&channel, &exitCode);
    if (!item)
        return exitCode;
    // The module's own ranges, checked before anything is sent.
    const PreparedRequest req = cli::writeRequest(*item, o_.args[1], station(), channel);
    if (!req.request)
        return fail(ExitUsage, req.error);
    const QByteArray frame = req.request->frame();
    const QString written = writtenValue(*item, *req.request);
    if (const int code = openOrFail(); code != ExitOk)
        return code;

    // A limit is checked against the channel's other limit, read first: a
    // lower limit above the upper one turns every reading upside down.
    if (item->dev == device::Item::LowerLimit || item->dev == device::Item::UpperLimit) {
        const bool lower = item->dev == device::Item::LowerLimit;
        const Item& otherItem =
            *findItem(lower ? QStringLiteral("upper-limit") : QStringLiteral("lower-limit"));
        const PreparedRequest otherReq = cli::readRequest(otherItem, station(), channel);
        const Exchange o = exchange(otherReq.request->frame());
        std::optional<device::Value> other;
        if (o.code == ExitOk &&
            device::checkReply(*otherReq.request, o.reply) == device::ReplyCheck::Data)
            other = device::decode(*otherReq.request, o.reply);
        if (!other)
            return fail(o.code != ExitOk ? o.code : ExitBadReply,
                        QStringLiteral("%1 CH%2: the %3 limit could not be read to check against "
                                       "(%4); nothing was written")
                            .arg(QLatin1String(item->name))
                            .arg(channel + 1)
                            .arg(lower ? QStringLiteral("upper") : QStringLiteral("lower"),
                                 o.code != ExitOk ? o.error : QStringLiteral("a bad reply")));
        const qint64 value = qint16(req.request->word);
        if (lower ? value > other->raw : value < other->raw)
            return fail(ExitUsage,
                        QStringLiteral("%1 CH%2: %3 would be %4 the %5 limit %6; nothing was "
                                       "written")
                            .arg(QLatin1String(item->name))
                            .arg(channel + 1)
                            .arg(written, lower ? QStringLiteral("above") : QStringLiteral("below"),
                                 lower ? QStringLiteral("upper") : QStringLiteral("lower"),
                                 QString::number(double(other->raw) / 10.0, 'f', 1)));
    }

    const Exchange ex = exchange(frame);
    const QString where = item->perChannel ? QStringLiteral(" CH%1").arg(channel + 1) : QString();
    if (station() == 0 && ex.sent && (ex.code != ExitOk || ex.reply != frame))
        return maybeWrittenOnEvery(
            ex, frame, QStringLiteral("%1%2 = %3").arg(QLatin1String(item->name), where, written),
            QStringLiteral("read it back from each station to know"));
    if (ex.mayHaveBeenWritten()) {
        // The line settings are stored and only in force after a restart.
        const bool line = item->dev == device::Item::Station ||
                          item->dev == device::Item::BaudCode ||
                          item->dev == device::Item::Parity || item->dev == device::Item::StopBits;
        return maybeWritten(
            ex, QStringLiteral("%1%2 = %3").arg(QLatin1String(item->name), where, written),
            line ? QStringLiteral("; the module stores it and takes it up at its next restart, so "
                                  "after that it may answer at the new setting or the old one")
                 : QStringLiteral("; read it back to know"));
    }
    if (ex.code != ExitOk)
        return fail(ex.code, ex.error);
    if (ex.reply != frame)
        return fail(ExitBadReply,
                    QStringLiteral("write not confirmed: sent %1, echo %2")
                        .arg(codec::GetHEXString(frame), codec::GetHEXString(ex.reply)));
    if (o_.json) {
        QJsonObject o;
        o.insert(QStringLiteral("item"), QLatin1String(item->name));
        if (item->perChannel)
            o.insert(QStringLiteral("channel"), channel + 1);
        // What went to the module (0.25 goes as 0.2), a number where it is one.
        o.insert(QStringLiteral("written"), jsonValue(written));
        printJson(o);
    } else {
        print(QStringLiteral("%1%2 = %3").arg(QLatin1String(item->name), where, written));
    }
    return ExitOk;
}

int Client::cmdControl(device::Item command)
{
    if (!o_.args.isEmpty())
        return fail(ExitUsage, QStringLiteral("%1 takes no arguments").arg(o_.command));
    const PreparedRequest req = cli::commandRequest(command, station());
    if (!req.request)
        return fail(ExitUsage, req.error);
    const QByteArray frame = req.request->frame();
    if (const int code = openOrFail(); code != ExitOk)
        return code;
    const Exchange ex = exchange(frame);
    if (station() == 0 && ex.sent && (ex.code != ExitOk || ex.reply != frame))
        return maybeWrittenOnEvery(ex, frame, o_.command,
                                   command == device::Item::ResetLine
                                       ? QStringLiteral("each that took it is now at 9600 8N1, "
                                                        "station 1")
                                       : QStringLiteral("each that took it is restarting at its "
                                                        "stored line settings"));
    if (ex.mayHaveBeenWritten())
        return maybeWritten(ex, o_.command,
                            command == device::Item::ResetLine
                                ? QStringLiteral("; the module may now be at 9600 8N1, station 1")
                                : QStringLiteral("; the module may be restarting at its stored "
                                                 "line settings"));
    if (command == device::Item::ResetLine && ex.code == ExitException && ex.reply.size() > 2 &&
        quint8(ex.reply[2]) == 0x04)
        // The module takes the reset word only in its first two seconds
        // after power-up, and refuses it later with exception 04.
        return fail(ex.code,
                    QStringLiteral("the module refused the reset: it takes it only within 2 s "
                                   "of power-up, and that time is over (%1). Switch the module "
                                   "off and on, and send reset-comm within 2 s")
                        .arg(ex.error));
    if (ex.code != ExitOk)
        return fail(ex.code, ex.error);
    // The echo repeats the command word: the module took it.
    if (ex.reply != frame)
        return fail(ExitBadReply,
                    QStringLiteral("the module did not confirm: sent %1, echo %2")
                        .arg(codec::GetHEXString(frame), codec::GetHEXString(ex.reply)));
    const QString done = command == device::Item::ResetLine
                             ? QStringLiteral("reset: the module is at 9600 8N1, station 1")
                             : QStringLiteral("restarting");
    if (o_.json) {
        QJsonObject o;
        o.insert(QStringLiteral("command"), o_.command);
        o.insert(QStringLiteral("confirmed"), true);
        printJson(o);
    } else {
        print(done);
    }
    return ExitOk;
}

int Client::maybeWrittenOnEvery(const Exchange& ex, const QByteArray& frame, const QString& what,
                                const QString& note)
{
    // Station 0 reaches every module on the line: whatever came back
    // (several answers at once, none, a wrong one), each may have taken it.
    const int code = ex.code != ExitOk ? int(ex.code) : int(ExitBadReply);
    const QString text =
        QStringLiteral("%1 may have been written on every module of the line: station 0 reaches "
                       "them all, and %2; %3")
            .arg(what,
                 ex.code != ExitOk
                     ? ex.error
                     : QStringLiteral("the echo %1 is not the request %2")
                           .arg(codec::GetHEXString(ex.reply), codec::GetHEXString(frame)),
                 note);
    message(QStringLiteral("tk40m: ") + text);
    if (o_.json) {
        QJsonObject o;
        o.insert(QStringLiteral("station"), 0);
        o.insert(QStringLiteral("outcome"), QStringLiteral("may-have-been-written"));
        o.insert(QStringLiteral("error"), text);
        o.insert(QStringLiteral("exit"), code);
        printJson(o);
    }
    return code;
}

QString Client::maybeWrittenWhy(linking::Outcome outcome)
{
    return profile::maybeWrittenWhy(outcome);
}

int Client::maybeWritten(const Exchange& ex, const QString& what, const QString& note)
{
    // Never called a failure: the module may hold it.
    const QString text = QStringLiteral("%1 may have been written (%2): %3%4")
                             .arg(what, maybeWrittenWhy(ex.outcome), ex.error, note);
    message(QStringLiteral("tk40m: ") + text);
    if (o_.json) {
        QJsonObject o;
        o.insert(QStringLiteral("station"), station());
        o.insert(QStringLiteral("outcome"), QStringLiteral("may-have-been-written"));
        o.insert(QStringLiteral("error"), text);
        o.insert(QStringLiteral("exit"), int(ex.code));
        printJson(o);
    }
    return ex.code;
}

// ---------------------------------------------------------------------------
// Dump and poll.

int Client::cmdDump()
{
    if (!o_.args.isEmpty())
        return fail(ExitUsage, QStringLiteral("dump takes no arguments"));
    if (const QString e = checkRead(*findItem(QStringLiteral("station")), -1); !e.isEmpty())
        return fail(ExitUsage, e);
    if (const int code = openOrFail(); code != ExitOk)
        return code;

    int worst = ExitOk;
    QString worstError;
    // Silence means the module is gone: the items after it are not asked
    // (each would wait out the time-out), but everything read so far is
    // printed and the failure marked.
    // So do answers that collide at a station of its own: every item would.
    auto fatal = [](const Presented& p) {
        return p.code == ExitNoReply || p.code == ExitPort || p.code == ExitInterrupted ||
               p.collision;
    };
    std::optional<Presented> stopped;
    auto readOrSkip = [&](const Item& item, int ch, int typeIndex) {
        if (stopped) {
            Presented p;
            p.code = stopped->code;
            p.collision = stopped->collision;
            p.error =
                QStringLiteral("not read: %1")
                    .arg(stopped->code == ExitInterrupted ? QStringLiteral("interrupted")
                         : stopped->collision ? QStringLiteral("several modules answered")
                                              : QStringLiteral("the module stopped answering"));
            return p;
        }
        const Presented p = read(item, ch, typeIndex);
        // An item asked at station 0 (which every module on the line
        // answers) fails alone: its failure says nothing of this station.
        const auto req = cli::readRequest(item, station(), ch);
        const bool atStationZero = req.request && req.request->frame().at(0) == 0;
        if (fatal(p) && !atStationZero)
            stopped = p;
        return p;
    };
    auto note = [&](const Presented& p, const QString& what) {
        if (p.code == ExitOk || p.error.startsWith(QLatin1String("not read:")))
            return;
        message(QStringLiteral("tk40m: %1: %2").arg(what, p.error));
        if (worst == ExitOk) {
            worst = p.code;
            worstError = QStringLiteral("%1: %2").arg(what, p.error);
        }
    };

    QJsonObject moduleJson;
    QList<QPair<QString, QString>> moduleRows;
    for (const Item& item : items()) {
        if (item.perChannel)
            continue;
        const Presented p = readOrSkip(item, -1, -1);
        note(p, QLatin1String(item.name));
        moduleJson.insert(QLatin1String(item.name), presentedJson(p));
        moduleRows << qMakePair(QString::fromLatin1(item.name), cellText(p));
    }

    QJsonArray channelsJson;
    QList<QStringList> table;
    QStringList names;
    for (const Item& item : items()) {
        if (item.perChannel)
            names << QString::fromLatin1(item.name);
    }
    for (const QString& n : names)
        table << QStringList{n};
    for (int ch = 0; ch < device::ChannelCount; ++ch) {
        QJsonObject chJson;
        chJson.insert(QStringLiteral("channel"), ch + 1);
        int typeIndex = -1;
        int row = 0;
        for (const Item& item : items()) {
            if (!item.perChannel)
                continue;
            Presented p;
            if (item.presentation == Presentation::Converter && typeIndex < 0 && !stopped) {
                p.code = ExitInvalidReading;
                p.error = QStringLiteral("input type unknown");
            } else {
                p = readOrSkip(item, ch, typeIndex);
            }
            if (item.dev == device::Item::InputType && p.code == ExitOk)
                typeIndex = inputTypeByName(p.value).value_or(-1);
            // Offsets and limits are tenths of the channel's value: °C on a
            // thermometer, on a signal the value between its range limits,
            // which has no unit here (the converter value has the signal's).
            if (p.code == ExitOk && p.unit.isEmpty() && item.presentation == Presentation::Text)
                p.unit = rangeUnitOfType(typeIndex);
            if (p.code == ExitOk && item.presentation == Presentation::Temperature)
                p.unit = rangeUnitOfType(typeIndex);
            note(p, QStringLiteral("CH%1 %2").arg(ch + 1).arg(QLatin1String(item.name)));
            chJson.insert(QLatin1String(item.name), presentedJson(p));
            table[row++] << cellText(p);
        }
        channelsJson.append(chJson);
    }

    if (o_.json) {
        QJsonObject o;
        o.insert(QStringLiteral("station"), int(station()));
        o.insert(QStringLiteral("module"), moduleJson);
        o.insert(QStringLiteral("channels"), channelsJson);
        if (worst != ExitOk) {
            o.insert(QStringLiteral("error"), worstError);
            o.insert(QStringLiteral("exit"), worst);
        }
        printJson(o);
        return worst;
    }
    int w0 = 4;
    for (const auto& r : moduleRows)
        w0 = std::max(w0, int(r.first.size()));
    for (const auto& r : table)
        w0 = std::max(w0, int(r[0].size()));
    for (const auto& r : moduleRows)
        print(r.first.leftJustified(w0 + 2) + r.second);
    print(QString());
    QList<int> widths{w0};
    for (int c = 1; c <= device::ChannelCount; ++c) {
        int w = 3;
        for (const auto& r : table)
            w = std::max(w, int(r[c].size()));
        widths << w;
    }
    QString header = QString().leftJustified(widths[0] + 2);
    for (int c = 1; c <= device::ChannelCount; ++c)
        header += QStringLiteral("CH%1").arg(c).leftJustified(widths[c] + 2);
    while (header.endsWith(QLatin1Char(' ')))
        header.chop(1);
    print(header);
    for (const auto& r : table) {
        QString line;
        for (int c = 0; c < r.size(); ++c)
            line += c + 1 < r.size() ? r[c].leftJustified(widths[c] + 2) : r[c];
        print(line);
    }
    return worst;
}

int Client::cmdPoll()
{
    if (!o_.args.isEmpty())
        return fail(ExitUsage, QStringLiteral("poll takes no arguments; choose with --item and "
                                              "--channel"));
    const Item* item = findItem(o_.item);
    if (!item)
        return fail(ExitUsage,
                    QStringLiteral("no item %1 (see tk40m --help)").arg(codec::quoted(o_.item)));
    QList<int> channels{-1};
    if (item->perChannel) {
        const auto chs = parseChannels(o_.channels.isEmpty() ? QStringLiteral("all") : o_.channels);
        if (!chs)
            return fail(ExitUsage, QStringLiteral("--channel must list channels 1..4 or be 'all', "
                                                  "not %1")
                                       .arg(codec::quoted(o_.channels)));
        channels = *chs;
    }
    if (const QString e = checkRead(*item, channels.first()); !e.isEmpty())
        return fail(ExitUsage, e);
    // One station, or several ("1-4,7"): each sample asks every station in turn.
    QList<int> stations;
    if (o_.station.contains(QLatin1Char(',')) || o_.station.contains(QLatin1Char('-'))) {
        QString error;
        const auto list = parseStationList(o_.station, &error);
        if (!list)
            return fail(ExitUsage, error);
        stations = *list;
    } else {
        stations << station();
    }
    const bool several = stations.size() > 1;
    // A channel's reading, zero offset and limits: their unit follows the
    // channel's input type (°C on a thermometer, none on a signal).
    const bool reading = item->perChannel && (item->presentation == Presentation::Temperature ||
                                              item->presentation == Presentation::Text);
    polling::Plan plan;
    plan.stations = stations;
    plan.channels = channels;
    plan.item = item->dev;
    plan.interval = o_.interval;
    plan.rounds = o_.count;
    // Consecutive channels in one request where the module answers it.
    plan.blockReads = true;
    if ((item->presentation == Presentation::Converter || reading) && !o_.type.isEmpty()) {
        const auto t = inputTypeByName(o_.type);
        if (!t)
            return fail(ExitUsage, QStringLiteral("no input type %1").arg(codec::quoted(o_.type)));
        plan.inputType = *t;
    } else if (item->presentation == Presentation::Converter) {
        // The conversion of converter readings follows each channel's type,
        // read once at the start.
        plan.typeReads = polling::TypeReads::First;
    } else if (reading) {
        // A channel's reading is in the unit of its input type: asked until
        // known (a station silent at the start too).
        plan.typeReads = polling::TypeReads::UntilKnown;
    }
    polling::Engine engine(plan);
    if (!engine.error().isEmpty())
        return fail(ExitUsage, engine.error());
    if (const int code = openOrFail(); code != ExitOk)
        return code;

    // The counters end every poll over several stations, and go with --stats.
    auto printCounts = [&]() {
        for (int s = 0; s < stations.size(); ++s) {
            const polling::Counts& c = engine.sampleCounts(s);
            message(QStringLiteral("station %1: good %2, no-reply %3, crc %4, exception %5%6%7")
                        .arg(stations[s])
                        .arg(c.good)
                        .arg(c.noReply)
                        .arg(c.badReplies())
                        .arg(c.exceptions)
                        .arg(c.other ? QStringLiteral(", other %1").arg(c.other) : QString())
                        .arg(c.notAsked ? QStringLiteral(", not asked %1").arg(c.notAsked)
                                        : QString()));
            if (const qint64 types = engine.typeReadCounts(s).noReply; types > 0)
                message(QStringLiteral("station %1: input-type reads without reply %2")
                            .arg(stations[s])
                            .arg(types));
        }
    };
    struct CountsAtEnd {
        std::function<void()> f;
        bool on;
        ~CountsAtEnd()
        {
            if (on)
                f();
        }
    } countsAtEnd{printCounts, false};

    const Item& typeItem = *findItem(QStringLiteral("input-type"));
    auto typeOf = [](const Presented& t) {
        return t.code == ExitOk ? inputTypeByName(t.value).value_or(-1) : -1;
    };
    int result = ExitOk;
    bool begun = false;
    // --reconnect: a lost port is opened again, first after 250 ms, then
    // after twice as long each time up to 5 s; meanwhile each sample is a
    // row per station and channel with the status port-error.
    constexpr std::chrono::milliseconds FirstReopen{250};
    constexpr std::chrono::milliseconds LastReopen{5000};
    std::chrono::milliseconds backoff = FirstReopen;
    Clock::time_point nextReopen{};
    QString lostBecause;
    auto portLost = [&](const QString& why) {
        line_.close();
        lostBecause = why;
        nextReopen = line_.now() + backoff;
        backoff = std::min(backoff * 2, LastReopen);
    };
    // Once for each sample of a station's channel, before its type read if any.
    auto reopenIfDue = [&]() {
        if (o_.reconnect && !line_.isOpen() && line_.now() >= nextReopen) {
            QString error;
            if (openPort(device_, o_.line, &error)) {
                message(QStringLiteral("tk40m: %1 is open again").arg(device_));
                backoff = FirstReopen;
            } else {
                portLost(error);
            }
        }
    };
    bool typeAsked = false;
    for (;;) {
        const polling::Step step = engine.next(line_.now().time_since_epoch());
        if (step.kind == polling::Step::Kind::Done)
            return result;
        if (step.kind == polling::Step::Kind::RoundEnd) {
            line_.sleepUntil(
                Clock::time_point(std::chrono::duration_cast<Clock::duration>(step.due)));
            if (interruptRequested())
                return result;
            continue;
        }
        setStation(step.station);
        const int s = step.stationIndex;
        const int i = step.channelIndex;
        const QString at = several ? QStringLiteral("station %1 ").arg(step.station) : QString();
        if (step.round < 0) {
            engine.sent();
            const Presented t = read(typeItem, step.request, -1);
            engine.answer(outcomeOf(t, step.request), typeOf(t));
            if (t.code != ExitOk)
                return fail(t.code,
                            QStringLiteral("%1CH%2 input type: %3")
                                .arg(at)
                                .arg(step.channel + 1)
                                .arg(t.error),
                            step.station);
            continue;
        }
        if (!begun) {
            begun = true;
            countsAtEnd.on = several || o_.stats;
            if (!o_.json)
                print(QStringLiteral("timestamp,station,channel,value,unit,status"));
        }
        if (step.kind == polling::Step::Kind::TypeRead) {
            reopenIfDue();
            typeAsked = true;
            if (!line_.isOpen()) {
                engine.answer(polling::Outcome::PortError);
                continue;
            }
            engine.sent();
            const Presented t = read(typeItem, step.request, -1);
            if (t.code == ExitInterrupted || interruptRequested())
                return result;
            engine.answer(outcomeOf(t, step.request), typeOf(t));
            continue;
        }
        if (!typeAsked)
            reopenIfDue();
        typeAsked = false;
        const bool lost = o_.reconnect && !line_.isOpen();
        Presented notAsked;
        notAsked.code = ExitPort;
        notAsked.error =
            QStringLiteral("not asked: the port is lost (%1); opening it again").arg(lostBecause);
        // The samples of the step: one, or a block read's channels.
        QList<Presented> taken;
        QList<device::ReadStatus> statuses;
        if (step.kind == polling::Step::Kind::NotAsked) {
            // The station did not answer a read of this round: the rest of
            // its round is not asked.
            Presented silent;
            silent.code = ExitNoReply;
            const int from = step.unansweredChannel + 1;
            const QString what =
                step.unansweredChannel < 0 ? QString::fromLatin1(item->name)
                : step.unansweredCount > 1
                    ? QStringLiteral("CH%1-CH%2").arg(from).arg(from + step.unansweredCount - 1)
                    : QStringLiteral("CH%1").arg(from);
            silent.error =
                QStringLiteral("not asked: station %1 silent in this round (no reply to %2%3)")
                    .arg(step.station)
                    .arg(what, step.unanswered == polling::Step::Kind::TypeRead
                                   ? QStringLiteral("'s input type")
                                   : QString());
            taken = QList<Presented>(step.channelCount, silent);
            statuses = engine.skip();
        } else if (step.isBlock()) {
            polling::Outcome transaction = polling::Outcome::PortError;
            if (lost) {
                taken = QList<Presented>(step.channelCount, notAsked);
            } else {
                engine.sent();
                const Exchange ex = exchange(step.request.frame());
                if (ex.code == ExitInterrupted || interruptRequested())
                    return result;
                const QByteArray& got =
                    ex.code == ExitOk || ex.outcome == Outcome::Exception ? ex.reply : ex.received;
                transaction = polling::outcomeOf(ex.outcome, step.request, got);
                if (transaction == polling::Outcome::Reading) {
                    for (int k = 0; k < step.channelCount; ++k) {
                        const auto one = device::channelReply(step.request, ex.reply, k);
                        taken << present(*item, *one, engine.inputType(s, i + k));
                    }
                } else {
                    // A frame with a right CRC that is not the block's reply:
                    // the module answered it wrongly (Mismatch), or another
                    // station's frame came (Foreign).
                    const bool wrong = transaction == polling::Outcome::Mismatch ||
                                       transaction == polling::Outcome::Foreign;
                    Presented p;
                    p.code = wrong ? ExitBadReply : ex.code;
                    p.error = wrong ? QStringLiteral("the reply does not answer the request: sent "
                                                     "%1, reply %2")
                                          .arg(codec::GetHEXString(step.request.frame()),
                                               codec::GetHEXString(got))
                                    : ex.error;
                    taken = QList<Presented>(step.channelCount, p);
                }
            }
            const bool unknown = engine.blockReads(s) == polling::BlockReads::Unknown;
            QList<polling::Outcome> each;
            for (const Presented& p : taken)
                each << outcomeOf(p.code);
            statuses = engine.answerBlock(transaction, each);
            if (unknown && o_.trace && engine.blockReads(s) == polling::BlockReads::Used)
                message(QStringLiteral("# station %1 answers CH%2-CH%3 in one read")
                            .arg(step.station)
                            .arg(step.channel + 1)
                            .arg(step.channel + step.channelCount));
            if (statuses.isEmpty()) {
                // Refused or answered wrongly: single reads from now on,
                // beginning with this round's channels.
                if (o_.trace)
                    message(QStringLiteral("# station %1 does not answer CH%2-CH%3 in one read "
                                           "(%4): one read a channel from now on")
                                .arg(step.station)
                                .arg(step.channel + 1)
                                .arg(step.channel + step.channelCount)
                                .arg(taken.value(0).error));
                continue;
            }
        } else {
            Presented p = notAsked;
            if (!lost) {
                engine.sent();
                p = read(*item, step.request, engine.inputType(s, i));
            }
            if (p.code == ExitInterrupted || interruptRequested())
                return result;
            statuses << engine.answer(outcomeOf(p, step.request));
            taken << p;
        }
        for (int k = 0; k < taken.size(); ++k) {
            Presented p = taken[k];
            const int channel = step.channel < 0 ? -1 : step.channel + k;
            const int type = engine.inputType(s, i + k);
            if (reading)
                p.unit = rangeUnitOfType(type);
            const QString status = device::statusWord(statuses[k]);
            const QString stamp = isoTimestamp(QDateTime::currentDateTime());
            const QString ch = channel < 0 ? QString() : QString::number(channel + 1);
            if (p.code != ExitOk) {
                // A failed sample is a row of its own, with its status; the
                // reason goes to standard error.
                message(QStringLiteral("tk40m: %1 %2%3: %4")
                            .arg(stamp, at,
                                 ch.isEmpty() ? QString::fromLatin1(item->name)
                                              : QStringLiteral("CH") + ch,
                                 p.error));
                result = p.code;
            }
            const QString unit = p.code == ExitOk                                ? p.unit
                                 : item->presentation == Presentation::Converter ? unitOfType(type)
                                 : reading ? rangeUnitOfType(type)
                                           : QString::fromUtf8(item->unit);
            if (o_.json) {
                QJsonObject o;
                o.insert(QStringLiteral("timestamp"), stamp);
                o.insert(QStringLiteral("station"), step.station);
                if (channel >= 0)
                    o.insert(QStringLiteral("channel"), channel + 1);
                if (p.code == ExitOk) {
                    o.insert(QStringLiteral("value"), jsonValue(p.value));
                    if (!p.raw.isEmpty())
                        o.insert(QStringLiteral("raw"), jsonValue(p.raw));
                } else {
                    o.insert(QStringLiteral("value"), QJsonValue());
                    o.insert(QStringLiteral("error"), p.error);
                    o.insert(QStringLiteral("exit"), int(p.code));
                }
                o.insert(QStringLiteral("unit"), unit);
                o.insert(QStringLiteral("status"), status);
                printJson(o);
            } else {
                print(QStringLiteral("%1,%2,%3,%4,%5,%6")
                          .arg(stamp, QString::number(station()), ch,
                               p.code == ExitOk ? p.value : QString(), unit, status));
            }
            if (outputFailed_)
                return result;
            if (p.code == ExitPort && o_.reconnect) {
                if (line_.isOpen())
                    portLost(p.error);
            }
        }
        // A lost port ends the poll after every row of the step: a block
        // read's channels each have theirs.
        if (!o_.reconnect && !taken.isEmpty() && taken.last().code == ExitPort)
            return result;
    }
}

// ---------------------------------------------------------------------------
// Scan and types.

int Client::cmdScan()
{
    QStringList devices;
    QMap<QString, QString> comName;
    if (o_.args.isEmpty() && !o_.port.isEmpty()) {
        // -p names the one port to scan.
        QString error;
        const auto d = resolvePort(o_.port, &error);
        if (!d)
            return fail(ExitUsage, error);
        devices << *d;
        if (*d != o_.port)
            comName.insert(*d, o_.port.toUpper());
    } else if (o_.args.isEmpty()) {
        const serial::PortMap map =
            serial::buildPortMap(serial::presentSerialDevices(), consolePortOverrides());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            devices << it.value();
            comName.insert(it.value(), QStringLiteral("COM%1").arg(it.key()));
        }
        if (devices.isEmpty())
            return fail(ExitNotFound, QStringLiteral("no serial ports found"));
    } else {
        for (const QString& a : o_.args) {
            QString error;
            const auto d = resolvePort(a, &error);
            if (!d)
                return fail(ExitUsage, error);
            devices << *d;
            if (*d != a)
                comName.insert(*d, a.toUpper());
        }
    }
    // The rates of the console's detection, the most common first: a module
    // at a usual rate is found with one or two probes.
    QList<qint32> rates{9600, 19200, 115200, 38400, 57600, 4800};
    for (const QString& r : cAutoComm::BaudListText.split(QLatin1Char(','))) {
        if (!rates.contains(r.toInt()))
            rates << r.toInt();
    }
    // Without -t, each probe waits ScanWait for the start of an answer (see
    // the README: well above a module's turnaround and a USB adapter's
    // latency timer) instead of the 500 ms of a request.
    if (!o_.given.contains(QStringLiteral("--timeout")))
        tx_.setTimeout(ScanWait);
    const QByteArray probe =
        codec::appendCrc(codec::GetByteArrForHexString(cAutoComm::ProbeText, QStringLiteral(" "))
                             .value_or(QByteArray()));
    // At each rate one probe decides: the next rate is the retry.
    tx_.setRetries(0);

    // Parities, unless --parity names one: none first (the module's
    // factory setting), then even and odd, at each rate before the next.
    const QList<Parity> parities = o_.given.contains(QStringLiteral("--parity"))
                                       ? QList<Parity>{o_.line.parity}
                                       : QList<Parity>{Parity::None, Parity::Even, Parity::Odd};
    const auto probeWait = tx_.timeout();
    // Whether `bytes` hold an answer to the probe (any station, a right CRC).
    const auto probeAnswer = [&](const QByteArray& bytes) -> std::optional<int> {
        const auto shape = ReplyShape::of(probe);
        for (int pos = 0; pos + modbus::ExceptionReplyLength <= bytes.size(); ++pos) {
            for (const int len : {shape->length, modbus::ExceptionReplyLength}) {
                const QByteArray f = bytes.mid(pos, len);
                if (f.size() == len && (quint8(f[1]) & ~modbus::ExceptionBit) == 0x03 &&
                    (len == modbus::ExceptionReplyLength) == bool(quint8(f[1]) & 0x80) &&
                    codec::CheckCRC(f, len))
                    return pos;
            }
        }
        return std::nullopt;
    };
    bool lateSeen = false;

    for (const QString& device : devices) {
        // A network port is taken as given: its gateway holds the rate.
        const bool network = codec::looksLikeNetworkAddress(device);
        // Every rate at 1 stop bit, then again at 2 (unless --stop names
        // one): a module set to 2 is found after the usual ones.
        QList<LineSettings> tried;
        if (network) {
            tried << o_.line;
        } else {
            const QList<int> stops = o_.given.contains(QStringLiteral("--stop"))
                                         ? QList<int>{o_.line.stopBits}
                                         : QList<int>{1, 2};
            for (const int stop : stops) {
                for (const qint32 rate : rates) {
                    LineSettings t = o_.line;
                    t.baud = rate;
                    t.stopBits = stop;
                    tried << t;
                }
            }
        }
        const QList<Parity> triedParities = network ? QList<Parity>{o_.line.parity} : parities;
        for (const LineSettings& at : tried) {
            for (const Parity parity : triedParities) {
                // With one rate to try, the retries are affordable.
                tx_.setRetries(network ? o_.retries : 0);
                tx_.setTimeout(probeWait);
                if (interruptRequested())
                    return fail(ExitInterrupted, QStringLiteral("interrupted"));
                LineSettings s = at;
                s.parity = parity;
                QString error;
                const bool ready = line_.isOpen() && device_ == device
                                       ? line_.configure(s, &error)
                                       : openPort(device, s, &error);
                // A late answer at the last rate can't frame at this one.
                tx_.forgetOutstanding();
                if (!ready) {
                    message(QStringLiteral("scan: %1: %2").arg(device, error));
                    line_.close();
                    goto nextDevice;
                }
                // A find takes two answers at this rate and parity: a late
                // answer of a probe at the rate before (a line that carries any
                // rate) can give one, never two, as a module answers one request
                // at a time. A silent first probe moves on at once.
                int answers = 0;
                TransactionResult r;
                std::chrono::nanoseconds wait = probeWait;
                for (int k = 0; k < 3 && answers < 2; ++k) {
                    tx_.setTimeout(wait);
                    r = tx_.run(probe);
                    if (r.outcome == Outcome::LineLost) {
                        message(QStringLiteral("scan: %1: %2").arg(device, r.error));
                        line_.close();
                        goto nextDevice;
                    }
                    if (r.outcome == Outcome::Interrupted)
                        return fail(ExitInterrupted, QStringLiteral("interrupted"));
                    if (r.outcome == Outcome::Reply || r.outcome == Outcome::Exception) {
                        ++answers;
                        // The module is done with its answer before it is asked
                        // again (a request that meets its answer is not heard).
                        tx_.readUntilQuiet(modbus::interFrameSilence(s.baud, s.charTime()) * 2,
                                           line_.now() + wait, &error);
                        continue;
                    }
                    // Quiet on the line before the next probe: a module slower
                    // than the wait answers now, at the rate it was asked at,
                    // and is not taken for one at the next rate.
                    const QByteArray late =
                        tx_.readUntilQuiet(wait, line_.now() + wait * 10, &error);
                    if (!error.isEmpty()) {
                        message(QStringLiteral("scan: %1: %2").arg(device, error));
                        line_.close();
                        goto nextDevice;
                    }
                    if (const auto at = probeAnswer(late)) {
                        // A late answer to this probe: the next waits twice as
                        // long as this one took to start.
                        const auto start = tx_.lastReceived() - s.charTime() * (late.size() - *at) -
                                           tx_.lastRequestEnd();
                        wait = std::max<std::chrono::nanoseconds>(wait, start * 2);
                        lateSeen = true;
                        ++answers;
                        message(QStringLiteral("scan: %1 at %2: a late answer (%3 ms after the "
                                               "probe); asking again with a wait of %4 ms")
                                    .arg(device, rateText(s))
                                    .arg(millis(start), 0, 'f', 1)
                                    .arg(millis(wait), 0, 'f', 1));
                        continue;
                    }
                    if (answers == 0)
                        break;
                }
                if (answers < 2) {
                    lateSeen |= answers == 1;
                    message(QStringLiteral("scan: %1 at %2: %3")
                                .arg(device, rateText(s),
                                     answers == 1 ? QStringLiteral("one answer, but no second: not "
                                                                   "taken")
                                     : r.outcome == Outcome::BadCrc
                                         ? QStringLiteral("answer with a wrong CRC")
                                     : r.outcome == Outcome::Collision
                                         // At a rate not the module's its
                                         // answer comes as garbage too.
                                         ? QStringLiteral("bytes that are no answer (a module "
                                                          "at another rate, several modules "
                                                          "answering, or noise)")
                                         : QStringLiteral("no answer")));
                    continue;
                }
                // The module answers the probe under address 0; its own address is
                // asked for at station 0 too, which every module answers.
                tx_.setRetries(o_.retries);
                tx_.setTimeout(std::max<std::chrono::nanoseconds>(wait, o_.timeout));
                setStation(0);
                const Presented st = read(*findItem(QStringLiteral("station")), -1, -1);
                const QString station = st.code == ExitOk ? st.value : QStringLiteral("unknown");
                const QString com = comName.value(device);
                if (o_.trace &&
                    (device.startsWith(QLatin1String("/dev/pts/")) || !line_.parityKept()))
                    message(
                        QStringLiteral("# %1 is a pseudo-terminal, which carries no parity bit: "
                                       "the parity found (%2) need not be the module's")
                            .arg(device, s.text()));
                if (o_.json) {
                    QJsonObject o;
                    o.insert(QStringLiteral("port"), device);
                    if (!com.isEmpty())
                        o.insert(QStringLiteral("com"), com);
                    o.insert(QStringLiteral("baud"), s.baud);
                    o.insert(QStringLiteral("line"), s.text());
                    o.insert(QStringLiteral("station"), jsonValue(station));
                    o.insert(QStringLiteral("reply"), codec::GetHEXString(r.reply));
                    printJson(o);
                } else {
                    const QString named =
                        com.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(com);
                    print(QStringLiteral("found: %1%2 at %3, station %4")
                              .arg(device, named, s.text(), station));
                }
                return ExitOk;
            }
        }
    nextDevice:;
    }
    if (lateSeen)
        message(QStringLiteral("scan: an answer came that could not be confirmed (a module "
                               "slower than the wait?): give a longer --timeout"));
    return fail(ExitNotFound,
                QStringLiteral("no module answered on %1").arg(devices.join(QStringLiteral(", "))));
}

int Client::cmdTypes()
{
    if (!o_.args.isEmpty())
        return fail(ExitUsage, QStringLiteral("types takes no arguments"));
    const QStringList names = device::inputTypeNames();
    QJsonArray arr;
    // One index serves the names, the table of codes and unitOfType(), so all three must keep the
    // same order. No port is opened.
    for (int i = 0; i < names.size(); ++i) {
        const int code = device::InputTypes[i].code;
        if (o_.json) {
            QJsonObject o;
            o.insert(QStringLiteral("name"), names[i]);
            o.insert(QStringLiteral("code"), code);
            o.insert(QStringLiteral("unit"), unitOfType(i));
            arr.append(o);
        } else {
            // The code is padded to two hex digits, so 5 is shown as 0x05. The final trim removes
            // the blank that is left when a type has no unit.
            print(QStringLiteral("%1 0x%2 %3")
                      .arg(names[i].leftJustified(9))
                      .arg(code, 2, 16, QLatin1Char('0'))
                      .arg(unitOfType(i))
                      .trimmed());
        }
    }
    // Unlike the other commands this prints one array for the whole list, after the loop, so
    // printJson(), which takes an object, does not fit.
    if (o_.json)
        print(QString::fromUtf8(QJsonDocument(arr).toJson(QJsonDocument::Compact)));
    return ExitOk;
}

void Client::printStats()
{
    // Works on a copy, as it is sorted below. An empty list has to return early, since there would
    // be no first or last element to show.
    std::vector<std::chrono::nanoseconds> l = tx_.latencies();
    if (l.empty()) {
        message(QStringLiteral("stats: no transactions"));
        return;
    }
    std::sort(l.begin(), l.end());
    // Picks the element at the fraction q of the sorted list, with the index cut to the last one.
    // With 10 latencies the median is index 5, the sixth value, and p95 is index 9, the largest.
    const auto at = [&](double q) {
        return l[std::min(l.size() - 1, size_t(q * double(l.size())))];
    };
    // Runs from the first request to the last completion, pauses included, so the rate is not
    // simply the inverse of the latency: 50 transactions in 2000 ms give 25.0 per second. A span
    // of zero gives a rate of 0 and avoids the division.
    const double span = millis(tx_.lastDone() - tx_.firstSent());
    message(QStringLiteral("stats: transactions %1, median %2 ms, p95 %3 ms, min %4 ms, "
                           "max %5 ms, %6 transactions/s")
                .arg(l.size())
                .arg(millis(at(0.5)), 0, 'f', 3)
                .arg(millis(at(0.95)), 0, 'f', 3)
                .arg(millis(l.front()), 0, 'f', 3)
                .arg(millis(l.back()), 0, 'f', 3)
                .arg(span > 0 ? double(l.size()) * 1000.0 / span : 0.0, 0, 'f', 1));
}

} // namespace cli
