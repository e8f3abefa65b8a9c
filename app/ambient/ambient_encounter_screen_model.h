#pragma once

#include "app/ambient/ambient_capture_state.h"
#include "app/ambient/ambient_encounter_controller.h"
#include "app/ambient/ambient_note_operation.h"
#include "app/ambient/ambient_operation_controller.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

// What the ambient encounter page asks of the route that hosts it. The host
// is a QObject that also derives from this; the screen finds it with
// dynamic_cast.
class AmbientEncounterHost {
public:
    virtual ~AmbientEncounterHost() = default;
    // Replaces the encounter with the generated draft's note workspace;
    // completes when that navigation ended.
    virtual QCoro::Task<void> openDraft(QString noteId) = 0;
    // Leaves the encounter back to where it was started.
    virtual void leaveEncounter() = 0;
};

// Everything the page reads from an encounter at one moment: the screen's
// texts follow from it alone, so they can be checked without a recording.
struct AmbientEncounterSnapshot {
    struct Operation {
        AmbientOperationStage stage = AmbientOperationStage::transcription;
        std::optional<QString> errorCode;
        std::optional<QString> reasonCode;
        std::optional<QString> supportReference;
        std::optional<QString> noteId;
        bool canRevalidateSources = false;
        bool needsInferenceConfirmation = false;
    };

    AmbientEncounterState state = AmbientEncounterState::loading;
    bool busy = false;
    bool canLeave = false;
    bool canDiscardRecording = false;
    bool microphoneNeverStarted = false;
    // The HTTP status of the encounter's error, when it has one.
    std::optional<int> errorStatus;
    QStringList profileNames;
    int selectedProfile = -1;

    std::optional<AmbientCaptureState> capture;
    bool captureBusy = false;
    bool limitReached = false;
    qint64 activeCaptureMs = 0;

    AmbientProcessingState processing = AmbientProcessingState::idle;
    bool canReconnect = false;
    bool canCheckSavedWork = false;
    bool canRecover = false;
    std::optional<Operation> operation;

    static AmbientEncounterSnapshot of(const AmbientEncounterController &controller);
};

// Whole minutes (two digits at least, never capped at 59), ":", and the
// remaining whole seconds in two digits.
QString formatActiveCaptureTime(qint64 milliseconds);
// The title of a running operation's stage; none reads as the draft being prepared.
QString ambientStageTitle(std::optional<AmbientOperationStage> stage);
// Why a source check stopped the draft, as one sentence.
QString ambientSourceReasonSentence(const std::optional<QString> &reasonCode);

