#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// When the session's access token was issued and when it runs out, as
// ISO-8601 texts; either may be unknown.
struct TokenInfo {
    std::optional<QString> expiresAt;
    std::optional<QString> issuedAt;

    // Each member is text, null or absent; anything else is a FormatException.
    static TokenInfo fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const TokenInfo &other) const = default;
};

} // namespace np
