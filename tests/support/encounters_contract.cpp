/*
 * Answers the encounter, note and note-type requests of a test backend from memory, so that a
 * client under test sees its own writes in later reads. Requests reach private handlers through
 * the routes that install() binds; a handler first asks refuse() about the bearer token, then
 * checks the target and the body, and only then changes the stored JSON. Encounters and notes sit
 * in maps keyed by id, with a separate id list that keeps insertion order for the list replies.
 * Note-type selections are kept apart and joined to an encounter when it is read. The object must
 * be owned by a shared_ptr before install() runs, because the routes share ownership of it.
 */
#include "tests/support/encounters_contract.h"

#include "tests/support/contract_backend.h"

#include <QDateTime>
#include <QUrl>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

const char *const kLoinc = "http://loinc.org";
const char *const kDocumentProfile =
    "http://hl7.org/fhir/us/core/StructureDefinition/us-core-documentreference";
const char *const kClinician = "clinician-1";
const char *const kCreated = "2026-01-05T09:00:00.000Z";

ContractReply failure(int status, const char *code, const char *message)
{
    return ContractReply::json(status, {{"success", false}, {"code", code}, {"message", message}});
}

// True only for a key that is present, holds a string and is not empty. The tests run in that
// order because at() throws on a missing key and get<std::string>() throws on another type.
// Handlers rely on this check before they read a field with at().
bool isText(const Json &object, const char *key)
{
    return object.contains(key) && object.at(key).is_string() && !object.at(key).get<std::string>().empty();
}

// Starting point for seeded, test-made and POSTed encounters alike, so a field added here appears
// in all three. The status begins as "open"; callers that need something else overwrite it
// afterwards.
Json demoEncounter(const char *id, const char *patientId)
{
    return {{"id", id},
            {"patient_id", patientId},
            {"primary_provider_id", kClinician},
            {"date", "2026-01-05T09:00:00.000Z"},
            {"type", "office_visit"},
            {"location", "Clinic A"},
            {"reason", "Follow-up"},
            {"status", "open"},
            {"notes", nullptr},
            {"created_at", kCreated},
            {"updated_at", kCreated},
            {"deleted_at", nullptr}};
}

// The caller chooses status and intent because handlers branch on the status, while the intent is
// only carried along. The raw text is the same for every note built here and does not follow the
// structured data.
Json demoNote(const char *id, const char *patientId, const char *encounterId, const char *status,
              Json structuredData, const char *intent = "progress")
{
    return {{"id", id},
            {"encounter_id", encounterId},
            {"patient_id", patientId},
            {"created_at", kCreated},
            {"status", status},
            {"setting", "outpatient"},
            {"intent", intent},
            // The older note family: the clinical note workspace edits
            // only ambient and converted transient drafts.
            {"capture_mode", "manual"},
            {"revision_type", "original"},
            {"version", 1},
            {"structured_data", std::move(structuredData)},
            {"raw_text", "Chief complaint: cough."},
            {"updated_at", kCreated}};
}

Json demoNoteType(const char *key, const char *display, const char *code, const char *loincDisplay)
{
    return {{"noteTypeKey", key},
            {"display", display},
            {"loinc", {{"system", kLoinc}, {"code", code}, {"display", loincDisplay}}},
            {"shape", "DocumentReference"},
            {"profileUrl", kDocumentProfile},
            {"defaultGatingMatrixVersion", "2025.01"}};
}

// The note fields a list shows: never the note's text or structured data.
Json summaryOf(const Json &note)
{
    // The erasing is done on a copy, so the stored note keeps its text for the /json route.
    // Erasing a key that is absent does nothing, so a note put without these fields is still
    // listed.
    Json summary = note;
    summary.erase("structured_data");
    summary.erase("raw_text");
    return summary;
}

} // namespace

