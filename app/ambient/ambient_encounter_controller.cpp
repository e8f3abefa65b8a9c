/*
 * Leads one encounter from choosing a note profile through recording and upload to the server's
 * note operation, and picks up work left in the journal. Preparing, submitting and discarding are
 * steps under run(), which admits one at a time, repeats transient failures and turns the rest
 * into needsAttention or closed. The capture and operation controllers report back through their
 * changed signals. A recording enters the journal before its upload and leaves it once the server
 * reports the operation or the recording is given up. Code resuming after an await first asks
 * whether the controller still exists.
 */
#include "app/ambient/ambient_encounter_controller.h"

#include "app/ambient/ambient_capture_controller.h"
#include "app/ambient/ambient_operation_controller.h"
#include "app/ambient/ambient_operation_gateway.h"
#include "app/ambient/ambient_recovery_journal.h"
#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_superseded.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/spawn.h"
#include "foundation/timer_factory.h"

#include <utility>

namespace np {

namespace {

const QString kCaptureKind = QStringLiteral("capture");
const QString kActiveRecord = QStringLiteral("active");
const QString kProgressNote = QStringLiteral("progress-note");
const QString kProfileUnsupported = QStringLiteral("AMBIENT_PROFILE_UNSUPPORTED");
const QString kOperationExists = QStringLiteral("AMBIENT_OPERATION_EXISTS");
const QString kRecoveryInvalid = QStringLiteral("AMBIENT_RECOVERY_INVALID");
const QString kRecoveryExpired = QStringLiteral("AMBIENT_RECOVERY_EXPIRED");
const QString kConnectionUnavailable = QStringLiteral("AMBIENT_CONNECTION_UNAVAILABLE");

// Counts repeats, not runs: attempts 0, 1 and 2 can be made, and a failure of attempt 2 is final.
constexpr int kMaxStepRetries = 2;

// What a guarded step makes of a failure: superseded work ends the
// encounter (none), everything else becomes a workspace error.
std::optional<CanonicalWorkspaceException> classify(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CanonicalWorkspaceSuperseded &) {
        return std::nullopt;
    } catch (const CanonicalWorkspaceException &exception) {
        return exception;
    } catch (const FormatException &) {
        // A malformed server document or journal record will not read
        // differently next time.
        return CanonicalWorkspaceException(422, kRecoveryInvalid);
    } catch (...) {
        return CanonicalWorkspaceException(503, kConnectionUnavailable);
    }
}

bool endsAccess(int status)
{
    return status == 401 || status == 403 || status == 404;
}

std::optional<CanonicalNoteProfile>
findProfile(const QList<CanonicalNoteProfile> &profiles,
            const std::function<bool(const CanonicalNoteProfile &)> &matches)
{
    for (const CanonicalNoteProfile &profile : profiles) {
        if (matches(profile))
            return profile;
    }
    return std::nullopt;
}

// The status matters: inside a step, 422 lets canDiscardRecording() offer to give up a kept
// recording whose profile is no longer listed. selectProfile() throws it straight to its caller.
[[noreturn]] void refuseProfile()
{
    throw CanonicalWorkspaceException(422, kProfileUnsupported);
}

} // namespace

QString toString(AmbientEncounterState state)
{
    switch (state) {
    case AmbientEncounterState::loading:
        return QStringLiteral("loading");
    case AmbientEncounterState::setup:
        return QStringLiteral("setup");
    case AmbientEncounterState::capturing:
        return QStringLiteral("capturing");
    case AmbientEncounterState::recorded:
        return QStringLiteral("recorded");
    case AmbientEncounterState::uploading:
        return QStringLiteral("uploading");
    case AmbientEncounterState::processing:
        return QStringLiteral("processing");
    case AmbientEncounterState::needsAttention:
        return QStringLiteral("needsAttention");
    case AmbientEncounterState::closed:
        return QStringLiteral("closed");
    }
    return {};
}

