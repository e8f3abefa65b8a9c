// Successful answers of the persona calls (current persona and switch): the
// whole body, decoding included. Only the one invalid-answer error may leave.

#include "app/auth/auth_http_client.h"
#include "fuzz/persona_state_checks.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "AuthHttpClient::parsePersonaResponse";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    runReader(kReader, PersonaApiError, [&] {
        try {
            checkPersonaState(kReader, AuthHttpClient::parsePersonaResponse(body));
        } catch (const AccountPersonaApiException &error) {
            if (error.statusCode() != 503 || error.code() != QLatin1String("account_persona_response_invalid")
                || error.reauthRequired())
                fail(kReader, "an invalid answer gave another error: " + error.code().toStdString());
            throw;
        }
    });
    return 0;
}
