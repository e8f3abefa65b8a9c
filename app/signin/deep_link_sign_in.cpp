#include "app/signin/deep_link_sign_in.h"
#include "app/signin/sign_in_landing.h"

#include "app/legal/eula_service.h"
#include "app/auth/auth_exceptions.h"
#include "app/auth/cognito_auth_service.h"
#include "app/net/pinned_http_client.h"
#include "app/identity/auth_service.h"
#include "app/session/auth_session_manager.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/user.h"
#include "app/signin/sign_in_diagnostics.h"
#include "app/ui/app_navigator.h"
#include "foundation/debug_print.h"
#include "foundation/iso_instant.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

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
const QString kCompletionFailed = QStringLiteral("Deep link sign-in: completion failed: ");
const QString kUnknownType = QStringLiteral("unknown");
const QString kSignOutFailed = QStringLiteral("Deep link sign-in: sign-out after failure failed: ");

std::optional<QString> parameter(const DeepLinkSignIn::QueryItems &items, const QString &name)
{
    for (const auto &item : items) {
        if (item.first == name)
            return item.second;
    }
    return std::nullopt;
}

bool hasParameter(const DeepLinkSignIn::QueryItems &items, const QStringList &names)
{
    for (const auto &item : items) {
        if (names.contains(item.first))
            return true;
    }
    return false;
}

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

