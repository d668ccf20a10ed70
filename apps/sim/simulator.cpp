/*
 * Turns the command line into settings for one or more simulated Modbus modules, and decides what
 * each module sends back for a received frame. parseOptions() checks the arguments and keeps
 * station-specific settings as text; moduleOptions() then expands the result into one Options per
 * module, the form the Simulator constructor takes. onFrame() returns a Transmission that the
 * caller has to play out, while command() changes the same module, fault and option state between
 * frames. The caller passes the time in as `now`, so nothing here reads a clock.
 */
#include "simulator.h"

#include "inputtypes.h"
#include "network.h"

#include "codec.h"
#include "registers.h"

#include <QCommandLineParser>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace sim
{

namespace
{

// Reads a time from 0 to 600000 ms and keeps its fraction, rounded to whole microseconds: "2.5"
// gives 2500. A negative or larger value, or text that doesn't convert, gives nothing.
std::optional<std::chrono::microseconds> parseMillis(const QString& text)
{
    bool ok = false;
    const double ms = text.toDouble(&ok);
    if (!ok || ms < 0 || ms > 600000)
        return std::nullopt;
    return std::chrono::microseconds(qint64(std::llround(ms * 1000.0)));
}

/// "1", "2,4", "all" → channels 0..3.
std::optional<std::array<bool, 4>> parseChannels(const QString& text)
{
    std::array<bool, 4> chs{{false, false, false, false}};
    if (text.trimmed().toLower() == QLatin1String("all"))
        return std::array<bool, 4>{{true, true, true, true}};
    // Empty parts are dropped, so "1,,3" means the same as "1,3". A lone comma leaves no part and
    // is refused instead of being read as no channels.
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;
    for (const QString& p : parts) {
        bool ok = false;
        const int ch = p.trimmed().toInt(&ok);
        if (!ok || ch < 1 || ch > 4)
            return std::nullopt;
        // Channels count from 1 in the text and from 0 in the array: "2,4" sets elements 1 and 3.
        // Naming a channel twice does no harm.
        chs[ch - 1] = true;
    }
    return chs;
}

// Doesn't trim, since command() passes single words already split at blanks. Another word gives
// nothing, so that the caller can tell a typing error from "off".
std::optional<bool> parseOnOff(const QString& text)
{
    const QString t = text.toLower();
    if (t == QLatin1String("on") || t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("off") || t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// One digit per channel, CH1 first: an open sensor on CH2 alone gives "0100".
QString openText(const Module& m)
{
    QString s;
    for (int ch = 0; ch < device::ChannelCount; ++ch)
        s += m.openSensor(ch) ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

} // namespace

// Defaults and ranges are written out by hand here, so a change to them in Options or in the
// parsers has to be repeated in this text.
QString usage()
{
    return QStringLiteral(
        "Usage: tk40m-sim [options]\n"
        "Simulated TK40-M transmitter module (Modbus RTU slave) on a pseudo-terminal\n"
        "and, when asked, behind a network gateway.\n"
        "Prints the terminal's device path as the first line of its output.\n"
        "\n"
        "  --link PATH            make a symlink PATH to the terminal (removed on exit)\n"
        "  --baud RATE            module baud rate: 1200 2400 4800 9600 19200 38400\n"
        "                         43000 56000 57600 115200 (default 9600)\n"
        "  --parity none|odd|even module parity (default none)\n"
        "  --stop 1|1.5|2         module stop bits (default 1)\n"
        "  --station N            station address 1..247 (default 1)\n"
        "  --stations LIST        several modules on one line, by station: 1,2,7 or\n"
        "                         1-4,7 (up to 247; a station twice: two modules there)\n"
        "  --station-OPTION STATIONS:VALUE\n"
        "                         a setting of the modules at STATIONS only, for OPTION\n"
        "                         baud, parity, stop, turnaround, boot, fault,\n"
        "                         open-sensor, mismatch, types, id, seed; e.g.\n"
        "                         --station-baud 7:19200, --station-turnaround 7:80,\n"
        "                         --station-fault 2-3:noreply (repeatable)\n"
        "  --turnaround MS        pause before a reply, ms (default 3)\n"
        "  --fault KIND[:ARG]     fault switch: none, noreply, badcrc, split:MS,\n"
        "                         noise-before:N, noise-after:N, flood:N, restart-mid,\n"
        "                         exception:CODE, echo-value, wrong-transaction,\n"
        "                         noreply-writes (writes carried out, never answered),\n"
        "                         other-station:N (the reply under station N);\n"
        "                         ':once' for the next reply only\n"
        "  --open-sensor LIST     channels with an open sensor: 1,3 or all\n"
        "  --mismatch silent|noise  on wrong line settings stay silent (default) or\n"
        "                         answer with noise\n"
        "  --types A,B,C,D        input type codes of CH1..CH4 in hex (default 00,10,42,23)\n"
        "  --id N                 hardware random number (default: random; several\n"
        "                         modules are numbered N, N+1, ...)\n"
        "  --seed N               seed of the drift (default: random)\n"
        "  --no-drift             readings stay still\n"
        "  --error CH,OFFSET,GAIN,NOISE  channel CH (1..4, all) reads reading x GAIN +\n"
        "                         OFFSET, with noise within +-NOISE (from --seed);\n"
        "                         repeatable\n"
        "  --boot MS              deaf time after a restart (default 0)\n"
        "  --tcp [ADDR]:PORT      also serve the line as RTU frames over TCP\n"
        "                         (ADDR an IP literal, default 127.0.0.1; port 0: any)\n"
        "  --modbus-tcp [ADDR]:PORT  also serve it as a Modbus TCP gateway (unit id =\n"
        "                         station); each listener's address is printed on a\n"
        "                         line of its own after the terminal's path\n"
        "  --no-pty               no pseudo-terminal: the listeners only\n"
        "  --echo                 the line echoes every request back at once, as an\n"
        "                         adapter with local echo does (control: echo on|off)\n"
        "  --control PATH         Unix socket taking text commands (see 'help')\n"
        "  --verbose              log every frame on standard error\n"
        "  --help                 this text\n"
        "  --version              the version\n"
        "\n"
        "Signals: SIGUSR1 toggles 'noreply', SIGUSR2 toggles an open sensor on all\n"
        "channels, SIGINT/SIGTERM stop.\n");
}

namespace
{

/// OFFSET GAIN NOISE of a channel's reading error: numbers, the noise not
/// negative, the gain not 0.
std::optional<ChannelError> parseError(const QStringList& words)
{
    // The callers have already cut off the channel, so exactly three words must remain.
    if (words.size() != 3)
        return std::nullopt;
    bool ok[3] = {false, false, false};
    ChannelError e;
    e.offset = words[0].toDouble(&ok[0]);
    e.gain = words[1].toDouble(&ok[1]);
    e.noise = words[2].toDouble(&ok[2]);
    if (!ok[0] || !ok[1] || !ok[2] || !std::isfinite(e.offset) || !std::isfinite(e.gain) ||
        !std::isfinite(e.noise) || e.noise < 0 || e.gain == 0)
        return std::nullopt;
    return e;
}

/// Applies one valued setting to `o`; the message when the value is wrong.
std::optional<QString> applySetting(Options& o, const QString& option, const QString& value)
{
    // `option` comes without dashes, and serves both a plain option and the part after
    // "--station-". A refused value can leave `o` partly changed, because "types" stores each code
    // as soon as it passes; a caller that gets a message has to drop `o`, as parseOptions() does.
    const QString name = QLatin1String("--") + option;
    if (option == QLatin1String("baud")) {
        bool ok = false;
        const int baud = value.toInt(&ok);
        // The rate must have a code and that code must lead back to a rate; a number known in one
        // direction only is refused.
        if (!ok || !baudCodeOf(baud) || !baudOfCode(*baudCodeOf(baud)))
            return QStringLiteral("not a baud rate of the module: %1").arg(value);
        o.module.line.baud = baud;
    } else if (option == QLatin1String("parity")) {
        const auto p = parseParity(value);
        if (!p)
            return QStringLiteral("parity must be none, odd or even: %1").arg(value);
        o.module.line.parity = *p;
    } else if (option == QLatin1String("stop")) {
        const auto s = parseStopBits(value);
        if (!s)
            return QStringLiteral("stop bits must be 1, 1.5 or 2: %1").arg(value);
        o.module.line.stop = *s;
    } else if (option == QLatin1String("station")) {
        bool ok = false;
        const int st = value.toInt(&ok);
        if (!ok || st < 1 || st > 247)
            return QStringLiteral("station must be 1..247: %1").arg(value);
        o.module.station = quint8(st);
    } else if (option == QLatin1String("turnaround")) {
        const auto t = parseMillis(value);
        if (!t)
            return QStringLiteral("not a time in ms: %1").arg(value);
        o.turnaround = *t;
    } else if (option == QLatin1String("boot")) {
        const auto t = parseMillis(value);
        if (!t)
            return QStringLiteral("not a time in ms: %1").arg(value);
        // The boot time is held in whole milliseconds and the cast truncates: "2.7" becomes 2700
        // microseconds and then 2 ms. The turnaround keeps its microseconds.
        o.boot = std::chrono::duration_cast<std::chrono::milliseconds>(*t);
    } else if (option == QLatin1String("fault")) {
        QString why;
        // Colons become blanks so that the option and the control command can share parseFault():
        // "split:20:once" turns into the words split, 20 and once.
        const QStringList words = QString(value)
                                      .replace(QLatin1Char(':'), QLatin1Char(' '))
                                      .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const auto f = parseFault(words, &why);
        if (!f)
            return why;
        o.fault = *f;
    } else if (option == QLatin1String("open-sensor")) {
        const auto chs = parseChannels(value);
        if (!chs)
            return QStringLiteral("channels are 1..4 or all: %1").arg(value);
        o.openSensor = *chs;
    } else if (option == QLatin1String("mismatch")) {
        if (value == QLatin1String("noise"))
            o.noiseOnMismatch = true;
        else if (value == QLatin1String("silent"))
            o.noiseOnMismatch = false;
        else
            return QStringLiteral("--mismatch is silent or noise: %1").arg(value);
    } else if (option == QLatin1String("types")) {
        const QStringList codes = value.split(QLatin1Char(','));
        // Empty parts count here, unlike in parseChannels(). "00,,42,23" has four parts and fails
        // at the empty one, instead of moving the later codes to other channels.
        if (codes.size() != device::ChannelCount)
            return QStringLiteral("--types needs four codes");
        for (int ch = 0; ch < device::ChannelCount; ++ch) {
            bool ok = false;
            // Base 16 needs no prefix: "42" is 0x42, or 66. Fitting in a byte is not enough;
            // inputType() must know the code as well.
            const int code = codes[ch].trimmed().toInt(&ok, 16);
            if (!ok || code < 0 || code > 0xFF || !inputType(quint8(code)))
                return QStringLiteral("not an input type code: %1").arg(codes[ch]);
            o.module.inputTypes[ch] = quint8(code);
        }
    } else if (option == QLatin1String("error")) {
        const QStringList w = value.split(QLatin1Char(','));
        // The size test guards w[0] and w.mid(1). Since commas separate the fields, the channel is
        // one number or "all", not a list: "2,1.5,1,0" gives element 1 an offset of 1.5, a gain of
        // 1 and no noise.
        const auto e = w.size() == 4 ? parseError(w.mid(1)) : std::nullopt;
        const auto chs = w.size() == 4 ? parseChannels(w[0]) : std::nullopt;
        if (!e || !chs)
            return QStringLiteral(
                       "--error needs CH,OFFSET,GAIN,NOISE (2,1.5,1,0 or all,0,1.02,0.1): %1")
                .arg(value);
        // Channels not named keep what an earlier --error gave them, which is what makes the
        // option repeatable.
        for (int ch = 0; ch < device::ChannelCount; ++ch)
            if ((*chs)[ch])
                o.module.errors[ch] = *e;
    } else if (option == QLatin1String("id") || option == QLatin1String("seed")) {
        bool ok = false;
        // Base 0 goes by the prefix: "0x10" is 16, and "010" is octal 8. The id must fit in 16
        // bits, while the seed may use all 32.
        const uint n = value.toUInt(&ok, 0);
        if (!ok || (option == QLatin1String("id") && n > 0xFFFF))
            return QStringLiteral("%1: bad number %2").arg(name, value);
        if (option == QLatin1String("id")) {
            o.module.hardwareId = quint16(n);
            // Tells moduleOptions() to number the further modules on from this id. A --station-id
            // sets the flag on a copy only, so it starts no such numbering.
            o.idGiven = true;
        } else {
            o.module.seed = n;
        }
    } else {
        return QStringLiteral("unknown option: %1").arg(name);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<quint8>> parseStations(const QString& text,
                                                 const std::vector<quint8>& all)
{
    // "all" counts only when the caller supplies the stations it stands for, and only on its own:
    // "all,7" goes on to the number check and fails there.
    if (!all.empty() && text.trimmed().toLower() == QLatin1String("all"))
        return all;
    std::vector<quint8> out;
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString& part : parts) {
        // A single number splits into one part that serves as both ends, so "7" is the range 7 to
        // 7, and "1-4,7" gives 1, 2, 3, 4, 7. An empty part or a leading minus leaves an empty end
        // and is refused, as is a range running backwards.
        const QStringList ends = part.trimmed().split(QLatin1Char('-'));
        if (ends.size() > 2)
            return std::nullopt;
        bool okFirst = false, okLast = false;
        const int first = ends.first().trimmed().toInt(&okFirst);
        const int last = ends.last().trimmed().toInt(&okLast);
        if (!okFirst || !okLast || first < 1 || last > 247 || first > last)
            return std::nullopt;
        for (int st = first; st <= last; ++st)
            out.push_back(quint8(st));
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

std::vector<Options> moduleOptions(const Options& options)
{
    // With no list there is one module at the common station, so the result has at least one
    // entry. When there is a list, --station has no effect.
    std::vector<quint8> stations = options.stations;
    if (stations.empty())
        stations.push_back(options.module.station);
    std::vector<Options> out;
    out.reserve(stations.size());
    std::random_device idSource;
    for (size_t i = 0; i < stations.size(); ++i) {
        Options o = options;
        // Each result describes a single module, so the lists are emptied. Expanding such a result
        // again would give just the same module.
        o.stations.clear();
        o.stationSettings.clear();
        o.module.station = stations[i];
        // The first module keeps the numbers given (or drawn) for it; the
        // others get their own, numbered on from --id when it was given.
        if (i > 0) {
            // The sum is cut to 16 bits and wraps: with --id 65535 the second module gets 0.
            // Without --id each further module draws a random number, while seeds are counted on
            // in either case.
            o.module.hardwareId =
                options.idGiven ? quint16(options.module.hardwareId + i) : quint16(idSource());
            o.module.seed = options.module.seed + quint32(i);
        }
        // Applied last and in the order given, so these win over the common settings and over the
        // id and seed numbered above, and a later one wins over an earlier one. Two modules at the
        // same station both get the setting; a station that isn't on the line is passed over
        // silently.
        for (const StationSetting& s : options.stationSettings) {
            if (std::find(s.stations.begin(), s.stations.end(), stations[i]) != s.stations.end())
                applySetting(o, s.option, s.value); // checked when parsed
        }
        out.push_back(o);
    }
    return out;
}

std::optional<Options> parseOptions(const QStringList& args, QString* error, bool* help)
{
    Options o;
    std::random_device seedSource;
    // Random defaults, drawn before any option is read so that --seed and --id can overwrite them.
    o.module.seed = seedSource();
    o.module.hardwareId = quint16(seedSource());
    if (help)
        *help = false;
    auto fail = [error](const QString& text) -> std::optional<Options> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    // The options that take a value, with what the message says they need.
    static const std::pair<const char*, const char*> Valued[] = {
        {"link", "a path"},
        {"control", "a path"},
        {"baud", "a rate"},
        {"parity", "none, odd or even"},
        {"stop", "1, 1.5 or 2"},
        {"station", "a number"},
        {"stations", "a list of stations"},
        {"turnaround", "milliseconds"},
        {"boot", "milliseconds"},
        {"fault", "a fault"},
        {"open-sensor", "channels"},
        {"mismatch", "silent or noise"},
        {"types", "four type codes"},
        {"id", "a number"},
        {"seed", "a number"},
        {"error", "CH,OFFSET,GAIN,NOISE"},
        {"tcp", "ADDR:PORT"},
        {"modbus-tcp", "ADDR:PORT"},
        {"station-baud", "STATIONS:RATE"},
        {"station-parity", "STATIONS:PARITY"},
        {"station-stop", "STATIONS:BITS"},
        {"station-turnaround", "STATIONS:MS"},
        {"station-boot", "STATIONS:MS"},
        {"station-fault", "STATIONS:FAULT"},
        {"station-open-sensor", "STATIONS:CHANNELS"},
        {"station-mismatch", "STATIONS:silent|noise"},
        {"station-types", "STATIONS:A,B,C,D"},
        {"station-id", "STATIONS:N"},
        {"station-seed", "STATIONS:N"},
        {"station-error", "STATIONS:CH,OFFSET,GAIN,NOISE"},
    };
    QCommandLineParser parser;
    // In this mode "-baud" means the same as "--baud", instead of a row of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QString()});
    parser.addOption({{QStringLiteral("v"), QStringLiteral("verbose")}, QString()});
    parser.addOption({QStringLiteral("no-drift"), QString()});
    parser.addOption({QStringLiteral("no-pty"), QString()});
    parser.addOption({QStringLiteral("echo"), QString()});
    for (const auto& [name, what] : Valued)
        parser.addOption({QString::fromLatin1(name), QString(), QString::fromLatin1(what)});
    // A flag given a value ("--no-drift=1") ignores it.
    QStringList given;
    // The parser reports an error when an option declared without a value is given one, so the
    // "=1" is cut off before it sees the argument.
    for (const QString& a : args) {
        const QString name = a.section(QLatin1Char('='), 0, 0);
        const bool flag = name == QLatin1String("--no-drift") ||
                          name == QLatin1String("--no-pty") || name == QLatin1String("--verbose") ||
                          name == QLatin1String("--echo") || name == QLatin1String("--help");
        given << (flag && a.startsWith(QLatin1String("--")) ? name : a);
    }
    // parse() takes the first element for the program's name, hence the extra one. Unlike
    // process() it reports a failure to the caller and doesn't end the program.
    const bool parsed = parser.parse(QStringList{QStringLiteral("tk40m-sim")} + given);
    // Tested before the parse result, so --help wins even next to an unknown option. The options
    // returned are then only the defaults; the caller must look at `help` before using them.
    if (parser.isSet(QStringLiteral("help"))) {
        if (help)
            *help = true;
        return o;
    }
    if (!parsed) {
        // The first argument that names no option, else the option left
        // without its value at the end.
        for (const QString& a : args) {
            // Brings the argument into the form the parser lists names in: "--bogus=3" and
            // "-bogus" both become "bogus".
            const QString n =
                a.section(QLatin1Char('='), 0, 0).mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
            if (a.startsWith(QLatin1Char('-')) && !parser.optionNames().contains(n) &&
                parser.unknownOptionNames().contains(n))
                return fail(QStringLiteral("unknown option: %1").arg(a));
        }
        // The parser takes whatever follows a valued option as its value, even another option, so
        // only the last argument can be left without one.
        for (const auto& [name, what] : Valued) {
            if (args.last() == QLatin1String("--") + QLatin1String(name))
                return fail(QStringLiteral("%1 needs %2").arg(args.last(), QLatin1String(what)));
        }
        return fail(parser.errorText());
    }
    // A stray word, such as the second one in "--baud 9600 19200", belongs to no option and is
    // refused too.
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unknown option: %1").arg(parser.positionalArguments().first()));
    // Each option in the order given, so that the first wrong one is told
    // and a repeated one counts as the last.
    QHash<QString, int> seen;
    // optionNames() lists a repeated option once for each time it was given, and `seen` picks the
    // matching value: for "--baud 9600 --baud 19200" the first pass takes 9600 and the second
    // 19200. Flags have no values and get an empty string.
    for (const QString& found : parser.optionNames()) {
        const QString name = QLatin1String("--") + found;
        const QString value = parser.values(found).value(seen[found]++);
        auto needs = [&](const char* what) {
            return fail(QStringLiteral("%1 needs %2").arg(name, QLatin1String(what)));
        };
        if (name == QLatin1String("--no-drift")) {
            o.module.drift = false;
        } else if (name == QLatin1String("--verbose") || name == QLatin1String("--v")) {
            // The parser reports a name as it was typed, so the short form arrives as "v" and not
            // as "verbose".
            o.verbose = true;
        } else if (name == QLatin1String("--link")) {
            // "--link=" passes the parser with an empty value, so it has to be caught here.
            if (value.isEmpty())
                return needs("a path");
            o.link = value;
        } else if (name == QLatin1String("--control")) {
            if (value.isEmpty())
                return needs("a path");
            o.control = value;
        } else if (name == QLatin1String("--no-pty")) {
            o.noPty = true;
        } else if (name == QLatin1String("--echo")) {
            o.echo = true;
        } else if (name == QLatin1String("--tcp") || name == QLatin1String("--modbus-tcp")) {
            QString why;
            // The address is only checked at this point; the options keep the text as given.
            if (!parseListenAddress(value, &why))
                return fail(QStringLiteral("%1: %2").arg(name, why));
            (name == QLatin1String("--tcp") ? o.tcp : o.modbusTcp) = value;
        } else if (name == QLatin1String("--stations")) {
            const auto list = parseStations(value);
            // Repeats count towards the limit, because each entry is a module of its own.
            if (!list || list->size() > 247)
                return fail(QStringLiteral("--stations needs a list of up to 247 stations "
                                           "1..247 (1,2,7 or 1-4,7): %1")
                                .arg(value));
            o.stations = *list;
        } else if (found.startsWith(QLatin1String("station-"))) {
            // "station-" is eight characters long, so "station-baud" leaves "baud", the name
            // applySetting() knows.
            const QString option = found.mid(8);
            // Only the first colon separates, because a fault may contain more: "2-3:split:20"
            // gives stations 2 and 3 the value "split:20". With no colon, or one at the very
            // start, there are no stations and the option is refused.
            const int colon = value.indexOf(QLatin1Char(':'));
            const auto list =
                colon > 0 ? parseStations(value.left(colon)) : std::optional<std::vector<quint8>>();
            if (!list)
                return fail(QStringLiteral("%1 needs STATIONS:VALUE (7:19200, 1-4,7:19200): %2")
                                .arg(name, value));
            // Tries the value on a copy, so that a wrong one is reported now while the common
            // settings stay as they are. moduleOptions() applies the stored text later and ignores
            // the result, so a setting must not be stored without passing this test.
            Options check = o;
            if (const auto why = applySetting(check, option, value.mid(colon + 1)))
                return fail(QStringLiteral("%1: %2").arg(name, *why));
            o.stationSettings.push_back({*list, option, value.mid(colon + 1)});
        } else if (const auto why = applySetting(o, found, value)) {
            return fail(*why);
        }
    }
    // Has to wait until the loop is done, since --tcp may come after --no-pty.
    if (o.noPty && o.tcp.isEmpty() && o.modbusTcp.isEmpty())
        return fail(QStringLiteral("--no-pty needs --tcp or --modbus-tcp"));
    return o;
}

// The random source for noise and faults starts from the module's seed, altered so that the two
// don't start from the same number; a given --seed therefore repeats both. The open sensors are
// not part of ModuleConfig and are set one by one.
Simulator::Simulator(const Options& options, Millis now)
    : options_(options), module_(options.module, now), fault_(options.fault),
      rng_(options.module.seed ^ 0x5EEDu)
{
    for (int ch = 0; ch < device::ChannelCount; ++ch)
        module_.setOpenSensor(ch, options.openSensor[ch]);
}

void Simulator::restartNow(Millis now)
{
    // The module is deaf from now until bootedAt_, which is itself no longer included: a restart
    // at 2000 ms with --boot 500 loses a frame at 2499 ms and hears one at 2500. With the default
    // of 0 there is no deaf time.
    module_.restart(now);
    bootedAt_ = now + options_.boot;
}

Transmission Simulator::onFrame(const QByteArray& frame, const std::optional<LineSettings>& farEnd,
                                Millis now)
{
    Transmission t;
    t.line = module_.line();
    t.turnaround = options_.turnaround;
    // A plan without chunks is silence. This return and the next two come before the fault
    // switches and handle(), so such a frame changes nothing in the module and doesn't use up a
    // ':once' fault.
    if (deafUntilBooted(now))
        return t;
    if (farEnd && !lineMatches(module_.line(), *farEnd)) {
        // The module hears garbage and its answer, if any, is garbage to the
        // far end; a real module at another rate mostly stays silent.
        if (options_.noiseOnMismatch)
            t.plan.chunks.push_back({{}, noise(7, rng_)});
        return t;
    }
    // Requests to other stations pass by; the drift catches up when the
    // module is next asked (247 modules on a line stay cheap).
    if (!frame.isEmpty() && quint8(frame[0]) != 0 && quint8(frame[0]) != module_.station())
        return t;
    // An armed fault waits for the next write the module is asked; until
    // then the module answers normally.
    if (fault_.fromWrite && module_.addressed(frame) && frame.size() > 1 &&
        quint8(frame[1]) == device::WriteSingle)
        fault_.fromWrite = false;
    // Copied after the test above, so the write that ends the waiting is already met by the fault.
    // The copy also keeps its values when consumeOnce() resets fault_ during this call.
    const Fault active = fault_.fromWrite ? Fault{} : fault_;
    // Called only where there was a reply to send, change or hold back. A frame the module leaves
    // unanswered doesn't use up a ':once' fault.
    auto consumeOnce = [this, active] {
        if (active.once)
            fault_ = Fault{};
    };
    if (active.kind == FaultKind::Exception) {
        // The exception is built from the request alone and handle() is not reached, so a write
        // answered this way is not carried out.
        if (module_.addressed(frame)) {
            t.plan.chunks.push_back({{}, Module::exceptionReply(frame, quint8(active.arg))});
            consumeOnce();
        }
        return t;
    }
    // Eight bytes make a whole RTU read request: station, function, two bytes each for start and
    // count, and the CRC. Other lengths are left to the module.
    if (active.kind == FaultKind::SingleReads && module_.addressed(frame) && frame.size() == 8 &&
        (quint8(frame[1]) == device::ReadHolding || quint8(frame[1]) == device::ReadInput)) {
        // High byte first: 0x01 0x02 gives 0x0102, or 258. The casts to quint8 matter because char
        // may be signed, and a byte from 0x80 up would otherwise spread its sign over the high
        // byte.
        const quint16 start = quint16(quint8(frame[2]) << 8 | quint8(frame[3]));
        const quint16 count = quint16(quint8(frame[4]) << 8 | quint8(frame[5]));
        // A 32-bit value is read as its pair of registers.
        const bool wide =
            start == device::RegTemp100 ||
            (start >= device::BaseAd32 && start < device::BaseAd32 + device::ChannelCount);
        // A count of 2 passes only at the start of a 32-bit value, and a larger one is answered
        // with exception 0x03 without reaching the module. A read that passes goes on to handle(),
        // and its normal reply uses up ':once' as well.
        if (count > 2 || (count == 2 && !wide)) {
            t.plan.chunks.push_back({{}, Module::exceptionReply(frame, 0x03)});
            consumeOnce();
            return t;
        }
    }
    const Outcome o = module_.handle(frame, now);
    // Stands before the test for a reply, so that a request which restarts the module without an
    // answer starts the deaf time too. A restart that follows the reply comes through
    // restartNow().
    if (o.restarted)
        bootedAt_ = now + options_.boot;
    if (!o.reply)
        return t;
    if (active.kind == FaultKind::NoReplyWrites && frame.size() > 1 && quint8(frame[1]) == 0x06) {
        // Carried out, never answered.
        consumeOnce();
        return t;
    }
    // Replaces the settings noted at the top, because the request just handled may have changed
    // the module's own; the reply goes out at those that handle() names for it.
    t.line = o.replyLine;
    t.plan = planReply(*o.reply, active, rng_);
    consumeOnce();
    return t;
}

QString Simulator::command(const QString& line, Millis now, RunnerAction* action)
{
    // Cleared first, so that a refused command leaves no earlier action for the caller to carry
    // out.
    if (action)
        *action = RunnerAction::None;
    QStringList w = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (w.isEmpty())
        return QStringLiteral("error: empty command");
    // From here on `w` holds only the arguments, still in the case they were typed; just the
    // command word is lowered.
    const QString cmd = w.takeFirst().toLower();
    const QString ok = QStringLiteral("ok");
    auto error = [](const QString& text) { return QStringLiteral("error: ") + text; };
    // Comes before the commands are told apart, so each of them works on a module carried forward
    // to `now`, even when no frame has arrived for a while.
    module_.advance(now);

    if (cmd == QLatin1String("help")) {
        return QStringLiteral(
            "ok commands: status | fault KIND [ARG] [once] | open-sensor CH|all on|off | "
            "turnaround MS | mismatch silent|noise | drift on|off | signal CH VALUE | "
            "error CH|all OFFSET GAIN NOISE | "
            "module-temp C | read 3|4 REG | restart | echo on|off | unplug | plug | quit; on a "
            "line of "
            "several modules all but the last three take the stations last (7, 1-4,7, all)");
    }
    if (cmd == QLatin1String("status")) {
        // Blanks separate the fields, so they are removed from the line settings and turned into
        // colons in the fault, as on the command line. The turnaround is shown in ms: 2500
        // microseconds print as 2.5. The path goes in by a second arg() call, so a percent sign in
        // it is not taken for a placeholder.
        return QStringLiteral("ok line=%1 station=%2 stored-line=%3 stored-station=%4 "
                              "fault=%5 turnaround=%6 mismatch=%7 open=%8 drift=%9 pty=%10")
            .arg(QString(module_.line().text()).remove(QLatin1Char(' ')),
                 QString::number(module_.station()),
                 QString(module_.storedLine().text()).remove(QLatin1Char(' ')),
                 QString::number(module_.storedStation()),
                 QString(faultText(fault_)).replace(QLatin1Char(' '), QLatin1Char(':')),
                 QString::number(options_.turnaround.count() / 1000.0),
                 options_.noiseOnMismatch ? QStringLiteral("noise") : QStringLiteral("silent"),
                 openText(module_), module_.drift() ? QStringLiteral("on") : QStringLiteral("off"))
            .arg(ptyPath_);
    }
    if (cmd == QLatin1String("fault")) {
        QString why;
        const auto f = parseFault(w, &why);
        if (!f)
            return error(why);
        // Replaces the current fault as a whole, including one not yet used up or still waiting
        // for a write. onFrame() goes by it from the next frame on.
        fault_ = *f;
        return ok;
    }
    if (cmd == QLatin1String("open-sensor")) {
        if (w.size() != 2)
            return error(QStringLiteral("open-sensor CH|all on|off"));
        // A list works here as well: "open-sensor 1,3 on" opens elements 0 and 2 and leaves the
        // other channels as they were.
        const auto chs = parseChannels(w[0]);
        const auto on = parseOnOff(w[1]);
        if (!chs || !on)
            return error(QStringLiteral("open-sensor CH|all on|off"));
        for (int ch = 0; ch < device::ChannelCount; ++ch)
            if ((*chs)[ch])
                module_.setOpenSensor(ch, *on);
        return ok;
    }
    if (cmd == QLatin1String("turnaround")) {
        const auto t = w.size() == 1 ? parseMillis(w[0]) : std::nullopt;
        if (!t)
            return error(QStringLiteral("turnaround MS"));
        // onFrame() copies this into each Transmission, so a reply already planned keeps its old
        // pause.
        options_.turnaround = *t;
        return ok;
    }
    if (cmd == QLatin1String("mismatch")) {
        // Compared as typed, so "Noise" is refused, whereas on and off are accepted in either
        // case.
        if (w.size() != 1 || (w[0] != QLatin1String("silent") && w[0] != QLatin1String("noise")))
            return error(QStringLiteral("mismatch silent|noise"));
        options_.noiseOnMismatch = w[0] == QLatin1String("noise");
        return ok;
    }
    if (cmd == QLatin1String("drift")) {
        const auto on = w.size() == 1 ? parseOnOff(w[0]) : std::nullopt;
        if (!on)
            return error(QStringLiteral("drift on|off"));
        module_.setDrift(*on);
        return ok;
    }
    if (cmd == QLatin1String("signal") || cmd == QLatin1String("module-temp")) {
        // The value is the last word in both commands, so one conversion serves both, and the
        // channel is looked at only when two words are needed: "signal 2 21.5" sets element 1 to
        // 21.5.
        const int need = cmd == QLatin1String("signal") ? 2 : 1;
        if (w.size() != need)
            return error(cmd == QLatin1String("signal") ? QStringLiteral("signal CH VALUE")
                                                        : QStringLiteral("module-temp C"));
        bool okNum = false;
        const double v = w.last().toDouble(&okNum);
        if (!okNum)
            return error(QStringLiteral("not a number: %1").arg(w.last()));
        if (need == 1) {
            module_.setModuleTemperature(v);
            return ok;
        }
        bool okCh = false;
        const int ch = w[0].toInt(&okCh);
        if (!okCh || ch < 1 || ch > 4)
            return error(QStringLiteral("channel must be 1..4"));
        module_.setSignal(ch - 1, v);
        return ok;
    }
    if (cmd == QLatin1String("error")) {
        // Words are split at blanks here, not at commas as for --error, so the channel may be a
        // list: "error 1,3 0.5 1 0" sets elements 0 and 2.
        const auto chs = w.size() == 4 ? parseChannels(w[0]) : std::nullopt;
        const auto e = w.size() == 4 ? parseError(w.mid(1)) : std::nullopt;
        if (!chs || !e)
            return error(QStringLiteral("error CH|all OFFSET GAIN NOISE (noise >= 0, gain not 0)"));
        for (int ch = 0; ch < device::ChannelCount; ++ch)
            if ((*chs)[ch])
                module_.setError(ch, *e);
        return ok;
    }
    if (cmd == QLatin1String("read")) {
        bool okFn = false, okReg = false;
        const int fn = w.size() == 2 ? w[0].toInt(&okFn) : 0;
        // Base 0 lets the register be given in hex: "0x10" is 16. The module is asked directly and
        // not through onFrame(), so faults, deaf time and line settings play no part in the
        // answer.
        const uint reg = w.size() == 2 ? w[1].toUInt(&okReg, 0) : 0;
        if (!okFn || !okReg || (fn != 3 && fn != 4) || reg > 0xFFFF)
            return error(QStringLiteral("read 3|4 REG"));
        const auto v =
            fn == 3 ? module_.holdingRegister(quint16(reg)) : module_.inputRegister(quint16(reg));
        // A 32-bit value starting at this register takes precedence over the single register and
        // is given whole. It is tried before the test of `v`, so it is answered even if
        // holdingRegister() has nothing there.
        if (fn == 3) {
            if (const auto v32 = module_.value32(quint16(reg)))
                return QStringLiteral("ok %1").arg(*v32);
        }
        if (!v)
            return error(QStringLiteral("no such register"));
        return QStringLiteral("ok %1").arg(*v);
    }
    if (cmd == QLatin1String("restart")) {
        restartNow(now);
        return ok;
    }
    if (cmd == QLatin1String("unplug") || cmd == QLatin1String("hangup")) {
        // Only the request is passed on; the "ok" is returned before the caller has acted on it.
        // The same holds for plug and quit below, and a null `action` drops the request.
        if (action)
            *action = RunnerAction::Unplug;
        return ok;
    }
    if (cmd == QLatin1String("plug")) {
        if (action)
            *action = RunnerAction::Plug;
        return ok;
    }
    if (cmd == QLatin1String("quit")) {
        if (action)
            *action = RunnerAction::Quit;
        return ok;
    }
    return error(QStringLiteral("unknown command: %1").arg(cmd));
}

} // namespace sim
