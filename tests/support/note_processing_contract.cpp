/*
 * Keeps the state of the tasks that follow the signing of a note and lets four routes read and
 * requeue them. State is held per note id; routes and setters reach it through find(), which adds
 * a signed note from the lookup on first use. Each route checks the token first, then the note,
 * then the body, and changes state only when all checks have passed. No task advances by itself: a
 * queued one stays pending until a test hook replaces it.
 */
#include "tests/support/note_processing_contract.h"

#include "tests/support/contract_backend.h"

#include <QStringList>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// Serves both as the set of kinds a re-run accepts and as the key order of the status reply.
// addNote() and completeAll() fill in one document for each.
const QStringList kKinds{QStringLiteral("ccda"), QStringLiteral("fhir"), QStringLiteral("rag")};

ContractReply notFound()
{
    return ContractReply::error(404, "NOT_FOUND", "Note not found");
}

// Base of the task documents, on the first of five attempts. An empty kind leaves out the "kind"
// key and gives the id "task-", which is how codingStatus() builds its document.
Json task(const QString &kind, const char *status)
{
    Json document = {
        {"id", ("task-" + kind).toStdString()}, {"status", status}, {"attemptCount", 1}, {"maxAttempts", 5}};
    if (!kind.isEmpty())
        document["kind"] = kind.toStdString();
    return document;
}

// Ignores case and surrounding blanks, so " Final " counts as signed. A missing or non-string
// status counts as unsigned.
bool isSignedStatus(const Json &note)
{
    const auto status = note.find("status");
    if (status == note.end() || !status->is_string())
        return false;
    const QString text = QString::fromStdString(status->get<std::string>()).trimmed().toLower();
    return text == QLatin1String("signed") || text == QLatin1String("final")
           || text == QLatin1String("finalized") || text == QLatin1String("amended");
}

// A missing key and a value that is not a string both read as an empty string, so callers can
// compare the result without checking the type.
QString textIn(const Json &note, const char *key)
{
    const auto found = note.find(key);
    return found != note.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                     : QString();
}

} // namespace

NoteProcessingContract::NoteProcessingContract(NoteLookup lookup)
    : m_lookup(std::move(lookup))
{
}

void NoteProcessingContract::install(ContractBackend &backend)
{
    // Needs a contract already owned by a shared_ptr. Each handler made by `bind` holds its own
    // copy, so the contract outlives the caller's pointer while the handlers exist.
    const auto self = shared_from_this();
    auto bind = [self](ContractReply (NoteProcessingContract::*member)(const ContractRequest &)) {
        return [self, member](const ContractRequest &request) { return ((*self).*member)(request); };
    };
    const QString note = QStringLiteral("/api/v2/notes/{noteId}/projections");
    const QString coding = QStringLiteral("/api/v2/encounters/{encounterId}/dictation/notes/{noteId}");
    backend.route("GET", note + QStringLiteral("/status"), bind(&NoteProcessingContract::projectionStatus));
    backend.route("POST", note + QStringLiteral("/rerun"), bind(&NoteProcessingContract::rerun));
    backend.route("GET", coding + QStringLiteral("/coding-status"),
                  bind(&NoteProcessingContract::codingStatusRoute));
    backend.route("POST", coding + QStringLiteral("/coding-retry"),
                  bind(&NoteProcessingContract::codingRetry));
}

// Replaces the whole state of a note already known, including documents set by the other hooks.
// Without `dictated` the coding stays empty and the coding routes answer 404.
void NoteProcessingContract::addNote(const QString &noteId, const QString &encounterId, bool dictated)
{
    NoteState state;
    state.encounterId = encounterId;
    for (const QString &kind : kKinds)
        state.projections.insert(kind, completed(kind));
    if (dictated)
        state.coding = codingStatus(QStringLiteral("completed"), false);
    m_notes.insert(noteId, std::move(state));
}

