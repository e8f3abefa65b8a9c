/*
 * Turns the decoded JSON of an exchange status or a retry answer into value objects, and throws
 * rather than return a partly valid one. CanonicalNoteExchange::fromJson checks the envelope
 * against the signed snapshot, then hands each entry of "channels" to
 * CanonicalExchangeChannel::fromJson, which makes sure that state, artifact, failed job and reason
 * code agree. Retry answers pass through CanonicalExchangeRetryReceipt::fromJson with the same
 * helpers. The results have no setters, so code that reads them can rely on the rules checked
 * here.
 */
#include "app/workspace/note_exchange.h"

#include "foundation/format_exception.h"
#include "foundation/identifiers.h"

#include <array>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace np {

namespace {

constexpr std::string_view kStatusSchema = "canonical-note-exchange-status-v1";
constexpr std::string_view kRetrySchema = "canonical-note-exchange-retry-v1";

struct ReasonText {
    std::string_view code;
    const char *text;
};

// Doubles as the list of accepted codes: a channel whose reasonCode is not in it is refused. The
// count is spelled out, so adding a row means raising it. A count larger than the rows would leave
// an entry with an empty code, which an empty reasonCode would then match.
constexpr std::array<ReasonText, 6> kReasons{{
    {"CANONICAL_EXCHANGE_UNAVAILABLE", "This exchange file is not available for the signed note."},
    {"CANONICAL_EXCHANGE_INTEGRITY_FAILED", "This exchange file could not be verified and is unavailable."},
    {"CANONICAL_CCDA_PROFILE_UNSUPPORTED", "C-CDA is not supported for this document profile."},
    {"CANONICAL_CCDA_REQUIRED_DETAILS_UNAVAILABLE",
     "This signed note does not contain the structured details required by its C-CDA document profile."},
    {"CANONICAL_CCDA_HEADER_DETAILS_INVALID",
     "The recorded identity or demographic details cannot be represented reliably in C-CDA."},
    {"CANONICAL_CCDA_HEADER_DETAILS_UNSUPPORTED",
     "Some recorded demographic details require a C-CDA mapping that is not yet supported."},
}};

const ReasonText *reasonFor(std::string_view code)
{
    // The result points into the constexpr table, so callers may keep it without owning it.
    for (const auto &reason : kReasons) {
        if (reason.code == code)
            return &reason;
    }
    return nullptr;
}

// Being noreturn lets callers use a value straight after the check that refuses its absence, as
// `*state` is used below.
[[noreturn]] void refuse(const char *message)
{
    throw FormatException(QString::fromLatin1(message));
}

// An object whose keys are exactly `keys`: the size and each name, so that
// neither a missing nor an extra key passes.
bool hasExactly(const nlohmann::ordered_json &json, std::initializer_list<const char *> keys)
{
    // Equal size plus the presence of each name rules out extras only while `keys` has no repeats:
    // {"a", "a"} would accept {"a", "b"}.
    if (!json.is_object() || json.size() != keys.size())
        return false;
    for (const char *key : keys) {
        if (!json.contains(key))
            return false;
    }
    return true;
}

bool isText(const nlohmann::ordered_json &json, std::string_view expected)
{
    // The type test must come first, because get_ref throws nlohmann's own type error on a value
    // that is not a string.
    return json.is_string() && json.get_ref<const std::string &>() == expected;
}

// Inverse of exchangeStateWireName(): a new state needs its name in both. Matching is
// case-sensitive, and anything unknown gives none, which the caller turns into a refusal.
std::optional<CanonicalExchangeState> stateNamed(const nlohmann::ordered_json &json)
{
    if (!json.is_string())
        return std::nullopt;
    const auto &name = json.get_ref<const std::string &>();
    if (name == "ready")
        return CanonicalExchangeState::ready;
    if (name == "preparing")
        return CanonicalExchangeState::preparing;
    if (name == "retry_available")
        return CanonicalExchangeState::retryAvailable;
    if (name == "unavailable")
        return CanonicalExchangeState::unavailable;
    return std::nullopt;
}

} // namespace

