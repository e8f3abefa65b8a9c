/*
 * Pins down what an ApiException shows to a user and what it keeps for the program. The first
 * groups build errors by hand and compare safeDisplayMessage(), which tries a known code, then the
 * error's own text if the status and the wording allow it, then a sentence for the status. Later
 * cases feed response bodies to fromResponse(), check which message and code it picks, and pass
 * the result through the same display rules. The remaining tests cover the context prefix, the
 * optional parts of an error, its text form and userMessage() for exceptions of other kinds.
 */
#include "app/net/api_exception.h"
#include "app/net/http_response.h"
#include "app/net/sanitize_error_for_display.h"

#include <gtest/gtest.h>

#include <string>

namespace np {
namespace {

// Expected where neither the code nor the status has a sentence, as with 302 and 0, and for
// exceptions that are not an ApiException.
const char *const unexpected = "An unexpected error occurred. Please try again.";

struct SafeMessageCase {
    int status;
    const char *code; // nullptr: none
    const char *message;
    const char *expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. The suites using this type give their cases no names, so the status and code printed
// here are what identifies a failing one.
void PrintTo(const SafeMessageCase &c, std::ostream *out)
{
    *out << c.status << " " << (c.code ? c.code : "(no code)");
}

class ApiSafeMessage : public ::testing::TestWithParam<SafeMessageCase> {};

TEST_P(ApiSafeMessage, UsesCodeTableThenClientSafeTextThenStatusTable)
{
    const auto &c = GetParam();
    // The third argument is the body, which plays no part in these cases. A null code becomes
    // nullopt and not an empty string, which would be a different input.
    const ApiException error(c.status, QString::fromUtf8(c.message), std::nullopt,
                             c.code ? std::optional<QString>(QString::fromUtf8(c.code)) : std::nullopt);
    // Converted to std::string so that the contents are compared, not pointers, and a mismatch
    // prints as readable text.
    EXPECT_EQ(error.safeDisplayMessage().toStdString(), c.expected);
}

// 19 characters and 270 more make 289, above the 280 that are still shown. It has several words,
// so that length alone rules it out. It lives at namespace scope because a case keeps just the
// pointer from c_str().
const std::string longMessage = "This is a sentence " + std::string(270, 'a');

// A known code beats both other sources: FORBIDDEN with status 500 gives the permission sentence
// and not the server one, and the readable "Some plain words" gives way to the passkey text. Codes
// match in lower case too. CONFLICT has no entry, and its message "x" is a single word, so the
// sentence for 409 appears, while the full sentence sent with VALIDATION_ERROR is shown as it is.
INSTANTIATE_TEST_SUITE_P(
    Codes, ApiSafeMessage,
    ::testing::Values(
        SafeMessageCase{403, "LEGAL_ACCEPTANCE_REQUIRED", "x",
                        "Legal agreement acceptance is required before continuing."},
        SafeMessageCase{400, "INVALID_LEGAL_ACCEPTANCE_ID", "x",
                        "Legal agreement acceptance must be completed again before continuing."},
        SafeMessageCase{
            409, "LAST_PASSKEY_WITHOUT_TOTP", "Some plain words",
            "You can't remove your only passkey while this account has no authenticator app. Add a "
            "second passkey or set up an authenticator app first."},
        SafeMessageCase{401, "TOKEN_EXPIRED", "x", "Your session has expired. Please sign in again."},
        SafeMessageCase{401, "SESSION_EXPIRED", "x", "Your session has expired. Please sign in again."},
        SafeMessageCase{
            403, "TRANSIENT_PATIENT_WRITE_RESTRICTED", "x",
            "This patient is available for viewing only. Choose a patient for whom you can currently "
            "add a note."},
        SafeMessageCase{500, "FORBIDDEN", "x", "You do not have permission to perform this action."},
        SafeMessageCase{500, "NOT_FOUND", "x", "The requested resource was not found."},
        SafeMessageCase{500, "RATE_LIMIT_EXCEEDED", "x",
                        "Too many requests. Please wait a moment and try again."},
        SafeMessageCase{418, "forbidden", "x", "You do not have permission to perform this action."},
        SafeMessageCase{401, "session_expired", "x", "Your session has expired. Please sign in again."},
        // Codes without an entry fall through to the message and status rules.
        SafeMessageCase{422, "VALIDATION_ERROR", "Date of birth is in the future",
                        "Date of birth is in the future"},
        SafeMessageCase{409, "CONFLICT", "x", "This action conflicts with the current account state."},
        SafeMessageCase{400, "LEGAL_ACCEPTANCE_VALIDATION_FAILED", "x",
                        "The request could not be completed. Please check your input."}));

// The message "x" is too short to be shown, so the status decides. The cases for 401 and 500 carry
// several plain words and still get the status sentence, because text from those statuses is not
// passed on. Statuses such as 505, 402 and 499 have no wording of their own and put their number
// into a general sentence. 302 and 0 lie outside the error ranges and get the generic text, even
// though the message given with 0 is readable.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ApiSafeMessage,
    ::testing::Values(
        SafeMessageCase{400, nullptr, "x", "The request could not be completed. Please check your input."},
        SafeMessageCase{401, nullptr, "Token was bad for you",
                        "Authentication required. Please sign in again."},
        SafeMessageCase{403, nullptr, "x", "You do not have permission to perform this action."},
        SafeMessageCase{404, nullptr, "x", "The requested resource was not found."},
        SafeMessageCase{409, nullptr, "x", "This action conflicts with the current account state."},
        SafeMessageCase{413, nullptr, "x", "The file or data is too large."},
        SafeMessageCase{422, nullptr, "x", "The request could not be processed. Please check your input."},
        SafeMessageCase{429, nullptr, "x", "Too many requests. Please wait a moment and try again."},
        SafeMessageCase{500, nullptr, "Some plain words", "A server error occurred. Please try again later."},
        SafeMessageCase{501, nullptr, "x", "This feature is not yet available (501)."},
        SafeMessageCase{502, nullptr, "x", "The server is temporarily unavailable. Please try again."},
        SafeMessageCase{503, nullptr, "x", "The service is temporarily unavailable. Please try again later."},
        SafeMessageCase{504, nullptr, "x", "The request timed out. Please try again."},
        SafeMessageCase{505, nullptr, "x", "A server error occurred (505). Please try again later."},
        SafeMessageCase{599, nullptr, "x", "A server error occurred (599). Please try again later."},
        SafeMessageCase{402, nullptr, "x", "The request failed (402). Please try again."},
        SafeMessageCase{499, nullptr, "x", "The request failed (499). Please try again."},
        SafeMessageCase{302, nullptr, "x", unexpected},
        SafeMessageCase{0, nullptr, "Network error. Please check your connection and try again.",
                        unexpected}));

// Text is shown here on 400, 409 and 422, in the cases of this file, once it is trimmed and passes
// the filter. What is held back is a single word, blank text, text over the length limit, or
// wording with technical marks such as a stack trace, ECONNREFUSED, an exception name or an HTML
// tag, which is found in capitals too. Each of these gives way to the sentence of its own status,
// which is why the expected texts differ between 400, 409 and 422.
INSTANTIATE_TEST_SUITE_P(
    ClientSafeText, ApiSafeMessage,
    ::testing::Values(
        SafeMessageCase{422, nullptr, "  The note is already signed  ", "The note is already signed"},
        SafeMessageCase{409, nullptr, "Another session changed this", "Another session changed this"},
        SafeMessageCase{400, nullptr, "Invalid",
                        "The request could not be completed. Please check your input."},
        SafeMessageCase{400, nullptr, longMessage.c_str(),
                        "The request could not be completed. Please check your input."},
        SafeMessageCase{400, nullptr, "Error: see stack trace below",
                        "The request could not be completed. Please check your input."},
        SafeMessageCase{400, nullptr, "connect ECONNREFUSED 10.0.0.1",
                        "The request could not be completed. Please check your input."},
        SafeMessageCase{422, nullptr, "NullPointerException in handler",
                        "The request could not be processed. Please check your input."},
        SafeMessageCase{409, nullptr, "<HTML> gateway page",
                        "This action conflicts with the current account state."},
        SafeMessageCase{400, nullptr, "   ",
                        "The request could not be completed. Please check your input."}));

TEST(ApiSafeMessageLength, TwoHundredEightyCharactersIsStillShown)
{
    // Five characters and 275 more make exactly 280. The blank matters, since a single long word
    // would be held back for another reason than its length.
    const QString exact = QStringLiteral("word ") + QString(275, QLatin1Char('b'));
    // Stops the test if the sum is off, because the two checks below mean something only right at
    // the limit.
    ASSERT_EQ(exact.size(), 280);
    EXPECT_EQ(ApiException(400, exact).safeDisplayMessage(), exact);
    // One more letter makes 281, and the status sentence takes the place of the text.
    EXPECT_NE(ApiException(400, exact + QLatin1Char('b')).safeDisplayMessage(), exact + QLatin1Char('b'));
}

TEST(ApiSafeMessageContext, ContextIsJoinedWithColonHereAndFullStopWhenSanitised)
{
    const ApiException error(404, QStringLiteral("x"));
    EXPECT_EQ(error.safeDisplayMessage(QStringLiteral("Load patient")),
              QStringLiteral("Load patient: The requested resource was not found."));
    // The same error and context go through both functions, so the joining mark is the only
    // difference between the two results.
    EXPECT_EQ(sanitizeErrorForDisplay(error, QStringLiteral("Load patient")),
              QStringLiteral("Load patient. The requested resource was not found."));
}

// Here message is what fromResponse() reads out of the body and safeMessage is what a user would
// see. The two differ when the status or the code overrules the text, as when a body that is
// readable on 422 arrives with 500.
struct FromResponseCase {
    const char *name;
    int status;
    const char *body;
    const char *fallbackCode; // nullptr: none
    const char *message;
    const char *code; // nullptr: none
    const char *safeMessage;
};

// Prints the name alone, since the body of one case runs to more than 200,000 characters.
void PrintTo(const FromResponseCase &c, std::ostream *out)
{
    *out << c.name;
}

class ApiFromResponse : public ::testing::TestWithParam<FromResponseCase> {};

// A body a proxy bent to overflow recursive readers: a readable message
// beside 100,000 nested arrays.
const std::string kDeepBody =
    R"({"message":"Deep words","nested":)" + std::string(100000, '[') + std::string(100000, ']') + "}";

TEST_P(ApiFromResponse, ReadsMessageAndCodeInOrderOfPreference)
{
    const auto &c = GetParam();
    ApiException::FromResponseOptions options;
    // Left untouched when the case has no fallback code, so the default of the options is
    // exercised as well.
    if (c.fallbackCode)
        options.fallbackCode = QString::fromUtf8(c.fallbackCode);
    const auto error = ApiException::fromResponse(QString::fromUtf8(c.body), QStringLiteral("Fallback text"),
                                                  c.status, options);
    EXPECT_EQ(error.statusCode(), c.status);
    EXPECT_EQ(error.message().toStdString(), c.message);
    // A null code is compared as nullopt, so an error that holds an empty code instead of none
    // would fail.
    EXPECT_EQ(error.code(), c.code ? std::optional<QString>(QString::fromUtf8(c.code)) : std::nullopt);
    EXPECT_EQ(error.safeDisplayMessage().toStdString(), c.safeMessage);
    // The body is kept as received, even when it is not JSON. An empty body is kept as an empty
    // string and does not count as absent.
    EXPECT_EQ(error.body(), QString::fromUtf8(c.body));
}

// Text inside the error object, message or diagnostics, wins over the top-level message, blank
// text is passed over, and the caller's fallback comes last. An error given as bare text also
// serves as the code if it looks like one: "LEGAL_ACCEPTANCE_REQUIRED" replaces FALLBACK, while
// "Access denied" holds a blank and leaves FALLBACK in place. A numeric code of 42 is read as the
// text "42". A body that is an array has no members to read, so its inner message is ignored.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ApiFromResponse,
    ::testing::Values(
        FromResponseCase{"ErrorObjectMessage422", 422,
                         R"({"error":{"message":"Choose a later date","code":"X_1"},"message":"top"})",
                         nullptr, "Choose a later date", "X_1", "Choose a later date"},
        FromResponseCase{"SameBodyWith500", 500, R"({"error":{"message":"Choose a later date"}})", nullptr,
                         "Choose a later date", nullptr, "A server error occurred. Please try again later."},
        FromResponseCase{"DiagnosticsBeforeTopLevelMessage", 400,
                         R"({"error":{"diagnostics":"  Field is missing  "},"message":"top level"})", nullptr,
                         "Field is missing", nullptr, "Field is missing"},
        FromResponseCase{"BlankErrorMessageFallsToTopLevel", 409,
                         R"({"error":{"message":"   "},"message":"Top level words","code":"TOP"})", nullptr,
                         "Top level words", "TOP", "Top level words"},
        FromResponseCase{"ErrorTextIsACode", 403, R"({"error":"LEGAL_ACCEPTANCE_REQUIRED"})", "FALLBACK",
                         "LEGAL_ACCEPTANCE_REQUIRED", "LEGAL_ACCEPTANCE_REQUIRED",
                         "Legal agreement acceptance is required before continuing."},
        FromResponseCase{"ErrorTextOfTwoWords", 403, R"({"error":"Access denied"})", "FALLBACK",
                         "Access denied", "FALLBACK", "You do not have permission to perform this action."},
        FromResponseCase{"BlankErrorTextLeavesTheFallback", 400, R"({"error":"  "})", nullptr,
                         "Fallback text", nullptr, "Fallback text"},
        FromResponseCase{"ErrorTextOfWordsShownOn400", 400, R"({"error":"Pick a clinic first"})", nullptr,
                         "Pick a clinic first", nullptr, "Pick a clinic first"},
        FromResponseCase{"NumericCodeAsText", 400, R"({"code":42,"message":"Plain words here"})", nullptr,
                         "Plain words here", "42", "Plain words here"},
        FromResponseCase{"NotJson", 502, "<html>Bad gateway</html>", nullptr, "Fallback text", nullptr,
                         "The server is temporarily unavailable. Please try again."},
        // The caller's fallback is its own wording, so on 400 it may be shown.
        FromResponseCase{"JsonArray", 400, R"([{"message":"x y"}])", nullptr, "Fallback text", nullptr,
                         "Fallback text"},
        FromResponseCase{"EmptyBody", 404, "", "NOT_FOUND", "Fallback text", "NOT_FOUND",
                         "The requested resource was not found."},
        // What the bounded reader refuses is plain text here, not a document.
        FromResponseCase{"RepeatedKeyIsNotJson", 400, R"({"message":"Shown words","message":"Hidden words"})",
                         nullptr, "Fallback text", nullptr, "Fallback text"},
        FromResponseCase{"DeepNestingIsNotJson", 400, kDeepBody.c_str(), nullptr, "Fallback text", nullptr,
                         "Fallback text"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ApiFromResponseOptions, BodyAndMetadataAreKeptOnlyWhenAsked)
{
    // The code sits inside the error object and the documents beside it, so the test can tell the
    // metadata apart from the code.
    const QString body =
        QStringLiteral(R"({"error":{"code":"LEGAL_ACCEPTANCE_REQUIRED"},"documents":["eula"]})");
    // No options are passed, which shows that body and metadata are kept by default.
    const auto kept = ApiException::fromResponse(body, QStringLiteral("Fallback"), 403);
    EXPECT_EQ(kept.body(), body);
    EXPECT_EQ(kept.metadata().at("documents"), nlohmann::ordered_json::array({"eula"}));

    const auto dropped = ApiException::fromResponse(
        body, QStringLiteral("Fallback"), 403,
        {.fallbackCode = std::nullopt, .includeBody = false, .includeMetadata = false});
    // Absent, as opposed to an empty string, which would mean that an empty body was received.
    EXPECT_EQ(dropped.body(), std::nullopt);
    EXPECT_TRUE(dropped.metadata().empty());
    // The code is still read from the body although neither the body nor the metadata is kept, so
    // callers can branch on it without holding the response.
    EXPECT_EQ(dropped.code(), QStringLiteral("LEGAL_ACCEPTANCE_REQUIRED"));

    // The three parts are status, headers and body. This overload takes the status from the
    // response, so the caller does not pass one.
    const HttpResponse response{429, {}, R"({"message":"Slow down please"})"};
    const auto fromResponse = ApiException::fromResponse(response, QStringLiteral("Fallback"));
    EXPECT_EQ(fromResponse.statusCode(), 429);
    EXPECT_EQ(fromResponse.message(), QStringLiteral("Slow down please"));
}

TEST(ApiTextForm, NamesStatusCodeAndMessageButWithholdsTheBody)
{
    // The body counts 18 characters once the backslashes of the literal are gone. The text form
    // gives that length in place of the contents, so the patient's name does not reach whatever
    // prints the error.
    const ApiException withBody(500, QStringLiteral("Server broke"), QStringLiteral("{\"patient\":\"Jane\"}"),
                                QStringLiteral("E_1"));
    EXPECT_EQ(withBody.toString(), QStringLiteral("ApiException(statusCode: 500, code: E_1, message: Server "
                                                  "broke, body: <18 characters withheld>)"));
    // Code that catches it as std::exception and prints what() therefore gets the withheld form
    // too.
    EXPECT_EQ(QString::fromUtf8(withBody.what()), withBody.toString());
    // A missing code and a missing body are both written as null, which keeps the same four fields
    // in every text.
    EXPECT_EQ(ApiException(0, QStringLiteral("m")).toString(),
              QStringLiteral("ApiException(statusCode: 0, code: null, message: m, body: null)"));
}

TEST(ApiUserMessage, SafeMessageForApiErrorsAndTheGenericSentenceOtherwise)
{
    EXPECT_EQ(ApiException::userMessage(std::make_exception_ptr(ApiException(404, QStringLiteral("x")))),
              QStringLiteral("The requested resource was not found."));
    // The text of a foreign exception is dropped altogether, so an internal name such as
    // "SocketException" is not shown to the user.
    EXPECT_EQ(ApiException::userMessage(std::make_exception_ptr(std::runtime_error("SocketException"))),
              QString::fromUtf8(unexpected));
    // A thrown int does not derive from std::exception, so handling that type alone would let it
    // escape from userMessage().
    EXPECT_EQ(ApiException::userMessage(std::make_exception_ptr(42)), QString::fromUtf8(unexpected));
}

} // namespace
} // namespace np
