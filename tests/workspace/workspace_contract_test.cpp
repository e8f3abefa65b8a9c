// The workspace contract over real HTTPS, every answer read by the
// application's own readers.

#include "app/net/api_client.h"
#include "app/net/app_config.h"
#include "app/workspace/addendum_targets.h"
#include "app/workspace/billing_mdm_workspace.h"
#include "app/workspace/billing_time_workspace.h"
#include "app/workspace/coding_operation.h"
#include "app/workspace/coding_review.h"
#include "app/workspace/coding_workspace.h"
#include "app/workspace/draft_operation.h"
#include "app/workspace/draft_workspace.h"
#include "app/workspace/exchange_artifact.h"
#include "app/workspace/export_snapshot.h"
#include "app/workspace/import_disposition.h"
#include "app/workspace/note_exchange.h"
#include "app/workspace/note_export.h"
#include "app/workspace/sign_request.h"
#include "foundation/identifiers.h"
#include "tests/support/contract_backend.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/patients_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/signature_contract.h"
#include "tests/support/workspace_contract.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// The demo draft most tests work on. Each test builds a new fixture with its own backend, so
// signing or editing it in one test doesn't show in the next.
const QString kDraft = QStringLiteral("cn-ambient-draft");

// The suffix is empty for the workspace itself, or else starts with its own slash. The note id
// goes in as it is, without escaping.
QString workspacePath(const QString &noteId, const QString &suffix = {})
{
    return QStringLiteral("/api/v2/notes/") + noteId + QStringLiteral("/workspace") + suffix;
}

// Keeps the body as raw bytes, so a test can require a repeated request to be answered byte for
// byte as before. json() throws if the body isn't JSON. code() throws too where the code stands at
// the top level, as it does for exports and exchange, so those tests read it from json() directly.
struct Answer {
    int status = 0;
    QByteArray body;

    Json json() const { return Json::parse(body.constBegin(), body.constEnd()); }
    // The code of the error form {"error": {"code", "message"}}.
    std::string code() const { return json().at("error").at("code").get<std::string>(); }
};

// The demo contracts on loopback, reached through the application's pinned
// client, which trusts only the backend's own certificate.
class WorkspaceContractTest : public ::testing::Test {
protected:
    // The certificate is pinned before a request can be made. The workspace contract is given the
    // signature, patients and encounters contracts, so that all of them work on one set of data: a
    // note signed through the workspace then shows as final in the patient's list.
    WorkspaceContractTest()
    {
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        const auto patients = installPatientsContract(backend);
        encounters = installEncountersContract(backend);
        workspace =
            installWorkspaceContract(backend, installSignatureContract(backend), patients, encounters);
        workspace->installControlRoutes(backend);
    }

    // The pin is a static setting that outlives the fixture, so it has to be undone for the tests
    // that run later in the same process.
    ~WorkspaceContractTest() override { AppConfig::setPinnedCertificatesForTesting(std::nullopt); }

    // Sends one request and waits for its answer, so the requests of a test reach the backend
    // strictly one after another. It checks no status, which lets tests use it for refusals too.
    // Passing std::nullopt as the token sends the request without one.
    Answer send(const QByteArray &method, const QString &path, const QByteArray &body = {},
                std::optional<QString> token = QStringLiteral("token-7"))
    {
        ApiRequest request;
        request.method = method;
        request.path = path;
        request.body = body;
        std::optional<SecretText> secret;
        if (token)
            secret = SecretText(*token);
        // The temporary client lives until the end of this full expression, which covers the whole
        // of runTask. Storing the task and running it later would need a client that is kept
        // alive.
        const HttpResponse response = runTask(ApiClient(backend.origin().toString()).send(request, secret));
        return {response.status, response.body};
    }
    // For JSON bodies; it goes through the overload above and so uses the default token.
    Answer send(const QByteArray &method, const QString &path, const Json &body)
    {
        return send(method, path, QByteArray::fromStdString(body.dump()));
    }

    // Uses EXPECT, because googletest's ASSERT macros can't be used in a function that returns a
    // value. After a wrong status the reader still gets the body and may throw.
    CanonicalDraftWorkspace load(const QString &noteId)
    {
        const Answer answer = send("GET", workspacePath(noteId));
        EXPECT_EQ(answer.status, 200);
        return CanonicalDraftWorkspace::fromJson(answer.json());
    }

    // Returns the answer as it came, without expecting success, since many callers want a 409 or
    // 422.
    Answer apply(const QString &noteId, const CanonicalDraftOperation &operation)
    {
        return send("PATCH", workspacePath(noteId), operation.body());
    }

    // Not a passive read: the contract counts reads and finishes running assessments after
    // kAssessmentReads of them, so an extra call can change the record that a test sees next.
    CanonicalCodingWorkspace loadCoding(const QString &noteId)
    {
        const Answer answer = send("GET", workspacePath(noteId, QStringLiteral("/coding")));
        EXPECT_EQ(answer.status, 200);
        return CanonicalCodingWorkspace::fromJson(answer.json());
    }

    // The path takes its note id from the operation, so the two can't disagree.
    Answer applyCoding(const CanonicalCodingOperation &operation)
    {
        return send("POST", workspacePath(operation.noteId(), QStringLiteral("/coding/operations")),
                    operation.body().toUtf8());
    }

    // Each call counts as a read, and reads are what move documents from preparing to ready. The
    // snapshot is both sent and handed to the reader, so the answer is read against the same note
    // version.
    CanonicalNoteExchange readExchange(const CanonicalExportSnapshot &snapshot)
    {
        const Answer answer = send("POST", workspacePath(snapshot.noteId(), QStringLiteral("/exchange")),
                                   Json{{"workspace", snapshot.workspace()}});
        EXPECT_EQ(answer.status, 200);
        return CanonicalNoteExchange::fromJson(answer.json(), snapshot);
    }

    // Saves a service context on the current coding record of the demo draft.
    Answer saveContext(const Json &family, const Json &status, const Json &method,
                       const Json &date = "2026-01-05")
    {
        // Each argument is JSON rather than a string, so that a test can pass null for a field
        // that isn't set.
        const Json context = {{"schemaVersion", "coding-service-context-v1"},
                              {"serviceDate", date},
                              {"serviceFamily", family},
                              {"patientStatus", status},
                              {"codingMethod", method}};
        // The record is loaded anew for each call and the operation id is new as well, so the
        // request is neither stale nor a replay, and a refusal comes from the context itself.
        return applyCoding(CanonicalCodingOperation(Json{{"type", "service_context"}, {"context", context}},
                                                    loadCoding(kDraft), newClientOperationId()));
    }

    // The caller chooses the revision the statement is built on. That must be the latest draft
    // revision, or the answer would be about a stale version instead of the statement.
    Answer saveStatement(const CanonicalDraftWorkspace &on, const char *type, const Json &input)
    {
        return apply(kDraft, CanonicalDraftOperation(on, Json{{"type", type}, {"attestation", input}}));
    }

    ContractBackend backend;
    std::shared_ptr<EncountersContract> encounters;
    // Gives tests a way past HTTPS into the contract's own state: to put a prepared draft in
    // place, to compare a stored coding record, and to read the count of exchange reads.
    std::shared_ptr<WorkspaceContract> workspace;
};

