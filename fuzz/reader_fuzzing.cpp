/*
 * Shared ground for the fuzz targets: it turns raw bytes into a JSON value or an HTTP answer, runs
 * a reader on them and judges how the reader ends. A target passes its checks as a callable to
 * runReader, which sorts an escaping exception by type against the expected mask. Anything outside
 * the mask, like a check that fails inside the callable, ends in fail, which aborts the process.
 */
#include "fuzz/reader_fuzzing.h"

#include "app/auth/auth_exceptions.h"
#include "app/net/api_exception.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace np::fuzzing {
namespace {

bool tolerateJsonErrors()
{
    // Read once, at the first call; a later change of the environment has no effect. Only the
    // exact text "1" turns it on.
    static const bool tolerate = [] {
        const char *value = std::getenv("NP_FUZZ_TOLERATE_JSON_ERRORS");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return tolerate;
}

// NP_FUZZ_TRACE=1 prints what each reader made of an input: handy when
// writing seeds, which should reach the end of the reader.
bool trace()
{
    static const bool enabled = [] {
        const char *value = std::getenv("NP_FUZZ_TRACE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

void traceOutcome(const char *reader, const char *outcome, const char *detail)
{
    // detail must not be null: its first character decides whether the ": " is printed.
    if (trace())
        std::fprintf(stderr, "%s: %s%s%s\n", reader, outcome, detail[0] ? ": " : "", detail);
}

} // namespace

std::optional<nlohmann::ordered_json> parseJson(const uint8_t *data, size_t size)
{
    // A view, not a copy: data must stay valid until the parse returns.
    const QByteArrayView bytes(data, qsizetype(size));
    return tryParseJsonDocument(bytes, HttpResponse::jsonLimits);
}

HttpResponse jsonAnswer(const uint8_t *data, size_t size, int status)
{
    HttpResponse response;
    response.status = status;
    response.headers.insert("content-type", "application/json");
    // This constructor copies the bytes, so the answer does not depend on the input buffer
    // afterwards.
    response.body = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
    return response;
}

void runReader(const char *reader, unsigned expected, void (*call)(const void *), const void *context)
{
    // The first matching handler wins, so the std::exception one must stay below the nlohmann one,
    // whose type derives from it.
    try {
        call(context);
        traceOutcome(reader, "accepted", "");
    } catch (const FormatException &error) {
        traceOutcome(reader, "refused", error.what());
        // With FormatError | FlowError the mask is 1 | 4 = 5: a FormatException gives 5 & 1 = 1
        // and passes, an ApiException gives 5 & 8 = 0 and fails.
        if (!(expected & FormatError))
            fail(reader, std::string("FormatException escaped: ") + error.what());
    } catch (const AccountPersonaApiException &error) {
        traceOutcome(reader, "refused", error.what());
        if (!(expected & PersonaApiError))
            fail(reader, std::string("AccountPersonaApiException escaped: ") + error.what());
    } catch (const AuthFlowException &error) {
        traceOutcome(reader, "refused", error.what());
        if (!(expected & FlowError))
            fail(reader, std::string("AuthFlowException escaped: ") + error.what());
    } catch (const ApiException &error) {
        traceOutcome(reader, "refused", error.what());
        if (!(expected & ApiError))
            fail(reader, std::string("ApiException escaped: ") + error.what());
    } catch (const nlohmann::ordered_json::exception &error) {
        if (!tolerateJsonErrors())
            fail(reader, std::string("raw nlohmann::json exception escaped: ") + error.what());
    } catch (const std::exception &error) {
        fail(reader, std::string("unexpected exception escaped: ") + error.what());
    } catch (...) {
        fail(reader, "an exception of unknown type escaped");
    }
}

// Aborting rather than throwing keeps the handlers in runReader, or in a target, from swallowing
// the finding.
void fail(const char *reader, const std::string &what)
{
    std::fprintf(stderr, "\n%s: %s\n", reader, what.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace np::fuzzing
