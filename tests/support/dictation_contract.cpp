/*
 * Plays the server side of dictated notes in memory, so that a client can be run against it. A
 * draft is created, gains segments through a stream session, has its text saved under a version
 * check, and is signed into a final note or an addendum. Drafts and sessions are held by id, each
 * with a list that keeps their order, and the handlers read and change these shared records
 * directly. The handlers for client routes first call refuse, which settles authentication and the
 * body's shape, and then check the draft, its state and its version before they change it. A
 * second set of routes lets a test outside the process queue sign answers, restore the demo draft
 * and look at the stored state.
 */
#include "tests/support/dictation_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/contract_control.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/signature_contract.h"
#include "tests/support/signature_documents.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrl>

#include <stdexcept>
#include <utility>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// Fixed times keep the replies that carry them the same from run to run; savedAt and the stream
// expiry times use the real clock instead.
const char *const kCreated = "2026-01-05T09:00:00.000Z";
// Shared by the route's registration and by the hold, delay and release hooks, which must name the
// route by the same pattern.
const char *const kSignRoute = "/api/v2/pipeline/sign/{encounterId}/sign";
const char *const kSignedAt = "2026-01-05T10:30:00.000Z";

std::string utf8(const QString &text)
{
    return text.toStdString();
}

ContractReply failure(int status, const char *code, const char *message)
{
    return ContractReply::error(status, code, message);
}

// True for a non-empty string. A missing key, another type and a value that is not an object all
// give false, because contains() is false on anything but an object.
bool isText(const Json &object, const char *key)
{
    return object.contains(key) && object.at(key).is_string() && !object.at(key).get<std::string>().empty();
}

// Gives an empty string for a missing key, a value that is not a string and a real "" alike.
// Callers that must tell these apart check with isText or is_string first.
QString textIn(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                       : QString();
}

// Accepts whole JSON numbers only: 3 passes, while 3.0 is held as floating point and fails.
// Callers check this before get<qint64>(), which would throw on text or null.
bool isInteger(const Json &object, const char *key)
{
    return object.contains(key) && object.at(key).is_number_integer();
}

// UTC with milliseconds, so the text ends in Z like the fixed times above.
QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

Json demoSegment(const char *resultId, int sequenceNo, int startMs, int endMs, const char *text)
{
    // The confidence item spans the whole text, counted in UTF-16 units as QString does rather
    // than in bytes. "Recheck in a month." gives endOffset 19.
    const auto length = static_cast<int>(QString::fromUtf8(text).size());
    return {{"resultId", resultId},
            {"sequenceNo", sequenceNo},
            {"startMs", startMs},
            {"endMs", endMs},
            {"finalText", text},
            {"gap", false},
            {"confidenceMetadata",
             {{"items", Json::array({{{"startOffset", 0},
                                      {"endOffset", length},
                                      {"confidence", 0.97},
                                      {"type", "pronunciation"},
                                      {"confidenceMissing", false}}})}}}};
}

// What the server stores of an uploaded segment, in recovery's form; none
// when the upload is malformed.
std::optional<Json> storedSegment(const Json &upload)
{
    // The type checks come before the sign check, so get<qint64>() runs only on an integer.
    // finalText may be empty but must be a string, whereas resultId must have text because appends
    // recognise duplicates by it.
    if (!upload.is_object() || !isText(upload, "resultId") || !isInteger(upload, "sequenceNo")
        || !isInteger(upload, "startMs") || !isInteger(upload, "endMs") || !upload.contains("finalText")
        || !upload.at("finalText").is_string() || !upload.contains("gap") || !upload.at("gap").is_boolean()
        || upload.at("sequenceNo").get<qint64>() < 0)
        return std::nullopt;
    // Copies named fields only, so whatever else the upload carries, such as awsSessionId, is not
    // stored. appendSegments therefore compares that id on the upload itself.
    Json stored = {{"resultId", upload.at("resultId")},   {"sequenceNo", upload.at("sequenceNo")},
                   {"startMs", upload.at("startMs")},     {"endMs", upload.at("endMs")},
                   {"finalText", upload.at("finalText")}, {"gap", upload.at("gap")}};
    // The metadata is optional: if it is absent or not an object it is left out, and the segment
    // is still accepted.
    const Json &metadata = upload.value("confidenceMetadata", Json());
    if (metadata.is_object())
        stored["confidenceMetadata"] = metadata;
    return stored;
}

} // namespace

// Until setTokenHolder replaces it, the default holder takes any bearer token as the demo
// clinician. Either contract may be null: without encounters no draft can be created, and without
// signatures the preference version is not compared at signing.
DictationContract::DictationContract(std::shared_ptr<EncountersContract> encounters,
                                     std::shared_ptr<SignatureContract> signatures)
    : m_encounters(std::move(encounters))
    , m_signatures(std::move(signatures))
    , m_tokenHolder([](const QString &) { return SignatureContract::demoClinicianId(); })
{
    putDemoDraft();
}

