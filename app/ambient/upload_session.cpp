/*
 * Turns a JSON session into an UploadSession and back. fromJson reads through one lenient
 * StrictObject and hands the same object to headersFrom, which settles the key and form of the
 * headers. toJson writes the key names fromJson reads, so a stored receipt can be loaded again; a
 * key renamed on one side must be renamed on the other.
 */
#include "app/ambient/upload_session.h"

#include "foundation/format_exception.h"
#include "foundation/strict_object.h"

#include <string_view>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

UploadSession::Headers headersFrom(const StrictObject &object)
{
    // The fallback depends on null, not on emptiness: "uploadHeaders": {} is used as it stands,
    // and "upload_headers" is then not consulted.
    const std::string_view key = object.isNull("uploadHeaders") ? "upload_headers" : "uploadHeaders";
    const Json &value = object.member(key);
    UploadSession::Headers headers;
    if (value.is_null())
        return headers;
    if (!value.is_object())
        throw FormatException(QStringLiteral("The upload session's headers are not an object"));
    // A value without a text form keeps its header, with an empty string as the value.
    for (const auto &[name, headerValue] : value.items())
        headers.append(
            {QString::fromStdString(name), StrictObject::textForm(headerValue).value_or(QString())});
    return headers;
}

} // namespace

UploadSession UploadSession::fromJson(const Json &json)
{
    const StrictObject object = StrictObject::lenient(json, QStringLiteral("session"));
    UploadSession session;
    session.sessionId = object.string("sessionId", StrictObject::unlimited);
    session.s3Key = object.string("s3Key", StrictObject::unlimited);
    session.s3Uri = object.string("s3Uri", StrictObject::unlimited);
    session.mediaFileUri = object.string("mediaFileUri", StrictObject::unlimited);
    session.presignedUrl = object.string("presignedUrl", StrictObject::unlimited);
    session.idempotencyToken = object.string("idempotencyToken", StrictObject::unlimited);
    session.expiresAt = object.string("expiresAt", StrictObject::unlimited);
    session.metadata = object.lenientObject("metadata").json();
    session.uploadHeaders = headersFrom(object);
    return session;
}

Json UploadSession::toJson() const
{
    // Starts as an object so that an empty list is written as {} rather than null. Assigning by
    // name means that a repeated name keeps its first position and its last value.
    Json headers = Json::object();
    for (const auto &[name, value] : uploadHeaders)
        headers[name.toStdString()] = value.toStdString();
    return Json{
        {"sessionId", sessionId.toStdString()},
        {"s3Key", s3Key.toStdString()},
        {"s3Uri", s3Uri.toStdString()},
        {"mediaFileUri", mediaFileUri.toStdString()},
        {"presignedUrl", presignedUrl.toStdString()},
        {"idempotencyToken", idempotencyToken.toStdString()},
        {"expiresAt", expiresAt.toStdString()},
        {"metadata", metadata},
        {"uploadHeaders", std::move(headers)},
    };
}

QString UploadSession::toString() const
{
    return QStringLiteral("UploadSession");
}

} // namespace np
