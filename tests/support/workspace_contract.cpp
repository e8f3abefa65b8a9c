/*
 * Answers the note workspace routes of a test backend from notes held in memory, seeded with
 * drafts and signed notes when the contract is built. A request handled here passes the gate in
 * refuse, finds its stored note and is checked in full before the note changes. Draft operations
 * then go through advance, which makes a new revision, and signatures through sign, which freezes
 * the current one; both hand the result to the encounters fake through list. Control routes and
 * test hooks work on the same stored notes, so a test can sign, refuse or break things behind the
 * client's back. The contract must be owned by a shared_ptr before its routes are installed,
 * because they capture shared_from_this.
 */
#include "tests/support/workspace_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/contract_control.h"
#include "tests/support/contract_fault.h"
#include "tests/support/draft_documents.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/patients_contract.h"
#include "tests/support/signature_contract.h"
#include "tests/support/signature_documents.h"
#include "tests/support/workspace_contract_detail.h"

#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <utility>

namespace np::test {

using namespace workspace_detail;

namespace {

// The other workspace routes are built by appending to this template, and isWorkspaceRoute has a
// pattern of the same shape, so a change here has to be made there too.
const QString kNotes = QStringLiteral("/api/v2/notes/{noteId}/workspace");
const char kOrganization[] = "org-demo";
const char kCreated[] = "2026-01-05T09:00:00.000Z";
// Notes signed here are signed at this instant; the addendum pages are taken
// after it, so every target was signed before the page.
const char kSignedNow[] = "2026-01-05T11:00:00.000Z";
const char kPageTakenAt[] = "2026-01-05T12:00:00.000Z";
// The page size also turns cursors into offsets. The four signed notes seeded for patient-1 fill
// exactly two pages.
constexpr int kTargetsPerPage = 2;

// True for text of 1 to 100 letters, digits, "_" or "-". The type is tested first because
// get<std::string>() throws on anything else, so callers can pass the null that stands for an
// absent member and simply get false.
bool isIdentifier(const Json &value)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,100}$"));
    return value.is_string() && pattern.match(QString::fromStdString(value.get<std::string>())).hasMatch();
}

// Digests the serialised master note and nothing else of the revision, so clinical edits or a new
// revision id leave it as it was. Run it after every change to the master note: signNote compares
// the stored value with the one the client reviewed.
void fingerprint(Json &document)
{
    Json &revision = document["revision"];
    revision["contentFingerprint"] = sha256Hex(revision["masterNote"].dump());
}

// Sign-off sections whose text is blank are what the note still misses; a
// converted note with passages to place is never complete.
void validate(Json &document)
{
    const Json &sections = document["revision"]["masterNote"]["sections"];
    Json missing = Json::array();
    for (const Json &section : document["presentation"]["signOffSections"]) {
        const std::string id = section.at("id").get<std::string>();
        const auto text = sections.find(id);
        // A section that is absent, is not text or holds just white space counts as missing, so "
        // " is no better than "".
        if (text == sections.end() || !text->is_string()
            || QString::fromStdString(text->get<std::string>()).trimmed().isEmpty())
            missing.push_back(id);
    }
    Json &validation = document["validation"];
    validation["missingRequiredSectionIds"] = missing;
    // The early return keeps any "code" already in the validation. It is erased further down, once
    // the review is gone from the presentation, which is why resolve_import removes the review
    // before the note is validated again.
    if (document["presentation"].contains("importReview")) {
        validation["completeForSignOff"] = false;
        return;
    }
    validation["completeForSignOff"] = missing.empty();
    validation.erase("code");
}

// Lays a note's identity and sample text over a template document. The version starts at 1 and the
// revision id ends in "-r1", matching the numbering advance continues with "-r2". The fingerprint
// and validation come last because both are worked out from the sections set above them. Other
// members of the template, such as an addendum's parentNoteId, stay as they were.
Json demoDraft(const std::string &noteId, const std::string &patientId, const std::string &encounterId,
               Json document = draftWorkspaceDocument())
{
    document["noteId"] = noteId;
    document["patientId"] = patientId;
    document["encounterId"] = encounterId;
    document["organizationId"] = kOrganization;
    document["noteVersion"] = 1;
    Json &revision = document["revision"];
    revision["noteId"] = noteId;
    revision["revisionId"] = noteId + "-r1";
    revision["parentRevisionId"] = nullptr;
    revision["masterNote"]["sections"] = {{"subjective", "Cough for three days, worse at night. No fever."},
                                          {"assessment", "Acute cough, most likely viral."}};
    revision["clinicalEdits"] = Json::object();
    fingerprint(document);
    validate(document);
    return document;
}

// Starts from demoDraft and then blanks both sections, so the fingerprint and validation made
// there no longer fit and are computed again at the end.
Json importReviewDraft()
{
    Json document = demoDraft("cn-import-review", "patient-2", "enc-2", importReviewDraftDocument());
    // The retained text is what the conversion kept; its digest is the real one.
    Json &plan = document["revision"]["importedDraft"]["plan"];
    const std::string retained = plan["evidence"]["retainedText"].get<std::string>();
    // The same digest goes into the plan and into the presentation. The copy in the presentation
    // is the one resolve_import compares with the client's value.
    plan["evidence"]["retainedTextSha256"] = sha256Hex(retained);
    document["presentation"]["importReview"]["retainedTextSha256"] = sha256Hex(retained);
    document["revision"]["masterNote"]["sections"] = {{"subjective", ""}, {"assessment", ""}};
    fingerprint(document);
    validate(document);
    return document;
}

// Where a field path leads in the master note; none for a path the
// presentation does not list.
Json *fieldIn(Json &document, Json &masterNote, const std::string &path)
{
    // The list of fields in the presentation decides what may be edited. Text that is in the
    // master note but not listed there cannot be reached.
    bool listed = false;
    for (const Json &field : document["presentation"]["fields"])
        listed = listed || field.at("path") == path;
    if (!listed)
        return nullptr;
    // Each part between dots goes one level down, so a path "a.b" leads to masterNote["a"]["b"].
    // On an object, operator[] adds a null for a key that is absent; the walk then ends on a value
    // that is not text and the result is null. The master note passed in should therefore be a
    // working copy.
    const QStringList segments = QString::fromStdString(path).split(QLatin1Char('.'));
    Json *at = &masterNote;
    for (const QString &segment : segments)
        at = &(*at)[segment.toStdString()];
    return at->is_string() ? at : nullptr;
}

