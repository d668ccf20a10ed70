/*
 * Writes samples to a CSV file as six-column rows, one flushed line at a time, continuing an
 * earlier log where there is one. Opening inspects the target, checks the header of an existing
 * regular file, then writes either the header or a row marking the resumption. Samples are then
 * appended until closing or the first failed write, and samples arriving while no file is open are
 * dropped. Failures while opening come back through the error string, later ones through the
 * failed signal.
 */
#include "csvlog.h"

#include "registers.h"
#include "safewrite.h"

#include <QTimer>

#include <cstdlib>

namespace sampling
{

QString isoTimestamp(const QDateTime& time)
{
    // The sign is written separately and the division works on the absolute value, so a negative
    // offset splits correctly: -5400 seconds gives 90 minutes, written "-01:30".
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString csvRow(const Sample& sample)
{
    // Channels count from 0 in the sample and from 1 in the file. The last three texts go in with
    // a single arg() call, so a percent sign in one of them is not taken for a placeholder.
    return QStringLiteral("%1,%2,%3,%4,%5,%6")
        .arg(isoTimestamp(sample.time))
        .arg(sample.station)
        .arg(sample.channel + 1)
        .arg(sample.valueText(), QString::fromUtf8(device::unitSymbol(sample.unit)),
             statusWord(sample.status));
}

CsvLog::CsvLog(QObject* parent) : QObject(parent) {}

CsvLog::~CsvLog()
{
    close();
}

bool CsvLog::open(const QString& path, QString* error)
{
    close();
    m_rows = 0;
    // A folder is refused; a device or pipe is opened as it is (truncating
    // one changes nothing), never replaced.
    const files::Target target = files::inspect(path);
    if (target.kind == files::Kind::Directory || target.kind == files::Kind::Other) {
        if (error)
            *error = tr("无法打开记录文件 %1：%2")
                         .arg(path, target.kind == files::Kind::Directory ? tr("这是一个文件夹")
                                                                          : tr("不是文件"));
        return false;
    }
    m_appended = false;
    m_kept = 0;
    bool brokenEnd = false;
    // A log of an earlier run keeps its rows: the new ones are appended.
    if (target.kind == files::Kind::Regular) {
        QFile existing(path);
        if (!existing.open(QIODevice::ReadOnly)) {
            if (error)
                *error = tr("无法打开记录文件 %1：%2").arg(path, existing.errorString());
            return false;
        }
        // An empty file skips the header check and is started afresh. Trimming accepts a header
        // with a CRLF ending or with no line ending.
        const QByteArray first = existing.readLine();
        if (!first.isEmpty()) {
            if (first.trimmed() != CsvHeader.toUtf8()) {
                if (error)
                    *error =
                        tr("记录文件 %1 已存在且不是趋势记录，未改动：请选择另一个文件").arg(path);
                return false;
            }
            m_appended = true;
            const QByteArray rest = existing.readAll();
            // Counts line ends after the header; a cut-off last row has none and is added below:
            // "a\nb\nc" gives 2, then 3.
            m_kept = rest.count('\n');
            // A row cut short (the program stopped while writing it) ends
            // where the marker begins.
            if (!rest.isEmpty() && !rest.endsWith('\n')) {
                ++m_kept;
                brokenEnd = true;
            } else if (!first.endsWith('\n')) {
                brokenEnd = true;
            }
        }
    }
    m_file.setFileName(path);
    if (!m_file.open(m_appended ? QIODevice::Append
                                : (QIODevice::WriteOnly | QIODevice::Truncate))) {
        if (error)
            *error = tr("无法打开记录文件 %1：%2").arg(path, m_file.errorString());
        return false;
    }
    // An empty line writes just the missing line feed, so the marker row starts on its own line.
    if (brokenEnd && !writeLine(QString(), error)) {
        m_file.close();
        return false;
    }
    if (!writeLine(m_appended ? QStringLiteral("%1,,,,,%2")
                                    .arg(isoTimestamp(QDateTime::currentDateTime()), ResumedStatus)
                              : CsvHeader,
                   error)) {
        m_file.close();
        return false;
    }
    return true;
}

bool CsvLog::writeLine(const QString& line, QString* error)
{
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    // Flushed at once: a crash loses no more than the row being written.
    if (m_file.write(bytes) == bytes.size() && m_file.flush())
        return true;
    if (error)
        *error = tr("无法写入记录文件 %1：%2").arg(m_file.fileName(), m_file.errorString());
    return false;
}

void CsvLog::write(const Sample& sample)
{
    if (!m_file.isOpen())
        return;
    QString error;
    if (writeLine(csvRow(sample), &error)) {
        ++m_rows;
        return;
    }
    // Closing makes later calls return early, so a failure is reported once, not for each further
    // sample.
    m_file.close();
    emit failed(error);
}

void CsvLog::close()
{
    if (!m_file.isOpen())
        return;
    // Rows flushed to the system may still fail on their way to the disk.
    QString error = files::syncDescriptor(m_file.handle());
    m_file.close();
    if (error.isEmpty() && m_file.error() != QFileDevice::NoError)
        error = m_file.errorString();
    if (!error.isEmpty()) {
        const QString reason = tr("无法写入记录文件 %1：%2").arg(m_file.fileName(), error);
        // Emitted from the event loop, after the caller of close() has finished; the text is built
        // now because open() may set another file name by then.
        QTimer::singleShot(0, this, [this, reason] { emit failed(reason); });
    }
}

} // namespace sampling
