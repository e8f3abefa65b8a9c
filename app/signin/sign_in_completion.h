#pragma once

#include "app/auth/auth_http_client.h"
#include "app/identity/auth_identity_binding.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class AuthStateNotifier;
class CognitoAuthService;
class EulaService;
class IdentityRegistry;
class SignInDiagnostics;

// Who a completed hosted sign-in is handed to.
struct SignInCompletionContext {
    std::shared_ptr<CognitoAuthService> auth;
    std::shared_ptr<IdentityRegistry> identity;
    std::shared_ptr<AuthStateNotifier> authState;
    std::shared_ptr<EulaService> eula;
    std::shared_ptr<SignInDiagnostics> diagnostics;
};

// What the caller decides once the session is stored (the sign-in screen:
// a patient registration to finish, a closed patient account).
struct SignInLandingChoice {
    // Where to land instead of the legal check's choice.
    std::optional<QString> route;
    // Sign in without reading the account persona (a closed account).
    bool withoutPersona = false;
};

struct SignInCompletionRequest {
    // The ready session's token answer; its access token is not blank.
    TokenResponse tokens;
    // The server session to bind when the answer names none.
    std::optional<QString> sessionIdFallback;
    // Runs once the session is stored, with its access token.
    std::function<QCoro::Task<SignInLandingChoice>(QString accessToken)> afterStore;
    // Whether the one who asked still wants the result (the screen is there).
    std::function<bool()> stillWanted;
    // The failures' own texts, which differ by the way the sign-in came in.
    QString storeFailedMessage;
    QString userUnavailableMessage;
};

struct SignInCompletion {
    enum class Outcome {
        SignedIn,           // signed in; `route` is where to land
        PersonaNotVerified, // the persona read for the new session is not the session's
        Superseded,         // another identity or sign-out came in between; nothing to show
    };
    Outcome outcome = Outcome::Superseded;
    QString route;
    // The server's acceptance covers the carried legal documents, and
    // diagnostics, told so for this identity, may now report.
    bool reportingAllowed = false;
};

// The trimmed text, or none when it is missing or blank.
std::optional<QString> normalizeNonEmpty(const std::optional<QString> &text);

// Takes a ready hosted session over: stores and binds it, reads its account
// persona and user record, marks the signed-in state and chooses where to
// land ("/home" after the legal check, "/legal-consent" when the documents
// are not covered, or the caller's choice). Throws on every failure; the
// caller's failure rule decides what the user sees. `binding` always holds
// the identity captured last, which that rule consults.
QCoro::Task<SignInCompletion> completeHostedSignIn(SignInCompletionContext context,
                                                   SignInCompletionRequest request,
                                                   std::shared_ptr<AuthIdentityBinding> binding);

} // namespace np
