#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace np {

// What a note's countdown shows: its text, and whether it reads as passed
// (error colour) or close (under half an hour, warning colour).
struct TransientCountdownPresentation {
    QString text;
    bool expired = false;
    bool warning = false;

    bool operator==(const TransientCountdownPresentation &) const = default;
};

// The time left until `expiresAt` by the server's clock `serverTimeNow`:
// "11h 4m 9s", "29m 5s", "42s" (whole seconds, no leading zeros),
// "expired" once the deadline is reached, "unknown" without a deadline.
TransientCountdownPresentation transientCountdownPresentation(const std::optional<QDateTime> &expiresAt,
                                                              const QDateTime &serverTimeNow);

// A note's creation time in local time, as in "2025-03-07 9:05 PM";
// "Unknown" without one.
QString transientNoteDateTimeText(const std::optional<QDateTime> &at);

} // namespace np
