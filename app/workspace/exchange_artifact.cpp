/*
 * Reads, writes and compares the two-member JSON form of an artifact. fromJson() and matchesJson()
 * share stringMember() and the same size test, but the first throws on a mismatch where the second
 * answers false.
 */
#include "app/workspace/exchange_artifact.h"

#include "foundation/format_exception.h"
#include "foundation/identifiers.h"

#include <optional>

namespace np {

namespace {

// A missing member and one that is not a string both give nullopt; an empty string still counts as
// a value.
std::optional<QString> stringMember(const nlohmann::ordered_json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get_ref<const std::string &>());
}

} // namespace

CanonicalExchangeArtifact::CanonicalExchangeArtifact(QString generationId, QString inputFingerprint)
    : m_generationId(std::move(generationId))
    , m_inputFingerprint(std::move(inputFingerprint))
{
}

CanonicalExchangeArtifact CanonicalExchangeArtifact::fromJson(const nlohmann::ordered_json &json)
{
    const char *const failure = "Unsupported exchange artifact";
    // With both names required below, a size of two rules out extra members: a third key beside
    // the two valid ones is refused here.
    if (!json.is_object() || json.size() != 2)
        throw FormatException(QString::fromLatin1(failure));
    auto generationId = stringMember(json, "generationId");
    auto inputFingerprint = stringMember(json, "inputFingerprint");
    if (!generationId || !isValidIdentifier(*generationId) || !inputFingerprint
        || !isSha256Hex(*inputFingerprint))
        throw FormatException(QString::fromLatin1(failure));
    return CanonicalExchangeArtifact(std::move(*generationId), std::move(*inputFingerprint));
}

nlohmann::ordered_json CanonicalExchangeArtifact::fields() const
{
    return {{"generationId", m_generationId.toStdString()},
            {"inputFingerprint", m_inputFingerprint.toStdString()}};
}

bool CanonicalExchangeArtifact::matchesJson(const nlohmann::ordered_json &value) const
{
    if (!value.is_object() || value.size() != 2)
        return false;
    // A nullopt never equals a QString, so a missing member does not match even an empty id, which
    // the unchecked constructor would accept.
    return stringMember(value, "generationId") == m_generationId
           && stringMember(value, "inputFingerprint") == m_inputFingerprint;
}

QString CanonicalExchangeArtifact::toString() const
{
    return QStringLiteral("CanonicalExchangeArtifact");
}

} // namespace np
