/*
 * Keeps the record of one job at a time in a record store and turns the store's structured
 * messages into translated text. The order of calls is ready, which checks that the place opens
 * and can be written, then begin, then note and the setters while the job runs, then end. They
 * collect the job in m_job, so a step the store refuses is not lost: end hands the job over whole,
 * to the store or else to the local spool. m_active marks the span from begin to end, while
 * m_failure and m_spooled tell how the keeping went.
 */
#include "jobrecorder.h"

#include "consolehost.h"
#include "spool.h"
#include "store.h"
#include "tk40m_version.h"

#include <QComboBox>
#include <QCoreApplication>

namespace
{

// Gives the sentence with its numbered gaps, or an empty string for Plain, which recordsText
// handles before coming here. The numbers identify parts, not their order in the sentence: in
// DiskFull %2 is the place and %1 the bytes left. The switch has no default, so a compiler can
// warn about a Say value without a case.
QString form(records::Say say)
{
    switch (say) {
    case records::Say::Plain:
        break;
    case records::Say::InRecords:
        return QCoreApplication::translate("JobRecorder", "记录 %1：%2");
    case records::Say::DiskFull:
        return QCoreApplication::translate("JobRecorder",
                                           "磁盘已满（%2 上仅剩 %1 字节）：记录无法写入该处");
    case records::Say::NoFolder:
        return QCoreApplication::translate("JobRecorder", "无法创建文件夹 %1");
    case records::Say::ServerLost:
        return QCoreApplication::translate("JobRecorder", "无法连接记录服务器：连接已断开");
    case records::Say::ServerLostWith:
        return QCoreApplication::translate("JobRecorder", "无法连接记录服务器：连接已断开（%1）");
    case records::Say::FileReadOnly:
        return QCoreApplication::translate("JobRecorder", "文件无法写入（只读介质或无写权限）");
    case records::Say::DiskReadOnly:
        return QCoreApplication::translate("JobRecorder", "磁盘为只读");
    case records::Say::FileDamaged:
        return QCoreApplication::translate("JobRecorder", "文件已损坏（%1）");
    case records::Say::RoleMayNotKeep:
        return QCoreApplication::translate("JobRecorder", "角色 %1 无权保存记录（缺少 %2）");
    case records::Say::NotRunning:
        return QCoreApplication::translate("JobRecorder", "作业 %1 在记录中并非进行中");
    case records::Say::NotInRecords:
        return QCoreApplication::translate("JobRecorder", "作业 %1 不在记录中");
    case records::Say::EndedAlready:
        return QCoreApplication::translate("JobRecorder", "作业 %1 已结束：其记录不再重写");
    case records::Say::SpoolCouldNotKeep:
        return QCoreApplication::translate("JobRecorder", "%1；本机暂存 %2 也未能保存：%3");
    case records::Say::SealedUnreadable:
        return QCoreApplication::translate("JobRecorder", "作业 %1 已封存但无法读取：%2");
    case records::Say::SealDoesNotFollow:
        return QCoreApplication::translate(
            "JobRecorder", "作业 %1 的封存值与前一封存值不相接：有封存值被删除、改动或插入");
    case records::Say::NoLongerMatches:
        return QCoreApplication::translate(
            "JobRecorder", "作业 %1 与其封存值不再相符：结束后被改动过（封存值 %2，现为 %3）");
    case records::Say::EndWithoutSeal:
        return QCoreApplication::translate("JobRecorder",
                                           "作业 %1 有结束记录却无封存值：是绕过本程序写入的");
    }
    return QString();
}

} // namespace

// Recursive: parts are texts themselves and are put into words first, so one message can carry
// another as its reason.
QString recordsText(const records::Text& text)
{
    if (text.say == records::Say::Plain)
        return text.plain;
    QStringList parts;
    for (const records::Text& p : text.parts)
        parts << recordsText(p);
    return wording::fillForm(form(text.say), parts);
}

