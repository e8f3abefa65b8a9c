// The legal acceptance status and the answer to an acceptance.

#include "app/legal/eula_service.h"
#include "app/net/http_response.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

// One response built from the input is read as two different documents, a status and an acceptance
// result, each in its own runReader call with its own reader name. json() is called inside each
// lambda, so whatever it throws is raised under runReader too. In both results each listed
// document must be a JSON object; an empty list passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const HttpResponse response = jsonAnswer(data, size);
    runReader("LegalAcceptanceStatus::fromJson", FormatError, [&] {
        const LegalAcceptanceStatus status = LegalAcceptanceStatus::fromJson(response.json());
        for (const auto &document : status.currentDocuments) {
            if (!document.is_object())
                fail("LegalAcceptanceStatus::fromJson", "a current document that is not an object");
        }
    });
    runReader("LegalAcceptanceResult::fromJson", FormatError, [&] {
        const LegalAcceptanceResult result = LegalAcceptanceResult::fromJson(response.json());
        for (const auto &document : result.documents) {
            if (!document.is_object())
                fail("LegalAcceptanceResult::fromJson", "an accepted document that is not an object");
        }
    });
    return 0;
}
