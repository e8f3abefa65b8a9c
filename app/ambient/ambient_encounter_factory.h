#pragma once

#include "foundation/provider.h"

#include <QUrl>

#include <functional>
#include <memory>

namespace np {

class AmbientEncounterController;
class AmbientOperationGateway;
class ClinicalEncounterRouteArgs;

// One encounter's objects as the route needs them: the controller it shows,
// and the controller's gateway, through which the route verifies the
// encounter before showing it. The caller owns the controller.
struct AmbientEncounterParts {
    AmbientEncounterController *controller = nullptr;
    std::shared_ptr<AmbientOperationGateway> gateway;
};

// Builds the objects of one encounter for the API origin; `isCurrent`
// answers whether the opening that asked for them still stands.
using AmbientEncounterFactory = std::function<AmbientEncounterParts(
    const ClinicalEncounterRouteArgs &args, const QUrl &origin, std::function<bool()> isCurrent)>;

class ProviderContainer;

// The factory over the container's session, journal storage and recordings.
AmbientEncounterFactory makeAmbientEncounterFactory(ProviderContainer &container);

// Tests replace it to count or hold what the route builds.
extern const Provider<AmbientEncounterFactory> ambientEncounterFactoryProvider;

} // namespace np
