/*
 * Reads the exchange status of a signed note, has a document prepared, previews one and saves it,
 * one operation at a time. Each operation hands a weak pointer to a static coroutine in State,
 * which takes a token with begin, waits for the gateway, checks pointer and token again, and gives
 * the token up with finish. Preparing and previewing need a status read earlier, and saving needs
 * a loaded preview. Status reads repeat on a timer, within a budget, while a document is preparing
 * or a failure may pass. invalidate and dispose end the controller for good and wipe the preview.
 */
#include "app/patient_notes/signed_note_exchange_controller.h"

#include "app/exports/export_service.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "app/workspace/note_exchange.h"
#include "foundation/format_exception.h"
#include "foundation/spawn.h"
#include "foundation/timer.h"

#include <QMetaObject>

#include <exception>
#include <utility>

namespace np {

namespace {

const QString kRefreshFailed = QStringLiteral("Exchange availability could not be checked. Try again.");
const QString kStalled =
    QStringLiteral("Preparation or the connection is taking longer. Check status to continue.");
const QString kPrepareFailed =
    QStringLiteral("Preparation could not be confirmed. Check status before trying again.");
const QString kPreviewFailed = QStringLiteral("The exchange preview could not be loaded. Try again.");
const QString kDownloadFailed = QStringLiteral("The exchange download could not be prepared. Try again.");
const QString kSaved = QStringLiteral("File saved.");

using ExportPtr = std::shared_ptr<SignedNoteExchangeExport>;

// Whoever holds an exchange document last wipes it.
void wipe(ExportPtr &held)
{
    // dispose runs even if another shared pointer still refers to the document, so a document
    // meant to be kept must be moved out of the held pointer first.
    if (held)
        held->dispose();
    held.reset();
}

// A document of another format than asked for is no answer to the request.
void requireFormat(const SignedNoteExchangeExport &document, SignedNoteExchangeFormat format)
{
    if (document.format() != format)
        throw FormatException(QStringLiteral("Signed exchange format does not match."));
}

} // namespace

// The controller's data and the coroutines that work on it. The coroutines are static and hold
// only a weak pointer, because the controller may be deleted during a co_await; State goes with
// it, so a reference to it must be taken anew after a wait, once the pointer has been checked.
struct PatientSignedNoteExchangeController::State {
    using Self = QPointer<PatientSignedNoteExchangeController>;

    std::shared_ptr<ExportService> exportService;
    std::shared_ptr<PatientNotesWorkspaceGateway> gateway;
    SignedNoteExchangeSnapshot snapshot;
    QPointer<PatientNotesLiveFlag> live;
    QMetaObject::Connection liveListening;

    bool disposed = false;
    bool invalidated = false;
    // Set while an operation runs; busy reads it, and it is what keeps a second operation from
    // starting.
    std::optional<CanonicalExportCancellation> token;
    std::optional<SignedNoteExchangeStatus> status;
    ExportPtr preview;
    // Kept with the preview so that save can ask for the same document again.
    std::optional<SignedNoteExchangeArtifact> previewArtifact;
    std::optional<QString> message;
    // Status reads since the last manual one, which counts as the first.
    int polls = 0;
    // Passing read failures since the last answer or manual read.
    int transientFailures = 0;
    std::unique_ptr<Timer> timer;

    State(std::shared_ptr<ExportService> service, std::shared_ptr<PatientNotesWorkspaceGateway> gate,
          SignedNoteExchangeSnapshot identity, QPointer<PatientNotesLiveFlag> flag)
        : exportService(std::move(service))
        , gateway(std::move(gate))
        , snapshot(std::move(identity))
        , live(std::move(flag))
    {
    }

    // The live flag and the gateway can lapse without a call to this class, so the answer is
    // worked out anew each time instead of being stored.
    bool current() const
    {
        return !disposed && !invalidated && PatientNotesLiveFlag::isLive(live) && gateway
               && gateway->isCurrent();
    }