TEST_F(WorkspaceContractTest, EveryRouteWantsABearerTokenAndAKnownNote)
{
    const std::pair<QByteArray, QString> routes[] = {
        {"GET", {}},
        {"PATCH", {}},
        {"POST", QStringLiteral("/sign")},
        {"GET", QStringLiteral("/addendum-targets")},
        {"GET", QStringLiteral("/coding")},
        {"POST", QStringLiteral("/coding/operations")},
        {"POST", QStringLiteral("/coding/catalog-search")},
        {"POST", QStringLiteral("/exports")},
        {"POST", QStringLiteral("/exchange")},
        {"POST", QStringLiteral("/exchange/retry")},
    };
    // An empty object is no valid operation, yet the answers are 401 and 404, so the token and the
    // note are checked before the body is.
    for (const auto &[method, suffix] : routes) {
        SCOPED_TRACE(method.toStdString() + " " + suffix.toStdString());
        // The byte array picks the overload that has a token parameter, and std::nullopt there
        // means no token at all.
        EXPECT_EQ(send(method, workspacePath(kDraft, suffix), QByteArray("{}"), std::nullopt).status, 401);
        EXPECT_EQ(send(method, workspacePath(QStringLiteral("cn-missing"), suffix), QByteArray("{}")).status,
                  404);
    }
}

TEST_F(WorkspaceContractTest, DraftOperationsMakeTheNextRevisionReplayByIdAndRefuseStaleOnes)
{
    const CanonicalDraftWorkspace loaded = load(kDraft);
    ASSERT_TRUE(loaded.isEditable());
    // An operation remembers the revision it was built on. This one is kept in a variable, because
    // sending the same object again is what makes a replay.
    const CanonicalDraftOperation edit(
        loaded, CanonicalDraftOperation::editAction(
                    {{QStringLiteral("sections.subjective"), QStringLiteral("Cough for four days.")}}));

    const Answer applied = apply(kDraft, edit);
    ASSERT_EQ(applied.status, 200) << applied.body.toStdString();
    const CanonicalDraftWorkspace next = CanonicalDraftWorkspace::fromJson(applied.json());
    // The new revision is one version on and names the loaded one as its parent. Its fingerprint
    // changes because the text did.
    EXPECT_EQ(next.noteVersion(), loaded.noteVersion() + 1);
    EXPECT_EQ(next.parentRevisionId(), loaded.revisionId());
    EXPECT_NE(next.revisionId(), loaded.revisionId());
    EXPECT_NE(next.contentFingerprint(), loaded.contentFingerprint());
    // Relies on the subjective section being the first field of the demo note.
    EXPECT_EQ(next.fields().first().text, QStringLiteral("Cough for four days."));
    EXPECT_TRUE(next.fields().first().edited);

    // The same operation again is answered as the first time, without a third revision.
    const Answer replayed = apply(kDraft, edit);
    EXPECT_EQ(replayed.status, 200);
    EXPECT_EQ(replayed.body, applied.body);
    // Loads the draft again, because equal answers alone wouldn't show that no further revision
    // was stored.
    EXPECT_EQ(load(kDraft).noteVersion(), next.noteVersion());

    // A new operation built on the first revision is stale.
    const Answer stale =
        apply(kDraft, CanonicalDraftOperation(loaded, CanonicalDraftOperation::profileUpgradeAction()));
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.code(), "CANONICAL_WORKSPACE_VERSION_CONFLICT");

    // Undo makes a third revision with the first one's content, hence its fingerprint.
    const Answer undone =
        apply(kDraft, CanonicalDraftOperation(next, CanonicalDraftOperation::undoAction(next)));
    ASSERT_EQ(undone.status, 200) << undone.body.toStdString();
    const CanonicalDraftWorkspace third = CanonicalDraftWorkspace::fromJson(undone.json());
    // Undo goes forward, not back: the version is now two above the first, and the parent is the
    // edited revision, while the fingerprint is the first one's again.
    EXPECT_EQ(third.noteVersion(), loaded.noteVersion() + 2);
    EXPECT_EQ(third.parentRevisionId(), next.revisionId());
    EXPECT_EQ(third.contentFingerprint(), loaded.contentFingerprint());

    // Clearing a sign-off section makes the note incomplete, and a field the
    // note does not have is refused.
    const Answer cleared = apply(
        kDraft,
        CanonicalDraftOperation(third, CanonicalDraftOperation::editAction(
                                           {{QStringLiteral("sections.assessment"), QStringLiteral("  ")}})));
    ASSERT_EQ(cleared.status, 200);
    const CanonicalDraftWorkspace incomplete = CanonicalDraftWorkspace::fromJson(cleared.json());
    // The text sent was two blanks, so white space alone counts as an empty section.
    EXPECT_FALSE(incomplete.completeForSignOff());
    EXPECT_EQ(incomplete.missingSignOffItems(), QStringList{QStringLiteral("Assessment")});
    // Built on the latest revision, so that the 422 is about the unknown field and not a 409 about
    // a stale version.
    const Answer unknown =
        apply(kDraft, CanonicalDraftOperation(
                          incomplete, CanonicalDraftOperation::editAction(
                                          {{QStringLiteral("sections.plan"), QStringLiteral("Rest.")}})));
    EXPECT_EQ(unknown.status, 422);
}

TEST_F(WorkspaceContractTest, ProfileChoicesAndUpgradesMakeANewRevision)
{
    // The draft as the server would hold it after a newer profile was published.
    Json offered = *workspace->draft(kDraft);
    // Adds an offer to go from profile version 1 to 2 to a copy of the stored draft.
    offered["presentation"]["profileUpgrade"] = {{"automatic", true},
                                                 {"strategy", "render_only"},
                                                 {"noteTypeKey", "progress_note"},
                                                 {"fromVersion", "1"},
                                                 {"profileVersion", "2"}};
    // Put in place directly, without a revision, so the load that follows already sees the offer.
    workspace->setDraft(offered);
    const CanonicalDraftWorkspace loaded = load(kDraft);
    ASSERT_TRUE(loaded.upgradeProfile());

    const Answer upgraded =
        apply(kDraft, CanonicalDraftOperation(loaded, CanonicalDraftOperation::profileUpgradeAction()));
    ASSERT_EQ(upgraded.status, 200) << upgraded.body.toStdString();
    const CanonicalDraftWorkspace current = CanonicalDraftWorkspace::fromJson(upgraded.json());
    // The offered version is now the current one and the offer is gone, so the upgrade can't be
    // taken twice.
    EXPECT_EQ(current.profile().profileVersion(), QStringLiteral("2"));
    EXPECT_FALSE(current.upgradeProfile());
    EXPECT_EQ(current.noteVersion(), loaded.noteVersion() + 1);

    // Goes back to the profile held before the upgrade. The operation is built on the upgraded
    // revision, since one built on the loaded revision would be stale.
    const Answer chosen = apply(
        kDraft, CanonicalDraftOperation(current, CanonicalDraftOperation::profileAction(loaded.profile())));
    ASSERT_EQ(chosen.status, 200) << chosen.body.toStdString();
    EXPECT_EQ(CanonicalDraftWorkspace::fromJson(chosen.json()).profile().profileVersion(),
              QStringLiteral("1"));
}

