#pragma once

#include "app/account/user_role.h"
#include "app/identity/account_persona.h"

#include <QString>

#include <optional>

namespace np {

// Which home a signed-in user lands on.
enum class AccountHomeExperience { pending, clinical, patient };

// "AccountHomeExperience." followed by the value name.
QString toString(AccountHomeExperience experience);

// The session's persona decides when there is one; without one the profile's
// role does, so accounts that predate personas still find their home.
AccountHomeExperience resolveAccountHomeExperience(std::optional<AccountPersona> persona, UserRole role);

} // namespace np
