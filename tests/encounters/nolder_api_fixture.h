#pragma once

#include "app/encounters/nolder_api.h"
#include "app/net/app_config.h"
#include "tests/support/contract_backend.h"
#include "tests/support/notes_api_contract.h"

#include <gtest/gtest.h>

#include <memory>

namespace np::test {

// The note history client against the notes contract on loopback, on the
// pinned client that trusts only the backend's own certificate. The client
// is handed its token directly: the session guard that supplies it in the
// application is not part of what is tested here.
class NolderApiFixture : public ::testing::Test {
protected:
    NolderApiFixture()
    {
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        AppConfig::setApiOriginForTesting(origin());
        notes = installNotesApiContract(backend);
    }

    ~NolderApiFixture() override
    {
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    QString origin() const { return backend.origin().toString(); }
    const ContractRequest &lastRequest() const { return backend.requests().last(); }
    NolderApi api() const { return createNolderApi(origin(), QStringLiteral("token-9")); }
    NotesApiContract::Note note() const { return *notes->note(QStringLiteral("note-1")); }

    ContractBackend backend;
    std::shared_ptr<NotesApiContract> notes;
};

} // namespace np::test
