#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace np {

class SessionEvents;
struct PlatformServices;

// Turns what the session publishes into what the user sees: an ended session
// puts the sign-in screen in place of every route (saying why, on that
// screen and in the snack bar, when it expired on somebody or ended for a
// reason of its own), and a demand for legal acceptance opens the
// legal-acceptance screen unless a legal screen is already on top. Acts on
// the application's navigator (appNavigatorKey) for as long as it lives.
class SessionEventsNavigator : public QObject {
    Q_OBJECT
public:
    // Both outlive this observer.
    SessionEventsNavigator(std::shared_ptr<SessionEvents> events, std::shared_ptr<PlatformServices> services,
                           QObject *parent = nullptr);
    ~SessionEventsNavigator() override;

private:
    void showSignIn(bool expiredWhileSignedIn, const QString &reason);
    void showLegalAcceptance(bool recordRequired);

    std::shared_ptr<SessionEvents> m_events;
    std::shared_ptr<PlatformServices> m_services;
};

} // namespace np
