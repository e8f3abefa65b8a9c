#pragma once

#include "tests/workspace/workspace_gateway_fixture.h"

#include "app/workspace/sign_off_controller.h"
#include "tests/support/contract_fault.h"
#include "tests/support/signature_documents.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace np::test {

// Sign-off sessions of the signed-in clinician over the note's draft: the
// sign route answers with the reviewed draft signed with the reviewed
// preferences, and every session made here is disposed at the end.
class SignOffSessionTest : public WorkspaceGatewayTest {
public:
    inline static const QString kSignRoute = QStringLiteral("/api/v2/notes/{noteId}/workspace/sign");
    inline static const QString kPatchRoute = QStringLiteral("/api/v2/notes/{noteId}/workspace");

    void SetUp() override
    {
        WorkspaceGatewayTest::SetUp();
        if (IsSkipped())
            return;
        backend.route("POST", kSignRoute, answer([this] { return ContractReply::json(201, signedReply()); }));
        signInClinician();
    }

    void TearDown() override
    {
        for (const auto &controller : controllers)
            controller->dispose();
        backend.releaseHeld();
        controllers.clear();
        WorkspaceGatewayTest::TearDown();
    }

    // What the server answers to a signature: the reviewed draft signed by
    // this clinician with the reviewed preferences.
    Json signedReply() const
    {
        Json document = signedDraftDocument(draft);
        Json appearance = signedSignatureAppearanceJson(3);
        appearance["ownerUserId"] = published()->userId().toStdString();
        document["signatureAppearance"] = appearance;
        return document;
    }

    // The draft with both billing statements, of this note's patient and encounter.
    void billTheDraft()
    {
        draft = billedDraftDocument();
        draft["patientId"] = kPatient.toStdString();
        draft["encounterId"] = kEncounter.toStdString();
    }

    CanonicalSignOffController &keep(std::unique_ptr<CanonicalSignOffController> controller)
    {
        controllers.push_back(std::move(controller));
        return *controllers.back();
    }

    void waitFor(CanonicalSignOffController &controller)
    {
        settle();
        EXPECT_TRUE(spinUntil([&controller] { return !controller.isBusy(); }));
        settle();
    }

    void inject(const QByteArray &method, const QString &route, int times, ContractFault fault)
    {
        fault.times = times;
        backend.injectFault(method, route, fault);
    }

    std::vector<std::unique_ptr<CanonicalSignOffController>> controllers;
};

} // namespace np::test
