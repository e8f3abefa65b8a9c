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
    m_preferences->setBool(kPendingKey, true);
    m_preferences->setBool(kHostedUiKey, hostedOwed);
}

void SharedPreferencesLogoutPendingStore::clear()
{
    m_preferences->remove(kPendingKey);
    m_preferences->remove(kHostedUiKey);
}

} // namespace np