TEST_F(WorkspaceContractTest, ImportedPassagesArePlacedOnce)
{
    const QString noteId = QStringLiteral("cn-import-review");
    const CanonicalDraftWorkspace loaded = load(noteId);
    ASSERT_TRUE(loaded.importReview());
    // Keeps each passage whole and puts it in the fields it already names, one disposition for
    // each block.
    QList<CanonicalImportDisposition> dispositions;
    for (const CanonicalImportBlock &block : loaded.importReview()->blocks())
        dispositions.append({block.id, ImportDisposition::retainAll, block.fieldPaths});
    // The final text of the sections the passages go into, sent together with the dispositions.
    const QList<CanonicalFieldEdit> edits{
        {QStringLiteral("sections.subjective"), QStringLiteral("Cough for three days.")},
        {QStringLiteral("sections.assessment"), QStringLiteral("BP 120/80.")}};

    // Every passage must be placed.
    const Answer partial = apply(
        noteId, CanonicalDraftOperation(loaded, CanonicalDraftOperation::resolveImportAction(
                                                    *loaded.importReview(), dispositions.mid(0, 1), edits)));
    // mid(0, 1) hands over only the first disposition. This is incomplete only because the demo
    // note has more than one passage.
    EXPECT_EQ(partial.status, 422);

    // Built on the same loaded revision as the refused attempt. That it succeeds shows that the
    // refusal made no new revision.
    const Answer resolved =
        apply(noteId, CanonicalDraftOperation(loaded, CanonicalDraftOperation::resolveImportAction(
                                                          *loaded.importReview(), dispositions, edits)));
    ASSERT_EQ(resolved.status, 200) << resolved.body.toStdString();
    const CanonicalDraftWorkspace placed = CanonicalDraftWorkspace::fromJson(resolved.json());
    // Once placed, the passages are no longer offered, and nothing keeps the note from being
    // signed.
    EXPECT_FALSE(placed.importReview());
    EXPECT_TRUE(placed.completeForSignOff());
    EXPECT_EQ(placed.captureMode(), QStringLiteral("transient_conversion"));
}

TEST_F(WorkspaceContractTest, SigningAnswersTheFinalNoteWhichTheNotesListShowAndNoLongerEdits)
{
    const CanonicalDraftWorkspace reviewed = load(kDraft);
    // The 3 is the version of the clinician's signature preferences that the request is made for;
    // the signed note carries it as preferenceVersion.
    const CanonicalSignRequest request(std::nullopt, reviewed, 3);

    // The same draft with preference version 2 is refused. The good request below still succeeds
    // on the unchanged draft, so the refusal didn't sign it.
    const Answer wrongPreferences = send("POST", workspacePath(kDraft, QStringLiteral("/sign")),
                                         CanonicalSignRequest(std::nullopt, reviewed, 2).body());
    EXPECT_EQ(wrongPreferences.status, 409);
    EXPECT_EQ(wrongPreferences.code(), "CLINICIAN_SIGNATURE_CHANGED");

    const Answer signedAnswer = send("POST", workspacePath(kDraft, QStringLiteral("/sign")), request.body());
    ASSERT_EQ(signedAnswer.status, 201) << signedAnswer.body.toStdString();
    const CanonicalDraftWorkspace finalNote = CanonicalDraftWorkspace::fromJson(signedAnswer.json());
    // Compares the final note with the request, so the note signed is the one that was reviewed.
    EXPECT_TRUE(request.matchesSigned(finalNote));
    ASSERT_TRUE(finalNote.signatureAppearance());
    EXPECT_EQ(finalNote.signatureAppearance()->displayName, QStringLiteral("Demo Clinician"));
    EXPECT_EQ(finalNote.signatureAppearance()->preferenceVersion, 3);

    // A signature whose answer was lost is answered again; edits are refused.
    const Answer again = send("POST", workspacePath(kDraft, QStringLiteral("/sign")), request.body());
    EXPECT_EQ(again.status, 201);
    // The whole body is compared, so the repeat can't have made a second signature with other
    // data.
    EXPECT_EQ(again.body, signedAnswer.body);
    // Built on the final note's own revision. An older one could be refused as stale instead, and
    // the code checked here is the one for a note that can't be edited.
    const Answer edit =
        apply(kDraft, CanonicalDraftOperation(finalNote, CanonicalDraftOperation::profileUpgradeAction()));
    EXPECT_EQ(edit.status, 409);
    EXPECT_EQ(edit.code(), "CANONICAL_WORKSPACE_NOT_EDITABLE");

    // Read from the patient's notes list, a route outside the workspace, to show that signing
    // reached it as well.
    const Json listed = send("GET", QStringLiteral("/api/v2/notes/patient/patient-1")).json();
    const auto note = std::find_if(listed.begin(), listed.end(),
                                   [](const Json &entry) { return entry.at("id") == "cn-ambient-draft"; });
    // Must be an ASSERT, because the lines below dereference the iterator.
    ASSERT_NE(note, listed.end());
    EXPECT_EQ(note->at("status"), "final");
    EXPECT_EQ(note->at("version"), finalNote.noteVersion());

    // Another session signing first leaves the draft's sign request stale.
    const QString other = QStringLiteral("cn-addendum-draft");
    // Loaded before the other session signs, so this copy is one version behind afterwards.
    const CanonicalDraftWorkspace addendum = load(other);
    EXPECT_EQ(send("POST",
                   QStringLiteral("/contract-control/workspace/notes/cn-addendum-draft/sign-elsewhere"),
                   QByteArray())
                  .status,
              200);
    const CanonicalDraftWorkspace signedElsewhere = load(other);
    EXPECT_EQ(signedElsewhere.status(), QStringLiteral("final"));
    EXPECT_EQ(signedElsewhere.noteVersion(), addendum.noteVersion() + 1);
    // Only the status is compared: both a stale version and a note that is no longer editable are
    // answered with 409.
    EXPECT_EQ(apply(other, CanonicalDraftOperation(addendum, CanonicalDraftOperation::profileUpgradeAction()))
                  .status,
              409);
}

