/*
 * Turns the words of the command line into an Options value, or into one error text that names the
 * first thing wrong. The table OptionSpecs feeds the Qt parser, the lookup specOf() and the error
 * texts. parseArguments() hides number-like words from the parser, lets it split options from
 * words, then checks the options one by one in the order typed and takes the first remaining word
 * as the command. parseCommandLine() wraps it for main(): it prints the error, as a JSON line too
 * when asked, and returns nothing. usageText() builds the help from a fixed text and the item
 * list.
 */
#include "options.h"

#include "codec.h"
#include "items.h"

#include <QCommandLineParser>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <limits>

namespace cli
{

namespace
{

/// A word that looks like a negative or fractional number is a value, not an
/// option: "write offset -1.5".
bool isNumberWord(const QString& w)
{
    // Looks at the first two characters only, so "-1.5", "-.5" and also "-5abc" count as words.
    // This works because no short name in OptionSpecs is a digit or a dot; adding such an option
    // would make it unreachable.
    static const QRegularExpression re(QStringLiteral("^-[0-9.]"));
    return re.match(w).hasMatch();
}

/// The client's options: long name, short name, and what a value must be
/// (nullptr for a flag).
struct OptionSpec {
    const char* name;
    const char* shortName;
    // Also the end of the sentence "--port needs ..." shown when the value is left out, so it must
    // read well after "needs".
    const char* needs;
};

// The one list of accepted options. A new row is at once known to the parser, but it also needs a
// branch in the chain of parseArguments(), or the option is accepted and only noted in `given`,
// and a line in usageText(), which isn't built from this table.
const OptionSpec OptionSpecs[] = {
    {"help", "h", nullptr},
    {"version", nullptr, nullptr},
    {"json", nullptr, nullptr},
    {"trace", nullptr, nullptr},
    {"stats", nullptr, nullptr},
    {"port", "p", "a device path, COMn or a network address"},
    {"baud", "b", "a baud rate"},
    {"parity", nullptr, "none, odd or even"},
    {"stop", nullptr, "1 or 2"},
    {"station", "a", "a station address"},
    {"timeout", "t", "milliseconds"},
    {"retries", "r", "a count"},
    {"gap", nullptr, "milliseconds"},
    {"echo", nullptr, "auto, on or off"},
    {"channel", "c", "a channel 1..4"},
    {"type", nullptr, "an input type"},
    {"item", nullptr, "an item"},
    {"interval", "i", "milliseconds"},
    {"count", "n", "a count"},
    {"repeat", nullptr, "a count"},
    {"verify", nullptr, nullptr},
    {"from", nullptr, "a station 1..247"},
    {"to", nullptr, "a station 1..247"},
    {"bauds", nullptr, "a list of baud rates"},
    {"parities", nullptr, "a list of none, odd, even"},
    {"csv", nullptr, nullptr},
    {"reconnect", nullptr, nullptr},
    {"new-station", nullptr, "a station address"},
    {"trim", nullptr, nullptr},
    {"reference-from", nullptr, "a command"},
    {"certificate", nullptr, "a file name"},
    {"operator", nullptr, "a name"},
    {"reference", nullptr, "a text"},
    {"environment", nullptr, "a text"},
    {"standard", nullptr, "INSTRUMENT;SERIAL;CERTIFICATE;DUE;U"},
    {"instrument", nullptr, "TAG;SERIAL;LOCATION"},
    {"no-record", nullptr, nullptr},
    {"db", nullptr, "a file or postgresql://USER@HOST[:PORT]/DBNAME"},
    {"id", nullptr, "a module ID 0..65535"},
    {"since", nullptr, "a date or time"},
    {"kind", nullptr, "config-apply, provision, verification or survey"},
};

/// The option `arg` names as typed ("--port", "-p"), or nullptr.
const OptionSpec* specOf(const QString& arg)
{
    // Compares the whole word, dashes included: "--p" or "-port" finds nothing. Callers cut off a
    // "=value" part before they ask.
    for (const OptionSpec& spec : OptionSpecs) {
        if (arg == QLatin1String("--") + QLatin1String(spec.name) ||
            (spec.shortName && arg == QLatin1String("-") + QLatin1String(spec.shortName)))
            return &spec;
    }
    return nullptr;
}

/// Marks a word hidden from the parser's option syntax.
const QString WordMark = QStringLiteral("\x01");

// Reads a whole decimal number within min..max, both included. Blanks around it are dropped, so
// the parts of "9600, 19200" pass; empty text, "12.5", trailing letters and numbers too big for 64
// bits give nullopt.
std::optional<qint64> wholeIn(const QString& text, qint64 min, qint64 max)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max)
        return std::nullopt;
    return v;
}

} // namespace

