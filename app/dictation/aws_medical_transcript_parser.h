#pragma once

#include "app/dictation/aws_event_stream_codec.h"
#include "app/dictation/dictation_transcript_event.h"

#include <QList>
#include <QString>

namespace np {

// Reads the transcript events of the medical streaming speech service into
// results. Strict: anything off the expected shape rejects the whole
// message with a FormatException, and no result of it is returned.
// Dictation tolerates results without speaker labels; a conversation
// (transient capture) requires them on every result.
class AwsMedicalTranscriptParser {
public:
    explicit AwsMedicalTranscriptParser(QString mode = QStringLiteral("streaming-api"),
                                        bool requireSpeakerLabels = false);

    // Written into every PHI span as the provider version.
    const QString &mode() const { return m_mode; }
    bool requireSpeakerLabels() const { return m_requireSpeakerLabels; }

    // The results of one message, in the service's order; possibly none.
    QList<DictationTranscriptEvent> parse(const AwsEventStreamMessage &message) const;

private:
    QString m_mode;
    bool m_requireSpeakerLabels = false;
};

} // namespace np
