/*
 * Measures how long each reference has been seen processing and reports a run once, when it
 * reaches the stall threshold. Time comes solely from the instants passed in, so a run advances
 * when it is observed and not by a timer. Entries sit in a small vector searched in order, and
 * finishing or evicting one loses its run start and its reported mark.
 */
#include "app/ambient/diagnostic_progress_tracker.h"

#include <algorithm>

namespace np {

std::optional<std::chrono::milliseconds>
DiagnosticProgressTracker::observeProcessing(const QString &reference, const QDateTime &instant)
{
    const qint64 now = instant.toMSecsSinceEpoch();
    auto entry = find(reference);
    if (entry != m_entries.end()) {
        // A clock set back, or a silence long enough that the work may have
        // moved on unseen, means this run was not watched throughout.
        const qint64 sinceLast = now - entry->lastObservationMs;
        // A gap of exactly 30000 ms continues the run, while 30001 ms restarts it. Clearing the
        // mark lets the new run report its own stall.
        if (sinceLast < 0 || sinceLast > kObservationGap.count()) {
            entry->runStartMs = now;
            entry->reported = false;
        }
    } else {
        if (std::ssize(m_entries) >= kCapacity) {
            // min_element keeps the first of equal observations, the one inserted first.
            const auto oldest =
                std::min_element(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) {
                    return a.lastObservationMs < b.lastObservationMs;
                });
            m_entries.erase(oldest);
        }
        // Appending or erasing can invalidate iterators, so entry is taken again afterwards.
        m_entries.push_back({reference, now, now, false});
        entry = std::prev(m_entries.end());
    }
    // This must follow the gap test, which needs the previous observation.
    entry->lastObservationMs = now;

    const std::chrono::milliseconds duration(now - entry->runStartMs);
    // With observations every 30 seconds from 0, the one at 120 seconds returns 120000 ms and the
    // one at 150 seconds returns none.
    if (duration < kStallThreshold || entry->reported)
        return std::nullopt;
    entry->reported = true;
    return duration;
}

bool DiagnosticProgressTracker::finish(const QString &reference)
{
    const auto entry = find(reference);
    if (entry == m_entries.end())
        return false;
    m_entries.erase(entry);
    return true;
}

bool DiagnosticProgressTracker::isTracking(const QString &reference) const
{
    return find(reference) != m_entries.end();
}

void DiagnosticProgressTracker::clear()
{
    m_entries.clear();
}

std::vector<DiagnosticProgressTracker::Entry>::iterator
DiagnosticProgressTracker::find(const QString &reference)
{
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [&](const Entry &entry) { return entry.reference == reference; });
}

std::vector<DiagnosticProgressTracker::Entry>::const_iterator
DiagnosticProgressTracker::find(const QString &reference) const
{
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [&](const Entry &entry) { return entry.reference == reference; });
}

} // namespace np
