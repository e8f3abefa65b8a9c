/*
 * Lists a patient's notes and the user's drafts, deletes a draft, and reads or replaces a note's
 * structured data. Each method builds its request, then gives it to the authorised client with a
 * reader that accepts only status 200 and raises a RestEnvelope failure with a fallback sentence
 * and code for any other. The free functions at the end run the same methods on a temporary
 * service made from the container's client.
 */
#include "app/encounters/note_service.h"

#include "app/encounters/rest_envelope.h"
#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/provider_container.h"
#include "foundation/strict_object.h"

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Applied to the draft deletion alone; the other requests here set no time-out of their own.
constexpr auto kDeleteTimeout = 15s;

ApiPath notesPath()
{
    return ApiPath(QStringLiteral("/api/v2/notes"));
}

ApiPath notePath(const QString &noteId)
{
    return notesPath().id(noteId, u"note id");
}

QList<Note> patientNotesFrom(const HttpResponse &response)
{
    // A 401 gets its own code, so a caller can tell a refused session from other failures without
    // reading the sentence.
    if (response.status != 200)
        throw RestEnvelope::failure(response, QStringLiteral("Failed to fetch notes for patient"),
                                    response.status == 401 ? QStringLiteral("UNAUTHORIZED")
                                                           : QStringLiteral("NOTES_FETCH_FAILED"));
    const Json body = response.json();
    if (!body.is_array())
        throw FormatException(QStringLiteral("Patient notes response must be a list"));
    QList<Note> notes;
    for (const Json &element : body) {
        // Strict, unlike draftsFrom: one element that is no object fails the whole list, where the
        // drafts reader passes over it.
        if (!element.is_object())
            throw FormatException(QStringLiteral("A patient note must be an object"));
        notes.append(Note::fromJson(element));
    }
    return notes;
}

ApiRequest draftsRequest()
{
    ApiRequest request = ApiRequest::get(notesPath());
    // One request for at most 100 drafts; no further page is asked for.
    request.withQuery(QStringLiteral("status"), QStringLiteral("draft"))
        .withQuery(QStringLiteral("mine"), QStringLiteral("true"))
        .withQuery(QStringLiteral("limit"), QStringLiteral("100"));
    return request;
}

QList<Note> draftsFrom(const HttpResponse &response)
{
    if (response.status != 200)
        throw RestEnvelope::failure(response, QStringLiteral("Failed to fetch open notes"),
                                    response.status == 401 ? QStringLiteral("UNAUTHORIZED")
                                                           : QStringLiteral("OPEN_NOTES_FETCH_FAILED"));
    const Json body = response.json();
    // The order matters: value() throws the JSON library's own error on anything but an object, so
    // the type is tested first. A missing "notes" becomes null, fails the list test and raises
    // FormatException too, which leaves at("notes") below sure to find a list.
    if (!body.is_object() || !body.value("notes", Json()).is_array())
        throw FormatException(QStringLiteral("Open notes response must contain a notes list"));
    QList<Note> drafts;
    for (const Json &element : body.at("notes")) {
        if (!element.is_object())
            continue;
        Note note = Note::fromJson(element);
        // The status is checked again on this side: " Draft " stays, "signed" is dropped. A note
        // without a status stays as well, because Note starts as "draft".
        if (note.status.trimmed().toLower() == QLatin1String("draft"))
            drafts.append(std::move(note));
    }
    return drafts;
}

// The two sentences that differ between fetching and updating. The first is used as it stands; the
// second must hold %1 for the note id and %2 for the status.
struct StatusTexts {
    QString forbidden;
    QString otherwise;
};

// The fallbacks the structured-data calls give each status.
ApiException structuredFailure(const HttpResponse &response, const QString &noteId, const StatusTexts &texts)
{
    switch (response.status) {
    case 400:
        return RestEnvelope::failure(response,
                                     QStringLiteral("Validation failed. Please review your note inputs."),
                                     QStringLiteral("VALIDATION_ERROR"));
    case 401:
        return RestEnvelope::failure(response,
                                     QStringLiteral("Your session has expired. Please sign in again."),
                                     QStringLiteral("AUTHENTICATION_ERROR"));
    case 403:
        return RestEnvelope::failure(response, texts.forbidden, QStringLiteral("AUTHORIZATION_ERROR"));
    case 404:
        return RestEnvelope::failure(response, QStringLiteral("Note %1 not found").arg(noteId),
                                     QStringLiteral("NOT_FOUND_ERROR"));
    case 410:
        return RestEnvelope::failure(response, QStringLiteral("Note %1 is no longer available.").arg(noteId),
                                     QStringLiteral("RESOURCE_GONE"));
    default:
        // Both values go into one arg call, which fills the places in a single pass, so a percent
        // sign in the first value is not taken for a place. Note n7 with status 500 reads "Failed
        // to fetch structured note (n7): 500".
        return RestEnvelope::failure(response, texts.otherwise.arg(noteId, QString::number(response.status)),
                                     QStringLiteral("API_ERROR"));
    }
}

StructuredNoteResponse structuredFrom(const HttpResponse &response, const QString &noteId,
                                      const StatusTexts &texts)
{
    if (response.status != 200)
        throw structuredFailure(response, noteId, texts);
    return StructuredNoteResponse::fromJson(RestEnvelope::object(response));
}

