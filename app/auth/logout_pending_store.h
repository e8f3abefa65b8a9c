#pragma once

#include <optional>

namespace np {

class PreferenceStore;

struct LogoutPendingState {
    // The unfinished sign-out still owes the hosted sign-out page.
    bool logoutHostedUi = false;
};

// The marker of a sign-out that has begun and not finished: set first,
// cleared last, and while it is set no sign-in may commit.
class SharedPreferencesLogoutPendingStore {
public:
    explicit SharedPreferencesLogoutPendingStore(PreferenceStore &preferences);

    std::optional<LogoutPendingState> read() const;
    // A hosted flag once set survives later marks.
    void mark(bool hosted);
    void clear();

private:
    PreferenceStore *m_preferences;
};

} // namespace np
