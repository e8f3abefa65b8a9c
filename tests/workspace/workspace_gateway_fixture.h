#pragma once

#include "app/auth/token_session_cache.h"
#include "app/identity/auth_service.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/workspace/session_canonical_workspace_gateway.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/coding_documents.h"
#include "tests/support/draft_documents.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/export_documents.h"
#include "tests/support/patients_contract.h"
#include "tests/support/signature_contract.h"
#include "tests/support/task_failures.h"
#include "tests/support/workspace_contract.h"

#include <QSet>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>

namespace np::test {

// The outcome of a workspace call as the callers see it: a status with its
// code, "superseded", or something that should never reach them.
struct WorkspaceOutcome {
    std::optional<int> status;
    std::optional<QString> code;
    bool superseded = false;

    static WorkspaceOutcome of(const std::exception_ptr &failure)
    {
        WorkspaceOutcome outcome;
        try {
            if (failure)
                std::rethrow_exception(failure);
            ADD_FAILURE() << "the call succeeded";
        } catch (const CanonicalWorkspaceSuperseded &) {
            outcome.superseded = true;
        } catch (const CanonicalWorkspaceException &error) {
            outcome.status = error.status();
            outcome.code = error.code();
        } catch (const std::exception &other) {
            ADD_FAILURE() << "not a workspace failure: " << other.what();
        }
        return outcome;
    }
};

// A clinician signed in through the hosted flow (the real session manager,
// its refresh and the real credential store), the session guard, and the
// note's workspace resources on the contract backend. Each resource answers
// with the document the test holds, to a token the test has not refused.
class WorkspaceGatewayTest : public SessionManagerTest {
public:
    using Json = nlohmann::ordered_json;

    inline static const QString kNote = QStringLiteral("note-1");
    inline static const QString kPatient = QStringLiteral("patient-1");
    inline static const QString kEncounter = QStringLiteral("encounter-1");
    inline static const QString kOrganization = QStringLiteral("org-1");
    inline static const QString kWorkspacePath = QStringLiteral("/api/v2/notes/note-1/workspace");
    inline static const QString kCodingPath = kWorkspacePath + QStringLiteral("/coding");
    inline static const QString kOperationsPath = kCodingPath + QStringLiteral("/operations");
    inline static const QString kTargetsPath = kWorkspacePath + QStringLiteral("/addendum-targets");
    inline static const QString kExportsPath = kWorkspacePath + QStringLiteral("/exports");

    void SetUp() override
    {
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        core->sessionCache().setEnabled(true);
        draft = draftWorkspaceDocument();
        draft["patientId"] = kPatient.toStdString();
        draft["encounterId"] = kEncounter.toStdString();
        coding = testing::codingWorkspaceJson();
        targets = addendumTargetsDocument(2);
        targets["noteId"] = kNote.toStdString();
        targets["patientId"] = kPatient.toStdString();

        const QString base = QStringLiteral("/api/v2/notes/{noteId}/workspace");
        backend.route("GET", base, answer([this] { return ContractReply::json(200, draft); }));
        backend.route("PATCH", base, answer([this] { return ContractReply::json(200, draft); }));
        backend.route("GET", base + QStringLiteral("/coding"),
                      answer([this] { return ContractReply::json(200, coding); }));
        backend.route("POST", base + QStringLiteral("/coding/operations"),
                      answer([this] { return ContractReply::json(200, codingReply); }));
        backend.route("GET", base + QStringLiteral("/addendum-targets"),
                      answer([this] { return ContractReply::json(200, targets); }));
        backend.route("POST", base + QStringLiteral("/exports"), answer([this] {
                          return ContractReply::json(200,
                                                     noteExportJson("preview", previewBytes, snapshotJson()));
                      }));
    }

    // A route that wants a bearer token the test has not refused.
    ContractBackend::Handler answer(std::function<ContractReply()> reply)
    {
        return [this, reply](const ContractRequest &request) {
            const auto token = request.bearerToken();
            if (!token || refuseEveryToken || refusedTokens.contains(*token))
                return ContractReply::error(401, "UNAUTHORIZED", "The token is not valid.");
            return reply();
        };
    }

    // The demo patients, their encounters and the workspace's notes, served
    // statefully as the contract backend serves them.
    struct DemoWorkspace {
        std::shared_ptr<PatientsContract> patients;
        std::shared_ptr<EncountersContract> encounters;
        std::shared_ptr<WorkspaceContract> workspace;
        std::shared_ptr<SignatureContract> signatures;
    };
    DemoWorkspace installDemoWorkspace()
    {
        DemoWorkspace demo{installPatientsContract(backend), installEncountersContract(backend), nullptr,
                           installSignatureContract(backend)};
        demo.workspace = installWorkspaceContract(backend, demo.signatures, demo.patients, demo.encounters);
        return demo;
    }

    void signInClinician()
    {
        signIn();
        const ClinicalWorkspaceBindingPtr published = AuthService::clinicalWorkspaceBinding();
        ASSERT_TRUE(published && published->isClinical()) << "a clinical binding is published";
    }

    std::shared_ptr<SessionCanonicalWorkspaceGateway>
    makeGateway(std::optional<QString> organizationId = kOrganization,
                std::optional<CanonicalWorkspaceInitialBinding> initialBinding = std::nullopt)
    {
        // A base with a path of its own: the requests still go to the root of its origin.
        QUrl base = backend.origin();
        base.setPath(QStringLiteral("/ignored/prefix"));
        return SessionCanonicalWorkspaceGateway::create(*container, base, kPatient, kEncounter,
                                                        std::move(organizationId), std::move(initialBinding));
    }

    static ClinicalWorkspaceBindingPtr published() { return AuthService::clinicalWorkspaceBinding(); }

    QString currentToken() const { return AuthService::accessToken().value_or(SecretText()).reveal(); }

    // The coding record as computed for another note context: its source and
    // its revision's source agree, so only the gateway can tell.
    void codingOf(const char *key, const std::string &value)
    {
        coding["source"][key] = value;
        coding["coding"]["source"][key] = value;
    }

    // The JSON a request carried.
    static Json bodyOf(const ContractRequest &request)
    {
        return Json::parse(request.body.constBegin(), request.body.constEnd());
    }

    CanonicalDraftWorkspace draftRecord() const { return CanonicalDraftWorkspace::fromJson(draft); }
    CanonicalExportSnapshot snapshot() const { return CanonicalExportSnapshot::fromWorkspace(draftRecord()); }
    Json snapshotJson() const { return snapshot().workspace(); }

    QList<ContractRequest> workspaceRequestsTo(const QByteArray &method, const QString &path) const
    {
        QList<ContractRequest> found;
        for (const auto &request : backend.requests()) {
            if (request.method == method && request.path == path)
                found << request;
        }
        return found;
    }

    int workspaceRequests() const
    {
        int count = 0;
        for (const auto &request : backend.requests()) {
            if (request.path.startsWith(kWorkspacePath))
                ++count;
        }
        return count;
    }

    Json draft;
    Json coding;
    Json codingReply;
    Json targets;
    QByteArray previewBytes = QByteArrayLiteral("Progress note\nCough for three days.");
    QSet<QString> refusedTokens;
    bool refuseEveryToken = false;
};

} // namespace np::test
