#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace np {

// What the server says about the caller's request budget.
struct RateLimitInfo {
    qint64 limit = 0;
    qint64 remaining = 0;
    QDateTime resetAt; // local time

    // "RateLimitInfo(limit: 100, remaining: 5, resetAt: 2026-01-01 10:00:00.000)"
    QString toString() const;
    bool operator==(const RateLimitInfo &other) const = default;
};

// Reads the rate-limit headers of every answer and tells its listeners when
// the budget is nearly spent (at most a tenth left, but not none).
class RateLimitMonitor {
public:
    using Listener = std::function<void(const RateLimitInfo &)>;
    using ListenerId = std::uint64_t;

    // "x-ratelimit-limit", "x-ratelimit-remaining" and "x-ratelimit-reset"
    // (seconds since the epoch); none unless all three are integers. Names
    // are matched without regard to case.
    static std::optional<RateLimitInfo> extractRateLimitInfo(const QMap<QByteArray, QByteArray> &headers);

    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);
    std::size_t listenerCount() const { return m_listeners.size(); }

    // Tells every listener, in order, when the headers show a nearly spent
    // budget. A listener that fails is skipped; listeners added or removed
    // meanwhile take effect from the next answer.
    void check(const QMap<QByteArray, QByteArray> &headers) const;

private:
    std::vector<std::pair<ListenerId, Listener>> m_listeners;
    ListenerId m_nextId = 1;
};

} // namespace np
