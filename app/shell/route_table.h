#pragma once

#include "app/ui/app_navigator.h"
#include "app/ui/route_definition.h"

#include <vector>

namespace np {

class ProviderContainer;

// The application's named routes, in the order the menu of screens grew.
// Pages that pre-fill from the signed-in profile read it from `profileSource`
// (the application's container, which outlives the table) when given.
std::vector<RouteDefinition> appRouteTable(ProviderContainer *profileSource = nullptr);

// The shell's wrappers of guarded and clinical-work routes.
AppNavigator::RouteWrappers appRouteWrappers();

// The definition named `name`, or null. It points into `routes`, so a table
// that is about to go cannot be searched.
const RouteDefinition *findRouteDefinition(const std::vector<RouteDefinition> &routes, const QString &name);
const RouteDefinition *findRouteDefinition(std::vector<RouteDefinition> &&routes,
                                           const QString &name) = delete;

} // namespace np