// Puts dict-0001 back to a known unsigned state at version 3. The whole record is replaced, so a
// signed note or saved text on it is lost, but sessions and addenda live elsewhere and stay. Its
// segments are numbered 0 and 1, so the next new one must be 2.
void DictationContract::putDemoDraft()
{
    Draft demo;
    demo.noteId = QStringLiteral("dict-0001");
    demo.encounterId = QStringLiteral("enc-3");
    demo.patientId = QStringLiteral("patient-3");
    demo.version = 3;
    demo.draftText = QStringLiteral("Subjective: Follow-up of blood pressure. Plan: Recheck in a month.");
    demo.segments = {demoSegment("demo-result-0", 0, 0, 2400, "Follow-up of blood pressure."),
                     demoSegment("demo-result-1", 1, 2600, 4800, "Recheck in a month.")};
    putDraft(std::move(demo));
}

// Needs the object to be owned by a shared_ptr already, since shared_from_this throws otherwise;
// it cannot be called from the constructor. The handlers hold that shared_ptr, so the contract
// lives at least as long as they do.
void DictationContract::install(ContractBackend &backend)
{
    m_backend = &backend;
    const auto self = shared_from_this();
    // Wraps a member function as a route handler, with its own copy of the owning pointer.
    auto bind = [self](ContractReply (DictationContract::*member)(const ContractRequest &)) {
        return [self, member](const ContractRequest &request) { return ((*self).*member)(request); };
    };
    const QString dictation = QStringLiteral("/api/v2/encounters/{encounterId}/dictation");
    backend.route("POST", QStringLiteral("/api/v2/notes"), bind(&DictationContract::createDraft));
    backend.route("POST", dictation + QStringLiteral("/recover"), bind(&DictationContract::recoverCurrent));
    backend.route("POST", dictation + QStringLiteral("/notes/{noteId}/recover"),
                  bind(&DictationContract::recoverExact));
    backend.route("POST", dictation + QStringLiteral("/stream-url"), bind(&DictationContract::issueStream));
    backend.route("POST", dictation + QStringLiteral("/sessions/{sessionId}/transport-events"),
                  bind(&DictationContract::transportEvent));
    backend.route("POST", dictation + QStringLiteral("/segments"), bind(&DictationContract::appendSegments));
    backend.route("PATCH", dictation + QStringLiteral("/notes/{noteId}/draft"),
                  bind(&DictationContract::saveDraft));
    backend.route("POST", dictation + QStringLiteral("/sessions/{sessionId}/close"),
                  bind(&DictationContract::closeSession));
    backend.route("POST", dictation + QStringLiteral("/sessions/{sessionId}/revoke"),
                  bind(&DictationContract::revokeSession));
    // Written as a lambda because noteFamilies is const, and a pointer to a const member does not
    // convert to the type bind takes.
    backend.route("GET", QStringLiteral("/api/v2/notes/patient/{patientId}/note-families"),
                  [self](const ContractRequest &request) { return self->noteFamilies(request); });
    backend.route("POST", QString::fromLatin1(kSignRoute), bind(&DictationContract::sign));
}

// The holder maps a token to an account id, or to nothing to refuse it with 401. An empty function
// makes every authenticated route answer 401.
void DictationContract::setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder)
{
    m_tokenHolder = std::move(holder);
}

// Returns a copy, so a test can keep it without seeing later changes and cannot alter the stored
// draft through it.
std::optional<DictationContract::Draft> DictationContract::draft(const QString &noteId) const
{
    const auto found = m_drafts.constFind(noteId);
    return found == m_drafts.constEnd() ? std::nullopt : std::optional<Draft>(*found);
}

// Adds a draft or replaces the one with the same id. A replaced draft keeps its place in the
// order, so each id is listed once and every listed id has a record; the loops over m_draftOrder
// index m_drafts relying on that.
void DictationContract::putDraft(Draft draft)
{
    if (!m_drafts.contains(draft.noteId))
        m_draftOrder.append(draft.noteId);
    m_drafts.insert(draft.noteId, std::move(draft));
}

// Sessions opened on the draft are kept. They can still be closed or revoked, but an append
// through them fails with 404 because the draft is looked up first.
void DictationContract::removeDraft(const QString &noteId)
{
    m_drafts.remove(noteId);
    m_draftOrder.removeAll(noteId);
}

// Adds to the queue rather than replacing it, so answers of different kinds are used in the order
// they were queued. Zero or negative times adds nothing.
void DictationContract::answerNextSigns(SignAnswer answer, int times)
{
    for (int i = 0; i < times; ++i)
        m_signAnswers.push_back(answer);
}

// Gives the hooks that inject faults a clear failure when they are called before install, where
// m_backend is still null.
ContractBackend &DictationContract::backend() const
{
    if (!m_backend)
        throw std::logic_error("the dictation contract is not installed on a backend");
    return *m_backend;
}

// The fault sits on the backend's route, not in the queue that answerNextSigns fills, so the two
// can be set up independently.
void DictationContract::holdNextSign()
{
    backend().injectFault("POST", QString::fromLatin1(kSignRoute), ContractFault::hold().once());
}

// The delay runs on timers made by the given factory, which lets a test supply its own.
void DictationContract::delayNextSign(std::chrono::milliseconds delay, TimerFactory &timers)
{
    backend().injectFault("POST", QString::fromLatin1(kSignRoute),
                          ContractFault::delayedOn(delay, timers).once());
}

