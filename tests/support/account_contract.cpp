/*
 * Answers a test backend's requests for token validation, available roles, client configuration
 * and feature flags from documents held in memory. Identities are kept by token subject, and the
 * constructor seeds them from the demo accounts. Tokens issued here carry the subject back in
 * later requests, where authorise checks them before validation, roles or flags are answered.
 * Client configuration needs no token and can also be changed through optional control routes. The
 * route handlers share ownership of the contract, so it must be held by a shared_ptr before its
 * routes are installed.
 */
#include "tests/support/account_contract.h"

#include "foundation/clock.h"
#include "foundation/secure_random.h"
#include "tests/support/cognito_auth_contract.h"
#include "tests/support/contract_backend.h"
#include "tests/support/contract_control.h"

using namespace Qt::StringLiterals;

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// Issuing and expiry checks both read the time here, so they are measured on one clock.
qint64 nowSeconds()
{
    return Clock::current().now().toSecsSinceEpoch();
}

QByteArray base64Url(const QByteArray &bytes)
{
    // JWT parts use the URL alphabet without padding: 12 bytes become 16 characters, and 32 bytes
    // become 43 with no trailing "=".
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Joins header, payload and 32 random bytes with dots. The last part is no signature, and claimsOf
// reads only the middle one; the random bytes make two tokens with equal payloads differ.
QString jwtShaped(const Json &payload)
{
    const Json header = {{"alg", "none"}, {"typ", "JWT"}};
    return QString::fromLatin1(base64Url(QByteArray::fromStdString(header.dump())) + '.'
                               + base64Url(QByteArray::fromStdString(payload.dump())) + '.'
                               + base64Url(secureRandomBytes(32)));
}

std::optional<Json> claimsOf(const QString &token)
{
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3)
        return std::nullopt;
    // Without the abort flag Qt skips characters outside the alphabet and decodes the rest, so a
    // damaged token could still yield claims.
    const auto decoded = QByteArray::fromBase64Encoding(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray bytes = *decoded;
    // With exceptions turned off, bad JSON comes back as a discarded value. Valid JSON that is not
    // an object, such as an array, is refused as well, because authorise looks claims up by name.
    Json claims = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (claims.is_discarded() || !claims.is_object())
        return std::nullopt;
    return claims;
}

std::optional<QString> bearerToken(const ContractRequest &request)
{
    // A missing header becomes an empty value and fails the prefix test. The prefix is
    // case-sensitive and 7 bytes long, so "Bearer abc" gives "abc", while "Bearer " followed by
    // blanks gives nothing.
    const QByteArray value = request.header("authorization").value_or(QByteArray());
    if (!value.startsWith("Bearer "))
        return std::nullopt;
    const QString token = QString::fromUtf8(value.mid(7)).trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

ContractReply unauthorized()
{
    return ContractReply::json(
        401, {{"error", {{"code", "unauthorized"}, {"message", "The access token is not valid"}}}});
}

Json demoGroups(CognitoAuthContract::DemoAccount account)
{
    // There is no default label, so a compiler can warn when an account is added without its
    // groups. The pending account has none and therefore gets no derived roles.
    switch (account) {
    case CognitoAuthContract::DemoAccount::clinician:
        return Json::array({"nolder-clinicians"});
    case CognitoAuthContract::DemoAccount::patient:
        return Json::array({"patient"});
    case CognitoAuthContract::DemoAccount::administrator:
        return Json::array({"nolder-practice-admins"});
    case CognitoAuthContract::DemoAccount::pending:
        return Json::array();
    }
    return Json::array();
}

// Each group name becomes a role with the same two scopes. Entries that are not strings are
// skipped, so ["patient", 5] gives one role, described as "Member of patient"; anything but an
// array gives an empty list.
Json rolesForGroups(const Json &groups)
{
    Json roles = Json::array();
    if (!groups.is_array())
        return roles;
    for (const Json &group : groups) {
        if (!group.is_string())
            continue;
        roles.push_back({{"role", group},
                         {"scopes", Json::array({"user.read", "patient.read"})},
                         {"description", "Member of " + group.get<std::string>()}});
    }
    return roles;
}

} // namespace

QString AccountContract::validatePath()
{
    return u"/api/v2/cognito-auth/validate"_s;
}

QString AccountContract::availableRolesPath()
{
    return u"/api/v2/profile/available-roles"_s;
}

QString AccountContract::clientConfigPath()
{
    return u"/api/v2/client-config"_s;
}

QString AccountContract::featureFlagsPath()
{
    return u"/api/v2/feature-flags"_s;
}

AccountContract::AccountContract()
    : m_clientConfig(defaultClientConfigDocument())
    , m_featureFlags({{"success", true}, {"data", Json::object()}})
{
    using Demo = CognitoAuthContract::DemoAccount;
    // The user's id becomes the identity's subject, so issueToken needs that id to produce a token
    // for a demo account.
    for (const Demo account : {Demo::clinician, Demo::patient, Demo::administrator, Demo::pending}) {
        const Json user = CognitoAuthContract::user(account);
        Json claims = {{"email", user.at("email")},
                       {"given_name", user.at("firstName")},
                       {"family_name", user.at("lastName")},
                       {"cognito:groups", demoGroups(account)},
                       {"scope", account == Demo::administrator
                                     // Support staff: the tools that correct patient access.
                                     ? "openid email profile user.read patient.read np.admin.support "
                                       "user/patient.write"
                                     : "openid email profile user.read patient.read"}};
        addIdentity(QString::fromStdString(user.at("id").get<std::string>()), std::move(claims), user);
    }
}

void AccountContract::install(ContractBackend &backend)
{
    // shared_from_this throws unless a shared_ptr already owns the contract. The captured pointer
    // then keeps the contract alive for as long as a handler exists.
    const auto self = shared_from_this();
    backend.route("GET", validatePath(),
                  [self](const ContractRequest &request) { return self->validate(request); });
    backend.route("GET", availableRolesPath(),
                  [self](const ContractRequest &request) { return self->availableRoles(request); });
    backend.route("GET", clientConfigPath(),
                  [self](const ContractRequest &request) { return self->clientConfig(request); });
    backend.route("GET", featureFlagsPath(),
                  [self](const ContractRequest &request) { return self->featureFlags(request); });
}

void AccountContract::addIdentity(const QString &subject, Json claims, Json user)
{
    // Adding a subject again replaces its claims and user, but leaves a validation document or
    // role list set earlier in force.
    Identity &identity = m_identities[subject];
    identity.claims = std::move(claims);
    identity.user = std::move(user);
}

void AccountContract::setValidationDocument(const QString &subject, Json document)
{
    // Indexing creates the identity if the subject is new, which also makes authorise accept that
    // subject.
    m_identities[subject].validation = std::move(document);
}

QString AccountContract::issueToken(const QString &subject)
{
    // An unknown subject gets an empty identity, since authorise would otherwise refuse the new
    // token. The check keeps the data of a subject already present.
    if (!m_identities.contains(subject))
        m_identities.insert(subject, Identity{});
    // Read once, so that expiry minus issue time is exactly tokenLifetimeSeconds.
    const qint64 now = nowSeconds();
    return jwtShaped({{"sub", subject.toStdString()},
                      {"exp", now + tokenLifetimeSeconds},
                      {"iat", now},
                      {"jti", base64Url(secureRandomBytes(12)).toStdString()}});
}

void AccountContract::revokeToken(const QString &token)
{
    // The whole token string is the key, so other tokens of the same subject go on working.
    m_revoked.insert(token);
}

void AccountContract::setAvailableRoles(const QString &subject, Json roles)
{
    // An empty array counts as a set list: the answer is then no roles, not the ones derived from
    // groups.
    m_identities[subject].availableRoles = std::move(roles);
}

void AccountContract::setClientConfigDocument(Json document)
{
    m_clientConfig = std::move(document);
}

AccountContract::Json AccountContract::defaultClientConfigDocument()
{
    return {{"success", true},
            {"data",
             {{"minSupportedVersion", ""},
              {"blockedVersions", Json::array()},
              {"autoUpdateBaseUrl", nullptr},
              {"updateChannel", "beta"}}}};
}

// Overwrites only the members given: sending just updateChannel keeps the other three defaults. A
// null value is stored as null and does not remove the member.
void AccountContract::mergeClientConfigData(const Json &members)
{
    Json &data = m_clientConfig["data"];
    if (!data.is_object())
        data = Json::object();
    for (auto member = members.begin(); member != members.end(); ++member)
        data[member.key()] = member.value();
}

void AccountContract::installControlRoutes(ContractBackend &backend)
{
    // install does not add these routes, so a test that wants them calls this as well, under the
    // same shared_ptr rule.
    const auto self = shared_from_this();
    const QString control = u"/contract-control/client-config"_s;
    backend.route("GET", control,
                  [self](const ContractRequest &) { return ContractReply::json(200, self->m_clientConfig); });
    backend.route("POST", control, [self](const ContractRequest &request) {
        static const QStringList kMembers = {u"minSupportedVersion"_s, u"blockedVersions"_s,
                                             u"autoUpdateBaseUrl"_s, u"updateChannel"_s};
        const auto body = request.objectBody();
        // All names are checked before anything is merged, so one unknown member refuses the whole
        // body and changes nothing. A missing body is refused, an empty object is accepted without
        // effect, and the values themselves are not checked.
        bool known = body.has_value();
        if (body) {
            for (const auto &member : body->items())
                known = known && kMembers.contains(QString::fromStdString(member.key()));
        }
        if (!known)
            return controlRefusal("the body must be an object of minSupportedVersion, blockedVersions, "
                                  "autoUpdateBaseUrl and updateChannel");
        self->mergeClientConfigData(*body);
        return ContractReply::json(200, self->m_clientConfig);
    });
    backend.route("POST", control + u"/reset"_s, [self](const ContractRequest &) {
        // Only the client configuration goes back to its defaults; identities, revoked tokens and
        // feature flags stay as they are.
        self->setClientConfigDocument(defaultClientConfigDocument());
        return ContractReply::json(200, self->m_clientConfig);
    });
}

void AccountContract::setFeatureFlags(Json data)
{
    // Wraps the flags in the success envelope, whereas setFeatureFlagsDocument replaces the
    // envelope too and so can serve an answer of any shape.
    m_featureFlags = {{"success", true}, {"data", std::move(data)}};
}

void AccountContract::setFeatureFlagsDocument(Json document)
{
    m_featureFlags = std::move(document);
}

// Gives the subject and claims of a usable token. Every failure gives the same empty result, which
// callers turn into one 401 that does not tell the reasons apart.
std::optional<std::pair<QString, Json>> AccountContract::authorise(const ContractRequest &request) const
{
    const auto token = bearerToken(request);
    if (!token || m_revoked.contains(*token))
        return std::nullopt;
    const auto claims = claimsOf(*token);
    if (!claims)
        return std::nullopt;
    const auto subject = claims->find("sub");
    // Presence and type are tested before the value is read. A token ends at the very second of
    // its expiry: with exp 1000 it is accepted at 999 and refused at 1000.
    const auto expiry = claims->find("exp");
    if (subject == claims->end() || !subject->is_string() || expiry == claims->end()
        || !expiry->is_number_integer() || expiry->get<qint64>() <= nowSeconds())
        return std::nullopt;
    const QString sub = QString::fromStdString(subject->get<std::string>());
    // Because unknown subjects stop here, the lookups in validate and availableRoles find an
    // existing identity.
    if (!m_identities.contains(sub))
        return std::nullopt;
    return std::pair{sub, *claims};
}

ContractReply AccountContract::validate(const ContractRequest &request) const
{
    const auto caller = authorise(request);
    if (!caller)
        return unauthorized();
    const Identity &identity = m_identities[caller->first];
    // A document set for the subject replaces the whole answer, but only after the token has been
    // accepted.
    if (identity.validation)
        return ContractReply::json(200, *identity.validation);
    // The stored claims describe the person, while sub, exp and iat come from the token presented,
    // so two tokens of one identity each report their own expiry.
    Json payload = identity.claims;
    for (const char *claim : {"sub", "exp", "iat"}) {
        if (caller->second.contains(claim))
            payload[claim] = caller->second[claim];
    }
    return ContractReply::json(200,
                               {{"valid", true}, {"payload", std::move(payload)}, {"user", identity.user}});
}

ContractReply AccountContract::availableRoles(const ContractRequest &request) const
{
    const auto caller = authorise(request);
    if (!caller)
        return unauthorized();
    const Identity &identity = m_identities[caller->first];
    // A list set for the subject wins over its groups. Claims without groups yield null here,
    // which rolesForGroups turns into an empty list.
    const Json roles = identity.availableRoles
                           ? *identity.availableRoles
                           : rolesForGroups(identity.claims.value("cognito:groups", Json()));
    return ContractReply::json(200, {{"availableRoles", roles}});
}

ContractReply AccountContract::clientConfig(const ContractRequest &) const
{
    // Readable without a session: clients ask before anyone signs in.
    return ContractReply::json(200, m_clientConfig);
}

ContractReply AccountContract::featureFlags(const ContractRequest &request) const
{
    // The caller only has to be authorised; the flags are the same for every subject.
    if (!authorise(request))
        return unauthorized();
    return ContractReply::json(200, m_featureFlags);
}

std::shared_ptr<AccountContract> installAccountContract(ContractBackend &backend)
{
    // The handlers keep their own share, so the routes still answer if the caller drops the
    // returned pointer.
    auto contract = std::make_shared<AccountContract>();
    contract->install(backend);
    return contract;
}

} // namespace np::test