    // Tells whether a result may still be applied. False covers a cleared or different token, a
    // cancelled one, and a controller that has ended.
    bool tokenCurrent(const CanonicalExportCancellation &request) const
    {
        return current() && token == request && !request.isCancelled();
    }

    void clearPreview()
    {
        wipe(preview);
        previewArtifact.reset();
    }

    void keepPreview(ExportPtr document, SignedNoteExchangeArtifact artifact)
    {
        // Assigning over the old pointer would release it without this class's dispose call.
        clearPreview();
        preview = std::move(document);
        previewArtifact = std::move(artifact);
    }

    static void notify(PatientSignedNoteExchangeController &self)
    {
        if (!self.m_state->disposed)
            emit self.changed();
    }

    // Opens an operation: drops a scheduled automatic read, takes a fresh token and clears the
    // last message. The returned copy is later compared with the stored token, so each operation
    // recognises its own.
    static CanonicalExportCancellation begin(PatientSignedNoteExchangeController &self)
    {
        State &state = *self.m_state;
        state.timer.reset();
        state.token.emplace();
        state.message.reset();
        notify(self);
        return *state.token;
    }

    static void finish(PatientSignedNoteExchangeController &self, const CanonicalExportCancellation &request)
    {
        // Cancelled after success too, so a copy of the token held elsewhere, such as the one in
        // save's callback, stops counting as current. The temporary is there because request is
        // const; this relies on copies sharing one cancellation.
        CanonicalExportCancellation(request).cancel();
        State &state = *self.m_state;
        if (state.token == request)
            state.token.reset();
        notify(self);
    }

    // A failure of the operation whose token is `request`. Superseded work
    // and a lost session, access or source end the controller; any other
    // failure of a still current operation becomes its message. Returns the
    // status of a refusal that a later status read may get past.
    static bool fail(PatientSignedNoteExchangeController &self, const std::exception_ptr &failure,
                     const CanonicalExportCancellation &request, const QString &fallback)
    {
        State &state = *self.m_state;
        const bool running = state.tokenCurrent(request);
        try {
            std::rethrow_exception(failure);
        } catch (const CanonicalWorkspaceSuperseded &) {
            self.invalidate();
        } catch (const ExportSuperseded &) {
            self.invalidate();
        } catch (const CanonicalWorkspaceException &error) {
            // A failure that arrives after the operation lost its token must not put a message on
            // screen.
            if (!running)
                return false;
            const int status = error.status();
            if (status == 401 || status == 403 || status == 409) {
                self.invalidate();
                return false;
            }
            // A 404 with the code SIGNED_NOTE_EXCHANGE_UNAVAILABLE shows that row's sentence; a
            // 404 without a code, or with one outside the table, shows the fallback. A 403 has
            // already ended the controller above.
            const std::optional<QString> reason =
                error.code() ? signedNoteExchangeReasonText(*error.code()) : std::nullopt;
            state.message = reason.value_or(fallback);
            return isTransientExchangeReadStatus(status);
        } catch (...) {
            if (running)
                state.message = fallback;
        }
        return false;
    }

    // After a status read: the next automatic read, or the sentence that
    // asks for a manual one once the budget is spent.
    static void planNextRead(PatientSignedNoteExchangeController &self, bool failedTransiently)
    {
        State &state = *self.m_state;
        if (!state.current())
            return;
        if (!failedTransiently && !(state.status && state.status->preparing()))
            return;
        // Manual and timed reads count alike. With a pollLimit of 3, for example, the manual read
        // leaves polls at 1, two timed reads bring it to 3, and the message then takes the place
        // of another timer.
        if (state.polls >= pollLimit || state.transientFailures >= transientLimit) {
            state.message = kStalled;
            notify(self);
            return;
        }
        Self weak(&self);
        state.timer = TimerFactory::current().startSingleShot(pollInterval, [weak] {
            if (weak)
                spawn(read(weak, true));
        });
    }