TEST_F(WorkspaceContractTest, ExportsRenderTheNoteVersionAskedFor)
{
    const CanonicalDraftWorkspace note = load(QStringLiteral("cn-signed"));
    const CanonicalExportSnapshot snapshot = CanonicalExportSnapshot::fromWorkspace(note);
    const QString path = workspacePath(snapshot.noteId(), QStringLiteral("/exports"));
    // Asks for one format and reads the answer with the same snapshot, kind and identifier choice
    // that were sent. With std::nullopt the includeIdentifiers key is left out, as the preview
    // does it.
    const auto exportOf = [&](const char *format, CanonicalExportFormat kind,
                              std::optional<bool> identifiers) {
        Json body = {{"format", format}, {"workspace", snapshot.workspace()}};
        if (identifiers)
            body["includeIdentifiers"] = *identifiers;
        const Answer answer = send("POST", path, body);
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        const CanonicalNoteExport document =
            CanonicalNoteExport::fromJson(answer.json(), snapshot, kind, std::nullopt, identifiers);
        // Copies the bytes, since the document they belong to ends with this call.
        return QByteArray(document.bytes().data(), document.bytes().size());
    };

    const QByteArray pdf = exportOf("pdf", CanonicalExportFormat::pdf, true);
    EXPECT_TRUE(pdf.startsWith("%PDF-"));
    // Trimmed first, because a line break may follow the end marker.
    EXPECT_TRUE(pdf.trimmed().endsWith("%%EOF"));
    // A PDF string escapes its brackets with a backslash, hence the doubled ones here, and Tj is
    // the operator that draws the text. The search works on the raw file, so it needs a page
    // content that isn't compressed.
    EXPECT_TRUE(pdf.contains("Ada Example \\(NP-0001\\), born 1961-04-12) Tj"));
    EXPECT_TRUE(exportOf("txt", CanonicalExportFormat::txt, true).contains("Ada Example"));
    const QByteArray anonymous = exportOf("txt", CanonicalExportFormat::txt, false);
    // Without identifiers the patient's name must be gone, while the next line makes sure that the
    // clinical text is still there, so an empty export wouldn't pass.
    EXPECT_FALSE(anonymous.contains("Ada Example"));
    EXPECT_TRUE(anonymous.contains("Follow-up of blood pressure"));
    EXPECT_TRUE(exportOf("preview", CanonicalExportFormat::preview, std::nullopt)
                    .contains("Electronically signed by Demo Clinician, MD"));

    // Another note version, or an exchange document of a draft, is refused
    // with the code at the top where the export client reads it.
    Json stale = snapshot.workspace();
    // Only the version differs from the snapshot that was just exported with success.
    stale["noteVersion"] = 1;
    const Answer changed =
        send("POST", path, Json{{"format", "txt"}, {"workspace", stale}, {"includeIdentifiers", true}});
    EXPECT_EQ(changed.status, 409);
    EXPECT_EQ(changed.json().at("code"), "CANONICAL_EXPORT_WORKSPACE_CHANGED");
    const CanonicalExportSnapshot draft = CanonicalExportSnapshot::fromWorkspace(load(kDraft));
    // The artifact is made up, but the answer is about the missing signature, so that is checked
    // before the artifact is. The variable ends in an underscore because unsigned is a C++
    // keyword.
    const Answer unsigned_ =
        send("POST", workspacePath(kDraft, QStringLiteral("/exports")),
             Json{{"format", "fhir"},
                  {"workspace", draft.workspace()},
                  {"artifact", {{"generationId", "gen-1"}, {"inputFingerprint", std::string(64, 'a')}}}});
    EXPECT_EQ(unsigned_.status, 409);
    EXPECT_EQ(unsigned_.json().at("code"), "CANONICAL_EXCHANGE_SIGNING_REQUIRED");
}

TEST_F(WorkspaceContractTest, ExchangeDocumentsPrepareThenAreReadyAndAFailedJobIsRetried)
{
    const CanonicalDraftWorkspace draft = load(kDraft);
    // Exchange documents exist for signed notes only, so the draft is signed first and the
    // snapshot is taken from the final note.
    const Answer signedAnswer = send("POST", workspacePath(kDraft, QStringLiteral("/sign")),
                                     CanonicalSignRequest(std::nullopt, draft, 3).body());
    ASSERT_EQ(signedAnswer.status, 201);
    const CanonicalExportSnapshot snapshot =
        CanonicalExportSnapshot::fromWorkspace(CanonicalDraftWorkspace::fromJson(signedAnswer.json()));

    // The first kExchangeReads reads find the document in preparation and the one after them finds
    // it ready. If the constant were 2, reads 1 and 2 would say preparing and read 3 ready.
    for (int read = 0; read < WorkspaceContract::kExchangeReads; ++read)
        EXPECT_EQ(readExchange(snapshot).fhir().state(), CanonicalExchangeState::preparing) << read;
    const CanonicalNoteExchange ready = readExchange(snapshot);
    ASSERT_EQ(ready.fhir().state(), CanonicalExchangeState::ready);
    ASSERT_EQ(ready.ccda().state(), CanonicalExchangeState::ready);
    // The count includes the read that found the documents ready, so no request was sent twice.
    EXPECT_EQ(workspace->exchangeReads(kDraft), WorkspaceContract::kExchangeReads + 1);

    // Pairs the name sent in the request with the enum value used to read the answer; the two must
    // stay in step.
    for (const auto &[name, format] :
         {std::pair{"fhir", CanonicalExportFormat::fhir}, std::pair{"ccda", CanonicalExportFormat::ccda}}) {
        // The reference points into ready, which outlives the loop. Dereferencing is allowed
        // because both channels were asserted ready above.
        const CanonicalExchangeArtifact &artifact = *ready.channel(format).artifact();
        // An exchange export has to name the very artifact that was announced as ready, so its
        // fields go into the request, and it is passed to the reader too.
        const Answer answer = send(
            "POST", workspacePath(kDraft, QStringLiteral("/exports")),
            Json{{"format", name}, {"workspace", snapshot.workspace()}, {"artifact", artifact.fields()}});
        ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
        const CanonicalNoteExport document =
            CanonicalNoteExport::fromJson(answer.json(), snapshot, format, artifact);
        const QByteArray bytes(document.bytes().data(), document.bytes().size());
        // FHIR comes as JSON and C-CDA as XML, so each is checked by its own mark: the resource
        // type, or the root element with its namespace.
        if (format == CanonicalExportFormat::fhir)
            EXPECT_EQ(Json::parse(bytes.toStdString()).at("resourceType"), "Bundle");
        else
            EXPECT_TRUE(bytes.contains("<ClinicalDocument xmlns=\"urn:hl7-org:v3\">"));
    }

    // Makes the FHIR job fail through a control route; the C-CDA document is left alone.
    ASSERT_EQ(send("POST", QStringLiteral("/contract-control/workspace/notes/cn-ambient-draft/exchange/fail"),
                   Json{{"kind", "fhir"}})
                  .status,
              200);
    // One read here and kExchangeReads in the loop make kExchangeReads + 1, as many as it took to
    // become ready above. The failure is thus seen after the same wait as a success.
    CanonicalNoteExchange failing = readExchange(snapshot);
    for (int read = 1; read <= WorkspaceContract::kExchangeReads; ++read)
        failing = readExchange(snapshot);
    ASSERT_EQ(failing.fhir().state(), CanonicalExchangeState::retryAvailable);
    // The two documents have separate states, so the failure of one leaves the other ready.
    EXPECT_EQ(failing.ccda().state(), CanonicalExchangeState::ready);
    // Must follow the assertion above, as the optional is dereferenced and the job id is read from
    // the failed state.
    const QString failedJob = *failing.fhir().failedJobId();

    const Json retry = {
        {"workspace", snapshot.workspace()}, {"kind", "fhir"}, {"failedJobId", failedJob.toStdString()}};
    const QString retryPath = workspacePath(kDraft, QStringLiteral("/exchange/retry"));
    const Answer queued = send("POST", retryPath, retry);
    ASSERT_EQ(queued.status, 202) << queued.body.toStdString();
    // Called for its checks alone: it throws if the receipt can't be read for this snapshot and
    // format.
    CanonicalExchangeRetryReceipt::fromJson(queued.json(), snapshot, CanonicalExportFormat::fhir);
    EXPECT_FALSE(queued.json().at("replayed").get<bool>());
    // The same failed job is queued once. Asking again is also answered with 202, but marked as a
    // replay.
    const Answer repeated = send("POST", retryPath, retry);
    EXPECT_EQ(repeated.status, 202);
    EXPECT_TRUE(repeated.json().at("replayed").get<bool>());
    // The same request with another job id is refused, so a retry applies only to the failure that
    // the client has seen.
    Json otherJob = retry;
    otherJob["failedJobId"] = "job-other";
    EXPECT_EQ(send("POST", retryPath, otherJob).json().at("code"), "CANONICAL_EXCHANGE_CHANGED");

    // A retry starts the wait afresh: this read and the kExchangeReads - 1 in the loop come before
    // the document is ready, and the next one finds it so.
    EXPECT_EQ(readExchange(snapshot).fhir().state(), CanonicalExchangeState::preparing);
    for (int read = 1; read < WorkspaceContract::kExchangeReads; ++read)
        readExchange(snapshot);
    EXPECT_EQ(readExchange(snapshot).fhir().state(), CanonicalExchangeState::ready);
}