QString exchangeStateWireName(CanonicalExchangeState state)
{
    // No default label, so a compiler that warns about unhandled enumerators can point here when a
    // state is added. The empty string below is reached only by a value outside the enum.
    switch (state) {
    case CanonicalExchangeState::ready:
        return QStringLiteral("ready");
    case CanonicalExchangeState::preparing:
        return QStringLiteral("preparing");
    case CanonicalExchangeState::retryAvailable:
        return QStringLiteral("retry_available");
    case CanonicalExchangeState::unavailable:
        return QStringLiteral("unavailable");
    }
    return {};
}

CanonicalExchangeChannel CanonicalExchangeChannel::fromJson(const nlohmann::ordered_json &json,
                                                            CanonicalExportFormat format)
{
    const char *const statusFailure = "Unsupported exchange status";
    // Has to precede the lookups below: operator[] on a const JSON object is undefined for a key
    // it lacks, and this check proves that all four exist.
    if (!hasExactly(json, {"state", "artifact", "retry", "reasonCode"}))
        refuse(statusFailure);
    const auto state = stateNamed(json["state"]);
    if (!state)
        refuse(statusFailure);

    CanonicalExchangeChannel channel;
    channel.m_state = *state;
    // Null stands for "none" here and for retry. Whether none is allowed depends on the state and
    // is settled further down, once both have been read.
    if (const auto &artifact = json["artifact"]; !artifact.is_null())
        channel.m_artifact = CanonicalExchangeArtifact::fromJson(artifact);
    if (const auto &retry = json["retry"]; !retry.is_null()) {
        if (!hasExactly(retry, {"failedJobId"}) || !retry["failedJobId"].is_string())
            refuse("Unsupported exchange recovery");
        const auto failedJobId = QString::fromStdString(retry["failedJobId"].get_ref<const std::string &>());
        if (!isValidIdentifier(failedJobId))
            refuse("Unsupported exchange recovery");
        channel.m_failedJobId = failedJobId;
    }

    // Comparing the two booleans refuses both mismatches at once: "ready" with a null artifact
    // (false != true) and "preparing" with an artifact (true != false). The next check ties the
    // failed job to "retry_available" in the same way.
    if (channel.m_artifact.has_value() != (*state == CanonicalExchangeState::ready))
        refuse(statusFailure);
    if (channel.m_failedJobId.has_value() != (*state == CanonicalExchangeState::retryAvailable))
        refuse(statusFailure);
    const auto &reasonCode = json["reasonCode"];
    // A known reason is mandatory for "unavailable", and in the other states reasonCode must be
    // null.
    if (*state == CanonicalExchangeState::unavailable) {
        const ReasonText *reason =
            reasonCode.is_string() ? reasonFor(reasonCode.get_ref<const std::string &>()) : nullptr;
        if (!reason)
            refuse(statusFailure);
        // On the fhir channel "CANONICAL_CCDA_PROFILE_UNSUPPORTED" is refused, while
        // "CANONICAL_EXCHANGE_UNAVAILABLE" passes on both. The rule goes by prefix, so a new C-CDA
        // code is covered only if its name starts the same way.
        if (format != CanonicalExportFormat::ccda && reason->code.starts_with("CANONICAL_CCDA_"))
            refuse(statusFailure);
        channel.m_reasonCode = QString::fromLatin1(reason->code.data(), qsizetype(reason->code.size()));
    } else if (!reasonCode.is_null()) {
        refuse(statusFailure);
    }
    return channel;
}

std::optional<QString> CanonicalExchangeChannel::reason() const
{
    // Only "unavailable" channels carry a code, and parsing took it from the table, so the lookup
    // finds its sentence again.
    if (!m_reasonCode)
        return std::nullopt;
    const ReasonText *reason = reasonFor(m_reasonCode->toStdString());
    return reason ? std::optional<QString>(QString::fromLatin1(reason->text)) : std::nullopt;
}