// Applies {"path", "text"} edits; false when one names no field.
bool applyEdits(Json &document, Json &masterNote, Json &clinicalEdits, const Json &edits)
{
    if (!edits.is_array())
        return false;
    // Edits are applied one by one, so when the third is bad the first two have already been
    // written. Callers pass copies of the master note and clinical edits and drop them on false.
    // An empty array is valid and changes nothing.
    for (const Json &edit : edits) {
        if (!edit.is_object() || !isText(edit, "path") || !edit.contains("text")
            || !edit.at("text").is_string())
            return false;
        const std::string path = edit.at("path").get<std::string>();
        Json *field = fieldIn(document, masterNote, path);
        if (field == nullptr)
            return false;
        *field = edit.at("text");
        clinicalEdits[path] = true;
    }
    return true;
}

// Looks a selection up among the profiles the note offers; key and version must both match. The
// result points into the document rather than into the selection, so it outlives a temporary
// selection but not a change to the list of profiles.
const Json *profileNamed(const Json &document, const Json &selection)
{
    if (!selection.is_object())
        return nullptr;
    for (const Json &profile : document["presentation"]["availableProfiles"]) {
        if (profile.at("noteTypeKey") == selection.value("noteTypeKey", Json())
            && profile.at("profileVersion") == selection.value("profileVersion", Json()))
            return &profile;
    }
    return nullptr;
}

// The chosen profile is recorded in the presentation, the revision and the validation, and these
// have to agree. Setting profileUpgrade to null uses up the offer: a later "profile_upgrade" then
// finds no profile and is answered 409.
void useProfile(Json &document, const Json &profile)
{
    const Json selection = {{"noteTypeKey", profile.at("noteTypeKey")},
                            {"profileVersion", profile.at("profileVersion")}};
    document["presentation"]["profile"] = profile;
    document["presentation"]["profileUpgrade"] = nullptr;
    document["revision"]["profile"] = selection;
    document["validation"]["noteTypeKey"] = selection.at("noteTypeKey");
    document["validation"]["profileVersion"] = selection.at("profileVersion");
}

// Keeps injected faults to this contract's own paths. "/api/v2/notes/cn-signed/workspace/sign"
// passes, while "/api/v2/notes/cn-signed" and a path with a query do not.
bool isWorkspaceRoute(const Json &path)
{
    static const QRegularExpression pattern(
        QStringLiteral("^/api/v2/notes/[^/?]+/workspace(/[A-Za-z0-9_/-]*)?$"));
    return path.is_string() && pattern.match(QString::fromStdString(path.get<std::string>())).hasMatch();
}

// Both states close a note to edits. The sign method here writes "final"; "amended" can come in
// with a document a test supplies.
bool isSignedDocument(const Json &document)
{
    return document.at("status") == "final" || document.at("status") == "amended";
}

} // namespace

// The encounters fake is held weakly, so someone else must keep it alive or the notes stop being
// listed there. It also has to exist by now, because seeding already lists notes. The signatures
// may be null, in which case a fixed sample appearance is used. Until a test sets another token
// holder, any token that is not empty belongs to the demo clinician.
WorkspaceContract::WorkspaceContract(std::shared_ptr<SignatureContract> signatures,
                                     std::shared_ptr<PatientsContract> patients,
                                     std::shared_ptr<EncountersContract> encounters)
    : m_signatures(std::move(signatures))
    , m_patients(std::move(patients))
    , m_encounters(encounters)
    , m_tokenHolder([](const QString &token) -> std::optional<QString> {
        if (token.isEmpty())
            return std::nullopt;
        return PatientsContract::demoClinicianId();
    })
{
    seed();
}

