#pragma once

#include "app/identity/account_persona_state.h"
#include "app/identity/auth_state.h"
#include "app/identity/identity_registry.h"
#include "app/identity/user.h"
#include "foundation/provider.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace np {

// The only writer of the signed-in state. Every write that changes tokens,
// user or session binding updates the identity registry first, so listeners
// of the new state already see the new identity when they capture a binding.
class AuthStateNotifier : public QObject {
    Q_OBJECT

public:
    explicit AuthStateNotifier(std::shared_ptr<IdentityRegistry> registry, QObject *parent = nullptr);

    const AuthState &state() const { return m_state; }

    // A completed sign-in; the caller passes a non-empty access token. The
    // state and the registry share the token's one buffer.
    void loginSuccess(User user, SecretText accessToken, std::optional<SecretText> idToken = std::nullopt,
                      std::optional<AccountPersonaState> personaState = std::nullopt,
                      std::optional<SecretText> refreshToken = std::nullopt);
    // A local sign-out; clears the registry again on every call.
    void logout();
    // New tokens after a refresh; a missing id or refresh token keeps the
    // registry's current one.
    void updateTokens(SecretText accessToken, std::optional<SecretText> idToken = std::nullopt,
                      std::optional<SecretText> refreshToken = std::nullopt);
    void beginPersonaSwitch();
    void completePersonaSwitch(AccountPersonaState personaState);
    void failPersonaSwitch(QString message);

signals:
    void stateChanged();

private:
    void setState(AuthState next);

    std::shared_ptr<IdentityRegistry> m_registry;
    AuthState m_state;
};

inline const Provider<AuthStateNotifier> authStateProvider([](Ref &ref) {
    return std::make_shared<AuthStateNotifier>(ref.watch(identityRegistryProvider));
});

} // namespace np
