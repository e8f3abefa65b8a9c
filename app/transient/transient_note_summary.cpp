/*
 * Turns one JSON item of the note list into a summary and judges from it whether the note has
 * expired or can still be worked on. Reading stores a server time together with the device time of
 * receipt, and the expiry methods need that pair to estimate the server's present time. isActive
 * rests on isExpired, which asks the clock and hands over to isExpiredAt.
 */
#include "app/transient/transient_note_summary.h"

#include "app/transient/transient_json_reading.h"
#include "foundation/clock.h"
#include "foundation/format_exception.h"

namespace np {

namespace {

using Json = nlohmann::ordered_json;
using namespace transient_json;

} // namespace

TransientNoteSummary TransientNoteSummary::fromJson(const Json &item,
                                                    const std::optional<QDateTime> &listServerNow,
                                                    const QDateTime &receivedAt)
{
    TransientNoteSummary summary;
    summary.id = stringForm(item, "id").value_or(QString()).trimmed();
    if (summary.id.isEmpty())
        throw FormatException(QStringLiteral("Transient note summary reference is missing."));
    summary.status = textWithDefault(item, "status", summary.status);
    summary.noteTemplate = normalisedTemplate(textValue(item, "noteTemplate"));
    summary.generationStatus = textWithDefault(item, "generationStatus", summary.generationStatus);
    summary.hasUsableDraft = flag(item, "hasUsableDraft");
    summary.hasCapturedConversation = flag(item, "hasCapturedConversation");
    summary.isConversionStaged = flag(item, "isConversionStaged");
    summary.isConverted = flag(item, "isConverted");
    summary.createdAt = instant(item, "createdAt");
    summary.expiresAt = instant(item, "expiresAt");
    summary.effectiveExpiresAt = instant(item, "effectiveExpiresAt");
    const std::optional<QDateTime> own = instant(item, "serverNow");
    summary.serverNow = own ? own : listServerNow;
    summary.receivedAt = receivedAt.toUTC();
    return summary;
}

QDateTime TransientNoteSummary::currentServerTimeAt(const QDateTime &now) const
{
    return serverTimeAt(serverNow, receivedAt, now);
}

bool TransientNoteSummary::isExpiredAt(const QDateTime &now) const
{
    // A status of expired settles it, even when the deadline is absent or still ahead.
    if (status == u"expired")
        return true;
    // The effective deadline wins even when it is the later one: with 10:30 there, 10:00 in
    // expiresAt and a server time of 10:15, the note has not expired.
    const std::optional<QDateTime> &deadline = effectiveExpiresAt ? effectiveExpiresAt : expiresAt;
    if (!deadline)
        return false;
    return *deadline <= currentServerTimeAt(now);
}

bool TransientNoteSummary::isExpired() const
{
    return isExpiredAt(Clock::current().now());
}

bool TransientNoteSummary::isActive() const
{
    return !isExpired() && !isConverted && status == u"draft";
}

} // namespace np
