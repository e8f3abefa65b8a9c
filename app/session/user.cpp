/*
 * Carries no fields: reading ignores its input, writing yields {}.
 */
#include "app/session/user.h"

namespace np {

User User::fromJson(const nlohmann::ordered_json &)
{
    return {};
}

nlohmann::ordered_json User::toJson() const
{
    return nlohmann::ordered_json::object();
}

} // namespace np
