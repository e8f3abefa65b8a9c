/*
 * Turns the server's JSON replies about transient notes into plain structs. Each reader takes
 * already parsed JSON, picks members through the shared reading helpers and leaves nested notes to
 * the session and summary readers, whose exceptions pass through. Replies the caller cannot act on
 * without a certain member are refused with a FormatException, while lesser members fall back to
 * defaults or stay empty.
 */
#include "app/transient/transient_note_replies.h"

#include "app/transient/transient_json_reading.h"
#include "foundation/format_exception.h"

namespace np {

namespace {

using Json = nlohmann::ordered_json;
using namespace transient_json;

} // namespace

TransientGenerationResponse TransientGenerationResponse::fromJson(const Json &data)
{
    const Json &session = member(data, "session");
    if (!session.is_object())
        throw FormatException(QStringLiteral("Transient generation response is incomplete"));
    TransientGenerationResponse response;
    // The struct's own initial value serves as the fallback, so a reply without a status reads as
    // "unknown".
    response.status = stringForm(data, "status").value_or(response.status);
    response.session = TransientNoteSession::fromJson(session);
    return response;
}

TransientConversionGrace TransientConversionGrace::fromJson(const Json &data)
{
    const Json &session = member(data, "session");
    const Json &nonRenewable = member(data, "nonRenewable");
    // The boolean type is tested before get<bool>, which would throw the JSON library's own
    // exception on another type. The deadline has to be readable but is not copied into the
    // result.
    if (!session.is_object() || !instant(data, "deadline") || !nonRenewable.is_boolean()
        || !nonRenewable.get<bool>())
        throw FormatException(QStringLiteral("Conversion grace response is incomplete"));
    TransientConversionGrace grace;
    grace.session = TransientNoteSession::fromJson(session);
    // The fallback is 15 minutes in seconds and repeats the member's initial value, so the two
    // change together.
    grace.gracePeriodSeconds = integer(data, "gracePeriodSeconds").value_or(900);
    return grace;
}

TransientConvertResponse TransientConvertResponse::fromJson(const Json &data)
{
    TransientConvertResponse response;
    const Json &session = member(data, "session");
    if (session.is_object())
        response.session = TransientNoteSession::fromJson(session);
    response.noteId = textValue(data, "noteId");
    response.patientId = textValue(data, "patientId");
    response.encounterId = textValue(data, "encounterId");
    // Either one is enough to go on: a reply with just a noteId passes, one with just a patientId
    // does not. A session that is present but malformed has already thrown above.
    if (!response.session && !response.noteId)
        throw FormatException(QStringLiteral("Transient conversion response is incomplete"));
    return response;
}

// No member is required here: a missing id becomes an empty string and dates that cannot be read
// stay unset, so callers must test them.
TransientNoteShare TransientNoteShare::fromJson(const Json &json)
{
    TransientNoteShare share;
    share.shareId = stringForm(json, "shareId").value_or(QString());
    share.createdAt = instant(json, "createdAt");
    share.expiresAt = instant(json, "expiresAt");
    share.revokedAt = instant(json, "revokedAt");
    return share;
}

TransientShareCreateResponse TransientShareCreateResponse::fromJson(const Json &data)
{
    TransientShareCreateResponse response;
    // The share's members lie beside shareUrl in the same object, so the whole reply is passed on.
    response.share = TransientNoteShare::fromJson(data);
    response.shareUrl = textValue(data, "shareUrl").value_or(QString());
    return response;
}

TransientSessionListResponse TransientSessionListResponse::fromJson(const Json &data,
                                                                    const QDateTime &receivedAt)
{
    TransientSessionListResponse response;
    // Read once and given to each summary together with receivedAt, so that the rows of one list
    // count down from the same clock reading.
    const std::optional<QDateTime> serverNow = instant(data, "serverNow");
    const Json &sessions = member(data, "sessions");
    // A reply without a sessions array yields an empty list, not an error.
    if (!sessions.is_array())
        return response;
    for (const Json &item : sessions) {
        if (item.is_object())
            response.sessions.append(TransientNoteSummary::fromJson(item, serverNow, receivedAt));
    }
    return response;
}

} // namespace np