int DictationContract::releaseHeldSigns()
{
    return backend().releaseHeld("POST", QString::fromLatin1(kSignRoute));
}

std::optional<DictationContract::Session> DictationContract::session(const QString &sessionId) const
{
    const auto found = m_sessions.constFind(sessionId);
    return found == m_sessions.constEnd() ? std::nullopt : std::optional<Session>(*found);
}

// Builds the address a client would stream to. Only the host's region and the session id vary; the
// signature is a fixed word, so the address is a shape to check and not a working credential. The
// two-argument arg() fills both places in one pass, so a percent sign in the host is not expanded
// again.
QString DictationContract::streamUrl(const QString &region, const QString &awsSessionId)
{
    QString host = QStringLiteral(NP_DICTATION_STREAM_HOST_PATTERN);
    host.replace(QStringLiteral("{region}"), region);
    return QStringLiteral("wss://%1:8443/medical-stream-transcription-websocket?language-code=en-US"
                          "&media-encoding=pcm&sample-rate=16000&session-id=%2"
                          "&X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=contract")
        .arg(host, awsSessionId);
}

// No account when the bearer token is missing, when no holder is set, or when the holder does not
// know the token. All three end as 401 in refuse.
std::optional<QString> DictationContract::holder(const ContractRequest &request) const
{
    const std::optional<QString> token = request.bearerToken();
    if (!token || !m_tokenHolder)
        return std::nullopt;
    return m_tokenHolder(*token);
}

// Must run first in a handler: once it returns nothing, holder() has an account and, for any
// method but GET, objectBody() has a value. The handlers dereference both without another check.
// Authentication is tested before the body, so a bad request without a valid token gets 401, not
// 400.
std::optional<ContractReply> DictationContract::refuse(const ContractRequest &request) const
{
    if (!holder(request))
        return failure(401, "UNAUTHORIZED", "Not authenticated");
    if (request.method != "GET" && !request.objectBody())
        return failure(400, "DICTATION_REQUEST_INVALID", "The body must be a JSON object");
    return std::nullopt;
}

// A draft under another encounter is treated like one that does not exist, so both give 404. The
// pointer leads into m_drafts and must not be kept across an insert or removal there.
DictationContract::Draft *DictationContract::draftOn(const QString &encounterId, const QString &noteId)
{
    const auto found = m_drafts.find(noteId);
    if (found == m_drafts.end() || found->encounterId != encounterId)
        return nullptr;
    return &*found;
}

// The session in the path, its encounter and the noteId in the body must all agree, or the result
// is null. The session's state is not looked at, so closed and revoked sessions are found too. The
// pointer leads into m_sessions and must not outlive a change to that container.
DictationContract::Session *DictationContract::sessionOn(const ContractRequest &request)
{
    const auto found = m_sessions.find(request.pathParameter("sessionId"));
    const auto body = request.objectBody();
    if (found == m_sessions.end() || found->encounterId != request.pathParameter("encounterId") || !body
        || textIn(*body, "noteId") != found->noteId)
        return nullptr;
    return &*found;
}

// The shape shared by both recover routes. draftText is null when no text was ever saved and ""
// when an empty text was saved, so a client can tell the two apart.
DictationContract::Json DictationContract::recoveryOf(const Draft &draft) const
{
    Json segments = Json::array();
    for (const Json &segment : draft.segments)
        segments.push_back(segment);
    return {{"noteId", utf8(draft.noteId)},
            {"encounterId", utf8(draft.encounterId)},
            {"patientId", utf8(draft.patientId)},
            {"crashBoundaryRecovered", draft.crashBoundaryRecovered},
            {"segments", std::move(segments)},
            {"draftText", draft.draftText ? Json(utf8(*draft.draftText)) : Json(nullptr)},
            {"draftVersion", draft.version}};
}

// Requires an open encounter that belongs to the named patient. raw_text must be present as a
// string but is not stored: the new draft has no text until saveDraft sets it.
ContractReply DictationContract::createDraft(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Json body = *request.objectBody();
    if (!isText(body, "patient_id") || !isText(body, "encounter_id")
        || textIn(body, "capture_mode") != u"dictation" || !body.contains("raw_text")
        || !body.at("raw_text").is_string())
        return failure(422, "NOTE_CREATE_INVALID", "patient_id, encounter_id and capture_mode are required");
    const QString encounterId = textIn(body, "encounter_id");
    const QString patientId = textIn(body, "patient_id");
    // Without an encounters contract there is never an encounter, so every create ends in 404. An
    // encounter of another patient gives the same answer.
    const auto encounter = m_encounters ? m_encounters->encounter(encounterId) : std::nullopt;
    if (!encounter || textIn(*encounter, "patient_id") != patientId)
        return failure(404, "ENCOUNTER_NOT_FOUND", "Encounter not found");
    if (textIn(*encounter, "status") != u"open")
        return failure(409, "ENCOUNTER_NOT_OPEN", "The encounter is not open");
    Draft made;
    // The counter is padded to four digits: 7 becomes dict-0007.
    made.noteId = QStringLiteral("dict-%1").arg(m_nextDraft++, 4, 10, QLatin1Char('0'));
    made.encounterId = encounterId;
    made.patientId = patientId;
    // Passes a copy, because the reply below still reads made.
    putDraft(made);
    return ContractReply::json(201, {{"id", utf8(made.noteId)},
                                     {"encounter_id", utf8(encounterId)},
                                     {"patient_id", utf8(patientId)},
                                     {"created_at", kCreated},
                                     {"status", "draft"},
                                     {"setting", "outpatient"},
                                     {"intent", "progress"},
                                     {"capture_mode", "dictation"},
                                     {"revision_type", "original"},
                                     {"version", 1},
                                     {"raw_text", ""}});
}