// Until setTokenCheck() replaces it, the check accepts whatever token is not empty. The seeds go
// through putEncounter() and putNote(), which fill the maps and the order lists together. Notes
// may name encounters such as "enc-old-1" that are not stored: their notes are listed, but a GET
// of such an encounter gives 404.
EncountersContract::EncountersContract()
    : m_tokenCheck([](const QString &token) { return !token.isEmpty(); })
{
    putEncounter(demoEncounter("enc-1", "patient-1"));
    putEncounter(demoEncounter("enc-2", "patient-2"));
    putEncounter(demoEncounter("enc-3", "patient-3"));
    putEncounter(demoEncounter("enc-4", "patient-4"));
    // The helper builds open encounters, so this one is changed after it is stored. Together with
    // the signed "note-5" it gives an encounter that is missing from the open lists and cannot be
    // deleted.
    m_encounters[QStringLiteral("enc-4")]["status"] = "closed";
    putNote(demoNote("note-1", "patient-1", "enc-1", "draft",
                     {{"subjective", "Cough for three days."}, {"plan", "Rest and fluids."}}));
    putNote(demoNote("note-2", "patient-1", "enc-old-1", "signed", {{"subjective", "Annual check."}}));
    putNote(demoNote("note-3", "patient-2", "enc-2", "draft", {{"subjective", "Knee pain."}}));
    putNote(demoNote("note-4", "patient-3", "enc-old-3", "signed", {{"assessment", "Stable."}}));
    putNote(demoNote("note-5", "patient-4", "enc-4", "signed", {{"assessment", "Resolved."}}));
    // Notes of the other intents and statuses, on patient-2's earlier
    // encounters: the open encounters and patient-1's list stay as they were.
    // The admission note's exam holds a line that reads as a heading above
    // the reading it names.
    putNote(demoNote("note-6", "patient-2", "enc-old-2", "draft",
                     {{"chief_complaint", "Chest tightness on exertion."},
                      {"history_present_illness", "Two weeks of tightness climbing stairs, eased by rest."},
                      {"medications", {"Aspirin 81 mg daily", "Atorvastatin 40 mg nightly"}},
                      {"allergies", {"Penicillin"}},
                      {"physical_exam", "Alert, no distress.\nBP:\n142/88 seated, left arm."},
                      {"assessment", "Stable angina, likely."},
                      {"plan", "Exercise stress test; continue aspirin."}},
                     "h&p"));
    putNote(demoNote("note-7", "patient-2", "enc-old-2", "finalized",
                     {{"chief_complaint", "Second opinion on knee pain."},
                      {"pertinent_positives", {"Medial joint line tenderness"}},
                      {"pertinent_negatives", {"No effusion", "No locking"}}},
                     "consult"));
    putNote(demoNote("note-8", "patient-2", "enc-old-4", "amended",
                     {{"admission_date", "2025-12-01"},
                      {"discharge_date", "2025-12-04"},
                      {"hospital_course", "Uneventful recovery after arthroscopy."},
                      {"discharge_instructions", {"Keep the dressing dry", "Walk with crutches for a week"}}},
                     "discharge"));
    putNote(demoNote("note-9", "patient-2", "enc-old-5", "final",
                     {{"subjective", "Knee feels better."}, {"plan", "Physiotherapy twice a week."}}));
    m_catalogue = Json::array(
        {demoNoteType("progress-note", "Progress Note", "11506-3", "Progress note"),
         demoNoteType("consultation-note", "Consultation Note", "11488-4", "Consult note"),
         demoNoteType("ed-note", "Emergency Department (ED) Note", "34111-5", "Emergency department note")});
}

// Must be called on an object already held by a shared_ptr: shared_from_this() throws
// std::bad_weak_ptr otherwise, and so it cannot be called from the constructor either.
void EncountersContract::install(ContractBackend &backend)
{
    const auto self = shared_from_this();
    const QString encounters = QStringLiteral("/api/v2/encounters");
    const QString notes = QStringLiteral("/api/v2/notes");
    // Turns a member function pointer into a route callback. The lambda captures the shared_ptr by
    // value, so the contract lives as long as a callback does, even if the test drops its own
    // handle. The pointer is dereferenced first because shared_ptr has no ->* operator.
    auto bind = [self](ContractReply (EncountersContract::*member)(const ContractRequest &)) {
        return [self, member](const ContractRequest &request) { return ((*self).*member)(request); };
    };
    // A pointer to a const member function is a different type from a pointer to a non-const one,
    // so the reading handlers need their own binder.
    auto bindConst = [self](ContractReply (EncountersContract::*member)(const ContractRequest &) const) {
        return [self, member](const ContractRequest &request) { return ((*self).*member)(request); };
    };
    // Fixed segments first: the first route that matches answers.
    backend.route("GET", encounters + QStringLiteral("/patient/{patientId}"),
                  bindConst(&EncountersContract::patientEncounters));
    backend.route("GET", encounters, bindConst(&EncountersContract::openEncounters));
    backend.route("POST", encounters, bind(&EncountersContract::createEncounter));
    backend.route("GET", encounters + QStringLiteral("/{encounterId}"),
                  bindConst(&EncountersContract::getEncounter));
    backend.route("DELETE", encounters + QStringLiteral("/{encounterId}"),
                  bind(&EncountersContract::deleteEncounter));
    backend.route("GET", encounters + QStringLiteral("/{encounterId}/note-type"),
                  bindConst(&EncountersContract::getSelection));
    backend.route("POST", encounters + QStringLiteral("/{encounterId}/note-type"),
                  bind(&EncountersContract::lockSelection));
    backend.route("GET", QStringLiteral("/api/v2/note-types"), bindConst(&EncountersContract::noteTypes));
    backend.route("GET", notes + QStringLiteral("/patient/{patientId}"),
                  bindConst(&EncountersContract::patientNotes));
    backend.route("GET", notes, bindConst(&EncountersContract::drafts));
    backend.route("DELETE", notes + QStringLiteral("/{noteId}/draft"),
                  bind(&EncountersContract::deleteDraft));
    backend.route("GET", notes + QStringLiteral("/{noteId}/json"),
                  bindConst(&EncountersContract::structuredData));
    backend.route("PUT", notes + QStringLiteral("/{noteId}/json"),
                  bind(&EncountersContract::replaceStructuredData));
}

