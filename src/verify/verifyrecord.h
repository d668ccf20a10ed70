// A verification as the records keep it (src/records): its points, one per
// point of a channel's plan with what the module read as found and, after a
// trim, as left; and the input types and offsets it read, as configuration
// file text (src/profile). The client and the console record a run with the
// same fields.
#pragma once

#include "records.h"
#include "verify.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace verify
{

/// The points of `result`, channel by channel in the order they were taken:
/// the reference as set and in the channel's unit, as found (the mean of the
/// good samples) and its error, as left and its error after a trim written,
/// and whether the point passed as the channel was left. `reference` names
/// the reference instrument as the operator gave it; when empty, a point
/// names its plan's value ("50.0 °C"). A point whose samples gave no mean
/// keeps its reference and fails.
QList<records::Point> recordPoints(const Result& result, const QString& reference);

/// Why a run that did not pass did not: the reason it stopped, else each
/// channel's that did not pass ("CH2: …"); empty for a run that passed.
QString recordReason(const Result& result);

/// The channels' input types and offsets as read before the as-found pass;
/// empty when none was read.
QByteArray settingsBefore(const Result& result);

/// The offsets read back after a trim (a channel left as it was is not
/// read again and is not in it); empty when none was read back.
QByteArray settingsAfter(const Result& result);

} // namespace verify
