/*
 * Reads a transient note from the server's JSON and answers questions about its state. Reading
 * settles the content policy first, then checks the capture contract and snapshot against it, and
 * after that fills the remaining members, mostly with defaults for what is missing. The questions
 * are computed from the stored members on each call. Those about time take the device's current
 * time from the caller and convert it to the server's clock through the serverNow and receivedAt
 * pair kept at reading.
 */
#include "app/transient/transient_note_session.h"

#include "app/transient/transient_json_reading.h"
#include "foundation/clock.h"
#include "foundation/format_exception.h"

namespace np {

namespace {

using Json = nlohmann::ordered_json;
using namespace transient_json;

} // namespace

TransientNoteSession TransientNoteSession::fromJson(const Json &json, std::optional<QDateTime> receivedAt)
{
    TransientNoteSession session;
    // Stored in UTC whether passed in or taken from the clock. It has to be the moment this reply
    // arrived, since later server times are measured from it.
    session.receivedAt = receivedAt ? receivedAt->toUTC() : Clock::current().now().toUTC();

    // The policy decides what may travel with this note's capture, so it is
    // settled before anything else is read.
    const Json &policy = member(json, "contentPolicyVersion");
    // A null policy is let through and leaves the struct's default in place; a number or an object
    // is refused.
    if (!policy.is_null() && !policy.is_string())
        throw FormatException(QStringLiteral("Transient content policy is invalid"));
    if (policy.is_string())
        session.contentPolicyVersion = QString::fromStdString(policy.get<std::string>());
    // Derived from the policy, never taken from the reply: what the server names below is just
    // compared with it.
    const QString contract = transientCaptureContractForPolicy(session.contentPolicyVersion);
    // Naming one half of the pair commits the server to naming both.
    if (contains(json, "contentPolicyVersion") || contains(json, "captureContractVersion")) {
        const Json &named = member(json, "captureContractVersion");
        // Both must be strings and match, so a policy sent without its capture version throws. A
        // reply that names neither keeps the default policy and passes.
        const bool agree = policy.is_string() && named.is_string()
                           && QString::fromStdString(named.get<std::string>()) == contract;
        if (!agree)
            throw FormatException(QStringLiteral("Transient policy and capture version disagree"));
    }
    if (!member(json, "captureSnapshot").is_null()) {
        TransientCaptureSnapshot snapshot =
            TransientCaptureSnapshot::fromJson(member(json, "captureSnapshot"));
        // A snapshot made under another contract would have this note's capture handled by the
        // wrong rules, so the note is refused before the snapshot is stored.
        if (snapshot.captureContractVersion != contract)
            throw FormatException(QStringLiteral("Transient capture policy changed"));
        session.captureSnapshot = std::move(snapshot);
    }
    if (!member(json, "captureCalendar").is_null())
        session.captureCalendar = CaptureCalendar::fromJson(member(json, "captureCalendar"));

    session.id = stringForm(json, "id").value_or(QString());
    session.status = textWithDefault(json, "status", session.status);
    // The number defaults here and below repeat the initial values in the struct, 1 for the
    // version and 6 for the windows, so they must be changed in both places. The text defaults are
    // taken from the struct itself.
    session.version = integer(json, "version").value_or(1);
    session.encounterType = textValue(json, "encounterType");
    session.noteTemplate = normalisedTemplate(textValue(json, "noteTemplate"));
    session.specialty = textValue(json, "specialty");
    session.contentJson = object(json, "contentJson");
    session.rawText = textValue(json, "rawText");
    session.lifecycleState = textWithDefault(json, "lifecycleState", session.lifecycleState);
    session.captureActiveMs = integer(json, "captureActiveMs").value_or(0);
    session.hasCertifiedTranscript = flag(json, "hasCertifiedTranscript");
    session.streamWindowCount = integer(json, "streamWindowCount").value_or(0);
    session.windowsRemaining = integer(json, "windowsRemaining").value_or(6);
    session.generationSuccessCount = integer(json, "generationSuccessCount").value_or(0);
    session.generationStatus = textWithDefault(json, "generationStatus", session.generationStatus);
    session.contentFrozen = flag(json, "contentFrozen");
    session.expiresAt = instant(json, "expiresAt");
    session.effectiveExpiresAt = instant(json, "effectiveExpiresAt");
    session.conversionDeadlineAt = instant(json, "conversionDeadlineAt");
    session.convertedToNoteId = textValue(json, "convertedToNoteId");
    session.serverNow = instant(json, "serverNow");
    return session;
}

QString TransientNoteSession::captureContractVersion() const
{
    return transientCaptureContractForPolicy(contentPolicyVersion);
}

bool TransientNoteSession::permitsPhi() const
{
    // An exact match: whatever other policy the note carries counts as not permitting PHI.
    return contentPolicyVersion == QLatin1String(kTransientPhiPolicy);
}

QDateTime TransientNoteSession::currentServerTimeAt(const QDateTime &now) const
{
    return serverTimeAt(serverNow, receivedAt, now);
}

bool TransientNoteSession::isExpiredAt(const QDateTime &now) const
{
    // The server's own verdict wins, whatever the deadlines say.
    if (status == u"expired")
        return true;
    // The effective deadline takes precedence when there is one. With neither, the note does not
    // expire by time.
    const std::optional<QDateTime> &deadline = effectiveExpiresAt ? effectiveExpiresAt : expiresAt;
    // Say serverNow was 10:00 when the device showed 10:05. At 10:06 on the device the server's
    // time is 10:01, so a 10:02 deadline still stands. At the exact deadline the note is not yet
    // expired.
    return deadline && *deadline < currentServerTimeAt(now);
}

bool TransientNoteSession::isUsableDraft() const
{
    // The status alone is not enough: text of nothing but spaces makes no usable draft. rawText is
    // tested before it is dereferenced.
    return generationStatus == u"usable" && generationSuccessCount > 0 && rawText
           && !rawText->trimmed().isEmpty();
}

bool TransientNoteSession::isConversionStaged() const
{
    return lifecycleState == u"conversion_staged";
}

bool TransientNoteSession::canCapture() const
{
    // The time limit is exclusive: at 5,399,999 ms capture may go on, at 5,400,000 ms, which is 90
    // minutes, it may not. One successful generation ends capture for good, even with time and
    // windows left.
    return status == u"draft" && !contentFrozen && generationSuccessCount == 0
           && captureActiveMs < kMaxActiveCaptureMs && windowsRemaining > 0;
}

} // namespace np