TEST_F(WorkspaceContractTest, CodingFollowsTheDraftAndAssessmentsFinishAfterAFewReads)
{
    const CanonicalDraftWorkspace draft = load(kDraft);
    const CanonicalCodingWorkspace fresh = loadCoding(kDraft);
    // A coding record exists as soon as the note does, at version 0 and tied to the draft's
    // current content, but without any synchronization yet.
    EXPECT_TRUE(fresh.matchesClinical(draft));
    EXPECT_TRUE(fresh.requiresSynchronization);
    EXPECT_EQ(fresh.codingVersion, 0);

    // Only a synchronization is taken while the record must be synchronized.
    const Json decideFirst = {{"type", "clinician_decision"},
                              {"family", "hcpcs"},
                              {"decision", {{"disposition", "not_applicable"}}}};
    EXPECT_EQ(applyCoding(CanonicalCodingOperation(decideFirst, fresh, newClientOperationId())).status, 409);
    const CanonicalCodingOperation synchronize(Json{{"type", "synchronize"}}, fresh, newClientOperationId());
    const Answer synchronized = applyCoding(synchronize);
    ASSERT_EQ(synchronized.status, 200) << synchronized.body.toStdString();
    const CanonicalCodingWorkspace started = CanonicalCodingWorkspace::fromJson(synchronized.json());
    EXPECT_EQ(started.replay, false);
    // For a fresh operation the revision applied is also the current one. In a replay that comes
    // later the two may differ.
    EXPECT_EQ(started.appliedRevisionId, started.codingRevisionId);
    EXPECT_EQ(started.codingVersion, 1);
    EXPECT_EQ(started.codingOperationId, synchronize.operationId());
    EXPECT_TRUE(started.hasActiveAssessments());
    // The repeated body is the same to the byte, its replay flag included.
    EXPECT_EQ(applyCoding(synchronize).body, synchronized.body);

    CanonicalCodingWorkspace record = started;
    // The check stands before the read, so the assessments are seen running after 0 to
    // kAssessmentReads - 1 reads and finished only after the last.
    for (int read = 1; read <= WorkspaceContract::kAssessmentReads; ++read) {
        EXPECT_TRUE(record.hasActiveAssessments()) << read;
        record = loadCoding(kDraft);
    }
    EXPECT_FALSE(record.hasActiveAssessments());
    // The finished assessments raised the version from 1 to 2 without an operation from the
    // client. One built on the record from before would therefore be stale.
    EXPECT_EQ(record.codingVersion, 2);
    // The order of the families is fixed: diagnoses come first and HCPCS last, which the checks on
    // last() further down rely on as well.
    const CodingFamilyReview &diagnoses = record.families.first();
    ASSERT_EQ(diagnoses.family, CodeFamily::icd10cm);
    ASSERT_EQ(diagnoses.items.size(), 1);
    EXPECT_EQ(diagnoses.items.first().candidates.size(), 2);
    EXPECT_EQ(record.families.last().dispositionOrigin, QStringLiteral("no_supported_candidate"));

    // Accepting a suggestion, then a stale operation on the record before it.
    const CodingReviewItem &item = diagnoses.items.first();
    // The extra braces around the selection matter: they make an array with one object. With one
    // pair fewer, nlohmann would build a plain object from the two pairs.
    const Json accept = {{"type", "clinician_decision"},
                         {"family", "icd10cm"},
                         {"decision",
                          {{"disposition", "accepted"},
                           {"selections",
                            {{{"itemId", item.id.toStdString()},
                              {"candidateId", item.candidates.first().id.toStdString()}}}}}}};
    const Answer accepted = applyCoding(CanonicalCodingOperation(accept, record, newClientOperationId()));
    ASSERT_EQ(accepted.status, 200) << accepted.body.toStdString();
    const CanonicalCodingWorkspace decided = CanonicalCodingWorkspace::fromJson(accepted.json());
    EXPECT_EQ(decided.families.first().disposition, QStringLiteral("accepted"));
    ASSERT_TRUE(decided.families.first().items.first().selection);
    // The code of the first candidate, the one whose id was sent: the client sends ids only and
    // the backend fills in the code.
    EXPECT_EQ(decided.families.first().items.first().selection->code, QStringLiteral("R05.9"));
    // The same decision on the same old record, but with a new operation id, so it is not taken
    // for a replay and is refused as stale.
    EXPECT_EQ(applyCoding(CanonicalCodingOperation(accept, record, newClientOperationId())).status, 409);

    // The catalog answers with the family's own edition, and a pick from it is taken.
    const Json search = {{"expectedSourceFingerprint", decided.sourceFingerprint.toStdString()},
                         {"family", "cpt"},
                         {"reference", decided.reference(CodeFamily::cpt)},
                         {"query", " established "},
                         {"limit", 20}};
    const Answer found =
        send("POST", workspacePath(kDraft, QStringLiteral("/coding/catalog-search")), search);
    ASSERT_EQ(found.status, 200) << found.body.toStdString();
    // The client's own search refuses an answer that doesn't repeat the reference and fingerprint
    // it sent, so the contract has to echo both.
    EXPECT_EQ(found.json().at("reference"), search.at("reference"));
    EXPECT_EQ(found.json().at("sourceFingerprint"), search.at("expectedSourceFingerprint"));
    QStringList codes;
    // Kept in a variable because json() returns a temporary; a loop directly over its entries
    // would read from an object already destroyed.
    const Json entries = found.json().at("entries");
    for (const Json &entry : entries) {
        const CodingCatalogEntry read = CodingCatalogEntry::fromJson(entry);
        EXPECT_EQ(read.family, CodeFamily::cpt);
        codes << read.code;
    }
    // The blanks around the query didn't stop the matches, and the list comparison fixes their
    // order too.
    EXPECT_EQ(codes,
              (QStringList{QStringLiteral("99212"), QStringLiteral("99213"), QStringLiteral("99214")}));
    // The item id is chosen by the client, as this code was not among the suggestions. The family
    // had no supported candidate before and counts as accepted after the pick.
    const Answer picked = applyCoding(CanonicalCodingOperation(
        Json{{"type", "catalog_selection"}, {"family", "hcpcs"}, {"itemId", "added-1"}, {"code", "G2211"}},
        decided, newClientOperationId()));
    ASSERT_EQ(picked.status, 200) << picked.body.toStdString();
    EXPECT_EQ(CanonicalCodingWorkspace::fromJson(picked.json()).families.last().disposition,
              QStringLiteral("accepted"));

    // A new draft revision moves the record's source with it; the record must
    // then be synchronized.
    const Answer edited =
        apply(kDraft, CanonicalDraftOperation(draft, CanonicalDraftOperation::editAction(
                                                         {{QStringLiteral("sections.assessment"),
                                                           QStringLiteral("Viral bronchitis.")}})));
    ASSERT_EQ(edited.status, 200);
    const CanonicalCodingWorkspace followed = loadCoding(kDraft);
    EXPECT_TRUE(followed.matchesClinical(CanonicalDraftWorkspace::fromJson(edited.json())));
    EXPECT_TRUE(followed.requiresSynchronization);
    Json staleSearch = search;
    // The search itself is unchanged, but its fingerprint belongs to the draft before the edit.
    EXPECT_EQ(
        send("POST", workspacePath(kDraft, QStringLiteral("/coding/catalog-search")), staleSearch).status,
        409);
}