// An empty function is allowed and makes refuse() turn down every request with 401.
void EncountersContract::setTokenCheck(std::function<bool(const QString &token)> check)
{
    m_tokenCheck = std::move(check);
}

Json EncountersContract::openEncounter(const QString &encounterId, const QString &patientId,
                                       const QString &updatedAt)
{
    // The temporary byte arrays live until the end of this statement, which is long enough because
    // the JSON value copies the characters into its own strings.
    Json encounter = demoEncounter(encounterId.toUtf8().constData(), patientId.toUtf8().constData());
    encounter["updated_at"] = updatedAt.toStdString();
    return encounter;
}

// Only updated_at differs in time: with a count of 3, "enc-open-1" gets 09:01, "enc-open-2" 09:02
// and "enc-open-3" 09:03 on the day of kCreated. Numbering restarts at 1 on each call, so a second
// call replaces encounters with the same ids instead of adding more. A count of zero or less adds
// nothing and returns an empty list.
QStringList EncountersContract::addOpenEncounters(int count, const QString &patientId)
{
    const QDateTime first = QDateTime::fromString(QString::fromLatin1(kCreated), Qt::ISODateWithMs);
    QStringList ids;
    for (int index = 1; index <= count; ++index) {
        const QString id = QStringLiteral("enc-open-%1").arg(index);
        // Converting to UTC before formatting gives the trailing "Z", and the format keeps the
        // milliseconds, so the text has the same shape as kCreated and such strings sort by time.
        const QString updatedAt = first.addSecs(60 * index).toUTC().toString(Qt::ISODateWithMs);
        putEncounter(openEncounter(id, patientId, updatedAt));
        ids << id;
    }
    return ids;
}

// Touches the status alone; updated_at stays as it was. Encounters that were already closed become
// completed too.
void EncountersContract::completeAllEncounters()
{
    for (Json &encounter : m_encounters)
        encounter["status"] = "completed";
}

// Returns a copy, so changing the result does not change the fake; write it back with
// putEncounter().
std::optional<Json> EncountersContract::encounter(const QString &encounterId) const
{
    const auto it = m_encounters.constFind(encounterId);
    return it == m_encounters.constEnd() ? std::nullopt : std::optional<Json>(*it);
}

// Inserts or replaces by the "id" inside the document, which must be a string, since at() and
// get() throw otherwise. The order list grows only for a new id, so a replaced encounter keeps its
// place in the lists.
void EncountersContract::putEncounter(Json encounter)
{
    // The id is read before the document is moved into the map; afterwards the source may no
    // longer hold it.
    const QString id = QString::fromStdString(encounter.at("id").get<std::string>());
    if (!m_encounterOrder.contains(id))
        m_encounterOrder << id;
    m_encounters.insert(id, std::move(encounter));
}

std::optional<Json> EncountersContract::note(const QString &noteId) const
{
    const auto it = m_notes.constFind(noteId);
    return it == m_notes.constEnd() ? std::nullopt : std::optional<Json>(*it);
}

