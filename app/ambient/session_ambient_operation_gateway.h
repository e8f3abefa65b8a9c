#pragma once

#include "app/ambient/ambient_operation_gateway.h"
#include "app/ambient/ambient_recording_upload.h"
#include "app/ambient/ambient_request_core.h"
#include "app/ambient/diagnostic_progress_tracker.h"

#include <QCoro/QCoroTask>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace np {

class AmbientRecoveryJournal;

// The session-bound REST client of one encounter's ambient work: the
// encounter check, the ambient note profiles, and the encounter's note
// operations (current, start, read, retry). Bound at creation to the
// signed-in identity and the clinical workspace binding of that moment.
// Operation calls carry a diagnostic reference while reporting is allowed
// and record the troubleshooting events of "ambient_generation"; reads
// that find an operation processing for too long report it once as stalled.
// It also delivers the encounter's finished recordings (AmbientRecordingUpload).
class SessionAmbientOperationGateway final
    : public AmbientOperationGateway,
      public std::enable_shared_from_this<SessionAmbientOperationGateway> {
public:
    static constexpr qsizetype maxProfiles = 32;
    static constexpr qsizetype maxReferences = 32;
    static constexpr qsizetype maxFailedPolls = 64;

    // Opens a recording file as its plain bytes, re-readable from the start.
    using RecordingReader = AmbientRecordingUpload::RecordingReader;

    // Sends nothing. Requests go to the origin of `client`, for its session.
    // Throws std::invalid_argument "A supported clinical API origin is
    // required" or "A saved encounter is required". The client's container
    // must outlive the gateway.
    // Without a journal the uploads keep no receipts; without a reader the
    // recording file is opened as any protected recording.
    static std::shared_ptr<SessionAmbientOperationGateway>
    create(const AuthorizedClient &client, QString encounterId,
           std::shared_ptr<AmbientRecoveryJournal> journal = {}, RecordingReader reader = {});
    ~SessionAmbientOperationGateway() override;
    SessionAmbientOperationGateway(const SessionAmbientOperationGateway &) = delete;
    SessionAmbientOperationGateway &operator=(const SessionAmbientOperationGateway &) = delete;

    bool isCurrent() const override;
    QCoro::Task<void> verifyEncounter(QString patientId) override;
    QCoro::Task<QList<CanonicalNoteProfile>> profiles() override;
    QCoro::Task<std::optional<AmbientNoteOperation>> current() override;
    QCoro::Task<AmbientNoteOperation> start(AmbientGenerationRequest request) override;
    QCoro::Task<AmbientNoteOperation> read(QString operationId) override;
    QCoro::Task<AmbientNoteOperation> retry(AmbientRecoveryRequest request) override;
    QCoro::Task<QString> uploadRecording(AmbientRecordedAudio audio, QString patientId) override;
    void close() override;

    const QString &encounterId() const { return m_encounterId; }
    // The type name only: no identifier reaches a log line.
    QString toString() const;

private:
    enum class OperationCall { start, read, retry };
    struct Epochs {
        qint64 identity = 0;
        qint64 reporting = 0;
    };

    SessionAmbientOperationGateway(const AuthorizedClient &client, QString encounterId,
                                   std::shared_ptr<AmbientRecoveryJournal> journal, RecordingReader reader);

    QCoro::Task<AmbientRequestCore::Json> exchange(AmbientRequestCore::Request request);
    QCoro::Task<AmbientNoteOperation> operationCall(OperationCall kind, QString operationId,
                                                    AmbientRequestCore::Request request,
                                                    std::optional<qint64> expectedRevision);
    std::optional<AmbientDiagnosticTag> referenceFor(const QString &operationId);
    void forgetReference(const QString &operationId, const QString &reference);
    void answered(OperationCall kind, const AmbientNoteOperation &operation,
                  const std::optional<AmbientDiagnosticTag> &tag, Epochs epochs,
                  std::chrono::milliseconds started);
    void failed(OperationCall kind, const QString &operationId, const std::exception_ptr &failure,
                const std::optional<AmbientDiagnosticTag> &tag, Epochs epochs,
                std::chrono::milliseconds started);
    Epochs readEpochs() const;
    QString operationsPath() const;

    std::shared_ptr<AmbientRequestCore> m_core;
    QString m_encounterId;
    DiagnosticProgressTracker m_tracker;
    QStringList m_failedPolls;
    QList<std::pair<QString, QString>> m_references;
    std::optional<Epochs> m_referenceEpochs;
    std::unique_ptr<AmbientRecordingUpload> m_upload;
};

} // namespace np
