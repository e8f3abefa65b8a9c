#pragma once

#include "app/account/user_profile.h"
#include "app/identity/account_persona.h"

#include <QtGlobal>

#include <optional>

namespace np {

// Where the user's profile stands, as the homes see it.
enum class ProfileLoadState { loading, failed, available, empty };

// Everything the role-based home decides from.
struct HomeInputs {
    ProfileLoadState profileState = ProfileLoadState::empty;
    std::optional<UserProfile> profile; // present exactly while available
    std::optional<AccountPersona> persona;
    bool authenticated = false;
    // Advances with every sign-out, sign-in and persona switch; pages keyed
    // by it start afresh for each identity.
    quint64 identityGeneration = 0;

    bool operator==(const HomeInputs &other) const = default;
};

} // namespace np