// Finds the draft to resume when the client knows only the encounter. Having none is not an error:
// the answer is 200 with data null.
ContractReply DictationContract::recoverCurrent(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const QString encounterId = request.pathParameter("encounterId");
    const Draft *current = nullptr;
    // The loop does not stop at the first match, so the draft added last wins. Signed notes are
    // passed over, which lets an older unsigned draft become current again.
    for (const QString &id : std::as_const(m_draftOrder)) {
        const Draft &candidate = m_drafts[id];
        if (candidate.encounterId == encounterId && candidate.status == u"draft")
            current = &candidate;
    }
    return ContractReply::json(200,
                               {{"success", true}, {"data", current ? recoveryOf(*current) : Json(nullptr)}});
}

// Recovers one chosen draft, and only at the version the client saw. For the demo draft at version
// 3, expectedVersion 3 returns it and 2 gives 409. A signed note is refused before its version is
// compared.
ContractReply DictationContract::recoverExact(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Json body = *request.objectBody();
    const Draft *found = draftOn(request.pathParameter("encounterId"), request.pathParameter("noteId"));
    if (!found)
        return failure(404, "DICTATION_NOTE_NOT_FOUND", "Dictation draft not found");
    if (!isInteger(body, "expectedVersion"))
        return failure(400, "DICTATION_VERSION_REQUIRED", "expectedVersion is required");
    if (found->status != u"draft")
        return failure(409, "DICTATION_NOTE_NOT_EDITABLE", "The note is no longer a draft");
    if (body.at("expectedVersion").get<qint64>() != found->version)
        return failure(409, "DICTATION_VERSION_CONFLICT", "The draft changed since it was chosen");
    return ContractReply::json(200, {{"success", true}, {"data", recoveryOf(*found)}});
}

// Opens a new session on an unsigned draft. Earlier sessions on the same draft are left as they
// are, so several can be open at once.
ContractReply DictationContract::issueStream(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Json body = *request.objectBody();
    const QString encounterId = request.pathParameter("encounterId");
    const Draft *found = draftOn(encounterId, textIn(body, "noteId"));
    if (!found)
        return failure(404, "DICTATION_NOTE_NOT_FOUND", "Dictation draft not found");
    if (found->status != u"draft")
        return failure(409, "DICTATION_NOTE_NOT_EDITABLE", "The note is no longer a draft");
    Session made;
    // Both ids take the same number, so the counter moves on only after the second. With 7 they
    // are dsess-7 and 6f1c2a0e-0000-4000-8000-000000000007; the padding to 12 digits keeps the
    // second in UUID form.
    made.sessionId = QStringLiteral("dsess-%1").arg(m_nextSession);
    made.awsSessionId =
        QStringLiteral("6f1c2a0e-0000-4000-8000-%1").arg(m_nextSession, 12, 10, QLatin1Char('0'));
    ++m_nextSession;
    made.encounterId = encounterId;
    made.noteId = found->noteId;
    m_sessions.insert(made.sessionId, made);
    m_sessionOrder.append(made.sessionId);
    // One reading of the clock serves both times, so they lie exactly 600 seconds apart. They are
    // only reported: appendSegments goes by the session's state, not by the time.
    const QDateTime issued = QDateTime::currentDateTimeUtc();
    return ContractReply::json(200,
                               {{"success", true},
                                {"data",
                                 {{"sessionId", utf8(made.sessionId)},
                                  {"awsSessionId", utf8(made.awsSessionId)},
                                  {"url", utf8(streamUrl(m_region, made.awsSessionId))},
                                  {"urlExpiresAt", utf8(issued.addSecs(300).toString(Qt::ISODateWithMs))},
                                  {"streamExpiresAt", utf8(issued.addSecs(900).toString(Qt::ISODateWithMs))},
                                  {"transport",
                                   {{"region", utf8(m_region)},
                                    {"mediaEncoding", "pcm"},
                                    {"sampleRateHz", 16000},
                                    {"languageCode", "en-US"},
                                    {"specialty", "PRIMARYCARE"},
                                    {"type", "DICTATION"},
                                    {"contentIdentificationType", "PHI"}}}}}});
}

// Records an event whatever the session's state, so events sent after a close or a revoke are kept
// as well.
ContractReply DictationContract::transportEvent(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    Session *found = sessionOn(request);
    const Json body = *request.objectBody();
    if (!found)
        return failure(404, "DICTATION_SESSION_NOT_FOUND", "Stream session not found");
    if (!isText(body, "event"))
        return failure(400, "DICTATION_EVENT_INVALID", "event is required");
    // Keeps the whole body, in order of arrival; the sessions control route later shows just the
    // event names.
    found->events.append(body);
    return ContractReply::json(202, {{"success", true}});
}