    static QCoro::Task<void> read(Self self, bool automatic)
    {
        // A read turned away here returns before polls is raised and so costs nothing of the
        // budget.
        if (!self || !self->isCurrent() || self->busy())
            co_return;
        State &state = *self->m_state;
        if (!automatic) {
            state.polls = 0;
            state.transientFailures = 0;
        }
        ++state.polls;
        state.clearPreview();
        const CanonicalExportCancellation request = begin(*self);
        // Held here: the gateway outlives a controller deleted meanwhile.
        const std::shared_ptr<PatientNotesWorkspaceGateway> gateway = state.gateway;

        std::optional<SignedNoteExchangeStatus> answer;
        std::exception_ptr failure;
        try {
            auto reading = gateway->readSignedExchange(state.snapshot, request);
            answer.emplace(co_await std::move(reading));
        } catch (...) {
            failure = std::current_exception();
        }
        // The controller went away during the wait. Its State is gone too, so only what this
        // coroutine holds itself may still be touched.
        if (!self) {
            CanonicalExportCancellation(request).cancel();
            co_return;
        }
        State &after = *self->m_state;
        bool failedTransiently = false;
        if (answer) {
            if (after.tokenCurrent(request)) {
                after.status = std::move(answer);
                after.transientFailures = 0;
            }
        } else {
            // The old status goes as well, since a failed read says nothing about where the
            // documents stand now.
            if (after.tokenCurrent(request))
                after.status.reset();
            failedTransiently = fail(*self, failure, request, kRefreshFailed);
            if (failedTransiently)
                ++after.transientFailures;
        }
        finish(*self, request);
        planNextRead(*self, failedTransiently);
    }

    static QCoro::Task<void> requeue(Self self, SignedNoteExchangeFormat format)
    {
        if (!self || !self->isCurrent() || self->busy())
            co_return;
        State &state = *self->m_state;
        if (!state.status)
            co_return;
        // A copy, because begin emits changed, and a listener that invalidates the controller
        // would clear the status this comes from.
        const SignedNoteExchangeChannel channel = state.status->channel(format);
        if (channel.state != SignedNoteExchangeState::retryAvailable)
            co_return;
        state.clearPreview();
        const CanonicalExportCancellation request = begin(*self);
        const std::shared_ptr<PatientNotesWorkspaceGateway> gateway = state.gateway;

        bool queued = false;
        std::exception_ptr failure;
        try {
            auto preparing =
                gateway->prepareSignedExchange(state.snapshot, format, channel.expectedJobId, request);
            co_await std::move(preparing);
            queued = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            CanonicalExportCancellation(request).cancel();
            co_return;
        }
        State &after = *self->m_state;
        bool readAgain = false;
        if (queued) {
            readAgain = after.tokenCurrent(request);
        } else if (!after.tokenCurrent(request)) {
            fail(*self, failure, request, kPrepareFailed);
        } else {
            fail(*self, failure, request, kPrepareFailed);
            // A failed preparation is followed by a read as well, unless fail ended the
            // controller, so that the next status comes from the server and is not inferred from
            // the error.
            readAgain = after.current();
        }
        // The status read before the preparation no longer says where it stands.
        after.status.reset();
        finish(*self, request);
        // The token has to be given up before this point: read returns at once while the
        // controller is busy. Passing false starts the poll budget afresh.
        if (readAgain && self->isCurrent()) {
            auto reading = read(self, false);
            co_await std::move(reading);
        }
    }

