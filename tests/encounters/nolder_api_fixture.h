#pragma once

#include "app/encounters/nolder_api.h"
#include "app/identity/auth_service.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/contract_backend.h"
#include "tests/support/notes_api_contract.h"

#include <gtest/gtest.h>

#include <memory>

namespace np::test {

// The note history client against the notes contract on loopback, on the
// pinned connection that trusts only the backend's own certificate, for a
// signed-in clinician: the session supplies the token as the application's
// does.
class NolderApiFixture : public SessionManagerTest {
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        notes = installNotesApiContract(backend);
        signIn();
    }

    QString origin() const { return backend.origin().toString(); }
    const ContractRequest &lastRequest() const { return backend.requests().last(); }
    NolderApi api() const { return createNolderApi(*container); }
    NotesApiContract::Note note() const { return *notes->note(QStringLiteral("note-1")); }
    static QByteArray bearer()
    {
        return "Bearer " + AuthService::accessToken().value_or(SecretText()).reveal().toUtf8();
    }

    std::shared_ptr<NotesApiContract> notes;
};

} // namespace np::test
