// The clinician's side of a dictation: edits and their autosave, ending and
// reopening stream windows, finishing into review and signing.

#include "app/dictation/dictation_lifecycle_core.h"

#include "app/identity/auth_service.h"
#include "app/net/api_exception.h"
#include "app/session/session_expired_exception.h"
#include "app/workspace/clinician_signature_preferences.h"
#include "app/workspace/signed_signature_appearance.h"
#include "foundation/format_exception.h"
#include "foundation/spawn.h"
#include "foundation/timer_factory.h"

#include <algorithm>
#include <stdexcept>

namespace np {

using namespace Qt::StringLiterals;

namespace {

using Status = DictationLifecycleStatus;

// The duplicate check in appendSpeechRecognitionNoticeForReview looks for the opening words of
// this text in lower case. If they change here, they must change there too, or a note that already
// carries the notice gets a second one.
const QString kNotice =
    u"Speech-recognition notice: This note was prepared with speech-recognition assistance and "
    u"reviewed by the author before signing. Please contact the author if clarification is "
    u"needed."_s;
// Serves as the code shown to the user and as the marker runSign tests after a failure to decide
// whether the note may go back to review.
const QString kSignatureAckInvalid = u"DICTATION_SIGNATURE_ACK_INVALID"_s;

// Rethrows the stored exception so the catch clauses can sort it by type. An ApiException with
// neither a usable server code nor a failure status leaves its handler without returning and ends
// at the general code on the last line. A 503 without a server code, for example, gives
// DICTATION_DRAFT_HTTP_503 when isHttpFailureStatus accepts it.
QString safeDraftSaveFailureCode(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SessionExpiredException &) {
        return u"DICTATION_DRAFT_AUTHENTICATION_REQUIRED"_s;
    } catch (const ApiException &error) {
        if (const auto code = dictationServerCode(error, DictationCodeShape::persisted))
            return u"DICTATION_DRAFT_"_s + *code;
        if (isHttpFailureStatus(error.statusCode()))
            return u"DICTATION_DRAFT_HTTP_"_s + QString::number(error.statusCode());
    } catch (const FormatException &) {
        return u"DICTATION_DRAFT_RESPONSE_INVALID"_s;
    } catch (...) {
    }
    return u"DICTATION_DRAFT_SAVE_FAILED"_s;
}

// Used when the server's reply carried no stage code of its own. A failure status without a case
// keeps its number in the code, so 418 becomes DICTATION_SIGN_HTTP_418 if isHttpFailureStatus
// accepts it; other values get the general code.
QString signStatusCode(int status)
{
    switch (status) {
    case 400:
        return u"DICTATION_SIGN_REQUEST_INVALID"_s;
    case 401:
    case 403:
        return u"DICTATION_AUTHENTICATION_REQUIRED"_s;
    case 404:
        return u"DICTATION_SIGN_SCOPE_NOT_FOUND"_s;
    case 409:
        return u"DICTATION_SIGN_CONFLICT"_s;
    case 413:
        return u"DICTATION_SIGN_REQUEST_TOO_LARGE"_s;
    case 422:
        return u"DICTATION_SIGN_VALIDATION_FAILED"_s;
    case 429:
        return u"DICTATION_SIGN_THROTTLED"_s;
    case 500:
        return u"DICTATION_SIGN_SERVER_FAILED"_s;
    case 503:
        return u"DICTATION_SIGN_UNAVAILABLE"_s;
    default:
        break;
    }
    if (isHttpFailureStatus(status))
        return u"DICTATION_SIGN_HTTP_"_s + QString::number(status);
    return u"DICTATION_SIGN_FAILED"_s;
}

// An expired session wins over everything, then the stage, and only a failure of the sign request
// itself is sorted by its content. A 409 met while saving the draft therefore reads
// DICTATION_SIGN_DRAFT_SAVE_FAILED, while a 409 from the sign call, with no server code, reads
// DICTATION_SIGN_CONFLICT.
QString safeSignFailureCode(const std::exception_ptr &failure, const QString &stage)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SessionExpiredException &) {
        return u"DICTATION_AUTHENTICATION_REQUIRED"_s;
    } catch (...) {
    }
    if (stage == u"transcript_flush"_s)
        return u"DICTATION_SIGN_TRANSCRIPT_FLUSH_FAILED"_s;
    if (stage == u"draft_save"_s)
        return u"DICTATION_SIGN_DRAFT_SAVE_FAILED"_s;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException &error) {
        if (const auto code = dictationServerCode(error, DictationCodeShape::stage))
            return *code;
        return signStatusCode(error.statusCode());
    } catch (const FormatException &) {
        return u"DICTATION_RESPONSE_INVALID"_s;
    } catch (...) {
    }
    return u"DICTATION_SIGN_FAILED"_s;
}