TEST_F(WorkspaceContractTest, AddendumTargetsArePagedNewestFirst)
{
    const QString path =
        workspacePath(QStringLiteral("cn-addendum-draft"), QStringLiteral("/addendum-targets"));
    const CanonicalAddendumTargetsPage first =
        CanonicalAddendumTargetsPage::fromJson(send("GET", path).json());
    // Asserted, because the cursor is dereferenced for the next request.
    ASSERT_TRUE(first.nextCursor());
    const CanonicalAddendumTargetsPage second = CanonicalAddendumTargetsPage::fromJson(
        send("GET", path + QStringLiteral("?cursor=") + *first.nextCursor()).json());
    EXPECT_FALSE(second.nextCursor());
    QStringList ids;
    // Goes through both pages by pointer, so that the order is checked across the page break and a
    // note that is repeated or left out there would show.
    for (const auto *page : {&first, &second}) {
        for (const CanonicalAddendumTarget &target : page->notes()) {
            ids << target.noteId();
            EXPECT_EQ(target.authorship(), CanonicalAddendumTarget::Authorship::mine);
        }
    }
    EXPECT_EQ(ids, (QStringList{QStringLiteral("cn-signed"), QStringLiteral("cn-final-1"),
                                QStringLiteral("cn-final-2"), QStringLiteral("cn-final-3")}));
    // Ineligible notes are listed too, only marked as such, so a client must look at the mark
    // before it offers a target.
    EXPECT_FALSE(second.notes().first().eligible());
    EXPECT_TRUE(second.notes().last().eligible());
    // A cursor that the backend didn't hand out is refused, not read as the first page.
    EXPECT_EQ(send("GET", path + QStringLiteral("?cursor=page-9")).status, 400);

    // A draft is signed as the addendum of an eligible note only.
    const CanonicalDraftWorkspace draft = load(kDraft);
    // Signs the same draft each time. This works for the second call because the refused first one
    // leaves the draft unsigned.
    const auto signAsAddendumOf = [&](const char *target) {
        const CanonicalAddendum addendum(QString::fromLatin1(target), QStringLiteral("Late entry."));
        return send("POST", workspacePath(kDraft, QStringLiteral("/sign")),
                    CanonicalSignRequest(addendum, draft, 3).body());
    };
    const Answer ineligible = signAsAddendumOf("cn-final-2");
    EXPECT_EQ(ineligible.status, 409);
    EXPECT_EQ(ineligible.code(), "CANONICAL_ADDENDUM_TARGET_INELIGIBLE");
    const Answer signedAddendum = signAsAddendumOf("cn-final-3");
    ASSERT_EQ(signedAddendum.status, 201) << signedAddendum.body.toStdString();
    const CanonicalDraftWorkspace amended = CanonicalDraftWorkspace::fromJson(signedAddendum.json());
    ASSERT_TRUE(amended.addendum());
    EXPECT_EQ(amended.addendum()->targetNoteId(), QStringLiteral("cn-final-3"));
}

TEST_F(WorkspaceContractTest, AServiceContextIsSavedOnlyWithAMethodItsFamilyOffers)
{
    // A default-constructed JSON value is null, which stands for a field left open.
    const Json none;
    struct Case {
        Json family;
        Json status;
        Json method;
        Json date;
        bool saved;
    };
    // The rules the rows show: an office visit needs new or established as its patient status; an
    // emergency visit takes only not_applicable, and only MDM; inpatient care needs a status for
    // MDM but not for time; critical care takes neither. A context with no family may not name a
    // method. Unknown names are refused, and so is a day that doesn't exist, such as 30 February,
    // while a null date is fine.
    const std::vector<Case> cases{
        {"office_outpatient", "established", "mdm", "2026-01-05", true},
        {"office_outpatient", "new", "time", "2026-01-05", true},
        {"office_outpatient", "not_applicable", "mdm", "2026-01-05", false},
        {"office_outpatient", none, "mdm", "2026-01-05", false},
        {"emergency_department", "not_applicable", "mdm", "2026-01-05", true},
        {"emergency_department", "established", "mdm", "2026-01-05", false},
        {"emergency_department", "not_applicable", "time", "2026-01-05", false},
        {"inpatient_observation", "new", "mdm", "2026-01-05", true},
        {"inpatient_observation", none, "mdm", "2026-01-05", false},
        {"inpatient_observation", none, "time", "2026-01-05", true},
        {"nursing_facility", "not_applicable", "mdm", "2026-01-05", false},
        {"home_residence", "established", "mdm", "2026-01-05", true},
        {"critical_care", none, none, "2026-01-05", true},
        {"critical_care", none, "mdm", "2026-01-05", false},
        {"other", none, "time", "2026-01-05", false},
        {none, none, none, "2026-01-05", true},
        {none, none, "mdm", "2026-01-05", false},
        {"urgent_care", none, none, "2026-01-05", false},
        {"office_outpatient", "unknown", "time", "2026-01-05", false},
        {"office_outpatient", "established", "mdm", "2025-02-30", false},
        {"office_outpatient", "established", "mdm", none, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.family.dump() + " " + c.status.dump() + " " + c.method.dump() + " " + c.date.dump());
        // Loaded for each case, since a saved case raises the version that the next operation must
        // be built on.
        const CanonicalCodingWorkspace current = loadCoding(kDraft);
        // A copy of the stored record, taken after the load because reading can itself move the
        // record on. It serves to show that a refusal changes nothing.
        const Json before = *workspace->coding(kDraft);
        const Json context = {{"schemaVersion", "coding-service-context-v1"},
                              {"serviceDate", c.date},
                              {"serviceFamily", c.family},
                              {"patientStatus", c.status},
                              {"codingMethod", c.method}};
        const Answer answer = applyCoding(CanonicalCodingOperation(
            Json{{"type", "service_context"}, {"context", context}}, current, newClientOperationId()));
        if (c.saved) {
            ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
            const CanonicalCodingWorkspace saved = CanonicalCodingWorkspace::fromJson(answer.json());
            EXPECT_EQ(saved.serviceContext.toJson(), context);
            // Counted from the record loaded in this same case, so the rows don't depend on how
            // many were saved before them.
            EXPECT_EQ(saved.codingVersion, current.codingVersion + 1);
        } else {
            EXPECT_EQ(answer.status, 422);
            EXPECT_EQ(answer.code(), "CODING_SERVICE_CONTEXT_INVALID");
            EXPECT_EQ(*workspace->coding(kDraft), before);
        }
    }
}

