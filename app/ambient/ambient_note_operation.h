#pragma once

#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// Where the server's note operation stands. The wire text ("retry_wait"),
// not the value name, is what the server sends.
enum class AmbientOperationStatus { queued, running, retryWait, needsAttention, succeeded, cancelled };

// The step the server's note operation has reached; the wire text is the
// value name itself.
enum class AmbientOperationStage { transcription, grounding, privacy, generation, validation, saving, ready };

QString ambientOperationStatusWireText(AmbientOperationStatus status);
// Exactly one of the six wire texts, else none.
std::optional<AmbientOperationStatus> ambientOperationStatusFromWire(QStringView text);

QString ambientOperationStageName(AmbientOperationStage stage);
// Exactly one of the seven stage names, else none.
std::optional<AmbientOperationStage> ambientOperationStageFromName(QStringView text);

// One server-side attempt at turning an uploaded recording into a draft
// note, as last read from the server; never written back.
class AmbientNoteOperation {
public:
    // The strict reader of "ambient-master-note-operation-v1" operations.
    // Keys it does not name are ignored. Every refusal is FormatException
    // "Unsupported Ambient processing response".
    static AmbientNoteOperation fromJson(const nlohmann::ordered_json &json);

    const QString &operationId() const { return m_operationId; }
    AmbientOperationStatus status() const { return m_status; }
    AmbientOperationStage stage() const { return m_stage; }
    // 0 to 3.
    int attempts() const { return m_attempts; }
    // 0 or more; each accepted recovery raises it by one.
    qint64 recoveryRevision() const { return m_recoveryRevision; }
    const std::optional<QString> &errorCode() const { return m_errorCode; }
    // Only the reasons the screens know how to explain; others read as none.
    const std::optional<QString> &reasonCode() const { return m_reasonCode; }
    // Only "revalidate_sources"; others read as none.
    const std::optional<QString> &recoveryAction() const { return m_recoveryAction; }
    // 32 lower-case hexadecimal digits.
    const std::optional<QString> &supportReference() const { return m_supportReference; }
    // The draft the operation created: present exactly when it succeeded.
    const std::optional<QString> &noteId() const { return m_noteId; }

    // Queued, running or waiting for the server's own next attempt.
    bool isProcessing() const;
    // Stopped for a person to act, for a reason a server retry may cure.
    bool canRetry() const;
    // Stopped at transcription because a source must be checked again.
    bool canRevalidateSources() const;
    // A retry would generate a new result, which the clinician must accept
    // before the retry is sent.
    bool needsInferenceConfirmation() const;

    // "AmbientNoteOperation(running, generation)": no id, code or reference,
    // so it is safe for log lines.
    QString toString() const;

private:
    AmbientNoteOperation() = default;
    static AmbientNoteOperation read(const nlohmann::ordered_json &json);

    QString m_operationId;
    AmbientOperationStatus m_status = AmbientOperationStatus::queued;
    AmbientOperationStage m_stage = AmbientOperationStage::transcription;
    int m_attempts = 0;
    qint64 m_recoveryRevision = 0;
    std::optional<QString> m_errorCode;
    std::optional<QString> m_reasonCode;
    std::optional<QString> m_recoveryAction;
    std::optional<QString> m_supportReference;
    std::optional<QString> m_noteId;
};

} // namespace np
