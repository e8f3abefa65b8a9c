#pragma once

#include <QString>

#include <optional>

namespace np {

// The review card switches on the position: keep the order.
enum class DictationDraftMarkType {
    cue,
    gap,
    lowConfidence,
};

// Something the formatter inserted into the draft, or a word the recogniser
// was unsure of, so that the clinician can see and undo it. Offsets count
// UTF-16 code units of the draft's text.
struct DictationDraftMark {
    QString id; // "<result id>:cue", "<result id>:gap" or "<result id>:confidence:<item index>"
    DictationDraftMarkType type = DictationDraftMarkType::cue;
    QString resultId;
    qint64 start = 0;
    qint64 end = 0;
    QString spokenText;      // a cue's words as spoken
    QString replacementText; // what was inserted in their place
    QString label;
    std::optional<double> confidence; // low-confidence marks only

    // The same mark `delta` code units later (earlier when negative).
    DictationDraftMark shift(qint64 delta) const;
    // Moved by `delta` when it starts at or after `position`; otherwise the
    // same mark.
    DictationDraftMark shiftAfter(qint64 position, qint64 delta) const;

    bool operator==(const DictationDraftMark &) const = default;
};

} // namespace np
