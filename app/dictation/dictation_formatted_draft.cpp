/*
 * Keeps a draft's marks aligned with its text through two kinds of change: a free edit, and the
 * undoing of a spoken cue. Both build a new draft stamped with the current formatter version,
 * leave the original untouched and move the marks behind the change by the difference in length.
 * Mark ranges are QString offsets with an exclusive end.
 */
#include "app/dictation/dictation_formatted_draft.h"

#include "app/dictation/dictation_formatter.h"

#include <algorithm>
#include <stdexcept>

namespace np {

namespace {

bool isBlankOrBreak(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

} // namespace

DictationDraftMark DictationDraftMark::shift(qint64 delta) const
{
    DictationDraftMark moved = *this;
    moved.start += delta;
    moved.end += delta;
    return moved;
}

// A mark that starts before the position keeps its range, even if it reaches across; one that
// starts exactly there moves.
DictationDraftMark DictationDraftMark::shiftAfter(qint64 position, qint64 delta) const
{
    return start >= position ? shift(delta) : *this;
}

DictationFormattedDraft DictationFormattedDraft::withEditedText(const QString &newText) const
{
    if (newText == text)
        return *this;

    const qsizetype oldLength = text.size();
    const qsizetype newLength = newText.size();
    const QChar *oldBegin = text.constData();
    const QChar *newBegin = newText.constData();
    // Neither scan may pass this length, because std::mismatch is given no end for the second
    // text.
    const qsizetype shorter = std::min(oldLength, newLength);

    const qsizetype prefix = std::mismatch(oldBegin, oldBegin + shorter, newBegin).first - oldBegin;
    // The suffix may not reach back into the prefix, or a repeated character
    // at the edit would be counted twice.
    const qsizetype room = shorter - prefix;
    const auto oldEnd = std::make_reverse_iterator(oldBegin + oldLength);
    const auto newEnd = std::make_reverse_iterator(newBegin + newLength);
    // Turning "aa" into "aaa" gives prefix 2, room 0 and suffix 0: an insertion at 2. Without the
    // bound the suffix would be 2 and the edit would end at 0, before its start.
    const qsizetype suffix = std::mismatch(oldEnd, oldEnd + room, newEnd).first - oldEnd;

    const qint64 editStart = prefix;
    const qint64 editEnd = oldLength - suffix;
    const qint64 delta = qint64(newLength) - qint64(oldLength);

    DictationFormattedDraft edited;
    edited.formatterVersion = QString::fromLatin1(DictationFormatter::kFormatterVersion);
    edited.text = newText;
    edited.marks.reserve(marks.size());
    for (const DictationDraftMark &mark : marks) {
        // An insertion needs its own case, since the tests below would drop a mark it falls
        // inside.
        if (editStart == editEnd) {
            edited.marks.append(mark.shiftAfter(editStart, delta));
        } else if (mark.end <= editStart) {
            edited.marks.append(mark);
        } else if (mark.start >= editEnd) {
            edited.marks.append(mark.shift(delta));
        }
    }
    return edited;
}

DictationFormattedDraft DictationFormattedDraft::revertCue(const QString &markId) const
{
    const auto found = std::find_if(marks.cbegin(), marks.cend(),
                                    [&markId](const DictationDraftMark &mark) { return mark.id == markId; });
    if (found == marks.cend() || found->type != DictationDraftMarkType::cue)
        return *this;

    const DictationDraftMark &cue = *found;
    const qint64 length = text.size();
    // The bounds come first because mid() clips a range that is too long instead of failing.
    if (cue.start < 0 || cue.start > cue.end || cue.end > length
        || QStringView(text).mid(cue.start, cue.end - cue.start) != cue.replacementText) {
        throw std::logic_error("The draft changed at the cue mark; it cannot be reverted safely");
    }

    // The spoken words must not run into the text around them once the
    // inserted breaks are gone.
    QString piece = cue.spokenText;
    if (cue.start > 0 && !isBlankOrBreak(text.at(cue.start - 1)))
        piece.prepend(u' ');
    if (cue.end < length && !isBlankOrBreak(text.at(cue.end)))
        piece.append(u' ');
    // In "a\n\nb" with the cue at 1 to 3 and "New paragraph." spoken, the piece grows to 16
    // characters with its two spaces. The delta is 14, so a mark on "b" moves from 3 to 17.
    const qint64 delta = qint64(piece.size()) - qint64(cue.replacementText.size());

    DictationFormattedDraft reverted;
    reverted.formatterVersion = QString::fromLatin1(DictationFormatter::kFormatterVersion);
    reverted.text = QString(text).replace(cue.start, cue.end - cue.start, piece);
    reverted.marks.reserve(marks.size() - 1);
    const auto cueIndex = found - marks.cbegin();
    for (qsizetype i = 0; i < marks.size(); ++i) {
        if (i != cueIndex)
            reverted.marks.append(marks[i].shiftAfter(cue.end, delta));
    }
    return reverted;
}

} // namespace np
