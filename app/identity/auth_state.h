#pragma once

#include "app/identity/account_persona_state.h"
#include "app/identity/user.h"
#include "foundation/secret_text.h"

#include <QString>

#include <optional>

namespace np {

// What AuthState::copyWith replaces; a field left empty keeps its value.
struct AuthStateChanges {
    std::optional<SecretText> token = std::nullopt;
    std::optional<bool> isAuthenticated = std::nullopt;
    std::optional<AccountPersonaState> personaState = std::nullopt;
    std::optional<bool> isPersonaSwitching = std::nullopt;
    std::optional<QString> personaSwitchError = std::nullopt;
    // Empties the switch error whatever personaSwitchError says.
    bool clearPersonaSwitchError = false;
};

// The signed-in state every screen reads: who, with which access token, in
// which account persona, and whether a persona switch is running. The
// default value is the signed-out one.
class AuthState {
public:
    AuthState() = default;
    AuthState(std::optional<User> user, std::optional<SecretText> token, bool isAuthenticated,
              std::optional<AccountPersonaState> personaState, bool isPersonaSwitching,
              std::optional<QString> personaSwitchError);

    static AuthState signedOut() { return {}; }

    const std::optional<User> &user() const { return m_user; }
    const std::optional<SecretText> &token() const { return m_token; }
    bool isAuthenticated() const { return m_isAuthenticated; }
    const std::optional<AccountPersonaState> &personaState() const { return m_personaState; }
    bool isPersonaSwitching() const { return m_isPersonaSwitching; }
    const std::optional<QString> &personaSwitchError() const { return m_personaSwitchError; }

    // The user never changes here: a different user is a new sign-in.
    AuthState copyWith(const AuthStateChanges &changes) const;

    bool operator==(const AuthState &other) const = default;

private:
    std::optional<User> m_user;
    std::optional<SecretText> m_token;
    bool m_isAuthenticated = false;
    std::optional<AccountPersonaState> m_personaState;
    bool m_isPersonaSwitching = false;
    std::optional<QString> m_personaSwitchError;
};

class ClinicalWorkspaceBinding;

// Whether the signed-in state may go on with clinical work that belongs to
// `binding`: signed in with a non-empty token, no persona switch running, the
// clinical persona on the binding's session and persona version, and the
// binding's user. No binding permits nothing.
bool permitsClinicalWork(const AuthState &state, const ClinicalWorkspaceBinding *binding);

} // namespace np
