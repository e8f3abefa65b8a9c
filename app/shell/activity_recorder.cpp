#include "app/shell/activity_recorder.h"

#include "app/session/auth_session_manager.h"

namespace np {

// The recorder belongs to the container, so the container outlives it.
const Provider<ActivityRecorder> activityRecorderProvider([](Ref &ref) {
    return ActivityRecorder(
        [container = &ref.container()] { container->read(authSessionManagerProvider)->recordActivity(); });
});

} // namespace np