// Fills the store with two ambient and import drafts, four signed notes of patient-1, an addendum
// draft and a signed note with no C-CDA document. Tests refer to these ids, and the addendum pages
// depend on the patients, signing times and eligibility given here.
void WorkspaceContract::seed()
{
    const auto note = [](Json document) {
        Note made;
        made.document = std::move(document);
        return made;
    };
    Note ambient = note(demoDraft("cn-ambient-draft", "patient-1", "enc-1"));
    startCoding(ambient);
    startBilling(ambient);
    put(std::move(ambient));
    put(note(importReviewDraft()));

    struct Earlier {
        const char *id;
        const char *encounter;
        const char *documentedAt;
        const char *signedAt;
        const char *title;
        const char *subjective;
        bool eligible;
    };
    // All four belong to patient-1, so they are listed as addendum targets for that patient's
    // notes. cn-final-2 is the exception in the last column: it is listed with "eligible" false,
    // and signing an addendum to it is answered 409. The order of the rows does not matter to the
    // list, which is sorted by signing time.
    const Earlier earlier[] = {
        {"cn-signed", "enc-old-1", "2026-01-02T09:00:00.000Z", "2026-01-02T10:15:00.000Z",
         "Progress note: follow-up", "Follow-up of blood pressure; home readings 130s over 80s.", true},
        {"cn-final-1", "enc-old-1", "2025-12-10T14:00:00.000Z", "2025-12-10T15:05:00.000Z",
         "Progress note: annual check", "Annual check. No new complaints.", true},
        {"cn-final-2", "enc-old-1", "2025-11-03T08:30:00.000Z", "2025-11-03T09:10:00.000Z",
         "Progress note: knee pain", "Right knee pain after a fall two weeks ago.", false},
        {"cn-final-3", "enc-old-1", "2025-09-22T16:00:00.000Z", "2025-09-22T16:40:00.000Z",
         "Progress note: vaccination", "Seasonal vaccination; no reaction.", true},
    };
    for (const Earlier &entry : earlier) {
        Json document = demoDraft(entry.id, "patient-1", entry.encounter);
        document["revision"]["masterNote"]["sections"]["subjective"] = entry.subjective;
        // The subjective text was replaced after demoDraft took the fingerprint. Validation need
        // not run again, since one text that is not blank took the place of another.
        fingerprint(document);
        Note made = note(signedDraftDocument(document));
        made.document["signatureAppearance"] = signedSignatureAppearanceJson();
        // Having a signedNote is what makes a note an addendum target and gives it a listing; the
        // status in the document alone does neither.
        made.signedNote = Signed{QString::fromLatin1(entry.documentedAt), QString::fromLatin1(entry.signedAt),
                                 QString::fromLatin1(entry.title), entry.eligible};
        // Must come before the loop, which overwrites the state this call leaves in the channels.
        startExchange(made);
        // Their documents were generated long ago.
        for (Channel &channel : made.channels) {
            channel.state = QStringLiteral("ready");
            channel.readsLeft = 0;
        }
        put(std::move(made));
    }
    Json addendum = addendumDraftDocument("Corrected the medication list.");
    // Set on the template because demoDraft leaves it alone. Signing this draft with a "revision"
    // in the body requires the same id as targetNoteId.
    addendum["parentNoteId"] = "cn-final-1";
    put(note(demoDraft("cn-addendum-draft", "patient-1", "enc-old-1", std::move(addendum))));

    // A signed note whose profile has no C-CDA form: only its FHIR document exists.
    Json unsupported = demoDraft("cn-signed-ccda-unsupported", "patient-3", "enc-old-3");
    unsupported["revision"]["masterNote"]["sections"]["subjective"] = "Stable on current treatment.";
    fingerprint(unsupported);
    Note withoutCcda = note(signedDraftDocument(unsupported));
    withoutCcda.document["signatureAppearance"] = signedSignatureAppearanceJson();
    withoutCcda.signedNote =
        Signed{QStringLiteral("2025-10-14T10:00:00.000Z"), QStringLiteral("2025-10-14T10:30:00.000Z"),
               QStringLiteral("Progress note: review"), true};
    startExchange(withoutCcda);
    Channel &fhir = withoutCcda.channels[QStringLiteral("fhir")];
    fhir.state = QStringLiteral("ready");
    fhir.readsLeft = 0;
    Channel &ccda = withoutCcda.channels[QStringLiteral("ccda")];
    ccda.state = QStringLiteral("unavailable");
    ccda.readsLeft = 0;
    ccda.reasonCode = QStringLiteral("CANONICAL_CCDA_PROFILE_UNSUPPORTED");
    put(std::move(withoutCcda));
}

// Adds a note or replaces the one with the same id. A replaced note keeps its place in m_order, so
// no id is there twice. The id is read and the note listed before the move, which leaves the
// parameter without usable content.
void WorkspaceContract::put(Note note)
{
    const QString id = QString::fromStdString(note.document.at("noteId").get<std::string>());
    if (note.serviceContext.is_null())
        startCoding(note);
    if (!m_order.contains(id))
        m_order << id;
    list(note);
    m_notes.insert(id, std::move(note));
}

// Copies the note's present state into the encounters fake, so that its note record follows the
// workspace. Call it after any change to status, version or sections. It does nothing once the
// encounters fake is gone.
void WorkspaceContract::list(const Note &note)
{
    const auto encounters = m_encounters.lock();
    if (!encounters)
        return;
    const Json &document = note.document;
    const Json &sections = document["revision"]["masterNote"]["sections"];
    // Joins the section texts with a newline between them and skips empty ones, so sections "A",
    // "" and "B" give "A\nB" without a blank line.
    std::string raw;
    for (const auto &section : sections.items()) {
        if (section.value().is_string() && !section.value().get<std::string>().empty())
            raw += (raw.empty() ? "" : "\n") + section.value().get<std::string>();
    }
    encounters->putNote({{"id", document.at("noteId")},
                         {"encounter_id", document.at("encounterId")},
                         {"patient_id", document.at("patientId")},
                         {"created_at", kCreated},
                         {"status", document.at("status")},
                         {"setting", "outpatient"},
                         {"intent", "progress"},
                         {"capture_mode", document.at("captureMode")},
                         {"revision_type", document.at("revisionType")},
                         {"version", document.at("noteVersion")},
                         {"structured_data", sections},
                         {"raw_text", raw},
                         {"updated_at", note.signedNote ? utf8(note.signedNote->signedAt) : kCreated}});
}

void WorkspaceContract::install(ContractBackend &backend)
{
    const auto self = shared_from_this();
    // Turns a member function into a route handler. Each handler holds a shared pointer to the
    // contract, so the contract lives at least as long as the routes that call it.
    auto bind = [self](ContractReply (WorkspaceContract::*member)(const ContractRequest &)) {
        return [self, member](const ContractRequest &request) { return ((*self).*member)(request); };
    };
    backend.route("GET", kNotes, bind(&WorkspaceContract::getWorkspace));
    backend.route("PATCH", kNotes, bind(&WorkspaceContract::applyOperation));
    backend.route("POST", kNotes + QStringLiteral("/sign"), bind(&WorkspaceContract::signNote));
    backend.route("GET", kNotes + QStringLiteral("/addendum-targets"),
                  bind(&WorkspaceContract::addendumTargets));
    backend.route("GET", kNotes + QStringLiteral("/coding"), bind(&WorkspaceContract::getCoding));
    backend.route("POST", kNotes + QStringLiteral("/coding/operations"),
                  bind(&WorkspaceContract::applyCoding));
    backend.route("POST", kNotes + QStringLiteral("/coding/catalog-search"),
                  bind(&WorkspaceContract::searchCatalog));
    backend.route("POST", kNotes + QStringLiteral("/exports"), bind(&WorkspaceContract::exportNote));
    backend.route("POST", kNotes + QStringLiteral("/exchange"), bind(&WorkspaceContract::readExchange));
    backend.route("POST", kNotes + QStringLiteral("/exchange/retry"),
                  bind(&WorkspaceContract::retryExchange));
}

