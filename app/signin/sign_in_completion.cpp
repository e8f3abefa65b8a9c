/*
 * Turns a token response into a signed-in user: it stores the session, checks the account persona,
 * loads the user document, publishes the login and chooses where to land. An identity binding is
 * captured again after steps that can change the identity, and later compared to notice that
 * another sign-in or sign-out came between. The binding is shared with the caller, who can thus
 * see the latest one. The order matters, because the later calls work on the session stored first.
 */
#include "app/signin/sign_in_completion.h"

#include "app/auth/auth_exceptions.h"
#include "app/auth/cognito_auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/identity/user.h"
#include "app/signin/sign_in_landing.h"
#include "foundation/iso_instant.h"

#include <utility>

namespace np {

namespace {

StoredTokens storedTokensOf(const SignInCompletionRequest &request)
{
    const TokenResponse &tokens = request.tokens;
    StoredTokens stored;
    stored.accessToken = tokens.accessToken.trimmed();
    stored.expiresIn = tokens.expiresIn;
    stored.idToken = normalizeNonEmpty(tokens.idToken);
    stored.refreshToken = normalizeNonEmpty(tokens.refreshToken);
    stored.sessionId = normalizeNonEmpty(tokens.npSessionId);
    // The fallback is used only when the response has no session id or a blank one, and it is
    // taken as given, without trimming.
    if (!stored.sessionId)
        stored.sessionId = request.sessionIdFallback;
    if (const auto issued = normalizeNonEmpty(tokens.sessionIssuedAt))
        stored.sessionIssuedAt = tryParseLenientDateTime(*issued);
    // A user value that is not a JSON object is left out, so the stored tokens then carry no user.
    if (tokens.user && tokens.user->is_object())
        stored.user = tokens.user;
    return stored;
}

} // namespace

std::optional<QString> normalizeNonEmpty(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QCoro::Task<SignInCompletion> completeHostedSignIn(SignInCompletionContext context,
                                                   SignInCompletionRequest request,
                                                   std::shared_ptr<AuthIdentityBinding> binding)
{
    const auto &auth = context.auth;
    const auto &identity = context.identity;
    SignInCompletion completion;

    const StoredTokens tokens = storedTokensOf(request);
    // A refused store ends the sign-in with the caller's message, before a binding is captured or
    // a user is loaded.
    if (!co_await auth->storeSessionFromDeepLink(tokens))
        throw AuthFlowException(request.storeFailedMessage);
    *binding = identity->captureIdentityBinding();

    // The caller's hook gets the trimmed access token and may fix the route or skip the persona
    // step. Without a hook the default choice applies.
    SignInLandingChoice choice;
    if (request.afterStore)
        choice = co_await request.afterStore(tokens.accessToken);

    std::optional<AccountPersonaState> persona;
    if (!choice.withoutPersona) {
        // Copied before the wait, because the check below compares the result with the identity
        // the refresh started from.
        const AuthIdentityBinding beforePersona = *binding;
        persona = co_await auth->refreshAccountPersonaState();
        if (!auth->isCurrentAccountPersonaRefreshResult(beforePersona, *persona)) {
            completion.outcome = SignInCompletion::Outcome::PersonaNotVerified;
            co_return completion;
        }
        *binding = identity->captureIdentityBinding();
    }

    // The backend is asked only when the first call yields nothing. A document that is there but
    // not an object is not fetched again; it raises below.
    std::optional<nlohmann::ordered_json> userDocument = co_await auth->getUserInfo();
    if (!userDocument)
        userDocument = co_await auth->refreshUserInfoFromBackend();
    if (!userDocument || !userDocument->is_object())
        throw AuthFlowException(request.userUnavailableMessage);
    // A missing or null isActive becomes true, while a stored false is kept.
    if (const auto active = userDocument->find("isActive");
        active == userDocument->end() || !active->is_boolean())
        (*userDocument)["isActive"] = true;
    User user = User::fromJson(*userDocument);

    // No callback counts as still wanted. There is no wait between this check and loginSuccess(),
    // so on one thread its answer still holds when the login is published.
    const bool wanted = !request.stillWanted || request.stillWanted();
    if (!wanted || !identity->isCurrentIdentity(*binding))
        co_return completion;

    context.authState->loginSuccess(std::move(user), tokens.accessToken, tokens.idToken, persona,
                                    tokens.refreshToken);
    *binding = identity->captureIdentityBinding();
    // A copy of its own, since the shared binding may be replaced while the landing is being
    // chosen.
    const AuthIdentityBinding signedIn = *binding;

    if (choice.route) {
        completion.route = *choice.route;
    } else {
        const SignInLanding landing =
            co_await chooseSignInLanding(context.eula, context.diagnostics, signedIn.generation());
        completion.route = landing.route;
        completion.reportingAllowed = landing.reportingAllowed;
    }
    // Choosing the landing can wait, so the identity is checked once more. If it changed, the
    // route is filled in but the outcome is not set to SignedIn.
    if (identity->isCurrentIdentity(signedIn))
        completion.outcome = SignInCompletion::Outcome::SignedIn;
    co_return completion;
}

} // namespace np
