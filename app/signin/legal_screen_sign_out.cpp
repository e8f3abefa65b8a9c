#include "app/signin/legal_screen_sign_out.h"

#include "app/auth/cognito_auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/ui/app_navigator.h"
#include "app/ui/app_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <exception>
#include <memory>

namespace np {
namespace {

const QString kLoginRoute = QStringLiteral("/login");
const QString kSignedOutLocally =
    QStringLiteral("Signed out locally. Connect to the internet before signing in again.");

std::unique_ptr<CognitoAuthService> makeAuthService()
{
    return std::make_unique<CognitoAuthService>();
}

void finishSignOut(bool failed)
{
    if (ProviderContainer *container = appProviderContainer())
        container->read(authStateProvider)->logout();
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        return;
    spawn(navigator->pushNamedAndRemoveUntil(kLoginRoute, AppNavigator::removeAll()));
    if (failed)
        navigator->showSnackBar(kSignedOutLocally);
}

} // namespace

QCoro::Task<> signOutFromLegalScreen(QPointer<QObject> screen)
{
    bool failed = false;
    try {
        // Creating the service reads the token storage: its failure counts too.
        std::unique_ptr<CognitoAuthService> service = makeAuthService();
        co_await service->logout(false);
    } catch (...) {
        failed = true;
    }
    if (screen.isNull())
        co_return;
    finishSignOut(failed);
}

} // namespace np
