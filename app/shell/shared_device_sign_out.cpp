#include "app/shell/shared_device_sign_out.h"

#include "app/auth/cognito_auth_core.h"
#include "app/auth/cognito_auth_service.h"

namespace np {

// Without the hosted page: an earlier run's sign-out that still owes it opens
// it anyway. With nothing stored this sends no request at all.
const Provider<SharedDeviceSignOut> sharedDeviceSignOutProvider([](Ref &ref) {
    ProviderContainer *const container = &ref.container();
    return SharedDeviceSignOut([container]() -> QCoro::Task<void> {
        const auto service = std::make_shared<CognitoAuthService>(container->read(cognitoAuthCoreProvider));
        co_await service->logout(false);
    });
});

} // namespace np
