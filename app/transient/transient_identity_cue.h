#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>

namespace np {

// One entry of the identity cue table: the key the server echoes in a capture
// acknowledgement and the words of the spoken cue it stands for.
struct TransientIdentityCue {
    const char *key;
    const char *displayText; // empty for "none"
};

// All 23 cues in their fixed order; the server may send no other key.
const std::array<TransientIdentityCue, 23> &transientIdentityCues();

bool isTransientIdentityCueKey(const QString &key);

// The spoken words for a key ("title_dr" gives "Dr."), none for an unknown key.
std::optional<QString> transientIdentityCueDisplayText(const QString &key);

// One marker in a scrubbed text: where it sits in the returned text, which
// evidence produced it, and how it relates to the text and earlier markers.
struct TransientRedactionProvenance {
    qint64 start = 0;
    qint64 end = 0;
    QString category;
    QString origin; // "provider" or "deterministic"
    QString rule;   // "provider-span" or "safe-harbor"
    bool consumedCue = false;
    bool touchesStart = false;
    bool touchesEnd = false;
    bool unresolved = false;

    // All nine keys, always, in the order above.
    nlohmann::ordered_json toJson() const;

    bool operator==(const TransientRedactionProvenance &) const = default;
};

} // namespace np
