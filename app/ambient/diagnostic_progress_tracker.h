#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace np {

// Notices server work that stays in processing too long, so that its owner
// records one "stalled" event per run and no more. Work is named by a text
// reference (an operation or generation id); the owner feeds it an
// observation whenever a poll finds the work still processing, with the
// current UTC time. Knows nothing of HTTP or diagnostics.
class DiagnosticProgressTracker {
public:
    static constexpr std::chrono::milliseconds kStallThreshold{120'000};
    // A longer silence between observations means the run was not watched
    // throughout, so it starts over.
    static constexpr std::chrono::milliseconds kObservationGap{30'000};
    static constexpr int kCapacity = 64;

    // The run's duration the first time it reaches the stall threshold,
    // otherwise none. An observation earlier than the last one, or more than
    // the gap after it, opens a new run. A new reference at capacity evicts
    // the one observed longest ago (the first inserted on a tie).
    std::optional<std::chrono::milliseconds> observeProcessing(const QString &reference,
                                                               const QDateTime &instant);
    // Forgets the reference; true when it was being tracked.
    bool finish(const QString &reference);
    bool isTracking(const QString &reference) const;
    void clear();

private:
    struct Entry {
        QString reference;
        qint64 runStartMs = 0;
        qint64 lastObservationMs = 0;
        bool reported = false;
    };

    std::vector<Entry>::iterator find(const QString &reference);
    std::vector<Entry>::const_iterator find(const QString &reference) const;

    // In insertion order, so the oldest of equal observations goes first.
    std::vector<Entry> m_entries;
};

} // namespace np
