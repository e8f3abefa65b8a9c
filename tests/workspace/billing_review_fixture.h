#pragma once

#include "tests/workspace/workspace_gateway_fixture.h"

#include "app/workspace/billing_review_controller.h"
#include "app/workspace/coding_controller.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/sign_off_controller.h"
#include "tests/support/billing_documents.h"
#include "tests/support/contract_fault.h"
#include "tests/support/run_task.h"
#include "tests/support/signature_documents.h"
#include "tests/support/workspace_contract.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace np::test {

// The demo draft opened as Review & sign opens it: the draft controller,
// the coding controller following it with its record settled, and, unless a
// test says otherwise, the sign-off session over the loaded draft. Statement
// saves reach the contract's draft route; a test answers them with
// `answerStatement`. The saved service context starts as office /
// outpatient, established patient, medical decision making.
class BillingReviewTest : public WorkspaceGatewayTest {
public:
    using Json = nlohmann::ordered_json;

    inline static const QString kDraft = QStringLiteral("cn-ambient-draft");
    inline static const QString kDraftRoute = QStringLiteral("/api/v2/notes/{noteId}/workspace");
    inline static const QString kOperationsRoute = kDraftRoute + QStringLiteral("/coding/operations");
    inline static const QString kSignPath = QStringLiteral("/api/v2/notes/cn-ambient-draft/workspace/sign");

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
        closeControllers();
        backend.releaseHeld();
        WorkspaceGatewayTest::TearDown();
    }

    void closeControllers()
    {
        billing.reset();
        if (signOff)
            signOff->dispose();
        if (coding)
            coding->dispose();
        if (draftController)
            draftController->dispose();
        signOff.reset();
        coding.reset();
        draftController.reset();
    }

    QString me() const { return published()->userId(); }

    // Gives the demo draft both statement blocks: the time block with the
    // captured milliseconds given, and each statement saved by `mdmBy` and
    // `timeBy` (none when empty).
    void billDraft(const QString &mdmBy = {}, const QString &timeBy = {}, qint64 captureMs = 600000)
    {
        Json document = *contract->draft(kDraft);
        document["revision"]["schemaVersion"] = "master-note-revision-v3";
        Json mdm = nullptr;
        if (!mdmBy.isEmpty()) {
            mdm = billingMdmAttestation();
            mdm["actorUserId"] = mdmBy.toStdString();
            mdm["serviceContext"]["serviceDate"] = "2026-01-05";
        }
        Json time = nullptr;
        if (!timeBy.isEmpty()) {
            time = billingTimeAttestation();
            time["actorUserId"] = timeBy.toStdString();
        }
        document["revision"]["billingMdmAttestation"] = mdm;
        document["revision"]["billingTimeAttestation"] = time;
        document["billingMdm"] = billingMdmWorkspace(mdm);
        Json estimate = billingTimeEstimate();
        estimate["activeCaptureMs"] = captureMs;
        estimate["suggestedMinutes"] = CaptureTimeEstimate::suggestedMinutesFor(captureMs);
        Json block = billingTimeWorkspace(time);
        block["captureEstimate"] = estimate;
        if (time.is_object())
            block["attestation"]["captureEstimate"] = estimate;
        document["billingTime"] = block;
        contract->setDraft(document);
    }

    // The note opened and its coding settled, then the billing review over it.
    CanonicalBillingReviewController &open(bool withSignOff = true)
    {
        gateway = SessionCanonicalWorkspaceGateway::create(
            *container, backend.origin(), QStringLiteral("patient-1"), QStringLiteral("enc-1"),
            QStringLiteral("org-demo"));
        draftController = std::make_unique<CanonicalDraftController>(gateway, kDraft);
        coding = std::make_unique<CanonicalCodingController>(draftController.get(), gateway);
        runTask(draftController->load());
        waitForCoding();
        for (int read = 0; read < WorkspaceContract::kAssessmentReads + 1; ++read) {
            advance(CanonicalCodingController::pollInterval);
            waitForCoding();
        }
        if (withSignOff)
            openSignOff();
        billing = std::make_unique<CanonicalBillingReviewController>(coding.get(), signOff.get());
        return *billing;
    }

    void openSignOff()
    {
        const auto adopt = [this](const CanonicalDraftWorkspace &updated, bool time) {
            const CanonicalDraftWorkspace reviewed = *signOff->workspace();
            return time ? draftController->adoptReviewedTimeUpdate(reviewed, updated)
                        : draftController->adoptReviewedMdmUpdate(reviewed, updated);
        };
        signOff = std::make_unique<CanonicalSignOffController>(
            *draftController->workspace(), gateway, [] { return true; },
            [adopt](const CanonicalDraftWorkspace &updated) { return adopt(updated, false); },
            [adopt](const CanonicalDraftWorkspace &updated) { return adopt(updated, true); },
            ClinicianSignaturePreferences::fromJson(signaturePreferencesJson(3)));
    }

    void waitForCoding()
    {
        EXPECT_TRUE(spinUntil([this] {
            return !coding->isBusy() && !draftController->isBusy() && (!signOff || !signOff->isBusy());
        }));
        settle();
    }

    // The coding record's assessments started again by a context change run out.
    void settleCoding()
    {
        waitForCoding();
        for (int read = 0; read < WorkspaceContract::kAssessmentReads + 1; ++read) {
            advance(CanonicalCodingController::pollInterval);
            waitForCoding();
        }
    }

    // The contract's draft with the statement saved by this clinician on the
    // next revision, answered to the next statement save; the coding record
    // follows the new revision.
    void answerStatement(bool time, const Json &input)
    {
        Json next = billingSuccessorDocument(*contract->draft(kDraft));
        if (time) {
            Json attestation = billingTimeAttestation();
            attestation["actorUserId"] = me().toStdString();
            attestation["serviceFamily"] = input["serviceFamily"];
            attestation["totalMinutes"] = input["totalMinutes"];
            attestation["captureEstimate"] = next["billingTime"]["captureEstimate"];
            next["revision"]["billingTimeAttestation"] = attestation;
            next["billingTime"]["attestation"] = attestation;
        } else {
            Json attestation = billingMdmAttestation();
            attestation["actorUserId"] = me().toStdString();
            attestation["mdmLevel"] = input["mdmLevel"];
            attestation["serviceContext"]["serviceDate"] = "2026-01-05";
            next["revision"]["billingMdmAttestation"] = attestation;
            next["billingMdm"]["attestation"] = attestation;
        }
        contract->setDraft(next);
        ContractFault fault = ContractFault::answer(ContractReply::json(200, next));
        fault.times = 1;
        backend.injectFault("PATCH", kDraftRoute, fault);
    }

    // Lets retry waits pass a second at a time until `done`.
    void advanceUntil(const std::function<bool()> &done)
    {
        using namespace std::chrono_literals;
        for (int step = 0; step < 30 && !done(); ++step) {
            advance(1s);
            spinUntil(done, 100ms);
        }
        EXPECT_TRUE(done());
        settle();
    }

    void failNext(const QByteArray &method, const QString &route, int times, ContractFault fault)
    {
        fault.times = times;
        backend.injectFault(method, route, fault);
    }

    std::shared_ptr<WorkspaceContract> contract;
    std::shared_ptr<SessionCanonicalWorkspaceGateway> gateway;
    std::unique_ptr<CanonicalDraftController> draftController;
    std::unique_ptr<CanonicalCodingController> coding;
    std::unique_ptr<CanonicalSignOffController> signOff;
    std::unique_ptr<CanonicalBillingReviewController> billing;
};

} // namespace np::test
