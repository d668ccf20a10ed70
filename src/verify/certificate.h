// The verification certificate: what a quality record keeps of a run — the
// module, the station, the plan, the reference used and the environment, per
// point the reference, the as-found and as-left readings with their errors
// and the decision, the offsets before and after, who did it and when, the
// program's version and the overall result.
#pragma once

#include "verify.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace verify
{

constexpr const char* CertificateFormatName = "tk40m-verify-certificate";

/// What the run itself doesn't know.
struct CertificateInfo {
    QString reference;   ///< the calibrator: name, serial, certificate number, uncertainty
    QString environment; ///< free text: ambient temperature, humidity, bench
    QString operatorName;
    QDateTime time;        ///< when the run ended (stored as UTC)
    QString version;       ///< the program's version
    QString line;          ///< the port and its settings: "/dev/ttyUSB0 9600 8N1"
};

/// One row of the certificate's table: a point of a channel, as found and
/// (when the channel was trimmed) as left.
struct CertificateRow {
    int channel = 0;
    int point = 0;
    const PointResult* asFound = nullptr;
    const PointResult* asLeft = nullptr; ///< nullptr when the channel was not trimmed
};
QList<CertificateRow> certificateRows(const ChannelResult& channel);

/// The certificate as JSON (UTF-8, indented, keys sorted): format, result,
/// module-id, station, line, time (UTC), operator, program, reference,
/// environment, plan (as a plan file has it), channels (each with its input
/// type as planned and as read, unit, span, tolerance, offsets before and
/// after, trim, result, reason and points: nominal, as-found and as-left
/// with reference, samples, mean, spread, failed samples, error, error as %
/// of span and pass), written, stopped.
QByteArray certificateJson(const Result& result, const Plan& plan, const CertificateInfo& info);

/// "PASS", "FAIL", "NOT DONE".
QString verdictText(Verdict verdict);
/// The input type's name of code `code` ("PT100"), or "code 0xNN".
QString inputTypeName(quint8 code);

} // namespace verify