QString recordsLocation(QSettings& settings)
{
    return settings.value(QStringLiteral("Records/Database")).toString().trimmed();
}

void setRecordsLocation(QSettings& settings, const QString& where)
{
    settings.setValue(QStringLiteral("Records/Database"), where.trimmed());
    // Writes the value out at once instead of waiting for the event loop or the destructor.
    settings.sync();
}

JobRecorder::JobRecorder() = default;
JobRecorder::~JobRecorder() = default;

// `why` must not be null. On failure it ends up with the translated form of `said`, replacing what
// the store put there. On success the store stays open in m_store and begin uses it instead of
// opening another.
bool JobRecorder::ready(ConsoleHost* window, QString* why)
{
    QString where;
    if (auto settings = window->settingsStore())
        where = recordsLocation(*settings);
    // Opened again: the place may have been changed in the settings.
    m_store.reset();
    records::Text said;
    m_store = records::Store::open(where, records::Store::Options{}, why, &said);
    if (m_store && m_store->checkWritable(why, &said))
        return true;
    *why = recordsText(said);
    return false;
}

void JobRecorder::begin(ConsoleHost* window, records::Job job)
{
    const records::Kind kind = job.kind;
    m_job = records::startingJob(
        kind, QStringLiteral("tk40m-console %1").arg(QLatin1String(tk40m::Version)));
    // An empty name keeps whatever startingJob supplied.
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
    // Gives 9600 8N1 for parity 0 and stopIndex 0, and 115200 8E2 for parity 2 and stopIndex 1.
    // Without a positive baud rate the line stays as startingJob made it.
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
    m_failure = {};
    m_spooled = false;
    // Set before the store is tried: a job whose start can't be stored still counts as running, so
    // end will process it.
    m_active = true;
    // Ends kept in the spool earlier (this program's or the client's) go first.
    records::sendSpooled(records::spoolPath());
    QString error;
    records::Text said;
    if (!m_store)
        m_store = records::Store::open(m_where, records::Store::Options{}, &error, &said);
    // If opening failed, `said` already holds the reason and the store's begin is skipped.
    if (!m_store || !m_store->begin(&m_job, &error, &said))
        m_failure = said;
}

// Returns true when no job is running, as there is nothing to note. m_job takes the values before
// the store is asked, so end carries them even when this returns false.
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
    records::Text said;
    if (!m_store->note(m_job, &error, &said)) {
        m_failure = said;
        return false;
    }
    return true;
}

// Like the two setters below, this changes only m_job. Call it after begin, which replaces m_job,
// and before end, which passes it on.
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

// Returns true when the job was kept, in the store or in the spool, and false when it was lost. A
// second call returns true without storing again, because the first one cleared m_active.
bool JobRecorder::end(const QString& outcome, const QString& reason, std::optional<int> station,
                      const QByteArray& settingsAfter)
{
    if (!m_active)
        return true;
    m_active = false;
    m_job.outcome = outcome;
    // A pass carries no reason, even if the caller gives one.
    m_job.reason = outcome == records::outcome::Pass ? QString() : reason;
    // Without a station here, the one given to begin stays.
    if (station)
        m_job.station = station;
    m_job.settingsAfter = settingsAfter;
    QString error;
    records::Text said;
    // A start that failed is tried again whole at the end.
    if (!m_store)
        m_store = records::Store::open(m_where, records::Store::Options{}, &error, &said);
    // The store pointer is still null if this last opening failed too; the call is made either
    // way, so the spool remains as the fallback.
    switch (records::finishOrSpool(m_store.get(), &m_job, records::spoolPath(), &error, &said)) {
    case records::EndKept::Stored:
        // Clears a failure left by begin or note, since the job is now stored after all.
        m_failure = {};
        return true;
    case records::EndKept::Spooled:
        // Counts as kept, yet m_failure goes on telling why the store did not take it.
        m_spooled = true;
        m_failure = said;
        return true;
    case records::EndKept::Lost:
        break;
    }
    m_failure = said;
    return false;
}
