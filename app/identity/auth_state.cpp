/*
 * Builds changed copies of the signed-in state and decides whether such a state may go on with a
 * piece of clinical work. A state is not altered in place: copyWith copies it and overwrites the
 * fields that were given. permitsClinicalWork compares a state with a workspace binding and
 * refuses at the first condition that fails.
 */
#include "app/identity/auth_state.h"

#include "app/identity/clinical_workspace_binding.h"

#include <utility>

namespace np {

AuthState::AuthState(std::optional<User> user, std::optional<SecretText> token, bool isAuthenticated,
                     std::optional<AccountPersonaState> personaState, bool isPersonaSwitching,
                     std::optional<QString> personaSwitchError)
    : m_user(std::move(user))
    , m_token(std::move(token))
    , m_isAuthenticated(isAuthenticated)
    , m_personaState(std::move(personaState))
    , m_isPersonaSwitching(isPersonaSwitching)
    , m_personaSwitchError(std::move(personaSwitchError))
{
}

// An empty field means keep, so a token or persona state can be replaced here but not removed.
AuthState AuthState::copyWith(const AuthStateChanges &changes) const
{
    AuthState next = *this;
    if (changes.token)
        next.m_token = changes.token;
    if (changes.isAuthenticated)
        next.m_isAuthenticated = *changes.isAuthenticated;
    if (changes.personaState)
        next.m_personaState = changes.personaState;
    if (changes.isPersonaSwitching)
        next.m_isPersonaSwitching = *changes.isPersonaSwitching;
    if (changes.personaSwitchError)
        next.m_personaSwitchError = changes.personaSwitchError;
    // Runs last so that the flag wins when a new error is given as well.
    if (changes.clearPersonaSwitchError)
        next.m_personaSwitchError.reset();
    return next;
}

bool permitsClinicalWork(const AuthState &state, const ClinicalWorkspaceBinding *binding)
{
    // The null test comes first because the later checks read the binding.
    if (binding == nullptr || !state.isAuthenticated() || state.isPersonaSwitching())
        return false;
    const auto &persona = state.personaState();
    if (!persona || persona->activePersona != AccountPersona::hcp)
        return false;
    // Both must agree: the same session at persona version 3 does not permit work bound to version
    // 2.
    if (persona->npSessionId != binding->sessionId() || persona->personaVersion != binding->personaVersion())
        return false;
    if (!state.token() || state.token()->isEmpty() || !state.user())
        return false;
    return state.user()->id == binding->userId();
}

} // namespace np
