/*
 * Builds the surroundings the ambient gateway tests share: a contract backend, a signed-in session
 * and a diagnostics service whose events land in a queue the tests read back. SetUp prepares the
 * backend, then the diagnostics, then signs in; TearDown closes the gateways before it takes the
 * diagnostics away. Tests get their gateways from makeAmbientGateway, script the backend with
 * faults and paths, and afterwards look at the recorded requests and events. The reportingAllowed
 * flag is shared state that a test may change while a call is still running.
 */
#pragma once

#include "app/ambient/ambient_generation_request.h"
#include "app/ambient/session_ambient_operation_gateway.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/diagnostics/technical_diagnostics_state.h"
#include "app/identity/auth_service.h"
#include "app/net/api_client.h"
#include "app/session/authorized_client.h"
#include "tests/diagnostics/recording_fixture.h"
#include "tests/support/ambient_contract.h"
#include "tests/support/upload_contract.h"
#include "tests/workspace/workspace_gateway_fixture.h"

#include <QRegularExpression>

namespace np::test {

// A clinician signed in through the real session manager and guard, the
// demo encounters, workspace, uploads and ambient operations on the contract
// backend, and troubleshooting events recorded by the real diagnostics
// service into a queue in memory, with full reporting allowed unless a test
// says otherwise.
class AmbientGatewayTest : public WorkspaceGatewayTest {
public:
    inline static const QString kAmbientEncounter = QStringLiteral("enc-1");
    inline static const QString kAmbientPatient = QStringLiteral("patient-1");
    inline static const QString kOperationId = QStringLiteral("op-ambient-000001");
    // These routes are built from one another, so their order of declaration matters: kOperations
    // must be initialised before kCurrent and kOperation, and kOperation before kRetry. The
    // operation id is spelled out again in kOperation, so change it together with kOperationId.
    inline static const QString kOperations = QStringLiteral("/api/v2/encounters/enc-1/ambient-operations");
    inline static const QString kCurrent = kOperations + QStringLiteral("/current");
    inline static const QString kOperation = kOperations + QStringLiteral("/op-ambient-000001");
    inline static const QString kRetry = kOperation + QStringLiteral("/retry");

    void SetUp() override
    {
        WorkspaceGatewayTest::SetUp();
        // A skip in the base SetUp only returns to this one, so it has to be checked here.
        // TearDown still runs after a skip and then finds no gateways to close.
        if (IsSkipped())
            return;
        demo = installDemoWorkspace();
        uploads = installUploadContract(backend);
        ambient = installAmbientContract(backend, demo.encounters, demo.workspace, uploads);
        ambient->installControlRoutes(backend);
        diagnostics.initialized = true;
        // The state holds pointers to queue and version. Both are declared before diagnostics, so
        // they are destroyed after it.
        diagnostics.queue = &queue;
        diagnostics.versionInfo = &version;
        diagnostics.identityGeneration = [] { return AuthService::identityGeneration(); };
        diagnostics.consent.storeExists = [] { return true; };
        // Reads the flag at each question instead of copying its value, so a test can withdraw
        // reporting between two attempts of one call.
        diagnostics.consent.reportingAllowed = [this] { return reportingAllowed; };
        diagnostics.consent.preAuthSignInChoiceActive = [] { return false; };
        diagnostics.consent.consentAndLegalCoverageSet = [] { return true; };
        diagnostics.consent.startConsentRefresh = [] {};
        TechnicalDiagnosticsService::install(&diagnostics);
        signInClinician();
    }

    void TearDown() override
    {
        // Gateways close while the session and backend still stand. The diagnostics state is a
        // member of this fixture, so it must be uninstalled before the fixture is destroyed.
        for (const auto &gateway : gateways)
            gateway->close();
        gateways.clear();
        TechnicalDiagnosticsService::install(nullptr);
        WorkspaceGatewayTest::TearDown();
    }

    // The signed-in session's client for the contract backend.
    AuthorizedClient backendClient() const
    {
        return AuthorizedClient(*container, backend.origin().toString());
    }

