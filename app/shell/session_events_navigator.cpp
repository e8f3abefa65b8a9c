/*
 * Connects the session's two signals to navigation. Each handler looks up the navigator when its
 * signal arrives, and without one it shows nothing. Navigation and the preference write are
 * spawned as coroutines, so the handlers return without waiting for them.
 */
#include "app/shell/session_events_navigator.h"

#include "app/legal/eula_service.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/session/session_events.h"
#include "app/ui/app_navigator.h"
#include "app/ui/route_names.h"
#include "foundation/error_scope.h"
#include "foundation/spawn.h"
#include "platform/platform_services.h"
#include "platform/preference_store.h"

#include <QVariantMap>

#include <exception>

namespace np {

namespace {

// The server's demand is a mark in the preferences; nothing is sent.
QCoro::Task<> markLegalAcceptanceRequired(std::shared_ptr<PlatformServices> services)
{
    if (!services->preferences)
        co_return;
    // The service works on a reference to the store; the shared pointer held as this coroutine's
    // parameter keeps the services alive until the write ends.
    EulaService service(*services->preferences);
    co_await service.markLegalAcceptanceRequired();
}

} // namespace

SessionEventsNavigator::SessionEventsNavigator(std::shared_ptr<SessionEvents> events,
                                               std::shared_ptr<PlatformServices> services, QObject *parent)
    : QObject(parent)
    , m_events(std::move(events))
    , m_services(std::move(services))
{
    connect(m_events.get(), &SessionEvents::sessionEnded, this, &SessionEventsNavigator::showSignIn);
    connect(m_events.get(), &SessionEvents::legalAcceptanceOwed, this,
            &SessionEventsNavigator::showLegalAcceptance);
}

SessionEventsNavigator::~SessionEventsNavigator() = default;

void SessionEventsNavigator::showSignIn(bool expiredWhileSignedIn, const QString &reason)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        return;
    try {
        // A given reason wins over the expiry text. With no reason, an expiry shows the standard
        // text, and any other ending shows the sign-in screen without a message.
        const QString why = !reason.isEmpty()      ? reason
                            : expiredWhileSignedIn ? sessionExpiredDisplayText()
                                                   : QString();
        // The sign-in screen keeps saying why until the user starts again:
        // a snack bar alone is gone before someone back at the desk sees it.
        QVariantMap arguments;
        if (!why.isEmpty())
            arguments.insert(QStringLiteral("reason"), why);
        spawn(navigator->pushNamedAndRemoveUntil(route::login, AppNavigator::removeAll(), arguments));
        if (!why.isEmpty())
            navigator->showSnackBar(why, AppNavigator::SnackBarKind::Error);
    } catch (...) {
        // Qt does not support exceptions leaving a slot, so they are reported here instead of
        // passing through the signal's emitter.
        reportUnhandledError(std::current_exception());
    }
}

void SessionEventsNavigator::showLegalAcceptance(bool recordRequired)
{
    // Comes before the navigator test so that the demand is recorded even when no screen can be
    // shown.
    if (recordRequired)
        spawn(markLegalAcceptanceRequired(m_services));
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        return;
    // Only the top route is compared. A repeated demand while either legal screen is showing opens
    // nothing, but a legal screen lying under another route does not count.
    const QString top = navigator->currentRouteName();
    if (top == route::legalAcceptanceRequired || top == route::legalConsent)
        return;
    spawn([navigator] { return navigator->pushNamed(route::legalAcceptanceRequired); });
}

} // namespace np
