/*
 * Combines the session's persona with the loaded profile into one role and announces it only when
 * it changes. create wires both sources to the notifier; each listener stores its half and calls
 * update, which recomputes through deriveUserRole. The role is none until the profile has data,
 * even when the persona alone would decide it.
 */
#include "app/account/user_role_notifier.h"

#include "app/identity/auth_state_notifier.h"

namespace np {

namespace {

// None makes deriveUserRole fall back on the profile's active role.
std::optional<AccountPersona> personaOf(const AuthState &state)
{
    if (!state.personaState())
        return std::nullopt;
    return state.personaState()->activePersona;
}

} // namespace

const Provider<UserRoleNotifier> userRoleProvider([](Ref &ref) { return UserRoleNotifier::create(ref); });

std::optional<UserRole> deriveUserRole(std::optional<AccountPersona> persona, const UserProfileValue &profile)
{
    if (!profile.hasData())
        return std::nullopt;
    // A signed-out profile is data too, with nothing inside: a patient persona then still gives
    // patient, and no persona gives none.
    const std::optional<UserProfile> &loaded = *profile.value();
    if (!persona)
        return loaded ? std::optional(loaded->activeRole) : std::nullopt;
    switch (*persona) {
    case AccountPersona::patient:
        return UserRole::patient;
    case AccountPersona::hcp:
        // A clinical session keeps the physician's own standing.
        return loaded && loaded->activeRole == UserRole::physician ? UserRole::physician : UserRole::hcp;
    case AccountPersona::admin:
        return UserRole::hcp;
    case AccountPersona::pending:
        return UserRole::pending;
    }
    return std::nullopt;
}

UserRoleNotifier::UserRoleNotifier(QObject *parent)
    : QObject(parent)
{
}

std::shared_ptr<UserRoleNotifier> UserRoleNotifier::create(Ref &ref)
{
    auto notifier = std::make_shared<UserRoleNotifier>();
    // The listeners hold the notifier weakly, so they do not keep it alive.
    std::weak_ptr<UserRoleNotifier> weak = notifier;
    ref.listen(authStateProvider, [weak](const AuthState &, const AuthState &next) {
        if (const auto self = weak.lock()) {
            self->m_persona = personaOf(next);
            self->update();
        }
    });
    ref.listen(userProfileProvider, [weak](const UserProfileValue &, const UserProfileValue &next) {
        if (const auto self = weak.lock()) {
            self->m_profile = next;
            self->update();
        }
    });
    notifier->m_persona = personaOf(ref.read(authStateProvider)->state());
    notifier->m_profile = ref.read(userProfileProvider)->state();
    // Set directly rather than through update, so creation emits no signal.
    notifier->m_state = deriveUserRole(notifier->m_persona, notifier->m_profile);
    return notifier;
}

void UserRoleNotifier::update()
{
    const auto next = deriveUserRole(m_persona, m_profile);
    if (next == m_state)
        return;
    m_state = next;
    emit stateChanged();
}

} // namespace np
