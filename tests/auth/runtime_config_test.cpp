/*
 * Tests how the sign-in settings are read, checked and fetched. fromPayload() is run on
 * validDocument() with a small change per case, which shows which rule a change breaks or leaves
 * intact; validateRuntimeConfigApiBase() then has to tie a document to the client's own address;
 * and fetchRuntimeConfig() is run against the contract backend, with faults where a failure is
 * wanted. The trusted host set and the API origin are process-wide settings, so tests that replace
 * them put them back, or a later test would judge by the wrong hosts.
 */
#include "app/auth/auth_runtime_config.h"
#include "app/net/app_config.h"
#include "app/net/http_transport_exception.h"
#include "foundation/format_exception.h"
#include "tests/auth/auth_contract_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using test::ContractFault;
using test::ContractReply;

// A document every rule accepts, on hosts the tests trust.
Json validDocument()
{
    // The hosted pages live on one host and the API on another, both in the set that
    // TrustedTestHosts installs. The callback starts with the declared callbackScheme, and the two
    // hosted endpoints share the host of domainUrl; a case that changes one side of such a pair
    // breaks the match.
    return Json::parse(R"({
      "auth": {
        "clientId": "client-123",
        "domainUrl": "https://auth.example.test",
        "authorizationEndpoint": "https://auth.example.test/oauth2/authorize",
        "logoutEndpoint": "https://auth.example.test/logout",
        "logoutRedirectUri": "https://api.example.test/api/v2/cognito-auth/logout-success",
        "apiBaseUrl": "https://api.example.test/api/v2/cognito-auth",
        "redirect": {
          "successUri": "https://api.example.test/api/v2/cognito-auth/success",
          "successScheme": "https",
          "successPath": "/api/v2/cognito-auth/success",
          "callbackUri": "nolderparvex://auth-success",
          "callbackScheme": "nolderparvex",
          "callbackPath": "/"
        },
        "flags": {"offlineAccessDefault": true},
        "scopes": ["openid", "email"]
      }
    })");
}

class TrustedTestHosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The last entry has capitals and a trailing space, yet documents on that host in small
        // letters are accepted below, so the set has to be normalised when it is installed or
        // looked up.
        AuthRuntimeConfig::setTrustedSignInHostsForTesting(
            QSet<QString>{QStringLiteral("auth.example.test"), QStringLiteral("signin.example.test"),
                          QStringLiteral("API.example.test ")});
    }
    void TearDown() override { AuthRuntimeConfig::setTrustedSignInHostsForTesting(std::nullopt); }
};

// --- Every rule of the document ---------------------------------------------

using Mutation = std::function<void(Json &)>;

// Returns a change to be applied later to a fresh document. The JSON pointer names the place, as
// in /auth/redirect/successUri. The lambda keeps the bare char pointer, so callers must pass text
// that outlives it, as the string literals here do; the value is copied.
Mutation set(const char *pointer, Json value)
{
    return [pointer, value](Json &document) { document[Json::json_pointer(pointer)] = value; };
}

// A JSON pointer can lead to a member but not remove it, so the parent is looked up and the key
// erased from it. A key that is not there leaves the object unchanged.
Mutation erase(const char *parent, const char *key)
{
    return [parent, key](Json &document) { document[Json::json_pointer(parent)].erase(key); };
}

struct DocumentCase {
    const char *name;
    Mutation mutate;
    bool accepted;
};

void PrintTo(const DocumentCase &c, std::ostream *out)
{
    *out << c.name;
}

class DocumentRules : public TrustedTestHosts, public ::testing::WithParamInterface<DocumentCase> {};

// A refusal must be a FormatException with one fixed message, whichever rule was broken, so the
// tests cannot tell rules apart by the text. That is why a case changes as little as it can: the
// change itself shows which rule is at work.
TEST_P(DocumentRules, AcceptsOnlyTrustedHttpsAddresses)
{
    Json document = validDocument();
    GetParam().mutate(document);
    if (GetParam().accepted) {
        EXPECT_NO_THROW(AuthRuntimeConfig::fromPayload(document));
        return;
    }
    try {
        AuthRuntimeConfig::fromPayload(document);
        ADD_FAILURE() << "the document was accepted";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Malformed runtime auth config"));
    }
}

