/*
 * Talks to the server about note types: the catalogue, an encounter's selection, and its lock.
 * Each call builds a complete request and sends it through the authorised client together with a
 * reader function, which turns the response into a value or throws. The readers check the status
 * before they touch the body, then leave the fields to the fromJson functions of the note types.
 * The free functions at the end do the same calls on the client held by the container.
 */
#include "app/encounters/note_type_service.h"

#include "app/encounters/rest_envelope.h"
#include "foundation/format_exception.h"
#include "foundation/provider_container.h"

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr auto kTimeout = 15s;

// Shared by the read and the lock, which differ only in method and body.
ApiPath noteTypePath(const QString &encounterId)
{
    return ApiPath(QStringLiteral("/api/v2/encounters"))
        .id(encounterId, u"encounter id")
        .literal(u"note-type");
}

// Keeps the 401 status and the body in an ApiException, so callers can tell a refused session from
// the plain errors used for other statuses.
ApiException unauthorized(const HttpResponse &response)
{
    return ApiException(401, QStringLiteral("Unauthorized"), response.text());
}

// Gives, for a 503 with the body "busy", the text "503 - busy".
QString statusAndBody(const HttpResponse &response)
{
    return QString::number(response.status) + QStringLiteral(" - ") + response.text();
}

// An absent value reads as an empty object, so the reader reports what is missing.
Json objectOrEmpty(const Json &value)
{
    return value.is_null() ? Json::object() : value;
}

QList<NoteType> noteTypesFrom(const HttpResponse &response)
{
    if (response.status == 401)
        throw unauthorized(response);
    if (response.status == 404)
        throw RestEnvelope::plainError(QStringLiteral("Note types endpoint not found"));
    if (response.status != 200)
        throw RestEnvelope::plainError(QStringLiteral("Failed to load note types: ")
                                       + statusAndBody(response));
    const Json body = RestEnvelope::object(response);
    // A missing "data" counts as an empty catalogue, but one that is present and null is returned
    // as null and fails the list check below.
    const Json data = body.value("data", Json::array());
    if (!data.is_array())
        throw FormatException(QStringLiteral("Note types \"data\" must be a list"));
    QList<NoteType> types;
    // One entry that cannot be read fails the whole list, not just itself.
    for (const Json &element : data)
        types.append(NoteType::fromJson(element));
    return types;
}

std::optional<NoteTypeSelection> selectionFrom(const HttpResponse &response)
{
    if (response.status == 401)
        throw unauthorized(response);
    // This status alone means no selection yet, and it must be handled before the body is read,
    // since a 204 has none.
    if (response.status == 204)
        return std::nullopt;
    if (response.status != 200)
        throw RestEnvelope::plainError(QStringLiteral("Failed to get note type selection: ")
                                       + statusAndBody(response));
    const Json body = RestEnvelope::object(response);
    // A 200 without "data" is an error, not "no selection": it becomes an empty object, and the
    // reader then fails on the missing required fields.
    return NoteTypeSelection::fromJson(objectOrEmpty(body.value("data", Json())));
}

ApiRequest lockRequest(const QString &encounterId, const QString &noteTypeKey,
                       const QString &gatingMatrixVersion)
{
    // Only the key and version are sent; the LOINC code, shape and profile of the locked selection
    // are taken from the answer.
    const Json body = {{"noteTypeKey", noteTypeKey.toStdString()},
                       {"gatingMatrixVersion", gatingMatrixVersion.toStdString()}};
    return ApiRequest::post(noteTypePath(encounterId), body).withTimeout(kTimeout);
}

