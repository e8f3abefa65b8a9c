#include "app/shell/deep_link_listener_start.h"

#include "app/net/platform_services_provider.h"
#include "app/signin/deep_link_sign_in.h"
#include "app/ui/app_navigator.h"
#include "app/ui/landing.h"
#include "foundation/debug_print.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"
#include "platform/deep_link_source.h"
#include "platform/platform_services.h"

#include <QObject>

namespace np {

namespace {

// No screen runs a link's sign-in: the shell leads the user on from
// whichever page is shown.
void landOnAppNavigator(const Landing &landing)
{
    AppNavigator *const navigator = appNavigatorKey();
    if (!navigator) {
        debugPrint(QStringLiteral("Deep link sign-in: no page to show the error on"));
        return;
    }
    land(*navigator, landing);
}

} // namespace

// The handler lives in the application's container and the connection in
// the platform's link source, both for the rest of the process. Links that
// arrived before this point were kept by the source and come in now.
const Provider<DeepLinkListenerStart> deepLinkListenerStartProvider([](Ref &ref) {
    ProviderContainer *const container = &ref.container();
    return DeepLinkListenerStart([container] {
        const std::shared_ptr<DeepLinkSignIn> handler = container->read(deepLinkSignInProvider);
        handler->setLandingHandler(landOnAppNavigator);
        DeepLinkSource *const source = container->read(platformServicesProvider)->deepLinks.get();
        if (!source) {
            debugPrint(QStringLiteral("Deep links: this platform delivers none"));
            return;
        }
        QObject::connect(source, &DeepLinkSource::linkReceived, source, [handler](const QUrl &link) {
            invokeReportingErrors([&] { handler->handleDeepLink(link); });
        });
    });
});

} // namespace np
