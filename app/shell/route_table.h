#pragma once

#include "app/ui/route_definition.h"

#include <vector>

namespace np {

// The application's named routes, in the order the menu of screens grew.
const std::vector<RouteDefinition> &appRouteTable();

// The definition named `name`, or null.
const RouteDefinition *findRouteDefinition(const std::vector<RouteDefinition> &routes, const QString &name);

} // namespace np
