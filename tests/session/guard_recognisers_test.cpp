/*
 * Checks the session guard's two recognisers as plain functions, without a backend or a signed-in
 * user. One takes an ApiException and tells whether the server demands acceptance of legal terms;
 * the other takes any exception pointer and tells whether it stands for an authorisation failure.
 * Tables pair hand-built errors with the expected answer, and a separate test builds the error
 * from a response body to show that recognition does not depend on the body or metadata being
 * kept.
 */
#include "app/net/api_exception.h"
#include "app/session/session_expired_exception.h"
#include "app/session/session_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// One ApiException taken apart, with the answer expected for it. Most accepted rows fill a single
// place with the code, which shows that this place is enough by itself.
struct LegalCase {
    const char *name;
    int status;
    const char *message;
    std::optional<QString> code;
    Json metadata;
    // No value means that no body was kept, while an empty string is a body without content;
    // neither may be taken for a demand.
    std::optional<QString> body;
    bool required;
};

TEST(SessionGuardRecognisers, LegalDemandsAreA403CarryingTheCodeAnywhere)
{
    const QString code = QStringLiteral("LEGAL_ACCEPTANCE_REQUIRED");
    const LegalCase cases[] = {
        {"the code", 403, "Forbidden", code, Json::object(), std::nullopt, true},
        {"the code in lower case is not it", 403, "Forbidden", QStringLiteral("legal_acceptance_required"),
         Json::object(), std::nullopt, false},
        {"the message", 403, "Blocked: LEGAL_ACCEPTANCE_REQUIRED", std::nullopt, Json::object(), std::nullopt,
         true},
        {"the metadata's code", 403, "Forbidden", std::nullopt, Json{{"code", "LEGAL_ACCEPTANCE_REQUIRED"}},
         std::nullopt, true},
        {"the metadata's error object", 403, "Forbidden", std::nullopt,
         Json{{"error", {{"code", "LEGAL_ACCEPTANCE_REQUIRED"}}}}, std::nullopt, true},
        {"the raw body", 403, "Forbidden", std::nullopt, Json::object(),
         QStringLiteral("<p>LEGAL_ACCEPTANCE_REQUIRED</p>"), true},
        // Only the decoded body names it: the raw text escapes a letter.
        {"the decoded body's error text", 403, "Forbidden", std::nullopt, Json::object(),
         QStringLiteral(R"({"error":"LEGAL\u005FACCEPTANCE_REQUIRED"})"), true},
        {"the decoded body's error object", 403, "Forbidden", std::nullopt, Json::object(),
         QStringLiteral(R"({"error":{"code":"LEGAL\u005FACCEPTANCE_REQUIRED"}})"), true},
        {"the decoded body's code", 403, "Forbidden", std::nullopt, Json::object(),
         QStringLiteral(R"({"code":"LEGAL\u005FACCEPTANCE_REQUIRED"})"), true},
        {"an empty body and no code", 403, "Forbidden", std::nullopt, Json::object(), QString(), false},
        {"a body that is not JSON", 403, "Forbidden", std::nullopt, Json::object(), QStringLiteral("{oops"),
         false},
        {"another code", 403, "Forbidden", QStringLiteral("FORBIDDEN"), Json{{"code", "FORBIDDEN"}},
         QStringLiteral(R"({"code":"FORBIDDEN"})"), false},
        {"another status", 401, "Unauthorized", code, Json{{"code", "LEGAL_ACCEPTANCE_REQUIRED"}},
         QStringLiteral(R"({"code":"LEGAL_ACCEPTANCE_REQUIRED"})"), false},
        {"a server error", 500, "LEGAL_ACCEPTANCE_REQUIRED", code, Json::object(), std::nullopt, false},
    };
    for (const LegalCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor takes the body before the code, unlike the order in LegalCase. Both are
        // optional strings, so swapping them would still compile.
        const ApiException error(c.status, QString::fromUtf8(c.message), c.body, c.code, c.metadata);
        EXPECT_EQ(SessionGuard::requiresLegalAcceptance(error), c.required);
    }
}

TEST(SessionGuardRecognisers, AnAnswerBuiltFromAnErrorBodyIsRecognisedWhateverItKeeps)
{
    const QString body = QStringLiteral(R"({"error":"LEGAL_ACCEPTANCE_REQUIRED"})");
    // Leaves out both the body and the metadata, so the code that fromResponse extracted is what
    // remains to be recognised.
    ApiException::FromResponseOptions bare;
    bare.includeBody = false;
    bare.includeMetadata = false;
    EXPECT_TRUE(
        SessionGuard::requiresLegalAcceptance(ApiException::fromResponse(body, QStringLiteral("x"), 403)));
    EXPECT_TRUE(SessionGuard::requiresLegalAcceptance(
        ApiException::fromResponse(body, QStringLiteral("x"), 403, bare)))
        << "the code taken from the error text is enough";
    // With an empty body there is no code to extract, and a 403 alone is not a legal demand.
    EXPECT_FALSE(SessionGuard::requiresLegalAcceptance(
        ApiException::fromResponse(QString(), QStringLiteral("Forbidden"), 403, bare)));
}

// An ApiException is judged by its status alone: a 500 saying "session expired" is refused
// although the same words in a runtime_error are accepted. The text match ignores case but needs
// the phrase unbroken, so "session has expired" does not count.
TEST(SessionGuardRecognisers, AuthorisationFailuresAre401sOrOtherErrorsThatSaySo)
{
    struct Case {
        const char *name;
        // An exception pointer can hold any thrown value, which lets the table include an int and
        // no error at all.
        std::exception_ptr error;
        bool authorisation;
    };
    const Case cases[] = {
        {"401", std::make_exception_ptr(ApiException(401, QStringLiteral("x"))), true},
        {"401 with a code",
         std::make_exception_ptr(ApiException(401, QStringLiteral("x"), {}, QStringLiteral("A"))), true},
        {"500 saying session expired",
         std::make_exception_ptr(ApiException(500, QStringLiteral("session expired"))), false},
        {"403 saying not authenticated",
         std::make_exception_ptr(ApiException(403, QStringLiteral("Not authenticated"))), false},
        {"0, a transport failure", std::make_exception_ptr(ApiException(0, QStringLiteral("x"))), false},
        {"text: not authenticated", std::make_exception_ptr(std::runtime_error("User is Not Authenticated")),
         true},
        {"text: session expired", std::make_exception_ptr(std::runtime_error("SESSION EXPIRED")), true},
        {"text: session has expired", std::make_exception_ptr(std::runtime_error("session has expired")),
         false},
        {"text: anything else", std::make_exception_ptr(std::runtime_error("timeout")), false},
        {"SessionExpiredException", std::make_exception_ptr(SessionExpiredException()), false},
        {"not an exception class", std::make_exception_ptr(42), false},
        {"nothing", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SessionGuard::isAuthorizationFailure(c.error), c.authorisation);
    }
}

} // namespace
} // namespace np