void WorkspaceContract::installControlRoutes(ContractBackend &backend)
{
    const auto self = shared_from_this();
    const QString control = QStringLiteral("/contract-control/workspace/notes/{noteId}");
    // Where the note stands, as the server holds it: a draft, or signed.
    backend.route("GET", control, [self](const ContractRequest &request) {
        const std::optional<Json> note = self->draft(request.pathParameter("noteId"));
        if (!note)
            return failure(404, "CANONICAL_WORKSPACE_NOT_FOUND", "Note not found");
        return ContractReply::json(200, {{"status", note->value("status", Json())}});
    });
    backend.route(
        "POST", control + QStringLiteral("/sign-elsewhere"), [self](const ContractRequest &request) {
            const QString noteId = request.pathParameter("noteId");
            // Tested apart because signElsewhere gives false both for an unknown note and for a
            // signed one, and the two need different answers, 404 and 409.
            if (!self->m_notes.contains(noteId))
                return failure(404, "CANONICAL_WORKSPACE_NOT_FOUND", "Note not found");
            if (!self->signElsewhere(noteId))
                return failure(409, "CANONICAL_WORKSPACE_NOT_EDITABLE", "The note is already signed");
            return ContractReply::json(200, *self->draft(noteId));
        });
    backend.route("POST", control + QStringLiteral("/sign/without-appearance"),
                  [self](const ContractRequest &request) {
                      const auto times = controlTimes(request);
                      if (!times)
                          return failure(400, "INVALID_CONTROL", "times must be a count from 1 to 100");
                      if (!self->answerSignWithoutAppearance(request.pathParameter("noteId"), *times))
                          return failure(404, "CANONICAL_WORKSPACE_NOT_FOUND", "Note not found");
                      return ContractReply::json(200, {{"withoutAppearance", *times}});
                  });
    backend.route("POST", control + QStringLiteral("/sign/refuse"), [self](const ContractRequest &request) {
        const auto body = request.objectBody();
        const auto times = controlTimes(request);
        // The order matters: the body must be there before it is dereferenced, and status must be
        // an integer before get<int>() reads it. The accepted range, 400 to 599, keeps a refusal
        // from looking like a success to the client.
        if (!body || !times || !isInteger(*body, "status") || body->at("status").get<int>() < 400
            || body->at("status").get<int>() > 599 || !isIdentifier(body->value("code", Json())))
            return failure(400, "INVALID_CONTROL", "status 400..599 and an error code are required");
        const int status = body->at("status").get<int>();
        const QString code = QString::fromStdString(body->at("code").get<std::string>());
        if (!self->refuseSign(request.pathParameter("noteId"), status, code, *times))
            return failure(404, "CANONICAL_WORKSPACE_NOT_FOUND", "Note not found");
        return ContractReply::json(
            200, {{"refusing", {{"status", status}, {"code", utf8(code)}, {"times", *times}}}});
    });
    installFaultRoutes(backend);
    backend.route("POST", control + QStringLiteral("/exchange/fail"), [self](const ContractRequest &request) {
        const QString noteId = request.pathParameter("noteId");
        std::optional<QString> kind;
        // The body is optional, and without a kind both documents are made to fail. A kind that is
        // not text differs from both names and is refused here, so the get<std::string>() below
        // cannot throw.
        if (!request.body.trimmed().isEmpty()) {
            const auto body = request.objectBody();
            if (!body || (body->contains("kind") && body->at("kind") != "fhir" && body->at("kind") != "ccda"))
                return failure(400, "INVALID_CONTROL", "kind must be \"fhir\" or \"ccda\"");
            if (body->contains("kind"))
                kind = QString::fromStdString(body->at("kind").get<std::string>());
        }
        if (!self->m_notes.contains(noteId))
            return failure(404, "CANONICAL_WORKSPACE_NOT_FOUND", "Note not found");
        self->failNextExchange(noteId, kind);
        return ContractReply::json(200, {{"failing", kind ? Json(utf8(*kind)) : Json({"fhir", "ccda"})}});
    });
    installExchangeControlRoutes(backend);
}

void WorkspaceContract::installFaultRoutes(ContractBackend &backend)
{
    // The handlers are stored in the backend they point to, so a plain pointer is enough; it must
    // not be used once the backend is destroyed.
    ContractBackend *const target = &backend;
    // What these routes injected, so that clearing leaves other faults alone.
    const auto injectedRoutes = std::make_shared<QList<std::pair<QByteArray, QString>>>();
    const QString faults = QStringLiteral("/contract-control/workspace/faults");
    backend.route("POST", faults, [target, injectedRoutes](const ContractRequest &request) {
        const auto body = request.objectBody();
        const auto times = controlTimes(request);
        const auto fault = body ? controlFault(*body) : std::nullopt;
        const std::string method = body ? textOf(*body, "method") : std::string();
        // The test of fault comes first because it also covers a body that could not be read:
        // fault is empty then, and the body is not dereferenced further along the condition.
        if (!fault || !times || !isWorkspaceRoute(body->value("path", Json()))
            || (method != "GET" && method != "POST" && method != "PATCH"))
            return failure(400, "INVALID_CONTROL",
                           "method, a workspace path and a fault (reply, drop, hold, malformed, delay) are "
                           "required");
        ContractFault injected = *fault;
        injected.times = *times;
        const QString path = QString::fromStdString(body->at("path").get<std::string>());
        target->injectFault(QByteArray::fromStdString(method), path, injected);
        injectedRoutes->append({QByteArray::fromStdString(method), path});
        return ContractReply::json(200, {{"injected", *body}});
    });
    backend.route("POST", faults + QStringLiteral("/clear"),
                  [target, injectedRoutes](const ContractRequest &) {
                      // Counts injections, not distinct routes: two faults put on one path give 2.
                      // The number has to be taken before the list is emptied.
                      const auto cleared = static_cast<int>(injectedRoutes->size());
                      for (const auto &[method, path] : std::as_const(*injectedRoutes))
                          target->clearFaults(method, path);
                      injectedRoutes->clear();
                      return ContractReply::json(200, {{"cleared", cleared}});
                  });
    backend.route("POST", faults + QStringLiteral("/release"), [target](const ContractRequest &) {
        // Read before the release, so the answer tells how many replies were waiting.
        const int held = target->heldCount();
        target->releaseHeld();
        return ContractReply::json(200, {{"released", held}});
    });
}

