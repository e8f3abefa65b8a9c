/*
 * Applies the outcome of sign-in, sign-out, token refresh and persona switches to two places: the
 * identity registry, then the AuthState held here. Operations that change tokens, user or session
 * write the registry first and finish in setState(), which replaces the whole state and emits
 * stateChanged(). The registry signals synchronously during its part, so a slot run directly by
 * those signals still reads the previous state() here. Starting or failing a persona switch
 * touches the held state only.
 */
#include "app/identity/auth_state_notifier.h"

#include "app/identity/account_persona_display.h"

#include <utility>

namespace np {

AuthStateNotifier::AuthStateNotifier(std::shared_ptr<IdentityRegistry> registry, QObject *parent)
    : QObject(parent)
    , m_registry(std::move(registry))
{
}

void AuthStateNotifier::loginSuccess(User user, SecretText accessToken, std::optional<SecretText> idToken,
                                     std::optional<AccountPersonaState> personaState,
                                     std::optional<SecretText> refreshToken)
{
    // The token is copied here because the new state below takes the original. After a sign-out
    // this call and setUserId() publish no clinical binding, since session and persona are still
    // absent; setSessionBinding() completes the set.
    m_registry->setTokens(accessToken, std::move(idToken), std::move(refreshToken));
    m_registry->setUserId(user.id);
    if (personaState) {
        m_registry->setSessionBinding(AccountPersonaDisplay::wireText(personaState->activePersona),
                                      personaState->personaVersion, personaState->npSessionId);
    } else {
        // Without this reset the previous session and persona would stay in the registry and be
        // paired with the new user.
        m_registry->setSessionBinding(std::nullopt, std::nullopt, std::nullopt);
    }
    setState(AuthState(std::move(user), std::move(accessToken), true, std::move(personaState), false,
                       std::nullopt));
}

void AuthStateNotifier::logout()
{
    m_registry->clearAuth();
    setState(AuthState::signedOut());
}

void AuthStateNotifier::updateTokens(SecretText accessToken, std::optional<SecretText> idToken,
                                     std::optional<SecretText> refreshToken)
{
    // A refresh that answers with an access token alone keeps the others.
    if (!idToken)
        idToken = m_registry->idToken();
    if (!refreshToken)
        refreshToken = m_registry->refreshToken();
    m_registry->setTokens(accessToken, std::move(idToken), std::move(refreshToken));
    // Read before the move: braced initialisers run in order, so a check written inside them would
    // look at a token already moved from.
    const bool authenticated = !accessToken.isEmpty();
    setState(m_state.copyWith({.token = std::move(accessToken), .isAuthenticated = authenticated}));
}

void AuthStateNotifier::beginPersonaSwitch()
{
    setState(m_state.copyWith({.isPersonaSwitching = true, .clearPersonaSwitchError = true}));
}

void AuthStateNotifier::completePersonaSwitch(AccountPersonaState personaState)
{
    // While a registry transition is still open this stores the values but publishes no binding;
    // endIdentityTransition() publishes it later.
    m_registry->setSessionBinding(AccountPersonaDisplay::wireText(personaState.activePersona),
                                  personaState.personaVersion, personaState.npSessionId);
    setState(m_state.copyWith({.personaState = std::move(personaState),
                               .isPersonaSwitching = false,
                               .clearPersonaSwitchError = true}));
}

void AuthStateNotifier::failPersonaSwitch(QString message)
{
    // Nothing to undo in the registry: the session binding is written on completion only.
    setState(m_state.copyWith({.isPersonaSwitching = false, .personaSwitchError = std::move(message)}));
}

void AuthStateNotifier::setState(AuthState next)
{
    // Every write is announced, even one equal to the last: a repeated
    // sign-out is still a sign-out to those who react to it.
    m_state = std::move(next);
    emit stateChanged();
}

} // namespace np
