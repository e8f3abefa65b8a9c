/*
 * Derives from the signed-in profile whether one settings entry is shown, and opens the pages
 * behind the entries by route name. attach() subscribes to the profile provider, and both the
 * subscription and attach() itself run update(), which reads the profile afresh and signals only a
 * changed result. The open methods use just the navigator and do nothing when there is none.
 */
#include "app/clinician/settings_screen_model.h"

#include "app/account/user_profile_notifier.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

namespace np {

SettingsScreenModel::SettingsScreenModel(QObject *parent)
    : QObject(parent)
{
}

SettingsScreenModel::~SettingsScreenModel() = default;

void SettingsScreenModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void SettingsScreenModel::attach(ProviderContainer &container)
{
    // The first container stays for good. It must be set before update() runs, which dereferences
    // it unchecked.
    if (m_container)
        return;
    m_container = &container;
    m_profile = container.listen(userProfileProvider,
                                 [this](const UserProfileValue &, const UserProfileValue &) { update(); });
    // Sets the flag from the profile as it stands now, without waiting for a change.
    update();
}

void SettingsScreenModel::update()
{
    bool shows = false;
    const UserProfileValue &state = m_container->read(userProfileProvider)->state();
    // The value can be empty at two levels, so both are tested before the double dereference; the
    // entry stays hidden in either case.
    if (state.hasData() && state.value() && *state.value()) {
        const UserProfile &profile = **state.value();
        shows = allowsPatientAccessRemediation(profile.scopes, profile.availableScopes);
    }
    if (shows == m_showsPatientAccessRemediation)
        return;
    m_showsPatientAccessRemediation = shows;
    emit profileChanged();
}

bool SettingsScreenModel::allowsPatientAccessRemediation(const QStringList &scopes,
                                                         const QStringList &availableScopes)
{
    static const QStringList kWriteScopes{QStringLiteral("user/*"), QStringLiteral("user/*.write"),
                                          QStringLiteral("user/patient.write"),
                                          QStringLiteral("user/patient/*")};
    bool administrator = false;
    bool writesPatients = false;
    // The two conditions may be met by different scopes in different lists: "Admin" in one and
    // "user/patient.write" in the other give true, while "admin" with "user/patient.read" gives
    // false. "admin" may be any part of a scope, but a write scope must match whole.
    for (const QStringList *list : {&scopes, &availableScopes}) {
        for (const QString &scope : *list) {
            const QString lower = scope.toLower();
            administrator = administrator || lower.contains(QLatin1String("admin"));
            writesPatients = writesPatients || kWriteScopes.contains(lower);
        }
    }
    return administrator && writesPatients;
}

void SettingsScreenModel::openPasskeysAndAuthenticator()
{
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->pushNamed(QString(route::authenticatorSettings)));
}

void SettingsScreenModel::openDictationSettings()
{
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->pushNamed(QString(route::dictationSettings)));
}

void SettingsScreenModel::openPatientAccessRemediation()
{
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->pushNamed(QString(route::patientAccessRemediation)));
}

} // namespace np