// Leading whitespace stays: "  a \n" becomes "  a". Text made only of whitespace becomes empty.
QString withoutTrailingWhitespace(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

QList<DictationFinalSegment> segmentsOf(const QList<DictationRecoveredSegment> &recovered)
{
    QList<DictationFinalSegment> segments;
    segments.reserve(recovered.size());
    for (const DictationRecoveredSegment &segment : recovered) {
        // The fields are filled by position, so their order must follow the declaration of
        // DictationFinalSegment. The sequence number is narrowed to int here.
        segments.append({segment.resultId, int(segment.sequenceNo), segment.startMs, segment.endMs,
                         segment.finalText, segment.gap, segment.items});
    }
    return segments;
}

} // namespace

// --- Edits ------------------------------------------------------------------

DictationFormattedDraft DictationLifecycleController::Core::editBase()
{
    if (state.formattedDraft)
        return *state.formattedDraft;
    // With no draft in the state yet, the text generated from the final segments is the base. It
    // is kept, together with the number of segments it covers, so that later appends can be told
    // apart from what was already rendered.
    if (!generatedDraft) {
        generatedDraft = formatter.format(finalSegments);
        generatedSegments = finalSegments.size();
    }
    return *generatedDraft;
}

void DictationLifecycleController::Core::updateAttestedText(const QString &text)
{
    // The status is checked before anything changes, so a refused edit leaves the state and the
    // dirty flag as they were.
    if (state.status == Status::signing || state.status == Status::signed_)
        throw std::logic_error("A signed dictation cannot be edited");
    const DictationFormattedDraft base = editBase();
    DictationLifecycleState::Change edited;
    // The draft and the attested text travel in one change, so no listener sees them disagree.
    edited.formattedDraft = base.withEditedText(text);
    edited.noteAttested = text;
    emitChange(edited);
    markDraftDirty();
}

void DictationLifecycleController::Core::revertCue(const QString &markId)
{
    // Undoing a cue rewrites the attested text as much as typing does: once
    // the sign-off has begun, the text on its way to the server is final.
    if (state.status == Status::signing || state.status == Status::signed_)
        throw std::logic_error("A signed dictation cannot be edited");
    if (!state.formattedDraft)
        return;
    DictationFormattedDraft reverted = state.formattedDraft->revertCue(markId);
    // The text is copied out before the draft is moved into the change; reading it afterwards
    // would read a moved-from value.
    const QString text = reverted.text;
    DictationLifecycleState::Change undone;
    undone.formattedDraft = std::move(reverted);
    undone.noteAttested = text;
    emitChange(undone);
    markDraftDirty();
}

void DictationLifecycleController::Core::markDraftDirty()
{
    // Without a note id there is nothing on the server to save to: the edit stays in the state,
    // and no timer starts.
    if (!state.noteId)
        return;
    // This flag drives the save loop, while hasUnsavedDraft in the state is what the page sees.
    // Setting it during a running save makes that save go round once more.
    draftDirty = true;
    DictationLifecycleState::Change dirty;
    dirty.hasUnsavedDraft = true;
    dirty.clearDraftSaveError = true;
    emitChange(dirty);
    scheduleDraftSave();
}