// Replaces the rule for all later requests. An empty function refuses every token, because holder
// tests for one before calling it.
void WorkspaceContract::setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder)
{
    m_tokenHolder = std::move(holder);
}

// Goes by the signing record, not by the document's status. An unknown note and an unsigned one
// both give none.
std::optional<WorkspaceContract::SignedListing> WorkspaceContract::signedListing(const QString &noteId) const
{
    const auto found = m_notes.find(noteId);
    if (found == m_notes.end() || !found->signedNote)
        return std::nullopt;
    const Signed &made = *found->signedNote;
    return SignedListing{made.title, made.documentedAt, made.signedAt};
}

// Gives a copy, for signed notes as well as drafts. Changing it has no effect on the stored note
// until it is passed to setDraft.
std::optional<WorkspaceContract::Json> WorkspaceContract::draft(const QString &noteId) const
{
    const auto found = m_notes.constFind(noteId);
    return found == m_notes.constEnd() ? std::nullopt : std::optional<Json>(found->document);
}

// Takes the document as it is, without a new fingerprint or validation, so the caller must supply
// values that fit its text. For a known note just the document is replaced; its earlier revisions,
// remembered replies, signing record and read counts stay. An unknown id becomes a new note
// through put.
void WorkspaceContract::setDraft(Json document)
{
    const QString id = QString::fromStdString(document.at("noteId").get<std::string>());
    auto found = m_notes.find(id);
    if (found == m_notes.end()) {
        Note note;
        note.document = std::move(document);
        put(std::move(note));
        return;
    }
    found->document = std::move(document);
    list(*found);
}

// Signs as the demo clinician without the checks of signNote, so even an incomplete draft can be
// signed this way. A client that still has the draft open then gets 409 for its next new
// operation.
bool WorkspaceContract::signElsewhere(const QString &noteId)
{
    auto found = m_notes.find(noteId);
    if (found == m_notes.end() || isSignedDocument(found->document))
        return false;
    sign(*found, std::nullopt, PatientsContract::demoClinicianId());
    return true;
}

// Adds to what is left over: 2 and then 3 give five such answers. signedAnswer uses them up.
bool WorkspaceContract::answerSignWithoutAppearance(const QString &noteId, int times)
{
    auto found = m_notes.find(noteId);
    if (found == m_notes.end())
        return false;
    found->signsWithoutAppearance += times;
    return true;
}

// Queues one entry for each refusal, and signNote takes them from the front. Two refusals with 503
// followed by a call for one with 409 are answered 503, 503, 409.
bool WorkspaceContract::refuseSign(const QString &noteId, int status, const QString &code, int times)
{
    auto found = m_notes.find(noteId);
    if (found == m_notes.end())
        return false;
    for (int i = 0; i < times; ++i)
        found->signRefusals.append({status, code});
    return true;
}

// value() gives a default-built Note for an unknown id and, unlike operator[], does not add one to
// the map.
int WorkspaceContract::workspaceReads(const QString &noteId) const
{
    return m_notes.value(noteId).workspaceReads;
}

int WorkspaceContract::codingReads(const QString &noteId) const
{
    return m_notes.value(noteId).codingReads;
}

int WorkspaceContract::exchangeReads(const QString &noteId) const
{
    return m_notes.value(noteId).exchangeReads;
}

std::optional<QString> WorkspaceContract::holder(const ContractRequest &request) const
{
    const std::optional<QString> token = request.bearerToken();
    if (!token || !m_tokenHolder)
        return std::nullopt;
    return m_tokenHolder(*token);
}

// The gate for the note routes: 401 is decided before 404, so a caller without a valid token is
// not told whether a note exists. Once this returns none, the handlers dereference find and holder
// without testing them again, so it has to be called first.
std::optional<ContractReply> WorkspaceContract::refuse(const ContractRequest &request) const
{
    if (!holder(request))
        return failure(401, "UNAUTHORIZED", "Not authenticated");
    if (!m_notes.contains(request.pathParameter("noteId")))
        return failure(404, "CANONICAL_WORKSPACE_NOT_FOUND", "Note not found");
    return std::nullopt;
}

// Points into m_notes, so that handlers change the stored note itself. Use it within one request
// and do not keep it.
WorkspaceContract::Note *WorkspaceContract::find(const ContractRequest &request)
{
    auto found = m_notes.find(request.pathParameter("noteId"));
    return found == m_notes.end() ? nullptr : &*found;
}

// Makes the given content the next revision. The outgoing one is first saved under its own id,
// which is where undo looks for it. From version 1 and "x-r1" the note goes to version 2 and
// "x-r2" with parent "x-r1". The ids stay unique because the version only grows. Fingerprint,
// validation and the encounters listing follow, since all three depend on the new content.
void WorkspaceContract::advance(Note &note, Json masterNote, Json clinicalEdits)
{
    Json &document = note.document;
    Json &revision = document["revision"];
    const std::string previous = revision.at("revisionId").get<std::string>();
    note.revisions.insert(QString::fromStdString(previous),
                          {{"masterNote", revision.at("masterNote")},
                           {"clinicalEdits", revision.at("clinicalEdits")},
                           {"parentRevisionId", revision.at("parentRevisionId")}});
    const long long version = document.at("noteVersion").get<long long>() + 1;
    document["noteVersion"] = version;
    revision["parentRevisionId"] = previous;
    revision["revisionId"] = document.at("noteId").get<std::string>() + "-r" + std::to_string(version);
    revision["masterNote"] = std::move(masterNote);
    revision["clinicalEdits"] = std::move(clinicalEdits);
    fingerprint(document);
    validate(document);
    list(note);
}

