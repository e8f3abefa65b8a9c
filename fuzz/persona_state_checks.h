#pragma once

namespace np {
struct AccountPersonaState;
}

namespace np::fuzzing {

// Ends the run when a state the reader accepted breaks one of the promises
// every state makes, or when its stored form does not read back as itself.
void checkPersonaState(const char *reader, const AccountPersonaState &state);

} // namespace np::fuzzing