void DictationLifecycleController::Core::scheduleDraftSave()
{
    if (!draftSaveTimer) {
        // The core owns the timer, and the timer owns this callback. A strong pointer here would
        // form a cycle that keeps the core alive for good.
        std::weak_ptr<Core> weak = weak_from_this();
        draftSaveTimer = TimerFactory::current().createTimer(TimerMode::SingleShot, [weak] {
            const auto core = weak.lock();
            if (!core)
                return;
            spawn([core]() -> QCoro::Task<void> {
                // A failed autosave is already in the state; the next edit or
                // an explicit save tries again.
                try {
                    co_await core->runSaveDraftNow();
                } catch (...) {
                }
            });
        });
    }
    // Each edit calls start again on the one timer, so the delay counts from the latest edit and a
    // burst of typing need not cause a save per keystroke.
    draftSaveTimer->start(DictationLifecycleController::autosaveDelay);
}

// --- Autosave ---------------------------------------------------------------

QCoro::Task<void> DictationLifecycleController::Core::runSaveDraftNow()
{
    // Keeps the core alive while the coroutine is suspended, even if its owner lets go of it
    // meanwhile.
    const auto self = shared_from_this();
    assertNotDisposed();
    // This save covers whatever the pending autosave would have sent.
    if (draftSaveTimer)
        draftSaveTimer->stop();
    // Only one save runs at a time, since two requests would carry the same expected version. A
    // second caller waits for the running one and gets its result, including its exception. It
    // need not save afterwards, because the running loop goes on until nothing is dirty.
    if (const auto running = draftSaveRun) {
        co_await running->done.wait();
        if (running->error)
            std::rethrow_exception(running->error);
        co_return;
    }
    if (!draftDirty)
        co_return;

    const auto run = std::make_shared<DictationSharedRun>();
    draftSaveRun = run;
    try {
        co_await drainDraftSaves();
    } catch (...) {
        // Held rather than thrown at once: the run must still be released and its waiters woken,
        // or they would wait forever.
        run->error = std::current_exception();
    }
    // The slot is freed before the waiters wake, so one that saves again starts a new run instead
    // of joining the finished one.
    if (draftSaveRun == run)
        draftSaveRun.reset();
    run->done.complete();
    if (run->error)
        std::rethrow_exception(run->error);
}

QCoro::Task<void> DictationLifecycleController::Core::drainDraftSaves()
{
    // Each pass saves one snapshot of the text. The loop ends when a save finishes with no newer
    // text, or when a failure is thrown.
    while (draftDirty) {
        // Both checks come before the dirty flag is cleared, so the edit still counts as unsaved
        // when they throw.
        if (!state.noteId)
            throw std::logic_error("Dictation draft is unavailable");
        if (!draftVersion || *draftVersion < 1)
            throw std::logic_error("Dictation draft version is unavailable");

        // Note id, text and version are copied because the state can change while the request is
        // under way; the receipt and the later comparison need the values that were sent.
        const QString noteId = *state.noteId;
        const QString text = state.noteAttested;
        const qint64 expectedVersion = *draftVersion;
        // Cleared before the request, not after it, so an edit made meanwhile can set it again
        // without being lost.
        draftDirty = false;
        DictationLifecycleState::Change saving;
        saving.hasUnsavedDraft = true;
        saving.isSavingDraft = true;
        saving.clearDraftSaveError = true;
        emitChange(saving);

        std::exception_ptr failure;
        try {
            auto request = args.api->saveDraftText(text, args.encounterId, expectedVersion, noteId);
            const DictationDraftSaveReceipt receipt = co_await std::move(request);
            // The receipt must name the same note and either keep the version or raise it by one.
            // With version 7 sent, 7 and 8 are accepted, while 6 or 9 is an invalid response and
            // leaves draftVersion at 7.
            if (receipt.noteId != noteId
                || (receipt.version != expectedVersion && receipt.version != expectedVersion + 1)) {
                throw FormatException(u"Dictation draft-save receipt is invalid"_s);
            }
            draftVersion = receipt.version;
            // Text typed while the request ran is saved next, on the version
            // this save produced.
            if (state.noteAttested != text)
                draftDirty = true;
            DictationLifecycleState::Change saved;
            saved.hasUnsavedDraft = draftDirty;
            saved.isSavingDraft = false;
            saved.clearDraftSaveError = true;
            emitChange(saved);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The text did not verifiably reach the server, so it is dirty again and the next save
            // sends the latest text with the last accepted version.
            draftDirty = true;
            DictationLifecycleState::Change refused;
            refused.hasUnsavedDraft = true;
            refused.isSavingDraft = false;
            refused.draftSaveErrorCode = safeDraftSaveFailureCode(failure);
            emitChange(refused);
            std::rethrow_exception(failure);
        }
    }
}

