#include "app/shell/app_start.h"

#include "app/care_team/new_encounter_care_team_gate_model.h"
#include "app/care_team/provider_patient_link_review_model.h"
#include "app/chart/encounter_starter.h"
#include "app/chart/patient_detail_view_model.h"
#include "app/net/app_config.h"
#include "app/net/platform_services_provider.h"
#include "app/shell/app_bootstrap.h"
#include "app/shell/app_scope.h"
#include "foundation/ref.h"
#include "foundation/spawn.h"
#include "platform/platform_services.h"

#include <QQmlEngine>
#include <QQuickWindow>

#include <memory>
#include <utility>

namespace np {

int startApplication(const AppEntryArgs &args)
{
    return startApplication(args, {});
}

int startApplication(const AppEntryArgs &args, std::vector<ProviderOverride> overrides)
{
    if (args.engine == nullptr || args.window == nullptr)
        return 1;
    AppConfig::setDataDir(args.dataDir);
    args.engine->addImportPath(QStringLiteral("qrc:/qt/qml"));

    // One state container for the whole application, holding the host's
    // platform services; the root keeps it once it is shown.
    if (args.services != nullptr)
        overrides.insert(overrides.begin(), providePlatformServices(*args.services));
    if (args.messenger != nullptr)
        overrides.insert(overrides.begin(), provideHostMessenger(*args.messenger));
    // The chart opens the portal connection review without linking its module.
    overrides.insert(overrides.begin(), patientLinkReviewPageProvider.overrideWith([](Ref &) {
        return std::make_shared<QUrl>(ProviderPatientLinkReviewModel::screenUrl());
    }));
    // Likewise the care team's gate before a new encounter.
    overrides.insert(overrides.begin(), newEncounterCareTeamCheckProvider.overrideWith([](Ref &) {
        return std::make_shared<NewEncounterCareTeamCheck>(&NewEncounterCareTeamGateModel::show);
    }));
    auto scope = std::make_shared<AppScope>(std::move(overrides));
    StartupEnvironment environment;
    environment.engine = args.engine;
    environment.window = args.window;
    environment.services = args.services;
    environment.dataDir = args.dataDir;
    spawn(bootstrapApp(std::move(environment), std::move(scope)));
    return 0;
}

} // namespace np
