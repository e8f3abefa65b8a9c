/*
 * Asks the sign-in service for the passkey page's address, then gives it to the URL launcher and
 * returns the launcher's answer.
 */
#include "app/account/passkey_enrollment.h"

#include "app/auth/auth_url_launcher.h"
#include "app/auth/cognito_auth_core.h"
#include "app/auth/cognito_auth_service.h"
#include "foundation/provider_container.h"

#include <QUrl>

#include <memory>

namespace np {

QCoro::Task<bool> openPasskeyEnrollment(ProviderContainer &container)
{
    // Held by the coroutine, this pointer keeps the service alive across the await.
    const std::shared_ptr<CognitoAuthService> service = container.read(cognitoAuthServiceProvider);
    const QUrl address = co_await service->buildPasskeyAddUrl();
    co_return service->core()->urlLauncher().launchWithFallback(address);
}

} // namespace np