// Takes a copy of the account's signature preferences at the moment of signing, so changing them
// later does not alter a signed note. A display name that is not text, such as null, gives way to
// the default one.
WorkspaceContract::Json WorkspaceContract::signatureAppearance(const QString &account) const
{
    if (!m_signatures)
        return signedSignatureAppearanceJson();
    const Json preferences = m_signatures->document(account);
    const Json &displayName = preferences.value("displayName", Json());
    return {{"schemaVersion", "clinician-signature-snapshot-v1"},
            {"ownerUserId", utf8(account)},
            {"practitionerId", kSignaturePractitionerId},
            {"preferenceVersion", preferences.at("version")},
            {"displayName", displayName.is_string() ? displayName : preferences.at("defaultDisplayName")},
            {"credentials", preferences.value("credentials", Json())},
            {"image", preferences.value("image", Json())}};
}

// Makes no checks of its own; callers decide whether the note may be signed. The version goes up
// by one while the revision id and fingerprint stay, so a note reviewed at version 3 is final at
// version 4 with the same revision. signNote relies on that difference to recognise a repeated
// request.
void WorkspaceContract::sign(Note &note, const std::optional<QString> &reason, const QString &account)
{
    Json &document = note.document;
    if (reason)
        document["revisionReason"] = utf8(*reason);
    document["status"] = "final";
    document["noteVersion"] = document.at("noteVersion").get<long long>() + 1;
    document["signatureAppearance"] = signatureAppearance(account);
    note.signedNote = Signed{QString::fromLatin1(kCreated), QString::fromLatin1(kSignedNow),
                             QString::fromStdString(textOf(document["presentation"]["profile"], "display"))};
    startExchange(note);
    list(note);
}

ContractReply WorkspaceContract::getWorkspace(const ContractRequest &request)
{
    // An older signed note has no canonical revision to open.
    if (const auto encounters = m_encounters.lock();
        encounters && holder(request) && !m_notes.contains(request.pathParameter("noteId"))) {
        // Just a note that is no longer a draft gets this 409. An older draft, or an id the
        // encounters fake does not know, goes on to the ordinary 404, and a caller without a valid
        // token to the 401.
        const std::optional<Json> older = encounters->note(request.pathParameter("noteId"));
        if (older && older->value("status", std::string()) != "draft")
            return exportFailure(409, "CANONICAL_REVISION_REQUIRED", "The note has no canonical revision");
    }
    if (auto refused = refuse(request))
        return *refused;
    Note &note = *find(request);
    // Counts the reads that were answered with the document, not the refused ones.
    ++note.workspaceReads;
    return ContractReply::json(200, note.document);
}

// Runs one draft operation: check the request, answer a repeat, check status and version, carry
// out the action, then make a new revision. Each successful action moves the version on by one,
// even when the text stays the same.
ContractReply WorkspaceContract::applyOperation(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    Note &note = *find(request);
    const auto body = request.objectBody();
    if (!body || !isIdentifier(body->value("operationId", Json())) || !isInteger(*body, "expectedNoteVersion")
        || !isText(*body, "expectedRevisionId") || !body->contains("action")
        || !body->at("action").is_object() || !isText(body->at("action"), "type"))
        return failure(400, "CANONICAL_OPERATION_INVALID",
                       "operationId, expectedNoteVersion, expectedRevisionId and action are required");
    // A repeat is looked up before the version checks because it still carries the old version. If
    // "op-1" took the note from version 1 to 2 and its answer was lost, the same request with
    // expectedNoteVersion 1 gets the remembered reply instead of 409. Failures are not remembered,
    // so an id can be used again after one.
    const QString operationId = QString::fromStdString(body->at("operationId").get<std::string>());
    if (auto replay = replayOf(note.draftReplies, operationId))
        return *replay;

    Json &document = note.document;
    if (isSignedDocument(document))
        return failure(409, "CANONICAL_WORKSPACE_NOT_EDITABLE", "The note is signed");
    if (body->at("expectedNoteVersion") != document.at("noteVersion")
        || body->at("expectedRevisionId") != document["revision"].at("revisionId"))
        return failure(409, "CANONICAL_WORKSPACE_VERSION_CONFLICT", "The note changed since it was loaded");

    const Json &action = body->at("action");
    const std::string type = action.at("type").get<std::string>();
    // The actions work on these copies, and the stored document is written to once an action has
    // passed its own checks. A refused edit thus leaves the note as it was.
    Json masterNote = document["revision"]["masterNote"];
    Json clinicalEdits = document["revision"]["clinicalEdits"];
    if (type == "edit") {
        // Without "edits" the default is null, which applyEdits rejects, so this action needs an
        // array. resolve_import defaults to an empty array instead, because passages can be placed
        // without changing text.
        if (!applyEdits(document, masterNote, clinicalEdits, action.value("edits", Json())))
            return failure(422, "CANONICAL_DRAFT_FIELD_UNKNOWN", "An edit names no field of the note");
    } else if (type == "undo") {
        // Undo goes one step back by making a new revision with the parent's content. After r1 and
        // r2 it creates r3 with the text of r1 and parent r2, so a second undo brings the text of
        // r2 back. The first revision has a null parent and is refused even if the action leaves
        // out revisionId. The profile is not part of what is restored.
        const Json &parent = document["revision"]["parentRevisionId"];
        const auto earlier = parent.is_string()
                                 ? note.revisions.constFind(QString::fromStdString(parent.get<std::string>()))
                                 : note.revisions.constEnd();
        if (action.value("revisionId", Json()) != parent || earlier == note.revisions.constEnd())
            return failure(409, "CANONICAL_UNDO_UNAVAILABLE", "There is no earlier revision to return to");
        masterNote = earlier->at("masterNote");
        clinicalEdits = earlier->at("clinicalEdits");
    } else if (type == "profile" || type == "profile_upgrade") {
        const Json &upgrade = document["presentation"].value("profileUpgrade", Json());
        // A profile the client picked that is not offered is a bad request, 422. An upgrade whose
        // offer is gone is a conflict with the note's state, 409.
        const Json *profile =
            profileNamed(document, type == "profile" ? action.value("profile", Json()) : upgrade);
        if (profile == nullptr)
            return failure(type == "profile" ? 422 : 409, "CANONICAL_PROFILE_UNAVAILABLE",
                           "The profile is not available for this note");
        // Passes a copy, because the pointer leads into the same document that useProfile writes
        // to.
        useProfile(document, Json(*profile));
    } else if (type == "resolve_import") {
        Json &presentation = document["presentation"];
        if (!presentation.contains("importReview"))
            return failure(409, "CANONICAL_IMPORT_REVIEW_CLOSED", "No passages wait for placement");
        const Json &review = presentation["importReview"];
        // The client must confirm that it reviewed the text and name its digest, so a confirmation
        // of some other text is not accepted.
        if (action.value("retainedTextReviewed", false) != true
            || action.value("retainedTextSha256", Json()) != review.at("retainedTextSha256"))
            return failure(409, "CANONICAL_IMPORT_REVIEW_CHANGED", "The retained text changed");
        QStringList placed;
        const Json &dispositions = action.value("dispositions", Json());
        // Dispositions that are not an array count as none. The loop below then refuses the
        // request if any passage is unresolved.
        for (const Json &entry : dispositions.is_array() ? dispositions : Json::array()) {
            const std::string disposition = textOf(entry, "disposition");
            if (disposition != "retain_all" && disposition != "clinician_rewrite"
                && disposition != "deliberate_omission")
                return failure(422, "CANONICAL_IMPORT_DISPOSITIONS_INVALID", "Unknown disposition");
            placed << QString::fromStdString(textOf(entry, "blockId"));
        }
        // Each unresolved passage has to be named. Ids that match no passage and ids given twice
        // do no harm and are not reported.
        for (const Json &block : review.at("unresolved")) {
            if (!placed.contains(QString::fromStdString(block.at("id").get<std::string>())))
                return failure(422, "CANONICAL_IMPORT_DISPOSITIONS_INVALID", "Every passage must be placed");
        }
        if (!applyEdits(document, masterNote, clinicalEdits, action.value("edits", Json::array())))
            return failure(422, "CANONICAL_DRAFT_FIELD_UNKNOWN", "An edit names no field of the note");
        // Comes after the last check, since it changes the stored document, and before advance,
        // whose validation would otherwise keep the note incomplete. Another resolve_import with a
        // new operation id then finds no review and gets 409.
        presentation.erase("importReview");
        document["revision"]["importedDraft"]["state"] = "resolved";
    } else if (type == "mdm_attestation" || type == "time_attestation") {
        // An attestation does not touch the copies of the master note and clinical edits, so
        // advance gives the note a new revision id with the same text.
        if (auto refused = saveStatement(note, action, *holder(request)))
            return *refused;
    } else {
        return failure(422, "CANONICAL_OPERATION_UNSUPPORTED", "The action is not supported");
    }
    advance(note, std::move(masterNote), std::move(clinicalEdits));
    // Stored after advance, so a repeat is answered with the note as it stood right after this
    // operation, even if it has changed since.
    return remember(note.draftReplies, operationId, document);
}

