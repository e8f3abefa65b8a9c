#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace np {

// What AuthSessionState::copyWith replaces; a field left empty keeps its value.
struct AuthSessionStateChanges {
    std::optional<QDateTime> accessTokenExpiry = std::nullopt;
    std::optional<bool> isRefreshing = std::nullopt;
    std::optional<QString> lastError = std::nullopt;
    std::optional<QDateTime> lastActivityAt = std::nullopt;
    std::optional<bool> isActive = std::nullopt;
    std::optional<QDateTime> sessionIssuedAt = std::nullopt;
    std::optional<bool> idleWarningVisible = std::nullopt;
    // Empties lastError whatever lastError says.
    bool clearError = false;
};

// The session as the session manager keeps it: when the access token
// expires, whether a refresh runs, the last failure, the last recorded
// activity, whether a live session is managed, when the server session
// began, and whether the idle warning is due. The default value is the
// initial one: nothing managed.
struct AuthSessionState {
    std::optional<QDateTime> accessTokenExpiry;
    bool isRefreshing = false;
    std::optional<QString> lastError;
    std::optional<QDateTime> lastActivityAt;
    bool isActive = false;
    std::optional<QDateTime> sessionIssuedAt;
    bool idleWarningVisible = false;

    AuthSessionState copyWith(const AuthSessionStateChanges &changes) const;

    bool operator==(const AuthSessionState &other) const = default;
};

} // namespace np