// m_operation is built from the member m_gateway, since the parameter has been moved from, so
// m_gateway has to stay declared before m_operation.
AmbientEncounterController::AmbientEncounterController(IdentityRegistry &identity,
                                                       DeviceFactory deviceFactory,
                                                       std::shared_ptr<AmbientOperationGateway> gateway,
                                                       std::shared_ptr<AmbientRecoveryJournal> journal,
                                                       QString patientId, RecordingRemover remover,
                                                       RecordingDiscarder discarder, QObject *parent)
    : QObject(parent)
    , m_identity(identity)
    , m_deviceFactory(std::move(deviceFactory))
    , m_gateway(std::move(gateway))
    , m_journal(std::move(journal))
    , m_patientId(std::move(patientId))
    , m_remover(std::move(remover))
    , m_discarder(std::move(discarder))
    , m_operation(std::make_unique<AmbientOperationController>(identity, m_gateway))
{
    m_listening = connect(&m_identity, &IdentityRegistry::clinicalWorkspaceBindingChanged, this,
                          [this] { identityChanged(); });
    connect(m_operation.get(), &AmbientOperationController::changed, this, [this] { processingChanged(); });
}

AmbientEncounterController::~AmbientEncounterController()
{
    dispose();
}

bool AmbientEncounterController::current() const
{
    return !m_disposed && m_state != AmbientEncounterState::closed && m_gateway && m_gateway->isCurrent();
}

void AmbientEncounterController::publish()
{
    if (!m_disposed)
        emit changed();
}

// Each change counts, clearing included, so that acknowledgeSubmission() can tell whether the
// draft it started with is still the one held.
void AmbientEncounterController::holdDraft(std::optional<AmbientCaptureDraft> draft)
{
    m_draft = std::move(draft);
    ++m_draftGeneration;
}

// A call while another step is busy returns without doing or reporting anything. action is a
// by-value parameter, so its captures live in this frame for all attempts. After each await
// gone(life) is asked first, because the controller may have been destroyed and no member may be
// read then.
QCoro::Task<void> AmbientEncounterController::run(LifeRef life, Step action)
{
    if (gone(life) || !current() || m_busy)
        co_return;
    m_busy = true;
    m_error.reset();
    publish();
    for (int attempt = 0;; ++attempt) {
        // The failure is carried out of the handler because a catch block cannot contain co_await,
        // and a retry has to sleep.
        std::exception_ptr failure;
        try {
            auto running = action();
            co_await std::move(running);
        } catch (...) {
            failure = std::current_exception();
        }
        if (gone(life))
            co_return;
        if (!failure) {
            m_busy = false;
            publish();
            co_return;
        }
        const std::optional<CanonicalWorkspaceException> error = classify(failure);
        // Tested before the retry rule: superseded work or lost access closes the encounter,
        // however many attempts are left.
        if (!current() || !error || endsAccess(error->status())) {
            invalidate();
            m_busy = false;
            publish();
            co_return;
        }
        if (!isTransientWorkspaceStatus(error->status()) || attempt >= kMaxStepRetries) {
            m_error = error;
            m_state = AmbientEncounterState::needsAttention;
            m_busy = false;
            publish();
            co_return;
        }
        // The first delay follows attempt 0, the second follows attempt 1. Then the action starts
        // again from its beginning, so a step has to cope with its own half-done work.
        auto waiting = TimerFactory::current().sleep(attempt == 0 ? firstRetryDelay : secondRetryDelay);
        co_await std::move(waiting);
        if (gone(life))
            co_return;
        if (!current()) {
            m_busy = false;
            publish();
            co_return;
        }
    }
}

QCoro::Task<void> AmbientEncounterController::initialize()
{
    if (!current() || m_busy || m_state != AmbientEncounterState::loading)
        co_return;
    const LifeRef life = m_life;
    auto step = run(life, [this, life] { return prepare(life); });
    co_await std::move(step);
}

