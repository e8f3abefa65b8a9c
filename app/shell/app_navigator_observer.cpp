/*
 * Listens to the navigator's route changes, logs pushes, pops and replacements, and reports each
 * of them as user activity. The report runs later as a microtask, which reads the recorder from
 * the container at that point.
 */
#include "app/shell/app_navigator_observer.h"

#include "app/shell/activity_recorder.h"
#include "app/ui/route.h"
#include "foundation/debug_print.h"
#include "foundation/error_scope.h"
#include "foundation/microtask.h"
#include "foundation/provider.h"

namespace np {
namespace {

QString nameOf(const Route *route)
{
    return route ? route->displayName() : QStringLiteral("none");
}

// A missing other route is written as "none", so a first push reads like "didPush → home (from
// none)".
void log(const char *change, const Route &route, const char *relation, const Route *other)
{
    debugPrint(
        QStringLiteral("Navigator: %1%2 (%3%4)")
            .arg(QString::fromUtf8(change), nameOf(&route), QString::fromUtf8(relation), nameOf(other)));
}

} // namespace

AppNavigatorObserver::AppNavigatorObserver(ProviderContainer &container)
    : m_container(container)
{
}

AppNavigatorObserver::~AppNavigatorObserver() = default;

void AppNavigatorObserver::didPush(const Route &route, const Route *previous)
{
    markActivity(route);
    log("didPush → ", route, "from ", previous);
}

void AppNavigatorObserver::didPop(const Route &route, const Route *previous)
{
    markActivity(route);
    log("didPop ← ", route, "to ", previous);
}

void AppNavigatorObserver::didReplace(const Route &newRoute, const Route &oldRoute)
{
    markActivity(newRoute);
    log("didReplace → ", newRoute, "old ", &oldRoute);
}

void AppNavigatorObserver::didRemove(const Route &, const Route *)
{
    // Routes removed by a programmatic reset are not something the user did.
}

void AppNavigatorObserver::markActivity(const Route &route)
{
    // The idle warning opening or closing must not count as activity, or it would restart the idle
    // clock it warns about.
    if (route.name() == QLatin1String(kIdleWarningDialogRouteName))
        return;
    // Later, so the session is never entered from inside the navigator's own update.
    scheduleMicrotask([alive = std::weak_ptr<bool>(m_alive), container = &m_container] {
        // The observer may be gone before the microtask runs; the expired token then keeps the raw
        // container pointer from being used.
        if (alive.expired())
            return;
        try {
            const auto recorder = container->read(activityRecorderProvider);
            (*recorder)();
        } catch (...) {
            // A failed recording is logged by type name and goes no further, so it cannot disturb
            // navigation.
            debugPrint(QStringLiteral("Navigator: failed to record activity → ")
                       + errorTypeName(std::current_exception()));
        }
    });
}

} // namespace np
