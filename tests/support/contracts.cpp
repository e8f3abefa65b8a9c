#include "tests/support/contracts.h"

#include "tests/support/account_contract.h"
#include "tests/support/ambient_contract.h"
#include "tests/support/analytics_contract.h"
#include "tests/support/audit_contract.h"
#include "tests/support/care_team_contract.h"
#include "tests/support/clinical_contract.h"
#include "tests/support/cognito_auth_contract.h"
#include "tests/support/contract_backend.h"
#include "tests/support/contract_control.h"
#include "tests/support/diagnostics_contract.h"
#include "tests/support/dictation_contract.h"
#include "tests/support/ehr_contract.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/enrollment_contract.h"
#include "tests/support/export_audit_contract.h"
#include "tests/support/health_contract.h"
#include "tests/support/legal_contract.h"
#include "tests/support/mfa_contract.h"
#include "tests/support/note_context_contract.h"
#include "tests/support/note_processing_contract.h"
#include "tests/support/notes_api_contract.h"
#include "tests/support/notifications_contract.h"
#include "tests/support/patient_access_contract.h"
#include "tests/support/patient_link_contract.h"
#include "tests/support/patient_notes_contract.h"
#include "tests/support/patients_contract.h"
#include "tests/support/phone_contract.h"
#include "tests/support/problem_review_contract.h"
#include "tests/support/profile_contract.h"
#include "tests/support/signature_contract.h"
#include "tests/support/transient_contract.h"
#include "tests/support/update_contract.h"
#include "tests/support/upload_contract.h"
#include "tests/support/workspace_contract.h"

#include "foundation/clock.h"

