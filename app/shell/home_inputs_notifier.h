#pragma once

#include "app/account/user_profile_notifier.h"
#include "app/shell/home_inputs.h"
#include "foundation/provider.h"

#include <QObject>

#include <memory>

namespace np {

class AuthState;

// The one place the homes read the profile, persona, sign-in state and
// identity generation from. Its provider feeds it from the user profile and
// the authentication state of the same container.
class HomeInputsNotifier : public QObject {
    Q_OBJECT

public:
    explicit HomeInputsNotifier(HomeInputs initial = {}, QObject *parent = nullptr);

    const HomeInputs &state() const { return m_state; }
    void setState(HomeInputs next);

    // The profile failed to load and the user asked to try again.
    void reloadProfile();
    // A signed-in user has no profile yet: fetch it.
    void refreshProfile();

    // What the homes see of a profile value and an authentication state.
    static HomeInputs inputsFrom(const AuthState &auth, const UserProfileValue &profile,
                                 qint64 identityGeneration);

signals:
    void stateChanged();
    void reloadRequested();
    void refreshRequested();

private:
    HomeInputs m_state;
};

// Follows userProfileProvider, authStateProvider and the identity registry;
// a reload invalidates the profile, a refresh asks the profile notifier.
extern const Provider<HomeInputsNotifier> homeInputsProvider;

} // namespace np
