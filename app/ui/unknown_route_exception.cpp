/*
 * Builds the error text while routeName is still intact: bases initialise before the member moves
 * it.
 */
#include "app/ui/unknown_route_exception.h"

namespace np {

UnknownRouteException::UnknownRouteException(QString routeName, np::SourceLocation site)
    : std::logic_error("no route named \"" + routeName.toStdString() + "\"")
    , ThrowSite(site)
    , m_routeName(std::move(routeName))
{
}

} // namespace np
