// The communication log: every transaction on the line since the console
// started — when its request left, on which port and line settings, the
// request, every byte taken as its reply (a bad or colliding one too), what it
// came to and how long the reply's first byte took — in a ring of the last
// Capacity transactions, written out as text or as CSV. A source may be given
// a share of its own (the trend, whose every sample is in its own file): its
// oldest transactions go first beyond it, so that a long run neither grows
// the ring to its capacity nor pushes the other sources' transactions out.
// No widgets.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <deque>

namespace commlog
{

/// One transaction: a request and what came back for it, or bytes that came
/// when nothing was asked (an empty request).
struct Entry {
    qint64 time = 0;         ///< the request's write (ms since the epoch, local time when shown)
    QString port;            ///< "COM1 /dev/ttyUSB0", "COM9 tcp://…"
    QString line;            ///< "9600 8N1"; empty for a network port
    QString source;          ///< who asked: a button, 读取全部, a job
    QByteArray request;      ///< the frame written, CRC included
    QByteArray reply;        ///< every byte taken as its reply (none: empty)
    QString outcome;         ///< what it came to, as the status bar says it
    bool failed = false;     ///< an outcome the user must look at
    qint64 firstByteMs = -1; ///< from the write to the reply's first byte; -1 none came
    qint64 totalMs = 0;      ///< from the write to the end of the transaction
};

class Log
{
public:
    /// Transactions kept: the oldest go first beyond this many.
    static constexpr int Capacity = 100000;

    explicit Log(int capacity = Capacity);

    void append(Entry entry);
    void clear();
    /// Keeps at most `limit` transactions of `source` (its oldest go first
    /// beyond them) within the ring; 0 takes the limit away.
    void setSourceLimit(const QString& source, int limit);

    int size() const { return int(m_entries.size()); }
    int capacity() const { return m_capacity; }
    const Entry& at(int i) const { return m_entries.at(std::size_t(i)); }
    const Entry& last() const { return m_entries.back(); }
    /// Transactions logged since the start, those dropped from the ring included.
    qint64 total() const { return m_total; }
    /// Transactions dropped because the ring was full or their source's
    /// share was.
    qint64 dropped() const { return m_total - qint64(m_entries.size()); }

    /// The whole log as text: a heading line, then one line per transaction
    /// (CR LF line ends).
    QString toText() const;
    /// The whole log as CSV (RFC 4180, CR LF, a header row first), for a spreadsheet.
    QString toCsv() const;

    /// One transaction as a line of the text.
    static QString textLine(const Entry& entry);
    /// The CSV header row and one transaction's row.
    static QString csvHeader();
    static QString csvRow(const Entry& entry);
    /// "2026-12-14 06:50:01.123" (local time, milliseconds).
    static QString timeText(qint64 msSinceEpoch);

private:
    std::deque<Entry> m_entries;
    /// Texts and frames the entries share (see append()).
    QSet<QString> m_texts;
    QSet<QByteArray> m_frames;
    QHash<QString, int> m_limits; ///< sources with a share of their own
    QHash<QString, int> m_counts; ///< their transactions in the ring
    int m_capacity;
    qint64 m_total = 0;
};

} // namespace commlog
