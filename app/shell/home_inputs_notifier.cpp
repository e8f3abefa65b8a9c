/*
 * Combines the authentication state, the user's profile and the identity generation into one
 * HomeInputs value for the homes. The provider builds the notifier with a first snapshot, then
 * recomputes the whole value whenever one of the sources reports a change. Requests run the other
 * way: the notifier only emits a signal, and the provider's connections act on the container, so
 * the notifier itself needs no reference to it.
 */
#include "app/shell/home_inputs_notifier.h"

#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"

#include <utility>

namespace np {

const Provider<HomeInputsNotifier> homeInputsProvider([](Ref &ref) {
    ProviderContainer &container = ref.container();
    const std::shared_ptr<IdentityRegistry> identity = ref.watch(identityRegistryProvider);
    auto notifier = std::make_shared<HomeInputsNotifier>(HomeInputsNotifier::inputsFrom(
        ref.read(authStateProvider)->state(), ref.read(userProfileProvider)->state(),
        identity->identityGeneration()));

    // Whoever still holds the notifier after its container dropped it must
    // not reach into that container any more.
    const auto live = std::make_shared<bool>(true);
    ref.onDispose([live] { *live = false; });

    // The callbacks hold the notifier weakly; a shared pointer in a connection the notifier itself
    // takes part in would keep it alive.
    std::weak_ptr<HomeInputsNotifier> weak = notifier;
    const auto feed = [weak, live, &container, identity] {
        // Both checks come before the container reference is used: the notifier may be gone, or
        // the container may have dropped it.
        const auto self = weak.lock();
        if (!self || !*live)
            return;
        self->setState(HomeInputsNotifier::inputsFrom(container.read(authStateProvider)->state(),
                                                      container.read(userProfileProvider)->state(),
                                                      identity->identityGeneration()));
    };
    ref.listen(authStateProvider, [feed](const AuthState &, const AuthState &) { feed(); });
    ref.listen(userProfileProvider, [feed](const UserProfileValue &, const UserProfileValue &) { feed(); });
    // Identity changes that publish no new authentication state (an identity
    // transition opening or closing) still advance the generation.
    QObject::connect(identity.get(), &IdentityRegistry::localAuthInvalidation, notifier.get(),
                     [feed](qint64) { feed(); });

    // The notifier is also the context object, so these connections end with it, while the live
    // flag covers a notifier that outlasts its place in the container.
    QObject::connect(notifier.get(), &HomeInputsNotifier::reloadRequested, notifier.get(),
                     [live, &container] {
                         if (*live)
                             container.invalidate(userProfileProvider);
                     });
    QObject::connect(notifier.get(), &HomeInputsNotifier::refreshRequested, notifier.get(),
                     [live, &container] {
                         // Only a signed-in user has a profile to fetch.
                         if (*live && container.read(authStateProvider)->state().isAuthenticated())
                             container.read(userProfileProvider)->refresh();
                     });
    return notifier;
});

HomeInputsNotifier::HomeInputsNotifier(HomeInputs initial, QObject *parent)
    : QObject(parent)
    , m_state(std::move(initial))
{
}

void HomeInputsNotifier::setState(HomeInputs next)
{
    // One event can reach the feed by several routes, for example a sign-out that changes both the
    // authentication state and the generation. Recomputing equal inputs emits nothing, so the
    // homes do not rebuild for it.
    if (next == m_state)
        return;
    m_state = std::move(next);
    emit stateChanged();
}

void HomeInputsNotifier::reloadProfile()
{
    emit reloadRequested();
}

void HomeInputsNotifier::refreshProfile()
{
    emit refreshRequested();
}

HomeInputs HomeInputsNotifier::inputsFrom(const AuthState &auth, const UserProfileValue &profile,
                                          qint64 identityGeneration)
{
    // Starts from the defaults, so while loading or after a failure no profile is carried over
    // from an earlier state.
    HomeInputs inputs;
    switch (profile.status()) {
    case UserProfileValue::Status::loading:
        inputs.profileState = ProfileLoadState::loading;
        break;
    case UserProfileValue::Status::error:
        inputs.profileState = ProfileLoadState::failed;
        break;
    case UserProfileValue::Status::data:
        // Loaded data may still hold no profile. Deriving the state from the optional keeps the
        // rule that a profile is present exactly while the state is available.
        inputs.profile = *profile.value();
        inputs.profileState = inputs.profile ? ProfileLoadState::available : ProfileLoadState::empty;
        break;
    }
    if (auth.personaState())
        inputs.persona = auth.personaState()->activePersona;
    inputs.authenticated = auth.isAuthenticated();
    inputs.identityGeneration = quint64(identityGeneration);
    return inputs;
}

} // namespace np