// Decides from two sources where the encounter resumes: the journal's capture record and the
// operation the server reports. An operation leads to processing, a draft alone to submit(), and
// neither to setup. It runs inside a step, so run() sorts what it throws.
QCoro::Task<void> AmbientEncounterController::prepare(LifeRef life)
{
    const auto journal = m_journal;
    const auto gateway = m_gateway;

    std::optional<nlohmann::ordered_json> entry;
    std::exception_ptr unreadable;
    bool expired = false;
    try {
        auto reading = journal->read(kCaptureKind, kActiveRecord);
        entry = co_await std::move(reading);
    } catch (const CanonicalWorkspaceException &failure) {
        expired = failure.code() == kRecoveryExpired;
        unreadable = std::current_exception();
    }
    if (gone(life))
        co_return;
    if (unreadable) {
        // An expired record is still there, holding its recording: it can
        // only be given up, so it counts as kept.
        m_keptRecording = expired;
        std::rethrow_exception(unreadable);
    }
    if (!current())
        co_return;
    // Set before parsing: if fromJson() refuses the record's format, classify() makes that a 422,
    // and the unreadable recording can still be discarded.
    m_keptRecording = entry.has_value();
    std::optional<AmbientCaptureDraft> draft;
    if (entry)
        draft = AmbientCaptureDraft::fromJson(*entry);

    auto asking = gateway->current();
    const std::optional<AmbientNoteOperation> operation = co_await std::move(asking);
    if (gone(life) || !current())
        co_return;

    if (operation) {
        // Thrown before holdDraft(), so m_draft stays empty and retry() reads both sources afresh.
        // The 409 also makes the recording discardable.
        if (draft && draft->operationId() != operation->operationId())
            throw CanonicalWorkspaceException(409, kOperationExists);
        // A draft of this very operation is acknowledged once the operation
        // controller reports the operation.
        holdDraft(std::move(draft));
        m_state = AmbientEncounterState::processing;
        publish();
        m_operation->resume(operation->operationId());
        co_return;
    }

    auto listing = gateway->profiles();
    QList<CanonicalNoteProfile> profiles = co_await std::move(listing);
    if (gone(life) || !current())
        co_return;
    m_profiles = std::move(profiles);
    if (!draft) {
        m_selectedProfile = findProfile(m_profiles, [](const CanonicalNoteProfile &profile) {
            return profile.noteTypeKey() == kProgressNote;
        });
        if (!m_selectedProfile)
            refuseProfile();
        m_state = AmbientEncounterState::setup;
        publish();
        co_return;
    }
    const CanonicalNoteProfile kept = draft->profile();
    // The kept profile must still be on offer. The request uses the draft's own copy; the listed
    // one goes into m_selectedProfile, which retry() needs in order to go straight to submit().
    m_selectedProfile = findProfile(
        m_profiles, [&kept](const CanonicalNoteProfile &profile) { return profile.sameTemplate(kept); });
    if (!m_selectedProfile)
        refuseProfile();
    holdDraft(std::move(draft));
    // Called directly, since run() would return at once while this step keeps m_busy set.
    auto submitting = submit(life);
    co_await std::move(submitting);
}

// Can be repeated after a failure at any point: the upload is skipped as soon as the held draft
// carries a recording id.
QCoro::Task<void> AmbientEncounterController::submit(LifeRef life)
{
    if (gone(life) || !current() || !m_draft)
        co_return;
    m_state = AmbientEncounterState::uploading;
    publish();
    if (!m_draft->recordingId()) {
        const auto gateway = m_gateway;
        const auto journal = m_journal;
        AmbientRecordedAudio audio = m_draft->audio();
        auto uploading = gateway->uploadRecording(std::move(audio), m_patientId);
        const QString recordingId = co_await std::move(uploading);
        if (gone(life) || !current() || !m_draft)
            co_return;
        AmbientCaptureDraft uploaded = m_draft->withRecording(recordingId);
        // The journal gets the id before m_draft does. If this write fails, m_draft still has no
        // id and the next attempt uploads again, so memory does not claim an id that the journal
        // lacks.
        auto writing = journal->write(kCaptureKind, kActiveRecord, uploaded.toJson());
        co_await std::move(writing);
        if (gone(life) || !current())
            co_return;
        holdDraft(std::move(uploaded));
    }
    m_state = AmbientEncounterState::processing;
    publish();
    m_operation->start(m_draft->request());
}