std::optional<QString> nonEmptyTextAt(const nlohmann::ordered_json &object, const char *key)
{
    if (!key || !object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return normalizeNonEmpty(QString::fromStdString(it->get<std::string>()));
}

// "expires_in" read as whole seconds: unset when the value is of another kind.
enum class SecondsKind { Absent, Read };
std::pair<SecondsKind, std::optional<qint64>> secondsAt(const nlohmann::ordered_json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return {SecondsKind::Absent, std::nullopt};
    if (it->is_number_integer())
        return {SecondsKind::Read, it->get<qint64>()};
    if (it->is_number())
        return {SecondsKind::Read, static_cast<qint64>(it->get<double>())};
    if (it->is_string()) {
        bool ok = false;
        const qint64 value = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
        return {SecondsKind::Read, ok ? std::optional<qint64>(value) : std::nullopt};
    }
    return {SecondsKind::Absent, std::nullopt};
}

// The text form of a JSON value, as the backend may send the session id as
// a string or a number.
std::optional<QString> textFormAt(const nlohmann::ordered_json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    const QString text =
        it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
    return normalizeNonEmpty(text);
}

// Whether the navigator a completion started with is still the application's.
bool stillMounted(const QPointer<AppNavigator> &navigator)
{
    return navigator && appNavigatorKey() == navigator.data();
}

QCoro::Task<> signOutAfterFailure(ProviderContainer *container)
{
    try {
        CognitoAuthService service;
        co_await service.logout(false);
    } catch (const std::exception &error) {
        debugPrint(kSignOutFailed + QString::fromUtf8(typeid(error).name()));
    } catch (...) {
        debugPrint(kSignOutFailed + kUnknownType);
    }
    container->read(authStateProvider)->logout();
    showDeepLinkAuthError(kAuthFailed);
}

// Steps after the navigator check; throws on every failure. `binding` is the
// latest capture, which the caller's failure handling consults.
QCoro::Task<> completeSignIn(ProviderContainer *container, QPointer<AppNavigator> navigator,
                             std::optional<QString> code, std::optional<QString> state,
                             std::optional<QString> session, std::shared_ptr<AuthIdentityBinding> binding)
{
    const auto service = std::make_shared<CognitoAuthService>();
    const std::optional<QString> pending = normalizeNonEmpty(CognitoAuthService::pendingAuthState());
    const std::optional<QString> context = session ? session : (state ? state : pending);

    if (state && pending && *state != *pending)
        fail(kStateMismatch);
    if (session && pending && *session != *pending)
        fail(kSessionMismatch);

    TokenPayload payload;
    if (code) {
        const QString codeText = *code;
        const QString stateText = state.value_or(QString());
        payload = co_await service->exchangeCodeForTokens(codeText, stateText);
        // The exchange committed the new identity: a failure from here on
        // signs that identity out again rather than leave it half set up.
        *binding = AuthService::captureIdentityBinding();
    } else {
        if (!context)
            fail(kMissingContext);
        const QString contextText = *context;
        const std::optional<TokenPayload> status = co_await service->fetchSessionStatus(contextText);
        if (!status)
            fail(kStillPending);
        payload = *status;
    }

    const std::optional<QString> accessToken =
        extractTokenValue(payload, "accessToken", "access_token", "token");
    const std::optional<QString> refreshToken = extractTokenValue(payload, "refreshToken", "refresh_token");
    const std::optional<QString> idToken = extractTokenValue(payload, "idToken", "id_token");
    const std::optional<qint64> expiresIn = extractExpiresIn(payload);
    const std::optional<QString> appSessionId = textFormAt(payload, "np_session_id");
    const std::optional<QDateTime> issuedAt = extractSessionIssuedAt(payload);
    std::optional<nlohmann::ordered_json> userDocument;
    if (const auto it = payload.find("user"); it != payload.end() && it->is_object())
        userDocument = *it;

    if (!accessToken)
        fail(kTokenMissing);

    StoredTokens tokens;
    tokens.accessToken = *accessToken;
    tokens.expiresIn = expiresIn;
    tokens.idToken = idToken;
    tokens.refreshToken = refreshToken;
    tokens.sessionId = appSessionId ? appSessionId : context;
    tokens.sessionIssuedAt = issuedAt;
    tokens.user = userDocument;
    const bool stored = co_await service->storeSessionFromDeepLink(tokens);
    if (!stored)
        fail(kPersistFailed);

    *binding = AuthService::captureIdentityBinding();
    const AuthIdentityBinding beforePersona = *binding;
    const AccountPersonaState personaState = co_await service->refreshAccountPersonaState();
    if (!CognitoAuthService::isCurrentAccountPersonaRefreshResult(beforePersona, personaState))
        co_return;

    *binding = AuthService::captureIdentityBinding();
    std::optional<nlohmann::ordered_json> userInfo = co_await service->getUserInfo();
    if (!userInfo)
        userInfo = co_await service->refreshUserInfoFromBackend();
    if (!userInfo || !userInfo->is_object())
        fail(kUserUnavailable);

    nlohmann::ordered_json document = *userInfo;
    if (const auto it = document.find("isActive"); it == document.end() || !it->is_boolean())
        document["isActive"] = true;
    User user = User::fromJson(document);

    if (!AuthService::isCurrentIdentity(*binding))
        co_return;

    container->read(authStateProvider)
        ->loginSuccess(std::move(user), *accessToken, idToken, personaState, refreshToken);
    *binding = AuthService::captureIdentityBinding();

    auto eula = std::make_shared<EulaService>(createPinnedHttpClient());
    auto diagnostics = container->read(signInDiagnosticsProvider);
    const SignInLanding landing = co_await chooseSignInLanding(std::move(eula), std::move(diagnostics),
                                                               *accessToken, binding->generation());
    const QString chosenRoute = landing.route;

    const std::shared_ptr<AuthSessionManager> manager = container->read(authSessionManagerProvider);
    co_await manager->ensureInitialized();
    manager->recordActivity();

    if (!AuthService::isCurrentIdentity(*binding))
        co_return;

    if (stillMounted(navigator)) {
        while (navigator->canPop())
            navigator->pop();
        spawn(navigator->pushNamedAndRemoveUntil(chosenRoute, AppNavigator::removeAll()));
    }

    CognitoAuthService::clearPendingAuthSession();
}

// Whether a success link names the hosted sign-in this application has
// pending. Links naming anything else are not ours to act on.
bool namesPendingSignIn(const std::optional<QString> &state, const std::optional<QString> &session)
{
    const std::optional<QString> pending = normalizeNonEmpty(CognitoAuthService::pendingAuthState());
    if (!pending)
        return false;
    if (state && *state != *pending)
        return false;
    if (session && *session != *pending)
        return false;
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
    return *m_inFlight;
}

void DeepLinkSignIn::handleDeepLink(const QUrl &link)
{
    const QueryItems items = QUrlQuery(link).queryItems(QUrl::FullyDecoded);
    debugPrint(
        QStringLiteral("Deep link received: scheme=%1 host=%2 path=%3 sensitive_parameters=%4")
            .arg(link.scheme(), link.host(), link.path(),
                 hasParameter(items, kLoggedParameterNames) ? QStringLiteral("yes") : QStringLiteral("no")));

    if (link.scheme() != kScheme)
        return;
    if (link.host() == kSuccessHost) {
        spawn(handleAuthSuccess(items));
        return;
    }
    if (link.host() == kErrorHost)
        showDeepLinkAuthError(kAuthErrorMessage);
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

    if (hasParameter(parameters, kRefusedParameterNames)) {
        showDeepLinkAuthError(kUnexpectedPayload);
        co_return;
    }

    const std::optional<QString> code = normalizeNonEmpty(parameter(parameters, kCodeParameter));
    const std::optional<QString> state = normalizeNonEmpty(parameter(parameters, kStateParameter));
    std::optional<QString> session = normalizeNonEmpty(parameter(parameters, kSessionParameter));
    if (!session)
        session = normalizeNonEmpty(parameter(parameters, kAppSessionParameter));

    if (code && !state) {
        showDeepLinkAuthError(kIncompleteSignInAgain);
        co_return;
    }
    if (!code && !state && !session) {
        showDeepLinkAuthError(kIncompleteTryAgain);
        co_return;
    }
    // A link that does not name the sign-in this application started may
    // come from any program on the machine: it must neither sign the current
    // user out nor say anything.
    if (!namesPendingSignIn(state, session)) {
        debugPrint(kIgnoredUnrequested);
        co_return;
    }

    const QPointer<AppNavigator> navigator = appNavigatorKey();
    if (!navigator) {
        showDeepLinkAuthError(kNavigationNotReady);
        co_return;
    }

    ++*inFlight;
    const auto binding = std::make_shared<AuthIdentityBinding>(AuthService::captureIdentityBinding());
    std::exception_ptr failure;
    try {
        co_await completeSignIn(container, navigator, code, state, session, binding);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        if (CognitoAuthService::isAccountPersonaRefreshSuperseded(failure)) {
            --*inFlight;
            co_return;
        }
        debugPrint(kCompletionFailed + typeName(failure));
        if (AuthService::isCurrentIdentity(*binding))
            co_await signOutAfterFailure(container);
    }
    --*inFlight;
}

const Provider<DeepLinkSignIn> deepLinkSignInProvider([](Ref &ref) {
    return std::make_shared<DeepLinkSignIn>(ref.container());
});

void showDeepLinkAuthError(const QString &message)
{
    AppNavigator *const navigator = appNavigatorKey();
    if (!navigator) {
        debugPrint(QStringLiteral("Deep link sign-in: no page to show the error on"));
        return;
    }
    navigator->showSnackBar(message, AppNavigator::SnackBarKind::Error);
}

std::optional<QString> normalizeNonEmpty(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<QString> extractTokenValue(const nlohmann::ordered_json &payload, const char *camelCaseKey,
                                         const char *snakeCaseKey, const char *fallbackKey)
{
    if (!payload.is_object())
        return std::nullopt;
    if (auto value = nonEmptyTextAt(payload, snakeCaseKey))
        return value;
    if (auto value = nonEmptyTextAt(payload, fallbackKey))
        return value;
    const auto tokens = payload.find("tokens");
    if (tokens == payload.end() || !tokens->is_object())
        return std::nullopt;
    const auto snake = tokens->find(snakeCaseKey);
    const char *key = (snake == tokens->end() || snake->is_null()) ? camelCaseKey : snakeCaseKey;
    return nonEmptyTextAt(*tokens, key);
}

std::optional<qint64> extractExpiresIn(const nlohmann::ordered_json &payload)
{
    if (!payload.is_object())
        return std::nullopt;
    if (const auto [kind, seconds] = secondsAt(payload, "expires_in"); kind == SecondsKind::Read)
        return seconds;
    const auto tokens = payload.find("tokens");
    if (tokens == payload.end() || !tokens->is_object())
        return std::nullopt;
    if (const auto [kind, seconds] = secondsAt(*tokens, "expires_in"); kind == SecondsKind::Read)
        return seconds;
    return secondsAt(*tokens, "expiresIn").second;
}

std::optional<QDateTime> extractSessionIssuedAt(const nlohmann::ordered_json &payload)
{
    const std::optional<QString> text = nonEmptyTextAt(payload, "session_issued_at");
    if (!text)
        return std::nullopt;
    return tryParseLenientDateTime(*text);
}

} // namespace np