namespace np::test {

namespace {

using DemoAccount = CognitoAuthContract::DemoAccount;

QString demoAccountId(DemoAccount account)
{
    return QString::fromStdString(CognitoAuthContract::user(account).at("id").get<std::string>());
}

std::optional<DemoAccount> demoAccountWithId(const QString &id)
{
    for (const DemoAccount account :
         {DemoAccount::clinician, DemoAccount::patient, DemoAccount::administrator, DemoAccount::pending}) {
        if (demoAccountId(account) == id)
            return account;
    }
    return std::nullopt;
}

using Json = nlohmann::ordered_json;

// The request's JSON object body; an empty object when there is none.
std::optional<Json> controlBody(const ContractRequest &request)
{
    if (request.body.trimmed().isEmpty())
        return Json::object();
    Json body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

// What the application asked of the sign-in API so far: the status polls of
// each sign-in session, the code exchanges and the session revocations, so a
// walk can tell that one sign-in was completed once and nothing was revoked.
Json signInRequests(const ContractBackend &backend)
{
    const QString sessionPrefix = CognitoAuthContract::basePath() + QStringLiteral("/session/");
    Json polls = Json::object();
    int exchanges = 0;
    int revocations = 0;
    for (const ContractRequest &request : backend.requests()) {
        if (request.method == "POST"
            && request.path == CognitoAuthContract::basePath() + QStringLiteral("/exchange"))
            ++exchanges;
        else if (request.method == "POST" && request.path == sessionPrefix + QStringLiteral("revoke"))
            ++revocations;
        else if (request.method == "GET" && request.path.startsWith(sessionPrefix)
                 && !request.path.mid(sessionPrefix.size()).contains(QLatin1Char('/'))) {
            const std::string state = request.path.mid(sessionPrefix.size()).toStdString();
            polls[state] = polls.value(state, 0) + 1;
        }
    }
    return {{"statusPolls", std::move(polls)}, {"exchanges", exchanges}, {"revocations", revocations}};
}

void installSignInPollingControl(ContractBackend &backend, const std::shared_ptr<CognitoAuthContract> &auth)
{
    ContractBackend *const server = &backend;
    backend.route(
        "GET", QStringLiteral("/contract-control/sign-in-requests"),
        [server](const ContractRequest &) { return ContractReply::json(200, signInRequests(*server)); });
    // The next request to one of the sign-in routes is answered only after
    // the delay, as things stand then: {"route": "session-status" (a poll on
    // its way while the sign-in completes elsewhere) or "persona" (a sign-in
    // stored and not yet landed), "delayMs"}.
    backend.route(
        "POST", QStringLiteral("/contract-control/sign-in/delay"), [server](const ContractRequest &request) {
            const auto body = controlBody(request);
            if (!body || !body->contains("delayMs") || !body->at("delayMs").is_number_integer()
                || body->at("delayMs").get<int>() < 0 || body->at("delayMs").get<int>() > 120000)
                return controlRefusal("delayMs must be an integer from 0 to 120000");
            const std::string route = body->value("route", std::string());
            QString pattern;
            if (route == "session-status")
                pattern = CognitoAuthContract::basePath() + QStringLiteral("/session/{state}");
            else if (route == "persona")
                pattern = CognitoAuthContract::basePath() + QStringLiteral("/session/persona/current");
            else
                return controlRefusal("route must be \"session-status\" or \"persona\"");
            const int delay = body->at("delayMs").get<int>();
            server->injectFault("GET", pattern,
                                ContractFault::delayed(std::chrono::milliseconds(delay)).once());
            return ContractReply::json(200, {{"route", route}, {"delayMs", delay}});
        });
    backend.route("POST", QStringLiteral("/contract-control/sign-in-polling/refuse"),
                  [auth](const ContractRequest &request) {
                      const auto body = controlBody(request);
                      if (!body)
                          return controlRefusal("the body must be a JSON object");
                      int status = 503;
                      if (body->contains("status")) {
                          const Json &given = body->at("status");
                          if (!given.is_number_integer() || given.get<int>() < 400 || given.get<int>() > 599)
                              return controlRefusal("status must be an error status from 400 to 599");
                          status = given.get<int>();
                      }
                      auth->refuseSessionPolling(status);
                      return ContractReply::json(200, {{"refusing", true}, {"status", status}});
                  });
    backend.route("POST", QStringLiteral("/contract-control/sign-in-polling/resume"),
                  [auth](const ContractRequest &) {
                      auth->refuseSessionPolling(std::nullopt);
                      return ContractReply::json(200, {{"refusing", false}});
                  });
}

void installDiagnosticsControl(ContractBackend &backend,
                               const std::shared_ptr<DiagnosticsContract> &diagnostics)
{
    backend.route("GET", QStringLiteral("/contract-control/diagnostics"),
                  [diagnostics](const ContractRequest &) {
                      Json events = Json::array();
                      for (const auto &document : diagnostics->received())
                          events.push_back(document);
                      return ContractReply::json(
                          200, {{"answer", DiagnosticsContract::nameOf(diagnostics->answer()).toStdString()},
                                {"events", std::move(events)}});
                  });
    backend.route(
        "POST", QStringLiteral("/contract-control/diagnostics/answer"),
        [diagnostics](const ContractRequest &request) {
            const auto body = controlBody(request);
            const auto answer = body && body->contains("answer") && body->at("answer").is_string()
                                    ? DiagnosticsContract::answerNamed(
                                        QString::fromStdString(body->at("answer").get<std::string>()))
                                    : std::nullopt;
            if (!answer)
                return controlRefusal("answer must name one of the diagnostics answers");
            diagnostics->setAnswer(*answer);
            return ContractReply::json(200, {{"answer", DiagnosticsContract::nameOf(*answer).toStdString()}});
        });
    backend.route("POST", QStringLiteral("/contract-control/diagnostics/clear"),
                  [diagnostics](const ContractRequest &) {
                      const auto cleared = diagnostics->received().size();
                      diagnostics->clearReceived();
                      return ContractReply::json(200, {{"cleared", cleared}});
                  });
}

void installControlRoutes(ContractBackend &backend, const std::shared_ptr<CognitoAuthContract> &auth,
                          const std::shared_ptr<DiagnosticsContract> &diagnostics)
{
    installSignInPollingControl(backend, auth);
    installDiagnosticsControl(backend, diagnostics);
    backend.route("GET", QStringLiteral("/contract-control/sessions"), [auth](const ContractRequest &) {
        Json sessions = Json::array();
        for (const auto &session : auth->sessions()) {
            sessions.push_back({{"account", CognitoAuthContract::label(session.account).toStdString()},
                                {"npSessionId", session.npSessionId.toStdString()},
                                {"revoked", session.revoked},
                                {"expired", session.expired}});
        }
        return ContractReply::json(200, {{"sessions", std::move(sessions)}});
    });
    backend.route("POST", QStringLiteral("/contract-control/sessions/expire"),
                  [auth](const ContractRequest &) {
                      int expired = 0;
                      for (const auto &session : auth->sessions()) {
                          if (session.revoked || session.expired)
                              continue;
                          auth->expireSession(session.npSessionId);
                          ++expired;
                      }
                      return ContractReply::json(200, {{"expired", expired}});
                  });
}

} // namespace

void installAllContracts(ContractBackend &backend, bool withControlRoutes)
{
    installHealthContract(backend);
    const auto auth = installCognitoAuthContract(backend);
    const auto account = installAccountContract(backend);
    // The demo account documents by dictation and transient notes too, and
    // is in the problem review queue pilot.
    const nlohmann::ordered_json demoFlags = {{"dictation_mode_enabled", true},
                                              {"problem_review_queue_frontend_pilot_enabled", true},
                                              {"transient_note_mode_enabled", true}};
    account->setFeatureFlags(demoFlags);
    const auto patients = installPatientsContract(backend);
    // The demo patients' clinical facts and summaries; conditions added
    // through the patients contract are listed among the facts.
    const auto clinical = installClinicalContract(backend, patients);
    // The pipeline's problem review queue over the demo clinician's patients.
    const auto problemReview = installProblemReviewContract(backend, patients);
    installProfileContract(backend, patients);
    // The care team of each demo chart, seen by the demo clinician.
    const auto careTeam = installCareTeamContract(backend);
    const auto encounters = installEncountersContract(backend);
    // Ada's open encounter holds one draft, the ambient one the clinical note
    // workspace edits; her draft of the older structured form belongs to an
    // earlier visit, closed since. With both on the open encounter, resuming
    // it from the chart would find two drafts and refuse.
    {
        const QString earlier = QStringLiteral("enc-earlier-1");
        Json visit = EncountersContract::openEncounter(earlier, QStringLiteral("patient-1"),
                                                       QStringLiteral("2025-12-01T09:00:00.000Z"));
        visit["date"] = "2025-12-01T09:00:00.000Z";
        visit["created_at"] = "2025-12-01T09:00:00.000Z";
        visit["status"] = "closed";
        encounters->putEncounter(std::move(visit));
        if (std::optional<Json> older = encounters->note(QStringLiteral("note-1"))) {
            (*older)["encounter_id"] = earlier.toStdString();
            encounters->putNote(std::move(*older));
        }
    }
    // Every signed or final demo note has its post-sign processing, and
    // every note its EHR deliveries.
    const std::weak_ptr<EncountersContract> notes = encounters;
    installNoteProcessingContract(backend, [notes](const QString &noteId) {
        const auto contract = notes.lock();
        return contract ? contract->note(noteId) : std::nullopt;
    });
    installEhrContract(backend);
    // The history, versions and reverts of the demo notes above.
    installNotesApiContract(backend, encounters);
    installExportAuditContract(backend);
    const auto audit = installAuditContract(backend);
    if (withControlRoutes)
        installAuditControl(backend, audit);
    installAnalyticsContract(backend);
    installLegalContract(backend);
    const auto phone = installPhoneContract(backend);
    const auto mfa = installMfaContract(backend);
    // The shared backend's clinician holds two passkeys, so that the offer of
    // a second one does not stand over every walk through the clinician's
    // home; a walk that wants the offer gives back the demo's one.
    const QString clinician = QStringLiteral("demo-clinician");
    QList<MfaContract::Passkey> passkeys = MfaContract::demoPasskeys(clinician);
    passkeys.append(
        {QStringLiteral("Y2xpbmljaWFuLWtleQ"), QStringLiteral("Security key"), QStringLiteral("2026-03-09")});
    mfa->setPasskeys(clinician, passkeys);
    const auto diagnostics = installDiagnosticsContract(backend);
    const auto signatures = installSignatureContract(backend);
    installNoteContextContract(backend, encounters.get());
    // Dictated drafts on the demo encounters, signed with the demo
    // clinician's signature. The charts here list no dictation draft, so none
    // waits on an open encounter: dictating there starts a new note.
    const auto dictation = installDictationContract(backend, encounters, signatures);
    dictation->removeDraft(QStringLiteral("dict-0001"));
    const auto workspace = installWorkspaceContract(backend, signatures, patients, encounters);
    const auto patientNotes = installPatientNotesContract(backend, workspace, encounters, dictation);
    const auto uploads = installUploadContract(backend);
    const auto ambient = installAmbientContract(backend, encounters, workspace, uploads);
    const auto updates = installUpdateContract(backend);
    // Notes due in hours, minutes and seconds, one converted, one expired;
    // the mode itself follows the feature flag.
    const auto transient = installTransientContract(backend);
    transient->seedDemoNotes(Clock::current().now().toUTC());
    const std::weak_ptr<AccountContract> flagsOwner = account;
    transient->setModeSwitch([flagsOwner, demoFlags](bool enabled) {
        if (const auto flags = flagsOwner.lock()) {
            nlohmann::ordered_json changed = demoFlags;
            changed["transient_note_mode_enabled"] = enabled;
            flags->setFeatureFlags(std::move(changed));
        }
    });
    // Clinician setup speaks for the account whose sign-in issued the token.
    const auto enrollments = installEnrollmentContract(backend);
    const std::weak_ptr<CognitoAuthContract> accounts = auth;
    enrollments->setTokenHolder([accounts](const QString &token) -> std::optional<QString> {
        const auto contract = accounts.lock();
        const auto account = contract ? contract->accountOfAccessToken(token) : std::nullopt;
        if (!account)
            return std::nullopt;
        return demoAccountId(*account);
    });
    enrollments->setWorkspacePrepared([accounts](const QString &id) {
        const auto contract = accounts.lock();
        if (const auto account = contract ? demoAccountWithId(id) : std::nullopt)
            contract->grantPersona(*account, QStringLiteral("hcp"));
    });
    const std::weak_ptr<EnrollmentContract> setup = enrollments;
    auth->watchAccounts({.personaRead =
                             [setup](DemoAccount account) {
                                 if (const auto contract = setup.lock())
                                     contract->sessionRefreshed(demoAccountId(account));
                             },
                         .personaSwitched =
                             [setup](DemoAccount account, const QString &persona) {
                                 const auto contract = setup.lock();
                                 if (contract && persona == QStringLiteral("hcp"))
                                     contract->clinicalModeChosen(demoAccountId(account));
                             }});
    // Chart connection over one state for the portal and the clinician: the
    // demo patient's code is the one a clinician's case accepts.
    const auto patientLink = installPatientLinkContract(backend, patients);
    patientLink->setPatientAccounts({demoAccountId(DemoAccount::patient)});
    patientLink->setTokenHolder([accounts](const QString &token) -> std::optional<QString> {
        const auto contract = accounts.lock();
        const auto account = contract ? contract->accountOfAccessToken(token) : std::nullopt;
        if (!account)
            return std::nullopt;
        return demoAccountId(*account);
    });
    // Support's corrections of the demo patients' assignments, for the demo
    // administrator alone.
    const auto patientAccess = installPatientAccessContract(backend, patients);
    patientAccess->setTokenHolder([accounts](const QString &token) -> std::optional<QString> {
        const auto contract = accounts.lock();
        const auto account = contract ? contract->accountOfAccessToken(token) : std::nullopt;
        if (!account)
            return std::nullopt;
        return demoAccountId(*account);
    });
    const auto notifications = installNotificationsContract(backend);
    const std::weak_ptr<CognitoAuthContract> issuer = auth;
    backend.setBearerGate([issuer](const QString &token) {
        const auto contract = issuer.lock();
        return contract && contract->accessTokenEnded(token);
    });
    if (withControlRoutes) {
        installControlRoutes(backend, auth, diagnostics);
        workspace->installControlRoutes(backend);
        ambient->installControlRoutes(backend);
        mfa->installControlRoutes(backend);
        phone->installControlRoutes(backend);
        uploads->installControlRoutes(backend);
        account->installControlRoutes(backend);
        updates->installControlRoutes(backend);
        transient->installControlRoutes(backend);
        enrollments->installControlRoutes(backend);
        notifications->installControlRoutes(backend);
        dictation->installControlRoutes(backend);
        patientNotes->installControlRoutes(backend);
        clinical->installControlRoutes(backend);
        problemReview->installControlRoutes(backend);
        careTeam->installControlRoutes(backend);
        patientLink->installControlRoutes(backend);
        patientAccess->installControlRoutes(backend);
    }
}

} // namespace np::test
