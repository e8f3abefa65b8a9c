/*
 * Runs the chart's fetch functions against a fake backend and checks which token each request
 * carried. The test signs in, makes one call with the first token, then has the backend refuse
 * that token, so the next call must refresh and send itself again.
 */
#include "app/auth/token_session_cache.h"
#include "app/encounters/encounter_service.h"
#include "app/encounters/note_service.h"
#include "app/encounters/note_type_service.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

// The entry points the chart calls: a signed-in application whose session
// guard supplies the token, on the same backend as the encounters contract.
class GuardedEncounterCalls : public SessionManagerTest {
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it is checked here before
        // the backend and core are used.
        if (IsSkipped())
            return;
        encounters = installEncountersContract(backend);
        core->sessionCache().setEnabled(true);
    }

    QStringList tokensOn(const QString &path) const
    {
        QStringList tokens;
        for (const auto &request : backend.requests()) {
            // The cut of seven characters removes "Bearer ", leaving the token. A request without
            // the header adds an empty entry, so the list's size still equals the number of
            // requests to the path.
            if (request.path == path)
                tokens << QString::fromUtf8(request.header("authorization").value_or(QByteArray()).mid(7));
        }
        return tokens;
    }

    std::shared_ptr<EncountersContract> encounters;
};

TEST_F(GuardedEncounterCalls, CarryTheSessionsTokenAndRetryOnceWithARefreshedOne)
{
    signIn();
    const QString first = AuthService::accessToken().value_or(SecretText()).reveal();
    const QList<Encounter> open = runTask(fetchEncountersForPatient(*container, QStringLiteral("patient-1")));
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open[0].id, QStringLiteral("enc-1"));
    EXPECT_EQ(tokensOn(QStringLiteral("/api/v2/encounters/patient/patient-1")), QStringList{first});

    // From here just the first token is refused. One refused request, one refresh and one accepted
    // request give the two entries below.
    encounters->setTokenCheck([first](const QString &token) { return token != first; });
    const QList<Note> notes = runTask(fetchNotesForPatient(*container, QStringLiteral("patient-1")));
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[0].id, QStringLiteral("note-1"));
    const QStringList sent = tokensOn(QStringLiteral("/api/v2/notes/patient/patient-1"));
    ASSERT_EQ(sent.size(), 2) << "refused once, then sent again";
    EXPECT_EQ(sent[0], first);
    EXPECT_EQ(sent[1], AuthService::accessToken().value_or(SecretText()).reveal());
    EXPECT_EQ(refreshRequests(), 1);

    const QList<NoteType> types = runTask(getNoteTypes(*container));
    EXPECT_EQ(types.size(), 3);
}

} // namespace
} // namespace np::test