// --- Pause, resume, finish --------------------------------------------------

QCoro::Task<void> DictationLifecycleController::Core::stopSession(bool endInReview)
{
    const auto self = shared_from_this();
    assertNotDisposed();
    // Ending a window makes sense only while one is open or being reopened; runFinish relies on
    // this check to refuse the statuses it does not handle itself.
    if (state.status != Status::capturing && state.status != Status::reconnecting)
        throw std::logic_error("Dictation is not capturing");
    if (stopping)
        co_return;

    stopping = true;
    // A reconnect waiting for its next attempt must not reopen the window
    // being ended.
    ++window;
    ticker.reset();
    DictationLifecycleState::Change pausing;
    pausing.status = Status::pausing;
    emitChange(pausing);
    // Copied because the field may change during the waits below, and the window closed must be
    // the one that was open at the start.
    const std::optional<DictationStreamSession> session = streamSession;

    // C++ does not allow co_await inside a catch handler, so the handler only sets a flag and the
    // cleanup runs after it.
    bool failed = false;
    try {
        // The order matters: the microphone stops first, then the stream is drained, then the last
        // results are stored, and only then is the server's session closed. Closing it earlier
        // would end the session before those results were stored in it.
        co_await capture->stop(false);
        // The transport waits for the service to finish the stream, and gives
        // up after its own limit.
        co_await args.transport->endAudio();
        // Results that arrived with the end of the stream are queued by
        // events still waiting on the loop.
        co_await TimerFactory::current().sleep(std::chrono::milliseconds(0));
        co_await runFlushPending();
        capture->discardBufferedAudio();
        if (session) {
            auto closing = args.api->closeSession(args.encounterId, requireNoteId(), session->sessionId);
            co_await std::move(closing);
        }
        co_await args.transport->close();

        // The dictated time is folded into the base before the start times are cleared, so the
        // next window counts on from here.
        elapsedBase = elapsed();
        captureStartedAt.reset();
        streamStartedAt.reset();
        streamSession.reset();
        DictationLifecycleState::Change stopped;
        stopped.status = endInReview ? Status::review : Status::paused;
        stopped.partialText = QString();
        stopped.clearSessionId = true;
        emitChange(stopped);
    } catch (...) {
        failed = true;
    }

    // A failure of the cleanup is held until the stopping flag is down again, otherwise no later
    // stop could run. If failClosed succeeds, this method returns normally although the stop
    // failed, so callers must read the status to learn the outcome.
    std::exception_ptr closeFailure;
    if (failed) {
        try {
            co_await failClosed(u"DICTATION_STOP_FAILED"_s);
        } catch (...) {
            closeFailure = std::current_exception();
        }
    }
    stopping = false;
    if (closeFailure)
        std::rethrow_exception(closeFailure);
}

