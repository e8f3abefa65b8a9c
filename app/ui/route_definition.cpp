/*
 * Maps a route's guard to the personas it admits, at most one per guard.
 */
#include "app/ui/route_definition.h"

namespace np {

QStringList RouteDefinition::allowedPersonas() const
{
    switch (guard) {
    case RouteGuard::Clinical:
        return {QStringLiteral("hcp")};
    case RouteGuard::Administrative:
        return {QStringLiteral("admin")};
    case RouteGuard::Patient:
        return {QStringLiteral("patient")};
    // The empty list returned below means no restriction, not that nobody may enter.
    case RouteGuard::None:
        break;
    }
    return {};
}

} // namespace np
