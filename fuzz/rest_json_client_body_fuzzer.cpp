// The body reader of the plain REST answer rules: the declared charset, the JSON
// object, and the error raised for a failed status. The first byte picks the
// status and the content type; the rest is the body.

#include "app/net/http_response.h"
#include "app/session/rest_json_client.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

namespace {

constexpr char kReader[] = "RestJsonClient::handleResponse";

const QByteArray kContentTypes[] = {
    "application/json",
    "application/json; charset=utf-8",
    "application/json; charset=\"us-ascii\"",
    "text/plain; charset=iso-8859-1",
    "",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const RateLimitMonitor monitor;
    HttpResponse response = jsonAnswer(data + 1, size - 1);
    const unsigned choice = data[0];
    response.status = (choice & 0x80) != 0 ? 403 : 200;
    const QByteArray &type = kContentTypes[(choice & 0x7f) % std::size(kContentTypes)];
    if (type.isEmpty())
        response.headers.remove("content-type");
    else
        response.headers.insert("content-type", type);
    runReader(kReader, FormatError | ApiError, [&] {
        const nlohmann::ordered_json body = RestJsonClient::handleResponse(response, monitor);
        if (!body.is_object())
            fail(kReader, "a body that is not an object");
        if (response.status != 200)
            fail(kReader, "a failed status read as a body");
    });
    return 0;
}
