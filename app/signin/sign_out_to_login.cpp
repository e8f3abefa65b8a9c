/*
 * Signs a user out in two calls made in order by the screen: endStoredSession ends the session and
 * turns the result into a bool, and signInAfterSignOut takes that bool and builds the landing on
 * the sign-in screen. The signed-in state is cleared whatever the bool says.
 */
#include "app/signin/sign_out_to_login.h"

#include "app/auth/cognito_auth_core.h"
#include "app/auth/cognito_auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/ui/route_names.h"
#include "foundation/provider_container.h"

#include <QVariantMap>

#include <memory>
#include <stdexcept>

namespace np {

QCoro::Task<bool> endStoredSession(ProviderContainer *container, bool logoutHostedUi)
{
    bool finished = true;
    try {
        // Making the service reads the platform's stores: its failure counts too.
        if (container == nullptr)
            throw std::logic_error("signing out needs the state container");
        const auto service = std::make_shared<CognitoAuthService>(container->read(cognitoAuthCoreProvider));
        co_await service->logout(logoutHostedUi);
    } catch (...) {
        // An exception from the try block, the one for a null container included, becomes a plain
        // false.
        finished = false;
    }
    co_return finished;
}

Landing signInAfterSignOut(ProviderContainer *container, bool finished, const QString &incompleteMessage)
{
    if (container != nullptr)
        container->read(authStateProvider)->logout();
    // The sign-in screen repeats the notice until the user starts again.
    QVariantMap arguments;
    // After a finished sign-out the arguments stay empty, so no notice is carried along.
    if (!finished)
        arguments.insert(QStringLiteral("reason"), incompleteMessage);
    Landing landing;
    landing.route = QString(route::login);
    landing.arguments = arguments;
    if (!finished)
        landing.message = incompleteMessage;
    return landing;
}

} // namespace np
