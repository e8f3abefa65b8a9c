/*
 * Supplies the shared session and persona-switch event objects, and latches a flag when the
 * session expires under a signed-in user.
 */
#include "app/session/session_events.h"

#include <utility>

namespace np {

const Provider<SessionEvents> sessionEventsProvider([](Ref &) { return std::make_shared<SessionEvents>(); });

const Provider<CleanUpEvent> personaSwitchCleanUpProvider([](Ref &) {
    return std::make_shared<CleanUpEvent>();
});

SessionExpiryWatch::SessionExpiryWatch(std::shared_ptr<SessionEvents> events)
    : m_events(std::move(events))
{
    // The handler holds its own share of the flag, so it needs no pointer to the watch.
    const std::shared_ptr<bool> expired = m_expired;
    m_listening = QObject::connect(m_events.get(), &SessionEvents::sessionEnded, m_events.get(),
                                   [expired](bool whileSignedIn) {
                                       // Set but not cleared: later endings leave it true.
                                       if (whileSignedIn)
                                           *expired = true;
                                   });
}

SessionExpiryWatch::~SessionExpiryWatch()
{
    QObject::disconnect(m_listening);
}

} // namespace np
