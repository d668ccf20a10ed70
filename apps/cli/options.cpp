#include "options.h"

#include "items.h"

#include <QRegularExpression>

#include <limits>

namespace cli
{

namespace
{

/// A word that looks like a negative or fractional number is a value, not an
/// option: "write offset -1.5".
bool isNumberWord(const QString& w)
{
    static const QRegularExpression re(QStringLiteral("^-[0-9.]"));
    return re.match(w).hasMatch();
}

std::optional<qint64> wholeIn(const QString& text, qint64 min, qint64 max)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max)
        return std::nullopt;
    return v;
}

} // namespace

std::optional<QList<int>> parseChannels(const QString& text)
{
    QList<int> out;
    if (text.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return QList<int>{0, 1, 2, 3};
    const QStringList parts = text.split(QLatin1Char(','));
    for (QString p : parts) {
        p = p.trimmed();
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

std::optional<Options> parseArguments(const QStringList& args, QString* error)
{
    Options o;
    QStringList words;
    auto fail = [error](const QString& text) -> std::optional<Options> {
        *error = text;
        return std::nullopt;
    };
    bool onlyWords = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (onlyWords || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-") ||
            isNumberWord(a)) {
            words << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            onlyWords = true;
            continue;
        }
        QString name = a;
        QString value;
        bool hasValue = false;
        const int eq = a.indexOf(QLatin1Char('='));
        if (a.startsWith(QLatin1String("--")) && eq > 0) {
            name = a.left(eq);
            value = a.mid(eq + 1);
            hasValue = true;
        }
        auto take = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };
        auto is = [&](const char* lng, const char* shrt = nullptr) {
            const bool match = name == QLatin1String(lng) || (shrt && name == QLatin1String(shrt));
            if (match && !o.given.contains(QLatin1String(lng)))
                o.given << QString::fromLatin1(lng);
            return match;
        };
        auto needs = [&](const QString& what) {
            return fail(QStringLiteral("%1 needs %2").arg(name, what));
        };
        auto bad = [&](const QString& what) {
            return fail(QStringLiteral("%1 must be %2, not '%3'").arg(name, what, value));
        };

        if (is("--help", "-h")) {
            o.help = true;
        } else if (is("--version")) {
            o.version = true;
        } else if (is("--json")) {
            o.json = true;
        } else if (is("--trace")) {
            o.trace = true;
        } else if (is("--stats")) {
            o.stats = true;
        } else if (is("--port", "-p")) {
            if (!take())
                return needs(QStringLiteral("a device path or COMn"));
            o.port = value;
        } else if (is("--baud", "-b")) {
            if (!take())
                return needs(QStringLiteral("a baud rate"));
            const auto v = wholeIn(value, 50, 4000000);
            if (!v)
                return bad(QStringLiteral("a baud rate"));
            o.line.baud = qint32(*v);
        } else if (is("--parity")) {
            if (!take())
                return needs(QStringLiteral("none, odd or even"));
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
            if (!take())
                return needs(QStringLiteral("1 or 2"));
            if (value == QLatin1String("1") || value == QLatin1String("1.0"))
                o.line.stopBits = 1;
            else if (value == QLatin1String("2") || value == QLatin1String("2.0"))
                o.line.stopBits = 2;
            else if (value == QLatin1String("1.5"))
                return fail(QStringLiteral("--stop 1.5: serial ports on this system offer 1 or 2 "
                                           "stop bits only"));
            else
                return bad(QStringLiteral("1 or 2"));
        } else if (is("--station", "-a")) {
            if (!take())
                return needs(QStringLiteral("a station address"));
            o.station = value;
        } else if (is("--timeout", "-t")) {
            if (!take())
                return needs(QStringLiteral("milliseconds"));
            const auto v = wholeIn(value, 1, 600000);
            if (!v)
                return bad(QStringLiteral("1..600000 ms"));
            o.timeout = std::chrono::milliseconds(*v);
        } else if (is("--retries", "-r")) {
            if (!take())
                return needs(QStringLiteral("a count"));
            const auto v = wholeIn(value, 0, 100);
            if (!v)
                return bad(QStringLiteral("0..100"));
            o.retries = int(*v);
        } else if (is("--gap")) {
            if (!take())
                return needs(QStringLiteral("milliseconds"));
            bool ok = false;
            const double ms = value.toDouble(&ok);
            if (!ok || ms < 0 || ms > 1000)
                return bad(QStringLiteral("0..1000 ms"));
            o.gap = std::chrono::microseconds(qint64(ms * 1000));
        } else if (is("--channel", "-c")) {
            if (!take())
                return needs(QStringLiteral("a channel 1..4"));
            o.channels = value;
        } else if (is("--type")) {
            if (!take())
                return needs(QStringLiteral("an input type"));
            o.type = value;
        } else if (is("--item")) {
            if (!take())
                return needs(QStringLiteral("an item"));
            o.item = value;
        } else if (is("--interval", "-i")) {
            if (!take())
                return needs(QStringLiteral("milliseconds"));
            const auto v = wholeIn(value, 0, 86400000);
            if (!v)
                return bad(QStringLiteral("0..86400000 ms"));
            o.interval = std::chrono::milliseconds(*v);
        } else if (is("--count", "-n")) {
            if (!take())
                return needs(QStringLiteral("a count"));
            const auto v = wholeIn(value, 1, std::numeric_limits<qint64>::max());
            if (!v)
                return bad(QStringLiteral("a count of 1 or more"));
            o.count = *v;
        } else if (is("--repeat")) {
            if (!take())
                return needs(QStringLiteral("a count"));
            const auto v = wholeIn(value, 1, 100000000);
            if (!v)
                return bad(QStringLiteral("a count of 1 or more"));
            o.repeat = int(*v);
        } else {
            return fail(QStringLiteral("unknown option %1").arg(a));
        }
    }
    if (!words.isEmpty())
        o.command = words.takeFirst().toLower();
    o.args = words;
    if (!o.help && !o.version && o.command.isEmpty())
        return fail(QStringLiteral("no command given"));
    return o;
}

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

QString usageText()
{
    QString moduleItems;
    QString channelItems;
    for (const Item& item : items()) {
        const QString rw = item.writable() ? QStringLiteral("rw") : QStringLiteral("r ");
        const QString line = QStringLiteral("    %1 %2  %3\n")
                                 .arg(QString::fromLatin1(item.name).leftJustified(24), rw,
                                      QString::fromUtf8(item.help));
        (item.perChannel ? channelItems : moduleItems) += line;
    }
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
               "                                         CSV lines: timestamp,station,channel,\n"
               "                                         value,unit,status\n"
               "  scan [PORT...]                         find the module: ports x rates\n"
               "                                         300..115200 (default: every port)\n"
               "  types                                  the input types and their codes\n"
               "\n"
               "Items of the module:\n%1"
               "Items of a channel (--channel 1..4):\n%2"
               "\n"
               "Line options:\n"
               "  -p, --port PORT       device path (/dev/ttyUSB0) or COMn, numbered as in the\n"
               "                        console\n"
               "  -b, --baud RATE       PC baud rate (default 9600)\n"
               "      --parity P        none, odd, even (default none)\n"
               "      --stop N          stop bits 1 or 2 (default 1)\n"
               "  -a, --station N       station address 0..247 (default 1; 0 reaches any module)\n"
               "  -t, --timeout MS      response time-out (default 500)\n"
               "  -r, --retries N       tries after the first when no good reply comes "
               "(default 2)\n"
               "      --gap MS          least silence after a reply before the next request\n"
               "                        (default 0; the Modbus t3.5 is 3.65 at 9600, 1.75 above "
               "19200)\n"
               "Other options:\n"
               "  -c, --channel LIST    channel 1..4; poll takes a list (1,3) or 'all'\n"
               "      --type TYPE       input type assumed by ad reads (default: read it)\n"
               "      --item ITEM       poll: what to read (default temperature)\n"
               "  -i, --interval MS     poll: from one sample to the next (default 1000)\n"
               "  -n, --count N         poll: samples to take (default: until Ctrl-C)\n"
               "      --repeat N        read: read N times, one line each\n"
               "      --json            JSON output (poll: one object per line)\n"
               "      --trace           every frame as hex on standard error\n"
               "      --stats           transaction latencies on standard error\n"
               "  -h, --help            this text\n"
               "\n"
               "Exit codes:\n"
               "  0 done   1 other failure   2 bad command line or value (nothing sent)\n"
               "  3 port can't be used   4 no reply   5 wrong CRC or write not confirmed\n"
               "  6 exception reply   7 no valid reading (open sensor, open loop...)\n"
               "  8 scan found nothing   130 interrupted\n")
        .arg(moduleItems, channelItems);
}

} // namespace cli