// Follows the same rule as putEncounter(): one entry in the order list per id, and a replacement
// keeps its position. The handlers also read "patient_id" and "status" with at(), so a note put by
// a test needs both.
void EncountersContract::putNote(Json note)
{
    const QString id = QString::fromStdString(note.at("id").get<std::string>());
    if (!m_noteOrder.contains(id))
        m_noteOrder << id;
    m_notes.insert(id, std::move(note));
}

std::optional<Json> EncountersContract::selection(const QString &encounterId) const
{
    const auto it = m_selections.constFind(encounterId);
    return it == m_selections.constEnd() ? std::nullopt : std::optional<Json>(*it);
}

// Gives the 401 reply to send, or nothing when the handler may go on. A missing token is ruled out
// before the check runs, so the check only sees a token that was sent, and an unset check is never
// called.
std::optional<ContractReply> EncountersContract::refuse(const ContractRequest &request) const
{
    const std::optional<QString> token = request.bearerToken();
    if (!token || !m_tokenCheck || !m_tokenCheck(*token))
        return failure(401, "UNAUTHORIZED", "Not authenticated");
    return std::nullopt;
}

// Lists encounters that are "open" or "in-progress" in insertion order, not by updated_at. Of the
// query only the limit is read: status and page have no effect, and the reply is always page 1.
ContractReply EncountersContract::openEncounters(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    Json data = Json::array();
    for (const QString &id : m_encounterOrder) {
        // On a const QMap, operator[] returns a copy. Binding it to a const reference keeps that
        // copy alive for this pass of the loop.
        const Json &encounter = m_encounters[id];
        if (encounter.at("status") == "open" || encounter.at("status") == "in-progress")
            data.push_back(encounter);
    }
    // toInt() gives 0 for a missing or non-numeric limit, so those cases, like a negative one,
    // fall back to 24.
    const int limit = request.query.queryItemValue(QStringLiteral("limit")).toInt();
    const int pageSize = limit > 0 ? limit : 24;
    // Counted before the list is cut, because the pagination must describe all matches and not
    // just those sent.
    const auto total = int(data.size());
    // Integer division rounded up: 3 encounters with a limit of 2 give (3 + 1) / 2 = 2 pages,
    // while no encounters with the default give (0 + 23) / 24 = 0 pages.
    const int totalPages = (total + pageSize - 1) / pageSize;
    if (total > pageSize)
        data.erase(data.begin() + pageSize, data.end());
    return ContractReply::json(
        200,
        {{"success", true},
         {"data", data},
         {"pagination", {{"page", 1}, {"limit", pageSize}, {"total", total}, {"totalPages", totalPages}}}});
}

ContractReply EncountersContract::createEncounter(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const auto body = request.objectBody();
    if (!body || !isText(*body, "patientId") || !isText(*body, "primaryProviderId") || !isText(*body, "date"))
        return failure(400, "VALIDATION_ERROR", "patientId, primaryProviderId and date are required");
    // Numbers are taken only after the body has passed, so a refused request uses none up. The
    // first created encounter is "enc-100", clear of the seeded ids. The string is named so that
    // its c_str() stays valid in the next call.
    const std::string id = "enc-" + std::to_string(m_nextEncounter++);
    Json encounter = demoEncounter(id.c_str(), body->at("patientId").get<std::string>().c_str());
    // The three required fields come from the body, and type and status have defaults when absent.
    // The timestamps stay those of the demo encounter, so creations cannot be told apart by
    // created_at.
    encounter["primary_provider_id"] = body->at("primaryProviderId");
    encounter["date"] = body->at("date");
    encounter["type"] = body->value("type", "office_visit");
    encounter["status"] = body->value("status", "open");
    // Clears the demo texts, which would otherwise show up in an encounter whose creator never
    // sent them.
    encounter["location"] = "";
    encounter["reason"] = "";
    putEncounter(encounter);
    return ContractReply::json(201, {{"success", true}, {"data", encounter}});
}

ContractReply EncountersContract::getEncounter(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    const auto found = encounter(request.pathParameter("encounterId"));
    if (!found)
        return failure(404, "ENCOUNTER_NOT_FOUND", "Encounter not found");
    // The selection is added to a copy. The stored encounter never carries it, so m_selections
    // remains the single place to change it.
    Json data = *found;
    if (const auto chosen = selection(request.pathParameter("encounterId")))
        data["noteTypeSelection"] = *chosen;
    return ContractReply::json(200, {{"success", true}, {"data", data}});
}

