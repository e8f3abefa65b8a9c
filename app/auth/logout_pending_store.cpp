#include "app/auth/logout_pending_store.h"

#include "platform/preference_store.h"

namespace np {
namespace {

const QString kPendingKey = QStringLiteral("np_logout_pending_v1");
const QString kHostedUiKey = QStringLiteral("np_logout_pending_hosted_ui_v1");

} // namespace

SharedPreferencesLogoutPendingStore::SharedPreferencesLogoutPendingStore(PreferenceStore &preferences)
    : m_preferences(&preferences)
{
}

std::optional<LogoutPendingState> SharedPreferencesLogoutPendingStore::read() const
{
    if (m_preferences->getBool(kPendingKey) != true)
        return std::nullopt;
    return LogoutPendingState{.logoutHostedUi = m_preferences->getBool(kHostedUiKey) == true};
}

void SharedPreferencesLogoutPendingStore::mark(bool hosted)
{
    // A later sign-out without the hosted page must not cancel the hosted
    // sign-out an earlier one still owes.
    const bool hostedOwed = hosted || m_preferences->getBool(kHostedUiKey) == true;
    // Both reach the disk together, in one write: every sign-out (one at
    // every launch) marks and clears.
    PreferenceBatch batch(*m_preferences);
    m_preferences->setBool(kPendingKey, true);
    m_preferences->setBool(kHostedUiKey, hostedOwed);
    batch.commit();
}

void SharedPreferencesLogoutPendingStore::clear()
{
    PreferenceBatch batch(*m_preferences);
    m_preferences->remove(kPendingKey);
    m_preferences->remove(kHostedUiKey);
    batch.commit();
}

} // namespace np