QString CanonicalExchangeChannel::toString() const
{
    return QStringLiteral("CanonicalExchangeChannel");
}

CanonicalNoteExchange::CanonicalNoteExchange(CanonicalExchangeChannel fhir, CanonicalExchangeChannel ccda)
    : m_fhir(std::move(fhir))
    , m_ccda(std::move(ccda))
{
}

CanonicalNoteExchange CanonicalNoteExchange::fromJson(const nlohmann::ordered_json &json,
                                                      const CanonicalExportSnapshot &snapshot)
{
    // A status for another version of the note, or for an unsigned one, must
    // never be shown as this signed note's exchange.
    if (!snapshot.isSigned() || !hasExactly(json, {"schemaVersion", "workspace", "channels"})
        || !isText(json["schemaVersion"], kStatusSchema) || !snapshot.matchesJson(json["workspace"]))
        refuse("Unsupported exchange response");
    const auto &channels = json["channels"];
    if (!hasExactly(channels, {"fhir", "ccda"}))
        refuse("Unsupported exchange channels");
    // Both channels must parse: one bad channel refuses the whole status, so no half-filled
    // exchange is returned. The format passed along decides which reason codes are acceptable.
    auto fhir = CanonicalExchangeChannel::fromJson(channels["fhir"], CanonicalExportFormat::fhir);
    auto ccda = CanonicalExchangeChannel::fromJson(channels["ccda"], CanonicalExportFormat::ccda);
    return CanonicalNoteExchange(std::move(fhir), std::move(ccda));
}

const CanonicalExchangeChannel &CanonicalNoteExchange::channel(CanonicalExportFormat format) const
{
    // The default takes in pdf, txt and preview, which have no channel. Callers holding an
    // arbitrary format should test isExchangeFormat() first, as the controller's retry does.
    switch (format) {
    case CanonicalExportFormat::fhir:
        return m_fhir;
    case CanonicalExportFormat::ccda:
        return m_ccda;
    default:
        throw std::invalid_argument("A clinical exchange format is required");
    }
}

QString CanonicalNoteExchange::toString() const
{
    return QStringLiteral("CanonicalNoteExchange");
}

CanonicalExchangeRetryReceipt CanonicalExchangeRetryReceipt::fromJson(const nlohmann::ordered_json &json,
                                                                      const CanonicalExportSnapshot &snapshot,
                                                                      CanonicalExportFormat format)
{
    // The tests run left to right, and the key check guards the lookups after it. `queued` must be
    // true, since a receipt stands for a queued retry, whereas `replayed` may have either value
    // and only its type is checked.
    if (!snapshot.isSigned() || !isExchangeFormat(format)
        || !hasExactly(json, {"schemaVersion", "workspace", "kind", "queued", "replayed"})
        || !isText(json["schemaVersion"], kRetrySchema) || !snapshot.matchesJson(json["workspace"])
        || !isText(json["kind"], exportFormatName(format).toStdString()) || !json["queued"].is_boolean()
        || !json["queued"].get<bool>() || !json["replayed"].is_boolean())
        refuse("Unsupported exchange recovery");
    return CanonicalExchangeRetryReceipt();
}

QString CanonicalExchangeRetryReceipt::toString() const
{
    return QStringLiteral("CanonicalExchangeRetryReceipt");
}

bool CanonicalNoteExchange::isPreparing() const
{
    // One preparing channel is enough: with fhir ready and ccda preparing this is true, and the
    // controller goes on polling.
    return m_fhir.state() == CanonicalExchangeState::preparing
           || m_ccda.state() == CanonicalExchangeState::preparing;
}

bool isTransientExchangeReadStatus(int status)
{
    // 0 stands for a read that got no answer. Other codes, 404 or 501 for example, end the polling
    // at once.
    return status == 0 || status == 408 || status == 429 || status == 500 || status == 502 || status == 503
           || status == 504;
}

} // namespace np
