// What a record holds: one job done on a module (a configuration applied, a
// module provisioned, a verification, a survey), who did it where, what the
// module carried before and after, and a verification's points.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace records
{

/// What kind of job a record is of.
enum class Kind { ConfigApply, Provision, Verification, Survey };

/// The kind's name as stored and typed: "config-apply", "provision",
/// "verification", "survey".
QString kindName(Kind kind);
/// The kind named `name` (one of kindName()'s); nothing for any other text.
std::optional<Kind> kindFromName(const QString& name);

/// A job's outcome as stored: "interrupted" from its start until it ends,
/// then "pass" or "fail". A job that never ended (a crash, a pulled cable,
/// the program killed) keeps "interrupted".
namespace outcome
{
inline const QString Interrupted = QStringLiteral("interrupted");
inline const QString Pass = QStringLiteral("pass");
inline const QString Fail = QStringLiteral("fail");
/// A verification that could not be done to the end (a channel of another
/// input type, a point without a result): neither passed nor failed.
inline const QString NotDone = QStringLiteral("not-done");
} // namespace outcome

/// One point of a verification: what the reference gave, what the module
/// read before and after adjustment, and whether it passed. Numbers are in
/// `unit`; a reading that was not taken is empty. The as-found and the
/// as-left pass each have their own reference reading (the calibrator may
/// read differently the second time), verdict, samples and spread.
struct Point {
    int channel = -1;  ///< 0..3, -1 when the point is of the module
    QString reference; ///< the reference as its operator names it ("PT100 decade 138.51 Ω")
    std::optional<double> referenceValue; ///< the reference as read on the as-found pass
    QString unit;                         ///< "°C", "mA", "mV"…
    std::optional<double> asFound;
    std::optional<double> asFoundError;
    std::optional<double> asLeft;
    std::optional<double> asLeftError;
    bool pass = false;                          ///< as the channel was left
    std::optional<double> nominal;              ///< the plan's value of the point
    std::optional<double> asLeftReferenceValue; ///< the reference as read on the as-left pass
    std::optional<bool> asFoundPass;            ///< nothing: no result as found
    std::optional<bool> asLeftPass;             ///< nothing: not read as left
    /// Each pass's samples as taken, readings and failures alike
    /// ("50.0, 50.1, no reply"), and the spread of its good ones.
    QString asFoundSamples;
    QString asLeftSamples;
    std::optional<double> asFoundSpread;
    std::optional<double> asLeftSpread;
    bool operator==(const Point& o) const;
};

/// One job. `id` is the store's number, 0 until the job's start is stored.
struct Job {
    qint64 id = 0;
    Kind kind = Kind::ConfigApply;
    QDateTime started; ///< UTC, milliseconds
    QDateTime ended;   ///< UTC; invalid while the job runs or when it never ended
    QString host;      ///< the computer's name
    QString operatorName;
    QString programVersion;     ///< "tk40m 1.0"
    std::optional<int> station; ///< where the module answers (at the end: its new station)
    QString port;               ///< "/dev/ttyUSB0", "tcp://10.0.0.5:4001"
    QString line;               ///< the PC line: "9600 8N1"
    std::optional<quint16> moduleId;
    QString outcome = outcome::Interrupted;
    QString reason; ///< why it failed or was cut short; empty when it passed
    /// The module's settings before and after the job, each as a
    /// configuration file's JSON text (src/profile); empty when not read.
    QByteArray settingsBefore;
    QByteArray settingsAfter;
    /// "sha256:…" of the certificate file a verification wrote; empty for none.
    QString certificateHash;
    /// The configuration file the job applied, as named, and "sha256:…" of
    /// its bytes; empty when the job had none.
    QString sourceFile;
    QString sourceHash;
    /// All else the job's own report says, as JSON: for a verification its
    /// certificate's JSON (the plan's content, the tolerance and decision
    /// rule, the reference standard, the environment, the instrument's tag,
    /// serial number and location, every sample); empty for none.
    QByteArray details;
    QList<Point> points;
};

/// A job as it starts: kind, the time now, this computer's name, the login
/// name as operator, `program` as the program's name and version
/// ("tk40m 1.0"), outcome "interrupted".
Job startingJob(Kind kind, const QString& program);

/// The computer's name and the user's login name (empty when unknown).
QString hostName();
QString loginName();

/// "sha256:" and the hex SHA-256 of the file's bytes; empty with `*error`
/// set when it can't be read.
QString fileHash(const QString& path, QString* error);

/// `text` with every control and invisible character escaped as the
/// client's messages escape them (codec::visible: "\n", "\e", "\x01",
/// "\u{202E}"), so that stored text is shown as text and never moves a
/// terminal's cursor or a table's lines.
QString visibleText(const QString& text);

} // namespace records
