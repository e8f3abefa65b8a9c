#include "app/ui/unknown_route_exception.h"

namespace np {

UnknownRouteException::UnknownRouteException(QString routeName)
    : std::logic_error("no route named \"" + routeName.toStdString() + "\"")
    , m_routeName(std::move(routeName))
{
}

} // namespace np