// Refuses when a note of this encounter has the status "signed"; a draft does not prevent it. With
// the seeds, "enc-1" can be deleted although "note-1" belongs to it, while "enc-4" gives 409
// because of "note-5". The notes themselves are left in the store.
ContractReply EncountersContract::deleteEncounter(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const QString id = request.pathParameter("encounterId");
    if (!m_encounters.contains(id))
        return failure(404, "ENCOUNTER_NOT_FOUND", "Encounter not found");
    for (const Json &note : m_notes) {
        // A note without an encounter_id yields null here, which equals no id, so notes that
        // belong to no encounter are passed over.
        if (note.value("encounter_id", Json()) == id.toStdString() && note.at("status") == "signed")
            return failure(409, "ENCOUNTER_IMMUTABLE", "Encounter holds finalized work");
    }
    // Map and order list must be cleared together, since the list handlers look up each listed id.
    // Dropping the selection as well means that an encounter put later under the same id starts
    // without one.
    m_encounters.remove(id);
    m_encounterOrder.removeAll(id);
    m_selections.remove(id);
    return ContractReply::json(200, {{"success", true}});
}

// Stricter than the general list: only "open" counts here, so an "in-progress" encounter is left
// out. An unknown patient gets an empty list with 200, not a 404.
ContractReply EncountersContract::patientEncounters(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    const std::string patientId = request.pathParameter("patientId").toStdString();
    const int limit = request.query.queryItemValue(QStringLiteral("limit")).toInt();
    Json data = Json::array();
    for (const QString &id : m_encounterOrder) {
        const Json &encounter = m_encounters[id];
        // The limit is compared with the matches collected so far, so skipped encounters do not
        // use it up. Zero, a missing value or a negative one means no limit, unlike the page size
        // of 24 in openEncounters().
        if (encounter.at("patient_id") == patientId && encounter.at("status") == "open"
            && (limit <= 0 || int(data.size()) < limit))
            data.push_back(encounter);
    }
    return ContractReply::json(200, {{"success", true}, {"data", data}});
}

ContractReply EncountersContract::getSelection(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    const QString id = request.pathParameter("encounterId");
    if (!m_encounters.contains(id))
        return failure(404, "ENCOUNTER_NOT_FOUND", "Encounter not found");
    const auto chosen = selection(id);
    // An encounter without a choice is answered with 204 and an empty body, which a client can
    // tell from the 404 for an encounter that does not exist.
    if (!chosen)
        return ContractReply::text(204, {}, "application/json");
    return ContractReply::json(200, {{"success", true}, {"data", *chosen}});
}

// Chooses a note type once and for all: the stored selection is locked, so the next POST gets 409.
// The lock is tested before the key is looked up, so a locked encounter answers 409 even to an
// unknown type. A selection that a test put with "locked" false, or without that field, can still
// be replaced.
ContractReply EncountersContract::lockSelection(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const QString id = request.pathParameter("encounterId");
    if (!m_encounters.contains(id))
        return failure(404, "ENCOUNTER_NOT_FOUND", "Encounter not found");
    const auto body = request.objectBody();
    if (!body || !isText(*body, "noteTypeKey") || !isText(*body, "gatingMatrixVersion"))
        return failure(400, "VALIDATION_ERROR", "noteTypeKey and gatingMatrixVersion are required");
    if (const auto chosen = selection(id); chosen && chosen->value("locked", false))
        return ContractReply::json(
            409, {{"success", false}, {"errorCode", "NOTE_TYPE_LOCKED"}, {"message", "Note type is locked"}});
    // Points into m_catalogue, which does not change during this call. The loop runs to the end,
    // so of several entries with the same key the last one is used.
    const Json *type = nullptr;
    for (const Json &entry : m_catalogue) {
        if (entry.value("noteTypeKey", Json()) == body->at("noteTypeKey"))
            type = &entry;
    }
    if (type == nullptr)
        return failure(400, "VALIDATION_ERROR", "Unknown note type");
    // Copies the catalogue fields into the selection, so a later setCatalogue() does not alter
    // what was already chosen. The version comes from the request as sent; it is not compared with
    // the entry's default.
    const Json chosen = {{"noteTypeKey", type->at("noteTypeKey")},
                         {"loinc", type->at("loinc")},
                         {"shape", type->at("shape")},
                         {"profileUrl", type->at("profileUrl")},
                         {"gatingMatrixVersion", body->at("gatingMatrixVersion")},
                         {"locked", true},
                         {"lockedAt", "2026-01-05T09:30:00.000Z"},
                         {"selectedBy", kClinician}};
    m_selections.insert(id, chosen);
    // The selection is nested under "noteType" here, while getSelection() returns it directly as
    // "data".
    return ContractReply::json(200, {{"success", true}, {"data", {{"noteType", chosen}}}});
}