TEST_F(WorkspaceContractTest, CodeReferencesAndTheVisitItemFollowTheServiceContext)
{
    // One read and then kAssessmentReads more, so one more than the assessments need to finish.
    // The check inside is an EXPECT because the lambda returns a value.
    const auto settled = [this] {
        CanonicalCodingWorkspace record = loadCoding(kDraft);
        for (int read = 0; read < WorkspaceContract::kAssessmentReads; ++read)
            record = loadCoding(kDraft);
        EXPECT_FALSE(record.hasActiveAssessments());
        return record;
    };
    const auto codesOf = [](const CodingReviewItem &item) {
        QStringList codes;
        for (const SupportedCodeCandidate &candidate : item.candidates)
            codes << candidate.catalog.code;
        return codes;
    };
    // Saved on the fresh record, without a synchronize operation before it.
    ASSERT_EQ(saveContext("office_outpatient", "established", "mdm").status, 200);
    const CanonicalCodingWorkspace coded = settled();
    EXPECT_EQ(coded.reference(CodeFamily::cpt).at("status"), "available");
    const CodingFamilyReview &procedures = coded.families.at(1);
    ASSERT_EQ(procedures.family, CodeFamily::cpt);
    ASSERT_EQ(procedures.items.size(), 2);
    // The visit item comes first and its id names the kind of visit: cpt.office-em here,
    // cpt.emergency-em at the end of the test once the family has changed.
    EXPECT_EQ(procedures.items[0].id, QStringLiteral("cpt.office-em"));
    EXPECT_EQ(codesOf(procedures.items[0]), (QStringList{QStringLiteral("99213"), QStringLiteral("99214")}));
    EXPECT_EQ(codesOf(procedures.items[1]), QStringList{QStringLiteral("71046")});
    // Counts the families that suggest something. All three do, which gives the unavailable cases
    // below something to take away.
    int suggesting = 0;
    for (const CodingFamilyReview &family : coded.families)
        suggesting += family.items.isEmpty() ? 0 : 1;
    EXPECT_EQ(suggesting, 3);

    struct Case {
        Json date;
        const char *reason;
    };
    // A null date and a date outside the references give different reasons but the same result: no
    // family has a reference or any item.
    for (const Case &c :
         {Case{nullptr, "service_date_required"}, Case{"2027-01-05", "reference_date_uncovered"}}) {
        SCOPED_TRACE(c.reason);
        // Saving such a context succeeds. What it changes is the record, which has no references
        // from then on.
        ASSERT_EQ(saveContext("office_outpatient", "established", "mdm", c.date).status, 200);
        const CanonicalCodingWorkspace record = loadCoding(kDraft);
        for (const CodingFamilyReview &family : record.families) {
            EXPECT_EQ(record.reference(family.family).at("reason"), c.reason);
            EXPECT_EQ(family.status, QStringLiteral("unavailable"));
            EXPECT_TRUE(family.items.isEmpty());
            // value() gives a default object if the family has no entry, so a missing assessment
            // would fail this comparison and not crash.
            EXPECT_EQ(record.assessments.value(family.family).availability,
                      QStringLiteral("reference_unavailable"));
        }
        // Sends the record's current fingerprint and reference, so the 409 can't be about a stale
        // search.
        const Answer search = send("POST", workspacePath(kDraft, QStringLiteral("/coding/catalog-search")),
                                   Json{{"expectedSourceFingerprint", record.sourceFingerprint.toStdString()},
                                        {"family", "cpt"},
                                        {"reference", record.reference(CodeFamily::cpt)},
                                        {"query", "office"}});
        EXPECT_EQ(search.status, 409);
        EXPECT_EQ(search.code(), "CODING_REFERENCE_UNAVAILABLE");
        // A well-formed statement on the current draft, refused only for want of a reference. The
        // code is the same as for the search, but the status is 422, not 409.
        const Answer statement = saveStatement(load(kDraft), "mdm_attestation",
                                               Json{{"mdmLevel", "low"}, {"mdmLevelConfirmed", true}});
        EXPECT_EQ(statement.status, 422);
        EXPECT_EQ(statement.code(), "CODING_REFERENCE_UNAVAILABLE");
    }

    // A new patient's emergency visit is suggested as such once the date is back.
    ASSERT_EQ(saveContext("emergency_department", "not_applicable", "mdm").status, 200);
    // A copy is needed here, since settled() returns a temporary whose families end with this
    // statement.
    const CodingFamilyReview emergency = settled().families.at(1);
    ASSERT_FALSE(emergency.items.isEmpty());
    EXPECT_EQ(emergency.items[0].id, QStringLiteral("cpt.emergency-em"));
    EXPECT_EQ(codesOf(emergency.items[0]), (QStringList{QStringLiteral("99283"), QStringLiteral("99284")}));
}

