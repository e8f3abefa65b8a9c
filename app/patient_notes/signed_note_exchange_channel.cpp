/*
 * Turns the server's JSON for one exchange format of a signed note into a checked value, and
 * supplies the fixed names and sentences shown for it. Reading runs from the outside in: the key
 * set of an object is checked first, then the form of its values, and last whether the parts agree
 * with the state. A refusal made here is a FormatException raised through refuse, so a caller gets
 * a complete channel or none. Reason codes resolve through one constant table, which serves both
 * the reading and the wording.
 */
#include "app/patient_notes/signed_note_exchange_channel.h"

#include "app/patient_notes/patient_notes_json_rules.h"
#include "foundation/format_exception.h"

#include <array>
#include <string_view>

namespace np {

using namespace patient_notes_json;

namespace {

struct ReasonText {
    std::string_view code;
    const char *text;
};

// A code missing from this table makes fromJson reject an unavailable channel, so a new server
// code needs its row here first. The CANONICAL_CCDA_ prefix matters as well: it marks the rows
// that a FHIR channel may not use.
constexpr std::array<ReasonText, 8> kReasons{{
    {"SIGNED_NOTE_EXCHANGE_UNAVAILABLE", "Clinical exchange is not available for this signed note."},
    {"SIGNED_NOTE_EXCHANGE_SOURCE_UNVERIFIED",
     "The signed source could not be verified for Clinical exchange. You can still preview or export the "
     "signed note."},
    {"SIGNED_NOTE_EXCHANGE_NOT_ELIGIBLE",
     "Clinical exchange is not available for this note format. You can still preview or export the signed "
     "note."},
    {"SIGNED_NOTE_EXCHANGE_INTEGRITY_FAILED", "This exchange file could not be verified and is unavailable."},
    {"CANONICAL_CCDA_PROFILE_UNSUPPORTED", "C-CDA is not supported for this document profile."},
    {"CANONICAL_CCDA_REQUIRED_DETAILS_UNAVAILABLE",
     "The recorded details required for this C-CDA document are unavailable."},
    {"CANONICAL_CCDA_HEADER_DETAILS_INVALID",
     "The recorded identity or demographic details cannot be represented reliably in C-CDA."},
    {"CANONICAL_CCDA_HEADER_DETAILS_UNSUPPORTED",
     "Some recorded demographic details require a C-CDA mapping that is not yet supported."},
}};

// Exact, case-sensitive search. The pointer leads into the constant table, so callers may keep it;
// null means the code is unknown.
const ReasonText *reasonFor(std::string_view code)
{
    for (const auto &reason : kReasons) {
        if (reason.code == code)
            return &reason;
    }
    return nullptr;
}

// Marked noreturn so that code after a failed check can rely on the check having passed. The text
// is read as Latin-1, so messages have to stay within that set.
[[noreturn]] void refuse(const char *message)
{
    throw FormatException(QString::fromLatin1(message));
}

// Empty for a value that is not text as well as for an unknown name; fromJson turns both into a
// refusal. The match is exact, so "Ready" is no state.
std::optional<SignedNoteExchangeState> stateNamed(const Json &json)
{
    const std::string *name = stringOf(json);
    if (!name)
        return std::nullopt;
    if (*name == "ready")
        return SignedNoteExchangeState::ready;
    if (*name == "preparing")
        return SignedNoteExchangeState::preparing;
    if (*name == "retry_available")
        return SignedNoteExchangeState::retryAvailable;
    if (*name == "unavailable")
        return SignedNoteExchangeState::unavailable;
    return std::nullopt;
}

} // namespace

QString signedNoteExchangeFormatWireName(SignedNoteExchangeFormat format)
{
    return format == SignedNoteExchangeFormat::fhir ? QStringLiteral("fhir") : QStringLiteral("ccda");
}

QString signedNoteExchangeFormatMimeType(SignedNoteExchangeFormat format)
{
    return format == SignedNoteExchangeFormat::fhir ? QStringLiteral("application/fhir+json")
                                                    : QStringLiteral("application/xml");
}

QString signedNoteExchangeFormatLabel(SignedNoteExchangeFormat format)
{
    return format == SignedNoteExchangeFormat::fhir ? QStringLiteral("FHIR") : QStringLiteral("C-CDA");
}

std::optional<QString> signedNoteExchangeReasonText(const QString &code)
{
    const ReasonText *reason = reasonFor(code.toStdString());
    return reason ? std::optional<QString>(QString::fromLatin1(reason->text)) : std::nullopt;
}

namespace signed_note_exchange {

// The result refers to the caller's own document, so it must not outlive it; a temporary passed in
// would leave it dangling.
const nlohmann::ordered_json &requireStrictObject(const nlohmann::ordered_json &json,
                                                  std::initializer_list<std::string_view> keys)
{
    if (!hasExactKeys(json, keys))
        refuse("Signed exchange response is invalid.");
    return json;
}

nlohmann::ordered_json strictObject(const nlohmann::ordered_json &json,
                                    std::initializer_list<std::string_view> keys)
{
    return requireStrictObject(json, keys);
}

bool isId(const nlohmann::ordered_json &json)
{
    return isIdentifierValue(json);
}

bool isHash(const nlohmann::ordered_json &json)
{
    const std::string *text = stringOf(json);
    return text && isFingerprint(*text);
}

} // namespace signed_note_exchange

SignedNoteExchangeArtifact SignedNoteExchangeArtifact::fromJson(const nlohmann::ordered_json &json)
{
    // The key check has to come first: operator[] on a const nlohmann object needs the key to be
    // present.
    const Json &object =
        signed_note_exchange::requireStrictObject(json, {"generationId", "inputFingerprint"});
    // These checks also establish that both values are text, which get_ref below relies on.
    if (!signed_note_exchange::isId(object["generationId"])
        || !signed_note_exchange::isHash(object["inputFingerprint"]))
        refuse("Signed exchange artifact is invalid.");
    return {toQString(object["generationId"].get_ref<const std::string &>()),
            toQString(object["inputFingerprint"].get_ref<const std::string &>())};
}

nlohmann::ordered_json SignedNoteExchangeArtifact::toJson() const
{
    return {{"generationId", generationId.toStdString()},
            {"inputFingerprint", inputFingerprint.toStdString()}};
}

bool SignedNoteExchangeArtifact::matches(const nlohmann::ordered_json &json) const
{
    return matchesMap(toJson(), json);
}

std::optional<QString> SignedNoteExchangeChannel::reason() const
{
    return reasonCode ? signedNoteExchangeReasonText(*reasonCode) : std::nullopt;
}

SignedNoteExchangeChannel SignedNoteExchangeChannel::fromJson(const nlohmann::ordered_json &json,
                                                              SignedNoteExchangeFormat format)
{
    const Json &object =
        signed_note_exchange::requireStrictObject(json, {"state", "artifact", "retry", "reasonCode"});
    const auto state = stateNamed(object["state"]);
    if (!state)
        refuse("Signed exchange state is invalid.");

    SignedNoteExchangeChannel channel;
    channel.state = *state;
    if (const Json &artifact = object["artifact"]; !artifact.is_null())
        channel.artifact = SignedNoteExchangeArtifact::fromJson(artifact);
    const Json &retry = object["retry"];
    if (!retry.is_null()) {
        const Json &expected =
            signed_note_exchange::requireStrictObject(retry, {"expectedJobId"})["expectedJobId"];
        // A retry object may hold a null expectedJobId. It is accepted and leaves the field empty,
        // which is why the consistency check below looks at retry itself and not at expectedJobId.
        if (!expected.is_null()) {
            if (!signed_note_exchange::isId(expected))
                refuse("Signed exchange preparation is invalid.");
            channel.expectedJobId = toQString(expected.get_ref<const std::string &>());
        }
    }

    const char *const inconsistent = "Signed exchange channel is invalid.";
    // Both directions are checked: "ready" with a null artifact gives false != true and is
    // refused, and so is an artifact beside "preparing", which gives true != false.
    if (channel.artifact.has_value() != (*state == SignedNoteExchangeState::ready))
        refuse(inconsistent);
    if (!retry.is_null() != (*state == SignedNoteExchangeState::retryAvailable))
        refuse(inconsistent);
    const Json &reasonCode = object["reasonCode"];
    // An unavailable channel needs a known reason; in the three other states the reason code must
    // be null.
    if (*state == SignedNoteExchangeState::unavailable) {
        const std::string *code = stringOf(reasonCode);
        const ReasonText *reason = code ? reasonFor(*code) : nullptr;
        // The C-CDA reasons describe a C-CDA document; on the FHIR channel
        // they would tell the clinician something untrue.
        if (!reason
            || (format == SignedNoteExchangeFormat::fhir && reason->code.starts_with("CANONICAL_CCDA_")))
            refuse(inconsistent);
        channel.reasonCode = QString::fromLatin1(reason->code.data(), qsizetype(reason->code.size()));
    } else if (!reasonCode.is_null()) {
        refuse(inconsistent);
    }
    return channel;
}

} // namespace np
