#pragma once

#include "foundation/clean_up_event.h"
#include "foundation/provider.h"

#include <QObject>
#include <QString>

#include <memory>

namespace np {

// What the session's services tell the rest of the application instead of
// driving screens themselves: the session ended, legal acceptance is owed.
// The shell turns each into the route and the text the user sees.
class SessionEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The signed-in session is over and every protected screen must go.
    // `expiredWhileSignedIn`: it ended because the session expired (the
    // server refused it, or no token could be had) while somebody was
    // signed in, who should learn why the sign-in screen appeared.
    // `reason`: the application ended it for another cause the user must
    // learn, in these words; empty when there is none.
    void endSession(bool expiredWhileSignedIn, const QString &reason = {})
    {
        emit sessionEnded(expiredWhileSignedIn, reason);
    }
    // The server refuses to go on until the current legal documents are
    // accepted. `recordRequired`: the demand came through the session guard,
    // and the acceptance record must say that acceptance is required.
    void requireLegalAcceptance(bool recordRequired) { emit legalAcceptanceOwed(recordRequired); }

signals:
    void sessionEnded(bool expiredWhileSignedIn, const QString &reason);
    void legalAcceptanceOwed(bool recordRequired);
};

// While it lives, notices the session ending because it expired under
// somebody signed in: the answer to a call that was waiting meanwhile.
class SessionExpiryWatch {
public:
    explicit SessionExpiryWatch(std::shared_ptr<SessionEvents> events);
    ~SessionExpiryWatch();
    SessionExpiryWatch(const SessionExpiryWatch &) = delete;
    SessionExpiryWatch &operator=(const SessionExpiryWatch &) = delete;

    bool expired() const { return *m_expired; }

private:
    std::shared_ptr<SessionEvents> m_events;
    std::shared_ptr<bool> m_expired = std::make_shared<bool>(false);
    QMetaObject::Connection m_listening;
};

// The application's events; never invalidated.
extern const Provider<SessionEvents> sessionEventsProvider;

// A switch of account persona, as the features that keep clinical work on
// the device see it: whether one may start, what goes before the server is
// asked, what loads again for the new persona. The persona controller
// publishes it; the application subscribes each feature's own clean-up
// where it is composed. Never invalidated.
extern const Provider<CleanUpEvent> personaSwitchCleanUpProvider;

} // namespace np
