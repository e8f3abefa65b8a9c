// Both readers of the account persona state: the stored form kept in the
// credential store and the "data" object of the server's persona answers.

#include "app/identity/account_persona_state.h"
#include "fuzz/persona_state_checks.h"
#include "fuzz/reader_fuzzing.h"

using namespace np;
using namespace np::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto json = parseJson(data, size);
    if (!json)
        return 0;
    runReader("AccountPersonaState::fromStoredJson", FormatError, [&] {
        checkPersonaState("AccountPersonaState::fromStoredJson", AccountPersonaState::fromStoredJson(*json));
    });
    runReader("AccountPersonaState::fromApiJson", FormatError, [&] {
        checkPersonaState("AccountPersonaState::fromApiJson", AccountPersonaState::fromApiJson(*json));
    });
    return 0;
}
