#pragma once

#include "app/account/user_profile_notifier.h"
#include "app/account/user_role.h"
#include "app/identity/account_persona.h"
#include "foundation/provider.h"

#include <QObject>

#include <optional>

namespace np {

// The one role that role-dependent screens test, reconciled from the
// session's account persona and the profile: none while the profile loads
// or has failed.
std::optional<UserRole> deriveUserRole(std::optional<AccountPersona> persona,
                                       const UserProfileValue &profile);

// Follows the authentication state and the profile and holds deriveUserRole
// of the two.
class UserRoleNotifier : public QObject {
    Q_OBJECT

public:
    explicit UserRoleNotifier(QObject *parent = nullptr);

    const std::optional<UserRole> &state() const { return m_state; }

    static std::shared_ptr<UserRoleNotifier> create(Ref &ref);

signals:
    void stateChanged();

private:
    void update();

    std::optional<AccountPersona> m_persona;
    UserProfileValue m_profile = UserProfileValue::data(std::nullopt);
    std::optional<UserRole> m_state;
};

extern const Provider<UserRoleNotifier> userRoleProvider;

} // namespace np
