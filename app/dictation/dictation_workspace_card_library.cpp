/*
 * Holds the dictation card's rules as functions of their arguments, without stored state: which
 * draft marks can be shown, what the labels and status lines say, and when leaving or signing is
 * allowed. Marks pass through two steps, first dictationReviewMarks(), which drops them once the
 * text differs from the formatted draft, then validDictationConfidenceMarks(), which keeps those
 * that can be drawn. Offsets are QString positions with an exclusive end.
 */
#include "app/dictation/dictation_workspace_card_library.h"

#include <QStringList>

#include <algorithm>

namespace np {
namespace {

const QString kSignatureAckInvalid = QStringLiteral("DICTATION_SIGNATURE_ACK_INVALID");
constexpr int kContextWords = 4;

// The last `count` words before `end`, read backwards from there only: a
// label is built for every uncertain word of a long draft on every state.
QStringList wordsBefore(const QString &text, qsizetype end, int count)
{
    QStringList words;
    qsizetype i = end;
    // Each pass skips whitespace and then takes one word; prepending keeps reading order. For
    // "take 5 mg daily" with end 10 and count 2 it finds "mg", then "5", and returns "5", "mg". An
    // end inside a word yields the part before it.
    while (words.size() < count) {
        while (i > 0 && text.at(i - 1).isSpace())
            --i;
        if (i == 0)
            break;
        const qsizetype wordEnd = i;
        while (i > 0 && !text.at(i - 1).isSpace())
            --i;
        words.prepend(text.mid(i, wordEnd - i));
    }
    return words;
}

// Mirror of wordsBefore(), stopping after `count` words instead of splitting the whole text. A
// start inside a word yields the rest of that word.
QStringList wordsAfter(const QString &text, qsizetype start, int count)
{
    QStringList words;
    qsizetype i = start;
    while (words.size() < count) {
        while (i < text.size() && text.at(i).isSpace())
            ++i;
        if (i == text.size())
            break;
        const qsizetype wordStart = i;
        while (i < text.size() && !text.at(i).isSpace())
            ++i;
        words.append(text.mid(wordStart, i - wordStart));
    }
    return words;
}

} // namespace

QList<DictationDraftMark> dictationReviewMarks(const DictationLifecycleState &state)
{
    // The comparison is exact, so one added space hides the marks, and restoring the same text
    // brings them back.
    if (!state.formattedDraft || state.formattedDraft->text != state.noteAttested)
        return {};
    return state.formattedDraft->marks;
}

QList<DictationDraftMark> validDictationConfidenceMarks(const QString &text,
                                                        const QList<DictationDraftMark> &marks)
{
    QList<DictationDraftMark> candidates;
    for (const DictationDraftMark &mark : marks) {
        // Rejects empty and reversed ranges as well as those outside the text, so the mid() calls
        // below get valid offsets.
        if (mark.type == DictationDraftMarkType::lowConfidence && mark.start >= 0 && mark.start < mark.end
            && mark.end <= text.size())
            candidates.append(mark);
    }
    // Stable, so of two marks with the same start the one given first is kept.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const DictationDraftMark &a, const DictationDraftMark &b) { return a.start < b.start; });
    QList<DictationDraftMark> kept;
    qint64 lastEnd = -1;
    for (const DictationDraftMark &mark : candidates) {
        // lastEnd moves only for marks that are kept. With 0-5, 3-8 and 6-9, the second overlaps
        // the first and is dropped, while the third stays because 6 is compared with 5, not 8.
        if (!kept.isEmpty() && mark.start < lastEnd)
            continue;
        if (text.mid(mark.start, mark.end - mark.start).trimmed().isEmpty())
            continue;
        kept.append(mark);
        lastEnd = mark.end;
    }
    return kept;
}

QString dictationConfidenceReviewLabel(const QString &text, const DictationDraftMark &mark, int position)
{
    // Clamps offsets that may not fit the text. The end is clamped from `start` upwards, so a
    // reversed mark becomes an empty word rather than a negative length.
    const qint64 start = std::clamp<qint64>(mark.start, 0, text.size());
    const qint64 end = std::clamp<qint64>(mark.end, start, text.size());
    const QString word = text.mid(start, end - start);
    QStringList context = wordsBefore(text, start, kContextWords);
    if (!word.isEmpty())
        context.append(word);
    context.append(wordsAfter(text, end, kContextWords));
    // Word and context are filled in by one arg() call. In separate calls, a "%3" within the word
    // would be taken for a placeholder.
    return QStringLiteral("Review low-confidence word %1: \u201c%2\u201d. Context: %3")
        .arg(position)
        .arg(word, context.join(QLatin1Char(' ')));
}

QString formatDictationElapsed(std::chrono::milliseconds elapsed)
{
    // Whole seconds, fractions cut off: 9,999 ms shows as "00:09". A negative duration shows as
    // "00:00", and minutes run past 59 since there is no hour field.
    const qint64 seconds =
        std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString dictationStatusText(const DictationLifecycleState &state)
{
    // No default case, so a compiler can warn when a new status has no text; the empty return
    // after the switch covers values outside the enum.
    switch (state.status) {
    case DictationLifecycleStatus::idle:
        return QStringLiteral("Ready. Audio stays in memory and is never recorded to a file.");
    case DictationLifecycleStatus::preparing:
        return QStringLiteral("Preparing a secure stream\u2026");
    case DictationLifecycleStatus::capturing:
        return QStringLiteral("Listening \u2014 final transcript results are saved continuously.");
    case DictationLifecycleStatus::reconnecting:
        return QStringLiteral("Reconnecting with a fresh secure stream\u2026");
    case DictationLifecycleStatus::pausing:
        return QStringLiteral("Closing the stream and saving final results\u2026");
    case DictationLifecycleStatus::paused:
        return QStringLiteral("Paused. Resume opens a new stream.");
    case DictationLifecycleStatus::review:
        return QStringLiteral("Dictation ended. Review and edit the exact note you will sign.");
    case DictationLifecycleStatus::signing:
        if (state.errorCode == kSignatureAckInvalid)
            return QStringLiteral(
                "The signature could not be verified. Reopen this note to check its saved state.");
        return QStringLiteral("Signing the frozen note\u2026");
    case DictationLifecycleStatus::signed_:
        return QStringLiteral("Signed \u2014 coding and documents continue in the background.");
    case DictationLifecycleStatus::requiresResume:
        return QStringLiteral("Capture stopped; review the gap before resuming.");
    case DictationLifecycleStatus::error:
        return QStringLiteral("Capture stopped safely.");
    }
    return {};
}

QString dictationRevisionTargetDisplayLabel(const DictationRevisionTarget &target)
{
    return DictationApiService::humanizeNoteType(target.noteType.value_or(QStringLiteral("clinical_note")))
           + QStringLiteral(" \u00b7 v") + QString::number(target.version);
}

QString dictationRevisionTargetLabel(const DictationRevisionTarget &target, const QTimeZone &zone)
{
    const QString label = dictationRevisionTargetDisplayLabel(target);
    if (!target.finalizedAt)
        return label;
    // The zone decides the day: an instant at 02:00 UTC on 2 March is still 1 March in a zone five
    // hours behind UTC.
    return label + QStringLiteral(" \u00b7 ")
           + target.finalizedAt->toTimeZone(zone).date().toString(QStringLiteral("yyyy-MM-dd"));
}

bool canSaveDictationAndLeave(const DictationLifecycleState &state)
{
    // The requiresResume flag is tested apart from the status, so a pending recovery blocks
    // leaving whatever the status says.
    if (state.isActive() || state.requiresResume)
        return false;
    switch (state.status) {
    case DictationLifecycleStatus::error:
    case DictationLifecycleStatus::requiresResume:
        return false;
    case DictationLifecycleStatus::signing:
        return state.errorCode == kSignatureAckInvalid;
    default:
        return true;
    }
}

// Every condition must hold, and the order does not affect the result. The card calls it both to
// show the button's state and again when signing is requested.
bool dictationSignEnabled(const DictationLifecycleState &state, const DictationSignReadiness &r)
{
    if (state.status != DictationLifecycleStatus::review)
        return false;
    if (!r.hasPreferences || r.loadingSignature || r.signatureBlocked || !r.reviewed)
        return false;
    if (r.autoAddFacts && !r.autoAddAuthorized)
        return false;
    // An addendum needs a parent that is still in the loaded list and a reason that is more than
    // whitespace; standalone signing ignores both.
    if (r.addendumMode && (!r.selectedTargetExists || r.revisionReason.trimmed().isEmpty()))
        return false;
    if (state.noteAttested.trimmed().isEmpty())
        return false;
    // Signing waits while an edit is unsaved, a save is running or the last save has failed.
    if (state.hasUnsavedDraft || state.isSavingDraft || state.draftSaveErrorCode)
        return false;
    return !r.busy;
}

} // namespace np
