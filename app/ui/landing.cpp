/*
 * Turns a flow's outcome into navigator calls: landAfter awaits the flow, then hands what it
 * decided to land.
 */
#include "app/ui/landing.h"

#include "foundation/spawn.h"

#include <utility>

namespace np {

void land(AppNavigator &navigator, const Landing &landing)
{
    if (landing.route) {
        if (landing.popPagesFirst) {
            while (navigator.canPop())
                navigator.pop();
        }
        // Not awaited here, so the snack bar below does not wait for the new route's result.
        spawn(
            navigator.pushNamedAndRemoveUntil(*landing.route, AppNavigator::removeAll(), landing.arguments));
    }
    if (landing.message)
        navigator.showSnackBar(*landing.message, landing.messageKind);
}

QCoro::Task<> landAfter(QCoro::Task<std::optional<Landing>> flow)
{
    // The navigator is looked up only after this await, which may last long enough for it to
    // change.
    const std::optional<Landing> landing = co_await std::move(flow);
    if (!landing)
        co_return;
    if (AppNavigator *navigator = appNavigatorKey())
        land(*navigator, *landing);
}

} // namespace np