// Checks everything before it changes anything, so a refused signature leaves the draft open and
// unaltered. The order of the checks decides which error a request with several problems gets.
ContractReply WorkspaceContract::signNote(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    Note &note = *find(request);
    Json &document = note.document;
    // Queued refusals come before the body is looked at, so each authorised request for the note
    // uses one up, even a malformed one.
    if (!note.signRefusals.isEmpty()) {
        const SignRefusal refusal = note.signRefusals.takeFirst();
        return ContractReply::error(refusal.status, refusal.code.toUtf8().constData(),
                                    "The signature was refused");
    }
    const auto body = request.objectBody();
    const Json review = body ? body->value("canonicalReview", Json()) : Json();
    if (!body || !isInteger(*body, "signaturePreferenceVersion") || !review.is_object()
        || !isInteger(review, "noteVersion") || !isText(review, "revisionId")
        || !isText(review, "contentFingerprint"))
        return failure(400, "CANONICAL_SIGN_REQUEST_INVALID",
                       "signaturePreferenceVersion and canonicalReview are required");
    const Json &revision = document["revision"];
    const bool sameContent = review.at("revisionId") == revision.at("revisionId")
                             && review.at("contentFingerprint") == revision.at("contentFingerprint");
    if (isSignedDocument(document)) {
        // A repeated signature of the revision that was signed: its answer was lost.
        if (sameContent && review.at("noteVersion").get<long long>() + 1 == document.at("noteVersion"))
            return signedAnswer(note);
        return failure(409, "CANONICAL_WORKSPACE_NOT_EDITABLE", "The note is already signed");
    }
    // Revision, fingerprint and version must all be the current ones, so what gets signed is what
    // the clinician reviewed.
    if (!sameContent || review.at("noteVersion") != document.at("noteVersion"))
        return failure(409, "CANONICAL_WORKSPACE_VERSION_CONFLICT", "The note changed since it was reviewed");
    if (!document["validation"].at("completeForSignOff").get<bool>())
        return failure(422, "CANONICAL_SIGN_OFF_INCOMPLETE", "The note is not complete for sign-off");
    const Json attestations = body->value("attestations", Json());
    if (!attestations.is_object() || attestations.value("noteAccurate", false) != true)
        return failure(422, "CANONICAL_ATTESTATION_REQUIRED", "The note must be attested as accurate");
    const QString account = *holder(request);
    // Without a signatures fake the version merely has to be an integer, as checked above. With
    // one it must equal the account's current version, because the appearance is taken from those
    // preferences.
    if (m_signatures
        && body->at("signaturePreferenceVersion").get<qint64>() != m_signatures->record(account).version)
        return failure(409, "CLINICIAN_SIGNATURE_CHANGED", "The signature preferences changed");
    if (auto stale = refuseStaleStatement(note))
        return *stale;

    std::optional<QString> reason;
    std::optional<std::string> target;
    // Three cases follow. A saved addendum may repeat its own target and give a reason, an
    // original draft may name an earlier note and become its addendum, and a request without
    // "revision" signs the draft as it is.
    const bool addendum = document.at("revisionType") == "addendum";
    if (body->contains("revision")) {
        const Json &given = body->at("revision");
        if (!given.is_object() || given.value("type", Json()) != "addendum" || !isText(given, "reason")
            || (addendum && given.value("targetNoteId", Json()) != document.at("parentNoteId")))
            return failure(422, "CANONICAL_ADDENDUM_INVALID", "The addendum does not match the saved one");
        if (!addendum) {
            // A draft signed as the addendum of an earlier note of the patient.
            const Json &targetId = given.value("targetNoteId", Json());
            const auto found = targetId.is_string()
                                   ? m_notes.constFind(QString::fromStdString(targetId.get<std::string>()))
                                   : m_notes.constEnd();
            // The target must be another note, signed, eligible, an original and of the same
            // patient. An addendum therefore cannot be attached to another addendum. The test for
            // the end of the map has to stand first, as the others read the entry.
            if (found == m_notes.constEnd() || &*found == &note || !found->signedNote
                || !found->signedNote->eligible || found->document.at("revisionType") != "original"
                || found->document.at("patientId") != document.at("patientId"))
                return failure(409, "CANONICAL_ADDENDUM_TARGET_INELIGIBLE",
                               "The note cannot take an addendum");
            target = targetId.get<std::string>();
        }
        reason = QString::fromStdString(given.at("reason").get<std::string>());
    } else if (addendum && textOf(document, "revisionReason").empty()) {
        // Without a "revision" in the body the summary must already be saved in the draft, since
        // sign would have no reason to write.
        return failure(422, "CANONICAL_ADDENDUM_INVALID", "An addendum needs its summary");
    }
    // Held back until here so that no refusal above can leave the draft half turned into an
    // addendum.
    if (target) {
        document["revisionType"] = "addendum";
        document["parentNoteId"] = *target;
    }
    sign(note, reason, account);
    return signedAnswer(note);
}

