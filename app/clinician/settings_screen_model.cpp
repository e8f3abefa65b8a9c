#include "app/clinician/settings_screen_model.h"

#include "app/ui/app_navigator.h"
#include "app/ui/route_names.h"
#include "foundation/spawn.h"

namespace np {

SettingsScreenModel::SettingsScreenModel(QObject *parent)
    : QObject(parent)
{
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

} // namespace np
