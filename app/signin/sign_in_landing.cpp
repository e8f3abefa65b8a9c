/*
 * Picks the route a completed sign-in lands on by fetching the account's legal acceptance and
 * comparing it with the bundled documents. The order is fixed: status, comparison, local record,
 * and only after a covered record succeeded are diagnostics told. An exception from any of these
 * steps ends in the home route, so the sign-in awaiting the answer goes on.
 */
#include "app/signin/sign_in_landing.h"

#include "app/legal/eula_service.h"
#include "app/signin/sign_in_diagnostics.h"
#include "app/ui/route_names.h"
#include "foundation/debug_print.h"

#include <typeinfo>

namespace np {
namespace {

const QString kHomeRoute = route::home;
const QString kLegalConsentRoute = route::legalConsent;
const QString kLegalCheckFailed = QStringLiteral("Sign-in: legal acceptance check failed; continuing home: ");
const QString kUnknownType = QStringLiteral("unknown");

} // namespace

QCoro::Task<SignInLanding> chooseSignInLanding(std::shared_ptr<EulaService> eula,
                                               std::shared_ptr<SignInDiagnostics> diagnostics,
                                               qint64 identityGeneration)
{
    SignInLanding landing{kHomeRoute, false};
    try {
        // A refused token is no reason to hold the sign-in up with a refresh:
        // the check is simply not made.
        const LegalAcceptanceStatus status =
            co_await eula->fetchAcceptanceStatus(std::nullopt, AuthorizedClient::Retry::none);
        const bool covered = co_await eula->statusCoversBundledDocuments(status);
        if (covered) {
            co_await eula->markLegalAcceptanceCovered(status.latestAcceptanceId);
            landing.covered = true;
            // Without diagnostics the landing still counts as covered, but reportingAllowed stays
            // false.
            if (diagnostics) {
                auto confirming = diagnostics->setLegalCoverageConfirmed(identityGeneration);
                landing.reportingAllowed = co_await std::move(confirming);
            }
        } else {
            co_await eula->markLegalAcceptanceRequired();
            landing.route = kLegalConsentRoute;
        }
    } catch (const std::exception &error) {
        debugPrint(kLegalCheckFailed + QString::fromUtf8(typeid(error).name()));
        // The whole landing is replaced, not just the route: if diagnostics throw after covered
        // was set, both flags go back to false.
        landing = SignInLanding{kHomeRoute, false};
    } catch (...) {
        debugPrint(kLegalCheckFailed + kUnknownType);
        landing = SignInLanding{kHomeRoute, false};
    }
    co_return landing;
}

} // namespace np
