/*
 * Keeps the line's transactions in a deque, oldest at the front, and turns them into text or CSV.
 * append() makes room first, by the source's own limit and then by the ring's capacity, and only
 * then stores the entry, its texts and frames shared with earlier equal ones. m_counts mirrors how
 * many entries of each limited source are in m_entries, so setSourceLimit(), append() and clear()
 * must change both together. toText() and toCsv() walk the deque from oldest to newest and leave
 * it unchanged.
 */
#include "commlog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <algorithm>

namespace commlog
{
namespace
{
const QString CrLf = QStringLiteral("\r\n");

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

/// A CSV field, quoted when it holds a separator, a quote or a line break.
QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    // replace() changes its string in place, so it works on a copy; a"b becomes "a""b".
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}
} // namespace

// At least one entry must fit, since append() reads the front entry as soon as the size reaches
// the capacity.
Log::Log(int capacity) : m_capacity(qMax(1, capacity)) {}

namespace
{

/// Makes `value` a copy of its equal in `pool` (Qt's copies share one
/// buffer), or adds it there: a long run of transactions of one job costs
/// its port, line, source, outcome texts and request frames once, not once
/// a transaction.
template <typename T> void share(QSet<T>& pool, T& value)
{
    constexpr qsizetype PoolSize = 256;
    if (const auto it = pool.constFind(value); it != pool.cend()) {
        value = *it;
        return;
    }
    // Clearing drops only the pool's own references: entries keep their buffers, and later equal
    // values start a new shared one. This bounds what the pool keeps alive after its entries are
    // gone.
    if (pool.size() >= PoolSize)
        pool.clear();
    pool.insert(value);
}

} // namespace

void Log::setSourceLimit(const QString& source, int limit)
{
    if (limit <= 0) {
        m_limits.remove(source);
        m_counts.remove(source);
        return;
    }
    m_limits.insert(source, limit);
    int n = 0;
    // Entries logged before the limit was set weren't counted, so the count starts from a walk
    // over the ring.
    for (const Entry& e : m_entries)
        n += e.source == source ? 1 : 0;
    m_counts.insert(source, n);
    // Beyond the new share: the oldest of the source go.
    for (auto it = m_entries.begin(); n > limit && it != m_entries.end();) {
        // With five entries of the source and a limit of three, the first two met go; erase()
        // returns the next entry, so only the other branch advances.
        if (it->source == source) {
            it = m_entries.erase(it);
            --n;
        } else {
            ++it;
        }
    }
    m_counts.insert(source, n);
}

void Log::append(Entry entry)
{
    if (const auto limit = m_limits.constFind(entry.source); limit != m_limits.cend()) {
        // A source with a limit already has a count from setSourceLimit(); at the limit it falls
        // by one here and rises again below, so it stays at the limit.
        int& n = m_counts[entry.source];
        if (n >= *limit) {
            // The source's oldest: after the older transactions of others,
            // mostly near the front.
            const auto oldest =
                std::find_if(m_entries.begin(), m_entries.end(),
                             [&](const Entry& e) { return e.source == entry.source; });
            if (oldest != m_entries.end()) {
                m_entries.erase(oldest);
                --n;
            }
        }
        ++n;
    }
    if (int(m_entries.size()) >= m_capacity) {
        // The dropped entry may be of another limited source; its count must follow, or that
        // source would later lose entries before its share is full.
        if (const auto counted = m_counts.find(m_entries.front().source); counted != m_counts.end())
            --*counted;
        m_entries.pop_front();
    }
    share(m_texts, entry.port);
    share(m_texts, entry.line);
    share(m_texts, entry.source);
    share(m_texts, entry.outcome);
    share(m_frames, entry.request);
    m_entries.push_back(std::move(entry));
    ++m_total;
}

void Log::clear()
{
    // The limits stay in force, so the counts go to zero but keep their keys.
    m_entries.clear();
    m_total = 0;
    for (int& n : m_counts)
        n = 0;
}

QString Log::timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString Log::textLine(const Entry& e)
{
    QStringList parts;
    parts << timeText(e.time);
    parts << (e.line.isEmpty() ? e.port : e.port + QLatin1Char(' ') + e.line);
    if (!e.source.isEmpty())
        parts << QLatin1Char('[') + e.source + QLatin1Char(']');
    parts << QCoreApplication::translate("commlog", "发送 %1")
                 .arg(e.request.isEmpty() ? QCoreApplication::translate("commlog", "（无）")
                                          : hex(e.request));
    parts << QCoreApplication::translate("commlog", "接收 %1")
                 .arg(e.reply.isEmpty() ? QCoreApplication::translate("commlog", "（无）")
                                        : hex(e.reply));
    parts << e.outcome;
    parts << (e.firstByteMs >= 0
                  ? QCoreApplication::translate("commlog", "首字节 %1 ms").arg(e.firstByteMs)
                  : QCoreApplication::translate("commlog", "首字节 —"));
    parts << QCoreApplication::translate("commlog", "共 %1 ms").arg(e.totalMs);
    return parts.join(QStringLiteral(" | "));
}

QString Log::toText() const
{
    QString out = QCoreApplication::translate(
                      "commlog", "TK40-M 通信记录：%1 条（本次启动以来 %2 条，最多保留最近 %3 条）")
                      .arg(m_entries.size())
                      .arg(m_total)
                      .arg(m_capacity) +
                  CrLf;
    for (const Entry& e : m_entries)
        out += textLine(e) + CrLf;
    return out;
}

QString Log::csvHeader()
{
    // The order of the names must match the order of the fields in csvRow().
    return QStringList{QCoreApplication::translate("commlog", "时间"),
                       QCoreApplication::translate("commlog", "端口"),
                       QCoreApplication::translate("commlog", "线路"),
                       QCoreApplication::translate("commlog", "来源"),
                       QCoreApplication::translate("commlog", "请求"),
                       QCoreApplication::translate("commlog", "应答字节"),
                       QCoreApplication::translate("commlog", "结果"),
                       QCoreApplication::translate("commlog", "失败"),
                       QCoreApplication::translate("commlog", "首字节 ms"),
                       QCoreApplication::translate("commlog", "总时间 ms")}
        .join(QLatin1Char(','));
}

QString Log::csvRow(const Entry& e)
{
    // The hex columns skip csvField(), as digits, letters and spaces need no quoting. A missing
    // first byte gives an empty field, not -1, so a spreadsheet doesn't calculate with it.
    return QStringList{csvField(timeText(e.time)),
                       csvField(e.port),
                       csvField(e.line),
                       csvField(e.source),
                       hex(e.request),
                       hex(e.reply),
                       csvField(e.outcome),
                       e.failed ? QStringLiteral("1") : QStringLiteral("0"),
                       e.firstByteMs >= 0 ? QString::number(e.firstByteMs) : QString(),
                       QString::number(e.totalMs)}
        .join(QLatin1Char(','));
}

QString Log::toCsv() const
{
    QString out = csvHeader() + CrLf;
    for (const Entry& e : m_entries)
        out += csvRow(e) + CrLf;
    return out;
}

} // namespace commlog