ContractReply EncountersContract::noteTypes(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    return ContractReply::json(200, {{"success", true}, {"data", m_catalogue}});
}

// Replies with a bare array, without the "success" and "data" wrapper of the encounter routes.
// Notes of every status are included.
ContractReply EncountersContract::patientNotes(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    const std::string patientId = request.pathParameter("patientId").toStdString();
    Json list = Json::array();
    for (const QString &id : m_noteOrder) {
        if (m_notes[id].at("patient_id") == patientId)
            list.push_back(summaryOf(m_notes[id]));
    }
    return ContractReply::json(200, list);
}

ContractReply EncountersContract::drafts(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    // Only the exact value "draft" filters; with another status, or none, notes of all statuses
    // are listed. The seeded drafts are note-1, note-3 and note-6, so a limit of 2 returns the
    // first two of them.
    const bool onlyDrafts = request.query.queryItemValue(QStringLiteral("status")) == QLatin1String("draft");
    const int limit = request.query.queryItemValue(QStringLiteral("limit")).toInt();
    Json list = Json::array();
    for (const QString &id : m_noteOrder) {
        const Json &note = m_notes[id];
        if ((!onlyDrafts || note.at("status") == "draft") && (limit <= 0 || int(list.size()) < limit))
            list.push_back(summaryOf(note));
    }
    return ContractReply::json(200, {{"notes", list}});
}

ContractReply EncountersContract::deleteDraft(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const QString id = request.pathParameter("noteId");
    const auto found = note(id);
    if (!found)
        return failure(404, "NOT_FOUND", "Note not found");
    // Anything but "draft" counts as beyond deletion, including "amended" and "final".
    if (found->at("status") != "draft")
        return failure(409, "NOTE_NOT_DRAFT", "Only drafts can be deleted");
    m_notes.remove(id);
    m_noteOrder.removeAll(id);
    return ContractReply::json(200, {{"success", true}});
}

// Reads its fields with at(), so a note put by a test must have all five of them before this route
// is used on it.
ContractReply EncountersContract::structuredData(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    const auto found = note(request.pathParameter("noteId"));
    if (!found)
        return failure(404, "NOT_FOUND", "Note not found");
    return ContractReply::json(200, {{"note_id", found->at("id")},
                                     {"structured_data", found->at("structured_data")},
                                     {"raw_text", found->at("raw_text")},
                                     {"created_at", found->at("created_at")},
                                     {"updated_at", found->at("updated_at")}});
}

// Checks the note's status before the body, so a note that is no longer a draft gives 410 whatever
// was sent. The new object replaces the old one whole: keys left out of the body are gone
// afterwards, and raw_text is not touched.
ContractReply EncountersContract::replaceStructuredData(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const QString id = request.pathParameter("noteId");
    if (!m_notes.contains(id))
        return failure(404, "NOT_FOUND", "Note not found");
    // A reference into the map, so the assignments below change the stored note itself. The
    // contains() test above matters because the non-const operator[] would insert an empty entry
    // for an unknown id.
    Json &stored = m_notes[id];
    if (stored.at("status") != "draft")
        return failure(410, "RESOURCE_GONE", "Signed notes cannot be changed");
    const auto body = request.objectBody();
    if (!body || !body->contains("structured_data") || !body->at("structured_data").is_object())
        return failure(400, "VALIDATION_ERROR", "structured_data must be an object");
    stored["structured_data"] = body->at("structured_data");
    // A fixed time later than kCreated, so that a first save shows as a change. A second save
    // leaves the same value.
    stored["updated_at"] = "2026-01-06T10:00:00.000Z";
    // Works because both routes name their path parameter "noteId". It runs refuse() again, so the
    // token check is called twice for one successful PUT, the second time after the note has
    // changed.
    return structuredData(request);
}

std::shared_ptr<EncountersContract> installEncountersContract(ContractBackend &backend)
{
    // Created through make_shared before install(), which needs an owning shared_ptr. The returned
    // handle gives a test the hooks on the same object that the routes use.
    auto contract = std::make_shared<EncountersContract>();
    contract->install(backend);
    return contract;
}

} // namespace np::test
