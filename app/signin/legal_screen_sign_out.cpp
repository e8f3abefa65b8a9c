#include "app/signin/legal_screen_sign_out.h"

#include "app/auth/cognito_auth_core.h"
#include "app/auth/cognito_auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/ui/app_navigator.h"
#include "app/ui/route_names.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <exception>
#include <memory>

namespace np {
namespace {

const QString kSignedOutLocally =
    QStringLiteral("Signed out locally. Connect to the internet before signing in again.");

void finishSignOut(ProviderContainer *container, bool failed)
{
    if (container != nullptr)
        container->read(authStateProvider)->logout();
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        return;
    spawn(navigator->pushNamedAndRemoveUntil(route::login, AppNavigator::removeAll()));
    if (failed)
        navigator->showSnackBar(kSignedOutLocally);
}

} // namespace

QCoro::Task<> signOutFromLegalScreen(ProviderContainer *container, QPointer<QObject> screen)
{
    bool failed = false;
    try {
        // Making the service reads the platform's stores: its failure counts too.
        if (container == nullptr)
            throw std::logic_error("the legal screen has no state container");
        const auto service = std::make_shared<CognitoAuthService>(container->read(cognitoAuthCoreProvider));
        co_await service->logout(false);
    } catch (...) {
        failed = true;
    }
    if (screen.isNull())
        co_return;
    finishSignOut(container, failed);
}

} // namespace np
