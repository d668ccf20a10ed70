/*
 * Passes one request frame to several simulated modules and works out what a receiver on their
 * common line gets back. onFrame() collects the answers, lineChars() lays them out as timed
 * characters, mixOnLine() merges these into bytes, and restarts() takes the same characters to
 * time a module's restart. lineChars() draws random delays from rng_, so call it once per set of
 * answers and share the result. Control lines go through command(), which picks the modules and
 * joins their answers.
 */
#include "bus.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <map>

namespace sim
{

namespace
{

/// The level a character drives the line to at `t`: its start bit 0, its data
/// bits, and 1 (idle, stop, parity) elsewhere.
int level(const LineChar& c, std::chrono::nanoseconds t)
{
    // A bit time of zero or less reads as idle, which also keeps the division below from dividing
    // by zero.
    if (t < c.start || t >= c.start + c.length || c.bit.count() <= 0)
        return 1;
    // Index 0 is the start bit and 1 to 8 are the data bits, lowest first. With 100 ns bits, 250
    // ns after the start gives index 2, which is bit 1 of the byte.
    const auto index = (t - c.start) / c.bit;
    if (index == 0)
        return 0;
    if (index <= 8)
        return (c.byte >> (index - 1)) & 1;
    return 1;
}

/// The number of words a command takes before the optional station word;
/// -1 for a command that sets or reads no module.
int wordsOf(const QString& cmd)
{
    // The counts leave out the command's own name. "fault" is absent because its word count
    // varies, so command() handles it by name.
    static const std::pair<const char*, int> Table[] = {
        {"status", 0}, {"open-sensor", 2}, {"turnaround", 1}, {"mismatch", 1}, {"drift", 1},
        {"signal", 2}, {"module-temp", 1}, {"read", 2},       {"restart", 0},  {"error", 4},
    };
    for (const auto& [name, n] : Table)
        if (cmd == QLatin1String(name))
            return n;
    return -1;
}

} // namespace

std::vector<LineByte> mixOnLine(std::vector<LineChar> chars)
{
    // Sorted by start time, so tails added below fall into place, and characters that start
    // together are all kept.
    std::multimap<std::chrono::nanoseconds, LineChar> waiting;
    for (const LineChar& c : chars)
        waiting.emplace(c.start, c);
    std::vector<LineByte> out;
    out.reserve(chars.size());
    int tailSource = -1; // tails are nobody's characters: they mix with any
    while (!waiting.empty()) {
        const LineChar first = waiting.begin()->second;
        waiting.erase(waiting.begin());
        const auto end = first.start + first.length;
        std::vector<LineChar> drivers{first};
        // The map is sorted, so the scan can stop at the first character starting at or after the
        // end. One from the same source stays waiting and makes its own byte later.
        for (auto it = waiting.begin(); it != waiting.end() && it->first < end;) {
            if (it->second.source != first.source) {
                drivers.push_back(it->second);
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
        quint8 byte = first.byte;
        if (drivers.size() > 1) {
            byte = 0;
            for (int b = 0; b < 8; ++b) {
                // Data bit 0 is sampled one and a half bits after the start edge: at 150 ns for
                // 100 ns bits. The first character's rate sets the sampling for every driver.
                const auto t = first.start + first.bit * (b + 1) + first.bit / 2;
                int line = 1;
                for (const LineChar& d : drivers)
                    line &= level(d, t);
                byte |= quint8(line << b);
            }
            // A module still sending when the receiver has its byte: the
            // next 0 it drives is a start bit, the bits after it a new byte.
            for (size_t k = 1; k < drivers.size(); ++k) {
                const LineChar& d = drivers[k];
                if (d.start + d.length <= end || d.bit.count() <= 0)
                    continue;
                // Rounds up to the first bit that begins at or after the end. With 100 ns bits, a
                // start at 250 and an end at 1000, this is (750 + 99) / 100 = 8, a bit beginning
                // at 1050.
                const auto from = (end - d.start + d.bit - std::chrono::nanoseconds(1)) / d.bit;
                for (auto index = std::max<qint64>(from, 1); index <= 8; ++index) {
                    // A 1 looks like an idle line, so it can't start a byte; a character with
                    // nothing but 1s left gives no tail.
                    if ((d.byte >> (index - 1)) & 1)
                        continue;
                    LineChar tail = d;
                    tail.start = d.start + d.bit * index;
                    // The bits after the new start bit move down and 1s fill the top, as on an
                    // idle line. Byte 0xA0 with index 3 gives 0x14 | 0xE0 = 0xF4.
                    tail.byte = quint8((d.byte >> index) | (0xFF << (8 - index)));
                    tail.source = --tailSource;
                    waiting.emplace(tail.start, tail);
                    break;
                }
            }
        }
        out.push_back({end, char(byte)});
    }
    // Bytes are made in order of start, and characters of different lengths can end in another
    // order.
    std::stable_sort(out.begin(), out.end(),
                     [](const LineByte& a, const LineByte& b) { return a.due < b.due; });
    return out;
}

Bus::Bus(const Options& options, Millis now) : rng_(options.module.seed ^ 0xB05u)
{
    // The position in modules_ is the module number used in Answer, Restart and LineChar::source.
    // The list must not be empty, as line() and command() use its first module.
    for (const Options& o : moduleOptions(options))
        modules_.push_back(std::make_unique<Simulator>(o, now));
}

void Bus::setPtyPath(const QString& path)
{
    for (auto& m : modules_)
        m->setPtyPath(path);
}

QString Bus::stationsText() const
{
    QStringList list;
    for (const auto& m : modules_)
        list << QString::number(m->module().station());
    return list.join(QLatin1Char(','));
}

std::vector<Bus::Answer> Bus::onFrame(const QByteArray& frame,
                                      const std::optional<LineSettings>& farEnd, Millis now)
{
    std::vector<Answer> answers;
    for (size_t i = 0; i < modules_.size(); ++i) {
        Transmission t = modules_[i]->onFrame(frame, farEnd, now);
        // A module that sends nothing but restarts is kept, so restarts() still sees it. Silent
        // modules are skipped, so a position in the result is not a module number.
        if (!t.plan.chunks.empty() || t.plan.restartAfter)
            answers.push_back({int(i), std::move(t)});
    }
    return answers;
}

std::vector<Bus::Restart> Bus::restarts(const std::vector<Answer>& answers,
                                        const std::vector<LineChar>& chars)
{
    std::vector<Restart> out;
    for (const Answer& a : answers) {
        if (!a.transmission.plan.restartAfter)
            continue;
        // A module without characters restarts at its turnaround. Otherwise its latest character
        // decides, which includes any delay lineChars() added.
        std::chrono::nanoseconds end = a.transmission.turnaround;
        for (const LineChar& c : chars)
            if (c.source == a.module)
                end = std::max(end, c.start + c.length);
        out.push_back({a.module, end});
    }
    return out;
}

std::vector<LineChar> Bus::lineChars(const std::vector<Answer>& answers)
{
    std::vector<LineChar> chars;
    for (size_t k = 0; k < answers.size(); ++k) {
        const Transmission& t = answers[k].transmission;
        const auto charTime = t.line.charTime();
        // Rounded to whole nanoseconds: 9600 baud gives 104167. The rate must be above zero.
        const auto bit = std::chrono::nanoseconds(std::llround(1e9 / t.line.baud));
        std::chrono::nanoseconds at = t.turnaround;
        if (answers.size() > 1 && k > 0) {
            // The delay is added to the module's own turnaround. A lone answer or the first of
            // several draws no random number.
            std::uniform_int_distribution<qint64> skew(bit.count(), 2 * charTime.count());
            at += std::chrono::nanoseconds(skew(rng_));
        }
        for (const Chunk& c : t.plan.chunks) {
            at += c.pause;
            for (char b : c.bytes) {
                chars.push_back({at, charTime, bit, quint8(b), answers[k].module});
                at += charTime;
            }
        }
    }
    return chars;
}

QString Bus::command(const QString& line, Millis now, RunnerAction* action)
{
    if (action)
        *action = RunnerAction::None;
    QStringList w = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString cmd = w.isEmpty() ? QString() : w.first().toLower();
    std::vector<quint8> present;
    for (const auto& m : modules_)
        present.push_back(m->module().station());
    std::optional<std::vector<quint8>> target;
    // The line goes on as typed unless a station word is taken off its end.
    QString rest = line;
    const int words = wordsOf(cmd);
    if (cmd == QLatin1String("fault") && w.size() > 2) {
        // The last word names modules only when the fault reads without it
        // ("fault noreply 7", "fault split 60 once 2-3", "fault exception 2").
        QString why;
        // "fault split 60" parses whole, so 60 is the argument and every module gets it. "fault
        // split 60 7" fails to parse, so 7 is tried as a station; if that fails too, the parser's
        // own message is returned.
        if (!parseFault(w.mid(1), &why)) {
            target = parseStations(w.last(), present);
            if (!target)
                return QStringLiteral("error: ") + why;
        }
    } else if (words >= 0 && w.size() == words + 2) {
        // "signal" takes two words, so a line of four ends in a station word. With other lengths
        // nothing is taken off and the modules judge the line.
        target = parseStations(w.last(), present);
        if (!target)
            return QStringLiteral("error: no such stations: %1").arg(w.last());
    }
    if (target) {
        w.removeLast();
        rest = w.join(QLatin1Char(' '));
    }
    if (words < 0 && cmd != QLatin1String("fault"))
        return modules_.front()->command(rest, now, action);

    std::vector<Simulator*> chosen;
    for (const auto& m : modules_) {
        const quint8 st = m->module().station();
        if (!target || std::find(target->begin(), target->end(), st) != target->end())
            chosen.push_back(m.get());
    }
    // The station word is read from the original line, as it has already been removed from w.
    if (chosen.empty())
        return QStringLiteral("error: no module at station %1")
            .arg(line.simplified().section(QLatin1Char(' '), -1));
    const bool oneAnswer = cmd == QLatin1String("status") || cmd == QLatin1String("read");
    if (oneAnswer) {
        // With several modules chosen, the first in module order answers, whatever the order in
        // the station list.
        QString answer = chosen.front()->command(rest, now, action);
        if (cmd == QLatin1String("status") && modules_.size() > 1 &&
            answer.startsWith(QLatin1String("ok")))
            answer += QStringLiteral(" stations=") + stationsText();
        return answer;
    }
    QString answer;
    // Stops at the first answer that isn't "ok" and returns it; modules before it have already run
    // the command. If all succeed, the first module's answer is returned.
    for (Simulator* s : chosen) {
        const QString a = s->command(rest, now, action);
        if (answer.isEmpty() || !a.startsWith(QLatin1String("ok")))
            answer = a;
        if (!a.startsWith(QLatin1String("ok")))
            break;
    }
    return answer;
}

} // namespace sim
