#include "csvlog.h"

#include "registers.h"

#include <cstdlib>

namespace sampling
{

QString isoTimestamp(const QDateTime& time)
{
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
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = tr("无法打开记录文件 %1：%2").arg(path, m_file.errorString());
        return false;
    }
    if (!writeLine(CsvHeader, error)) {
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
    m_file.close();
    emit failed(error);
}

void CsvLog::close()
{
    if (m_file.isOpen())
        m_file.close();
}

} // namespace sampling