void AmbientEncounterController::selectProfile(const CanonicalNoteProfile &profile)
{
    if (!current() || m_busy || m_state != AmbientEncounterState::setup)
        return;
    // The listed copy is stored, not the caller's, so the selection is one that the gateway
    // offered.
    std::optional<CanonicalNoteProfile> listed =
        findProfile(m_profiles, [&profile](const CanonicalNoteProfile &offered) {
            return offered.sameTemplate(profile);
        });
    if (!listed)
        refuseProfile();
    m_selectedProfile = std::move(listed);
    publish();
}

void AmbientEncounterController::selectProfileAt(int index)
{
    if (index < 0 || index >= m_profiles.size())
        return;
    const CanonicalNoteProfile profile = m_profiles.at(index);
    selectProfile(profile);
}

// Does not go through run(), so m_busy stays false while the microphone runs and finishRecording()
// can be called.
QCoro::Task<void> AmbientEncounterController::startRecording()
{
    if (!current() || m_busy || m_state != AmbientEncounterState::setup || !m_selectedProfile)
        co_return;
    const LifeRef life = m_life;
    dropCapture();
    m_recordingOperationId = newOperationId();
    m_recordingProfile = m_selectedProfile;
    const auto gateway = m_gateway;
    // The first callback holds the gateway and needs no controller. The second uses this, so
    // saveRecording() checks life before it touches a member.
    m_capture = std::make_unique<AmbientCaptureController>(
        m_identity, m_deviceFactory(), [gateway] { return gateway->isCurrent(); },
        [this, life](AmbientRecordedAudio audio) { return saveRecording(life, std::move(audio)); });
    connect(m_capture.get(), &AmbientCaptureController::changed, this, [this] { captureChanged(); });
    m_state = AmbientEncounterState::capturing;
    publish();
    auto starting = m_capture->start();
    co_await std::move(starting);
}

// Returns normally only when the journal write has succeeded and the encounter is still current.
// The draft is stored without a recording id, which is how submit() later knows that it has to
// upload.
QCoro::Task<void> AmbientEncounterController::saveRecording(LifeRef life, AmbientRecordedAudio audio)
{
    if (!gone(life) && current() && m_recordingProfile) {
        AmbientCaptureDraft draft(m_recordingOperationId, *m_recordingProfile, std::move(audio));
        const auto journal = m_journal;
        auto writing = journal->write(kCaptureKind, kActiveRecord, draft.toJson());
        co_await std::move(writing);
        if (!gone(life) && current()) {
            m_keptRecording = true;
            holdDraft(std::move(draft));
            co_return;
        }
    }
    // The capture must not count the recording as saved for an encounter
    // that is gone.
    throw CanonicalWorkspaceSuperseded();
}

void AmbientEncounterController::captureChanged()
{
    if (!current())
        return;
    // Only capturing moves on to recorded, so a late signal cannot pull the state back from
    // uploading or processing.
    if (m_state == AmbientEncounterState::capturing && m_capture
        && m_capture->state() == AmbientCaptureState::ready)
        m_state = AmbientEncounterState::recorded;
    publish();
}

