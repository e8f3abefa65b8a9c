/*
 * Turns a diagnostic request into a JSON event document and checks such documents field by field.
 * An error becomes a trace through traceOfError() and traceOf(), and fingerprintOfTrace() reduces
 * that trace to a short hash, which build() receives in its inputs. build() clamps numbers and
 * normalises versions but copies the vocabulary words as they are; validEvent() is what tests
 * those. The functions keep no state between calls apart from their compiled patterns.
 */
#include "app/diagnostics/diagnostic_event.h"

#include "app/diagnostics/diagnostic_vocabulary.h"
#include "foundation/digest.h"
#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"
#include "foundation/throw_site.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace np::DiagnosticEvent {

namespace V = DiagnosticVocabulary;

namespace {

// match() also finds partial matches, so the whole-value promise rests on the \A and \z in each
// pattern passed in. \z, unlike $, also refuses a trailing line break.
bool matchesWhole(const QRegularExpression &pattern, QStringView value)
{
    return pattern.match(value).hasMatch();
}

const QRegularExpression &appVersionPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(\A\d{1,4}\.\d{1,4}\.\d{1,4}\z)"),
                                            QRegularExpression::DontCaptureOption);
    return pattern;
}

const QRegularExpression &buildNumberPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(\A\d{1,12}\z)"),
                                            QRegularExpression::DontCaptureOption);
    return pattern;
}

// Fixes the shape only: month 13 passes here, which is why validEvent() parses the timestamp as
// well.
const QRegularExpression &timestampPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(\A\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\z)"),
                                            QRegularExpression::DontCaptureOption);
    return pattern;
}

// A relative path under one of our own top folders, with a source extension,
// then the line. The look-behind keeps "/usr/include/app/x.h:3" from
// matching halfway through an absolute path.
const QRegularExpression &ownLocationPattern()
{
    // Group 1 is the path with its extension and group 2 the line, so this pattern must keep its
    // captures, unlike the ones above. The look-ahead refuses a line number of seven digits
    // instead of cutting it to six.
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<![A-Za-z0-9_/.])((?:app|foundation|platform|host)/[A-Za-z0-9_/.]*)"
                       R"(\.(?:cpp|h|qml|js)):(\d{1,6})(?!\d))"));
    return pattern;
}

struct PreAuthStep {
    QStringView stage;
    QStringView failure;
    QStringView cause;
};

// Each row counts only as a whole: "polling" with "server" needs "server_rejected", and
// "handled_error" in its place is no match.
constexpr std::array<PreAuthStep, 6> preAuthSteps{{
    {u"start", u"unexpected", u"handled_error"},
    {u"polling", u"unexpected", u"handled_error"},
    {u"polling", u"invalid_response", u"handled_error"},
    {u"polling", u"server", u"server_rejected"},
    {u"polling", u"transport", u"transport_unavailable"},
    {u"polling", u"timeout", u"transport_unavailable"},
}};

// validEvent() demands exactly these keys, so a key added to build() must be added here too, or
// every built document is refused.
const std::array<const char *, 17> documentKeys{
    "schema",     "reference",   "eventId",     "operation", "stage",      "outcome",
    "failure",    "cause",       "fingerprint", "elapsedMs", "retryCount", "recovery",
    "appVersion", "buildNumber", "platform",    "timestamp", "occurrences"};