NoteTypeSelection lockedFrom(const HttpResponse &response)
{
    switch (response.status) {
    case 200: {
        const Json body = RestEnvelope::object(response);
        const Json data = body.value("data", Json());
        // The selection sits one level deeper here than in the plain read, under "data" and then
        // "noteType". The object check matters because value() throws a JSON type error on
        // anything else; this way a malformed answer ends in the selection reader's
        // FormatException.
        const Json noteType = data.is_object() ? data.value("noteType", Json()) : Json();
        return NoteTypeSelection::fromJson(objectOrEmpty(noteType));
    }
    case 401:
        throw unauthorized(response);
    // Two known error codes get fixed wording for the clinician. Any other conflict shows the
    // server's message, or "Conflict error" if it has none.
    case 409: {
        const Json body = response.json();
        const auto code = RestEnvelope::textIn(body, "errorCode");
        // An absent code equals neither text, so it falls through to the message.
        if (code == QLatin1String("NOTE_TYPE_LOCKED"))
            throw RestEnvelope::plainError(QStringLiteral(
                "This encounter's note type is locked. To change, start a new note instance."));
        if (code == QLatin1String("NOTE_ALREADY_STARTED"))
            throw RestEnvelope::plainError(
                QStringLiteral("This encounter already has generated content. Cannot change note type."));
        throw RestEnvelope::plainError(
            RestEnvelope::textIn(body, "message").value_or(QStringLiteral("Conflict error")));
    }
    case 400:
        throw RestEnvelope::plainError(
            RestEnvelope::textIn(response.json(), "message").value_or(QStringLiteral("Invalid request")));
    default:
        throw RestEnvelope::plainError(QStringLiteral("Failed to lock note type: ")
                                       + statusAndBody(response));
    }
}

} // namespace

NoteTypeService::NoteTypeService(AuthorizedClient client, AuthorizedClient::Retry retry)
    : m_client(std::move(client))
    , m_retry(retry)
{
}

QCoro::Task<QList<NoteType>> NoteTypeService::getNoteTypes() const
{
    // The request is finished and the members are read before the first wait, because the service
    // may be a temporary that is gone afterwards.
    ApiRequest request = ApiRequest::get(ApiPath(QStringLiteral("/api/v2/note-types"))).withTimeout(kTimeout);
    co_return co_await m_client.send<QList<NoteType>>(std::move(request), noteTypesFrom, m_retry);
}

QCoro::Task<std::optional<NoteTypeSelection>> NoteTypeService::getNoteTypeSelection(QString encounterId) const
{
    // The path, and with it the id check, is built before send is called, so a refused id ends the
    // call without a request.
    ApiRequest request = ApiRequest::get(noteTypePath(encounterId)).withTimeout(kTimeout);
    co_return co_await m_client.send<std::optional<NoteTypeSelection>>(std::move(request), selectionFrom,
                                                                       m_retry);
}

QCoro::Task<NoteTypeSelection> NoteTypeService::selectNoteType(QString encounterId, QString noteTypeKey,
                                                               QString gatingMatrixVersion) const
{
    // Key before version, the same order as in lockRequest; both are QStrings, so a swap would
    // compile.
    ApiRequest request = lockRequest(encounterId, noteTypeKey, gatingMatrixVersion);
    co_return co_await m_client.send<NoteTypeSelection>(std::move(request), lockedFrom, m_retry);
}

QCoro::Task<QList<NoteType>> getNoteTypes(ProviderContainer &container)
{
    // The service is destroyed at the end of this statement, while the task may still be waiting.
    // That works because a QCoro task starts at once and runs to its first wait within the call.
    // The two functions below rely on the same thing.
    return NoteTypeService(*container.read(authorizedClientProvider)).getNoteTypes();
}

QCoro::Task<std::optional<NoteTypeSelection>> getNoteTypeSelection(ProviderContainer &container,
                                                                   QString encounterId)
{
    return NoteTypeService(*container.read(authorizedClientProvider))
        .getNoteTypeSelection(std::move(encounterId));
}

QCoro::Task<NoteTypeSelection> selectNoteType(ProviderContainer &container, QString encounterId,
                                              QString noteTypeKey, QString gatingMatrixVersion)
{
    return NoteTypeService(*container.read(authorizedClientProvider))
        .selectNoteType(std::move(encounterId), std::move(noteTypeKey), std::move(gatingMatrixVersion));
}

} // namespace np
