#pragma once

#include "app/dictation/dictation_draft_mark.h"
#include "app/dictation/dictation_final_segment.h"
#include "app/dictation/dictation_formatted_draft.h"
#include "app/dictation/dictation_section_type.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace np {

// Renders a dictation's final segments into the draft the clinician
// reviews: text joined with single blanks, gaps as notes in paragraphs of
// their own, spoken cues ("new line", "new paragraph", "next section …")
// as breaks and headings when the user wants them, and unsure words marked.
// Holds no state between calls: what an append depends on is in the draft
// rendered so far.
class DictationFormatter {
public:
    static constexpr const char *kFormatterVersion = "dictation_level1_v1";
    // Recognised words below this confidence are marked for review.
    static constexpr double kReviewConfidence = 0.95;

    explicit DictationFormatter(bool spokenCuesEnabled);

    bool spokenCuesEnabled() const { return m_spokenCuesEnabled; }

    // Throws FormatException when the segments are inconsistent; nothing is
    // rendered then.
    DictationFormattedDraft format(const QList<DictationFinalSegment> &segments) const;

    // Renders `newSegments` onto `draft`, the rendering of the segments
    // before them, without going over those again: the draft becomes what
    // format() of all of them gives. `renderedIds` holds the result ids a new
    // segment must not repeat (those of the rendered segments, unless the
    // caller has kept repeats out already) and `lastSequenceNo` the sequence
    // number of the last rendered segment. Throws FormatException when the
    // new segments are inconsistent; `draft` is left as it was then.
    void formatAppend(DictationFormattedDraft &draft, const QSet<QString> &renderedIds,
                      std::optional<int> lastSequenceNo,
                      const QList<DictationFinalSegment> &newSegments) const;

private:
    bool m_spokenCuesEnabled = false;
};

} // namespace np
