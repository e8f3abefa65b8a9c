#include "app/shell/activity_recorder.h"

namespace np {

const Provider<ActivityRecorder> activityRecorderProvider([](Ref &) { return ActivityRecorder([] {}); });

} // namespace np
