/*
 * Plays a whole sign-in service in memory behind a test backend's routes. A sign-in is registered
 * under a random state together with a PKCE verifier, a person or a test hook then picks a demo
 * account, and that creates an application session whose tokens are fetched by polling or by
 * exchanging a code. Sign-ins, sessions and access tokens live in three maps: a finished sign-in
 * points to its session by session id, an access token by an integer key. Expiry is judged against
 * the clock at each lookup, and ended entries stay in place with flags. The test hooks at the end
 * change the same maps, so their effect shows in the next request.
 */
#include "tests/support/cognito_auth_contract.h"

#include "foundation/clock.h"
#include "foundation/digest.h"
#include "foundation/iso_instant.h"
#include "foundation/secure_random.h"
#include "tests/support/contract_backend.h"

#include <QUrlQuery>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// Issue times and expiry checks all go through this one clock. Mixing in another time source would
// make the two sides of an expiry comparison disagree whenever the current clock is not the system
// one.
QDateTime now()
{
    return Clock::current().now();
}

// The URL-safe alphabet without padding is the form that both JWT segments and S256 challenges
// use. A trailing "=" would make the challenge comparison in completePage fail.
QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The argument counts random bytes, not characters. Base64 turns 3 bytes into 4 characters, so 24
// bytes give a text of 32 characters and 48 bytes give 64.
QString randomText(qsizetype bytes)
{
    return QString::fromLatin1(base64Url(secureRandomBytes(bytes)));
}

