#pragma once

#include "app/dictation/dictation_transcript_event.h"

#include <QList>
#include <QString>

namespace np {

// One durable final result of a dictation, or a gap where audio never
// reached the service. Positions are on the dictation's whole timeline.
struct DictationFinalSegment {
    QString resultId; // unique within the dictation; "client-crash-…" marks an interrupted session's gap
    int sequenceNo = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text; // empty exactly for a gap
    bool gap = false;
    QList<DictationConfidenceItem> items; // offsets into `text`; none for a gap

    bool operator==(const DictationFinalSegment &) const = default;
};

} // namespace np
