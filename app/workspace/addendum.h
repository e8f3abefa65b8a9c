#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// What makes a note an addendum: the finalized note it amends and the
// clinician's summary of why.
class CanonicalAddendum {
public:
    static constexpr qsizetype maxReasonLength = 2000;

    // Keeps the reason trimmed. A target outside ^[A-Za-z0-9_-]{1,100}$ or a
    // trimmed reason over 2,000 characters throws FormatException
    // "Unsupported addendum relationship". The reason may be empty until the
    // clinician writes it; toJson refuses it then.
    CanonicalAddendum(const QString &targetNoteId, const QString &reason);

    const QString &targetNoteId() const { return m_targetNoteId; }
    const QString &reason() const { return m_reason; }

    // {"type": "addendum", "targetNoteId", "reason"}; an empty reason throws
    // std::invalid_argument "Review the addendum summary".
    nlohmann::ordered_json toJson() const;

    // The same target and the same reason; none never matches.
    bool matches(const std::optional<CanonicalAddendum> &other) const;

    QString toString() const;

private:
    QString m_targetNoteId;
    QString m_reason;
};

} // namespace np