// Four rules are played through: required texts, trusted https hosts, one host for both hosted
// endpoints, and a callback in the declared scheme. Hosts are compared whole, so a trusted name at
// the front or end of a longer one is refused. In the user info case the part before the @ is a
// user name and evil.test is the real host. A host from the trusted set is still refused for
// authorize and logout when it differs from that of domainUrl.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentRules,
    ::testing::Values(
        DocumentCase{"valid", [](Json &) {}, true},
        // Required texts.
        DocumentCase{"missing_client_id", erase("/auth", "clientId"), false},
        DocumentCase{"blank_client_id", set("/auth/clientId", "   "), false},
        DocumentCase{"numeric_client_id", set("/auth/clientId", 42), false},
        DocumentCase{"missing_success_scheme", erase("/auth/redirect", "successScheme"), false},
        DocumentCase{"missing_callback_path", erase("/auth/redirect", "callbackPath"), false},
        DocumentCase{"redirect_not_an_object", set("/auth/redirect", Json::array({1, 2})), false},
        DocumentCase{"auth_not_an_object", [](Json &d) { d["auth"] = Json::array(); }, false},
        DocumentCase{"padded_texts_are_trimmed", set("/auth/domainUrl", "  https://auth.example.test  "),
                     true},
        // Host membership: exact, no suffix, no port, any letter case.
        DocumentCase{"untrusted_domain", set("/auth/domainUrl", "https://evil.example.test"), false},
        DocumentCase{"suffix_of_trusted_host", set("/auth/domainUrl", "https://auth.example.test.evil.test"),
                     false},
        DocumentCase{"trusted_host_as_suffix", set("/auth/apiBaseUrl", "https://xapi.example.test/api"),
                     false},
        DocumentCase{"user_info_does_not_count_as_host",
                     set("/auth/apiBaseUrl", "https://api.example.test@evil.test/api"), false},
        DocumentCase{"port_is_ignored", set("/auth/apiBaseUrl", "https://api.example.test:8443/api"), true},
        DocumentCase{"host_case_is_ignored", set("/auth/apiBaseUrl", "https://API.Example.TEST/api"), true},
        DocumentCase{"scheme_case_is_ignored", set("/auth/apiBaseUrl", "HTTPS://api.example.test/api"), true},
        DocumentCase{"empty_host", set("/auth/domainUrl", "https:///path"), false},
        DocumentCase{"not_an_address", set("/auth/domainUrl", "not an address"), false},
        DocumentCase{"relative_address", set("/auth/logoutEndpoint", "/logout"), false},
        // The two hosted endpoints share the domain's host.
        DocumentCase{"authorize_on_other_trusted_host",
                     set("/auth/authorizationEndpoint", "https://signin.example.test/oauth2/authorize"),
                     false},
        DocumentCase{"logout_on_other_trusted_host",
                     set("/auth/logoutEndpoint", "https://api.example.test/logout"), false},
        DocumentCase{"endpoints_host_in_other_case",
                     set("/auth/authorizationEndpoint", "https://AUTH.example.test/oauth2/authorize"), true},
        // Plain http is refused everywhere.
        DocumentCase{"http_domain", set("/auth/domainUrl", "http://auth.example.test"), false},
        DocumentCase{"http_authorize", set("/auth/authorizationEndpoint", "http://auth.example.test/a"),
                     false},
        DocumentCase{"http_api_base", set("/auth/apiBaseUrl", "http://api.example.test/api"), false},
        DocumentCase{"http_success_uri", set("/auth/redirect/successUri", "http://api.example.test/success"),
                     false},
        DocumentCase{"http_logout_redirect", set("/auth/logoutRedirectUri", "http://api.example.test/bye"),
                     false},
        DocumentCase{"untrusted_success_uri", set("/auth/redirect/successUri", "https://evil.test/success"),
                     false},
        DocumentCase{"custom_scheme_success_uri",
                     set("/auth/redirect/successUri", "nolderparvex://auth-success"), true},
        DocumentCase{"custom_scheme_logout_redirect",
                     set("/auth/logoutRedirectUri", "nolderparvex://signed-out"), true},
        // The callback must use the declared scheme.
        DocumentCase{"callback_scheme_other_case",
                     set("/auth/redirect/callbackUri", "NolderParvex://auth-success"), true},
        DocumentCase{"declared_scheme_other_case", set("/auth/redirect/callbackScheme", "NOLDERPARVEX"),
                     true},
        DocumentCase{"callback_with_other_scheme",
                     set("/auth/redirect/callbackUri", "otherapp://auth-success"), false},
        DocumentCase{"http_callback",
                     [](Json &d) {
                         // Scheme and callback agree and the host is trusted, so plain http is the
                         // one reason left for refusing it.
                         d["auth"]["redirect"]["callbackScheme"] = "http";
                         d["auth"]["redirect"]["callbackUri"] = "http://signin.example.test/callback";
                     },
                     false},
        DocumentCase{"https_callback_on_untrusted_host",
                     [](Json &d) {
                         // Both fields change together; with the scheme alone out of step the
                         // document would be refused for that, and the host rule would go
                         // untested.
                         d["auth"]["redirect"]["callbackScheme"] = "https";
                         d["auth"]["redirect"]["callbackUri"] = "https://evil.test/callback";
                     },
                     false},
        DocumentCase{"https_callback_on_trusted_host",
                     [](Json &d) {
                         // The callback may sit on a trusted host other than that of domainUrl,
                         // unlike the authorize and logout endpoints.
                         d["auth"]["redirect"]["callbackScheme"] = "https";
                         d["auth"]["redirect"]["callbackUri"] = "https://signin.example.test/callback";
                     },
                     true}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Flags, scopes and the sign-out return ---------------------------------------

struct FlagCase {
    const char *name;
    Json value; // discarded: the key is absent
    // Serves for two flags, offlineAccessDefault and tokenStorageFallbackDefaultEnabled, which
    // share the default false; allowDisable has a column of its own because its default is true.
    bool offlineAccess;
    bool allowDisable;
};

class Flags : public TrustedTestHosts, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(Flags, BooleansAndExactTrueFalseTextsCountOtherwiseTheDefault)
{
    Json document = validDocument();
    // Starts from no flags at all, since the valid document sets offlineAccessDefault to true and
    // would hide a default of false.
    document["auth"]["flags"] = Json::object();
    if (!GetParam().value.is_discarded()) {
        // One value goes into flags with opposite defaults, so an unreadable value shows as such:
        // "yes" gives false, false and true, where a real false gives false three times.
        document["auth"]["flags"]["offlineAccessDefault"] = GetParam().value;
        document["auth"]["flags"]["tokenStorageFallbackAllowDisable"] = GetParam().value;
        document["auth"]["flags"]["tokenStorageFallbackDefaultEnabled"] = GetParam().value;
    }
    const auto config = AuthRuntimeConfig::fromPayload(document);
    EXPECT_EQ(config.offlineAccessDefault, GetParam().offlineAccess);
    EXPECT_EQ(config.tokenStorageFallbackDefaultEnabled, GetParam().offlineAccess);
    EXPECT_EQ(config.tokenStorageFallbackAllowDisable, GetParam().allowDisable);
}

// Letter case does not matter, but the text is not trimmed: "TRUE" counts as true and " true"
// falls back to the defaults. The number 1 is no boolean either and falls back too.
INSTANTIATE_TEST_SUITE_P(Cases, Flags,
                         ::testing::Values(FlagCase{"absent", Json(Json::value_t::discarded), false, true},
                                           FlagCase{"boolean_true", true, true, true},
                                           FlagCase{"boolean_false", false, false, false},
                                           FlagCase{"upper_case_text", "TRUE", true, true},
                                           FlagCase{"mixed_case_false", "FaLsE", false, false},
                                           FlagCase{"padded_text", " true", false, true},
                                           FlagCase{"other_text", "yes", false, true},
                                           FlagCase{"number", 1, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TrustedTestHosts, FlagsOutsideAnObjectReadAsDefaults)
{
    Json document = validDocument();
    document["auth"]["flags"] = "offlineAccessDefault";
    const auto config = AuthRuntimeConfig::fromPayload(document);
    EXPECT_FALSE(config.offlineAccessDefault);
    EXPECT_TRUE(config.tokenStorageFallbackAllowDisable);
}

TEST_F(TrustedTestHosts, ScopesKeepTrimmedNonEmptyTextsInOrder)
{
    const struct {
        Json scopes;
        QStringList expected;
    } cases[] = {
        {Json::parse(R"(["openid", " email ", "", "  ", 5, null, "profile"])"),
         {QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile")}},
        {"openid email profile", {}},
        {Json::parse(R"(["  ", ""])"), {}},
        {Json(Json::value_t::discarded), {}},
    };
    for (const auto &c : cases) {
        Json document = validDocument();
        if (c.scopes.is_discarded())
            document["auth"].erase("scopes");
        else
            document["auth"]["scopes"] = c.scopes;
        // From the first list openid, email and profile remain: the padded text is trimmed, blank
        // ones are dropped, and 5 and null are passed over without refusing the document. A plain
        // text is not split at its spaces but gives an empty list.
        EXPECT_EQ(AuthRuntimeConfig::fromPayload(document).scopes, c.expected) << c.scopes.dump();
    }
}

TEST_F(TrustedTestHosts, ReadsEveryFieldTrimmed)
{
    Json document = validDocument();
    document["auth"]["clientId"] = "  client-123 ";
    const auto config = AuthRuntimeConfig::fromPayload(document);
    EXPECT_EQ(config.clientId, QStringLiteral("client-123"));
    EXPECT_EQ(config.domainUrl, QStringLiteral("https://auth.example.test"));
    EXPECT_EQ(config.authorizationEndpoint, QStringLiteral("https://auth.example.test/oauth2/authorize"));
    EXPECT_EQ(config.logoutEndpoint, QStringLiteral("https://auth.example.test/logout"));
    EXPECT_EQ(config.apiBaseUrl, QStringLiteral("https://api.example.test/api/v2/cognito-auth"));
    EXPECT_EQ(config.successUri, QStringLiteral("https://api.example.test/api/v2/cognito-auth/success"));
    EXPECT_TRUE(config.offlineAccessDefault);
    EXPECT_EQ(config.scopes, (QStringList{QStringLiteral("openid"), QStringLiteral("email")}));
}

struct LogoutCase {
    const char *name;
    const char *apiBaseUrl;
    const char *logoutRedirectUri; // nullptr: absent
    // Compared with the path of logoutRedirectUri; /cb matches none of the addresses here, so it
    // takes this rule out of play.
    const char *successPath;
    const char *expected;
};

void PrintTo(const LogoutCase &c, std::ostream *out)
{
    *out << c.name;
}

class LogoutReturn : public TrustedTestHosts, public ::testing::WithParamInterface<LogoutCase> {};

TEST_P(LogoutReturn, LegacySuccessPathsAreReplacedByTheApiDefault)
{
    const LogoutCase &c = GetParam();
    Json document = validDocument();
    document["auth"]["apiBaseUrl"] = c.apiBaseUrl;
    document["auth"]["redirect"]["successPath"] = c.successPath;
    // An absent value needs the key erased: building a Json text from a null char pointer would be
    // undefined behaviour.
    if (c.logoutRedirectUri)
        document["auth"]["logoutRedirectUri"] = c.logoutRedirectUri;
    else
        document["auth"].erase("logoutRedirectUri");
    EXPECT_EQ(AuthRuntimeConfig::fromPayload(document).logoutRedirectUri.toStdString(), c.expected);
}

// The fallback is the API base without query, fragment or trailing slash, plus /logout-success; a
// port stays. It takes the place of an absent or blank address, and of one that leads to a sign-in
// success page: a path like /web/auth/success, or the document's own successPath. Letter case and
// padding make no difference there, so /Signed-In matches " /signed-in ". The signed-out page and
// the custom scheme are kept, trimmed.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogoutReturn,
    ::testing::Values(LogoutCase{"absent", "https://api.example.test/api/v2/cognito-auth", nullptr, "/cb",
                                 "https://api.example.test/api/v2/cognito-auth/logout-success"},
                      LogoutCase{"blank", "https://api.example.test/api/v2/cognito-auth", "   ", "/cb",
                                 "https://api.example.test/api/v2/cognito-auth/logout-success"},
                      LogoutCase{"base_with_trailing_slash", "https://api.example.test/api/v2/cognito-auth/",
                                 nullptr, "/cb",
                                 "https://api.example.test/api/v2/cognito-auth/logout-success"},
                      LogoutCase{"base_query_and_fragment_dropped_port_kept",
                                 "https://api.example.test:8443/api/v2/cognito-auth?x=1#top", nullptr, "/cb",
                                 "https://api.example.test:8443/api/v2/cognito-auth/logout-success"},
                      LogoutCase{"legacy_auth_success", "https://api.example.test/api/v2/cognito-auth",
                                 "https://api.example.test/web/auth/success", "/cb",
                                 "https://api.example.test/api/v2/cognito-auth/logout-success"},
                      LogoutCase{"legacy_api_success", "https://api.example.test/api/v2/cognito-auth",
                                 "https://signin.example.test/prefix/API/v2/cognito-auth/success", "/cb",
                                 "https://api.example.test/api/v2/cognito-auth/logout-success"},
                      LogoutCase{"success_path_in_other_case", "https://api.example.test/api/v2/cognito-auth",
                                 "https://api.example.test/Signed-In", " /signed-in ",
                                 "https://api.example.test/api/v2/cognito-auth/logout-success"},
                      LogoutCase{"own_page_kept", "https://api.example.test/api/v2/cognito-auth",
                                 "  https://api.example.test/signed-out  ", "/cb",
                                 "https://api.example.test/signed-out"},
                      LogoutCase{"custom_scheme_kept", "https://api.example.test/api/v2/cognito-auth",
                                 "nolderparvex://signed-out", "/cb", "nolderparvex://signed-out"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Trusted hosts and the origin binding ----------------------------------------------

TEST(TrustedSignInHosts, BuildSetHoldsTheApiHostAndOurSignInHosts)
{
    // This test has no fixture, so it asks for the built-in set itself and does not depend on what
    // ran before it.
    AuthRuntimeConfig::setTrustedSignInHostsForTesting(std::nullopt);
    const QString apiHost = QUrl(AppConfig::apiBaseUrl()).host();
    EXPECT_TRUE(AuthRuntimeConfig::trustedSignInHosts().contains(apiHost));
    // Names are trimmed and compared without regard to case, but whole: neither a name in front of
    // a trusted host nor the bare parent domain is trusted, and a null string is refused.
    EXPECT_TRUE(AuthRuntimeConfig::isTrustedSignInHost(QStringLiteral(" SignIn.NolderParvex.com ")));
    EXPECT_TRUE(AuthRuntimeConfig::isTrustedSignInHost(QStringLiteral("auth.nolderparvex.com")));
    EXPECT_FALSE(AuthRuntimeConfig::isTrustedSignInHost(QStringLiteral("evil.signin.nolderparvex.com")));
    EXPECT_FALSE(AuthRuntimeConfig::isTrustedSignInHost(QStringLiteral("nolderparvex.com")));
    EXPECT_FALSE(AuthRuntimeConfig::isTrustedSignInHost(QString()));
}

TEST(TrustedSignInHosts, FollowTheApiOriginTestsPointAt)
{
    // The override for the hosts is cleared first, since what counts is that the built-in set
    // takes up a changed API origin. The host is looked up without its port 9443.
    AuthRuntimeConfig::setTrustedSignInHostsForTesting(std::nullopt);
    AppConfig::setApiOriginForTesting(QStringLiteral("https://localhost:9443"));
    EXPECT_TRUE(AuthRuntimeConfig::isTrustedSignInHost(QStringLiteral("localhost")));
    // EXPECT lets the test run on after a failure, so this reset is reached; an ASSERT above it
    // would leave the changed origin behind.
    AppConfig::setApiOriginForTesting(std::nullopt);
}

struct BindingCase {
    const char *name;
    const char *documentBase;
    const char *clientBase;
    bool bound;
};

void PrintTo(const BindingCase &c, std::ostream *out)
{
    *out << c.name;
}

class ApiBaseBinding : public ::testing::TestWithParam<BindingCase> {};

TEST_P(ApiBaseBinding, DocumentMustNameTheClientsOwnBase)
{
    const BindingCase &c = GetParam();
    // Only apiBaseUrl is filled in, so the verdict rests on the two addresses and not on the rules
    // of fromPayload(), which is not run here.
    AuthRuntimeConfig config;
    config.apiBaseUrl = QString::fromUtf8(c.documentBase);
    const QString clientBase = QString::fromUtf8(c.clientBase);
    if (c.bound) {
        EXPECT_NO_THROW(AuthRuntimeConfig::validateRuntimeConfigApiBase(config, clientBase));
        return;
    }
    try {
        AuthRuntimeConfig::validateRuntimeConfigApiBase(config, clientBase);
        ADD_FAILURE() << "the document was bound";
    } catch (const AuthRuntimeConfigException &error) {
        // This sentence differs from the two that a failed fetch gives, so a document for another
        // address can be told from one that did not arrive.
        EXPECT_EQ(error.message(),
                  QStringLiteral("Sign-in settings failed validation. Please retry in a moment."));
    }
}

// Both addresses must be https, with the same host in any letter case and the same path in exact
// case. One trailing slash is forgiven: a base ending in cognito-auth/ matches, while two slashes
// leave one over and do not. Port, query and fragment are left out of the comparison, so a base on
// port 8443 is bound to one without a port. In the last case "port" is no number, so the address
// cannot be parsed and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApiBaseBinding,
    ::testing::Values(
        BindingCase{"same", "https://api.example.test/api/v2/cognito-auth",
                    "https://api.example.test/api/v2/cognito-auth", true},
        BindingCase{"trailing_slash", "https://api.example.test/api/v2/cognito-auth/",
                    "https://api.example.test/api/v2/cognito-auth", true},
        BindingCase{"host_and_scheme_case", "HTTPS://API.example.test/api/v2/cognito-auth",
                    "https://api.example.test/api/v2/cognito-auth", true},
        BindingCase{"port_query_fragment_ignored", "https://api.example.test:8443/api/v2/cognito-auth?x=1#f",
                    "https://api.example.test/api/v2/cognito-auth", true},
        BindingCase{"root_paths", "https://api.example.test/", "https://api.example.test", true},
        BindingCase{"other_path", "https://api.example.test/api/v3/cognito-auth",
                    "https://api.example.test/api/v2/cognito-auth", false},
        BindingCase{"path_case_matters", "https://api.example.test/API/v2/cognito-auth",
                    "https://api.example.test/api/v2/cognito-auth", false},
        BindingCase{"two_trailing_slashes", "https://api.example.test/api/v2/cognito-auth//",
                    "https://api.example.test/api/v2/cognito-auth", false},
        BindingCase{"other_host", "https://signin.example.test/api/v2/cognito-auth",
                    "https://api.example.test/api/v2/cognito-auth", false},
        BindingCase{"http_document", "http://api.example.test/api/v2/cognito-auth",
                    "https://api.example.test/api/v2/cognito-auth", false},
        BindingCase{"http_client", "https://api.example.test/api/v2/cognito-auth",
                    "http://api.example.test/api/v2/cognito-auth", false},
        BindingCase{"unparsable", "https://api.example.test:port/x", "https://api.example.test/x", false}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Fetching the document --------------------------------------------------------------

using RuntimeConfigFetch = test::AuthContractFixture;

TEST_F(RuntimeConfigFetch, ContractDocumentIsAcceptedAndBoundToTheClient)
{
    const AuthRuntimeConfig config = test::runTask(client->fetchRuntimeConfig());

    const auto &request = lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, QStringLiteral("/api/v2/cognito-auth/runtime-config"));
    EXPECT_EQ(request.header("accept"), QByteArray("application/json"));
    EXPECT_EQ(config.apiBaseUrl, contract->apiBaseUrl());
    EXPECT_EQ(config.clientId, QStringLiteral("np-local-client"));
    EXPECT_EQ(config.logoutRedirectUri, contract->apiBaseUrl() + QStringLiteral("/logout-success"));
    EXPECT_EQ(config.scopes,
              (QStringList{QStringLiteral("openid"), QStringLiteral("email"), QStringLiteral("profile")}));
    EXPECT_NO_THROW(AuthRuntimeConfig::validateRuntimeConfigApiBase(config, client->baseUrl()));
}

struct FetchCase {
    const char *name;
    ContractFault fault;
    const char *message;
};

void PrintTo(const FetchCase &c, std::ostream *out)
{
    *out << c.name;
}

class RuntimeConfigFetchFailures : public test::AuthContractFixture,
                                   public ::testing::WithParamInterface<FetchCase> {};

TEST_P(RuntimeConfigFetchFailures, BecomeTheUnavailableOrRetrySentence)
{
    backend.injectFault("GET", QStringLiteral("/api/v2/cognito-auth/runtime-config"), GetParam().fault);
    const auto error = test::failureOf<AuthRuntimeConfigException>(client->fetchRuntimeConfig());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message().toStdString(), GetParam().message);
}

// The answer's status decides between the two: anything but 200 is unavailable, while a 200 whose
// body cannot be used asks for a retry.
const char kUnavailable[] = "Sign-in settings are temporarily unavailable. Please try again.";
const char kRetry[] = "Sign-in settings are unavailable right now. Please retry in a moment.";

// The 503 carries a JSON object and the 201 a success status, and both still read as unavailable:
// just 200 lets the body be looked at. The last document stands on an untrusted host and lacks
// most fields, yet it gives the retry sentence and not the FormatException that fromPayload()
// throws.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeConfigFetchFailures,
    ::testing::Values(
        FetchCase{"server_error", ContractFault::status(503, R"({"auth":{}})"), kUnavailable},
        FetchCase{"not_found", ContractFault::status(404), kUnavailable},
        FetchCase{"created_is_not_ok", ContractFault::status(201, "{}"), kUnavailable},
        FetchCase{"top_level_array", ContractFault::status(200, "[]"), kRetry},
        FetchCase{"malformed_body", ContractFault::malformedBody(), kRetry},
        FetchCase{"empty_object", ContractFault::status(200, "{}"), kRetry},
        FetchCase{"untrusted_domain",
                  ContractFault::status(200, R"({"auth":{"clientId":"c","domainUrl":"https://evil.test"}})"),
                  kRetry}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RuntimeConfigFetch, DocumentOnAnUntrustedHostIsRefused)
{
    // The contract's own host is missing from this set, so a document that is accepted by default
    // is refused on trust alone.
    AuthRuntimeConfig::setTrustedSignInHostsForTesting(QSet<QString>{QStringLiteral("signin.example.test")});
    const auto error = test::failureOf<AuthRuntimeConfigException>(client->fetchRuntimeConfig());
    // Reset before the ASSERT, which returns from the test on failure and would skip the reset.
    AuthRuntimeConfig::setTrustedSignInHostsForTesting(std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), AuthRuntimeConfigException::retryMessage());
}

TEST_F(RuntimeConfigFetch, TransportFailurePropagatesUnchanged)
{
    backend.injectFault("GET", QStringLiteral("/api/v2/cognito-auth/runtime-config"),
                        ContractFault::dropConnection());
    // A dropped connection keeps its own type and is not turned into AuthRuntimeConfigException,
    // so a caller has to handle both kinds of failure.
    const auto error = test::failureOf<HttpTransportException>(client->fetchRuntimeConfig());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), HttpTransportException::Kind::Network);
}

} // namespace
} // namespace np