    static QCoro::Task<void> load(Self self, SignedNoteExchangeFormat format)
    {
        if (!self || !self->isCurrent() || self->busy())
            co_return;
        State &state = *self->m_state;
        // A channel read by fromJson has an artifact just when it is ready, so this also turns
        // away formats still preparing or unavailable.
        if (!state.status || !state.status->channel(format).artifact)
            co_return;
        const SignedNoteExchangeArtifact artifact = *state.status->channel(format).artifact;
        state.clearPreview();
        const CanonicalExportCancellation request = begin(*self);
        const std::shared_ptr<PatientNotesWorkspaceGateway> gateway = state.gateway;

        ExportPtr received;
        std::exception_ptr failure;
        try {
            auto exporting = gateway->exportSignedExchange(state.snapshot, format, artifact, request);
            received = std::make_shared<SignedNoteExchangeExport>(co_await std::move(exporting));
            // If this throws, received already holds the document, which is why the failure path
            // below wipes it.
            requireFormat(*received, format);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            wipe(received);
            CanonicalExportCancellation(request).cancel();
            co_return;
        }
        State &after = *self->m_state;
        if (failure) {
            wipe(received);
            fail(*self, failure, request, kPreviewFailed);
        } else if (after.tokenCurrent(request)) {
            // Emptying received is what keeps the preview: the wipe after this block would
            // otherwise dispose the very document just stored.
            after.keepPreview(std::exchange(received, nullptr), artifact);
        }
        wipe(received);
        finish(*self, request);
    }

