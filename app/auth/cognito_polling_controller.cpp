#include "app/auth/cognito_polling_controller.h"

#include <memory>

namespace np {

void CognitoPollingController::stopPolling()
{
    // Nothing to release: the screen's own timer stops with its polling.
}

const Provider<CognitoPollingController> cognitoPollingProvider([](Ref &) {
    return std::make_shared<CognitoPollingController>();
});

} // namespace np
