// The certificate as files: the JSON of certificateJson() and a printable
// PDF of the same (Qt's own PDF writer: QPdfWriter and QPainter, Qt Gui; a
// QGuiApplication must exist, any platform plugin, "offscreen" included).
#pragma once

#include "certificate.h"

#include <QByteArray>
#include <QString>

namespace verify
{

/// The PDF of a certificate: A4, every field of certificateJson() for a
/// reader — header (module, station, time, operator, program, reference,
/// environment, result), the plan, per channel its offsets, trim, verdict with
/// its reason and a table of the points (reference, as found, error, as left,
/// error, pass), what was written, and lines for the signatures.
QByteArray certificatePdf(const Result& result, const Plan& plan, const CertificateInfo& info);

/// Writes `base`.json (`json`, as certificateJson() made it) and `base`.pdf,
/// each whole or not at all through the safe writer (files::writeFile); false
/// with the reason in `error`.
bool saveCertificate(const QString& base, const QByteArray& json, const Result& result,
                     const Plan& plan, const CertificateInfo& info, QString* error);

} // namespace verify
