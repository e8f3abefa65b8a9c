#pragma once

#include "tests/workspace/workspace_gateway_fixture.h"

#include "app/workspace/draft_controller.h"
#include "app/workspace/note_exchange_controller.h"
#include "tests/support/contract_fault.h"
#include "tests/support/run_task.h"
#include "tests/support/workspace_contract.h"
#include "tests/support/workspace_contract_detail.h"

#include <gtest/gtest.h>

#include <memory>

namespace np::test {

// A draft controller that can be handed another version of its note, as a
// reload or another session's save would.
class AdoptingDraftController : public CanonicalDraftController {
public:
    using CanonicalDraftController::adoptWorkspace;
    using CanonicalDraftController::CanonicalDraftController;
};

// A signed note of the demo workspace opened by a signed-in clinician, as
// the workspace route opens it, on the manual clock. "cn-signed" has both
// exchange documents ready; `signFresh` signs the demo draft elsewhere, so
// that its documents are still being prepared, and holds that preparation.
class ExchangeTest : public WorkspaceGatewayTest {
public:
    inline static const QString kSigned = QStringLiteral("cn-signed");
    inline static const QString kFresh = QStringLiteral("cn-ambient-draft");
    inline static const QString kCcdaUnsupported = QStringLiteral("cn-signed-ccda-unsupported");

    void SetUp() override
    {
        WorkspaceGatewayTest::SetUp();
        if (IsSkipped())
            return;
        contract = installDemoWorkspace().workspace;
        signInClinician();
    }

    void TearDown() override
    {
        if (exchange)
            exchange->dispose();
        backend.clearFaults();
        backend.releaseHeld();
        settle();
        exchange.reset();
        if (draft)
            draft->dispose();
        draft.reset();
        WorkspaceGatewayTest::TearDown();
    }

    static QString exchangePath(const QString &noteId, const QString &rest = {})
    {
        return QStringLiteral("/api/v2/notes/") + noteId + QStringLiteral("/workspace/exchange") + rest;
    }

    void signFresh()
    {
        ASSERT_TRUE(contract->holdExchange(kFresh));
        ASSERT_TRUE(contract->signElsewhere(kFresh));
    }

    // The note's draft controller, loaded.
    AdoptingDraftController &openDraft(const QString &noteId)
    {
        const bool fresh = noteId == kFresh;
        const bool third = noteId == kCcdaUnsupported;
        const QString patient = third ? QStringLiteral("patient-3") : QStringLiteral("patient-1");
        const QString encounter = fresh   ? QStringLiteral("enc-1")
                                  : third ? QStringLiteral("enc-old-3")
                                          : QStringLiteral("enc-old-1");
        gateway = SessionCanonicalWorkspaceGateway::create(*container, backend.origin(), patient, encounter,
                                                           QStringLiteral("org-demo"));
        draft = std::make_unique<AdoptingDraftController>(gateway, noteId);
        runTask(draft->load());
        EXPECT_TRUE(draft->workspace().has_value());
        return *draft;
    }

    // The exchange controller of the note's loaded document, before any read.
    CanonicalNoteExchangeController &open(const QString &noteId)
    {
        openDraft(noteId);
        exchange = std::make_unique<CanonicalNoteExchangeController>(*draft, gateway, *draft->workspace());
        return *exchange;
    }

    // After a timer fired: until the read it started has been answered.
    void waitIdle()
    {
        EXPECT_TRUE(spinUntil([this] { return !exchange->isBusy(); }));
        settle();
    }

    void failExchangeWith(int status, const char *code, const QString &path, int times = 1)
    {
        ContractFault fault =
            ContractFault::answer(workspace_detail::exportFailure(status, code, "Refused for the test"));
        fault.times = times;
        backend.injectFault("POST", path, fault);
    }

    CanonicalExchangeState state(CanonicalExportFormat format) const
    {
        return exchange->status()->channel(format).state();
    }

    std::shared_ptr<WorkspaceContract> contract;
    std::shared_ptr<SessionCanonicalWorkspaceGateway> gateway;
    std::unique_ptr<AdoptingDraftController> draft;
    std::unique_ptr<CanonicalNoteExchangeController> exchange;
};

} // namespace np::test