// Stores new segments at the end of the draft and counts the ones it already has, so a client may
// send a batch again after a lost reply. The draft's version does not change here; only saveDraft
// raises it.
ContractReply DictationContract::appendSegments(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Json body = *request.objectBody();
    Draft *found = draftOn(request.pathParameter("encounterId"), textIn(body, "noteId"));
    if (!found)
        return failure(404, "DICTATION_NOTE_NOT_FOUND", "Dictation draft not found");
    // The path has no session id on this route, so the session comes from the body and is tied to
    // the draft by its noteId. As draftOn has matched the encounter, the session belongs to that
    // encounter too.
    const auto session = m_sessions.constFind(textIn(body, "sessionId"));
    if (session == m_sessions.constEnd() || session->noteId != found->noteId)
        return failure(404, "DICTATION_SESSION_NOT_FOUND", "Stream session not found");
    if (session->state != u"open")
        return failure(409, "DICTATION_SESSION_CLOSED", "The stream session has ended");
    if (found->status != u"draft")
        return failure(409, "DICTATION_NOTE_NOT_EDITABLE", "The note is no longer a draft");
    // A missing list becomes null, which is not an array, and is refused like an empty one.
    const Json &uploads = body.value("segments", Json());
    if (!uploads.is_array() || uploads.empty())
        return failure(400, "DICTATION_SEGMENTS_INVALID", "segments must be a non-empty list");

    // Checked in full before anything is stored: a refused append stores nothing.
    QList<Json> inserted;
    // Result ids already on the draft. Ids accepted in this request join them below, so a repeat
    // within one batch also counts as a duplicate.
    QSet<QString> known;
    for (const Json &segment : std::as_const(found->segments))
        known.insert(textIn(segment, "resultId"));
    // Sequence numbers start at 0 without gaps, so the number of stored segments is the next one
    // expected. With two stored, a batch of demo-result-1 and a new segment numbered 2 inserts one
    // and counts one duplicate; numbered 3, the new one gives 409.
    qint64 next = found->segments.size();
    int duplicates = 0;
    for (const Json &upload : uploads) {
        const auto stored = storedSegment(upload);
        // Checked before the duplicate test, so a malformed segment is refused even if its
        // resultId is already known.
        if (!stored || textIn(upload, "awsSessionId") != session->awsSessionId)
            return failure(422, "DICTATION_SEGMENTS_INVALID", "A segment is malformed");
        const QString resultId = textIn(*stored, "resultId");
        // A duplicate is recognised by resultId alone. Its text and number are not compared, the
        // stored segment stays as it was, and next does not move.
        if (known.contains(resultId)) {
            ++duplicates;
            continue;
        }
        if (stored->at("sequenceNo").get<qint64>() != next)
            return failure(409, "DICTATION_SEGMENT_SEQUENCE_GAP", "A segment does not follow the last one");
        known.insert(resultId);
        inserted.append(*stored);
        ++next;
    }
    // Reached only when the whole batch has passed, which is what keeps a refused append from
    // leaving part of it behind.
    found->segments.append(inserted);
    return ContractReply::json(
        200,
        {{"success", true}, {"data", {{"insertedCount", inserted.size()}, {"duplicateCount", duplicates}}}});
}

// Saves under an optimistic version check: a save that names version 3 moves the draft to 4, and a
// second save still naming 3 gets 409 instead of overwriting the first.
ContractReply DictationContract::saveDraft(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Json body = *request.objectBody();
    Draft *found = draftOn(request.pathParameter("encounterId"), request.pathParameter("noteId"));
    if (!found)
        return failure(404, "DICTATION_NOTE_NOT_FOUND", "Dictation draft not found");
    // draftText is tested with is_string rather than isText, so an empty text is valid and clears
    // the draft.
    if (!isInteger(body, "expectedVersion") || !body.contains("draftText")
        || !body.at("draftText").is_string())
        return failure(400, "DICTATION_DRAFT_INVALID", "draftText and expectedVersion are required");
    if (found->status != u"draft")
        return failure(409, "DICTATION_NOTE_NOT_EDITABLE", "The note is no longer a draft");
    if (body.at("expectedVersion").get<qint64>() != found->version)
        return failure(409, "DICTATION_VERSION_CONFLICT", "The draft changed since it was read");
    found->draftText = textIn(body, "draftText");
    ++found->version;
    return ContractReply::json(
        200,
        {{"success", true},
         {"data", {{"noteId", utf8(found->noteId)}, {"version", found->version}, {"savedAt", utf8(now())}}}});
}

// May be repeated: a session that is already closed answers success again. A revoked session stays
// revoked, since only an open one changes state.
ContractReply DictationContract::closeSession(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    Session *found = sessionOn(request);
    if (!found)
        return failure(404, "DICTATION_SESSION_NOT_FOUND", "Stream session not found");
    if (found->state == u"open")
        found->state = QStringLiteral("closed");
    return ContractReply::json(200, {{"success", true}});
}

