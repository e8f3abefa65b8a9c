/*
 * Holds an accepted persona state to a set of rules, first field by field and then by a round trip
 * through its stored JSON. The reader name passed in only labels the message. A broken rule goes
 * to fail, which aborts, so the first one found ends the run.
 */
#include "fuzz/persona_state_checks.h"

#include "app/identity/account_persona_state.h"
#include "fuzz/reader_fuzzing.h"

#include <exception>
#include <string>

namespace np::fuzzing {

void checkPersonaState(const char *reader, const AccountPersonaState &state)
{
    if (state.activeRole.isEmpty() || state.activeRole != state.activeRole.trimmed().toLower())
        fail(reader, "active role is empty or not trimmed lower case: " + state.activeRole.toStdString());
    // One-way: a patient role under another mode passes here.
    if (state.activePersona == AccountPersona::patient && state.activeRole != QLatin1String("patient"))
        fail(reader, "patient mode with another role");
    if (state.personaVersion < 1)
        fail(reader, "persona version below 1");
    if (state.npSessionId.isEmpty() || state.npSessionId != state.npSessionId.trimmed())
        fail(reader, "session reference is empty or not trimmed");
    for (qsizetype i = 0; i < state.availablePersonas.size(); ++i) {
        if (state.availablePersonas[i] == AccountPersona::pending)
            fail(reader, "pending among the available modes");
        // indexOf gives the first position of a mode, so a mode at 0 and again at 2 fails when i
        // is 2, since 0 != 2.
        if (state.availablePersonas.indexOf(state.availablePersonas[i]) != i)
            fail(reader, "a mode is listed twice");
    }
    // Pending is exempt because the loop above refuses it as a list entry.
    if (state.activePersona != AccountPersona::pending
        && !state.availablePersonas.contains(state.activePersona))
        fail(reader, "the active mode is not available");
    if (state.sessionIssuedAt && state.sessionExpiresAt && *state.sessionExpiresAt <= *state.sessionIssuedAt)
        fail(reader, "session expires before it was issued");

    // The stored form is what the credential store keeps between runs: it
    // must read back as the very same state.
    try {
        const AccountPersonaState again = AccountPersonaState::fromStoredJson(state.toJson());
        if (!(again == state))
            fail(reader, "stored form reads back differently: " + state.toJson().dump());
    } catch (const std::exception &error) {
        // fail aborts instead of throwing, so what lands here comes from writing or reading the
        // stored form, not from the mismatch above.
        fail(reader,
             std::string("stored form does not read back: ") + error.what() + " in " + state.toJson().dump());
    }
}

} // namespace np::fuzzing
