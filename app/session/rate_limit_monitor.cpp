/*
 * Reads three rate-limit headers from an answer and warns listeners when little of the budget is
 * left. check calls extractRateLimitInfo, which gives nothing unless the three numbers and the
 * date are usable, then applies the threshold and calls the listeners in the order they were
 * added.
 */
#include "app/session/rate_limit_monitor.h"

#include "foundation/debug_print.h"
#include "foundation/error_scope.h"

#include <algorithm>

namespace np {
namespace {

// By exact name, then in lower case, then the first whose lower-cased name
// matches; an empty value counts as missing.
std::optional<qint64> integerHeader(const QMap<QByteArray, QByteArray> &headers, const QByteArray &name)
{
    std::optional<QByteArray> value;
    // The name must be passed in lower case, because the loop below compares lower-cased keys with
    // it as it stands. The first match decides, even when its value turns out to be blank.
    if (const auto exact = headers.constFind(name); exact != headers.constEnd()) {
        value = *exact;
    } else if (const auto lower = headers.constFind(name.toLower()); lower != headers.constEnd()) {
        value = *lower;
    } else {
        for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
            if (it.key().toLower() == name) {
                value = it.value();
                break;
            }
        }
    }
    if (!value)
        return std::nullopt;
    const QByteArray trimmed = value->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The whole trimmed value must be one decimal integer: " 100 " gives 100, while "12.5" or
    // "100, 100" counts as missing.
    bool ok = false;
    const qint64 number = trimmed.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

} // namespace

QString RateLimitInfo::toString() const
{
    return QStringLiteral("RateLimitInfo(limit: %1, remaining: %2, resetAt: %3)")
        .arg(QString::number(limit), QString::number(remaining),
             resetAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
}

std::optional<RateLimitInfo>
RateLimitMonitor::extractRateLimitInfo(const QMap<QByteArray, QByteArray> &headers)
{
    const auto limit = integerHeader(headers, QByteArrayLiteral("x-ratelimit-limit"));
    const auto remaining = integerHeader(headers, QByteArrayLiteral("x-ratelimit-remaining"));
    const auto reset = integerHeader(headers, QByteArrayLiteral("x-ratelimit-reset"));
    if (!limit || !remaining || !reset)
        return std::nullopt;
    // A reset instant beyond what a date can hold is no information, not a
    // reason to fail the answer it came with.
    const QDateTime resetAt = QDateTime::fromSecsSinceEpoch(*reset, Qt::UTC).toLocalTime();
    if (!resetAt.isValid())
        return std::nullopt;
    return RateLimitInfo{*limit, *remaining, resetAt};
}

RateLimitMonitor::ListenerId RateLimitMonitor::addListener(Listener listener)
{
    // Ids only count up, so one that was removed is not given to a later listener.
    const ListenerId id = m_nextId++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void RateLimitMonitor::removeListener(ListenerId id)
{
    // An unknown id, or one already removed, changes nothing.
    std::erase_if(m_listeners, [id](const auto &entry) { return entry.first == id; });
}

void RateLimitMonitor::check(const QMap<QByteArray, QByteArray> &headers) const
{
    const auto info = extractRateLimitInfo(headers);
    if (!info)
        return;
    // A spent budget is not "nearly spent": listeners hear nothing at zero.
    if (info->remaining == 0)
        return;
    // Divided as doubles, since integer division would turn 11 of 100 into 0. With a limit of 100,
    // 10 remaining gives 0.1 and listeners are told; 11 gives 0.11 and they are not.
    if (static_cast<double>(info->remaining) / static_cast<double>(info->limit) > 0.1)
        return;
    // A copy: a listener may add or remove listeners while being told.
    const auto listeners = m_listeners;
    for (const auto &[id, listener] : listeners) {
        // Caught for each listener, so one failure neither stops the rest nor spoils the answer
        // being read.
        try {
            if (listener)
                listener(*info);
        } catch (...) {
            debugPrint(QStringLiteral("Rate limit: a listener failed → ")
                       + errorTypeName(std::current_exception()));
        }
    }
}

} // namespace np
