#pragma once

#include "foundation/provider.h"

namespace np {

// What the sign-in screen reads when it begins polling a hosted sign-in and
// tells when polling ends. It keeps no state: the pending session lives in
// CognitoAuthService, and the screen owns its own timer.
class CognitoPollingController {
public:
    // Polling of the hosted sign-in has ended (completed, failed or left).
    void stopPolling();
};

// One controller per provider container, kept for its lifetime.
extern const Provider<CognitoPollingController> cognitoPollingProvider;

} // namespace np
