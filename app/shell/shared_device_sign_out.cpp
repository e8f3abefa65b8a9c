#include "app/shell/shared_device_sign_out.h"

namespace np {

const Provider<SharedDeviceSignOut> sharedDeviceSignOutProvider([](Ref &) {
    return SharedDeviceSignOut([]() -> QCoro::Task<void> { co_return; });
});

} // namespace np
