// Records as CSV and JSON, for the client's export and the console's.
#pragma once

#include "records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

namespace records
{

/// The CSV columns, in order: id, kind, started, ended, module_id, station,
/// outcome, reason, operator, host, program_version, port, line,
/// source_file, source_hash, certificate_hash, points (how many),
/// points_passed, points_out_as_found (points that failed as found),
/// points_out_as_left (that still failed as left).
QByteArray csvHeader();
/// One CSV row of `job`, ending with CRLF (RFC 4180). Fields with a comma,
/// a quote or a line break are quoted, quotes doubled. A text field that
/// begins with = + - @ or a tab gets a leading apostrophe, so that a
/// spreadsheet shows it as text and never runs it as a formula.
QByteArray csvRow(const Job& job);
/// The header and a row per job.
QByteArray csv(const QList<Job>& jobs);

/// The job as a JSON object: every field, times in ISO 8601 UTC, the
/// settings before and after as the configuration files' objects (a text
/// that is no JSON object as a string), and the points.
QJsonObject toJson(const Job& job);
/// A JSON array of the jobs, indented, ending with a line break.
QByteArray json(const QList<Job>& jobs);

} // namespace records
