// Token answers of the sign-in API (exchange and refresh), through the same
// decoding the client applies to their bodies.

#include "app/auth/auth_http_client.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "AuthHttpClient::parseTokenResponse";

// The lifetime the reader should have looked at: the top-level name, else
// the same name inside "tokens", else its camel-case spelling there.
const nlohmann::ordered_json &expiryValue(const nlohmann::ordered_json &document)
{
    static const nlohmann::ordered_json none;
    const auto member = [](const nlohmann::ordered_json &object,
                           const char *key) -> const nlohmann::ordered_json & {
        if (!object.is_object())
            return none;
        const auto found = object.find(key);
        return found == object.end() ? none : *found;
    };
    const auto &tokens = member(document, "tokens");
    for (const auto *value :
         {&member(document, "expires_in"), &member(tokens, "expires_in"), &member(tokens, "expiresIn")}) {
        if (!value->is_null())
            return *value;
    }
    return none;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    runReader(kReader, FormatError | FlowError, [&] {
        const auto document = AuthHttpClient::decodeJson(body);
        if (!document.is_object())
            fail(kReader, "decodeJson gave something other than an object");
        const TokenResponse tokens = AuthHttpClient::parseTokenResponse(document);
        if (tokens.accessToken.isEmpty())
            fail(kReader, "accepted an answer without an access token");
        if (tokens.user && !tokens.user->is_object())
            fail(kReader, "user is not an object");
        // However large, a lifetime the server sent as a non-negative number
        // must never turn into a negative one (an expired token).
        const auto &expiry = expiryValue(document);
        if (expiry.is_number() && expiry >= 0 && tokens.expiresIn && *tokens.expiresIn < 0)
            fail(kReader, "a non-negative lifetime read as negative: " + expiry.dump());
    });
    return 0;
}
