#pragma once

#include "app/dictation/dictation_api_service.h"
#include "app/dictation/dictation_audio_capture.h"
#include "app/dictation/dictation_draft_open_binding.h"
#include "app/dictation/dictation_lifecycle_state.h"
#include "foundation/sync_broadcast.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

namespace np {

class DictationStreamTransport;
struct ClinicianSignaturePreferences;

using DictationLifecycleStates = SyncBroadcast<DictationLifecycleState>;

// Runs one live dictation of one encounter: prepares the dictation draft
// (recovering what the server holds), opens presigned stream windows, feeds
// the microphone to the transport, persists every final result as a durable
// segment, shapes the segments into a sectioned draft, autosaves the
// clinician's edits, reconnects and pauses, finishes into review and signs.
// Every change publishes a new state, synchronously, through states() and
// stateChanged().
//
// Failures: std::logic_error for an operation called in the wrong state or
// after dispose, std::invalid_argument for a bad argument, FormatException
// for a server reply that cannot be trusted; capture failures never reach a
// caller, they end in the error status with a safe code.
class DictationLifecycleController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds flushDelay{100};
    static constexpr std::chrono::milliseconds autosaveDelay{650};
    static constexpr std::chrono::milliseconds firstReconnectDelay{250};
    static constexpr std::chrono::milliseconds longestReconnectDelay{2000};
    static constexpr std::chrono::milliseconds tickerInterval{1000};
    static constexpr std::chrono::seconds streamWarning{720};
    static constexpr std::chrono::seconds streamLimit{900};

    struct Args {
        std::shared_ptr<DictationApiService> api;
        DictationAudioFactory audioFactory;
        std::optional<DictationDraftOpenBinding> draftBinding;
        QString encounterId;
        bool formatterEnabled = true;
        QString patientId;
        bool speechRecognitionNoticeEnabled = true;
        // Owned and disposed by the workspace; it outlives the controller's
        // dispose().
        DictationStreamTransport *transport = nullptr;
    };

    explicit DictationLifecycleController(Args args, QObject *parent = nullptr);
    ~DictationLifecycleController() override;
    DictationLifecycleController(const DictationLifecycleController &) = delete;
    DictationLifecycleController &operator=(const DictationLifecycleController &) = delete;

    const DictationLifecycleState &state() const;
    // Delivers every emitted state at once; closed by dispose().
    DictationLifecycleStates &states();

    const QString &encounterId() const;
    const QString &patientId() const;
    const std::optional<DictationDraftOpenBinding> &draftBinding() const;

    // Session start.
    QCoro::Task<void> prepare();
    QCoro::Task<void> start();
    QCoro::Task<void> dispose();
    QCoro::Task<QList<DictationRevisionTarget>> loadRevisionTargets();

    // Streaming and segments.
    QCoro::Task<void> flushPending();

    // Edits, autosave, pause, resume and finish.
    void updateAttestedText(const QString &text);
    void revertCue(const QString &markId);
    QCoro::Task<void> saveDraftNow();
    QCoro::Task<void> pause();
    QCoro::Task<void> resume();
    QCoro::Task<void> finish();

    // Signing: the server's reply once the signature acknowledgement matched
    // the reviewed preferences.
    QCoro::Task<nlohmann::ordered_json> sign(bool applyChartUpdates, bool chartAccurate,
                                             std::optional<DictationRevisionRequest> revision,
                                             ClinicianSignaturePreferences preferences);

signals:
    void stateChanged();

private:
    class Core;
    std::shared_ptr<Core> m_core;
};

} // namespace np