// Unsigned, JWT-shaped: tests can decode "exp" and "sub" as the application does.
QString jwtShaped(const Json &payload)
{
    const Json header = {{"alg", "none"}, {"typ", "JWT"}};
    // The third segment is random filler, there so that a decoder finds the three dot-separated
    // parts it expects. It also keeps two tokens with the same payload from being equal, which
    // matters because access tokens are map keys.
    return QString::fromLatin1(base64Url(QByteArray::fromStdString(header.dump())) + '.'
                               + base64Url(QByteArray::fromStdString(payload.dump())) + '.'
                               + base64Url(secureRandomBytes(32)));
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

Json errorBody(const char *code, const char *message)
{
    return {{"error", {{"code", code}, {"message", message}}}};
}

ContractReply oauthError(int status, const char *code, const char *message)
{
    return ContractReply::json(status, errorBody(code, message));
}

// The persona routes answer with a flat object, while oauthError nests its code and message under
// "error". A client has to read the two families of routes differently, so the helpers are not
// interchangeable.
ContractReply personaError(int status, const char *code, const char *message, bool reauthRequired)
{
    return ContractReply::json(
        status,
        {{"success", false}, {"code", code}, {"message", message}, {"reauthRequired", reauthRequired}});
}

// A JSON request body must say so and be one object; none otherwise.
std::optional<Json> jsonBody(const ContractRequest &request)
{
    const QByteArray contentType = request.header("content-type").value_or(QByteArray()).trimmed();
    // A prefix test on the lowercased value lets "application/json; charset=utf-8" through. A
    // missing header was turned into an empty value above and fails here.
    if (!contentType.toLower().startsWith("application/json"))
        return std::nullopt;
    // With exceptions switched off, malformed text comes back as a discarded value instead of
    // throwing. Arrays and plain values are refused too, because the handlers look members up by
    // name.
    Json body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

ContractReply badBody()
{
    return oauthError(400, "invalid_request", "The request body must be a JSON object");
}

// A missing member and one of the wrong type both read as an empty string. Callers therefore have
// to refuse an empty value, or compare it with something that cannot be empty.
QString stringMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

bool isCodeVerifier(const QString &verifier)
{
    // These are the PKCE limits for a verifier: 43 to 128 characters out of letters, digits and
    // "-._~". The lower limit is the length of 32 bytes in unpadded base64url.
    if (verifier.size() < 43 || verifier.size() > 128)
        return false;
    for (const QChar c : verifier) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
                        || u == '.' || u == '_' || u == '~';
        if (!ok)
            return false;
    }
    return true;
}

QString challengeOf(const QString &verifier)
{
    return QString::fromLatin1(base64Url(sha256(verifier.toUtf8())));
}

std::optional<QString> bearerToken(const ContractRequest &request)
{
    const QByteArray value = request.header("authorization").value_or(QByteArray());
    // The scheme is matched with its exact case and one space, seven characters in all, which
    // mid(7) then cuts off. A header with nothing but blanks after it counts as having no token.
    if (!value.startsWith("Bearer "))
        return std::nullopt;
    const QString token = QString::fromUtf8(value.mid(7)).trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

// --- Hosted pages: plain HTML, nothing fetched from elsewhere ----------------

ContractReply htmlPage(int status, const QString &title, const QString &body)
{
    // The title is escaped here, but the body goes in as markup, so callers must escape whatever
    // text they put into it. Passing both values to one arg() call fills the markers in a single
    // pass, so a "%1" inside the title or body is left alone.
    const QString html =
        u"<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>%1</title><style>"
        "body{font-family:sans-serif;max-width:28rem;margin:3rem auto;padding:0 1rem;"
        "color:#1b1b1f;line-height:1.5}"
        "button{display:block;width:100%;margin:.5rem 0;padding:.75rem;font-size:1rem;"
        "border-radius:.5rem;border:1px solid #5b5f72;background:#fff;cursor:pointer}"
        "button.primary{background:#2d5da8;color:#fff;border-color:#2d5da8}"
        "</style></head><body><main><h1>%1</h1>%2</main></body></html>\n"_s.arg(title.toHtmlEscaped(), body);
    ContractReply reply = ContractReply::text(status, html.toUtf8(), "text/html; charset=utf-8");
    // The policy blocks every kind of load except the inline style block above, which needs
    // 'unsafe-inline' to apply. Forms may post only to this origin, which is where the account
    // form goes.
    reply.headers.emplaceBack("Content-Security-Policy",
                              "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    reply.headers.emplaceBack("Cache-Control", "no-store");
    return reply;
}

ContractReply messagePage(int status, const QString &title, const QString &text)
{
    return htmlPage(status, title, u"<p>%1</p>"_s.arg(text.toHtmlEscaped()));
}

ContractReply redirectTo(const QString &location)
{
    // Browsers follow a 302 after a form post with a GET, and the success page is routed for GET
    // only. A status that keeps the method, such as 307, would repeat the POST there.
    ContractReply reply = ContractReply::text(302, QByteArray(), "text/plain");
    reply.headers.emplaceBack("Location", location.toUtf8());
    reply.headers.emplaceBack("Cache-Control", "no-store");
    return reply;
}

ContractReply invalidLinkPage()
{
    return messagePage(400, u"This sign-in link is not valid"_s,
                       u"Start signing in again from Nolder Parvex."_s);
}

QUrlQuery formFields(const QByteArray &body)
{
    QString text = QString::fromUtf8(body);
    // HTML forms send a space as "+", which QUrlQuery does not turn back. Replacing it before
    // percent-decoding keeps a real plus, sent as "%2B", intact. Without this step
    // "pending+account" would not match the label "pending account".
    text.replace(u'+', u' ');
    return QUrlQuery(text);
}

QString field(const QUrlQuery &query, const char *name)
{
    return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

// This list sets the order of the buttons on the sign-in page and is also what accountNamed
// searches. An account left out of it could be signed in only through completeSignIn.
constexpr CognitoAuthContract::DemoAccount kAccounts[] = {
    CognitoAuthContract::DemoAccount::clinician,
    CognitoAuthContract::DemoAccount::patient,
    CognitoAuthContract::DemoAccount::administrator,
    CognitoAuthContract::DemoAccount::pending,
};

std::optional<CognitoAuthContract::DemoAccount> accountNamed(const QString &name)
{
    for (const auto account : kAccounts) {
        if (CognitoAuthContract::label(account) == name)
            return account;
    }
    return std::nullopt;
}

} // namespace

// --- Fixed data ----------------------------------------------------------------

QString CognitoAuthContract::basePath()
{
    return u"/api/v2/cognito-auth"_s;
}

QString CognitoAuthContract::clientId()
{
    return u"np-local-client"_s;
}

// The label is more than display text: it is the value that the account buttons post, and
// accountNamed turns it back into an account by exact comparison. Labels must therefore stay
// distinct and must not be "cancel".
QString CognitoAuthContract::label(DemoAccount account)
{
    switch (account) {
    case DemoAccount::clinician:
        return u"clinician"_s;
    case DemoAccount::patient:
        return u"patient"_s;
    case DemoAccount::administrator:
        return u"administrator"_s;
    case DemoAccount::pending:
        return u"pending account"_s;
    }
    return {};
}

// The id given here becomes the "sub" claim of the account's tokens, and the whole object is the
// "user" member in token and validation answers.
nlohmann::ordered_json CognitoAuthContract::user(DemoAccount account)
{
    switch (account) {
    case DemoAccount::clinician:
        return {{"id", "demo-clinician"},
                {"email", "clinician@nolderparvex.test"},
                {"role", "hcp"},
                {"firstName", "Casey"},
                {"lastName", "Morgan"}};
    case DemoAccount::patient:
        return {{"id", "demo-patient"},
                {"email", "patient@nolderparvex.test"},
                {"role", "patient"},
                {"firstName", "Pat"},
                {"lastName", "Jordan"}};
    case DemoAccount::administrator:
        return {{"id", "demo-administrator"},
                {"email", "administrator@nolderparvex.test"},
                {"role", "admin"},
                {"firstName", "Alex"},
                {"lastName", "Rivera"}};
    case DemoAccount::pending:
        return {{"id", "demo-pending"},
                {"email", "pending@nolderparvex.test"},
                {"role", "pending"},
                {"firstName", "Sam"},
                {"lastName", "Lee"}};
    }
    return Json::object();
}

QString CognitoAuthContract::persona(DemoAccount account)
{
    switch (account) {
    case DemoAccount::clinician:
        return u"hcp"_s;
    case DemoAccount::patient:
        return u"patient"_s;
    case DemoAccount::administrator:
        return u"admin"_s;
    case DemoAccount::pending:
        return u"pending"_s;
    }
    return {};
}

// These are the personas an account may switch to unless a test overrides them. Only the
// administrator starts with two, so only that account can make a real switch by default. The
// pending account has an active persona but none to choose from.
QStringList CognitoAuthContract::availablePersonas(DemoAccount account)
{
    switch (account) {
    case DemoAccount::clinician:
        return {u"hcp"_s};
    case DemoAccount::patient:
        return {u"patient"_s};
    case DemoAccount::administrator:
        return {u"admin"_s, u"hcp"_s};
    case DemoAccount::pending:
        return {};
    }
    return {};
}

// Paths that begin with a slash are appended to the origin's text, so it should come without a
// trailing slash. Otherwise the advertised addresses would contain a double slash.
CognitoAuthContract::CognitoAuthContract(QUrl origin)
    : m_origin(std::move(origin))
{
}

QString CognitoAuthContract::apiBaseUrl() const
{
    return m_origin.toString() + basePath();
}

QString CognitoAuthContract::successUri() const
{
    return apiBaseUrl() + u"/success"_s;
}

QString CognitoAuthContract::logoutRedirectUri() const
{
    return apiBaseUrl() + u"/logout-success"_s;
}

// Addresses on this service are built from the same helpers the handlers compare with, so a client
// that copies successUri or logoutRedirectUri from here passes the checks in init and
// hostedLogout. The callbackUri with its own scheme is not accepted by init as a redirect_uri.
nlohmann::ordered_json CognitoAuthContract::runtimeConfigDocument() const
{
    const QString origin = m_origin.toString();
    Json redirect = {{"successUri", utf8(successUri())},
                     {"successScheme", "https"},
                     {"successPath", utf8(basePath() + u"/success"_s)},
                     {"callbackUri", "nolderparvex://auth-success"},
                     {"callbackScheme", "nolderparvex"},
                     {"callbackPath", "/"}};
    Json flags = {{"offlineAccessDefault", false},
                  {"tokenStorageFallbackDefaultEnabled", false},
                  {"tokenStorageFallbackAllowDisable", true}};
    Json auth = {{"clientId", utf8(clientId())},
                 {"domainUrl", utf8(origin)},
                 {"authorizationEndpoint", utf8(origin + u"/hosted/oauth2/authorize"_s)},
                 {"logoutEndpoint", utf8(origin + u"/hosted/logout"_s)},
                 {"logoutRedirectUri", utf8(logoutRedirectUri())},
                 {"apiBaseUrl", utf8(apiBaseUrl())},
                 {"redirect", std::move(redirect)},
                 {"flags", std::move(flags)},
                 {"scopes", {"openid", "email", "profile"}}};
    return {{"auth", std::move(auth)}};
}

void CognitoAuthContract::install(ContractBackend &backend)
{
    // The contract must already be owned by a shared_ptr, or this call throws. Each handler that
    // needs the contract keeps a copy of the pointer, so the contract lives as long as those
    // handlers do.
    const auto self = shared_from_this();
    const QString base = basePath();
    using Member = ContractReply (CognitoAuthContract::*)(const ContractRequest &);
    const auto bind = [self](Member member) {
        return [self, member](const ContractRequest &request) { return ((*self).*member)(request); };
    };

    // runtimeConfig is a const member, so its pointer does not convert to the Member type and it
    // needs a lambda of its own.
    backend.route("GET", base + u"/runtime-config"_s,
                  [self](const ContractRequest &request) { return self->runtimeConfig(request); });
    backend.route("POST", base + u"/init"_s, bind(&CognitoAuthContract::init));
    backend.route("GET", base + u"/session/{state}"_s, bind(&CognitoAuthContract::sessionStatus));
    backend.route("POST", base + u"/exchange"_s, bind(&CognitoAuthContract::exchange));
    backend.route("POST", base + u"/refresh"_s, bind(&CognitoAuthContract::refresh));
    backend.route("POST", base + u"/session/revoke"_s, bind(&CognitoAuthContract::revoke));
    backend.route("GET", base + u"/validate"_s, bind(&CognitoAuthContract::validate));
    backend.route("GET", base + u"/session/persona/current"_s, bind(&CognitoAuthContract::personaCurrent));
    backend.route("POST", base + u"/session/persona/switch"_s, bind(&CognitoAuthContract::personaSwitch));
    backend.route("GET", base + u"/success"_s, [](const ContractRequest &) {
        return messagePage(200, u"Signed in"_s, u"Signed in. You can return to Nolder Parvex."_s);
    });
    backend.route("GET", base + u"/logout-success"_s, [](const ContractRequest &) {
        return messagePage(200, u"Signed out"_s, u"Signed out."_s);
    });
    backend.route("GET", u"/hosted/oauth2/authorize"_s, bind(&CognitoAuthContract::authorizePage));
    backend.route("POST", u"/hosted/oauth2/complete"_s, bind(&CognitoAuthContract::completePage));
    backend.route("GET", u"/hosted/logout"_s, bind(&CognitoAuthContract::hostedLogout));
    backend.route("GET", u"/passkeys/add"_s, [](const ContractRequest &) {
        return messagePage(200, u"Add a passkey"_s,
                           u"Passkeys cannot be added on this test sign-in service. "
                           "You can return to Nolder Parvex."_s);
    });
}

// --- Sign-in API -----------------------------------------------------------------

ContractReply CognitoAuthContract::runtimeConfig(const ContractRequest &) const
{
    return ContractReply::json(200, runtimeConfigDocument());
}

// Registers a sign-in before the browser is opened. The verifier and redirect address stored here
// are what the later steps compare with, so both are checked before anything is saved.
ContractReply CognitoAuthContract::init(const ContractRequest &request)
{
    const auto body = jsonBody(request);
    if (!body)
        return badBody();
    const QString redirectUri = stringMember(*body, "redirect_uri");
    const QString verifier = stringMember(*body, "code_verifier");
    const auto ttl = body->find("ttlMs");
    if (redirectUri != successUri())
        return oauthError(400, "invalid_redirect_uri", "The redirect address is not registered");
    if (!isCodeVerifier(verifier))
        return oauthError(400, "invalid_code_verifier", "The code verifier is not valid");
    // Only a JSON integer passes: 60000 is accepted, while "60000", 60000.0, 0 and a missing
    // member are refused.
    if (ttl == body->end() || !ttl->is_number_integer() || ttl->get<qint64>() <= 0)
        return oauthError(400, "invalid_ttl", "ttlMs must be a positive integer");

    SignInSession signIn;
    signIn.state = randomText(24);
    // The state travels in the browser link, while the poll secret is sent only in this reply.
    // Knowing the link is therefore not enough to collect the tokens in sessionStatus.
    signIn.pollSecret = randomText(32);
    signIn.codeVerifier = verifier;
    signIn.redirectUri = redirectUri;
    // A longer wish is cut to the maximum rather than refused. The reply carries the cut value, so
    // the client knows how long it really has.
    const qint64 ttlMs = std::min(ttl->get<qint64>(), maxSignInTtlMs);
    signIn.expiresAt = now().addMSecs(ttlMs);
    m_signIns.insert(signIn.state, signIn);
    m_lastState = signIn.state;
    return ContractReply::json(200, {{"state", utf8(signIn.state)},
                                     {"poll_secret", utf8(signIn.pollSecret)},
                                     {"poll_header", "x-session-poll-secret"},
                                     {"expires_in_ms", ttlMs}});
}

// Returns null alike for an unknown, a flagged and a timed-out sign-in, so callers cannot tell
// them apart. The time limit is exclusive: at exactly expiresAt the sign-in is already over. The
// pointer leads into m_signIns, so use it before another sign-in is inserted.
CognitoAuthContract::SignInSession *CognitoAuthContract::liveSignIn(const QString &state)
{
    const auto it = m_signIns.find(state);
    if (it == m_signIns.end())
        return nullptr;
    if (it->expired || it->expiresAt <= now())
        return nullptr;
    return &*it;
}

// The status stays in force for every poll until the hook is called again with an empty value. It
// takes effect before the state or secret is looked at.
void CognitoAuthContract::refuseSessionPolling(std::optional<int> status)
{
    m_pollingRefusal = status;
}

// Polling changes nothing: a finished sign-in can be polled again and gives the tokens again,
// whether or not its code was exchanged. An unknown state answers 404, a known state with a wrong
// or missing secret 403.
ContractReply CognitoAuthContract::sessionStatus(const ContractRequest &request)
{
    if (m_pollingRefusal)
        return oauthError(*m_pollingRefusal, "service_unavailable", "The sign-in service is unavailable");
    const QString state = QUrl::fromPercentEncoding(request.pathParameters.value(u"state"_s).toUtf8());
    SignInSession *signIn = liveSignIn(state);
    if (!signIn)
        return oauthError(404, "session_not_found", "Authentication session not found");
    const QByteArray secret = request.header("x-session-poll-secret").value_or(QByteArray());
    if (secret.isEmpty() || QString::fromUtf8(secret) != signIn->pollSecret)
        return oauthError(403, "poll_secret_invalid", "The polling secret does not match");
    switch (signIn->status) {
    case SignInSession::Status::pending:
        return ContractReply::json(202, {{"status", "pending"}});
    case SignInSession::Status::error:
        return ContractReply::json(200, {{"status", "error"}, {"message", utf8(signIn->errorMessage)}});
    case SignInSession::Status::ready:
        break;
    }
    // A finished sign-in still depends on its session, so one revoked before the poll answers 404.
    // The stored id may be older than a persona switch; findSession also matches earlier ids.
    const AppSession *session = signIn->npSessionId ? findSession(*signIn->npSessionId) : nullptr;
    if (!session || !isUsable(*session))
        return oauthError(404, "session_not_found", "Authentication session not found");
    Json answer = {{"status", "ready"}};
    answer.update(tokenAnswer(*session, true));
    return ContractReply::json(200, answer);
}

ContractReply CognitoAuthContract::exchange(const ContractRequest &request)
{
    const auto body = jsonBody(request);
    if (!body)
        return badBody();
    const QString code = stringMember(*body, "code");
    const QString state = stringMember(*body, "state");
    SignInSession *signIn = liveSignIn(state);
    // The authorization code is empty until the sign-in completes. Without the isEmpty test, a
    // request with no code would match a sign-in that is still pending.
    if (!signIn || code.isEmpty() || signIn->authorizationCode != code || signIn->codeUsed)
        return oauthError(400, "invalid_grant", "The authorization code is not valid");
    if (stringMember(*body, "code_verifier") != signIn->codeVerifier)
        return oauthError(400, "invalid_grant", "The code verifier does not match");
    if (stringMember(*body, "redirect_uri") != signIn->redirectUri)
        return oauthError(400, "invalid_grant", "The redirect address does not match");
    const AppSession *session = signIn->npSessionId ? findSession(*signIn->npSessionId) : nullptr;
    if (!session || !isUsable(*session))
        return oauthError(400, "invalid_grant", "The authorization code is not valid");
    // The code is spent only once every check has passed, so an attempt with a wrong verifier
    // leaves it usable. A second successful exchange is not possible.
    signIn->codeUsed = true;
    return ContractReply::json(200, tokenAnswer(*session, true));
}

ContractReply CognitoAuthContract::refresh(const ContractRequest &request)
{
    const auto body = jsonBody(request);
    if (!body)
        return badBody();
    int key = 0;
    AppSession *session = sessionByRefreshToken(stringMember(*body, "refresh_token"), &key);
    // An expired refresh token is a separate flag from an ended session: it blocks this route
    // while the access tokens already issued keep working.
    if (!session || session->refreshTokenExpired)
        return oauthError(401, "invalid_grant", "The refresh token is not valid");
    // The session id is optional, but when sent it must be the current one. After a persona switch
    // the earlier id is a mismatch, and so is a value that is not a string, because it reads as
    // empty.
    if (body->contains("np_session_id") && stringMember(*body, "np_session_id") != session->npSessionId)
        return oauthError(401, "session_mismatch", "The session does not match the refresh token");
    // The new token goes to the end of the session's list, where tokenAnswer picks it up, so it
    // has to be issued first. Older access tokens stay valid until their own expiry.
    issueAccessToken(key);
    // Like the identity service, a refresh hands out no new refresh token.
    return ContractReply::json(200, tokenAnswer(*session, false));
}

ContractReply CognitoAuthContract::revoke(const ContractRequest &request)
{
    const auto body = jsonBody(request);
    if (!body)
        return badBody();
    AppSession *session = findSession(stringMember(*body, "np_session_id"));
    // findSession also accepts ids from before a persona switch, so the current id is compared
    // once more. Repeating a successful revoke answers 401, because the session is no longer
    // usable.
    if (!session || session->npSessionId != stringMember(*body, "np_session_id") || !isUsable(*session)
        || session->refreshToken != stringMember(*body, "refresh_token"))
        return oauthError(401, "invalid_session", "The session is not known");
    session->revoked = true;
    return ContractReply::json(200, {{"success", true}});
}

ContractReply CognitoAuthContract::validate(const ContractRequest &request)
{
    const AppSession *session = sessionByBearer(request);
    if (!session)
        return oauthError(401, "unauthorized", "The access token is not valid");
    return ContractReply::json(200, {{"valid", true}, {"user", user(session->account)}});
}

ContractReply CognitoAuthContract::personaCurrent(const ContractRequest &request)
{
    const AppSession *session = sessionByBearer(request);
    if (!session)
        return personaError(401, "account_persona_session_unavailable",
                            "The application session is no longer valid.", true);
    // The watcher runs before the answer is built, so a change it makes to this session already
    // shows in the answer.
    if (m_accountWatch.personaRead)
        m_accountWatch.personaRead(session->account);
    return ContractReply::json(200, {{"success", true}, {"data", personaData(*session, false)}});
}

ContractReply CognitoAuthContract::personaSwitch(const ContractRequest &request)
{
    // The hook sees each request, even one that is then refused, and can itself set the refusal
    // that is read next. A refusal answers before the token and body are checked.
    if (m_switchBend.onRequest)
        m_switchBend.onRequest(request);
    if (const auto &refusal = m_switchBend.refusal)
        return personaError(refusal->status, refusal->code.c_str(), refusal->message.c_str(),
                            refusal->reauthRequired);
    AppSession *session = sessionByBearer(request);
    if (!session)
        return personaError(401, "account_persona_session_unavailable",
                            "The application session is no longer valid.", true);
    const auto body = jsonBody(request);
    if (!body)
        return personaError(400, "account_persona_invalid", "The request body must be a JSON object.", false);
    // The client must name the current session id. One that still holds the id from before an
    // earlier switch gets a 409 and is told to sign in again.
    if (stringMember(*body, "np_session_id") != session->npSessionId)
        return personaError(409, "account_persona_session_mismatch",
                            "The current account mode could not be verified. Sign in again.", true);
    const QString requested = stringMember(*body, "persona");
    // A name that is not a selectable persona is a 400, while a known one this session lacks is a
    // 403 below. "pending" is refused here even if a test puts it on the session's list.
    if (requested.isEmpty() || requested == u"pending"_s
        || !QStringList{u"hcp"_s, u"patient"_s, u"admin"_s}.contains(requested))
        return personaError(400, "account_persona_invalid", "The requested account mode is not available.",
                            false);
    if (!session->availablePersonas.contains(requested))
        return personaError(403, "account_persona_not_eligible",
                            "The requested account mode is not available.", false);
    // Asking for the persona already active succeeds without effect: the id and version stay,
    // "changed" is false and the switch watcher is not called.
    if (requested == session->activePersona)
        return ContractReply::json(200, {{"success", true}, {"data", personaData(*session, false)}});

    // A persona change always moves the session to a new reference, so that
    // nothing bound to the old persona can be mistaken for the new one.
    if (!m_switchBend.keepSessionId) {
        // The old id is saved before it is overwritten, because finished sign-ins and tests may
        // still hold it. Access tokens refer to the integer key instead, so the bearer token used
        // here keeps working after the switch.
        session->previousSessionIds.append(session->npSessionId);
        session->npSessionId = u"nps_"_s + QString::fromLatin1(secureRandomBytes(16).toHex());
    }
    session->activePersona = requested;
    session->personaVersion += m_switchBend.versionStep;
    if (m_accountWatch.personaSwitched)
        m_accountWatch.personaSwitched(session->account, requested);
    Json data = personaData(*session, true);
    // Only the answer is altered, with the text "true" in place of the booleans. By now the
    // session itself has switched, and the watcher has been told.
    if (m_switchBend.flagsAsText) {
        data["changed"] = "true";
        data["cacheResetRequired"] = "true";
    }
    return ContractReply::json(200, {{"success", true}, {"data", std::move(data)}});
}

// --- Hosted pages ------------------------------------------------------------------

ContractReply CognitoAuthContract::authorizePage(const ContractRequest &request)
{
    const auto value = [&request](const char *name) { return field(request.query, name); };
    const QString state = value("state");
    const SignInSession *signIn = liveSignIn(state);
    const QString challenge = value("code_challenge");
    if (value("response_type") != u"code"_s || value("client_id") != clientId()
        || value("code_challenge_method") != u"S256"_s || challenge.isEmpty() || !signIn
        || signIn->status != SignInSession::Status::pending || value("redirect_uri") != signIn->redirectUri)
        return invalidLinkPage();

    // The sign-up hint changes the wording only. Both variants post the same form and lead to the
    // same demo accounts.
    const bool signUp = value("screen_hint") == u"signup"_s;
    QString body = signUp ? u"<p>Choose the demo account to create and sign in with.</p>"_s
                          : u"<p>Choose a demo account to sign in with.</p>"_s;
    body += u"<form method=\"post\" action=\"/hosted/oauth2/complete\">"
            "<input type=\"hidden\" name=\"state\" value=\"%1\">"
            "<input type=\"hidden\" name=\"code_challenge\" value=\"%2\">"_s.arg(state.toHtmlEscaped(),
                                                                                 challenge.toHtmlEscaped());
    for (const auto account : kAccounts) {
        const QString name = label(account).toHtmlEscaped();
        body +=
            u"<button class=\"primary\" type=\"submit\" name=\"account\" value=\"%1\">Sign in as %1</button>"_s
                .arg(name);
    }
    body += u"<button type=\"submit\" name=\"account\" value=\"cancel\">Cancel</button></form>"_s;
    return htmlPage(200, signUp ? u"Create your Nolder Parvex account"_s : u"Sign in to Nolder Parvex"_s,
                    body);
}

ContractReply CognitoAuthContract::completePage(const ContractRequest &request)
{
    const QUrlQuery form = formFields(request.body);
    const QString state = field(form, "state");
    SignInSession *signIn = liveSignIn(state);
    // Requiring a pending sign-in means that sending the form twice, for example after going back
    // in the browser, gives the invalid-link page rather than a second session.
    if (!signIn || signIn->status != SignInSession::Status::pending)
        return invalidLinkPage();
    const QString choice = field(form, "account");
    // Cancelling comes before the challenge check, so it works whatever the form holds there. The
    // waiting application learns of it at its next poll.
    if (choice == u"cancel"_s) {
        cancelSignIn(state);
        return messagePage(200, u"Sign-in cancelled"_s,
                           u"Sign-in was cancelled. You can return to Nolder Parvex."_s);
    }
    const auto account = accountNamed(choice);
    if (!account)
        return invalidLinkPage();
    // The page proves it belongs to the registered sign-in: the challenge the
    // application put in the link must be the S256 of the verifier it registered.
    if (field(form, "code_challenge") != challengeOf(signIn->codeVerifier))
        return messagePage(400, u"Sign-in could not be verified"_s,
                           u"Start signing in again from Nolder Parvex."_s);
    const QString redirect = signIn->redirectUri;
    completeSignIn(state, *account);
    // The address is sent as registered, with no code or state added, because the application
    // learns the outcome by polling. A test of the exchange route can read the code from
    // signInSession.
    return redirectTo(redirect);
}

// Signing out here only moves the browser on. No session is ended; that takes the revoke route or
// a hook.
ContractReply CognitoAuthContract::hostedLogout(const ContractRequest &request)
{
    // Only the registered sign-out page is a destination: the page is not an
    // open redirect.
    const QString target = field(request.query, "logout_uri");
    if (field(request.query, "client_id") != clientId() || target != logoutRedirectUri())
        return messagePage(400, u"This sign-out link is not valid"_s,
                           u"You can close this page and return to Nolder Parvex."_s);
    return redirectTo(target);
}

// --- Sessions and tokens ---------------------------------------------------------------

CognitoAuthContract::AppSession &CognitoAuthContract::createSession(DemoAccount account)
{
    // The integer key never changes, unlike the session id, which a persona switch replaces. That
    // is why access tokens are tied to the key.
    const int key = m_nextSessionKey++;
    AppSession session;
    session.npSessionId = u"nps_"_s + QString::fromLatin1(secureRandomBytes(16).toHex());
    session.account = account;
    session.refreshToken = randomText(48);
    session.activePersona = persona(account);
    // An override set for the account wins over its built-in list. It is copied into the session,
    // so later calls of setAccountPersonas do not reach sessions already open.
    session.availablePersonas = m_accountPersonas.value(account, availablePersonas(account));
    session.issuedAt = now();
    session.expiresAt = session.issuedAt.addSecs(sessionLifetimeSeconds);
    const Json userDocument = user(account);
    session.idToken =
        jwtShaped({{"sub", userDocument["id"]},
                   {"email", userDocument["email"]},
                   {"aud", utf8(clientId())},
                   {"exp", session.issuedAt.addSecs(m_accessTokenLifetime).toSecsSinceEpoch()}});
    // The session must be in the map before a token is issued, because issueAccessToken looks it
    // up by key. Every session thus starts with one access token, which tokenAnswer relies on.
    auto &stored = m_sessions[key] = std::move(session);
    issueAccessToken(key);
    return stored;
}

QString CognitoAuthContract::issueAccessToken(int sessionKey)
{
    AppSession &session = m_sessions.at(sessionKey);
    const QDateTime expiresAt = now().addSecs(m_accessTokenLifetime);
    const QString token = jwtShaped({{"sub", user(session.account)["id"]},
                                     {"exp", expiresAt.toSecsSinceEpoch()},
                                     {"iat", now().toSecsSinceEpoch()},
                                     {"jti", utf8(randomText(12))}});
    session.accessTokens.append(token);
    // Lookups go by the expiry and flag stored here, not by the claims inside the token. The "exp"
    // claim serves clients that decode it, so a token ended early by a hook still shows its
    // original time.
    m_accessTokens.insert(token, {sessionKey, expiresAt, false});
    return token;
}

// Takes the newest access token with last(), so the session must have at least one. The refresh
// token is left out after a refresh, and the client has to keep the one it has.
nlohmann::ordered_json CognitoAuthContract::tokenAnswer(const AppSession &session,
                                                        bool withRefreshToken) const
{
    Json answer = {{"access_token", utf8(session.accessTokens.last())}};
    if (withRefreshToken)
        answer["refresh_token"] = utf8(session.refreshToken);
    answer["id_token"] = utf8(session.idToken);
    answer["expires_in"] = m_accessTokenLifetime;
    answer["token_type"] = "Bearer";
    answer["user"] = user(session.account);
    answer["np_session_id"] = utf8(session.npSessionId);
    answer["session_issued_at"] = utf8(formatInstant(session.issuedAt));
    return answer;
}

// One flag feeds both "changed" and "cacheResetRequired", so a client is told to drop cached data
// exactly when a switch took place. The role repeats the active persona.
nlohmann::ordered_json CognitoAuthContract::personaData(const AppSession &session, bool changed) const
{
    Json available = Json::array();
    for (const QString &name : session.availablePersonas)
        available.push_back(utf8(name));
    return {{"activePersona", utf8(session.activePersona)},
            {"activeRole", utf8(session.activePersona)},
            {"availablePersonas", std::move(available)},
            {"personaVersion", session.personaVersion},
            {"npSessionId", utf8(session.npSessionId)},
            {"sessionIssuedAt", utf8(formatInstant(session.issuedAt))},
            {"sessionExpiresAt", utf8(formatInstant(session.expiresAt))},
            {"changed", changed},
            {"cacheResetRequired", changed}};
}

// A session ends by revocation, by the test flag or by reaching its lifetime, and at exactly
// expiresAt it is over. Refreshing does not move expiresAt, which is set once when the session is
// created.
bool CognitoAuthContract::isUsable(const AppSession &session) const
{
    return !session.revoked && !session.expired && session.expiresAt > now();
}

// Matches the current id and any earlier one, and also returns ended sessions, so callers that
// need a live one must ask isUsable themselves. The key is written only on a match and only if the
// caller passed a pointer.
CognitoAuthContract::AppSession *CognitoAuthContract::findSession(const QString &npSessionId, int *key)
{
    if (npSessionId.isEmpty())
        return nullptr;
    for (auto &[sessionKey, session] : m_sessions) {
        if (session.npSessionId == npSessionId || session.previousSessionIds.contains(npSessionId)) {
            if (key)
                *key = sessionKey;
            return &session;
        }
    }
    return nullptr;
}

// Skips ended sessions, but not those whose refresh token was expired by a hook; refresh tests
// that flag itself. Unlike in findSession, the key pointer is required.
CognitoAuthContract::AppSession *CognitoAuthContract::sessionByRefreshToken(const QString &refreshToken,
                                                                            int *key)
{
    if (refreshToken.isEmpty())
        return nullptr;
    for (auto &[sessionKey, session] : m_sessions) {
        if (session.refreshToken == refreshToken && isUsable(session)) {
            *key = sessionKey;
            return &session;
        }
    }
    return nullptr;
}

// Both the token and its session must still be live, so ending a session cuts off all its access
// tokens without touching their entries.
CognitoAuthContract::AppSession *CognitoAuthContract::sessionByBearer(const ContractRequest &request)
{
    const auto token = bearerToken(request);
    if (!token)
        return nullptr;
    const auto it = m_accessTokens.constFind(*token);
    if (it == m_accessTokens.constEnd() || it->expired || it->expiresAt <= now())
        return nullptr;
    AppSession &session = m_sessions.at(it->sessionKey);
    return isUsable(session) ? &session : nullptr;
}

// --- Test hooks ------------------------------------------------------------------------

std::optional<QString> CognitoAuthContract::lastRegisteredState() const
{
    return m_lastState;
}

// Gives a copy, also of a sign-in that has expired or finished. Changing it does not affect the
// service, and it does not follow later changes.
std::optional<CognitoAuthContract::SignInSession>
CognitoAuthContract::signInSession(const QString &state) const
{
    const auto it = m_signIns.constFind(state);
    if (it == m_signIns.constEnd())
        return std::nullopt;
    return *it;
}

QList<CognitoAuthContract::SignInSession> CognitoAuthContract::signInSessions() const
{
    return m_signIns.values();
}

// Does what the hosted page does after its checks, so a test can finish a sign-in without any
// HTML; the challenge is not compared here. An unknown, expired or already finished state throws,
// as that is a mistake in the test. The returned session is a snapshot and does not show later
// refreshes or switches.
CognitoAuthContract::AppSession CognitoAuthContract::completeSignIn(const QString &state, DemoAccount account)
{
    SignInSession *signIn = liveSignIn(state);
    if (!signIn || signIn->status != SignInSession::Status::pending)
        throw std::logic_error("completeSignIn: no pending sign-in session with that state");
    const AppSession &session = createSession(account);
    signIn->status = SignInSession::Status::ready;
    signIn->npSessionId = session.npSessionId;
    signIn->authorizationCode = randomText(24);
    return session;
}

// Like completeSignIn, this throws unless the sign-in is pending. The next poll then answers 200
// with status "error" and the message set here, not an HTTP error.
void CognitoAuthContract::cancelSignIn(const QString &state)
{
    SignInSession *signIn = liveSignIn(state);
    if (!signIn || signIn->status != SignInSession::Status::pending)
        throw std::logic_error("cancelSignIn: no pending sign-in session with that state");
    signIn->status = SignInSession::Status::error;
    signIn->errorMessage = u"Sign-in was cancelled."_s;
}

void CognitoAuthContract::expireSignIn(const QString &state)
{
    const auto it = m_signIns.find(state);
    if (it != m_signIns.end())
        it->expired = true;
}

// Finds ended sessions as well, and accepts an id from before a persona switch, so a test can look
// at a session by the id it first saw.
std::optional<CognitoAuthContract::AppSession> CognitoAuthContract::session(const QString &npSessionId) const
{
    for (const auto &[key, session] : m_sessions) {
        if (session.npSessionId == npSessionId || session.previousSessionIds.contains(npSessionId))
            return session;
    }
    return std::nullopt;
}

QList<CognitoAuthContract::AppSession> CognitoAuthContract::sessions() const
{
    QList<AppSession> all;
    for (const auto &[key, session] : m_sessions)
        all.append(session);
    return all;
}

// Needs only the id, current or earlier, where the revoke route also wants the matching refresh
// token. An unknown id is ignored.
void CognitoAuthContract::revokeSession(const QString &npSessionId)
{
    if (AppSession *found = findSession(npSessionId))
        found->revoked = true;
}

void CognitoAuthContract::expireSession(const QString &npSessionId)
{
    if (AppSession *found = findSession(npSessionId))
        found->expired = true;
}

void CognitoAuthContract::expireRefreshToken(const QString &refreshToken)
{
    for (auto &[key, session] : m_sessions) {
        if (session.refreshToken == refreshToken)
            session.refreshTokenExpired = true;
    }
}

// Marks the tokens issued so far and leaves the session usable, so a refresh afterwards gives a
// working token. This lets a test drive a client through its renewal path.
void CognitoAuthContract::expireAccessTokens(const QString &npSessionId)
{
    int key = 0;
    if (!findSession(npSessionId, &key))
        return;
    for (auto it = m_accessTokens.begin(); it != m_accessTokens.end(); ++it) {
        if (it->sessionKey == key)
            it->expired = true;
    }
}

// Changes this one session only. The active persona stays as it is even if the new list lacks it;
// the list is consulted at the next switch.
void CognitoAuthContract::setAvailablePersonas(const QString &npSessionId, const QStringList &personas)
{
    if (AppSession *found = findSession(npSessionId))
        found->availablePersonas = personas;
}

void CognitoAuthContract::setAccountPersonas(DemoAccount account, const QStringList &personas)
{
    m_accountPersonas.insert(account, personas);
}

// Reaches both future and open sessions of the account, while setAccountPersonas reaches future
// ones only. Starting from the built-in list when there is no override keeps the existing
// personas: granting "hcp" to the patient gives "patient", "hcp". A persona already present is not
// added twice.
void CognitoAuthContract::grantPersona(DemoAccount account, const QString &persona)
{
    QStringList personas = m_accountPersonas.value(account, availablePersonas(account));
    if (!personas.contains(persona))
        personas.append(persona);
    m_accountPersonas.insert(account, personas);
    for (auto &[key, session] : m_sessions) {
        if (session.account == account && !session.availablePersonas.contains(persona))
            session.availablePersonas.append(persona);
    }
}

// True only for a token that was issued here and has since stopped working. A token never issued
// gives false, so false alone does not mean that the token is valid.
bool CognitoAuthContract::accessTokenEnded(const QString &token) const
{
    const auto it = m_accessTokens.constFind(token);
    if (it == m_accessTokens.constEnd())
        return false;
    if (it->expired || it->expiresAt <= now())
        return true;
    const auto session = m_sessions.find(it->sessionKey);
    return session == m_sessions.end() || !isUsable(session->second);
}

std::optional<CognitoAuthContract::DemoAccount>
CognitoAuthContract::accountOfAccessToken(const QString &token) const
{
    const auto it = m_accessTokens.constFind(token);
    // The lookup test has to stay beside accessTokenEnded, which answers false for an unknown
    // token. Once both pass, the session is known to exist and at() below cannot throw.
    if (it == m_accessTokens.constEnd() || accessTokenEnded(token))
        return std::nullopt;
    return m_sessions.at(it->sessionKey).account;
}

std::shared_ptr<CognitoAuthContract> installCognitoAuthContract(ContractBackend &backend)
{
    // The contract is created as a shared_ptr before install, which needs that ownership. The
    // routes hold their own references, so a caller that needs no hooks may drop the result.
    auto contract = std::make_shared<CognitoAuthContract>(backend.origin());
    contract->install(backend);
    return contract;
}

} // namespace np::test
