/*
 * Flattens a verification result into what a record stores: a list of points, one line of reason
 * and two configuration texts. recordPoints goes channel by channel and takes each as-found point
 * with its as-left partner from certificateRows, so a record has the same rows as the certificate.
 * The two settings functions share one helper, which is told by a member pointer which offset to
 * read. The result itself is left unchanged.
 */
#include "verifyrecord.h"

#include "certificate.h"
#include "profile.h"

namespace verify
{

namespace
{

/// A pass's samples as taken: "50.0, 50.1, no reply".
QString samplesText(const PointResult& p)
{
    // A sample without a value puts its failure text in its place, so the list keeps the order and
    // number of the samples taken.
    QStringList out;
    for (const Sample& s : p.samples)
        out << (s.value ? QString::number(*s.value, 'g', 12) : s.failure);
    return out.join(QStringLiteral(", "));
}

} // namespace

QList<records::Point> recordPoints(const Result& result, const QString& reference)
{
    QList<records::Point> points;
    for (const ChannelResult& c : result.channels) {
        for (const CertificateRow& r : certificateRows(c)) {
            records::Point p;
            p.channel = c.plan.channel;
            p.reference = reference.isEmpty() ? withUnit(r.asFound->nominal, c.unit) : reference;
            p.referenceValue = r.asFound->reference;
            p.unit = QString::fromUtf8(device::unitSymbol(c.unit));
            if (r.asFound->stats)
                p.asFound = r.asFound->stats->mean;
            p.asFoundError = r.asFound->error;
            p.nominal = r.asFound->nominal;
            if (r.asFound->error)
                p.asFoundPass = r.asFound->pass;
            p.asFoundSamples = samplesText(*r.asFound);
            if (r.asFound->stats)
                p.asFoundSpread = r.asFound->stats->spread;
            // The point is judged on its newest pass. One that failed as found and passed after
            // the trim is recorded as passed, and a last pass without an error value counts as
            // failed.
            const PointResult* last = r.asFound;
            if (r.asLeft) {
                if (r.asLeft->stats)
                    p.asLeft = r.asLeft->stats->mean;
                p.asLeftError = r.asLeft->error;
                p.asLeftReferenceValue = r.asLeft->reference;
                if (r.asLeft->error)
                    p.asLeftPass = r.asLeft->pass;
                p.asLeftSamples = samplesText(*r.asLeft);
                if (r.asLeft->stats)
                    p.asLeftSpread = r.asLeft->stats->spread;
                last = r.asLeft;
            }
            p.pass = last->error && last->pass;
            points << p;
        }
    }
    return points;
}

QString recordReason(const Result& result)
{
    if (result.overall == Verdict::Pass)
        return QString();
    // The reason for stopping goes before the channels' own reasons, so these are listed just for
    // a run that went through.
    if (!result.stopReason.isEmpty())
        return result.stopReason;
    QStringList reasons;
    for (const ChannelResult& c : result.channels) {
        if (c.verdict != Verdict::Pass)
            reasons << QStringLiteral("CH%1: %2").arg(c.plan.channel + 1).arg(c.reason);
    }
    return reasons.join(QStringLiteral("; "));
}

namespace
{

/// The settings of `result`'s channels: the input type as read (with
/// `withType`) and the offset `offset` gives.
QByteArray settingsOf(const Result& result, bool withType,
                      std::optional<qint64> ChannelResult::*offset)
{
    // A value that was not read gets no entry; with no entry at all the text stays empty instead
    // of being a file without settings.
    profile::Settings s;
    for (const ChannelResult& c : result.channels) {
        if (withType && c.inputTypeRead)
            s.set(device::Item::InputType, c.plan.channel, *c.inputTypeRead);
        if (c.*offset)
            s.set(device::Item::Offset, c.plan.channel, *(c.*offset));
    }
    return s.isEmpty() ? QByteArray() : profile::write(s);
}

} // namespace

QByteArray settingsBefore(const Result& result)
{
    return settingsOf(result, true, &ChannelResult::offsetBefore);
}

QByteArray settingsAfter(const Result& result)
{
    return settingsOf(result, false, &ChannelResult::offsetAfter);
}

} // namespace verify