// Also works from recorded, where nothing has been submitted yet. The wait for the capture is
// outside run(), so m_busy stays false and a second call can get past the first check meanwhile.
QCoro::Task<void> AmbientEncounterController::finishRecording()
{
    if (!current() || m_busy || !m_capture
        || (m_state != AmbientEncounterState::capturing && m_state != AmbientEncounterState::recorded))
        co_return;
    const LifeRef life = m_life;
    auto finishing = m_capture->finish();
    co_await std::move(finishing);
    if (gone(life) || !current() || !m_capture || m_capture->state() != AmbientCaptureState::ready
        || !m_draft)
        co_return;
    // A second finish that waited behind the first finds its submission
    // already under way or done.
    if (m_state != AmbientEncounterState::capturing && m_state != AmbientEncounterState::recorded)
        co_return;
    auto step = run(life, [this, life] { return submit(life); });
    co_await std::move(step);
}

QCoro::Task<void> AmbientEncounterController::restartMicrophone()
{
    if (!current() || m_busy || !microphoneNeverStarted())
        co_return;
    dropCapture();
    // startRecording() refuses any state but setup.
    m_state = AmbientEncounterState::setup;
    auto starting = startRecording();
    co_await std::move(starting);
}

QCoro::Task<void> AmbientEncounterController::retry()
{
    if (!current() || m_busy || m_state != AmbientEncounterState::needsAttention)
        co_return;
    const LifeRef life = m_life;
    // Without a draft and a profile there is nothing to submit, so the journal and the server are
    // read again. initialize() insists on the loading state.
    if (!m_draft || !m_selectedProfile) {
        m_state = AmbientEncounterState::loading;
        auto preparing = initialize();
        co_await std::move(preparing);
        co_return;
    }
    auto step = run(life, [this, life] { return submit(life); });
    co_await std::move(step);
}

void AmbientEncounterController::processingChanged()
{
    if (m_operation->state() == AmbientProcessingState::closed) {
        invalidate();
        return;
    }
    if (!current())
        return;
    // The recording is let go only when the reported operation carries the draft's operation id
    // and the draft has its recording id. Each later signal may ask again; m_acknowledging keeps
    // two runs from overlapping.
    const auto &operation = m_operation->operation();
    if (m_draft && m_draft->recordingId() && operation && operation->operationId() == m_draft->operationId())
        spawn(acknowledgeSubmission(m_life));
    publish();
}

QCoro::Task<void> AmbientEncounterController::acknowledgeSubmission(LifeRef life)
{
    if (gone(life) || m_acknowledging || !current() || !m_draft || !m_draft->recordingId())
        co_return;
    m_acknowledging = true;
    const AmbientCaptureDraft draft = *m_draft;
    const qint64 generation = m_draftGeneration;
    const auto journal = m_journal;
    const RecordingRemover remover = m_remover;
    try {
        // The recording goes before the journal entry: if its removal fails, the entry still names
        // the file for the next try.
        auto removing = remover(draft.audio());
        co_await std::move(removing);
        if (!gone(life) && current()) {
            auto acknowledging = journal->acknowledgeSubmitted(draft.operationId(), *draft.recordingId());
            co_await std::move(acknowledging);
            // If the generation was 3 at the start and holdDraft() has run since, it is now 4, and
            // the newer draft must not be cleared.
            if (!gone(life) && current() && generation == m_draftGeneration) {
                holdDraft(std::nullopt);
                m_keptRecording = false;
            }
        }
    } catch (...) {
        // The draft stays, so the next report of the operation tries again.
    }
    if (gone(life))
        co_return;
    m_acknowledging = false;
    publish();
}

bool AmbientEncounterController::canDiscardRecording() const
{
    // m_keptRecording is asked instead of m_draft, since an expired, malformed or conflicting
    // record counts as kept although no draft is held.
    if (!current() || m_busy || m_acknowledging || m_state != AmbientEncounterState::needsAttention
        || !m_error || !m_keptRecording)
        return false;
    // Only a refusal that trying again cannot change: a failed connection
    // must never cost the clinician the recording.
    return m_error->status() == 409 || m_error->status() == 422;
}

