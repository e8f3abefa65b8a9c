#pragma once

namespace np {

class Route;

// Told about every change of the navigator's stack, after the change. The
// routes are valid only during the call. `previous` is the route below (push,
// remove) or the new top (pop); null when there is none.
class NavigatorObserver {
public:
    virtual ~NavigatorObserver();

    virtual void didPush(const Route &route, const Route *previous) = 0;
    virtual void didPop(const Route &route, const Route *previous) = 0;
    virtual void didReplace(const Route &newRoute, const Route &oldRoute) = 0;
    virtual void didRemove(const Route &route, const Route *previous) = 0;
};

} // namespace np
