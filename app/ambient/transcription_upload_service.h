#pragma once

#include "app/ambient/finalize_upload_result.h"
#include "app/ambient/upload_session.h"
#include "foundation/secret_text.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// One recording for the legacy upload, as a pending upload entry describes it.
struct LegacyAudioUpload {
    QString file;
    SecretText accessToken;
    std::optional<nlohmann::ordered_json> deviceInfo; // an object
    std::optional<double> durationSeconds;
    QString encounterId;
    std::optional<QDateTime> endedAt;
    QString patientId;
    std::optional<QDateTime> startedAt;
};

// What a finalize request reports of the recording.
struct LegacyFinalizeRequest {
    QString checksum;
    std::optional<nlohmann::ordered_json> deviceInfo;
    std::optional<QString> diagnosticReference;
    std::optional<double> durationSeconds;
    QString encounterId;
    std::optional<QDateTime> endedAt;
    QString idempotencyToken;
    QString patientId;
    QString s3Key;
    QString sessionId;
    std::optional<QDateTime> startedAt;
    SecretText accessToken;
};

// The older way of delivering one recording, for the retries of the pending
// upload list: an upload session, one presigned PUT to object storage, a
// finalize. It keeps nothing between calls and never throws; every outcome
// is a FinalizeUploadResult whose message a screen may show (fixed
// sentences, sanitized errors, and a server's message only when it reads as
// written for users).
//
// The recording must be a regular file inside the recordings folder with no
// symbolic link on its path. Once the signed-in identity changes, nothing
// more is sent for the upload.
class TranscriptionUploadService {
public:
    TranscriptionUploadService() = delete;

    static const QString identityChangedMessage; // "Upload stopped: the signed-in account changed."

    static QCoro::Task<FinalizeUploadResult> uploadAudioFile(LegacyAudioUpload upload);

    // None unless the server answered 201 with a readable session.
    static QCoro::Task<std::optional<UploadSession>>
    createUploadSession(std::optional<QString> diagnosticReference, QString encounterId, QString fileName,
                        QString patientId, SecretText accessToken);
    // True when the object store answered 200 to the PUT of `bytes` to the
    // approved destination, sent with exactly `headers`.
    static QCoro::Task<bool> uploadToS3(std::optional<QString> diagnosticReference, QString objectKey,
                                        QString objectUri, UploadSession::Headers headers, QByteArray bytes,
                                        QString presignedUrl);
    static QCoro::Task<FinalizeUploadResult> finalizeUpload(LegacyFinalizeRequest request);

    // The name a recording is announced under: the path's last segment
    // (either separator), without a trailing ".enc", ending in ".wav".
    static QString uploadFileName(const QString &file);

    // SHA-256 as 64 lower-case hexadecimal digits.
    static QString calculateChecksum(QByteArrayView bytes);
    // The plain bytes of a recording file (decrypted when it is protected).
    static QCoro::Task<QByteArray> loadProtectedUploadBytes(QString file);

    // The presigned URL, query included, when it is a destination this
    // application sends recordings to: the bucket's own S3 endpoint
    // (virtual-hosted or path-style) for exactly the object key, with only
    // the headers S3 signs for such an upload. FormatException "Unsupported
    // upload destination or headers" otherwise.
    static QUrl approvedS3UploadUri(const QString &objectKey, const QString &objectUri,
                                    const UploadSession::Headers &headers, const QString &presignedUrl);
};

} // namespace np
