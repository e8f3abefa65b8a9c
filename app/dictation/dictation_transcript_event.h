#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// One recognised word or punctuation mark of a final result. Offsets count
// UTF-16 code units of the result's transcript, end exclusive.
struct DictationConfidenceItem {
    qint64 startOffset = 0;
    qint64 endOffset = 0;
    std::optional<double> confidence; // 0 to 1
    std::optional<QString> type;      // lower case, "pronunciation" or "punctuation"

    bool operator==(const DictationConfidenceItem &) const = default;
};

// A stretch of the transcript that names protected health information.
struct DictationPhiSpan {
    qint64 startOffset = 0;
    qint64 endOffset = 0;
    QString category; // upper case
    QString providerVersion;

    // {"startOffset", "endOffset", "category", "provider", "providerVersion"}
    nlohmann::ordered_json toJson() const;

    bool operator==(const DictationPhiSpan &) const = default;
};

// What one speaker said within a result.
struct DictationSpeakerTurn {
    QString speakerLabel; // "0" to "29"
    qint64 startOffset = 0;
    qint64 endOffset = 0;
    QString text; // trimmed, never empty

    bool operator==(const DictationSpeakerTurn &) const = default;
};

// One result of the speech-recognition stream. Partial results carry only
// their text; the service may still revise them under the same id.
struct DictationTranscriptEvent {
    QString resultId;
    bool isPartial = false;
    qint64 startMs = 0; // within the stream window
    qint64 endMs = 0;
    QString transcript;
    QList<DictationConfidenceItem> items;
    QList<DictationPhiSpan> phiSpans;
    QList<DictationSpeakerTurn> speakerTurns;
    std::optional<qint64> latencyMs; // final results only, set by the transport

    bool operator==(const DictationTranscriptEvent &) const = default;
};

} // namespace np