// Leaves the appearance out of a copy, so the stored note still has it and a later read of the
// workspace shows it. The count goes down for repeated signatures too, as they are answered here
// as well.
ContractReply WorkspaceContract::signedAnswer(Note &note)
{
    if (note.signsWithoutAppearance == 0)
        return ContractReply::json(201, note.document);
    --note.signsWithoutAppearance;
    Json answer = note.document;
    answer.erase("signatureAppearance");
    return ContractReply::json(201, answer);
}

// Lists the other signed notes of the same patient, newest signature first, one page at a time.
// Notes that cannot take an addendum are listed too, marked by "eligible".
ContractReply WorkspaceContract::addendumTargets(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Note &note = *find(request);
    const Json &document = note.document;
    const QString account = *holder(request);

    QList<const Note *> targets;
    for (const QString &id : std::as_const(m_order)) {
        // Every id in m_order was inserted by put, so operator[] finds a note here and does not
        // add one. The pointers collected stay good because the map does not change during the
        // request.
        const Note &candidate = m_notes[id];
        if (&candidate != &note && candidate.signedNote
            && candidate.document.at("patientId") == document.at("patientId"))
            targets << &candidate;
    }
    // Comparing the times as text works because they share one fixed-width UTC format. A time
    // written in another format would be sorted wrongly.
    std::sort(targets.begin(), targets.end(),
              [](const Note *a, const Note *b) { return a->signedNote->signedAt > b->signedNote->signedAt; });

    int first = 0;
    if (const auto cursor = request.queryValue("cursor")) {
        static const QRegularExpression page(QStringLiteral("^page-([1-9][0-9]{0,3})$"));
        const auto match = page.match(*cursor);
        // "page-2" starts at index 2 and "page-3" at index 4, which is refused for a list of four.
        // Four digits at most keep the product well inside an int. A cursor that does not match
        // becomes -1 and is refused by the same test. An empty list is answered without a cursor,
        // but even "page-1" is refused for it.
        first = match.hasMatch() ? (match.captured(1).toInt() - 1) * kTargetsPerPage : -1;
        if (first < 0 || first >= targets.size())
            return failure(400, "CANONICAL_ADDENDUM_CURSOR_INVALID", "The cursor is not one of this list");
    }
    Json list = Json::array();
    for (int i = first; i < targets.size() && i < first + kTargetsPerPage; ++i) {
        const Note &target = *targets[i];
        const Json &appearance = target.document.value("signatureAppearance", Json());
        // A note without an appearance object has no known owner and is shown as the care team's.
        const bool mine = appearance.is_object() && appearance.value("ownerUserId", Json()) == utf8(account);
        list.push_back(
            {{"noteId", target.document.at("noteId")},
             {"documentedAt", utf8(target.signedNote->documentedAt)},
             {"signedAt", utf8(target.signedNote->signedAt)},
             {"title", utf8(target.signedNote->title)},
             {"authorship", mine ? "mine" : "care_team"},
             {"revisionType", target.document.at("revisionType")},
             {"eligible", target.document.at("revisionType") == "original" && target.signedNote->eligible},
             {"familyVersion", target.document.at("noteVersion")}});
    }
    // With four targets the first page has next 2, which gives 2 / 2 + 1 and so "page-2". The
    // second has next 4, which is not below 4, so the cursor is null and the list ends.
    const int next = first + kTargetsPerPage;
    return ContractReply::json(
        200,
        {{"schemaVersion", "canonical-addendum-targets-v1"},
         {"noteId", document.at("noteId")},
         {"patientId", document.at("patientId")},
         {"organizationId", document.at("organizationId")},
         {"asOf", kPageTakenAt},
         {"notes", std::move(list)},
         {"nextCursor", next < targets.size() ? Json("page-" + std::to_string(next / kTargetsPerPage + 1))
                                              : Json(nullptr)}});
}

// Installs the note routes alone. A test that wants the /contract-control routes calls
// installControlRoutes on the contract returned. The caller must also keep its own pointer to the
// encounters fake, since the contract does not own it.
std::shared_ptr<WorkspaceContract> installWorkspaceContract(ContractBackend &backend,
                                                            std::shared_ptr<SignatureContract> signatures,
                                                            std::shared_ptr<PatientsContract> patients,
                                                            std::shared_ptr<EncountersContract> encounters)
{
    auto contract = std::make_shared<WorkspaceContract>(std::move(signatures), std::move(patients),
                                                        std::move(encounters));
    contract->install(backend);
    return contract;
}

} // namespace np::test
