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

    bool operator==(const DictationFormattedDraft &) const = default;
};

} // namespace np
