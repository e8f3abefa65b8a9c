#pragma once

#include "app/ui/app_navigator.h"
#include "app/ui/route_definition.h"

#include <vector>

namespace np {

// The application's named routes, in the order the menu of screens grew.
std::vector<RouteDefinition> appRouteTable();

// The pages one module's screen places inside itself by name.
void registerAppPageBuilders(AppNavigator &navigator);

// The shell's wrappers of guarded and clinical-work routes.
AppNavigator::RouteWrappers appRouteWrappers();

// The definition named `name`, or null. It points into `routes`, so a table
// that is about to go cannot be searched.
const RouteDefinition *findRouteDefinition(const std::vector<RouteDefinition> &routes, const QString &name);
const RouteDefinition *findRouteDefinition(std::vector<RouteDefinition> &&routes,
                                           const QString &name) = delete;

} // namespace np
