#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string_view>

namespace np {

// The clinical exchange documents of a signed note, and how the server
// stands with each. Reading is strict: a missing or extra key, a value of
// the wrong form, or a channel whose parts contradict its state rejects the
// whole document (FormatException).

enum class SignedNoteExchangeFormat { fhir, ccda };

// "fhir", "ccda".
QString signedNoteExchangeFormatWireName(SignedNoteExchangeFormat format);
// "application/fhir+json", "application/xml".
QString signedNoteExchangeFormatMimeType(SignedNoteExchangeFormat format);
// "FHIR", "C-CDA".
QString signedNoteExchangeFormatLabel(SignedNoteExchangeFormat format);

enum class SignedNoteExchangeState { preparing, ready, retryAvailable, unavailable };

// The identity of one prepared exchange document.
struct SignedNoteExchangeArtifact {
    QString generationId;     // ^[A-Za-z0-9_-]{1,100}$
    QString inputFingerprint; // ^[a-f0-9]{64}$

    // Exactly {"generationId", "inputFingerprint"}; FormatException otherwise.
    static SignedNoteExchangeArtifact fromJson(const nlohmann::ordered_json &json);
    // {"generationId", "inputFingerprint"}, in that order.
    nlohmann::ordered_json toJson() const;
    // A map of exactly these two entries, equal to this artifact's.
    bool matches(const nlohmann::ordered_json &json) const;

    bool operator==(const SignedNoteExchangeArtifact &other) const = default;
};

// Where one format stands.
struct SignedNoteExchangeChannel {
    SignedNoteExchangeState state = SignedNoteExchangeState::preparing;
    std::optional<SignedNoteExchangeArtifact> artifact; // exactly when ready
    std::optional<QString> expectedJobId;               // only when retryAvailable
    std::optional<QString> reasonCode;                  // exactly when unavailable

    // The sentence of the reason table for the reason code, or none.
    std::optional<QString> reason() const;

    // A null `json` is refused too.
    static SignedNoteExchangeChannel fromJson(const nlohmann::ordered_json &json,
                                              SignedNoteExchangeFormat format);

    bool operator==(const SignedNoteExchangeChannel &other) const = default;
};

// The sentence the clinician sees for a reason code of the exchange, or none
// for a code outside the table. The exchange controller words failures with it too.
std::optional<QString> signedNoteExchangeReasonText(const QString &code);

namespace signed_note_exchange {

// The reading rules every exchange document shares.

// A copy of `json` when it is an object whose keys are exactly `keys` (each
// present, perhaps null, and no other); FormatException "Signed exchange
// response is invalid." otherwise.
nlohmann::ordered_json strictObject(const nlohmann::ordered_json &json,
                                    std::initializer_list<std::string_view> keys);
// The same check without the copy: `json` itself once it passes. Documents
// carrying megabytes of content are read through this one.
const nlohmann::ordered_json &requireStrictObject(const nlohmann::ordered_json &json,
                                                  std::initializer_list<std::string_view> keys);
// Text matching ^[A-Za-z0-9_-]{1,100}$.
bool isId(const nlohmann::ordered_json &json);
// Text matching ^[a-f0-9]{64}$.
bool isHash(const nlohmann::ordered_json &json);

} // namespace signed_note_exchange

} // namespace np
