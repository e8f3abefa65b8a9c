// Error bodies of the REST answers: the exception the application raises
// for them, and the session guard's check for a demand of legal acceptance.

#include "app/net/api_exception.h"
#include "app/session/session_guard.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "ApiException::fromResponse";

// The caller passes the status it gave to fromResponse, and withMetadata repeats the
// includeMetadata option that was in force.
void check(const ApiException &error, int status, bool withMetadata)
{
    if (error.statusCode() != status)
        fail(kReader, "the status changed");
    if (error.message().isEmpty())
        fail(kReader, "an empty message");
    if (!error.metadata().is_object())
        fail(kReader, "metadata that is not an object");
    // Checked in one direction only: empty metadata is fine when it was wanted, because the body
    // may hold none.
    if (!withMetadata && !error.metadata().empty())
        fail(kReader, "metadata kept against the options");
    if (error.safeDisplayMessage().isEmpty())
        fail(kReader, "an empty display message");
    (void)error.toString();
    (void)SessionGuard::requiresLegalAcceptance(error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The bytes are not parsed as JSON first, so bodies of any kind reach the reader; fromUtf8
    // puts replacement characters where the bytes are not valid UTF-8.
    const QString body = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString fallback = QStringLiteral("The request failed.");
    runReader(kReader, 0, [&] {
        check(ApiException::fromResponse(body, fallback, 403), 403, true);
        // The same body is read again with the body and metadata switched off, to see that the
        // options are obeyed.
        ApiException::FromResponseOptions options;
        options.fallbackCode = QStringLiteral("HTTP_ERROR");
        options.includeBody = false;
        options.includeMetadata = false;
        const ApiException bare = ApiException::fromResponse(body, fallback, 500, options);
        check(bare, 500, false);
        if (bare.body().has_value())
            fail(kReader, "the body kept against the options");
        // A fallback code was supplied, so a code must be present whatever the body says.
        if (!bare.code())
            fail(kReader, "no code, not even the fallback");
    });
    return 0;
}