QCoro::Task<void> DictationLifecycleController::Core::runPause()
{
    const auto self = shared_from_this();
    // The window is ended first, so the save also covers text that came with its last results. If
    // the save then throws, the dictation has still been stopped.
    co_await stopSession(false);
    co_await runSaveDraftNow();
}

QCoro::Task<void> DictationLifecycleController::Core::runResume()
{
    const auto self = shared_from_this();
    assertNotDisposed();
    // An error can be resumed only when it was marked as needing a resume and a note exists to go
    // on with. The test is a lambda because it is needed before and after the save.
    const auto resumable = [this] {
        const bool recoverableFailure = state.status == Status::error && state.requiresResume && state.noteId;
        return state.status == Status::paused || state.status == Status::requiresResume || recoverableFailure;
    };
    if (!resumable())
        throw std::logic_error("Dictation is not paused");

    // A failed save throws from here, before the status changes, so the dictation stays resumable.
    co_await runSaveDraftNow();
    // Another resume (or a finish) may have run while the save was under way:
    // a second stream window must not open beside the first.
    assertNotDisposed();
    if (!resumable())
        throw std::logic_error("Dictation is not paused");

    // Must be read before the next change overwrites the status with preparing.
    const bool recoverableFailure = state.status == Status::error;
    DictationLifecycleState::Change preparing;
    preparing.status = Status::preparing;
    preparing.partialText = QString();
    preparing.requiresResume = false;
    preparing.clearError = true;
    emitChange(preparing);

    bool failed = false;
    try {
        // After a failed append the client does not know which segments the server kept. They are
        // matched up before a new window adds more; otherwise sequence numbers could clash or text
        // could go missing.
        if (recoverableFailure && needsReconcile)
            co_await reconcileAfterFailedAppend();
        ensureCaptureAndTransportSubscription();
        co_await openFreshSession(true);
    } catch (...) {
        failed = true;
    }
    if (failed)
        co_await failClosed(u"DICTATION_RESUME_FAILED"_s);
}

// Takes the segments stored on the server as the truth and rebuilds the local list, counters and
// generated text from them, while keeping the clinician's edits.
QCoro::Task<void> DictationLifecycleController::Core::reconcileAfterFailedAppend()
{
    const auto self = shared_from_this();
    const QString noteId = requireNoteId();
    const DictationDraftOpenBinding binding(noteId, draftVersion.value_or(0));
    auto recovering = args.api->recoverDraft(binding, args.encounterId);
    const std::optional<DictationDraftRecovery> recovery = co_await std::move(recovering);
    assertNotDisposed();

    if (!recovery || recovery->noteId != noteId)
        throw FormatException(u"Dictation draft recovery was unavailable"_s);
    // The version must equal the local one too, so a draft saved from elsewhere in the meantime is
    // refused rather than merged.
    if (recovery->encounterId != args.encounterId || recovery->patientId != args.patientId
        || recovery->draftVersion != draftVersion) {
        throw FormatException(u"Recovered Dictation scope does not match"_s);
    }

    QList<DictationFinalSegment> segments = segmentsOf(recovery->segments);
    DictationFormattedDraft output = formatter.format(segments);
    DictationFormattedDraft draft;
    if (generatedDraft && state.formattedDraft) {
        // The server may know more than the client rendered, but not something different. If
        // "Chest clear." was generated, "Chest clear. No edema." passes and "Chest is clear."
        // throws.
        if (!output.text.startsWith(generatedDraft->text))
            throw FormatException(u"Durable Dictation recovery was not append-only"_s);
        // The clinician's edits stay; durable text the client had not yet
        // rendered follows them.
        draft = mergeGeneratedAppend(output);
    } else {
        draft = output;
    }

    // The checks above throw before these fields are touched. From here the recovered list
    // replaces the local one, and the stored result ids mark which results are already on the
    // server.
    pendingFinals.clear();
    persistedResultIds.clear();
    for (const DictationFinalSegment &segment : segments)
        persistedResultIds.insert(segment.resultId);
    // Numbering goes on from the number of segments, gaps included: after five recovered segments
    // the next one is 5. Elapsed time goes on from the end of the last segment, so an endMs of
    // 90000 gives 90 seconds, and an empty list gives zero.
    nextSequenceNo = segments.size();
    elapsedBase = std::chrono::milliseconds(segments.isEmpty() ? 0 : segments.last().endMs);
    generatedSegments = segments.size();
    finalSegments = std::move(segments);
    generatedDraft = std::move(output);
    needsReconcile = false;

    const QString text = draft.text;
    DictationLifecycleState::Change reconciled;
    reconciled.elapsed = elapsedBase;
    reconciled.formattedDraft = std::move(draft);
    reconciled.noteAttested = text;
    emitChange(reconciled);
}

