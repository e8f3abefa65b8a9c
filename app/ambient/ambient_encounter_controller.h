#pragma once

#include "app/ambient/ambient_capture_draft.h"
#include "app/ambient/ambient_recorded_audio.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/workspace/note_profile.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace np {

class AmbientCaptureController;
class AmbientCaptureDevice;
class AmbientOperationController;
class AmbientOperationGateway;
class AmbientRecoveryJournal;
class IdentityRegistry;

// Where one ambient encounter stands, in the order the screen picks its view.
enum class AmbientEncounterState {
    loading,
    setup,
    capturing,
    recorded,
    uploading,
    processing,
    needsAttention,
    closed
};

// The enumerator's own name ("loading", "needsAttention", ...).
QString toString(AmbientEncounterState state);

// Runs one ambient encounter from the moment its screen opens until the
// generated draft can be opened: finds what already exists (a recording kept
// in the recovery journal, an operation on the server), records the
// conversation, uploads the finished recording once, starts the server's
// note operation and follows it, and removes the local recording and its
// journal entry once the server holds the operation. One controller serves
// one encounter of one patient for one identity; an identity change closes
// it for good, leaving the recording and its journal entry for the next
// opening of the encounter.
class AmbientEncounterController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString stateName READ stateName NOTIFY changed)
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(bool canLeave READ canLeave NOTIFY changed)
    Q_PROPERTY(bool canDiscardRecording READ canDiscardRecording NOTIFY changed)

public:
    using DeviceFactory = std::function<std::shared_ptr<AmbientCaptureDevice>()>;
    // Deletes the local encrypted recording once the server acknowledged it.
    using RecordingRemover = std::function<QCoro::Task<void>(AmbientRecordedAudio)>;
    // Removes every recording file of the encounter (owned-file rules), for "Discard recording".
    using RecordingDiscarder = std::function<QCoro::Task<void>()>;

    static constexpr std::chrono::milliseconds firstRetryDelay{1000};
    static constexpr std::chrono::milliseconds secondRetryDelay{3000};

    // Listens to the registry's published clinical binding from now on.
    AmbientEncounterController(IdentityRegistry &identity, DeviceFactory deviceFactory,
                               std::shared_ptr<AmbientOperationGateway> gateway,
                               std::shared_ptr<AmbientRecoveryJournal> journal, QString patientId,
                               RecordingRemover remover, RecordingDiscarder discarder,
                               QObject *parent = nullptr);
    ~AmbientEncounterController() override;

    // Finds what exists for the encounter; acts only while loading.
    QCoro::Task<void> initialize();
    // Acts only in setup; throws CanonicalWorkspaceException 422
    // "AMBIENT_PROFILE_UNSUPPORTED" for a profile that is not offered.
    void selectProfile(const CanonicalNoteProfile &profile);
    // For screens: selects profiles()[index]; an index out of range changes nothing.
    Q_INVOKABLE void selectProfileAt(int index);
    QCoro::Task<void> startRecording();
    QCoro::Task<void> finishRecording();
    QCoro::Task<void> restartMicrophone();
    QCoro::Task<void> retry();

    // A kept recording the server refuses for good (409 or 422) must not
    // block the encounter forever: the clinician may delete it and start over.
    bool canDiscardRecording() const;
    QCoro::Task<void> discardRecording();

    // Whether the encounter may be left now without losing work.
    bool canLeave() const;
    // Ends the controller for the current identity (closed); the journal
    // entry and the recording stay on the device.
    void invalidate();
    // Releases everything; no notification follows. Idempotent.
    void dispose();

    AmbientEncounterState state() const { return m_state; }
    QString stateName() const { return toString(m_state); }
    bool isBusy() const { return m_busy; }
    AmbientCaptureController *captureController() const { return m_capture.get(); }
    AmbientOperationController *operationController() const { return m_operation.get(); }
    const QList<CanonicalNoteProfile> &profiles() const { return m_profiles; }
    const std::optional<CanonicalNoteProfile> &selectedProfile() const { return m_selectedProfile; }
    const std::optional<CanonicalWorkspaceException> &error() const { return m_error; }
    const std::optional<AmbientCaptureDraft> &captureDraft() const { return m_draft; }
    // The capture controller failed to start the microphone (needsAttention,
    // no start instant, not active clinical work).
    bool microphoneNeverStarted() const;

signals:
    void changed();

private:
    struct Life {};
    using LifeRef = std::weak_ptr<Life>;
    using Step = std::function<QCoro::Task<void>()>;

    static bool gone(const LifeRef &life) { return life.expired(); }
    bool current() const;
    void publish();
    QCoro::Task<void> run(LifeRef life, Step action);
    QCoro::Task<void> prepare(LifeRef life);
    QCoro::Task<void> submit(LifeRef life);
    QCoro::Task<void> saveRecording(LifeRef life, AmbientRecordedAudio audio);
    QCoro::Task<void> acknowledgeSubmission(LifeRef life);
    QCoro::Task<void> discard(LifeRef life);
    void holdDraft(std::optional<AmbientCaptureDraft> draft);
    void captureChanged();
    void processingChanged();
    void identityChanged();
    // Stops listening to the capture controller and lets it go once its own work is done.
    void dropCapture();

    IdentityRegistry &m_identity;
    DeviceFactory m_deviceFactory;
    std::shared_ptr<AmbientOperationGateway> m_gateway;
    std::shared_ptr<AmbientRecoveryJournal> m_journal;
    QString m_patientId;
    RecordingRemover m_remover;
    RecordingDiscarder m_discarder;
    QMetaObject::Connection m_listening;

    std::unique_ptr<AmbientOperationController> m_operation;
    std::unique_ptr<AmbientCaptureController> m_capture;
    AmbientEncounterState m_state = AmbientEncounterState::loading;
    std::optional<AmbientCaptureDraft> m_draft;
    // Bumped whenever the held draft is replaced, so an acknowledgement
    // clears only the draft it removed.
    qint64 m_draftGeneration = 0;
    QList<CanonicalNoteProfile> m_profiles;
    std::optional<CanonicalNoteProfile> m_selectedProfile;
    std::optional<CanonicalWorkspaceException> m_error;
    // The recording being made: its operation id and the profile chosen when it started.
    QString m_recordingOperationId;
    std::optional<CanonicalNoteProfile> m_recordingProfile;
    // A capture entry was found in the journal (readable or not) and not yet removed.
    bool m_keptRecording = false;
    bool m_busy = false;
    bool m_disposed = false;
    bool m_acknowledging = false;
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
};

} // namespace np
