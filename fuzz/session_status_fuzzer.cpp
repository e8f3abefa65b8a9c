// Answers of the sign-in session status poll.

#include "app/auth/auth_http_client.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "AuthHttpClient::parseSessionStatus";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    // Decoding and parsing share one run, so a FormatException or AuthFlowException from either
    // ends the input quietly.
    runReader(kReader, FormatError | FlowError, [&] {
        const AuthSessionStatus status = AuthHttpClient::parseSessionStatus(AuthHttpClient::decodeJson(body));
        if (status.isReady() && status.isError())
            fail(kReader, "ready and failed at once");
        // Comparing the two booleans catches both directions at once: tokens while not ready, and
        // ready without tokens.
        if (status.tokens.has_value() != status.isReady())
            fail(kReader, "tokens without a ready status, or a ready status without tokens");
        if (status.tokens && status.tokens->accessToken.isEmpty())
            fail(kReader, "ready without an access token");
        // One-way: an error status without a message passes.
        if (status.message && !status.isError())
            fail(kReader, "a message on a status that is not an error");
    });
    return 0;
}
