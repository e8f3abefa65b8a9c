#pragma once

#include "app/dictation/dictation_api_service.h"
#include "app/dictation/dictation_draft_mark.h"
#include "app/dictation/dictation_lifecycle_state.h"

#include <QList>
#include <QString>
#include <QTimeZone>

#include <chrono>

namespace np {

// The marks of the formatted draft, but only while the editor holds exactly
// the text the formatter produced: after an edit the offsets point nowhere.
QList<DictationDraftMark> dictationReviewMarks(const DictationLifecycleState &state);

// The low-confidence marks that can be drawn in `text`: inside it, not
// overlapping an earlier one and covering more than whitespace; by start.
QList<DictationDraftMark> validDictationConfidenceMarks(const QString &text,
                                                        const QList<DictationDraftMark> &marks);

// The name of the button that selects the `position`-th (from 1) uncertain
// word: the word itself and up to four words either side.
QString dictationConfidenceReviewLabel(const QString &text, const DictationDraftMark &mark, int position);

// Minutes and seconds, each at least two digits: "00:09", "75:00".
QString formatDictationElapsed(std::chrono::milliseconds elapsed);

// The card's one-line account of what the controller is doing.
QString dictationStatusText(const DictationLifecycleState &state);

// "Progress note · v2", the note type humanised ("Clinical note" without one).
QString dictationRevisionTargetDisplayLabel(const DictationRevisionTarget &target);
// The display label and, when finalized, " · " and the calendar date of that
// instant in `zone` (the machine's own by default).
QString dictationRevisionTargetLabel(const DictationRevisionTarget &target,
                                     const QTimeZone &zone = QTimeZone::systemTimeZone());

// Whether the page may save the draft and close: never while capture is
// active or needs recovery; while signing only once the acknowledgement has
// been found unverifiable, because nothing will leave that state.
bool canSaveDictationAndLeave(const DictationLifecycleState &state);

// What decides whether "Sign note" can be pressed.
struct DictationSignReadiness {
    bool hasPreferences = false;
    bool loadingSignature = false;
    bool signatureBlocked = false;
    bool reviewed = false;
    bool autoAddFacts = false;
    bool autoAddAuthorized = false;
    bool addendumMode = false;
    bool selectedTargetExists = false;
    QString revisionReason;
    bool busy = false;
};
bool dictationSignEnabled(const DictationLifecycleState &state, const DictationSignReadiness &readiness);

} // namespace np