    // Keeps a second owner of the gateway in the list, so TearDown can close it even after the
    // test has dropped its own pointer.
    std::shared_ptr<SessionAmbientOperationGateway> makeAmbientGateway()
    {
        auto gateway = SessionAmbientOperationGateway::create(backendClient(), kAmbientEncounter);
        gateways.push_back(gateway);
        return gateway;
    }

    // With polls at 0 the first read already finds the operation stopped; a higher number keeps it
    // processing for longer. Without an error code it ends as succeeded, with one as needing
    // attention.
    static AmbientContract::Path path(int polls, std::optional<QString> errorCode = std::nullopt)
    {
        AmbientContract::Path made;
        made.polls = polls;
        made.errorCode = std::move(errorCode);
        return made;
    }

    static AmbientGenerationRequest generationRequest(const QString &operationId = kOperationId)
    {
        const CanonicalNoteProfile profile(QStringLiteral("progress-note"), QStringLiteral("2026.01.15"),
                                           QStringLiteral("Progress note"), QStringLiteral("11506-3"));
        return AmbientGenerationRequest(operationId, profile, {QStringLiteral("rec-000000000001")});
    }

    QList<ContractRequest> requestsTo(const QByteArray &method, const QString &path) const
    {
        return workspaceRequestsTo(method, path);
    }

    // The events of "ambient_generation" as "outcome/stage", in order.
    QStringList ambientEvents() const
    {
        QStringList found;
        for (const Json &event : queue.queued) {
            if (event.value("operation", std::string()) == "ambient_generation")
                found << QString::fromStdString(event.at("outcome").get<std::string>() + "/"
                                                + event.at("stage").get<std::string>());
        }
        return found;
    }

    // Matches on the outcome alone, whatever the operation, and gives null when there is none. The
    // pointer leads into the queue, so use it before more events are recorded.
    const Json *lastEvent(const char *outcome) const
    {
        const Json *found = nullptr;
        for (const Json &event : queue.queued) {
            if (event.value("outcome", std::string()) == outcome)
                found = &event;
        }
        return found;
    }

    // A request of the test's own with the signed-in clinician's token.
    std::pair<int, Json> call(const QByteArray &method, const QString &path, const Json &body)
    {
        ApiRequest request;
        request.method = method;
        request.path = path;
        request.body = QByteArray::fromStdString(body.dump());
        const std::optional<SecretText> token(std::in_place, currentToken());
        const HttpResponse response = runTask(ApiClient(backend.origin().toString()).send(request, token));
        return {response.status, Json::parse(response.body.toStdString(), nullptr, false)};
    }

    // Moves the clock while a request is held, which the fixture's settling
    // would wait out in real time.
    void advanceHeld(std::chrono::milliseconds duration)
    {
        m_clock.advance(duration);
        // A few short turns let due timers and the coroutines behind them run, without waiting for
        // the held reply to finish.
        for (int turn = 0; turn < 5; ++turn) {
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // A reply body of exactly `size` bytes: `document` with padding.
    static QByteArray paddedTo(Json document, qsizetype size)
    {
        // The empty string goes in first so that base counts the key and its quotes; each 'x' then
        // adds exactly one byte. The tests' empty reply has a base of 84, so 65'536 bytes take
        // 65'452 characters. A size below base would go negative and wrap around in the cast.
        document["padding"] = "";
        const qsizetype base = qsizetype(document.dump().size());
        document["padding"] = std::string(std::size_t(size - base), 'x');
        return QByteArray::fromStdString(document.dump());
    }

    DemoWorkspace demo;
    std::shared_ptr<UploadContract> uploads;
    std::shared_ptr<AmbientContract> ambient;
    std::vector<std::shared_ptr<SessionAmbientOperationGateway>> gateways;
    MemoryQueue queue;
    SetVersion version;
    TechnicalDiagnosticsState diagnostics;
    bool reportingAllowed = true;
};

} // namespace np::test
