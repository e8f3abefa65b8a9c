/*
 * Runs DictationApiService on the signed-in session of SessionManagerTest and checks which access
 * token its requests carry. A draft goes out with the token from sign-in; then the fake backend
 * stops accepting that token, so the next call must refresh it and be sent again. Sign-in comes
 * before the service is used, as both expected tokens are read from AuthService.
 */
#include "app/dictation/dictation_api_service.h"
#include "app/identity/auth_service.h"
#include "app/session/authorized_client.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/dictation_contract.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/signature_contract.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

// The service on the session's own runner: the guard supplies the token of
// the signed-in clinician and refreshes it once when the server refuses it.
class DictationApiOnTheSession : public SessionManagerTest {
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the
        // contracts would still be installed.
        if (IsSkipped())
            return;
        dictation = installDictationContract(backend, installEncountersContract(backend),
                                             installSignatureContract(backend));
    }

    std::shared_ptr<DictationContract> dictation;
};

TEST_F(DictationApiOnTheSession, CarriesTheSessionsTokenAndRetriesOnceWithARefreshedOne)
{
    signIn();
    const DictationApiService api(
        DictationApiService::guardedRunner(*container->read(authorizedClientProvider)));
    const QString first = AuthService::accessToken().value_or(SecretText()).reveal();
    const Note note = runTask(api.createDraft(QStringLiteral("enc-1"), QStringLiteral("patient-1")));
    EXPECT_EQ(backend.requests().last().bearerToken(), first);

    // The old token now maps to no user, while another resolves to the demo clinician, so the call
    // can succeed only after a refresh.
    dictation->setTokenHolder([first](const QString &token) -> std::optional<QString> {
        if (token == first)
            return std::nullopt;
        return SignatureContract::demoClinicianId();
    });
    const DictationStreamSession session = runTask(api.issueStreamSession(QStringLiteral("enc-1"), note.id));
    EXPECT_FALSE(session.sessionId.isEmpty());
    EXPECT_EQ(refreshRequests(), 1);
    const QString refreshed = AuthService::accessToken().value_or(SecretText()).reveal();
    EXPECT_NE(refreshed, first);
    EXPECT_EQ(backend.requests().last().bearerToken(), refreshed);
}

} // namespace
} // namespace np::test