// at() throws on a missing key, so callers check first that the key is there. A value that is not
// a string gives nullopt.
std::optional<QString> textAt(const nlohmann::ordered_json &document, const char *key)
{
    const auto &value = document.at(key);
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

bool integerIn(const nlohmann::ordered_json &value, qint64 low, qint64 high)
{
    if (!value.is_number_integer())
        return false;
    // An unsigned value beyond the signed range would wrap in the conversion below;
    // 18446744073709551615 would become -1. A fractional type such as 1.0 has already been refused
    // above.
    if (value.is_number_unsigned()
        && value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return false;
    const auto number = value.get<std::int64_t>();
    return number >= low && number <= high;
}

} // namespace

QString normalisedAppVersion(QStringView version)
{
    return matchesWhole(appVersionPattern(), version) ? version.toString() : QStringLiteral("unknown");
}

QString normalisedBuildNumber(QStringView buildNumber)
{
    return matchesWhole(buildNumberPattern(), buildNumber) ? buildNumber.toString()
                                                           : QStringLiteral("unknown");
}

// For example, -5 becomes 0 and 90,000,000 becomes 86,400,000, which is one day.
qint64 clampedElapsedMs(qint64 elapsedMs)
{
    return std::clamp<qint64>(elapsedMs, 0, maxElapsedMs);
}

qint64 clampedRetryCount(qint64 retryCount)
{
    return std::clamp<qint64>(retryCount, 0, maxRetryCount);
}

bool isReference(QStringView value)
{
    return isOperationId(value);
}

// The cause is not compared here; validEvent() applies this form to the causes it finds in
// nativeCauses. Being raw, an elapsedMs of -1 fails, although clamping would make it 0.
bool hasNativeForm(const DiagnosticEventRequest &request)
{
    return request.operation == u"app" && request.stage == u"unknown" && request.outcome == u"failed"
           && request.failure == u"unexpected" && request.recovery == u"none" && request.elapsedMs == 0
           && request.retryCount == 0;
}

// The fingerprint must be the zero one, so an event that carries a source location does not
// qualify.
bool isPreAuthSignInFailure(const DiagnosticEventRequest &request, QStringView fingerprint)
{
    if (request.operation != u"sign_in" || request.outcome != u"failed" || request.recovery != u"none"
        || request.elapsedMs != 0 || request.retryCount != 0 || fingerprint != zeroFingerprint)
        return false;
    return std::any_of(preAuthSteps.begin(), preAuthSteps.end(), [&](const PreAuthStep &step) {
        return request.stage == step.stage && request.failure == step.failure && request.cause == step.cause;
    });
}

QString fingerprintOfTrace(const std::optional<QString> &trace)
{
    if (!trace)
        return zeroFingerprint.toString();
    const auto searched = QStringView(*trace).left(maxTraceLength);
    const auto match = ownLocationPattern().match(searched);
    if (!match.hasMatch())
        return zeroFingerprint.toString();
    // Only path and line are hashed, so the text around them has no effect: the same place gives
    // the same fingerprint, and another line gives a different one.
    const QString location = match.captured(1) + u':' + match.captured(2);
    return sha256Hex(location.toUtf8()).left(16);
}

QString traceOf(const np::SourceLocation &location)
{
    // The compiler may name the file relative to the build directory (the
    // compiler cache rewrites paths that way), so resolve it from there.
    const QString file = QDir::cleanPath(
        QDir(QStringLiteral(NP_BUILD_ROOT)).filePath(QString::fromUtf8(location.file_name())));
    const QString root = QDir::cleanPath(QStringLiteral(NP_SOURCE_ROOT)) + u'/';
    if (!file.startsWith(root))
        return {};
    return file.mid(root.size()) + u':' + QString::number(location.line());
}

std::optional<QString> traceOfError(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so it is turned away first.
    if (!error)
        return std::nullopt;
    try {
        // An exception_ptr can only be inspected by rethrowing it. Catching ThrowSite by reference
        // also catches error types derived from it; anything else is swallowed and yields no
        // trace.
        std::rethrow_exception(error);
    } catch (const ThrowSite &site) {
        return traceOf(site.throwSite());
    } catch (...) {
    }
    return std::nullopt;
}

nlohmann::ordered_json build(const DiagnosticEventRequest &request, const BuildInputs &inputs)
{
    const QDateTime recordedAt = inputs.recordedAt.toUTC();
    const QDateTime wholeMillis = QDateTime::fromMSecsSinceEpoch(recordedAt.toMSecsSinceEpoch(), Qt::UTC);
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the output. The reference comes from the inputs; request.reference is not read here.
    nlohmann::ordered_json document;
    document["schema"] = schemaVersion;
    document["reference"] = inputs.reference.toStdString();
    document["eventId"] = inputs.eventId.toStdString();
    document["operation"] = request.operation.toStdString();
    document["stage"] = request.stage.toStdString();
    document["outcome"] = request.outcome.toStdString();
    document["failure"] = request.failure.toStdString();
    document["cause"] = request.cause.toStdString();
    document["fingerprint"] = inputs.fingerprint.toStdString();
    document["elapsedMs"] = clampedElapsedMs(request.elapsedMs);
    document["retryCount"] = clampedRetryCount(request.retryCount);
    document["recovery"] = request.recovery.toStdString();
    document["appVersion"] = normalisedAppVersion(inputs.appVersion).toStdString();
    document["buildNumber"] = normalisedBuildNumber(inputs.buildNumber).toStdString();
    document["platform"] = V::ownPlatform.toString().toStdString();
    document["timestamp"] = formatInstantWithMillis(wholeMillis).toStdString();
    document["occurrences"] = 1;
    return document;
}

// Works from the outside in: the key set, then types, vocabularies and ranges, then rules that tie
// fields together. Later steps rely on earlier ones, since at() and get() would throw on a missing
// key or a wrong type.
bool validEvent(const nlohmann::ordered_json &document)
{
    // An equal count together with the presence of each key leaves no room for an extra key.
    if (!document.is_object() || document.size() != documentKeys.size())
        return false;
    for (const char *key : documentKeys) {
        if (!document.contains(key))
            return false;
    }
    if (!integerIn(document.at("schema"), schemaVersion, schemaVersion))
        return false;

    std::array<QString, 13> texts;
    const std::array<const char *, 13> textKeys{
        "reference",   "eventId",  "operation", "stage",      "outcome",     "failure",  "cause",
        "fingerprint", "recovery", "platform",  "appVersion", "buildNumber", "timestamp"};
    for (std::size_t i = 0; i < textKeys.size(); ++i) {
        auto text = textAt(document, textKeys[i]);
        if (!text)
            return false;
        texts[i] = std::move(*text);
    }
    // Names are bound by position, so this list must keep the order of textKeys. Swapping two
    // entries in only one of them would still compile and check the wrong fields.
    const auto &[reference, eventId, operation, stage, outcome, failure, cause, fingerprint, recovery,
                 platform, appVersion, buildNumber, timestamp] = texts;

    if (!isReference(reference) || !isReference(eventId))
        return false;
    if (!V::contains(V::operations, operation) || !V::contains(V::stages, stage)
        || !V::contains(V::outcomes, outcome) || !V::contains(V::failures, failure)
        || !V::contains(V::causes, cause))
        return false;
    if (!isFingerprintHex(fingerprint))
        return false;
    if (!V::contains(V::recoveries, recovery) || !V::contains(V::platforms, platform))
        return false;
    // Normalising leaves a well-formed value unchanged, and "unknown" maps to itself, so any
    // difference means the text is neither.
    if (normalisedAppVersion(appVersion) != appVersion || normalisedBuildNumber(buildNumber) != buildNumber)
        return false;
    if (!integerIn(document.at("elapsedMs"), 0, maxElapsedMs)
        || !integerIn(document.at("retryCount"), 0, maxRetryCount)
        || !integerIn(document.at("occurrences"), 1, maxOccurrences))
        return false;
    // The rule runs one way: a "failed" outcome with failure "none" is not refused here.
    if (outcome == u"succeeded" && failure != u"none")
        return false;
    if (V::contains(V::nativeCauses, cause)) {
        // Rebuilt as a request so that hasNativeForm() decides here too. Both numbers have passed
        // integerIn(), so they fit qint64.
        const DiagnosticEventRequest asRequest{.operation = operation,
                                               .outcome = outcome,
                                               .stage = stage,
                                               .cause = cause,
                                               .failure = failure,
                                               .recovery = recovery,
                                               .elapsedMs = document.at("elapsedMs").get<qint64>(),
                                               .retryCount = document.at("retryCount").get<qint64>(),
                                               .reference = std::nullopt};
        if (!hasNativeForm(asRequest) || platform != V::ownPlatform)
            return false;
    }
    return matchesWhole(timestampPattern(), timestamp) && tryParseInstant(timestamp).has_value();
}

} // namespace np::DiagnosticEvent
