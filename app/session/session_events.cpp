#include "app/session/session_events.h"

namespace np {

const Provider<SessionEvents> sessionEventsProvider([](Ref &) { return std::make_shared<SessionEvents>(); });

} // namespace np
