/*
 * Reads the server's capture documents into checked values and writes snapshots, turns and
 * segments back out as JSON. A stream window and an append receipt each embed a snapshot and pass
 * it to the same snapshot reader, so one set of rules covers both. Each reader fills a local value
 * and returns it after its last check, so a refusal leaves no half-read result with the caller.
 * Refusals are FormatExceptions with fixed texts, which keeps URLs and field values out of the
 * message.
 */
#include "app/transient/transient_capture_contract.h"

#include "app/dictation/aws_medical_stream_endpoint.h"
#include "app/transient/transient_json_reading.h"
#include "foundation/format_exception.h"

#include <QRegularExpression>

#include <array>
#include <chrono>

namespace np {

namespace {

using Json = nlohmann::ordered_json;
using namespace transient_json;

const char kSnapshotIncomplete[] = "Capture acknowledgement is incomplete";
const char kStreamUnsafe[] = "Transient stream response is unsafe";
const char kStreamBounds[] = "Transient stream bounds are invalid";

constexpr std::array<const char *, 4> kSnapshotStates{"ready", "pending", "retryable", "blocked"};
// 900 000 ms for one window; six such windows make exactly the 5 400 000 ms of
// kMaxActiveCaptureMs, so the limits have to change together.
constexpr qint64 kMaxCaptureSpanMs = 15 * 60 * 1000;
constexpr qint64 kMaxUrlLifetimeMs = 5 * 60 * 1000;
constexpr qint64 kFinalResultGraceMs = 30 * 1000;

// [[noreturn]] tells the compiler that the code after a failed check is not reached, so the
// readers can dereference their optionals there.
[[noreturn]] void fail(const char *message)
{
    throw FormatException(QString::fromLatin1(message));
}

// Only a real JSON string yields text. A number or null gives nullopt instead of being converted,
// and the snapshot reader refuses on that.
std::optional<QString> jsonString(const Json &object, std::string_view key)
{
    const Json &value = member(object, key);
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

// Exactly 64 lower-case hex digits. An upper-case "A" fails, and so does the empty string, by its
// length.
bool isAnchorReceipt(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

bool isCaptureContract(const QString &text)
{
    return text == QLatin1String(kTransientTurnsContract)
           || text == QLatin1String(kTransientTurnsPhiContract);
}

// One ASCII digit at the very end: "$" would let a trailing line break
// through, and \d would take other scripts' digits.
bool isWellFormedRegion(const QString &region)
{
    // "us-east-1" and "us-gov-west-1" match; "US-east-1" and "us-east-10" do not. The pattern is
    // static so that it is compiled once and not for each window.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-z]{2}(?:-gov)?-[a-z]+-[0-9]\\z"));
    return pattern.match(region).hasMatch();
}

QString stringFormOrEmpty(const Json &object, std::string_view key)
{
    return stringForm(object, key).value_or(QString());
}

// The comparison is exact and case-sensitive: "PCM" does not pass for "pcm", and a value that is
// no string counts as a mismatch.
bool isString(const Json &object, std::string_view key, const char *expected)
{
    const std::optional<QString> text = jsonString(object, key);
    return text && *text == QLatin1String(expected);
}

} // namespace

QString transientCaptureContractForPolicy(const QString &contentPolicyVersion)
{
    if (contentPolicyVersion == QLatin1String(kTransientDeidentifiedPolicy))
        return QString::fromLatin1(kTransientTurnsContract);
    if (contentPolicyVersion == QLatin1String(kTransientPhiPolicy))
        return QString::fromLatin1(kTransientTurnsPhiContract);
    throw FormatException(QStringLiteral("Transient content policy is unsupported"));
}

void requireTransientCaptureVersion(const QString &captureContractVersion)
{
    if (!isCaptureContract(captureContractVersion))
        throw FormatException(QStringLiteral("Transient capture version is unsupported"));
}

TransientCaptureSnapshot TransientCaptureSnapshot::fromJson(const Json &json)
{
    if (!json.is_object())
        fail(kSnapshotIncomplete);
    TransientCaptureSnapshot snapshot;

    // An integer as the server counts it: 4.0 or "4" mean a writer that is
    // not the one this acknowledgement claims to come from.
    const Json &next = member(json, "nextSequenceNo");
    if (!next.is_number_integer())
        fail(kSnapshotIncomplete);
    // The parser stores non-negative literals as unsigned, so this is the usual branch. Without
    // the range check 9223372036854775808 would turn negative in the cast. A literal too large
    // even for 64 unsigned bits is parsed as a floating-point number and has already been refused
    // above.
    if (next.is_number_unsigned()) {
        if (next.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            fail(kSnapshotIncomplete);
        snapshot.nextSequenceNo = qint64(next.get<quint64>());
    } else {
        snapshot.nextSequenceNo = next.get<qint64>();
    }
    // Only the signed branch can get here with a negative number, such as -1.
    if (snapshot.nextSequenceNo < 0)
        fail(kSnapshotIncomplete);

    const std::optional<QString> anchor = jsonString(json, "anchorReceipt");
    if (!anchor || !isAnchorReceipt(*anchor))
        fail(kSnapshotIncomplete);
    snapshot.anchorReceipt = *anchor;

    const std::optional<QString> state = jsonString(json, "state");
    if (!state || std::none_of(kSnapshotStates.begin(), kSnapshotStates.end(), [&](const char *known) {
            return *state == QLatin1String(known);
        }))
        fail(kSnapshotIncomplete);
    snapshot.state = *state;

    const std::optional<QString> contract = jsonString(json, "captureContractVersion");
    if (!contract || !isCaptureContract(*contract))
        fail(kSnapshotIncomplete);
    snapshot.captureContractVersion = *contract;

    // The cue has to be stated even when there is none: a value that is no string is refused, not
    // read as "none".
    const std::optional<QString> cue = jsonString(json, "identityCue");
    if (!cue || !isTransientIdentityCueKey(*cue))
        fail(kSnapshotIncomplete);
    // Turns that keep their PHI carry no cue context from one to the next.
    if (*contract == QLatin1String(kTransientTurnsPhiContract) && *cue != u"none")
        fail(kSnapshotIncomplete);
    snapshot.identityCue = *cue;
    return snapshot;
}

// The ordered JSON type keeps insertion order, so the keys go out in the order of these
// assignments.
Json TransientCaptureSnapshot::toJson(bool captureComplete) const
{
    Json json = Json::object();
    json["captureContractVersion"] = captureContractVersion.toStdString();
    json["nextSequenceNo"] = nextSequenceNo;
    json["anchorReceipt"] = anchorReceipt.toStdString();
    json["state"] = state.toStdString();
    json["identityCue"] = identityCue.toStdString();
    if (captureComplete)
        json["captureComplete"] = true;
    return json;
}

bool TransientCaptureSnapshot::isReady() const
{
    return state == u"ready";
}

// Readiness alone is not enough: a cue key ending in "_name" or "_name_label" holds generation
// back even in state "ready". Under the PHI contract a snapshot that was read here has the cue
// "none", so there the state alone decides.
bool TransientCaptureSnapshot::isGeneratable() const
{
    return isReady() && !identityCue.endsWith(u"_name") && !identityCue.endsWith(u"_name_label");
}

// The fields are public, so a snapshot need not have come through fromJson; the cue is therefore
// looked up again and may still be refused here.
QString TransientCaptureSnapshot::identityPrefix() const
{
    const std::optional<QString> text = transientIdentityCueDisplayText(identityCue);
    if (!text)
        throw FormatException(QStringLiteral("Capture identity cue is invalid"));
    return *text;
}

TransientStreamWindow TransientStreamWindow::fromJson(const Json &data)
{
    TransientStreamWindow window;
    // An unusable transport becomes an empty object, so no separate check is needed: the region
    // stays empty and fails the pattern below.
    const Json transport = object(data, "transport").value_or(Json::object());

    // The destination first: the URL carries a credential for a stream of
    // patient speech and is never trusted for more than it must be.
    window.streamSessionId = stringFormOrEmpty(data, "streamSessionId");
    window.awsSessionId = stringFormOrEmpty(data, "awsSessionId");
    window.region = stringFormOrEmpty(transport, "region");
    window.specialty = stringFormOrEmpty(transport, "specialty");
    if (window.streamSessionId.isEmpty() || window.awsSessionId.isEmpty())
        fail(kStreamUnsafe);
    const std::optional<QString> urlText = stringForm(data, "url");
    if (!urlText)
        fail(kStreamUnsafe);
    // Strict mode makes a malformed URL invalid, where the tolerant default would try to repair it
    // before the checks see it.
    window.url = QUrl(*urlText, QUrl::StrictMode);
    // The region is matched against its pattern before the expected host name is built from it, so
    // keep that order. The port has to be written out: without one, port() returns -1, not 8443,
    // and the window is refused.
    if (!window.url.isValid() || window.url.scheme() != u"wss" || !isWellFormedRegion(window.region)
        || window.url.host().toLower() != awsMedicalStreamHost(window.region).toLower()
        || window.url.port() != 8443 || !window.url.userInfo().isEmpty()
        || window.url.path(QUrl::FullyEncoded) != u"/medical-stream-transcription-websocket"
        || !isTrustedAwsMedicalStreamEndpoint(window.url, window.region))
        fail(kStreamUnsafe);
    if (window.specialty.isEmpty())
        fail(kStreamUnsafe);
    // All four times are required before any is used, because the bounds below dereference them
    // and subtract one from another.
    const std::optional<QDateTime> urlExpiresAt = instant(data, "urlExpiresAt");
    const std::optional<QDateTime> captureStopsAt = instant(data, "captureStopsAt");
    const std::optional<QDateTime> finalResultExpiresAt = instant(data, "finalResultExpiresAt");
    const std::optional<QDateTime> serverNow = instant(data, "serverNow");
    if (!urlExpiresAt || !captureStopsAt || !finalResultExpiresAt || !serverNow)
        fail(kStreamUnsafe);
    if (!isString(transport, "mediaEncoding", "pcm") || integer(transport, "sampleRateHz") != 16000
        || !isString(transport, "type", "CONVERSATION") || !flag(transport, "showSpeakerLabel")
        || !isString(transport, "contentIdentificationType", "PHI"))
        fail(kStreamUnsafe);

    // The fallbacks lie outside the accepted ranges (index 0, counts -1), so a missing number
    // fails the bounds check below instead of passing as a plausible value.
    window.windowIndex = integer(data, "windowIndex").value_or(0);
    window.windowsRemaining = integer(data, "windowsRemaining").value_or(-1);
    window.activeCaptureRemainingMs = integer(data, "activeCaptureRemainingMs").value_or(-1);
    window.nextSequenceNo = integer(data, "nextSequenceNo").value_or(-1);
    window.urlExpiresAt = *urlExpiresAt;
    window.captureStopsAt = *captureStopsAt;
    window.finalResultExpiresAt = *finalResultExpiresAt;
    // Index and remainder must agree: window 2 of 6 has to report 4 remaining, and window 6 has to
    // report 0.
    if (window.windowIndex < 1 || window.windowIndex > kMaxWindows
        || window.windowsRemaining != kMaxWindows - window.windowIndex || window.activeCaptureRemainingMs < 0
        || window.activeCaptureRemainingMs > kMaxActiveCaptureMs || window.nextSequenceNo < 0)
        fail(kStreamBounds);
    // Measured from the server's own "now", so a wrong device clock does not matter. With
    // serverNow 10:00:00 and a stop at 10:15:00 the span is 900 000 ms, the longest allowed, and
    // at least that much active capture must remain.
    const qint64 captureSpanMs = serverNow->msecsTo(*captureStopsAt);
    if (captureSpanMs <= 0 || captureSpanMs > kMaxCaptureSpanMs
        || window.activeCaptureRemainingMs < captureSpanMs)
        fail(kStreamBounds);
    const qint64 urlLifetimeMs = serverNow->msecsTo(*urlExpiresAt);
    if (urlLifetimeMs <= 0 || urlLifetimeMs > kMaxUrlLifetimeMs)
        fail(kStreamBounds);
    // An exact match, not a limit: capture stopping at 10:15:00 needs final results to expire at
    // 10:15:30, and one millisecond either way is refused.
    if (captureStopsAt->msecsTo(*finalResultExpiresAt) != kFinalResultGraceMs)
        fail(kStreamBounds);

    // Read last, so a bad destination or bad bounds are reported ahead of a bad snapshot.
    window.captureSnapshot = TransientCaptureSnapshot::fromJson(member(data, "captureSnapshot"));
    return window;
}

Json TransientSanitizedTurn::toJson() const
{
    // Started as an array because a default-made value would be null; a turn without redactions
    // thus sends [].
    Json markers = Json::array();
    for (const TransientRedactionProvenance &redaction : redactions)
        markers.push_back(redaction.toJson());
    Json json = Json::object();
    json["ordinal"] = ordinal;
    json["speaker"] = speaker.toStdString();
    json["body"] = body.toStdString();
    json["redactions"] = std::move(markers);
    return json;
}

// The order of turns and categories is kept as given; nothing is sorted or checked here, so the
// caller supplies the categories already sorted.
Json TransientSegmentCandidate::toJson() const
{
    Json turnObjects = Json::array();
    for (const TransientSanitizedTurn &turn : turns)
        turnObjects.push_back(turn.toJson());
    Json categories = Json::array();
    for (const QString &category : clientPhiCategories)
        categories.push_back(category.toStdString());
    Json json = Json::object();
    json["awsResultId"] = awsResultId.toStdString();
    json["sequenceNo"] = sequenceNo;
    json["activeStartMs"] = activeStartMs;
    json["activeEndMs"] = activeEndMs;
    json["turns"] = std::move(turnObjects);
    json["clientPhiCategories"] = std::move(categories);
    // Constants, as the candidate has no field for partial results; a partial one put into it
    // would be sent as final.
    json["isFinal"] = true;
    json["isPartial"] = false;
    return json;
}

// Only the snapshot can refuse the receipt. The two counters fall back to 0 when unreadable, so a
// 0 there may mean "not given", while the snapshot's own nextSequenceNo has been checked.
TransientAppendReceipt TransientAppendReceipt::fromJson(const Json &data)
{
    TransientAppendReceipt receipt;
    receipt.captureSnapshot = TransientCaptureSnapshot::fromJson(member(data, "captureSnapshot"));
    receipt.captureActiveMs = integer(data, "captureActiveMs").value_or(0);
    receipt.nextSequenceNo = integer(data, "nextSequenceNo").value_or(0);
    return receipt;
}

} // namespace np
