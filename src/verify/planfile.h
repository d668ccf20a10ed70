// Verification plans as files: JSON, read strictly (see FORMAT.md). A refused
// file gets one message that names the key, and no plan.
#pragma once

#include "verify.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace verify
{

/// The value of "format" in every plan file.
constexpr const char* PlanFormatName = "tk40m-verify-plan";
constexpr int PlanFormatVersion = 1;
/// A plan file larger than this is refused before it is read.
constexpr qsizetype MaxPlanFileSize = 64 * 1024;
/// Limits of a plan: points per channel, samples per point, settle time.
constexpr int MaxPoints = 50;
constexpr int MaxSamples = 100;
constexpr double MaxSettleSeconds = 3600;

/// The plan, or one error that names the key ("tolerance.absolute: -1 is not
/// above 0"); never both.
struct ParsedPlan {
    std::optional<Plan> plan;
    QString error;
    explicit operator bool() const { return plan.has_value(); }
};

ParsedPlan parsePlan(const QByteArray& file);

/// The plan as a file that parsePlan() reads back to the same plan: each
/// channel with its points in its unit.
QByteArray writePlan(const Plan& plan);

} // namespace verify