// Reads a channel list into indexes 0..3, the form the requests take, from the numbers 1..4 a
// technician types. The order given is kept and a repeated channel counts once: "3,CH1,3" gives 2,
// 0. One bad part refuses the whole list.
std::optional<QList<int>> parseChannels(const QString& text)
{
    QList<int> out;
    if (text.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return QList<int>{0, 1, 2, 3};
    // Empty parts are kept by the split and then fail as numbers, so "1,,3", "1," and an empty
    // text are refused rather than shortened.
    const QStringList parts = text.split(QLatin1Char(','));
    for (QString p : parts) {
        p = p.trimmed();
        // The prefix is dropped in either case, "CH2" or "ch2"; what is left must still be a
        // number 1..4, so "CH" alone is refused.
        if (p.startsWith(QLatin1String("CH"), Qt::CaseInsensitive))
            p = p.mid(2);
        const auto n = wholeIn(p, 1, 4);
        if (!n)
            return std::nullopt;
        if (!out.contains(int(*n) - 1))
            out << int(*n) - 1;
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// `args` comes without the program name. `error` must not be null: each refusal writes to it
// through fail() before nullopt is returned, and it stays untouched on success.
std::optional<Options> parseArguments(const QStringList& args, QString* error)
{
    Options o;
    auto fail = [error](const QString& text) -> std::optional<Options> {
        *error = text;
        return std::nullopt;
    };
    // Used through parse(), which reports a failure to the caller instead of printing and ending
    // the process. Thus this function decides the wording, and parseCommandLine() the output. Help
    // and version are plain flags here for the same reason.
    QCommandLineParser parser;
    for (const OptionSpec& spec : OptionSpecs) {
        QStringList names{QString::fromLatin1(spec.name)};
        if (spec.shortName)
            names.prepend(QString::fromLatin1(spec.shortName));
        // To Qt, a value name that isn't empty means that the option takes a value; the word
        // "value" itself is never shown, since the help text comes from usageText().
        parser.addOption(spec.needs ? QCommandLineOption(names, QString(), QStringLiteral("value"))
                                    : QCommandLineOption(names));
    }
    // A word that looks like a negative number ("write offset -1.5") or a
    // lone "-" is a word, not an option: it goes through the parser hidden,
    // as does a flag given a value ("--json=1"), which the flag ignores.
    QStringList hidden;
    // Set once "--" is met. From there on the parser itself takes every argument as a word, so
    // nothing more needs hiding and no "=..." is cut off.
    bool onlyWords = false;
    for (const QString& a : args) {
        // Option values pass here as well: in "--gap -1" the "-1" is marked, taken by the parser
        // as the value of --gap, and unmarked before the range check refuses it.
        if (!onlyWords && (isNumberWord(a) || a == QLatin1String("-"))) {
            // The mark makes the word start with something other than a dash, which is all the
            // parser goes by. Without it "-1.5" would be read as a group of short options.
            hidden << WordMark + a;
            continue;
        }
        onlyWords = onlyWords || a == QLatin1String("--");
        // Only the part before the first "=" is looked up, so "--json=1" finds the flag --json and
        // loses its "=1", while "--port=COM3" finds an option with a value and goes through whole.
        const OptionSpec* spec = onlyWords ? nullptr : specOf(a.section(QLatin1Char('='), 0, 0));
        hidden << (spec && !spec->needs && a.contains(QLatin1Char('='))
                       ? a.section(QLatin1Char('='), 0, 0)
                       : a);
    }
    // Undoes the hiding. Everything taken back from the parser, option values and words alike, has
    // to go through this, or the mark would end up in file names, values and messages.
    auto shown = [](QString w) { return w.startsWith(WordMark) ? w.mid(WordMark.size()) : w; };
    if (!parser.parse(QStringList{QStringLiteral("tk40m")} + hidden)) {
        // The first argument that names no option, else the option left
        // without its value at the end.
        for (const QString& a : args) {
            // What follows "--" is a word even with a leading dash, so it can't be the unknown
            // option.
            if (a == QLatin1String("--"))
                break;
            // Leaves out the lone "-" and number words, which were hidden from the parser and so
            // can't have caused the failure.
            if (a.startsWith(QLatin1Char('-')) && a != QLatin1String("-") && !isNumberWord(a) &&
                !specOf(a.section(QLatin1Char('='), 0, 0)))
                return fail(QStringLiteral("unknown option %1").arg(codec::quoted(a, QChar())));
        }
        // The list can't be empty here, as a parse without arguments doesn't fail. An option that
        // needs a value takes the next argument whatever it looks like, so the value can only be
        // missing when the option comes last: "read id --port" gives "--port needs a device path,
        // ...".
        if (const OptionSpec* spec = specOf(args.last()); spec && spec->needs)
            return fail(QStringLiteral("%1 needs %2").arg(args.last(), QLatin1String(spec->needs)));
        // For failures that neither check above explains, Qt's own text is used.
        return fail(parser.errorText());
    }
    // Each option in the order given, so that the first wrong one is told
    // and a repeated one counts as the last.
    QHash<QString, int> seen;
    // optionNames() repeats a name for each time it was typed and gives it as typed, without
    // dashes: "-b 9600 --baud 19200" yields "b", then "baud".
    for (const QString& found : parser.optionNames()) {
        const QString name = (found.size() == 1 ? QLatin1String("-") : QLatin1String("--")) + found;
        // Never null here: the parser recognizes only names registered from OptionSpecs, and the
        // dashes put back above match the name's form, one for a single letter and two for a
        // longer name.
        const OptionSpec& spec = *specOf(name);
        const QString lng = QLatin1String("--") + QLatin1String(spec.name);
        // Notes the long name once, whichever form was typed, so that later code can tell an
        // option given from one left at its default.
        if (!o.given.contains(lng))
            o.given << lng;
        // values() returns the values of all spellings together, in order, and the count picks the
        // one for this occurrence. With "-b 9600 --baud 19200" the first round gets 9600 and the
        // second 19200. A flag has no values, so value() yields an empty string.
        QString value = shown(parser.values(found).value(seen[lng]++));
        auto is = [&](const char* l) { return lng == QLatin1String(l); };
        // Names the option as the user typed it, "-b" or "--baud", not by its long name.
        auto bad = [&](const QString& what) {
            return fail(
                QStringLiteral("%1 must be %2, not %3").arg(name, what, codec::quoted(value)));
        };

        // Each branch only stores; nothing is acted on here. The loop goes on after --help or
        // --version, so a wrong value elsewhere on the line still refuses the whole command line.
        if (is("--help")) {
            o.help = true;
        } else if (is("--version")) {
            o.version = true;
        } else if (is("--json")) {
            o.json = true;
        } else if (is("--trace")) {
            o.trace = true;
        } else if (is("--stats")) {
            o.stats = true;
        } else if (is("--from") || is("--to")) {
            // Station 0, which --station may carry, is outside a survey: only 1..247 are single
            // addresses.
            const auto v = wholeIn(value, 1, 247);
            if (!v)
                return bad(QStringLiteral("a station 1..247"));
            (is("--from") ? o.from : o.to) = int(*v);
        } else if (is("--bauds")) {
            // Drops the default or the list of an earlier --bauds, so a repeated option replaces
            // the list instead of adding to it.
            o.bauds.clear();
            for (const QString& b : value.split(QLatin1Char(','))) {
                // The same limits as for --baud. Any whole rate between them passes, not just the
                // module's own rates, and the upper limit fits the qint32 it is stored in.
                const auto v = wholeIn(b, 50, 4000000);
                if (!v)
                    return bad(QStringLiteral("a list of baud rates (9600,19200)"));
                o.bauds << qint32(*v);
            }
        } else if (is("--parities")) {
            // Cleared for the same reason as the rates. Each part is trimmed and may be in upper
            // case, so "None, EVEN" is accepted; an empty part is not.
            o.parities.clear();
            for (const QString& w : value.split(QLatin1Char(','))) {
                const QString p = w.trimmed().toLower();
                if (p == QLatin1String("none"))
                    o.parities << Parity::None;
                else if (p == QLatin1String("odd"))
                    o.parities << Parity::Odd;
                else if (p == QLatin1String("even"))
                    o.parities << Parity::Even;
                else
                    return bad(QStringLiteral("a list of none, odd, even"));
            }
        } else if (is("--csv")) {
            o.csv = true;
        } else if (is("--reconnect")) {
            o.reconnect = true;
        } else if (is("--verify")) {
            o.verify = true;
        } else if (is("--new-station")) {
            // Kept as typed, like the other options stored as plain text: no range or form is
            // checked at this point, so whoever uses the value has to do it.
            o.newStation = value;
        } else if (is("--trim")) {
            o.trim = true;
        } else if (is("--reference-from")) {
            o.referenceFrom = value;
        } else if (is("--certificate")) {
            o.certificate = value;
        } else if (is("--operator")) {
            o.operatorName = value;
        } else if (is("--reference")) {
            o.referenceText = value;
        } else if (is("--environment")) {
            o.environment = value;
        } else if (is("--standard")) {
            o.standard = value;
        } else if (is("--instrument")) {
            o.instrument = value;
        } else if (is("--no-record")) {
            // The one flag that switches something off: records are kept unless this is given.
            o.record = false;
        } else if (is("--db")) {
            o.db = value;
        } else if (is("--id")) {
            // 0 is a valid ID, so a filter on module 0 must not be taken for no filter.
            const auto v = wholeIn(value, 0, 65535);
            if (!v)
                return bad(QStringLiteral("a module ID 0..65535"));
            o.moduleId = int(*v);
        } else if (is("--since")) {
            o.since = value;
        } else if (is("--kind")) {
            o.kind = value;
        } else if (is("--port")) {
            o.port = value;
        } else if (is("--baud")) {
            const auto v = wholeIn(value, 50, 4000000);
            if (!v)
                return bad(QStringLiteral("a baud rate"));
            o.line.baud = qint32(*v);
        } else if (is("--parity")) {
            const QString p = value.toLower();
            if (p == QLatin1String("none"))
                o.line.parity = Parity::None;
            else if (p == QLatin1String("odd"))
                o.line.parity = Parity::Odd;
            else if (p == QLatin1String("even"))
                o.line.parity = Parity::Even;
            else
                return bad(QStringLiteral("none, odd or even"));
        } else if (is("--stop")) {
            // Compared as text, so that 1.5 can get an answer of its own below: it is a setting
            // the module can be given with a write, but not one the PC's port can be opened with.
            if (value == QLatin1String("1") || value == QLatin1String("1.0"))
                o.line.stopBits = 1;
            else if (value == QLatin1String("2") || value == QLatin1String("2.0"))
                o.line.stopBits = 2;
            else if (value == QLatin1String("1.5"))
                return fail(QStringLiteral("--stop 1.5: serial ports on this system offer 1 or 2 "
                                           "stop bits only"));
            else
                return bad(QStringLiteral("1 or 2"));
        } else if (is("--station")) {
            // Stays text because its form depends on the command: one address 0..247, or for
            // config diff and apply a list such as "1-4,7".
            o.station = value;
        } else if (is("--timeout")) {
            // At least 1 ms, since 0 would leave no time for a reply; at most 600000 ms, which is
            // ten minutes.
            const auto v = wholeIn(value, 1, 600000);
            if (!v)
                return bad(QStringLiteral("1..600000 ms"));
            o.timeout = std::chrono::milliseconds(*v);
        } else if (is("--retries")) {
            // Counts the tries after the first: 0 sends a request once, the default 2 up to three
            // times.
            const auto v = wholeIn(value, 0, 100);
            if (!v)
                return bad(QStringLiteral("0..100"));
            o.retries = int(*v);
        } else if (is("--gap")) {
            bool ok = false;
            // Read as a decimal number, unlike the other times, because gaps at high rates are
            // fractions of milliseconds.
            const double ms = value.toDouble(&ok);
            if (!ok || ms < 0 || ms > 1000)
                return bad(QStringLiteral("0..1000 ms"));
            // Kept in microseconds so that the fraction survives: 1.75 ms becomes 1750. Anything
            // finer than a microsecond is cut off, not rounded.
            o.gap = std::chrono::microseconds(qint64(ms * 1000));
        } else if (is("--echo")) {
            // Must be in lower case, unlike --parity, which is lowered first.
            if (value == QLatin1String("auto"))
                o.echo = Options::Echo::Auto;
            else if (value == QLatin1String("on"))
                o.echo = Options::Echo::On;
            else if (value == QLatin1String("off"))
                o.echo = Options::Echo::Off;
            else
                return bad(QStringLiteral("auto, on or off"));
        } else if (is("--channel")) {
            // Stays text because poll and verify take a list or "all" where other commands take
            // one channel; parseChannels() reads such a list.
            o.channels = value;
        } else if (is("--type")) {
            o.type = value;
        } else if (is("--item")) {
            o.item = value;
        } else if (is("--interval")) {
            // 0 is allowed and means no wait between samples; the upper limit is 24 hours.
            const auto v = wholeIn(value, 0, 86400000);
            if (!v)
                return bad(QStringLiteral("0..86400000 ms"));
            o.interval = std::chrono::milliseconds(*v);
        } else if (is("--count")) {
            // Bounded only by the 64-bit type, so that a poll may run as long as wanted; a number
            // too big for the type is refused, not wrapped.
            const auto v = wholeIn(value, 1, std::numeric_limits<qint64>::max());
            if (!v)
                return bad(QStringLiteral("a count of 1 or more"));
            o.count = *v;
        } else if (is("--repeat")) {
            // The upper limit keeps the number well within the int it is stored in.
            const auto v = wholeIn(value, 1, 100000000);
            if (!v)
                return bad(QStringLiteral("a count of 1 or more"));
            o.repeat = int(*v);
        }
    }
    QStringList words;
    for (const QString& w : parser.positionalArguments())
        words << shown(w);
    // Only the command is lowered, so "READ" works as "read". The words after it keep their case,
    // as they may be file names or port paths. Whether the command exists isn't checked here.
    if (!words.isEmpty())
        o.command = words.takeFirst().toLower();
    o.args = words;
    // --help and --version stand alone; anything else needs a command. Empty arguments end here
    // too, with "no command given".
    if (!o.help && !o.version && o.command.isEmpty())
        return fail(QStringLiteral("no command given"));
    return o;
}

// Looks at the raw arguments, because after a failed parse there are no Options to ask. It stops
// at "--", after which "--json" would be a plain word.
bool wantsJson(const QStringList& args)
{
    for (const QString& a : args) {
        if (a == QLatin1String("--"))
            return false;
        if (a == QLatin1String("--json"))
            return true;
    }
    return false;
}

// Only the two item lists are built at run time, from items(). The commands, options, defaults and
// exit codes are fixed text, to be kept in step by hand with OptionSpecs, the defaults in Options
// and ExitCode.
QString usageText()
{
    QString moduleItems;
    QString channelItems;
    for (const Item& item : items()) {
        // "r " has a trailing blank so that both marks are two characters wide and the help column
        // stays aligned.
        const QString rw = item.writable() ? QStringLiteral("rw") : QStringLiteral("r ");
        // Names are padded to 24 characters: "temperature" has 11 and gets 13 blanks. A longer
        // name isn't cut but pushes its line out of the column.
        const QString line = QStringLiteral("    %1 %2  %3\n")
                                 .arg(QString::fromLatin1(item.name).leftJustified(24), rw,
                                      QString::fromUtf8(item.help));
        (item.perChannel ? channelItems : moduleItems) += line;
    }
    // %1 and %2 are the only places to fill in. Both are replaced in one arg() call, so a "%2"
    // inside an item's help would be left as it is; two calls in a row would replace it. A new
    // percent sign followed by a digit in this text would be taken as a place too.
    return QStringLiteral(
               "Usage: tk40m --port PORT [options] COMMAND [ARGS]\n"
               "Reads, writes and tests a TK40-M transmitter module over Modbus RTU.\n"
               "\n"
               "Commands:\n"
               "  read ITEM [--channel N] [--repeat N]   read a setting or reading\n"
               "  write ITEM [--channel N] VALUE          write a setting\n"
               "  reset-comm                             back to 9600 8N1, station 1 (within\n"
               "                                         2 s of the module's power-up)\n"
               "  restart                                restart the module\n"
               "  dump                                   every setting and reading, all "
               "channels\n"
               "  poll [--channel LIST] [--item ITEM] [--interval MS] [--count N]\n"
               "       [--reconnect]\n"
               "                                         CSV lines: timestamp,station,channel,\n"
               "                                         value,unit,status\n"
               "  scan [PORT...]                         find the module: ports x rates\n"
               "                                         300..115200 (default: every port)\n"
               "  types                                  the input types and their codes\n"
               "  survey [--from N] [--to N] [--bauds LIST] [--parities LIST] [--csv]\n"
               "                                         every station of a range (1..247) at\n"
               "                                         each rate and parity: ID, input types\n"
               "  config save FILE                       the module's settings into a file\n"
               "  config diff FILE                       what differs between file and module\n"
               "                                         (exit 9 when something does)\n"
               "  config apply FILE [--verify]           write what differs, line settings last;\n"
               "                                         --verify reads it all back\n"
               "  provision FILE --new-station N         a module at 9600 8N1 station 1: apply,\n"
               "                                         verify, one JSON record\n"
               "  verify PLAN [--channel LIST] [--trim] [--reference-from CMD]\n"
               "         [--certificate FILE] [--operator NAME] [--reference TEXT]\n"
               "         [--environment TEXT] [--standard S] [--instrument I]\n"
               "                                         verify the channels against a plan's\n"
               "                                         points; --trim adjusts the zero where\n"
               "                                         the plan allows (exit 9: fails)\n"
               "  records list [--id N] [--station N] [--since DATE] [--kind K]\n"
               "                                         the jobs kept: config-apply, provision\n"
               "  records show JOB                       one job: every field, settings, points\n"
               "  records export --csv|--json [FILE]     the jobs (the same filters) as CSV or\n"
               "                                         JSON, to FILE or standard output\n"
               "  records check                          the chain of seals: every ended job as\n"
               "                                         it was sealed (exit 9 names the first\n"
               "                                         job changed, removed or put in)\n"
               "  records sync                           sends the records kept in the local\n"
               "                                         spool when their place was unreachable\n"
               "\n"
               "Items of the module:\n%1"
               "Items of a channel (--channel 1..4):\n%2"
               "\n"
               "Line options:\n"
               "  -p, --port PORT       device path (/dev/ttyUSB0) or COMn, numbered as in the\n"
               "                        console; tcp://HOST:PORT (RTU over TCP) or\n"
               "                        modbus-tcp://HOST:PORT (Modbus TCP, unit id = station)\n"
               "  -b, --baud RATE       PC baud rate (default 9600)\n"
               "      --parity P        none, odd, even (default none)\n"
               "      --stop N          stop bits 1 or 2 (default 1)\n"
               "  -a, --station N       station address 0..247 (default 1; 0 reaches any module);\n"
               "                        config diff/apply take a list (1,2,5 or 1-4,7)\n"
               "  -t, --timeout MS      response time-out (default 500)\n"
               "  -r, --retries N       tries after the first when no good reply comes "
               "(default 2)\n"
               "      --gap MS          least silence after a reply before the next request\n"
               "                        (default 0; the Modbus t3.5 is 3.65 at 9600, 1.75 above "
               "19200)\n"
               "      --echo MODE       a line that echoes each request back (an adapter or\n"
               "                        gateway with local echo): auto (found from the\n"
               "                        traffic), on, off (default auto)\n"
               "Other options:\n"
               "  -c, --channel LIST    channel 1..4; poll takes a list (1,3) or 'all'\n"
               "      --type TYPE       input type assumed by ad reads (default: read it)\n"
               "      --item ITEM       poll: what to read (default temperature)\n"
               "  -i, --interval MS     poll: from one sample to the next (default 1000)\n"
               "  -n, --count N         poll: samples to take (default: until Ctrl-C)\n"
               "      --repeat N        read: read N times, one line each\n"
               "      --verify          config apply: read everything back at the new settings\n"
               "      --new-station N   provision: the station the module gets\n"
               "      --from N          survey: first station (default 1)\n"
               "      --to N            survey: last station (default 247)\n"
               "      --bauds LIST      survey: rates to try (default: the rate of -b, else 9600)\n"
               "      --parities LIST   survey: none, odd, even (default none)\n"
               "      --trim            verify: trim the zero offset of a failing channel\n"
               "      --reference-from CMD  verify: run CMD (split at blanks, \"quotes\" group;\n"
               "                        no shell) at each point, the reference is the first\n"
               "                        number it prints; TK40M_CHANNEL, TK40M_REFERENCE and\n"
               "                        TK40M_UNIT tell it the point. Default: ask on the "
               "terminal\n"
               "      --certificate FILE  verify: write the certificate as FILE.json and FILE.pdf\n"
               "      --reference TEXT  verify: the calibrator (name, serial, certificate,\n"
               "                        uncertainty), for the certificate\n"
               "      --environment TEXT  verify: the conditions, for the certificate\n"
               "      --standard INSTRUMENT;SERIAL;CERTIFICATE;DUE;U  verify: the reference\n"
               "                        standard, its certificate, due date and expanded\n"
               "                        uncertainty (k = 2) in the channel's unit\n"
               "      --instrument TAG;SERIAL;LOCATION  verify: the instrument verified\n"
               "      --csv             survey: CSV instead of the table; records export: CSV\n"
               "      --no-record       provision, config apply, verify: keep no record\n"
               "      --db WHERE        the records: a SQLite file (default: records.sqlite in\n"
               "                        the user's data folder) or postgresql://USER@HOST[:PORT]/\n"
               "                        DBNAME (password from ~/.pgpass or PGPASSWORD)\n"
               "      --operator NAME   who does the job (default: the login name)\n"
               "      --id N            records: jobs of module ID N\n"
               "      --since DATE      records: jobs started then or later (2026-12-01,\n"
               "                        2026-12-01T08:00, local time unless Z or +hh:mm)\n"
               "      --kind K          records: config-apply, provision, verification, survey\n"
               "      --reconnect       poll: a lost port is opened again (rows for the gap)\n"
               "      --json            JSON output (poll: one object per line)\n"
               "      --trace           every frame as hex on standard error\n"
               "      --stats           transaction latencies on standard error\n"
               "  -h, --help            this text\n"
               "      --version         the version\n"
               "\n"
               "Exit codes:\n"
               "  0 done   1 other failure   2 bad command line or value (nothing sent)\n"
               "  3 port can't be used   4 no reply   5 wrong CRC or write not confirmed\n"
               "  6 exception reply   7 no valid reading (open sensor, open loop...)\n"
               "  8 scan found nothing   9 the module differs from the file; verify: fails\n"
               "  10 the job passed but its record could not be kept\n"
               "  130 interrupted\n")
        .arg(moduleItems, channelItems);
}

// On success it prints nothing. On failure the error always goes to `err`, and a JSON object also
// to `out` when --json was given, so that a script reading standard output gets an answer it can
// parse. main() turns nullopt into ExitUsage.
std::optional<Options> parseCommandLine(const QStringList& args, std::FILE* out, std::FILE* err)
{
    QString error;
    std::optional<Options> options = parseArguments(args, &error);
    if (options)
        return options;
    std::fprintf(err, "tk40m: %s\nTry 'tk40m --help'.\n", error.toUtf8().constData());
    std::fflush(err);
    if (wantsJson(args)) {
        QJsonObject o;
        o.insert(QStringLiteral("error"), error);
        o.insert(QStringLiteral("exit"), int(ExitUsage));
        // The compact form has no line breaks, so the error is one line, such as {"error":"no
        // command given","exit":2}, as a reader that goes line by line expects.
        const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        // The flush is checked as well, because buffered output may fail only when it is really
        // written, on a full disk for example. A failure is told on `err` but doesn't change the
        // result: the usage error still decides the exit code.
        if (std::fwrite(line.constData(), 1, size_t(line.size()), out) != size_t(line.size()) ||
            std::fflush(out) != 0)
            std::fprintf(err, "tk40m: cannot write the output: %s\n", std::strerror(errno));
    }
    return std::nullopt;
}

} // namespace cli