// Applies in any state, so it also turns a closed session into a revoked one. A repeat replaces
// the earlier reason, and a body without a reason stores an empty one.
ContractReply DictationContract::revokeSession(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    Session *found = sessionOn(request);
    if (!found)
        return failure(404, "DICTATION_SESSION_NOT_FOUND", "Stream session not found");
    found->state = QStringLiteral("revoked");
    found->revokeReason = textIn(*request.objectBody(), "reason");
    return ContractReply::json(200, {{"success", true}});
}

// Builds the patient's note families afresh on each call from two sources: the encounters
// contract's notes, and drafts signed here as originals. Each family starts with its root note,
// followed by the addenda filed under that note's id in the order they were signed.
QList<DictationContract::Family> DictationContract::familiesOf(const QString &patientId) const
{
    QList<Family> families;
    auto addendaOf = [this](const QString &noteId) { return m_addenda.value(noteId); };
    if (m_encounters) {
        for (const QString &id : m_encounters->noteIds()) {
            const Json note = *m_encounters->note(id);
            if (textIn(note, "patient_id") != patientId)
                continue;
            const QString status = textIn(note, "status").toLower();
            // The status was lowered first, so "Final" and "final" count alike. Notes that are not
            // finalized still form a family, but cannot take an addendum.
            const bool finalized = status == u"final" || status == u"amended";
            Json member = {{"id", note.at("id")},
                           {"status", note.at("status")},
                           {"note_version", note.value("version", Json(1))},
                           {"intent", note.value("intent", Json())},
                           {"addendum_eligible", finalized}};
            if (finalized)
                member["finalized_at"] = note.value("updated_at", Json(kCreated));
            Family family{patientId, {member}};
            family.notes.append(addendaOf(id));
            families.append(std::move(family));
        }
    }
    for (const QString &id : m_draftOrder) {
        const Draft &candidate = m_drafts[id];
        // Signing an addendum leaves signedNote unset, so an addendum's draft does not start a
        // family of its own here.
        if (candidate.patientId == patientId && candidate.signedNote) {
            Family family{patientId, {*candidate.signedNote}};
            family.notes.append(addendaOf(id));
            families.append(std::move(family));
        }
    }
    return families;
}

// Answers with a bare array, without the success and data wrapper that the dictation routes use.
ContractReply DictationContract::noteFamilies(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    Json list = Json::array();
    int index = 0;
    for (const Family &family : familiesOf(request.pathParameter("patientId"))) {
        Json notes = Json::array();
        for (const Json &note : family.notes)
            notes.push_back(note);
        // The id is just the position in this reply, family-1 for the first, so it can change
        // between calls. back() has a note to return because familiesOf gives each family at least
        // its root.
        list.push_back({{"family_id", "family-" + std::to_string(++index)},
                        {"patient_id", utf8(family.patientId)},
                        {"notes", notes},
                        {"current_note", notes.back()}});
    }
    return ContractReply::json(200, list);
}

