#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <utility>

namespace np {

// A server's grant to store one recording: where the bytes go (a presigned
// object-store URL and the headers it was signed with), the object it names
// and the session that finalizes it.
struct UploadSession {
    using Headers = QList<std::pair<QString, QString>>;

    QString sessionId;
    QString s3Key;
    QString s3Uri;
    QString mediaFileUri;
    QString presignedUrl;
    QString idempotencyToken;
    QString expiresAt;
    nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
    // In the order the server gave them.
    Headers uploadHeaders;

    // Reads a session the server issued or a receipt stored: the seven text
    // keys must be strings and "metadata" an object; the headers come from
    // "uploadHeaders", or "upload_headers" when that is absent or null, each
    // value as text. Other keys are ignored. FormatException otherwise.
    static UploadSession fromJson(const nlohmann::ordered_json &json);
    // The receipt's form: every field under its own name.
    nlohmann::ordered_json toJson() const;

    // The type name only: the fields identify an encounter and carry a signature.
    QString toString() const;
};

} // namespace np