// The ambient encounter page's texts, views and enabled states over its
// encounter controller; the page is layout and bindings only. It also opens
// the generated draft by itself, once, and guards leaving while a
// recording would be lost.
class AmbientEncounterScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // An AmbientEncounterController.
    Q_PROPERTY(QObject *controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
    // A QObject that also derives from AmbientEncounterHost.
    Q_PROPERTY(QObject *host READ hostObject WRITE setHost NOTIFY controllerChanged)

    // "preparing", "setup", "recording", "uploading", "processing", "attention" or "closed".
    Q_PROPERTY(QString view READ view NOTIFY changed)
    // The status views (preparing, uploading, a running operation) and the closed view.
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // The page may go at once on the system's back action.
    Q_PROPERTY(bool canPop READ canPop NOTIFY changed)

    Q_PROPERTY(QStringList profileNames READ profileNames NOTIFY changed)
    Q_PROPERTY(int selectedProfile READ selectedProfile NOTIFY changed)
    Q_PROPERTY(bool setupEnabled READ setupEnabled NOTIFY changed)

    Q_PROPERTY(QString recordingHeading READ recordingHeading NOTIFY changed)
    // An icon name of the shared icon set.
    Q_PROPERTY(QString recordingIcon READ recordingIcon NOTIFY changed)
    // Drawn in the alert colour: only while the microphone is live.
    Q_PROPERTY(bool recordingLive READ recordingLive NOTIFY changed)
    Q_PROPERTY(QString captureTime READ captureTime NOTIFY changed)
    Q_PROPERTY(QString recordingNote READ recordingNote NOTIFY changed)
    Q_PROPERTY(bool showsPause READ showsPause NOTIFY changed)
    Q_PROPERTY(bool paused READ paused NOTIFY changed)
    Q_PROPERTY(bool pauseEnabled READ pauseEnabled NOTIFY changed)
    Q_PROPERTY(QString mainActionText READ mainActionText NOTIFY changed)
    Q_PROPERTY(QString mainActionIcon READ mainActionIcon NOTIFY changed)
    Q_PROPERTY(bool mainActionEnabled READ mainActionEnabled NOTIFY changed)

    // "ready", "attention" or "status".
    Q_PROPERTY(QString processingView READ processingView NOTIFY changed)
    Q_PROPERTY(QString processingMessage READ processingMessage NOTIFY changed)
    Q_PROPERTY(QString supportReference READ supportReference NOTIFY changed)
    // Empty when no recovery is offered.
    Q_PROPERTY(QString recoverText READ recoverText NOTIFY changed)
    Q_PROPERTY(bool showsCheckSavedWork READ showsCheckSavedWork NOTIFY changed)
    Q_PROPERTY(bool showsReturnToChart READ showsReturnToChart NOTIFY changed)
    Q_PROPERTY(bool showsReconnect READ showsReconnect NOTIFY changed)
    Q_PROPERTY(QString openDraftText READ openDraftText NOTIFY changed)
    Q_PROPERTY(bool openDraftEnabled READ openDraftEnabled NOTIFY changed)

    Q_PROPERTY(QString attentionText READ attentionText NOTIFY changed)
    Q_PROPERTY(bool showsTryAgain READ showsTryAgain NOTIFY changed)
    Q_PROPERTY(bool tryAgainEnabled READ tryAgainEnabled NOTIFY changed)
    Q_PROPERTY(bool showsDiscard READ showsDiscard NOTIFY changed)
    // The confirmation before a kept recording is deleted is on screen.
    Q_PROPERTY(bool discardConfirming READ discardConfirming NOTIFY changed)

public:
    explicit AmbientEncounterScreenModel(QObject *parent = nullptr);
    ~AmbientEncounterScreenModel() override;

    QObject *controllerObject() const;
    void setControllerObject(QObject *controller);
    AmbientEncounterController *controller() const { return m_controller; }
    QObject *hostObject() const { return m_host; }
    void setHost(QObject *host);

    // Shows a snapshot without a controller: what the page would show for it.
    void show(AmbientEncounterSnapshot snapshot);
    const AmbientEncounterSnapshot &snapshot() const { return m_snapshot; }
    bool openingDraft() const { return m_openingDraft; }
    bool autoOpened() const { return m_autoOpened; }

    QString view() const;
    QString statusTitle() const;
    QString statusText() const;
    bool canPop() const;
    QStringList profileNames() const { return m_snapshot.profileNames; }
    int selectedProfile() const { return m_snapshot.selectedProfile; }
    bool setupEnabled() const { return !m_snapshot.busy; }
    QString recordingHeading() const;
    QString recordingIcon() const;
    bool recordingLive() const;
    QString captureTime() const { return formatActiveCaptureTime(m_snapshot.activeCaptureMs); }
    QString recordingNote() const;
    bool showsPause() const;
    bool paused() const;
    bool pauseEnabled() const;
    QString mainActionText() const;
    QString mainActionIcon() const;
    bool mainActionEnabled() const;
    QString processingView() const;
    QString processingMessage() const;
    QString supportReference() const;
    QString recoverText() const;
    bool showsCheckSavedWork() const { return m_snapshot.canCheckSavedWork; }
    bool showsReturnToChart() const { return m_snapshot.canLeave; }
    bool showsReconnect() const { return m_snapshot.canReconnect; }
    QString openDraftText() const;
    bool openDraftEnabled() const { return !m_openingDraft && m_snapshot.canLeave; }
    QString attentionText() const;
    bool showsTryAgain() const;
    bool tryAgainEnabled() const { return !m_snapshot.busy; }
    bool showsDiscard() const;
    bool discardConfirming() const { return m_discardConfirming && showsDiscard(); }

    Q_INVOKABLE void selectProfile(int index);
    Q_INVOKABLE void startRecording();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void mainAction();
    Q_INVOKABLE void recover();
    Q_INVOKABLE void checkSavedWork();
    Q_INVOKABLE void reconnect();
    Q_INVOKABLE void retry();
    // "Discard recording" asks first; only "Discard" in that dialog deletes.
    Q_INVOKABLE void askDiscard();
    Q_INVOKABLE void cancelDiscard();
    Q_INVOKABLE void confirmDiscard();
    // Back, "Return to chart", "Continue in background" and "Return": leaves
    // only when nothing would be lost, else says why not.
    Q_INVOKABLE void leave();
    Q_INVOKABLE void openDraft();
    // The draft opening behind "Open draft"; a failure passes on.
    QCoro::Task<void> openDraftNow();

signals:
    void controllerChanged();
    void changed();

private:
    AmbientEncounterHost *host() const;
    AmbientCaptureController *capture() const;
    AmbientOperationController *operations() const;
    bool closed() const { return m_snapshot.state == AmbientEncounterState::closed; }
    bool captureIn(std::initializer_list<AmbientCaptureState> states) const;
    void controllerUpdated();
    void follow(AmbientCaptureController *capture, AmbientOperationController *operations);

    QPointer<AmbientEncounterController> m_controller;
    QPointer<QObject> m_host;
    QPointer<AmbientCaptureController> m_capture;
    QPointer<AmbientOperationController> m_operations;
    QMetaObject::Connection m_controllerListening;
    QMetaObject::Connection m_captureListening;
    QMetaObject::Connection m_operationListening;
    AmbientEncounterSnapshot m_snapshot;
    bool m_openingDraft = false;
    bool m_autoOpened = false;
    bool m_discardConfirming = false;
};

} // namespace np
