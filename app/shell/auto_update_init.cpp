#include "app/shell/auto_update_init.h"

#include "app/updates/auto_update_service.h"

namespace np {

const Provider<AutoUpdateInit> autoUpdateInitProvider([](Ref &ref) {
    // The container keeps the service for the run; the step keeps it too,
    // for as long as it runs.
    const std::shared_ptr<AutoUpdateRuntime> runtime = ref.read(autoUpdateServiceProvider)->runtime();
    return AutoUpdateInit([runtime] { return runtime->initUntilFeedResolved(); });
});

} // namespace np
