/*
 * Maps user roles to their texts and labels through one table: text is matched by search, a role
 * by position.
 */
#include "app/account/user_role.h"

#include <array>

namespace np {
namespace {

struct RoleTexts {
    UserRole role;
    const char *text;
    const char *label;
};

// Rows must follow the order of the UserRole enumerators, because the text and label lookups use
// the enum value as index: physician is 2 and reads the third row.
constexpr std::array<RoleTexts, 4> kRoles{{
    {UserRole::pending, "pending", "Pending Approval"},
    {UserRole::hcp, "hcp", "Healthcare Provider"},
    {UserRole::physician, "physician", "Physician"},
    {UserRole::patient, "patient", "Patient Portal"},
}};

} // namespace

UserRole userRoleFromString(const QString &text)
{
    const QString lower = text.toLower();
    for (const auto &entry : kRoles) {
        if (lower == QLatin1String(entry.text))
            return entry.role;
    }
    return UserRole::pending;
}

QString userRoleText(UserRole role)
{
    return QString::fromUtf8(kRoles[static_cast<std::size_t>(role)].text);
}

QString userRoleDisplayLabel(UserRole role)
{
    return QString::fromUtf8(kRoles[static_cast<std::size_t>(role)].label);
}

} // namespace np
