/*
 * Checks which sentence a user is shown for a caught failure. One table pairs exception pointers
 * with expected sentences, and one loop passes each pair through sanitizeErrorForDisplay twice,
 * without and with a lead-in. The failures are exception objects built in place, errors the JSON
 * reader really raises, a thrown value that is no exception object, and a null pointer.
 */
#include "app/net/api_exception.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/cleartext_http_blocked_exception.h"
#include "app/net/http_transport_exception.h"
#include "app/net/sanitize_error_for_display.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"

#include <gtest/gtest.h>

#include <functional>

namespace np {
namespace {

// Compared character for character with the sanitizer's answer, so a change of wording there has
// to be repeated here.
const char *const network = "Network error. Please check your connection and try again.";
const char *const timeout = "The request timed out. Please try again.";
const char *const tls = "Secure connection failed. Please try again.";
const char *const format = "Invalid data format. Please try again.";
const char *const unexpected = "An unexpected error occurred. Please try again.";
const char *const tooLarge = "The response was too large to read.";

// What the bounded reader raises for each kind of document it refuses.
std::exception_ptr jsonReaderError(QByteArrayView document, qsizetype cap = 64)
{
    try {
        const auto parsed = parseJsonDocument(document, cap);
        (void)parsed;
    } catch (...) {
        // The pointer keeps the exception alive after the handler ends, so it can sit in the table
        // until the loop reads it.
        return std::current_exception();
    }
    // An accepted document gives null. The sanitizer answers null with the unexpected sentence, so
    // a row that wants the format sentence fails if the reader lets its document through.
    return nullptr;
}

// A failure that only knows how to display itself.
struct DisplayOnly : SafeDisplayException {
    // The sanitizer cannot know a type local to this test, so its row passes only if the base
    // class alone is enough to have the text shown.
    QString safeDisplayMessage() const override { return QStringLiteral("Shown as is."); }
};

TEST(Sanitize, ChoosesTheSentenceByTheKindOfFailure)
{
    using Kind = HttpTransportException::Kind;
    // Near-identical rows mark the borders between cases. Status 0 with the network text is
    // unexpected on its own and becomes a network error only with the code NETWORK_REQUEST_FAILED;
    // the same code with status 500 gives the server sentence. The runtime_error rows share one
    // type, so only their text tells them apart, and text that is not recognised must not reach
    // the user.
    const std::vector<std::pair<std::exception_ptr, const char *>> cases = {
        {std::make_exception_ptr(ApiException(0, QString::fromUtf8(network))), unexpected},
        {std::make_exception_ptr(ApiException(422, QStringLiteral("Plain words for you"))),
         "Plain words for you"},
        {std::make_exception_ptr(CanonicalWorkspaceException(404)),
         "This draft is unavailable in your current clinical workspace."},
        {std::make_exception_ptr(DisplayOnly()), "Shown as is."},
        {std::make_exception_ptr(FormatException(QStringLiteral("bad key 'x'"))), format},
        {jsonReaderError("{oops"), format},
        {jsonReaderError(R"({"a":1,"a":2})"), format},
        {jsonReaderError(R"({"a":"a long value"})", 8), format},
        {jsonReaderError(QByteArray(40, '[') + QByteArray(40, ']')), format},
        {std::make_exception_ptr(HttpTransportException(Kind::Network)), network},
        {std::make_exception_ptr(HttpTransportException(Kind::Aborted)), network},
        {std::make_exception_ptr(HttpTransportException(Kind::ClientClosed)), network},
        {std::make_exception_ptr(HttpTransportException(Kind::Timeout)), timeout},
        {std::make_exception_ptr(HttpTransportException(Kind::TlsHandshake)), tls},
        {std::make_exception_ptr(HttpTransportException(Kind::BodyTooLarge)), tooLarge},
        {std::make_exception_ptr(HttpTransportException(Kind::RedirectRefused)), network},
        {std::make_exception_ptr(CleartextHttpBlockedException(QUrl(QStringLiteral("http://x.example")))),
         network},
        {std::make_exception_ptr(ApiException(0, QString::fromUtf8(network), std::nullopt,
                                              QStringLiteral("NETWORK_REQUEST_FAILED"))),
         network},
        {std::make_exception_ptr(
             ApiException(500, QStringLiteral("x"), std::nullopt, QStringLiteral("NETWORK_REQUEST_FAILED"))),
         "A server error occurred. Please try again later."},
        {std::make_exception_ptr(std::runtime_error("SocketException: Connection refused")), network},
        {std::make_exception_ptr(std::runtime_error("ClientException: closed")), network},
        {std::make_exception_ptr(std::runtime_error("TimeoutException after 0:00:20")), timeout},
        {std::make_exception_ptr(std::runtime_error("HandshakeException: CERTIFICATE_VERIFY_FAILED")), tls},
        {std::make_exception_ptr(std::runtime_error("TlsException: bad record")), tls},
        {std::make_exception_ptr(std::runtime_error("ResponseTooLargeException: over the cap")), tooLarge},
        {std::make_exception_ptr(std::runtime_error("patient Jane Doe not found")), unexpected},
        {std::make_exception_ptr(std::invalid_argument("Cleartext HTTP URLs are not allowed.")), unexpected},
        {std::make_exception_ptr(42), unexpected},
        {nullptr, unexpected},
    };
    for (const auto &[error, expected] : cases) {
        // Converting to std::string makes this compare characters; two char pointers would be
        // compared by address.
        EXPECT_EQ(sanitizeErrorForDisplay(error).toStdString(), expected);
        // The lead-in is passed without a full stop. "Could not save" with a time-out becomes
        // "Could not save. The request timed out. Please try again."
        EXPECT_EQ(sanitizeErrorForDisplay(error, QStringLiteral("Could not save")).toStdString(),
                  std::string("Could not save. ") + expected);
    }
}

} // namespace
} // namespace np
