#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// One of the clinician's transient notes, as the note list shows it: enough
// to tell whether it is still in progress and where its draft stands.
struct TransientNoteSummary {
    QString id;
    QString status = QStringLiteral("unknown");
    std::optional<QString> noteTemplate;
    QString generationStatus = QStringLiteral("not_started");
    bool hasUsableDraft = false;
    bool hasCapturedConversation = false;
    bool isConversionStaged = false;
    bool isConverted = false;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> expiresAt;
    std::optional<QDateTime> effectiveExpiresAt;
    // The server's clock when the item was read, and the device's at that
    // moment: a deadline is judged by the server's clock carried forward.
    std::optional<QDateTime> serverNow;
    QDateTime receivedAt;

    // Reads one list item; `listServerNow` is the list's own clock, used when
    // the item carries none, and `receivedAt` the device clock as it was
    // read. Throws FormatException "Transient note summary reference is
    // missing." without an id.
    static TransientNoteSummary fromJson(const nlohmann::ordered_json &item,
                                         const std::optional<QDateTime> &listServerNow,
                                         const QDateTime &receivedAt);

    // The server's clock as this item last saw it, carried forward by the
    // device clock to `now`; without a server clock, `now` itself (in UTC).
    QDateTime currentServerTimeAt(const QDateTime &now) const;
    // A deadline equal to the corrected clock has passed.
    bool isExpiredAt(const QDateTime &now) const;
    // At the clock's current time.
    bool isExpired() const;
    // Not expired, not converted and still a draft: what the clinician may
    // still work on.
    bool isActive() const;

    bool operator==(const TransientNoteSummary &other) const = default;
};

} // namespace np
