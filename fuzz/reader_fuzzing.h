#pragma once

#include "app/net/http_response.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace np::fuzzing {

// The failures a reader may report for a document it refuses. Anything else
// that leaves a reader is a fault and ends the run.
enum Expected : unsigned {
    FormatError = 1u << 0,     // FormatException
    PersonaApiError = 1u << 1, // AccountPersonaApiException
    FlowError = 1u << 2,       // AuthFlowException
    ApiError = 1u << 3,        // ApiException
};

// The bytes as a JSON value, read as the application reads every outside
// document (the bounded reader, any root), or none when that reader refuses
// them; such input is dropped at once instead of reaching the reader.
std::optional<nlohmann::ordered_json> parseJson(const uint8_t *data, size_t size);

// The bytes as an answer of status 200 with a JSON content type.
HttpResponse jsonAnswer(const uint8_t *data, size_t size, int status = 200);

// Runs one reader. The expected failures end the input quietly; a raw
// nlohmann::json::exception is a reader that forgot a type check and ends the
// run like any other escape, unless NP_FUZZ_TOLERATE_JSON_ERRORS=1 asks to
// keep going (to measure the rest of a target while such a fault is open).
void runReader(const char *reader, unsigned expected, void (*call)(const void *), const void *context);

template<typename Call>
void runReader(const char *reader, unsigned expected, const Call &call)
{
    runReader(
        reader, expected, [](const void *context) { (*static_cast<const Call *>(context))(); }, &call);
}

// Ends the run with a message: a reader returned a value that breaks its own
// promises.
[[noreturn]] void fail(const char *reader, const std::string &what);

} // namespace np::fuzzing
