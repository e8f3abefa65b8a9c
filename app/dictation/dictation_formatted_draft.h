#pragma once

#include "app/dictation/dictation_draft_mark.h"

#include <QList>
#include <QString>

namespace np {

// The draft text rendered from a dictation's final segments, with the marks
// of what was inserted or is uncertain, in the order they were produced.
struct DictationFormattedDraft {
    QString formatterVersion;
    QString text;
    QList<DictationDraftMark> marks;

    // The draft after the clinician replaced its text with `newText`, with
    // the marks that still point at the text they were made for: the edit is
    // taken as one change between the common prefix and suffix of the two
    // texts; marks before it stay, marks after it move, marks it touches are
    // dropped. A pure insertion drops nothing and moves only the marks that
    // start at or after it.
    DictationFormattedDraft withEditedText(const QString &newText) const;

    // The draft with the spoken words of the cue mark `markId` back in place
    // of what the cue inserted. An unknown id or a mark that is not a cue
    // changes nothing. Throws std::logic_error when the text at the mark is
    // no longer what the cue inserted.
    DictationFormattedDraft revertCue(const QString &markId) const;

    bool operator==(const DictationFormattedDraft &) const = default;
};

} // namespace np
