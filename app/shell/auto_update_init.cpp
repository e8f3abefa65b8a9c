#include "app/shell/auto_update_init.h"

namespace np {

const Provider<AutoUpdateInit> autoUpdateInitProvider([](Ref &) {
    return AutoUpdateInit([]() -> QCoro::Task<void> { co_return; });
});

} // namespace np
