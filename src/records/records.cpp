/*
 * Supplies the basics of a record: the names of job kinds, comparison of points, a new job's first
 * contents and the hash of a file. startingJob() fills in what is known at the start, taking the
 * computer and the user from hostName() and loginName(); the rest keeps the defaults of Job.
 */
#include "records.h"

#include "codec.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSysInfo>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace records
{

namespace
{
struct KindName {
    Kind kind;
    const char* name;
};
// Both kindName() and kindFromName() search this table, so the two directions agree. A kind
// without a row here would get an empty name. The names are stored, so changing one makes
// kindFromName() return nothing for the old name.
constexpr KindName KindNames[] = {
    {Kind::ConfigApply, "config-apply"},
    {Kind::Provision, "provision"},
    {Kind::Verification, "verification"},
    {Kind::Survey, "survey"},
};
} // namespace

QString kindName(Kind kind)
{
    for (const KindName& k : KindNames) {
        if (k.kind == kind)
            return QLatin1String(k.name);
    }
    return QString();
}

std::optional<Kind> kindFromName(const QString& name)
{
    for (const KindName& k : KindNames) {
        if (name == QLatin1String(k.name))
            return k.kind;
    }
    return std::nullopt;
}

// Numbers are compared exactly, without a tolerance, and an empty reading differs from 0. A field
// added to Point must be added here as well, or a difference in it goes unnoticed.
bool Point::operator==(const Point& o) const
{
    return channel == o.channel && reference == o.reference && referenceValue == o.referenceValue &&
           unit == o.unit && asFound == o.asFound && asFoundError == o.asFoundError &&
           asLeft == o.asLeft && asLeftError == o.asLeftError && pass == o.pass &&
           nominal == o.nominal && asLeftReferenceValue == o.asLeftReferenceValue &&
           asFoundPass == o.asFoundPass && asLeftPass == o.asLeftPass &&
           asFoundSamples == o.asFoundSamples && asLeftSamples == o.asLeftSamples &&
           asFoundSpread == o.asFoundSpread && asLeftSpread == o.asLeftSpread;
}

QString hostName()
{
    return QSysInfo::machineHostName();
}

// On Unix this is the effective user, so a program run through sudo gives root.
QString loginName()
{
#ifdef Q_OS_UNIX
    // The password database first: $USER may be unset in a service or a
    // container; it is the fallback.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

Job startingJob(Kind kind, const QString& program)
{
    Job job;
    job.kind = kind;
    job.started = QDateTime::currentDateTimeUtc();
    job.host = hostName();
    job.operatorName = loginName();
    job.programVersion = program;
    return job;
}

QString fileHash(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Both checks guard against a read that stops partway, which would otherwise give a hash of
    // only part of the file.
    if (!hash.addData(&f) || f.error() != QFileDevice::NoError) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return QString();
    }
    return QStringLiteral("sha256:") + QString::fromLatin1(hash.result().toHex());
}

QString visibleText(const QString& text)
{
    return codec::visible(text);
}

} // namespace records
