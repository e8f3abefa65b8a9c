/*
 * Names a dictation status, derives a new state from an old one and tells whether a dictation is
 * under way. A state is not altered in place: copyWith copies it whole, lays the given values over
 * the copy and applies the clear flags last. The functions keep no data of their own, so their
 * results depend only on the state and the arguments.
 */
#include "app/dictation/dictation_lifecycle_state.h"

namespace np {

QString toString(DictationLifecycleStatus status)
{
    // There is no default case, so compilers can warn when a new status lacks a name. A value
    // outside the enum falls through to the empty string at the end.
    switch (status) {
    case DictationLifecycleStatus::idle:
        return QStringLiteral("idle");
    case DictationLifecycleStatus::preparing:
        return QStringLiteral("preparing");
    case DictationLifecycleStatus::capturing:
        return QStringLiteral("capturing");
    case DictationLifecycleStatus::reconnecting:
        return QStringLiteral("reconnecting");
    case DictationLifecycleStatus::pausing:
        return QStringLiteral("pausing");
    case DictationLifecycleStatus::paused:
        return QStringLiteral("paused");
    case DictationLifecycleStatus::review:
        return QStringLiteral("review");
    case DictationLifecycleStatus::signing:
        return QStringLiteral("signing");
    case DictationLifecycleStatus::signed_:
        return QStringLiteral("signed");
    case DictationLifecycleStatus::requiresResume:
        return QStringLiteral("requiresResume");
    case DictationLifecycleStatus::error:
        return QStringLiteral("error");
    }
    return {};
}

DictationLifecycleState DictationLifecycleState::copyWith(const Change &change) const
{
    DictationLifecycleState next = *this;
    if (change.status)
        next.status = *change.status;
    // An absent value means "leave as it is". The note id and the formatted draft have no clear
    // flag, so copyWith can replace them but not remove them.
    if (change.noteId)
        next.noteId = change.noteId;
    if (change.sessionId)
        next.sessionId = change.sessionId;
    if (change.elapsed)
        next.elapsed = *change.elapsed;
    if (change.partialText)
        next.partialText = *change.partialText;
    if (change.formattedDraft)
        next.formattedDraft = change.formattedDraft;
    if (change.noteAttested)
        next.noteAttested = *change.noteAttested;
    if (change.warnedAtTwelveMinutes)
        next.warnedAtTwelveMinutes = *change.warnedAtTwelveMinutes;
    if (change.requiresResume)
        next.requiresResume = *change.requiresResume;
    if (change.errorCode)
        next.errorCode = change.errorCode;
    if (change.hasUnsavedDraft)
        next.hasUnsavedDraft = *change.hasUnsavedDraft;
    if (change.isSavingDraft)
        next.isSavingDraft = *change.isSavingDraft;
    if (change.draftSaveErrorCode)
        next.draftSaveErrorCode = change.draftSaveErrorCode;
    // These must stay below the assignments; placed above them, a value given in the same change
    // would undo the clearing.
    if (change.clearSessionId)
        next.sessionId.reset();
    if (change.clearError)
        next.errorCode.reset();
    if (change.clearDraftSaveError)
        next.draftSaveErrorCode.reset();
    return next;
}

bool DictationLifecycleState::isActive() const
{
    switch (status) {
    case DictationLifecycleStatus::preparing:
    case DictationLifecycleStatus::capturing:
    case DictationLifecycleStatus::reconnecting:
    case DictationLifecycleStatus::pausing:
        return true;
    // Signing counts as not active, and so will any status added later unless it is listed above.
    default:
        return false;
    }
}

} // namespace np
