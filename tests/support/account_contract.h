#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// The account API as a stateful fake: the token validation that the profile
// is built from, the available roles, the client policy and the feature
// flags. Bearer tokens are JWT-shaped; a token is accepted when this
// contract issued it (and has not revoked it) or, for the sign-in contract's
// tokens, when its "sub" is a known identity and its "exp" lies ahead.
//
// Every route goes through the backend, so ContractBackend::injectFault
// works on each of them.
class AccountContract : public std::enable_shared_from_this<AccountContract> {
public:
    using Json = nlohmann::ordered_json;

    static QString validatePath();       // "/api/v2/cognito-auth/validate"
    static QString availableRolesPath(); // "/api/v2/profile/available-roles"
    static QString clientConfigPath();   // "/api/v2/client-config"
    static QString featureFlagsPath();   // "/api/v2/feature-flags"

    static constexpr qint64 tokenLifetimeSeconds = 3600;

    // The sign-in contract's demo accounts are known from the start.
    AccountContract();

    // Registers every route on the backend; the routes keep this object alive.
    void install(ContractBackend &backend);
    // The end-to-end tests' controls of the client policy; see contracts.h.
    void installControlRoutes(ContractBackend &backend);

    // --- Identities and tokens ---------------------------------------------

    // Adds (or replaces) an identity: its claims go into the validation
    // answer's "payload" (with the token's own "sub", "exp" and "iat"), its
    // user object into "user".
    void addIdentity(const QString &subject, Json claims, Json user = Json::object());
    // The validation answer for the identity, used exactly as given (its
    // "payload" is not merged with the token's claims).
    void setValidationDocument(const QString &subject, Json document);
    // A JWT-shaped access token for the identity, valid for an hour of
    // Clock::current().
    QString issueToken(const QString &subject);
    // From now on the token is refused with 401.
    void revokeToken(const QString &token);

    // --- Documents ----------------------------------------------------------

    // "availableRoles" for the identity; the default is one entry per group.
    void setAvailableRoles(const QString &subject, Json roles);
    // The whole client-config answer.
    void setClientConfigDocument(Json document);
    Json clientConfigDocument() const { return m_clientConfig; }
    // Replaces these members of the answer's "data" (minSupportedVersion,
    // blockedVersions, autoUpdateBaseUrl, updateChannel), as given: a test
    // may hand the client a policy it must refuse.
    void mergeClientConfigData(const Json &members);
    // The answer every client gets first: no minimum, nothing blocked, no
    // update base, the channel "beta".
    static Json defaultClientConfigDocument();
    // The "data" of the feature-flag answer, for every identity.
    void setFeatureFlags(Json data);
    // The whole feature-flag answer, used exactly as given.
    void setFeatureFlagsDocument(Json document);

private:
    struct Identity {
        Json claims = Json::object();
        Json user = Json::object();
        std::optional<Json> validation;
        std::optional<Json> availableRoles;
    };

    ContractReply validate(const ContractRequest &request) const;
    ContractReply availableRoles(const ContractRequest &request) const;
    ContractReply clientConfig(const ContractRequest &request) const;
    ContractReply featureFlags(const ContractRequest &request) const;

    // The identity and the token's claims, or none (the caller answers 401).
    std::optional<std::pair<QString, Json>> authorise(const ContractRequest &request) const;

    QMap<QString, Identity> m_identities;
    QSet<QString> m_revoked;
    Json m_clientConfig;
    Json m_featureFlags;
};

// Installs the account contract on the backend and returns its state, for
// the test hooks.
std::shared_ptr<AccountContract> installAccountContract(ContractBackend &backend);

} // namespace np::test
