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

#include <optional>

namespace verify
{

constexpr const char* CertificateFormatName = "tk40m-verify-certificate";

/// The reference standard a run was made with, as its own certificate
/// names it.
struct ReferenceStandard {
    QString instrument;  ///< "Fluke 7526A"
    QString serial;      ///< its serial number
    QString certificate; ///< the number of its calibration certificate
    QString due;         ///< the date its calibration is due ("2027-06-30")
    /// Its expanded uncertainty (k = 2) in the channel's unit; nothing: not given.
    std::optional<double> uncertainty;
    bool isEmpty() const
    {
        return instrument.isEmpty() && serial.isEmpty() && certificate.isEmpty() && due.isEmpty() &&
               !uncertainty;
    }
};

/// The instrument verified beyond its 16-bit module ID: typed once per
/// module, kept in the record.
struct Instrument {
    QString tag;
    QString serial;
    QString location;
};

/// What the run itself doesn't know.
struct CertificateInfo {
    /// The certificate's number, on every page (certificateNumber()).
    QString number;
    QString reference; ///< the calibrator in free text (when no standard's fields are given)
    ReferenceStandard standard;
    Instrument instrument;
    QString environment; ///< free text: ambient temperature, humidity, bench
    QString operatorName;
    QDateTime time;   ///< when the run ended (stored as UTC); also the date of issue
    QString version;  ///< the program's version
    QString program;  ///< the program's name: "tk40m", "tk40m-console"
    QString line;     ///< the port and its settings: "/dev/ttyUSB0 9600 8N1"
    QString planName; ///< the plan's file name, or "" when typed in
    QString planHash; ///< "sha256:…" of the plan's bytes
};

/// A certificate's number, unique across the benches of a plant: the
/// computer's name and the record's job number ("BENCH2-000123"); without a
/// record, the computer's name and the run's end time to the second
/// ("BENCH2-20270103T041500Z").
QString certificateNumber(const QString& host, qint64 jobId, const QDateTime& time);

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

/// The texts of a point as every output prints them (the window's table,
/// the PDF, the client): the reference at the digits it was read with, the
/// mean and the error at the channel's decimals, the error as % of span with
/// two; "" for what there is none of.
QString referenceText(const PointResult& p);
QString readingText(const ChannelResult& c, const PointResult& p);
QString errorText(const ChannelResult& c, const PointResult& p);
QString percentText(const PointResult& p);

/// The standard deviation of a pass's good samples (n − 1); nothing for
/// fewer than two.
std::optional<double> repeatability(const PointResult& p);

/// A point's expanded uncertainty (k = 2): the root sum of squares of the
/// reference's standard uncertainty (its expanded `referenceU` / 2), the
/// standard deviation of the mean (repeatability / √n) and the module's
/// resolution (one step / √12), times 2. Nothing without a mean.
std::optional<double> expandedUncertainty(const ChannelResult& c, const PointResult& p,
                                          std::optional<double> referenceU);

/// Whether the uncertainty makes a point's verdict ambiguous under simple
/// acceptance: the interval error ± U reaches across the tolerance's limit.
bool ambiguous(const ChannelResult& c, const PointResult& p, std::optional<double> referenceU);

/// The hysteresis of a pass whose plan sets some points twice (up and
/// down): the largest difference between the means read at the same
/// nominal; nothing when no point is set twice.
std::optional<double> hysteresis(const QList<PointResult>& pass);

/// "PASS", "FAIL", "NOT DONE".
QString verdictText(Verdict verdict);
/// The input type's name of code `code` ("PT100"), or "code 0xNN".
QString inputTypeName(quint8 code);

} // namespace verify
