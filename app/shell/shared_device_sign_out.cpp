#include "app/shell/shared_device_sign_out.h"

#include "app/auth/cognito_auth_core.h"
#include "app/auth/cognito_auth_service.h"
#include "app/auth/secure_token_storage.h"
#include "foundation/spawn.h"

namespace np {

// Without the hosted page: an earlier run's sign-out that still owes it opens
// it anyway. With nothing stored this sends no request at all.
const Provider<SharedDeviceSignOut> sharedDeviceSignOutProvider([](Ref &ref) {
    const auto service = std::make_shared<CognitoAuthService>(ref.container().read(cognitoAuthCoreProvider));
    // The credential store's first request of a process (the keychain
    // connecting to the store) and the storage's check for plain copies of
    // an older layout take several round trips on the event loop. Start-up
    // reads this provider before it waits for the network, so they are done
    // by the time the sign-out runs; they change nothing anyone outside the
    // process can see, and a failure is the sign-out's to meet again.
    spawn([service]() -> QCoro::Task<void> {
        try {
            co_await service->tokenStorage()->prepare();
        } catch (...) {
        }
    });
    return SharedDeviceSignOut([service]() -> QCoro::Task<void> { co_await service->logout(false); });
});

} // namespace np
