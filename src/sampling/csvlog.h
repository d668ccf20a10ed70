// The data log: one CSV row per sample, streamed and flushed as each sample
// comes, in the columns of the command-line client's poll rows.
#pragma once

#include "sampler.h"

#include <QFile>
#include <QObject>
#include <QString>

namespace sampling
{

/// ISO 8601 local time with milliseconds and the offset from UTC:
/// 2026-12-13T23:05:41.123+01:00.
QString isoTimestamp(const QDateTime& time);

/// The header line, without its line end.
inline const QString CsvHeader = QStringLiteral("timestamp,station,channel,value,unit,status");

/// The status word of the row that marks where a later run's rows begin in
/// a log that already held rows: its timestamp is the new run's start, its
/// other columns empty.
inline const QString ResumedStatus = QStringLiteral("resumed");

/// The row of `sample`, without its line end: a failed sample has an empty
/// value and its status.
QString csvRow(const Sample& sample);

class CsvLog : public QObject
{
    Q_OBJECT
public:
    explicit CsvLog(QObject* parent = nullptr);
    ~CsvLog() override;

    /// Creates `path` and writes the header. A log that is there already is
    /// never emptied: its rows stay and the new ones follow a row with the
    /// status ResumedStatus (appended() and keptRows() tell). False, with
    /// `error` saying why, when the file can't be opened or written, `path` is
    /// a folder, or the file holds something other than such a log (it is
    /// left as it was). A device or named pipe is written in place.
    bool open(const QString& path, QString* error = nullptr);
    /// Appends the row of `sample` and flushes it to the system. A failed
    /// write closes the log and emits failed().
    void write(const Sample& sample);
    /// Syncs the file to the disk and closes it; every row written is in it.
    /// A failed sync is told through failed() (queued: the log's owner may be
    /// going away).
    void close();

    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }
    qint64 rows() const { return m_rows; }
    /// Whether the last open() kept the rows of a log already there, and how
    /// many lines after its header it held.
    bool appended() const { return m_appended; }
    qint64 keptRows() const { return m_kept; }

signals:
    /// The file could not be written; the log is closed. `reason` says so for the user.
    void failed(const QString& reason);

private:
    bool writeLine(const QString& line, QString* error);

    QFile m_file;
    qint64 m_rows = 0;
    bool m_appended = false;
    qint64 m_kept = 0;
};

} // namespace sampling
