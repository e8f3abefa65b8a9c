#include "app/account/user_profile.h"

namespace np {

QString UserProfile::activeRoleText() const
{
    return userRoleText(activeRole);
}

bool UserProfile::operator==(const UserProfile &other) const
{
    return id == other.id && name == other.name && email == other.email && activeRole == other.activeRole
           && roles == other.roles;
}

} // namespace np