const StatusTexts &fetchTexts()
{
    // Built on the first call and kept until the program ends, so the reference stays valid for a
    // reader that runs after the wait.
    static const StatusTexts texts{QStringLiteral("You do not have permission to access this note."),
                                   QStringLiteral("Failed to fetch structured note (%1): %2")};
    return texts;
}

const StatusTexts &updateTexts()
{
    static const StatusTexts texts{QStringLiteral("You do not have permission to update this note."),
                                   QStringLiteral("Failed to update structured note (%1): %2")};
    return texts;
}

void requireDraftDeleted(const HttpResponse &response)
{
    // Success is 200 alone, and every other status carries the same code, 401 included.
    if (response.status != 200)
        throw RestEnvelope::failure(response, QStringLiteral("Failed to delete draft"),
                                    QStringLiteral("DRAFT_DELETE_FAILED"));
}

// The argument must already be known to be an object, since value() throws otherwise. A missing
// key, null or a number gives no instant instead of an error.
std::optional<QDateTime> instantIn(const Json &object, const char *key)
{
    const Json value = object.value(key, Json());
    if (!value.is_string())
        return std::nullopt;
    return tryParseLenientDateTime(QString::fromStdString(value.get<std::string>()));
}

} // namespace

StructuredNoteResponse StructuredNoteResponse::fromJson(const Json &json)
{
    StructuredNoteResponse response;
    // Anything but an object gives an empty response and no exception.
    if (!json.is_object())
        return response;
    // JSON object keys are always text once decoded, so the object is taken as it is.
    const Json data = json.value("structured_data", Json());
    // A value of another type is ignored, so structuredData keeps its initial state while the
    // remaining fields are still read.
    if (data.is_object())
        response.structuredData = data;
    response.rawText = StrictObject::textForm(json.value("raw_text", Json()));
    response.createdAt = instantIn(json, "created_at");
    response.updatedAt = instantIn(json, "updated_at");
    return response;
}

NoteService::NoteService(AuthorizedClient client, AuthorizedClient::Retry retry)
    : m_client(std::move(client))
    , m_retry(retry)
{
}

QCoro::Task<QList<Note>> NoteService::fetchNotesForPatient(QString patientId) const
{
    ApiRequest request = ApiRequest::get(notesPath().literal(u"patient").id(patientId, u"patient id"));
    co_return co_await m_client.send<QList<Note>>(std::move(request), patientNotesFrom, m_retry);
}

QCoro::Task<QList<Note>> NoteService::fetchDraftNotes() const
{
    co_return co_await m_client.send<QList<Note>>(draftsRequest(), draftsFrom, m_retry);
}

QCoro::Task<void> NoteService::deleteDraft(QString noteId) const
{
    ApiRequest request =
        ApiRequest::deleteResource(notePath(noteId).literal(u"draft")).withTimeout(kDeleteTimeout);
    co_await m_client.send<void>(std::move(request), requireDraftDeleted, m_retry);
}

QCoro::Task<StructuredNoteResponse> NoteService::fetchNoteStructuredData(QString noteId) const
{
    ApiRequest request = ApiRequest::get(notePath(noteId).literal(u"json"));
    // The note id is copied into the reader, because it is needed for the failure sentences once
    // the answer has come. Spelling out the reader's type lets send deduce its result type; a bare
    // lambda would need it given explicitly.
    ResponseReader<StructuredNoteResponse> read = [noteId](const HttpResponse &response) {
        return structuredFrom(response, noteId, fetchTexts());
    };
    co_return co_await m_client.send(std::move(request), std::move(read), m_retry);
}

QCoro::Task<StructuredNoteResponse> NoteService::updateNoteStructuredData(QString noteId,
                                                                          Json structuredData) const
{
    Json body = Json::object();
    // The data is wrapped under the same key that fromJson reads back. Moving it is fine, as the
    // parameter is the coroutine's own copy.
    body["structured_data"] = std::move(structuredData);
    ApiRequest request = ApiRequest::put(notePath(noteId).literal(u"json"), body);
    ResponseReader<StructuredNoteResponse> read = [noteId](const HttpResponse &response) {
        return structuredFrom(response, noteId, updateTexts());
    };
    co_return co_await m_client.send(std::move(request), std::move(read), m_retry);
}

QCoro::Task<QList<Note>> fetchNotesForPatient(ProviderContainer &container, QString patientId)
{
    // Not a coroutine, so the temporary service is destroyed on return, while the task may still
    // be waiting. The service's methods must therefore not use m_client or m_retry after their
    // first wait; today they read both only while starting the send.
    return NoteService(*container.read(authorizedClientProvider)).fetchNotesForPatient(std::move(patientId));
}

QCoro::Task<QList<Note>> fetchDraftNotes(ProviderContainer &container)
{
    return NoteService(*container.read(authorizedClientProvider)).fetchDraftNotes();
}

QCoro::Task<void> deleteDraft(ProviderContainer &container, QString noteId)
{
    return NoteService(*container.read(authorizedClientProvider)).deleteDraft(std::move(noteId));
}

} // namespace np