QCoro::Task<void> AmbientEncounterController::discardRecording()
{
    // Asked before run(), which clears m_error and sets m_busy, so canDiscardRecording() would be
    // false inside the step.
    if (!canDiscardRecording())
        co_return;
    const LifeRef life = m_life;
    auto step = run(life, [this, life] { return discard(life); });
    co_await std::move(step);
}

QCoro::Task<void> AmbientEncounterController::discard(LifeRef life)
{
    const RecordingDiscarder discarder = m_discarder;
    const auto journal = m_journal;
    if (discarder) {
        auto removing = discarder();
        co_await std::move(removing);
        if (gone(life) || !current())
            co_return;
    }
    // The files go first: a journal entry without its file can be discarded
    // again, a file without its entry could never be found.
    auto forgetting = journal->discardCapture();
    co_await std::move(forgetting);
    if (gone(life) || !current())
        co_return;
    m_keptRecording = false;
    holdDraft(std::nullopt);
    dropCapture();
    m_profiles.clear();
    m_selectedProfile.reset();
    m_state = AmbientEncounterState::loading;
    publish();
    // Part of the same step, so a transient failure in prepare() makes run() repeat discard() from
    // the start, discarder included.
    auto preparing = prepare(life);
    co_await std::move(preparing);
}

bool AmbientEncounterController::microphoneNeverStarted() const
{
    // In needsAttention the capture may be left exactly when it never
    // started and holds no clinical work.
    return m_capture && m_capture->state() == AmbientCaptureState::needsAttention && m_capture->canLeave();
}

// Leaving is refused while a step or an acknowledgement is in flight, and while a recording exists
// only in the capture. During capturing without a draft the answer is no; once saveRecording()
// holds one, the capture itself decides.
bool AmbientEncounterController::canLeave() const
{
    if (m_busy || m_acknowledging)
        return false;
    if (m_state == AmbientEncounterState::setup)
        return true;
    if (microphoneNeverStarted())
        return true;
    if ((m_state == AmbientEncounterState::needsAttention && !m_capture)
        || m_state == AmbientEncounterState::processing)
        return true;
    if (!m_draft)
        return false;
    return !m_capture || m_capture->canLeave();
}

// A binding change alone does not close the encounter; the gateway decides whether it is still
// current.
void AmbientEncounterController::identityChanged()
{
    if (!m_gateway || !m_gateway->isCurrent())
        invalidate();
}

void AmbientEncounterController::dropCapture()
{
    if (!m_capture)
        return;
    QObject::disconnect(m_capture.get(), nullptr, this, nullptr);
    m_capture->dispose();
    m_capture.reset();
}

void AmbientEncounterController::invalidate()
{
    if (m_disposed || m_state == AmbientEncounterState::closed)
        return;
    // Set before the calls below: a changed signal from m_operation would come back through
    // processingChanged() and stop at the check above.
    m_state = AmbientEncounterState::closed;
    holdDraft(std::nullopt);
    m_profiles.clear();
    m_selectedProfile.reset();
    m_error.reset();
    // close() runs on without being awaited, so m_capture is kept here rather than reset.
    if (m_capture)
        spawn(m_capture->close());
    m_operation->invalidate();
    publish();
}

void AmbientEncounterController::dispose()
{
    if (m_disposed)
        return;
    // Set first, so publish() stays silent and a second call, such as the destructor's, does
    // nothing.
    m_disposed = true;
    QObject::disconnect(m_listening);
    if (m_capture) {
        QObject::disconnect(m_capture.get(), nullptr, this, nullptr);
        m_capture->dispose();
    }
    QObject::disconnect(m_operation.get(), nullptr, this, nullptr);
    m_operation->dispose();
    holdDraft(std::nullopt);
    m_selectedProfile.reset();
    m_profiles.clear();
    // Work still in flight finds the controller gone and leaves it alone.
    m_life.reset();
}

} // namespace np
