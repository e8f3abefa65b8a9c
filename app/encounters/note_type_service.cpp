#include "app/encounters/note_type_service.h"

#include "app/notes/legacy_rest.h"
#include "app/session/session_guard_impl.h"
#include "foundation/format_exception.h"

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr auto kTimeout = 15s;

ApiPath noteTypePath(const QString &encounterId)
{
    return ApiPath(QStringLiteral("/api/v2/encounters"))
        .id(encounterId, u"encounter id")
        .literal(u"note-type");
}

ApiException unauthorized(const HttpResponse &response)
{
    return ApiException(401, QStringLiteral("Unauthorized"), response.text());
}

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
        throw LegacyRest::plainError(QStringLiteral("Note types endpoint not found"));
    if (response.status != 200)
        throw LegacyRest::plainError(QStringLiteral("Failed to load note types: ") + statusAndBody(response));
    const Json body = LegacyRest::object(response);
    const Json data = body.value("data", Json::array());
    if (!data.is_array())
        throw FormatException(QStringLiteral("Note types \"data\" must be a list"));
    QList<NoteType> types;
    for (const Json &element : data)
        types.append(NoteType::fromJson(element));
    return types;
}

std::optional<NoteTypeSelection> selectionFrom(const HttpResponse &response)
{
    if (response.status == 401)
        throw unauthorized(response);
    if (response.status == 204)
        return std::nullopt;
    if (response.status != 200)
        throw LegacyRest::plainError(QStringLiteral("Failed to get note type selection: ")
                                     + statusAndBody(response));
    const Json body = LegacyRest::object(response);
    return NoteTypeSelection::fromJson(objectOrEmpty(body.value("data", Json())));
}

ApiRequest lockRequest(const QString &encounterId, const QString &noteTypeKey,
                       const QString &gatingMatrixVersion)
{
    const Json body = {{"noteTypeKey", noteTypeKey.toStdString()},
                       {"gatingMatrixVersion", gatingMatrixVersion.toStdString()}};
    return ApiRequest::post(noteTypePath(encounterId), body).withTimeout(kTimeout);
}

NoteTypeSelection lockedFrom(const HttpResponse &response)
{
    switch (response.status) {
    case 200: {
        const Json body = LegacyRest::object(response);
        const Json data = body.value("data", Json());
        const Json noteType = data.is_object() ? data.value("noteType", Json()) : Json();
        return NoteTypeSelection::fromJson(objectOrEmpty(noteType));
    }
    case 401:
        throw unauthorized(response);
    case 409: {
        const Json body = response.json();
        const auto code = LegacyRest::textIn(body, "errorCode");
        if (code == QLatin1String("NOTE_TYPE_LOCKED"))
            throw LegacyRest::plainError(QStringLiteral(
                "This encounter's note type is locked. To change, start a new note instance."));
        if (code == QLatin1String("NOTE_ALREADY_STARTED"))
            throw LegacyRest::plainError(
                QStringLiteral("This encounter already has generated content. Cannot change note type."));
        throw LegacyRest::plainError(
            LegacyRest::textIn(body, "message").value_or(QStringLiteral("Conflict error")));
    }
    case 400:
        throw LegacyRest::plainError(
            LegacyRest::textIn(response.json(), "message").value_or(QStringLiteral("Invalid request")));
    default:
        throw LegacyRest::plainError(QStringLiteral("Failed to lock note type: ") + statusAndBody(response));
    }
}

} // namespace

QCoro::Task<QList<NoteType>> NoteTypeService::getNoteTypes(QString token)
{
    ApiRequest request = ApiRequest::get(ApiPath(QStringLiteral("/api/v2/note-types"))).withTimeout(kTimeout);
    const HttpResponse response = co_await LegacyRest::send(std::move(request), std::move(token));
    co_return noteTypesFrom(response);
}

QCoro::Task<std::optional<NoteTypeSelection>> NoteTypeService::getNoteTypeSelection(QString token,
                                                                                    QString encounterId)
{
    ApiRequest request = ApiRequest::get(noteTypePath(encounterId)).withTimeout(kTimeout);
    const HttpResponse response = co_await LegacyRest::send(std::move(request), std::move(token));
    co_return selectionFrom(response);
}

QCoro::Task<NoteTypeSelection> NoteTypeService::selectNoteType(QString token, QString encounterId,
                                                               QString noteTypeKey,
                                                               QString gatingMatrixVersion)
{
    ApiRequest request = lockRequest(encounterId, noteTypeKey, gatingMatrixVersion);
    const HttpResponse response = co_await LegacyRest::send(std::move(request), std::move(token));
    co_return lockedFrom(response);
}

QCoro::Task<QList<NoteType>> getNoteTypes(ProviderContainer &container)
{
    SessionGuard::Call<QList<NoteType>> call = [](QString token) {
        return NoteTypeService::getNoteTypes(std::move(token));
    };
    co_return co_await SessionGuard::runWithToken(container, std::move(call));
}

QCoro::Task<std::optional<NoteTypeSelection>> getNoteTypeSelection(ProviderContainer &container,
                                                                   QString encounterId)
{
    SessionGuard::Call<std::optional<NoteTypeSelection>> call = [encounterId](QString token) {
        return NoteTypeService::getNoteTypeSelection(std::move(token), encounterId);
    };
    co_return co_await SessionGuard::runWithToken(container, std::move(call));
}

QCoro::Task<NoteTypeSelection> selectNoteType(ProviderContainer &container, QString encounterId,
                                              QString noteTypeKey, QString gatingMatrixVersion)
{
    SessionGuard::Call<NoteTypeSelection> call = [encounterId, noteTypeKey,
                                                  gatingMatrixVersion](QString token) {
        return NoteTypeService::selectNoteType(std::move(token), encounterId, noteTypeKey,
                                               gatingMatrixVersion);
    };
    co_return co_await SessionGuard::runWithToken(container, std::move(call));
}

} // namespace np