// Turns an unsigned draft into a final note. All checks come before the first change to the draft,
// so a refused sign leaves it editable and the client can try again.
ContractReply DictationContract::sign(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const Json body = *request.objectBody();
    Draft *found = draftOn(request.pathParameter("encounterId"), textIn(body, "noteId"));
    if (!found)
        return failure(404, "DICTATION_NOTE_NOT_FOUND", "Dictation draft not found");
    if (found->status != u"draft")
        return failure(409, "DICTATION_NOTE_NOT_EDITABLE", "The note is already signed");
    const Json attestations = body.value("attestations", Json());
    if (!isInteger(body, "signaturePreferenceVersion") || !attestations.is_object()
        || attestations.value("noteAccurate", false) != true)
        return failure(422, "DICTATION_SIGN_REQUEST_INVALID",
                       "signaturePreferenceVersion and the note attestation are required");
    // refuse has already found an account for this request, so the optional has a value.
    const QString account = *holder(request);
    // A queued answer is taken only here, so signs refused above do not use one up. One refused
    // further down, for bad evidence for instance, has already spent its answer.
    std::optional<SignAnswer> answer;
    if (!m_signAnswers.empty()) {
        answer = m_signAnswers.front();
        m_signAnswers.pop_front();
    }
    // Both the queued answer and a real mismatch with the account's stored version give the same
    // 409, so a client cannot tell them apart. An empty answer compares unequal to any SignAnswer.
    if (answer == SignAnswer::signatureChanged
        || (m_signatures
            && body.at("signaturePreferenceVersion").get<qint64>() != m_signatures->record(account).version))
        return failure(409, "CLINICIAN_SIGNATURE_CHANGED", "The signature preferences changed");

    const Json evidence = body.value("dictation_evidence", Json());
    if (!evidence.is_object() || !evidence.contains("noteAttested")
        || !evidence.at("noteAttested").is_string()
        || textIn(evidence, "formatterVersion") != u"dictation_level1_v1"
        || textIn(evidence, "validationPolicySet") != u"dictation-v1")
        return failure(422, "DICTATION_EVIDENCE_INVALID", "The dictation evidence is incomplete");
    const QString attested = textIn(evidence, "noteAttested");
    // The digest is taken over the UTF-8 bytes and written as lowercase hex, so the client must
    // send lowercase too: the comparison is exact.
    const QByteArray digest = QCryptographicHash::hash(attested.toUtf8(), QCryptographicHash::Sha256).toHex();
    if (textIn(evidence, "noteAttestedSha256") != QString::fromLatin1(digest))
        return failure(422, "DICTATION_EVIDENCE_INVALID", "The attested text does not match its digest");
    // The attested text must equal the saved draft exactly, so the client has to save its last
    // edit before it signs. A draft whose text was never saved cannot be signed.
    if (!found->draftText || *found->draftText != attested)
        return failure(409, "DICTATION_ATTESTED_TEXT_MISMATCH", "The attested text is not the saved draft");

    // Stays empty for an original note and holds the target's id for an addendum.
    std::optional<QString> target;
    if (body.contains("revision")) {
        const Json &revision = body.at("revision");
        const QString targetId = revision.is_object() ? textIn(revision, "targetNoteId") : QString();
        bool eligible = false;
        // Searches only the families of the draft's own patient, so a note of another patient is
        // not eligible as a target.
        for (const Family &family : familiesOf(found->patientId)) {
            for (const Json &note : family.notes)
                eligible =
                    eligible || (textIn(note, "id") == targetId && note.value("addendum_eligible", false));
        }
        // The request's form is judged before eligibility: a wrong type or a reason of nothing but
        // spaces gives 422, and a well-formed request for an unsuitable note gives 409.
        if (!revision.is_object() || textIn(revision, "type") != u"addendum"
            || textIn(revision, "reason").trimmed().isEmpty())
            return failure(422, "DICTATION_ADDENDUM_INVALID", "An addendum needs its target and summary");
        if (!eligible)
            return failure(409, "DICTATION_ADDENDUM_TARGET_INELIGIBLE", "The note cannot take an addendum");
        target = targetId;
    }

    // From here on the sign succeeds. The new status is what makes a second sign, a save or an
    // append fail with 409.
    found->status = QStringLiteral("final");
    // The signed note counts as one version after the draft: a draft at version 3 gives
    // note_version 4. The draft's own version stays at 3.
    const qint64 noteVersion = found->version + 1;
    Json signedNote = {{"id", utf8(found->noteId)},
                       {"encounter_id", utf8(found->encounterId)},
                       {"patient_id", utf8(found->patientId)},
                       {"status", "final"},
                       {"capture_mode", "dictation"},
                       {"revision_type", target ? "addendum" : "original"},
                       {"note_version", noteVersion},
                       {"intent", "progress"},
                       {"finalized_at", kSignedAt},
                       // The family's newest note is the one a later addendum amends.
                       {"addendum_eligible", true}};
    // The signed note goes to one place only: an addendum is filed under its target's id, and an
    // original is kept on its draft, where familiesOf looks for it.
    if (target) {
        signedNote["parent_note_id"] = utf8(*target);
        m_addenda[*target].append(signedNote);
    } else {
        found->signedNote = signedNote;
    }
    // The fixed appearance serves when there is no signatures contract; otherwise it is replaced
    // by a snapshot of the account's current preferences.
    Json appearance = signedSignatureAppearanceJson();
    if (m_signatures) {
        const Json preferences = m_signatures->document(account);
        const Json &displayName = preferences.value("displayName", Json());
        // A display name that is not text, such as null for one never chosen, falls back to the
        // default name.
        appearance = {
            {"schemaVersion", "clinician-signature-snapshot-v1"},
            {"ownerUserId", utf8(account)},
            {"practitionerId", kSignaturePractitionerId},
            {"preferenceVersion", preferences.at("version")},
            {"displayName", displayName.is_string() ? displayName : preferences.at("defaultDisplayName")},
            {"credentials", preferences.value("credentials", Json())},
            {"image", preferences.value("image", Json())}};
    }
    // The note is signed all the same; just the receipt names a wrong version, for example 6 where
    // the preferences are at 5. This lets a test see whether the client checks the receipt it
    // gets.
    if (answer == SignAnswer::otherPreferenceVersion)
        appearance["preferenceVersion"] = appearance.value("preferenceVersion", Json(0)).get<qint64>() + 1;
    return ContractReply::json(200, {{"success", true},
                                     {"note", std::move(signedNote)},
                                     {"signatureAppearance", signatureReceiptJson(appearance)}});
}

// The stored state as a test sees it: segments are reduced to their texts, and signedNote is null
// for an unsigned draft and for one signed as an addendum.
DictationContract::Json DictationContract::noteDocument(const Draft &draft) const
{
    Json texts = Json::array();
    for (const Json &segment : draft.segments)
        texts.push_back(segment.value("finalText", Json("")));
    return {{"noteId", utf8(draft.noteId)},
            {"encounterId", utf8(draft.encounterId)},
            {"patientId", utf8(draft.patientId)},
            {"version", draft.version},
            {"status", utf8(draft.status)},
            {"draftText", draft.draftText ? Json(utf8(*draft.draftText)) : Json(nullptr)},
            {"segments", std::move(texts)},
            {"signedNote", draft.signedNote ? *draft.signedNote : Json(nullptr)}};
}

