/*
 * Completes a hosted sign-in from a deep link. handleDeepLink() sorts the link by scheme and host
 * and spawns handleAuthSuccess() for a success link. That coroutine validates the parameters,
 * checks that they name the pending sign-in, claims it and lets completeSignIn() obtain the tokens
 * and set up the session. Failures are thrown back to it, and the identity binding decides whether
 * they lead to a sign-out. The landing handler and the in-flight counter are shared pointers, so a
 * completion can outlive this object; the container has to outlive both.
 */
#include "app/signin/deep_link_sign_in.h"

#include "app/auth/auth_exceptions.h"
#include "app/auth/cognito_auth_core.h"
#include "app/auth/cognito_auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/identity_registry.h"
#include "app/legal/eula_service.h"
#include "app/net/platform_services_provider.h"
#include "app/session/auth_session_manager.h"
#include "app/session/authorized_client.h"
#include "app/signin/sign_in_completion.h"
#include "app/signin/sign_in_diagnostics.h"
#include "app/ui/app_navigator.h"
#include "foundation/debug_print.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"
#include "platform/platform_services.h"

#include <QPointer>
#include <QUrlQuery>

#include <exception>
#include <typeinfo>
#include <utility>

namespace np {

namespace {

const QString kScheme = QStringLiteral("nolderparvex");
const QString kSuccessHost = QStringLiteral("auth-success");
const QString kErrorHost = QStringLiteral("auth-error");

// The parameter names whose presence (never their values) the debug line tells.
const QStringList kLoggedParameterNames{QStringLiteral("access_token"), QStringLiteral("token"),
                                        QStringLiteral("refresh_token"), QStringLiteral("id_token"),
                                        QStringLiteral("code")};
// A link carrying any of these tries to hand the application tokens.
const QStringList kRefusedParameterNames{QStringLiteral("access_token"),  QStringLiteral("token"),
                                         QStringLiteral("refresh_token"), QStringLiteral("id_token"),
                                         QStringLiteral("user"),          QStringLiteral("expires_in")};

const QString kCodeParameter = QStringLiteral("code");
const QString kStateParameter = QStringLiteral("state");
const QString kSessionParameter = QStringLiteral("session_id");
const QString kAppSessionParameter = QStringLiteral("np_session_id");

// The error link's text comes from whoever opened it; the application says
// this instead.
const QString kAuthErrorMessage = QStringLiteral("Sign-in did not complete. Please try again.");
const QString kUnexpectedPayload =
    QStringLiteral("Unexpected authentication payload received. Please sign in again.");
const QString kIncompleteSignInAgain =
    QStringLiteral("Authentication response is incomplete. Please sign in again.");
const QString kIncompleteTryAgain =
    QStringLiteral("Authentication response is incomplete. Please try again.");
const QString kNavigationNotReady = QStringLiteral("App navigation not ready. Please try again.");
const QString kAuthFailed = QStringLiteral("Authentication failed. Please sign in again.");

// Texts for failures inside completeSignIn(). Its caller logs only the type of the exception and
// shows kAuthFailed, so these words do not reach the snack bar.
const QString kStateMismatch = QStringLiteral("Authentication state mismatch");
const QString kSessionMismatch = QStringLiteral("Authentication session mismatch");
const QString kMissingContext = QStringLiteral("Missing authentication session context");
const QString kStillPending = QStringLiteral("Authentication session is still pending");
const QString kTokenMissing = QStringLiteral("Authentication token missing from callback");
const QString kPersistFailed = QStringLiteral("Unable to persist authentication session");
const QString kUserUnavailable = QStringLiteral("User information unavailable after login");

const QString kIgnoredUnrequested =
    QStringLiteral("Deep link sign-in: ignored a success link with no matching "
                   "sign-in pending");
const QString kIgnoredTakenOver =
    QStringLiteral("Deep link sign-in: ignored a success link for a sign-in already being completed");
const QString kCompletionFailed = QStringLiteral("Deep link sign-in: completion failed: ");
const QString kUnknownType = QStringLiteral("unknown");
const QString kSignOutFailed = QStringLiteral("Deep link sign-in: sign-out after failure failed: ");

// The first item wins when a name is repeated: state=a&state=b gives a. A name with no value gives
// an empty text rather than nullopt, which is why readSuccessParameters() passes each result
// through normalizeNonEmpty().
std::optional<QString> parameter(const DeepLinkSignIn::QueryItems &items, const QString &name)
{
    for (const auto &item : items) {
        if (item.first == name)
            return item.second;
    }
    return std::nullopt;
}

// Presence alone counts, so token= with an empty value matches as well.
bool hasParameter(const DeepLinkSignIn::QueryItems &items, const QStringList &names)
{
    for (const auto &item : items) {
        if (names.contains(item.first))
            return true;
    }
    return false;
}

// Rethrowing is the way to reach the object behind an exception_ptr. typeid on the caught
// reference then names the derived type, since std::exception is polymorphic. The exception's
// message stays out of the result.
QString typeName(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &caught) {
        return QString::fromUtf8(typeid(caught).name());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

[[noreturn]] void fail(const QString &message)
{
    throw AuthFlowException(message);
}

// Whether the navigator a completion started with is still the application's.
bool stillMounted(const QPointer<AppNavigator> &navigator)
{
    // The QPointer covers a navigator that was destroyed, the comparison one that was replaced by
    // another.
    return navigator && appNavigatorKey() == navigator.data();
}

using LandingHandlerPtr = std::shared_ptr<const DeepLinkSignIn::LandingHandler>;

// The pointer is null until setLandingHandler() is called, and the function it points to may
// itself be empty. Either way only the debug line remains and the caller carries on.
void landThrough(const LandingHandlerPtr &land, const Landing &landing)
{
    if (land && *land) {
        (*land)(landing);
        return;
    }
    debugPrint(QStringLiteral("Deep link sign-in: nobody to lead the user on"));
}

// A sign-in failure, in a red snack bar over the current page.
void showAuthError(const LandingHandlerPtr &land, const QString &message)
{
    Landing landing;
    landing.message = message;
    landing.messageKind = AppNavigator::SnackBarKind::Error;
    landThrough(land, landing);
}

// Takes its arguments by value because it runs across a wait. A logout that throws is only logged,
// so the signed-in state is still cleared and the message still shown afterwards.
QCoro::Task<> signOutAfterFailure(ProviderContainer *container, LandingHandlerPtr land)
{
    try {
        CognitoAuthService service(container->read(cognitoAuthCoreProvider));
        co_await service.logout(false);
    } catch (const std::exception &error) {
        debugPrint(kSignOutFailed + QString::fromUtf8(typeid(error).name()));
    } catch (...) {
        debugPrint(kSignOutFailed + kUnknownType);
    }
    container->read(authStateProvider)->logout();
    showAuthError(land, kAuthFailed);
}

// Steps after the navigator check; throws on every failure. `binding` is the
// latest capture, which the caller's failure handling consults. True once
// the new identity is signed in and led to its first page.
QCoro::Task<bool> completeSignIn(ProviderContainer *container, QPointer<AppNavigator> navigator,
                                 LandingHandlerPtr land, std::optional<QString> code,
                                 std::optional<QString> state, std::optional<QString> session,
                                 std::shared_ptr<AuthIdentityBinding> binding)
{
    const auto identity = container->read(identityRegistryProvider);
    const auto service = std::make_shared<CognitoAuthService>(container->read(cognitoAuthCoreProvider));
    const std::optional<QString> pending = normalizeNonEmpty(service->pendingAuthState());
    // The link's session comes first, then its state, then the pending value. A link with
    // code=c1&state=s1 therefore gets the context s1. It is used to ask for the session status
    // when there is no code, and as the fallback session id of the completion.
    const std::optional<QString> context = session ? session : (state ? state : pending);

    // The caller has already matched both names; here they are held against the value this service
    // reports, before any request is sent.
    if (state && pending && *state != *pending)
        fail(kStateMismatch);
    if (session && pending && *session != *pending)
        fail(kSessionMismatch);

    std::optional<TokenResponse> tokens;
    // There are two ways to the tokens. A code is exchanged together with its state; without a
    // code the session status is asked for once, and a session that has no tokens yet counts as a
    // failure, not as a reason to ask again.
    if (code) {
        const QString codeText = *code;
        const QString stateText = state.value_or(QString());
        tokens = co_await service->exchangeCodeForTokens(codeText, stateText);
        // The exchange committed the new identity: a failure from here on
        // signs that identity out again rather than leave it half set up.
        *binding = identity->captureIdentityBinding();
    } else {
        if (!context)
            fail(kMissingContext);
        const QString contextText = *context;
        tokens = co_await service->fetchSessionStatus(contextText);
        if (!tokens)
            fail(kStillPending);
    }
    // A token made only of blanks counts as missing. The trimmed text serves this test alone; the
    // token is passed on as received.
    if (tokens->accessToken.trimmed().isEmpty())
        fail(kTokenMissing);

    const auto services = container->read(platformServicesProvider);
    // Filled by position, so the order has to match SignInCompletionContext's own.
    SignInCompletionContext completionContext{
        service, identity, container->read(authStateProvider),
        std::make_shared<EulaService>(*container->read(authorizedClientProvider), *services->preferences),
        container->read(signInDiagnosticsProvider)};
    SignInCompletionRequest request;
    request.tokens = *tokens;
    request.sessionIdFallback = context;
    request.storeFailedMessage = kPersistFailed;
    request.userUnavailableMessage = kUserUnavailable;
    const SignInCompletion completion =
        co_await completeHostedSignIn(std::move(completionContext), std::move(request), binding);
    // Any other outcome ends here without an exception: the caller gives the sign-in back and
    // signs nobody out.
    if (completion.outcome != SignInCompletion::Outcome::SignedIn)
        co_return false;

    const std::shared_ptr<AuthSessionManager> manager = container->read(authSessionManagerProvider);
    co_await manager->ensureInitialized();
    manager->recordActivity();

    // The waits above leave room for another sign-in or a sign-out to replace the identity. This
    // completion must then not move the user to its page.
    if (!identity->isCurrentIdentity(*binding))
        co_return false;

    // A navigator that is gone or replaced costs only the landing; the sign-in itself still counts
    // as done.
    if (stillMounted(navigator)) {
        Landing landing;
        landing.route = completion.route;
        landing.popPagesFirst = true;
        landThrough(land, landing);
    }

    // The commit cleared them already; whoever took the sign-in over stays
    // on record, so the screen's poll never reads this sign-in as dropped.
    service->core()->finishPendingSignIn();
    co_return true;
}

// Whether a success link names the hosted sign-in this application has
// pending. Links naming anything else are not ours to act on.
bool namesPendingSignIn(const CognitoAuthCore &core, const std::optional<QString> &state,
                        const std::optional<QString> &session)
{
    // Each name the link carries must equal the pending value. With s1 pending, state=s1 alone
    // matches, while state=s1 together with session s2 does not.
    const std::optional<QString> pending = normalizeNonEmpty(core.pendingAuthState());
    if (!pending)
        return false;
    if (state && *state != *pending)
        return false;
    if (session && *session != *pending)
        return false;
    // A link that names neither is no match, even while a sign-in is pending.
    return state.has_value() || session.has_value();
}

} // namespace

DeepLinkSignIn::DeepLinkSignIn(ProviderContainer &container)
    : m_container(&container)
    , m_inFlight(std::make_shared<int>(0))
{
}

DeepLinkSignIn::~DeepLinkSignIn() = default;

int DeepLinkSignIn::completionsInFlight() const
{
    // Counts from the moment a link claims the sign-in until its completion ends, including the
    // sign-out that may follow a failure.
    return *m_inFlight;
}

DeepLinkSignIn::LinkKind DeepLinkSignIn::kindOf(const QUrl &link)
{
    // QUrl lower-cases scheme and host when it parses, so a link written in capitals still equals
    // these lower-case constants.
    if (link.scheme() != kScheme)
        return LinkKind::Other;
    if (link.host() == kSuccessHost)
        return LinkKind::AuthSuccess;
    if (link.host() == kErrorHost)
        return LinkKind::AuthError;
    return LinkKind::Other;
}

DeepLinkSignIn::QueryItems DeepLinkSignIn::parametersOf(const QUrl &link)
{
    // Percent escapes are decoded, so %2B arrives as a plus sign. A literal plus stays a plus,
    // because QUrlQuery does not read it as a space.
    return QUrlQuery(link).queryItems(QUrl::FullyDecoded);
}

// Gives either the parameters or the message to show instead. Refused names are looked for first,
// so a link that carries one is turned away even if its code and state are complete.
std::variant<DeepLinkSignIn::SuccessParameters, QString>
DeepLinkSignIn::readSuccessParameters(const QueryItems &parameters)
{
    if (hasParameter(parameters, kRefusedParameterNames))
        return kUnexpectedPayload;

    SuccessParameters read;
    read.code = normalizeNonEmpty(parameter(parameters, kCodeParameter));
    read.state = normalizeNonEmpty(parameter(parameters, kStateParameter));
    read.session = normalizeNonEmpty(parameter(parameters, kSessionParameter));
    // The second name is consulted only when the first gave nothing usable.
    if (!read.session)
        read.session = normalizeNonEmpty(parameter(parameters, kAppSessionParameter));

    // A code needs its state, while a state or a session may stand alone. So code=c1 is refused
    // here, code=c1&state=s1 and session_id=s1 pass, and a link with none of the three is refused
    // by the next check. Whatever passes therefore has a state or a session.
    if (read.code && !read.state)
        return kIncompleteSignInAgain;
    if (!read.code && !read.state && !read.session)
        return kIncompleteTryAgain;
    return read;
}

void DeepLinkSignIn::setLandingHandler(LandingHandler handler)
{
    // A new function object replaces the old one instead of changing it, so completions already
    // running keep the handler they copied.
    m_land = std::make_shared<const LandingHandler>(std::move(handler));
}

void DeepLinkSignIn::showError(const QString &message) const
{
    showAuthError(m_land, message);
}

void DeepLinkSignIn::handleDeepLink(const QUrl &link)
{
    const QueryItems items = parametersOf(link);
    debugPrint(
        QStringLiteral("Deep link received: scheme=%1 host=%2 path=%3 sensitive_parameters=%4")
            .arg(link.scheme(), link.host(), link.path(),
                 hasParameter(items, kLoggedParameterNames) ? QStringLiteral("yes") : QStringLiteral("no")));

    switch (kindOf(link)) {
    case LinkKind::AuthSuccess:
        // The items are passed by value into the coroutine, which goes on after this call has
        // returned.
        spawn(handleAuthSuccess(items));
        return;
    case LinkKind::AuthError:
        showError(kAuthErrorMessage);
        return;
    case LinkKind::Other:
        return;
    }
}

void DeepLinkSignIn::handleLinkStreamError(const std::exception &error)
{
    debugPrint(QStringLiteral("Deep link stream error: %1").arg(QString::fromUtf8(typeid(error).name())));
}

QCoro::Task<> DeepLinkSignIn::handleAuthSuccess(QueryItems parameters)
{
    // Copied before the first wait: the handler may be gone when it resumes.
    ProviderContainer *const container = m_container;
    const std::shared_ptr<int> inFlight = m_inFlight;
    const LandingHandlerPtr land = m_land;

    const std::variant<SuccessParameters, QString> read = readSuccessParameters(parameters);
    if (const QString *refusal = std::get_if<QString>(&read)) {
        showAuthError(land, *refusal);
        co_return;
    }
    const std::optional<QString> code = std::get<SuccessParameters>(read).code;
    const std::optional<QString> state = std::get<SuccessParameters>(read).state;
    const std::optional<QString> session = std::get<SuccessParameters>(read).session;
    // A link that does not name the sign-in this application started may
    // come from any program on the machine: it must neither sign the current
    // user out nor say anything.
    const std::shared_ptr<CognitoAuthCore> core = container->read(cognitoAuthCoreProvider);
    if (!namesPendingSignIn(*core, state, session)) {
        debugPrint(kIgnoredUnrequested);
        co_return;
    }
    // The sign-in screen's poll found this sign-in ready first, or an
    // earlier link of it is completing it: that one lands or fails it.
    const QString pending = *core->pendingAuthState();
    if (core->isSignInTakenOver(pending)) {
        debugPrint(kIgnoredTakenOver);
        co_return;
    }

    // Checked before the sign-in is claimed: leaving here keeps it unclaimed, so the sign-in
    // screen's poll can still complete it.
    const QPointer<AppNavigator> navigator = appNavigatorKey();
    if (!navigator) {
        showAuthError(land, kNavigationNotReady);
        co_return;
    }

    // Nothing was awaited since the checks above: the sign-in is still
    // pending and nobody else's.
    core->takeOverPendingSignIn(pending);
    // Raised only after the early returns. A new way out below this line has to lower it again, or
    // completionsInFlight() stays too high.
    ++*inFlight;
    const auto identity = container->read(identityRegistryProvider);
    // Starts as the identity in place before the exchange. completeSignIn() overwrites it through
    // the shared pointer once a code exchange has committed the new one, so the failure handling
    // below sees the latest capture even when the call throws.
    const auto binding = std::make_shared<AuthIdentityBinding>(identity->captureIdentityBinding());
    bool landed = false;
    // Kept for later because C++ does not allow co_await inside a catch block, and the sign-out
    // after a failure has to be awaited.
    std::exception_ptr failure;
    try {
        landed = co_await completeSignIn(container, navigator, land, code, state, session, binding);
    } catch (...) {
        failure = std::current_exception();
    }
    // A completion that signed nobody in gives the sign-in back; a failure's
    // sign-out below forgets it in any case.
    if (!landed)
        core->releaseSignInTakeOver(pending);

    if (failure) {
        // This kind of failure ends quietly, with no debug line, sign-out or message.
        if (CognitoAuthService::isAccountPersonaRefreshSuperseded(failure)) {
            --*inFlight;
            co_return;
        }
        debugPrint(kCompletionFailed + typeName(failure));
        // If the identity has changed since the capture, a sign-out would hit a session this link
        // did not set up, so both the sign-out and its message are left out.
        if (identity->isCurrentIdentity(*binding))
            co_await signOutAfterFailure(container, land);
    }
    --*inFlight;
}

const Provider<DeepLinkSignIn> deepLinkSignInProvider([](Ref &ref) {
    return std::make_shared<DeepLinkSignIn>(ref.container());
});

} // namespace np
