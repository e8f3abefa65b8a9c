/*
 * Compares two users by id, email and name, case included.
 */
#include "app/account/user.h"

namespace np {

bool User::operator==(const User &other) const
{
    return id == other.id && email == other.email && name == other.name;
}

} // namespace np
