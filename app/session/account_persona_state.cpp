/*
 * Gives a default state for whatever JSON is passed in, no value from either field reader, and an
 * empty object when written out, so nothing in the input reaches the result.
 */
#include "app/session/account_persona_state.h"

namespace np {

AccountPersonaState AccountPersonaState::fromStoredJson(const nlohmann::ordered_json &)
{
    return {};
}

AccountPersonaState AccountPersonaState::fromApiJson(const nlohmann::ordered_json &)
{
    return {};
}

nlohmann::ordered_json AccountPersonaState::toJson() const
{
    return nlohmann::ordered_json::object();
}

std::optional<int> AccountPersonaState::readPositiveInt(const nlohmann::ordered_json &)
{
    return std::nullopt;
}

std::optional<QDateTime> AccountPersonaState::readDate(const nlohmann::ordered_json &)
{
    return std::nullopt;
}

} // namespace np
