#pragma once

#include <QString>

namespace np {

// What kind of user the profile says this is. Older than the account persona
// and not the same thing: the persona is the mode of the server session.
enum class UserRole { pending, hcp, physician, patient };

// Lower-cases and compares exactly; anything unknown is pending, so an
// unexpected role never opens more than the set-up screens.
UserRole userRoleFromString(const QString &text);
// "pending", "hcp", "physician", "patient".
QString userRoleText(UserRole role);
// What the settings and the consent page show ("Healthcare Provider").
QString userRoleDisplayLabel(UserRole role);

} // namespace np
