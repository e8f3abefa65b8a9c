// Error answers of the persona calls. The first two bytes are the status,
// the rest the body; building the error must never fail.

#include "app/auth/auth_http_client.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "AuthHttpClient::buildPersonaException";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int status = (int(data[0]) << 8) | int(data[1]);
    const QByteArray body(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    runReader(kReader, 0, [&] {
        const AccountPersonaApiException error = AuthHttpClient::buildPersonaException(status, body);
        if (error.statusCode() != status)
            fail(kReader, "the error does not carry the answer's status");
        if (error.code().isEmpty() || error.code() != error.code().trimmed())
            fail(kReader, "empty or untrimmed code");
        if (error.message().isEmpty() || error.message() != error.message().trimmed())
            fail(kReader, "empty or untrimmed message");
        if (status == 401 && !error.reauthRequired())
            fail(kReader, "401 without reauthRequired");
    });
    return 0;
}
