#include "app/auth/auth_http_client.h"

#include "app/identity/account_persona_display.h"
#include "app/net/api_request.h"
#include "app/net/pinned_http_client.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/json_document.h"
#include "foundation/strict_object.h"

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace np {

namespace {

using Json = nlohmann::ordered_json;

// Every text a coroutine below needs is made here, outside the coroutine
// bodies: g++ 12 miscompiles string literal macros inside them.

const QByteArray kContentTypeHeader = QByteArrayLiteral("Content-Type");
const QByteArray kAcceptHeader = QByteArrayLiteral("Accept");
const QByteArray kPollSecretHeader = QByteArrayLiteral("x-session-poll-secret");
const QByteArray kJsonMediaType = QByteArrayLiteral("application/json");

constexpr qint64 kSessionTtlMs = 900000;

QString personaInvalidMessage()
{
    return u"The account mode response could not be verified."_s;
}

QString personaUnavailableMessage()
{
    return u"Account mode is temporarily unavailable."_s;
}

QString personaUnavailableCode()
{
    return u"account_persona_session_unavailable"_s;
}

// Answers of the sign-in API are read leniently: whatever is not an object
// has no members.
std::optional<QString> textMember(const Json &object, const char *key)
{
    return StrictObject::lenientOrEmpty(object).text(key);
}

QString trimmedTextMember(const Json &object, const char *key)
{
    return textMember(object, key).value_or(QString()).trimmed();
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Every sign-in call is bounded: a backend that takes a request and never
// answers would otherwise hold it for good, and a poll that never returns
// stops the sign-in screen's polling. A call that runs out fails as a
// transport failure (a time-out), like any other the caller already handles.
HttpRequest authRequest(QByteArray method, QUrl url, HttpHeaders headers)
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.options.headers = std::move(headers);
    request.options.timeout = PinnedHttpClient::requestTimeout;
    return request;
}

HttpRequest getRequest(QUrl url, HttpHeaders headers)
{
    return authRequest("GET", std::move(url), std::move(headers));
}

// Bodies are JSON text in the key order the server documents.
HttpRequest jsonPost(QUrl url, const Json &body, HttpHeaders headers = {})
{
    headers.append({kContentTypeHeader, kJsonMediaType});
    HttpRequest request = authRequest("POST", std::move(url), std::move(headers));
    request.body = QByteArray::fromStdString(body.dump());
    return request;
}

// The state the backend issued goes into the status path. It is used as it
// is only when it is a plain identifier; anything else is escaped into one
// segment, so that no state can move the request to another path, add a
// query or cut a fragment. "." and ".." cannot be escaped that way (the URL
// layer decodes the dots and folds the segment away), and an empty state
// would name the collection, so no session can exist under those.
QString sessionStatusPath(const QString &state)
{
    if (isValidIdentifier(state))
        return u"/session/"_s + state;
    if (state.isEmpty() || state == u"."_s || state == u".."_s)
        throw AuthSessionUnavailableException();
    return u"/session/"_s + QString::fromLatin1(QUrl::toPercentEncoding(state, {}, "."));
}

// An error answer's body as JSON; nothing when it is not JSON.
std::optional<Json> jsonOrNothing(const QByteArray &body)
{
    try {
        return AuthHttpClient::decodeJson(body);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Server text for an error message: the first non-empty of error.message,
// error.code, message and code. Nothing when the body is not JSON.
std::optional<QString> extractSafeErrorMessage(const QByteArray &body)
{
    const std::optional<Json> document = jsonOrNothing(body);
    if (!document)
        return std::nullopt;
    const Json &error = StrictObject::lenientOrEmpty(*document).member("error");
    QList<std::optional<QString>> candidates;
    if (error.is_object()) {
        candidates.append(textMember(error, "message"));
        candidates.append(textMember(error, "code"));
    }
    candidates.append(textMember(*document, "message"));
    candidates.append(textMember(*document, "code"));
    for (const auto &candidate : candidates) {
        if (candidate && !candidate->trimmed().isEmpty())
            return candidate->trimmed();
    }
    return std::nullopt;
}

// The code of an error answer: {"error": {"code": ...}} as the backend
// words it, or {"error": "..."} as an OAuth token endpoint does.
std::optional<QString> extractErrorCode(const QByteArray &body)
{
    const std::optional<Json> document = jsonOrNothing(body);
    if (!document)
        return std::nullopt;
    const Json &error = StrictObject::lenientOrEmpty(*document).member("error");
    std::optional<QString> code;
    if (error.is_object())
        code = textMember(error, "code");
    else if (error.is_string())
        code = textMember(*document, "error");
    if (!code || code->trimmed().isEmpty())
        return std::nullopt;
    return code->trimmed();
}

AuthHttpException buildHttpException(const QString &prefix, const HttpResponse &response)
{
    QString message = prefix + u": "_s + QString::number(response.status);
    if (const auto server = extractSafeErrorMessage(response.body))
        message += u" - "_s + *server;
    AuthHttpException failure(response.status, message);
    failure.setErrorCode(extractErrorCode(response.body));
    return failure;
}

std::optional<qint64> coerceToInt(const Json &value)
{
    // Unsigned first: nlohmann counts unsigned numbers as integers too.
    if (value.is_number_unsigned()) {
        const auto number = value.get<quint64>();
        if (number > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        if (!std::isfinite(truncated) || truncated < -9.2e18 || truncated > 9.2e18)
            return std::nullopt;
        return qint64(truncated);
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 number = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok, 10);
        if (ok)
            return number;
    }
    return std::nullopt;
}

// A token value: the top-level name, else the same name inside "tokens",
// else its camel-case spelling there. Null counts as absent.
const Json &tokenValue(const StrictObject &document, const StrictObject &tokens, const char *name,
                       const char *camelName)
{
    const Json &top = document.member(name);
    if (!top.is_null())
        return top;
    const Json &nested = tokens.member(name);
    if (!nested.is_null())
        return nested;
    return tokens.member(camelName);
}

AuthSessionRegistration readRegistration(const HttpResponse &response)
{
    if (response.status != 200)
        throw AuthFlowException(u"Failed to initialize authentication session ("_s
                                + QString::number(response.status) + u")"_s);
    const Json document = AuthHttpClient::decodeJson(response.body);
    AuthSessionRegistration registration;
    registration.state = textMember(document, "state").value_or(QString());
    registration.pollSecret = textMember(document, "poll_secret").value_or(QString());
    // "poll_header" is read and ignored: the secret always travels in
    // "x-session-poll-secret", whatever header the server names.
    if (registration.state.isEmpty())
        throw AuthFlowException(u"Authentication session initialized without state"_s);
    if (registration.pollSecret.isEmpty())
        throw AuthFlowException(u"Authentication session initialized without polling secret"_s);
    return registration;
}

std::optional<AuthSessionStatus> readSessionStatus(const HttpResponse &response)
{
    if (response.status == 202)
        return std::nullopt;
    if (response.status == 404)
        throw AuthSessionUnavailableException();
    if (response.status != 200)
        throw AuthHttpException(response.status, u"Failed to fetch session status ("_s
                                                     + QString::number(response.status) + u")"_s);
    // Not decodeJson: a status that is not an object must not be read as
    // one that simply names no status.
    return AuthHttpClient::parseSessionStatus(parseJsonDocument(response.body, {.maxBytes = 1024 * 1024}));
}

// The members of a ready status that the sign-in reads, each of its own type.
// A token answer elsewhere takes any value as text; a status answer is what
// decides whether the screen goes on waiting, so a member of another type
// makes the whole answer unreadable rather than read as something else.
void requireTokenAnswerTypes(const StrictObject &answer)
{
    static constexpr const char *texts[] = {"access_token", "refresh_token", "id_token",
                                            "token_type",   "np_session_id", "session_issued_at"};
    static constexpr const char *nestedTexts[] = {"access_token", "refresh_token", "id_token", "token_type",
                                                  "accessToken",  "refreshToken",  "idToken",  "tokenType"};
    for (const char *key : texts)
        answer.optionalString(key, StrictObject::unlimited);
    // A lifetime may come as a number or as its text.
    const auto requireLifetime = [](const StrictObject &object, const char *key) {
        const Json &value = object.member(key);
        if (!value.is_null() && !value.is_number() && !value.is_string())
            throw FormatException(u"key \"%1\" must be a number or a string"_s.arg(QLatin1String(key)));
    };
    requireLifetime(answer, "expires_in");
    answer.optionalLenientObject("user");
    if (const auto tokens = answer.optionalLenientObject("tokens")) {
        for (const char *key : nestedTexts)
            tokens->optionalString(key, StrictObject::unlimited);
        requireLifetime(*tokens, "expires_in");
        requireLifetime(*tokens, "expiresIn");
    }
}

TokenResponse readTokenAnswer(const HttpResponse &response, const QString &failurePrefix)
{
    if (response.status != 200)
        throw buildHttpException(failurePrefix, response);
    return AuthHttpClient::parseTokenResponse(AuthHttpClient::decodeJson(response.body));
}

AccountPersonaState readPersonaAnswer(const HttpResponse &response)
{
    if (response.status != 200)
        throw AuthHttpClient::buildPersonaException(response.status, response.body);
    return AuthHttpClient::parsePersonaResponse(response.body);
}

AuthRuntimeConfig readRuntimeConfig(const HttpResponse &response)
{
    if (response.status != 200)
        throw AuthRuntimeConfigException(AuthRuntimeConfigException::unavailableMessage());
    try {
        return AuthRuntimeConfig::fromPayload(AuthHttpClient::decodeJson(response.body));
    } catch (const std::exception &) {
        // The reader's own text ("Malformed runtime auth config") stays here:
        // callers only need to know that a retry may help.
        throw AuthRuntimeConfigException(AuthRuntimeConfigException::retryMessage());
    }
}

void readRevocation(const HttpResponse &response)
{
    if (response.status != 200 && response.status != 204)
        throw buildHttpException(u"Session revocation failed"_s, response);
}

std::optional<Json> readUserInfo(const HttpResponse &response)
{
    if (response.status != 200)
        throw buildHttpException(u"Failed to refresh user info"_s, response);
    const Json document = AuthHttpClient::decodeJson(response.body);
    const Json &user = StrictObject::lenientOrEmpty(document).member("user");
    if (!user.is_object())
        return std::nullopt;
    return user;
}

QString runtimeConfigPath()
{
    return u"/runtime-config"_s;
}

QString initPath()
{
    return u"/init"_s;
}

QString exchangePath()
{
    return u"/exchange"_s;
}

QString refreshPath()
{
    return u"/refresh"_s;
}

QString revokePath()
{
    return u"/session/revoke"_s;
}

QString validatePath()
{
    return u"/validate"_s;
}

QString personaCurrentPath()
{
    return u"/session/persona/current"_s;
}

QString personaSwitchPath()
{
    return u"/session/persona/switch"_s;
}

QString exchangeFailurePrefix()
{
    return u"Token exchange failed"_s;
}

QString refreshFailurePrefix()
{
    return u"Token refresh failed"_s;
}

HttpHeaders acceptJson()
{
    return {{kAcceptHeader, kJsonMediaType}};
}

HttpHeaders bearerHeaders(const QString &accessToken, bool acceptJsonToo)
{
    HttpHeaders headers{{kAuthorizationHeader, bearerAuthorization(accessToken)}};
    if (acceptJsonToo)
        headers.append({kAcceptHeader, kJsonMediaType});
    return headers;
}

} // namespace

bool AuthSessionStatus::isReady() const
{
    return status.toLower() == u"ready"_s;
}

bool AuthSessionStatus::isError() const
{
    return status.toLower() == u"error"_s;
}

AuthHttpClient::AuthHttpClient(HttpClientPtr client, QString baseUrl)
    : m_client(std::move(client))
    , m_baseUrl(std::move(baseUrl))
{
}

QUrl AuthHttpClient::buildUri(const QString &path) const
{
    const QString relative = path.startsWith(u'/') ? path : u'/' + path;
    return QUrl(m_baseUrl + relative);
}

nlohmann::ordered_json AuthHttpClient::decodeJson(const QByteArray &body)
{
    // Sign-in answers are small documents; the transport's larger cap only
    // bounds what arrives.
    constexpr JsonDocumentLimits limits{.maxBytes = 1024 * 1024, .root = JsonRoot::Any};
    Json parsed = parseJsonDocument(body, limits);
    if (parsed.is_object())
        return parsed;
    Json wrapped = Json::object();
    wrapped["data"] = std::move(parsed);
    return wrapped;
}

TokenResponse AuthHttpClient::parseTokenResponse(const nlohmann::ordered_json &document)
{
    const auto answer = StrictObject::lenientOrEmpty(document);
    // "tokens" counts only as an object; anything else holds no tokens.
    const auto tokens = StrictObject::lenientOrEmpty(answer.member("tokens"), u"tokens"_s);

    TokenResponse response;
    response.accessToken =
        StrictObject::textForm(tokenValue(answer, tokens, "access_token", "accessToken")).value_or(QString());
    if (response.accessToken.isEmpty())
        throw AuthFlowException(u"No access token returned from Cognito response"_s);
    response.refreshToken =
        StrictObject::textForm(tokenValue(answer, tokens, "refresh_token", "refreshToken"));
    response.idToken = StrictObject::textForm(tokenValue(answer, tokens, "id_token", "idToken"));
    response.expiresIn = coerceToInt(tokenValue(answer, tokens, "expires_in", "expiresIn"));
    response.tokenType =
        StrictObject::textForm(tokenValue(answer, tokens, "token_type", "tokenType")).value_or(u"Bearer"_s);
    const Json &user = answer.member("user");
    if (user.is_object())
        response.user = user;
    response.npSessionId = answer.text("np_session_id");
    response.sessionIssuedAt = answer.text("session_issued_at");
    return response;
}

AuthSessionStatus AuthHttpClient::parseSessionStatus(const nlohmann::ordered_json &document)
{
    // An answer that cannot be read is a format failure, whatever makes it
    // so: read as "still pending", it would keep the sign-in screen polling
    // for good without a word.
    const StrictObject answer = StrictObject::lenient(document, u"session status"_s);
    AuthSessionStatus status;
    // An answer that names no status is one of a session still pending.
    if (answer.contains("status"))
        status.status = answer.string("status", StrictObject::unlimited);
    if (status.isReady()) {
        requireTokenAnswerTypes(answer);
        status.tokens = parseTokenResponse(document);
    } else if (status.isError()) {
        status.message = answer.optionalString("message", StrictObject::unlimited);
    }
    return status;
}

AccountPersonaState AuthHttpClient::parsePersonaResponse(const QByteArray &body)
{
    try {
        const Json document = decodeJson(body);
        const auto answer = StrictObject::lenientOrEmpty(document);
        const Json &success = answer.member("success");
        const Json &data = answer.member("data");
        if (success.is_boolean() && success.get<bool>() && data.is_object())
            return AccountPersonaState::fromApiJson(data);
    } catch (const AccountPersonaApiException &) {
        throw;
    } catch (const std::exception &) {
        // Falls through to the one answer for anything we cannot trust.
    }
    throw AccountPersonaApiException(personaInvalidMessage(), 503, u"account_persona_response_invalid"_s,
                                     false);
}

AccountPersonaApiException AuthHttpClient::buildPersonaException(int status, const QByteArray &body)
{
    bool reauthRequired = status == 401;
    Json document;
    try {
        document = decodeJson(body);
    } catch (const std::exception &) {
        return AccountPersonaApiException(personaUnavailableMessage(), status, personaUnavailableCode(),
                                          reauthRequired);
    }
    QString code = trimmedTextMember(document, "code");
    QString message = trimmedTextMember(document, "message");
    if (code.isEmpty())
        code = personaUnavailableCode();
    if (message.isEmpty())
        message = personaUnavailableMessage();
    const Json &reauth = StrictObject::lenientOrEmpty(document).member("reauthRequired");
    if (reauth.is_boolean() && reauth.get<bool>())
        reauthRequired = true;
    return AccountPersonaApiException(message, status, code, reauthRequired);
}

// Each call copies the client and builds its request before its first wait:
// the owner may replace this client object while a call is running.

QCoro::Task<AuthRuntimeConfig> AuthHttpClient::fetchRuntimeConfig()
{
    const HttpClientPtr client = m_client;
    HttpRequest request = getRequest(buildUri(runtimeConfigPath()), acceptJson());
    const HttpResponse response = co_await client->send(std::move(request));
    co_return readRuntimeConfig(response);
}

QCoro::Task<AuthSessionRegistration> AuthHttpClient::registerAuthSession(QString codeVerifier,
                                                                         QString redirectUri)
{
    const HttpClientPtr client = m_client;
    Json body = Json::object();
    body["redirect_uri"] = utf8(redirectUri);
    body["code_verifier"] = utf8(codeVerifier);
    body["ttlMs"] = kSessionTtlMs;
    HttpRequest request = jsonPost(buildUri(initPath()), body);
    const HttpResponse response = co_await client->send(std::move(request));
    co_return readRegistration(response);
}

QCoro::Task<std::optional<AuthSessionStatus>> AuthHttpClient::fetchSessionStatus(QString state,
                                                                                 QString pollSecret)
{
    const HttpClientPtr client = m_client;
    HttpHeaders headers = acceptJson();
    headers.append({kPollSecretHeader, pollSecret.toUtf8()});
    HttpRequest request = getRequest(buildUri(sessionStatusPath(state)), std::move(headers));
    const HttpResponse response = co_await client->send(std::move(request));
    co_return readSessionStatus(response);
}

QCoro::Task<TokenResponse> AuthHttpClient::exchangeCodeForTokens(QString code, QString codeVerifier,
                                                                 QString redirectUri, QString state)
{
    const HttpClientPtr client = m_client;
    Json body = Json::object();
    body["code"] = utf8(code);
    body["state"] = utf8(state);
    body["code_verifier"] = utf8(codeVerifier);
    body["redirect_uri"] = utf8(redirectUri);
    HttpRequest request = jsonPost(buildUri(exchangePath()), body);
    const QString failurePrefix = exchangeFailurePrefix();
    const HttpResponse response = co_await client->send(std::move(request));
    co_return readTokenAnswer(response, failurePrefix);
}

QCoro::Task<TokenResponse> AuthHttpClient::refreshTokens(QString refreshToken,
                                                         std::optional<QString> sessionId)
{
    const HttpClientPtr client = m_client;
    Json body = Json::object();
    body["refresh_token"] = utf8(refreshToken);
    const QString trimmedSessionId = sessionId.value_or(QString()).trimmed();
    if (!trimmedSessionId.isEmpty())
        body["np_session_id"] = utf8(trimmedSessionId);
    HttpRequest request = jsonPost(buildUri(refreshPath()), body);
    const QString failurePrefix = refreshFailurePrefix();
    const HttpResponse response = co_await client->send(std::move(request));
    co_return readTokenAnswer(response, failurePrefix);
}

QCoro::Task<> AuthHttpClient::revokeSession(QString refreshToken, QString sessionId)
{
    const HttpClientPtr client = m_client;
    Json body = Json::object();
    body["np_session_id"] = utf8(sessionId);
    body["refresh_token"] = utf8(refreshToken);
    HttpRequest request = jsonPost(buildUri(revokePath()), body);
    const HttpResponse response = co_await client->send(std::move(request));
    readRevocation(response);
}

QCoro::Task<std::optional<nlohmann::ordered_json>> AuthHttpClient::refreshUserInfo(QString accessToken)
{
    const HttpClientPtr client = m_client;
    HttpRequest request = getRequest(buildUri(validatePath()), bearerHeaders(accessToken, false));
    const HttpResponse response = co_await client->send(std::move(request));
    co_return readUserInfo(response);
}

QCoro::Task<AccountPersonaState> AuthHttpClient::getCurrentPersonaState(QString accessToken)
{
    const HttpClientPtr client = m_client;
    HttpRequest request = getRequest(buildUri(personaCurrentPath()), bearerHeaders(accessToken, true));
    const HttpResponse response = co_await client->send(std::move(request));
    co_return readPersonaAnswer(response);
}

QCoro::Task<AccountPersonaState> AuthHttpClient::switchPersona(QString accessToken, QString sessionId,
                                                               AccountPersona persona)
{
    const HttpClientPtr client = m_client;
    Json body = Json::object();
    body["persona"] = utf8(AccountPersonaDisplay::wireText(persona));
    body["np_session_id"] = utf8(sessionId);
    HttpRequest request = jsonPost(buildUri(personaSwitchPath()), body, bearerHeaders(accessToken, true));
    const HttpResponse response = co_await client->send(std::move(request));
    co_return readPersonaAnswer(response);
}

} // namespace np
