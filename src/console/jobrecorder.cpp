#include "jobrecorder.h"

#include "consolehost.h"
#include "spool.h"
#include "store.h"
#include "tk40m_version.h"

#include <QComboBox>

QString recordsLocation(QSettings& settings)
{
    return settings.value(QStringLiteral("Records/Database")).toString().trimmed();
}

void setRecordsLocation(QSettings& settings, const QString& where)
{
    settings.setValue(QStringLiteral("Records/Database"), where.trimmed());
    settings.sync();
}

JobRecorder::JobRecorder() = default;
JobRecorder::~JobRecorder() = default;

bool JobRecorder::ready(ConsoleHost* window, QString* why)
{
    QString where;
    if (auto settings = window->settingsStore())
        where = recordsLocation(*settings);
    // Opened again: the place may have been changed in the settings.
    m_store.reset();
    m_store = records::Store::open(where, why);
    return m_store && m_store->checkWritable(why);
}

void JobRecorder::begin(ConsoleHost* window, records::Job job)
{
    const records::Kind kind = job.kind;
    m_job = records::startingJob(
        kind, QStringLiteral("tk40m-console %1").arg(QLatin1String(tk40m::Version)));
    if (!job.operatorName.isEmpty())
        m_job.operatorName = job.operatorName;
    m_job.station = job.station;
    m_job.moduleId = job.moduleId;
    m_job.settingsBefore = job.settingsBefore;
    m_job.sourceFile = job.sourceFile;
    m_job.sourceHash = job.sourceHash;
    // The port as the window shows it: its number and what it stands for.
    const ConsoleHost::PortChoice port = window->portChoice();
    m_job.port =
        port.device.isEmpty() ? port.entry : QStringLiteral("%1 %2").arg(port.entry, port.device);
    if (window->portBaud() > 0)
        m_job.line = QStringLiteral("%1 8%2%3")
                         .arg(window->portBaud())
                         .arg(port.parity == 1   ? QLatin1Char('O')
                              : port.parity == 2 ? QLatin1Char('E')
                                                 : QLatin1Char('N'))
                         .arg(port.stopIndex == 1 ? 2 : 1);
    m_where.clear();
    if (auto settings = window->settingsStore())
        m_where = recordsLocation(*settings);
    m_failure.clear();
    m_spooled = false;
    m_active = true;
    // Ends kept in the spool earlier (this program's or the client's) go first.
    records::sendSpooled(records::spoolPath());
    QString error;
    if (!m_store)
        m_store = records::Store::open(m_where, &error);
    if (!m_store || !m_store->begin(&m_job, &error))
        m_failure = error;
}

bool JobRecorder::note(std::optional<quint16> moduleId, const QByteArray& settingsBefore)
{
    if (!m_active)
        return true;
    m_job.moduleId = moduleId;
    m_job.settingsBefore = settingsBefore;
    // A start that was not stored has nothing to note into: the end stores
    // the job whole.
    if (!m_store || m_job.id == 0)
        return false;
    QString error;
    if (!m_store->note(m_job, &error)) {
        m_failure = error;
        return false;
    }
    return true;
}

void JobRecorder::setCertificateHash(const QString& hash)
{
    m_job.certificateHash = hash;
}

void JobRecorder::setDetails(const QByteArray& json)
{
    m_job.details = json;
}

void JobRecorder::setPoints(const QList<records::Point>& points)
{
    m_job.points = points;
}

bool JobRecorder::end(const QString& outcome, const QString& reason, std::optional<int> station,
                      const QByteArray& settingsAfter)
{
    if (!m_active)
        return true;
    m_active = false;
    m_job.outcome = outcome;
    m_job.reason = outcome == records::outcome::Pass ? QString() : reason;
    if (station)
        m_job.station = station;
    m_job.settingsAfter = settingsAfter;
    QString error;
    // A start that failed is tried again whole at the end.
    if (!m_store)
        m_store = records::Store::open(m_where, &error);
    switch (records::finishOrSpool(m_store.get(), &m_job, records::spoolPath(), &error)) {
    case records::EndKept::Stored:
        m_failure.clear();
        return true;
    case records::EndKept::Spooled:
        m_spooled = true;
        m_failure = error;
        return true;
    case records::EndKept::Lost:
        break;
    }
    m_failure = error;
    return false;
}