TEST_F(WorkspaceContractTest, StatementsAreSavedAsRevisionsThatChangeNothingElse)
{
    const CanonicalDraftWorkspace loaded = load(kDraft);
    ASSERT_TRUE(loaded.billingMdm() && loaded.billingTime());
    EXPECT_EQ(loaded.billingMdm()->resolvedOptions().size(), 4);
    EXPECT_FALSE(loaded.billingMdm()->attestation());
    EXPECT_FALSE(loaded.billingTime()->attestation());
    // The statement's code depends on the kind of visit, so a complete context with MDM as its
    // method has to be in place first.
    ASSERT_EQ(saveContext("office_outpatient", "established", "mdm").status, 200);

    // Built on the draft loaded before the context was saved, which is still current, because a
    // saved context makes no draft revision.
    const Answer mdm =
        saveStatement(loaded, "mdm_attestation", Json{{"mdmLevel", "low"}, {"mdmLevelConfirmed", true}});
    ASSERT_EQ(mdm.status, 200) << mdm.body.toStdString();
    const CanonicalDraftWorkspace confirmed = CanonicalDraftWorkspace::fromJson(mdm.json());
    EXPECT_TRUE(confirmed.isMdmOnlySuccessorOf(loaded));
    ASSERT_TRUE(confirmed.billingMdm()->attestation());
    // Low MDM for an established patient gives 99213; further down, moderate MDM for a new patient
    // gives 99204. The client sends just the level, and the backend finds the code from the
    // context.
    EXPECT_EQ(confirmed.billingMdm()->attestation()->code(), QStringLiteral("99213"));
    // The input names no user, so the backend adds the one who confirmed.
    EXPECT_EQ(confirmed.billingMdm()->attestation()->actorUserId(), QStringLiteral("demo-clinician"));

    const Json minutes = {
        {"serviceFamily", "office_outpatient"}, {"totalMinutes", 25}, {"qualifyingTimeConfirmed", true}};
    // Built on the revision that the MDM statement made, so both statements are in the result. It
    // is taken although the context's method is MDM.
    const Answer time = saveStatement(confirmed, "time_attestation", minutes);
    ASSERT_EQ(time.status, 200) << time.body.toStdString();
    const CanonicalDraftWorkspace timed = CanonicalDraftWorkspace::fromJson(time.json());
    EXPECT_TRUE(timed.isTimeOnlySuccessorOf(confirmed));
    EXPECT_EQ(timed.billingTime()->attestation()->totalMinutes(), 25);
    EXPECT_TRUE(timed.billingMdm()->attestation()) << "the other statement stays";

    struct Refused {
        const char *type;
        Json input;
        const char *code;
    };
    // In turn: a level that doesn't exist, a statement not confirmed, a family other than the
    // saved context's, and 1441 minutes, one more than the 24 × 60 = 1440 of a day.
    const std::vector<Refused> refused{
        {"mdm_attestation",
         {{"mdmLevel", "extreme"}, {"mdmLevelConfirmed", true}},
         "BILLING_MDM_ATTESTATION_INVALID"},
        {"mdm_attestation",
         {{"mdmLevel", "low"}, {"mdmLevelConfirmed", false}},
         "BILLING_MDM_ATTESTATION_INVALID"},
        {"time_attestation",
         {{"serviceFamily", "emergency_department"}, {"totalMinutes", 25}, {"qualifyingTimeConfirmed", true}},
         "BILLING_TIME_ATTESTATION_INVALID"},
        {"time_attestation",
         {{"serviceFamily", "office_outpatient"}, {"totalMinutes", 1441}, {"qualifyingTimeConfirmed", true}},
         "BILLING_TIME_ATTESTATION_INVALID"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.input.dump());
        // Built on the latest revision each time, so the codes are about the input and not about a
        // stale version.
        const Answer answer = saveStatement(timed, r.type, r.input);
        EXPECT_EQ(answer.status, 422);
        EXPECT_EQ(answer.code(), r.code);
        EXPECT_EQ(load(kDraft).noteVersion(), timed.noteVersion());
    }

    // MDM is confirmed for one kind of visit: after the context changes, the
    // signature waits for it to be confirmed again, and an incomplete context
    // takes none.
    ASSERT_EQ(saveContext("office_outpatient", "new", "mdm").status, 200);
    // The draft is unchanged and current. Only the patient status went from established to new,
    // and that alone makes the confirmed MDM statement outdated.
    const Answer stale = send("POST", workspacePath(kDraft, QStringLiteral("/sign")),
                              CanonicalSignRequest(std::nullopt, timed, 3).body());
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.code(), "BILLING_MDM_RECONFIRMATION_REQUIRED");
    // With time as the method, this context gives no basis for an MDM statement, so the refusal
    // names the context and not the statement.
    ASSERT_EQ(saveContext("office_outpatient", "new", "time").status, 200);
    const Answer incomplete =
        saveStatement(timed, "mdm_attestation", Json{{"mdmLevel", "low"}, {"mdmLevelConfirmed", true}});
    EXPECT_EQ(incomplete.status, 422);
    EXPECT_EQ(incomplete.code(), "CODING_SERVICE_CONTEXT_INVALID");
    ASSERT_EQ(saveContext("office_outpatient", "new", "mdm").status, 200);
    // Still built on the revision with the time statement, as neither the refused signature nor
    // the refused statement made a new one.
    const Answer again =
        saveStatement(timed, "mdm_attestation", Json{{"mdmLevel", "moderate"}, {"mdmLevelConfirmed", true}});
    ASSERT_EQ(again.status, 200);
    const CanonicalDraftWorkspace reconfirmed = CanonicalDraftWorkspace::fromJson(again.json());
    EXPECT_EQ(reconfirmed.billingMdm()->attestation()->code(), QStringLiteral("99204"));
    // With the statement confirmed for the new context, the signature that was refused before goes
    // through.
    const Answer signedNote = send("POST", workspacePath(kDraft, QStringLiteral("/sign")),
                                   CanonicalSignRequest(std::nullopt, reconfirmed, 3).body());
    EXPECT_EQ(signedNote.status, 201) << signedNote.body.toStdString();
}

TEST_F(WorkspaceContractTest, ControlRoutesBendTheNextSignatureAndAnyWorkspaceRoute)
{
    const QString control = QStringLiteral("/contract-control/workspace");
    // One request serves all the signing attempts below. That works as long as a refusal leaves
    // the draft at the revision it was made for.
    const CanonicalSignRequest request(std::nullopt, load(kDraft), 3);
    const QString signPath = workspacePath(kDraft, QStringLiteral("/sign"));

    // Holds for the next signature only: the attempt after the refused one succeeds without any
    // clearing.
    ASSERT_EQ(send("POST", control + QStringLiteral("/notes/cn-ambient-draft/sign/refuse"),
                   Json{{"status", 409}, {"code", "CLINICIAN_SIGNATURE_CHANGED"}})
                  .status,
              200);
    const Answer refused = send("POST", signPath, request.body());
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.code(), "CLINICIAN_SIGNATURE_CHANGED");
    // The refusal came before the note was changed, so it can still be signed.
    EXPECT_EQ(load(kDraft).status(), QStringLiteral("draft"));

    ASSERT_EQ(send("POST", control + QStringLiteral("/notes/cn-ambient-draft/sign/without-appearance"),
                   QByteArray())
                  .status,
              200);
    // The note is signed here, as the 201 shows; only the answer lacks the appearance.
    const Answer bare = send("POST", signPath, request.body());
    ASSERT_EQ(bare.status, 201);
    EXPECT_FALSE(bare.json().contains("signatureAppearance"));
    // Signing again repeats the answer, this time complete, so the appearance was left out of one
    // answer and not out of the stored note.
    const Answer full = send("POST", signPath, request.body());
    ASSERT_EQ(full.status, 201);
    EXPECT_TRUE(CanonicalDraftWorkspace::fromJson(full.json()).signatureAppearance());

    const QString targets = workspacePath(kDraft, QStringLiteral("/addendum-targets"));
    // Set for two requests, so the first two reads of this route get 503 and the third its normal
    // answer.
    ASSERT_EQ(send("POST", control + QStringLiteral("/faults"),
                   Json{{"method", "GET"},
                        {"path", targets.toStdString()},
                        {"status", 503},
                        {"code", "BUSY"},
                        {"times", 2}})
                  .status,
              200);
    EXPECT_EQ(send("GET", targets).status, 503);
    EXPECT_EQ(send("GET", targets).status, 503);
    EXPECT_EQ(send("GET", targets).status, 200);
    // The path is a pattern with {noteId} written out, where the fault above named one note's real
    // path. Five are set and only one is used, so some are left to clear.
    ASSERT_EQ(send("POST", control + QStringLiteral("/faults"),
                   Json{{"method", "GET"},
                        {"path", "/api/v2/notes/{noteId}/workspace"},
                        {"kind", "malformed"},
                        {"times", 5}})
                  .status,
              200);
    // A malformed answer keeps its status 200, so only reading the body would reveal it.
    EXPECT_EQ(send("GET", workspacePath(kDraft)).status, 200);
    // Two is the number of faults set above; the first is counted although both of its uses are
    // spent.
    EXPECT_EQ(send("POST", control + QStringLiteral("/faults/clear"), QByteArray()).json().at("cleared"), 2);
    // load() parses the body and would throw on a malformed one, so this shows that the remaining
    // uses are gone.
    EXPECT_NO_THROW(load(kDraft));
    // Only workspace routes can be bent.
    EXPECT_EQ(send("POST", control + QStringLiteral("/faults"),
                   Json{{"method", "GET"}, {"path", "/api/v2/patients"}, {"status", 503}, {"code", "BUSY"}})
                  .status,
              400);
}

} // namespace
} // namespace np::test