    static QCoro::Task<void> save(Self self)
    {
        if (!self || !self->isCurrent() || self->busy())
            co_return;
        State &state = *self->m_state;
        if (!state.preview || !state.previewArtifact)
            co_return;
        // Format and artifact come from the preview, so the request names the same generation the
        // clinician is looking at.
        const SignedNoteExchangeFormat format = state.preview->format();
        const SignedNoteExchangeArtifact artifact = *state.previewArtifact;
        const CanonicalExportCancellation request = begin(*self);
        const std::shared_ptr<PatientNotesWorkspaceGateway> gateway = state.gateway;
        const std::shared_ptr<ExportService> service = state.exportService;

        // A fresh copy: the previewed one stays on screen and is wiped with it.
        ExportPtr fresh;
        std::exception_ptr failure;
        try {
            auto exporting = gateway->exportSignedExchange(state.snapshot, format, artifact, request);
            fresh = std::make_shared<SignedNoteExchangeExport>(co_await std::move(exporting));
            if (self && self->m_state->tokenCurrent(request)) {
                requireFormat(*fresh, format);
                if (!service)
                    throw PreparedExportUnavailable();
                // The service copies the bytes into its own cleansed buffer;
                // the only other copy stays in the document, wiped below.
                const QByteArrayView bytes = fresh->bytes();
                // This byte array does not own its memory. fresh has to stay alive and unwiped
                // until the save has ended, which the co_await below ensures.
                QByteArray shared = QByteArray::fromRawData(bytes.data(), bytes.size());
                // The service can ask this during the save; the weak pointer makes it answer false
                // once the controller is deleted.
                std::function<bool()> stillCurrent = [self, request] {
                    return self && self->m_state->tokenCurrent(request);
                };
                auto saving = service->savePreparedNote(
                    std::move(shared), signedNoteExchangeFormatWireName(format), std::move(stillCurrent));
                const PreparedExportSaveResult saved = co_await std::move(saving);
                if (self && self->m_state->tokenCurrent(request)) {
                    if (saved.status == PreparedExportSaveStatus::cancelled)
                        self->m_state->message.reset();
                    else
                        self->m_state->message = kSaved;
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Wiped before the pointer check so that both ways out have done it.
        wipe(fresh);
        if (!self) {
            CanonicalExportCancellation(request).cancel();
            co_return;
        }
        if (failure)
            fail(*self, failure, request, kDownloadFailed);
        finish(*self, request);
    }
};

PatientSignedNoteExchangeController::PatientSignedNoteExchangeController(
    std::shared_ptr<ExportService> exportService, std::shared_ptr<PatientNotesWorkspaceGateway> gateway,
    SignedNoteExchangeSnapshot snapshot, QPointer<PatientNotesLiveFlag> live, QObject *parent)
    : QObject(parent)
    , m_state(std::make_unique<State>(std::move(exportService), std::move(gateway), std::move(snapshot),
                                      std::move(live)))
{
    if (PatientNotesLiveFlag *flag = m_state->live.data()) {
        m_state->liveListening = connect(flag, &PatientNotesLiveFlag::valueChanged, this, [this] {
            if (!isCurrent())
                invalidate();
        });
        // A flag that goes away falls for good.
        connect(flag, &QObject::destroyed, this, [this] { invalidate(); });
    }
    // The flag may have fallen or the gateway lapsed before the connections existed; the
    // controller then starts out ended.
    if (!isCurrent())
        invalidate();
}

PatientSignedNoteExchangeController::~PatientSignedNoteExchangeController()
{
    dispose();
}

bool PatientSignedNoteExchangeController::isCurrent() const
{
    return m_state->current();
}

bool PatientSignedNoteExchangeController::invalidated() const
{
    return m_state->invalidated || !isCurrent();
}

bool PatientSignedNoteExchangeController::busy() const
{
    // After invalidate this stays true until the cancelled operation reaches finish; dispose
    // clears the token at once.
    return m_state->token.has_value();
}

std::optional<SignedNoteExchangeStatus> PatientSignedNoteExchangeController::status() const
{
    // Nothing announces a lapsed gateway to this class, so the getters check for themselves and
    // stop showing a note that is no longer current.
    return isCurrent() ? m_state->status : std::nullopt;
}

std::optional<QString> PatientSignedNoteExchangeController::message() const
{
    return isCurrent() ? m_state->message : std::nullopt;
}

std::optional<SignedNoteExchangeFormat> PatientSignedNoteExchangeController::previewFormat() const
{
    if (!isCurrent() || !m_state->preview)
        return std::nullopt;
    return m_state->preview->format();
}

std::optional<QString> PatientSignedNoteExchangeController::previewText() const
{
    if (!isCurrent() || !m_state->preview)
        return std::nullopt;
    return m_state->preview->previewText();
}

bool PatientSignedNoteExchangeController::isPollScheduled() const
{
    return m_state->timer && m_state->timer->isActive();
}

QCoro::Task<void> PatientSignedNoteExchangeController::refresh(bool automatic)
{
    return State::read(QPointer(this), automatic);
}

QCoro::Task<void> PatientSignedNoteExchangeController::prepare(SignedNoteExchangeFormat format)
{
    return State::requeue(QPointer(this), format);
}

QCoro::Task<void> PatientSignedNoteExchangeController::preview(SignedNoteExchangeFormat format)
{
    return State::load(QPointer(this), format);
}

QCoro::Task<void> PatientSignedNoteExchangeController::download()
{
    return State::save(QPointer(this));
}

void PatientSignedNoteExchangeController::invalidate()
{
    State &state = *m_state;
    if (state.disposed || state.invalidated)
        return;
    // Set before cancelling. A request that resumes at once then finds itself no longer current,
    // and a nested invalidate from fail returns early.
    state.invalidated = true;
    state.timer.reset();
    if (state.token) {
        // Copied first: cancelling resumes the request, which may finish it.
        const CanonicalExportCancellation running = *state.token;
        CanonicalExportCancellation(running).cancel();
    }
    state.clearPreview();
    state.status.reset();
    state.message.reset();
    State::notify(*this);
}

void PatientSignedNoteExchangeController::dispose()
{
    State &state = *m_state;
    if (state.disposed)
        return;
    state.disposed = true;
    disconnect(state.liveListening);
    if (state.live)
        disconnect(state.live.data(), nullptr, this, nullptr);
    state.timer.reset();
    if (state.token) {
        const CanonicalExportCancellation running = *state.token;
        // Cleared before cancelling, unlike in invalidate, so the controller stops being busy
        // without waiting for the operation to resume.
        state.token.reset();
        CanonicalExportCancellation(running).cancel();
    }
    state.clearPreview();
    state.status.reset();
    state.message.reset();
}

} // namespace np