QCoro::Task<void> DictationLifecycleController::Core::finishRecoverableFailure()
{
    const auto self = shared_from_this();
    // Remembered because the next change clears it; if finishing fails, the original reason is
    // shown again.
    const std::optional<QString> failureCode = state.errorCode;
    DictationLifecycleState::Change preparing;
    preparing.status = Status::preparing;
    preparing.clearError = true;
    emitChange(preparing);

    // Declared outside the try block so that the code after a failure can tell whether a window
    // was issued and has to be revoked.
    std::optional<DictationStreamSession> issued;
    std::exception_ptr failure;
    try {
        if (needsReconcile)
            co_await reconcileAfterFailedAppend();
        if (failedCaptureEndMs) {
            // The lost stretch is recorded in a window of its own that never
            // carries audio.
            const QString noteId = requireNoteId();
            auto issuing = args.api->issueStreamSession(args.encounterId, noteId);
            issued = co_await std::move(issuing);
            streamSession = issued;
            DictationLifecycleState::Change issuedWindow;
            issuedWindow.sessionId = issued->sessionId;
            emitChange(issuedWindow);
            co_await persistFailedCaptureGap(*issued);
            auto closing = args.api->closeSession(args.encounterId, noteId, issued->sessionId);
            co_await std::move(closing);
        }
        streamSession.reset();
        resumeGapStartedAt.reset();
        DictationLifecycleState::Change reviewing;
        reviewing.status = Status::review;
        reviewing.partialText = QString();
        reviewing.requiresResume = false;
        reviewing.clearSessionId = true;
        reviewing.clearError = true;
        emitChange(reviewing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;

    // Revoking is a best effort: its own failure is swallowed so that the one that stopped the
    // finish is what the caller gets.
    if (issued && state.noteId) {
        try {
            auto revoking = args.api->revokeSession(args.encounterId, *state.noteId,
                                                    u"finish_after_failure_failed"_s, issued->sessionId);
            co_await std::move(revoking);
        } catch (...) {
        }
    }
    streamSession.reset();
    // Back to an error marked as resumable, which both runResume and runFinish accept, so the
    // clinician can try either again.
    DictationLifecycleState::Change failed;
    failed.status = Status::error;
    failed.requiresResume = true;
    failed.errorCode = failureCode.value_or(u"DICTATION_CAPTURE_FAILED"_s);
    failed.clearSessionId = true;
    emitChange(failed);
    std::rethrow_exception(failure);
}

QCoro::Task<void> DictationLifecycleController::Core::runFinish()
{
    const auto self = shared_from_this();
    assertNotDisposed();
    // Chooses by the status at the time of the call. An idle dictation with a note and text, or a
    // paused one, has no window to end and goes straight to review; a recoverable error is
    // repaired first; the rest goes to stopSession, which throws unless audio is being captured or
    // reconnected.
    const Status status = state.status;
    if (status == Status::idle && state.noteId && !state.noteAttested.trimmed().isEmpty()) {
        co_await runFlushPending();
        DictationLifecycleState::Change reviewing;
        reviewing.status = Status::review;
        reviewing.partialText = QString();
        reviewing.requiresResume = false;
        reviewing.clearError = true;
        emitChange(reviewing);
    } else if (status == Status::error && state.requiresResume && state.noteId) {
        co_await finishRecoverableFailure();
    } else if (status == Status::paused || status == Status::requiresResume) {
        co_await runFlushPending();
        // Finishing never reopens a window, so time stopped at a gap is no
        // part of the dictation.
        resumeGapStartedAt.reset();
        DictationLifecycleState::Change reviewing;
        reviewing.status = Status::review;
        reviewing.partialText = QString();
        reviewing.requiresResume = false;
        emitChange(reviewing);
    } else {
        co_await stopSession(true);
    }
    // The notice goes in before the save so that the stored draft contains it. When the stop
    // failed and the status is not review, it is left out, but the save still runs.
    appendSpeechRecognitionNoticeForReview();
    co_await runSaveDraftNow();
}

void DictationLifecycleController::Core::appendSpeechRecognitionNoticeForReview()
{
    if (!args.speechRecognitionNoticeEnabled || noticeAppended || state.status != Status::review)
        return;
    // Gaps and blank segments do not count as speech, so a note that was only typed gets no
    // notice.
    const bool anythingSpoken =
        std::any_of(finalSegments.cbegin(), finalSegments.cend(),
                    [](const auto &segment) { return !segment.gap && !segment.text.trimmed().isEmpty(); });
    if (!anythingSpoken)
        return;
    // Set before the search for an existing notice, so the question is settled once. If the
    // clinician deletes the notice and finishes again, it is not put back while this flag stays
    // set.
    noticeAppended = true;

    const QString trimmed = withoutTrailingWhitespace(state.noteAttested);
    if (trimmed.toLower().contains(u"speech-recognition notice:"_s))
        return;
    // "Lungs clear. " becomes "Lungs clear.", a blank line and the notice; an empty note becomes
    // the notice alone.
    const QString text = trimmed.isEmpty() ? kNotice : trimmed + u"\n\n"_s + kNotice;

    const DictationFormattedDraft base = editBase();
    DictationLifecycleState::Change noticed;
    // Applied as two edits: the first only cuts trailing whitespace, and the second only adds at
    // the end.
    noticed.formattedDraft = base.withEditedText(trimmed).withEditedText(text);
    noticed.noteAttested = text;
    emitChange(noticed);
    markDraftDirty();
}

// --- Signing ----------------------------------------------------------------

void DictationLifecycleController::Core::checkSignatureOwner(const AuthIdentityBinding &binding) const
{
    // Called after each wait in runSign, because the user may have signed out or changed while it
    // was suspended. The binding is the identity captured when signing began.
    assertNotDisposed();
    if (!AuthService::isCurrentIdentity(binding))
        throw SessionExpiredException();
}

QCoro::Task<nlohmann::ordered_json>
DictationLifecycleController::Core::runSign(bool applyChartUpdates, bool chartAccurate,
                                            std::optional<DictationRevisionRequest> revision,
                                            ClinicianSignaturePreferences preferences)
{
    const auto self = shared_from_this();
    assertNotDisposed();
    // Captured before the first wait, so the whole sign-off belongs to the person who started it.
    // The checks that follow throw before the status changes.
    const AuthIdentityBinding binding = AuthService::captureIdentityBinding();
    if (preferences.version < 0)
        throw std::invalid_argument("A reviewed signature preference version is required");
    if (state.status != Status::review)
        throw std::logic_error("Dictation must be finished before sign-off");
    if (!state.noteId)
        throw std::logic_error("Dictation draft is unavailable");
    if (state.noteAttested.trimmed().isEmpty())
        throw std::logic_error("The attested note cannot be empty");

    // From this change on, updateAttestedText and revertCue throw, which fixes the text for the
    // steps below, and a second runSign is refused because the status is no longer review.
    DictationLifecycleState::Change signing;
    signing.status = Status::signing;
    signing.clearError = true;
    emitChange(signing);
    // Names the step under way, so that safeSignFailureCode can tell a failed flush or save from a
    // failed request.
    QString stage = u"transcript_flush"_s;
    std::exception_ptr failure;
    try {
        co_await runFlushPending();
        checkSignatureOwner(binding);

        stage = u"draft_save"_s;
        co_await runSaveDraftNow();
        checkSignatureOwner(binding);

        stage = u"request"_s;
        DictationApiService::SignArguments arguments;
        arguments.encounterId = args.encounterId;
        arguments.noteId = requireNoteId();
        // Exactly what the save above left on the server.
        arguments.noteAttested = state.noteAttested;
        arguments.signaturePreferenceVersion = preferences.version;
        arguments.chartAccurate = chartAccurate;
        arguments.applyChartUpdates = applyChartUpdates;
        arguments.revision = std::move(revision);
        auto signing = args.api->sign(std::move(arguments));
        const nlohmann::ordered_json reply = co_await std::move(signing);
        checkSignatureOwner(binding);

        // A reply that is no object, or lacks this field, yields a null receipt, which is then
        // judged by matchesSignatureReceipt like any other.
        const auto appearance = reply.is_object() ? reply.find("signatureAppearance") : reply.end();
        const nlohmann::ordered_json receipt =
            appearance != reply.end() ? *appearance : nlohmann::ordered_json();
        if (matchesSignatureReceipt(receipt, preferences, binding.userId().value_or(QString()))) {
            DictationLifecycleState::Change signedOff;
            signedOff.status = Status::signed_;
            emitChange(signedOff);
            co_return reply;
        }
        // Only the error code is set. The status stays signing, so the note can be neither edited
        // nor signed again from here.
        DictationLifecycleState::Change unverified;
        unverified.errorCode = kSignatureAckInvalid;
        emitChange(unverified);
        throw std::logic_error("The signature acknowledgement could not be verified");
    } catch (...) {
        failure = std::current_exception();
    }
    // The server may have signed something other than what the clinician
    // reviewed: nothing may treat this sign-off as failed and start another.
    if (state.errorCode != kSignatureAckInvalid) {
        // Other failures return the note to review, where it can be edited and signed again.
        DictationLifecycleState::Change returned;
        returned.status = Status::review;
        returned.errorCode = safeSignFailureCode(failure, stage);
        emitChange(returned);
    }
    std::rethrow_exception(failure);
}

// --- The controller's operations of this side -------------------------------

void DictationLifecycleController::updateAttestedText(const QString &text)
{
    m_core->updateAttestedText(text);
}

void DictationLifecycleController::revertCue(const QString &markId)
{
    m_core->revertCue(markId);
}

QCoro::Task<void> DictationLifecycleController::saveDraftNow()
{
    // The local copy of the pointer keeps the core alive until the operation ends, even if the
    // controller is destroyed while it waits. The other asynchronous operations here do the same.
    const auto core = m_core;
    co_await core->runSaveDraftNow();
}

QCoro::Task<void> DictationLifecycleController::pause()
{
    const auto core = m_core;
    co_await core->runPause();
}

QCoro::Task<void> DictationLifecycleController::resume()
{
    const auto core = m_core;
    co_await core->runResume();
}

QCoro::Task<void> DictationLifecycleController::finish()
{
    const auto core = m_core;
    co_await core->runFinish();
}

QCoro::Task<nlohmann::ordered_json>
DictationLifecycleController::sign(bool applyChartUpdates, bool chartAccurate,
                                   std::optional<DictationRevisionRequest> revision,
                                   ClinicianSignaturePreferences preferences)
{
    const auto core = m_core;
    auto signing =
        core->runSign(applyChartUpdates, chartAccurate, std::move(revision), std::move(preferences));
    const nlohmann::ordered_json reply = co_await std::move(signing);
    co_return reply;
}

} // namespace np
