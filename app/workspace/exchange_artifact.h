#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace np {

// The identity of one generated exchange document (FHIR or C-CDA): which
// generation made it from which input. An exchange export names it, and the
// exported file must carry the same.
class CanonicalExchangeArtifact {
public:
    CanonicalExchangeArtifact(QString generationId, QString inputFingerprint);

    // Exactly {"generationId", "inputFingerprint"}: the id matching
    // ^[A-Za-z0-9_-]{1,100}$, the fingerprint 64 lower-case hexadecimal
    // digits; else FormatException "Unsupported exchange artifact".
    static CanonicalExchangeArtifact fromJson(const nlohmann::ordered_json &json);

    const QString &generationId() const { return m_generationId; }
    const QString &inputFingerprint() const { return m_inputFingerprint; }

    // {"generationId", "inputFingerprint"}: how a request names the artifact.
    nlohmann::ordered_json fields() const;

    // An object of exactly these two keys with equal texts. Never throws.
    bool matchesJson(const nlohmann::ordered_json &value) const;

    bool operator==(const CanonicalExchangeArtifact &other) const = default;

    // Holds ids: prints as its class name alone.
    QString toString() const;

private:
    QString m_generationId;
    QString m_inputFingerprint;
};

} // namespace np
