/*
 * Defines the observer interface's destructor, its one virtual that is not pure.
 */
#include "app/ui/navigator_observer.h"

namespace np {

NavigatorObserver::~NavigatorObserver() = default;

} // namespace np
