/*
 * Turns one health-information span into JSON with its keys in a fixed order and a constant
 * provider name.
 */
#include "app/dictation/dictation_transcript_event.h"

namespace np {

nlohmann::ordered_json DictationPhiSpan::toJson() const
{
    return {{"startOffset", startOffset},
            {"endOffset", endOffset},
            {"category", category.toStdString()},
            {"provider", "aws-transcribe-medical"},
            {"providerVersion", providerVersion.toStdString()}};
}

} // namespace np
