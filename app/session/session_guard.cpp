#include "app/session/session_guard.h"

#include "app/auth/cognito_auth_core.h"
#include "app/auth/cognito_auth_service.h"
#include "app/identity/auth_identity_binding.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/session/auth_session_manager.h"
#include "app/session/session_events.h"
#include "app/session/session_expired_exception.h"
#include "foundation/provider.h"
#include "foundation/spawn.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace np {
namespace {

const QString kLegalAcceptanceCode = QStringLiteral("LEGAL_ACCEPTANCE_REQUIRED");

// The phrases by which failures of other layers say the session is gone.
constexpr std::string_view kSessionExpiredPhrase = "session expired";
constexpr std::string_view kNotAuthenticatedPhrase = "not authenticated";

// An entry as text, as the server's tooling would print it; none when it is
// missing or null.
std::optional<QString> textOf(const nlohmann::ordered_json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

bool isLegalCode(const std::optional<QString> &text)
{
    return text && *text == kLegalAcceptanceCode;
}

// Whether a decoded error object names the code under "error" (an object
// with a code, or the code itself) or at its top level.
bool bodyNamesLegalCode(const nlohmann::ordered_json &document)
{
    if (!document.is_object())
        return false;
    const auto error = document.find("error");
    if (error != document.end() && error->is_object() && isLegalCode(textOf(*error, "code")))
        return true;
    if (isLegalCode(textOf(document, "error")))
        return true;
    return isLegalCode(textOf(document, "code"));
}

std::string lowerCase(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

QCoro::Task<> signOutInBackground(std::shared_ptr<CognitoAuthService> service)
{
    // The service clears the identity in memory at once; revocation and the
    // stored session follow in its own chain, which keeps a failed sign-out
    // pending for the next sign-in.
    co_await service->logout(false);
}

} // namespace

bool SessionGuard::isAuthorizationFailure(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const SessionExpiredException &) {
        return false;
    } catch (const ApiException &apiError) {
        // The status decides for our own errors, whatever the message says.
        return apiError.statusCode() == 401;
    } catch (const std::exception &other) {
        const std::string text = lowerCase(other.what());
        return text.find(kSessionExpiredPhrase) != std::string::npos
               || text.find(kNotAuthenticatedPhrase) != std::string::npos;
    } catch (...) {
        return false;
    }
}

bool SessionGuard::requiresLegalAcceptance(const ApiException &error)
{
    if (error.statusCode() != 403)
        return false;
    if (isLegalCode(error.code()))
        return true;
    if (error.message().contains(kLegalAcceptanceCode))
        return true;
    const auto &metadata = error.metadata();
    if (isLegalCode(textOf(metadata, "code")))
        return true;
    const auto metadataError = metadata.find("error");
    if (metadataError != metadata.end() && metadataError->is_object()
        && isLegalCode(textOf(*metadataError, "code")))
        return true;
    const QString body = error.body().value_or(QString());
    if (body.isEmpty())
        return false;
    if (body.contains(kLegalAcceptanceCode))
        return true;
    const auto decoded = decodeErrorBody(body);
    return decoded && bodyNamesLegalCode(*decoded);
}

bool SessionGuard::handleLegalAcceptanceDemand(ProviderContainer &container,
                                               const std::exception_ptr &failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &apiError) {
        if (!requiresLegalAcceptance(apiError))
            return false;
    } catch (...) {
        return false;
    }
    container.read(sessionEventsProvider)->requireLegalAcceptance(true);
    return true;
}

void SessionGuard::handleExpiredSession(ProviderContainer &container, const AuthIdentityBinding &binding)
{
    const auto identity = container.read(identityRegistryProvider);
    if (!identity->isCurrentIdentity(binding))
        return;
    // A persona switch is moving the session: no token can be had until it
    // ends (a refresh meanwhile commits nothing), and the switch itself
    // decides whether the session goes on. The call fails; nobody signs out.
    if (identity->isIdentityTransitionActive())
        return;
    const auto authState = container.read(authStateProvider);
    const bool wasSignedIn = authState->state().isAuthenticated() || identity->isAuthenticated();

    spawn(signOutInBackground(std::make_shared<CognitoAuthService>(container.read(cognitoAuthCoreProvider))));
    authState->logout();
    container.invalidate(authSessionManagerProvider);
    // Nobody to tell when nobody was signed in (a call made after a sign-out).
    container.read(sessionEventsProvider)->endSession(wasSignedIn);
}

} // namespace np