// Goes through find(), so it can bring in a signed note from the lookup before any request has. A
// note that stays unknown is ignored without a sign, and a kind outside kKinds is stored but not
// shown by the status route.
void NoteProcessingContract::setProjection(const QString &noteId, const QString &kind, Json document)
{
    if (NoteState *state = find(noteId))
        state->projections.insert(kind, std::move(document));
}

// Also gives a coding to a note that was not dictated, after which the coding routes answer for
// it.
void NoteProcessingContract::setCoding(const QString &noteId, Json document)
{
    if (NoteState *state = find(noteId))
        state->coding = std::move(document);
}

// Reads the stored state only and does not ask the lookup, so a signed note gives none until a
// route or a setter has brought it in.
std::optional<Json> NoteProcessingContract::projection(const QString &noteId, const QString &kind) const
{
    const auto state = m_notes.constFind(noteId);
    if (state == m_notes.constEnd() || !state->projections.contains(kind))
        return std::nullopt;
    return state->projections.value(kind);
}

std::optional<Json> NoteProcessingContract::coding(const QString &noteId) const
{
    const auto state = m_notes.constFind(noteId);
    return state == m_notes.constEnd() ? std::nullopt : state->coding;
}

void NoteProcessingContract::completeAll(const QString &noteId)
{
    NoteState *state = find(noteId);
    if (!state)
        return;
    for (const QString &kind : kKinds)
        state->projections.insert(kind, completed(kind));
    // A note without coding stays without it, so its coding routes go on answering 404.
    if (state->coding)
        state->coding = codingStatus(QStringLiteral("completed"), false);
}

Json NoteProcessingContract::completed(const QString &kind)
{
    Json document = task(kind, "completed");
    document["completedAt"] = "2026-01-05T09:05:00.000Z";
    return document;
}

Json NoteProcessingContract::pending(const QString &kind)
{
    return task(kind, "pending");
}

Json NoteProcessingContract::retryWait(const QString &kind, const QDateTime &nextRetryAt)
{
    Json document = task(kind, "retry_wait");
    // Converted to UTC first, so a local time is written as the same instant with a Z suffix.
    document["nextRetryAt"] = nextRetryAt.toUTC().toString(Qt::ISODateWithMs).toStdString();
    return document;
}

Json NoteProcessingContract::permanentlyFailed(const QString &kind, const QString &safeErrorCode)
{
    Json document = task(kind, "permanently_failed");
    // Matches the "maxAttempts" of 5 that task() writes, so the attempts read as used up.
    document["attemptCount"] = 5;
    if (!safeErrorCode.isEmpty())
        document["safeErrorCode"] = safeErrorCode.toStdString();
    return document;
}

Json NoteProcessingContract::codingStatus(const QString &status, bool retryAvailable)
{
    Json document = task(QString(), status.toUtf8().constData());
    document["retryAvailable"] = retryAvailable;
    return document;
}

// Returns the stored state, or null when the note is unknown. An unsigned note is not stored, so
// the lookup is asked again next time and the note becomes known once it is signed. A stored note
// is not looked up again, so later changes to its encounter or capture mode are not seen here.
NoteProcessingContract::NoteState *NoteProcessingContract::find(const QString &noteId)
{
    auto state = m_notes.find(noteId);
    if (state != m_notes.end())
        return &*state;
    if (!m_lookup)
        return nullptr;
    const std::optional<Json> note = m_lookup(noteId);
    if (!note || !isSignedStatus(*note))
        return nullptr;
    addNote(noteId, textIn(*note, "encounter_id"),
            textIn(*note, "capture_mode") == QLatin1String("dictation"));
    return &m_notes[noteId];
}

std::optional<ContractReply> NoteProcessingContract::refuse(const ContractRequest &request) const
{
    if (!request.bearerToken())
        return ContractReply::error(401, "UNAUTHORIZED", "Not authenticated");
    return std::nullopt;
}

