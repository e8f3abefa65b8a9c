/*
 * Ends the stored session, then turns the outcome into the landing a legal screen should carry
 * out.
 */
#include "app/signin/legal_screen_sign_out.h"

#include "app/signin/sign_out_to_login.h"

namespace np {
namespace {

const QString kSignedOutLocally =
    QStringLiteral("Signed out locally. Connect to the internet before signing in again.");

} // namespace

QCoro::Task<std::optional<Landing>> signOutFromLegalScreen(ProviderContainer *container,
                                                           QPointer<QObject> screen)
{
    const bool finished = co_await endStoredSession(container, false);
    // Checked after the await, because the screen can close while the session is being ended.
    if (screen.isNull())
        co_return std::nullopt;
    co_return signInAfterSignOut(container, finished, kSignedOutLocally);
}

} // namespace np