// Routes for a test that drives the backend over HTTP. They do not call refuse, so they need no
// bearer token. They hold the contract weakly, unlike the client routes, and check for its absence
// on each request. The contract must already be owned by a shared_ptr, or the weak pointer is
// empty from the start.
void DictationContract::installControlRoutes(ContractBackend &backend)
{
    const std::weak_ptr<DictationContract> weak = weak_from_this();
    backend.route("POST", QStringLiteral("/contract-control/dictation/sign"),
                  [weak](const ContractRequest &request) {
                      const auto self = weak.lock();
                      const auto body = request.objectBody();
                      const std::optional<int> times = controlTimes(request);
                      if (!self || !body || !times)
                          return controlRefusal("the body must be an object; times from 1 to 100");
                      const Json answer = body->value("answer", Json());
                      if (answer == "other_preference_version")
                          self->answerNextSigns(SignAnswer::otherPreferenceVersion, *times);
                      else if (answer == "signature_changed")
                          self->answerNextSigns(SignAnswer::signatureChanged, *times);
                      else if (answer == "hold" || answer == "delay") {
                          // Hold and delay become a backend fault instead of a queued answer. The
                          // request's answer is copied into kind, which the shared fault parser
                          // needs, and other fields such as delayMs pass through.
                          Json fault = *body;
                          fault["kind"] = answer;
                          const std::optional<ContractFault> made = controlFault(fault);
                          if (!made)
                              return controlRefusal("delayMs must be an integer from 0 to 120000");
                          // Sets the count from the times checked above, so it means the same for
                          // faults as for queued answers.
                          ContractFault counted = *made;
                          counted.times = *times;
                          self->backend().injectFault("POST", QString::fromLatin1(kSignRoute), counted);
                      } else {
                          return controlRefusal("answer must be other_preference_version, signature_changed, "
                                                "hold or delay");
                      }
                      return ContractReply::json(200, {{"answering", *body}});
                  });
    // Answers released 0 when the contract is gone.
    backend.route("POST", QStringLiteral("/contract-control/dictation/sign/release"),
                  [weak](const ContractRequest &) {
                      const auto self = weak.lock();
                      return ContractReply::json(200, {{"released", self ? self->releaseHeldSigns() : 0}});
                  });
    backend.route("POST", QStringLiteral("/contract-control/dictation/demo-draft"),
                  [weak](const ContractRequest &) {
                      if (const auto self = weak.lock()) {
                          self->putDemoDraft();
                          // The notes API lists a dictated draft on its encounter as it does any
                          // other draft: resuming that encounter finds it there.
                          const auto draft = self->draft(QStringLiteral("dict-0001"));
                          // Skipped without an encounters contract; the dictation routes still
                          // serve the restored draft in that case.
                          if (self->m_encounters && draft) {
                              self->m_encounters->putNote({{"id", utf8(draft->noteId)},
                                                           {"encounter_id", utf8(draft->encounterId)},
                                                           {"patient_id", utf8(draft->patientId)},
                                                           {"created_at", kCreated},
                                                           {"updated_at", kCreated},
                                                           {"status", "draft"},
                                                           {"setting", "outpatient"},
                                                           {"intent", "progress"},
                                                           {"capture_mode", "dictation"},
                                                           {"revision_type", "original"},
                                                           {"version", draft->version}});
                          }
                      }
                      return ContractReply::json(200, {{"noteId", "dict-0001"}});
                  });
    // Finds a note by id alone, whatever its encounter or state, so a test can also look at signed
    // ones.
    backend.route("GET", QStringLiteral("/contract-control/dictation/notes/{noteId}"),
                  [weak](const ContractRequest &request) {
                      const auto self = weak.lock();
                      const auto found = self ? self->draft(request.pathParameter("noteId")) : std::nullopt;
                      if (!found)
                          return failure(404, "DICTATION_NOTE_NOT_FOUND", "No such dictated note");
                      return ContractReply::json(200, self->noteDocument(*found));
                  });
    backend.route("GET", QStringLiteral("/contract-control/dictation/sessions"),
                  [weak](const ContractRequest &) {
                      Json sessions = Json::array();
                      if (const auto self = weak.lock()) {
                          // Follows the order in which the sessions were issued, so a test can
                          // take the last entry as the newest.
                          for (const QString &id : std::as_const(self->m_sessionOrder)) {
                              const Session &each = self->m_sessions[id];
                              Json events = Json::array();
                              for (const Json &event : each.events)
                                  events.push_back(event.value("event", Json("")));
                              sessions.push_back({{"sessionId", utf8(each.sessionId)},
                                                  {"noteId", utf8(each.noteId)},
                                                  {"state", utf8(each.state)},
                                                  {"revokeReason", utf8(each.revokeReason)},
                                                  {"events", std::move(events)}});
                          }
                      }
                      return ContractReply::json(200, {{"sessions", std::move(sessions)}});
                  });
}

// Creates the contract and adds the client routes. The control routes are not included; a caller
// that wants them calls installControlRoutes on the result.
std::shared_ptr<DictationContract> installDictationContract(ContractBackend &backend,
                                                            std::shared_ptr<EncountersContract> encounters,
                                                            std::shared_ptr<SignatureContract> signatures)
{
    auto contract = std::make_shared<DictationContract>(std::move(encounters), std::move(signatures));
    contract->install(backend);
    return contract;
}

} // namespace np::test