ContractReply NoteProcessingContract::projectionStatus(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const NoteState *state = find(request.pathParameter("noteId"));
    if (!state)
        return notFound();
    Json data = Json::object();
    for (const QString &kind : kKinds)
        data[kind.toStdString()] = state->projections.value(kind, Json::object());
    return ContractReply::json(200, {{"success", true}, {"data", std::move(data)}});
}

ContractReply NoteProcessingContract::rerun(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    NoteState *state = find(request.pathParameter("noteId"));
    if (!state)
        return notFound();
    const std::optional<Json> body = request.objectBody();
    // Exactly these two keys are allowed, so an extra key is refused as well. The reason may be an
    // empty string and is not kept.
    if (!body || body->size() != 2 || !body->contains("projectionKinds") || !body->contains("reason")
        || !body->at("projectionKinds").is_array() || body->at("projectionKinds").empty()
        || !body->at("reason").is_string())
        return ContractReply::error(400, "VALIDATION_ERROR", "projectionKinds and reason are required");
    QStringList kinds;
    for (const Json &kind : body->at("projectionKinds")) {
        const QString text = kind.is_string() ? QString::fromStdString(kind.get<std::string>()) : QString();
        // An entry that is not a string has become empty text and fails here as an unknown kind. A
        // repeated kind gets the same 400, so ["fhir", "fhir"] queues nothing.
        if (!kKinds.contains(text) || kinds.contains(text))
            return ContractReply::error(400, "VALIDATION_ERROR", "Unknown projection kind");
        // Entries are judged in order, so a completed "ccda" followed by an unknown kind answers
        // 409, not 400.
        if (textIn(state->projections.value(text), "status") != QLatin1String("permanently_failed"))
            return ContractReply::error(409, "PROJECTION_NOT_FAILED",
                                        "Only failed projections can be re-run");
        kinds << text;
    }
    // Written only after the whole list has passed: if "ccda" failed but "fhir" did not, naming
    // both leaves "ccda" failed. pending() builds a new document, so the attempt count returns to
    // 1 and the error code is gone.
    for (const QString &kind : kinds)
        state->projections.insert(kind, pending(kind));
    return ContractReply::json(202, {{"success", true}, {"queued", kinds.size()}});
}

ContractReply NoteProcessingContract::codingStatusRoute(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const NoteState *state = find(request.pathParameter("noteId"));
    // A wrong encounter gets the same 404 as an unknown note or one without coding.
    if (!state || !state->coding || state->encounterId != request.pathParameter("encounterId"))
        return notFound();
    return ContractReply::json(200, {{"success", true}, {"data", *state->coding}});
}

ContractReply NoteProcessingContract::codingRetry(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    NoteState *state = find(request.pathParameter("noteId"));
    if (!state || !state->coding || state->encounterId != request.pathParameter("encounterId"))
        return notFound();
    const std::optional<Json> body = request.objectBody();
    // Only {} passes; a missing body and an object with keys both answer 400.
    if (!body || !body->empty())
        return ContractReply::error(400, "VALIDATION_ERROR", "The body must be an empty object");
    const auto retry = state->coding->find("retryAvailable");
    // Documents from setCoding() may lack the flag or hold another type there; either counts as no
    // retry on offer.
    if (retry == state->coding->end() || !retry->is_boolean() || !retry->get<bool>())
        return ContractReply::error(409, "CODING_RETRY_UNAVAILABLE", "Coding cannot be retried now");
    // The new document offers no retry, so a second request answers 409 until a test puts in
    // another coding.
    state->coding = codingStatus(QStringLiteral("pending"), false);
    return ContractReply::json(202, {{"success", true}});
}

std::shared_ptr<NoteProcessingContract>
installNoteProcessingContract(ContractBackend &backend, NoteProcessingContract::NoteLookup lookup)
{
    // The lookup may be empty; then only notes given to addNote() are known.
    auto contract = std::make_shared<NoteProcessingContract>(std::move(lookup));
    contract->install(backend);
    return contract;
}

} // namespace np::test
