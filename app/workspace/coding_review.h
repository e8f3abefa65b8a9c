#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <initializer_list>
#include <optional>

namespace np {

// The five code families a note is coded in. Every loop over all families
// runs in this order, and the wire value of a family is its name.
enum class CodeFamily { icd10cm, cpt, rxnorm, snomedct, hcpcs };

inline constexpr std::array<CodeFamily, 5> kCodeFamilies{
    CodeFamily::icd10cm, CodeFamily::cpt, CodeFamily::rxnorm, CodeFamily::snomedct, CodeFamily::hcpcs};

// "icd10cm", "cpt", ...
const char *codeFamilyName(CodeFamily family);
QString codeFamilyLabel(CodeFamily family);
// The family whose name is the value; anything else is "Unsupported coding family".
CodeFamily parseCodeFamily(const nlohmann::ordered_json &value);

// The value checks every coding document shares. Each refusal is a
// FormatException with the fixed message of the rule.
//
// A string, not blank after trimming, at most `maxLength` UTF-16 units;
// returned untrimmed. Otherwise "Invalid coding response".
QString codingText(const nlohmann::ordered_json &value, qsizetype maxLength);
// codingText of at most 160 over "^[a-zA-Z0-9_.:-]+$"; a text that passes
// but breaks the pattern is "Invalid coding identifier".
QString codingId(const nlohmann::ordered_json &value);
// codingText of at most 64 over "^[a-f0-9]{64}$", else "Invalid coding fingerprint".
QString codingHash(const nlohmann::ordered_json &value);
// A list of at most `maxItems` entries, else "Invalid coding list".
const nlohmann::ordered_json &codingList(const nlohmann::ordered_json &value, qsizetype maxItems = 256);

// The same tests as answers, for callers that pick their own message.
bool isCodingText(const nlohmann::ordered_json &value, qsizetype maxLength);
bool isCodingId(const nlohmann::ordered_json &value);

// The member of an object, or null when absent: absent and null keys read alike.
const nlohmann::ordered_json &codingMember(const nlohmann::ordered_json &object, const char *key);
// The value when it is an object; otherwise "Invalid coding response".
const nlohmann::ordered_json &codingObject(const nlohmann::ordered_json &value);
// A string equal to one of `allowed`.
bool isCodingValueOf(const nlohmann::ordered_json &value, std::initializer_list<const char *> allowed);

// One code of a reference catalog.
struct CodingCatalogEntry {
    CodeFamily family = CodeFamily::icd10cm;
    QString referenceId;
    QString referenceVersion;
    QString code;
    QString display;

    static CodingCatalogEntry fromJson(const nlohmann::ordered_json &json);
    QString toString() const { return QStringLiteral("CodingCatalogEntry"); }
    bool operator==(const CodingCatalogEntry &other) const = default;
};

// A code that the evidence of the note supports.
struct SupportedCodeCandidate {
    QString id;
    CodingCatalogEntry catalog;
    QList<QString> evidenceRefs;

    static SupportedCodeCandidate fromJson(const nlohmann::ordered_json &json);
    QString toString() const { return QStringLiteral("SupportedCodeCandidate"); }
    bool operator==(const SupportedCodeCandidate &other) const = default;
};

// One code slot of a family review with the clinician's decision on it.
struct CodingReviewItem {
    QString id;
    QString disposition;
    QString validity;
    QList<SupportedCodeCandidate> candidates;
    // Present exactly when the disposition is "accepted".
    std::optional<CodingCatalogEntry> selection;
    QList<QString> evidenceRefs;

    static constexpr qsizetype kMaxCandidates = 30;

    static CodingReviewItem fromJson(const nlohmann::ordered_json &json);
    // Left blank, not applicable or rejected: no further review.
    bool isClosed() const;
    QString toString() const { return QStringLiteral("CodingReviewItem"); }
    bool operator==(const CodingReviewItem &other) const = default;
};

// The dispositions of items and families, and the three that close them.
bool isCodingDisposition(const nlohmann::ordered_json &value);
bool isClosedCodingDisposition(const QString &disposition);

} // namespace np
