#pragma once

#include "foundation/clock.h"
#include "foundation/timer_factory.h"
#include "platform/file_lock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace np {

// The shared consent line in memory. A file that exists but cannot be used
// reads as invalid(): not allowed, both epochs empty.
struct WindowsConsentState {
    bool allowed = false;
    QString consentEpoch;
    QString queueEpoch;

    static WindowsConsentState invalid() { return {}; }
    friend bool operator==(const WindowsConsentState &, const WindowsConsentState &) = default;
};

template<typename T>
using WindowsLockResult = FileLockResult<T>;

// The diagnostics files every copy of the application of one user shares, in
// the application-support directory: the consent line, the opt-out marker,
// one queue per login session and at most one pending native failure. It only
// reads, checks and writes files; every decision is the diagnostics
// service's, which runs these operations inside withLock. Nothing is cached:
// each operation reads the disk afresh. Apart from withLock no operation
// throws; each turns every error into its failure result.
//
// The file operations are synchronous: every read is bounded (80 bytes,
// 1 KiB, 32 KiB, 256 directory entries), so they are cheap enough for the
// event loop, and only the lock wait needs to give it back.
class WindowsDiagnosticsStore {
public:
    static constexpr std::chrono::milliseconds defaultLockWait{120};
    static constexpr qint64 maxConsentBytes = 80;
    static constexpr qint64 maxQueueBytes = 32768;
    static constexpr qint64 maxNativePendingBytes = 1024;
    static constexpr qint64 maxAgeSeconds = 604'800;
    static constexpr int maxQueueFiles = 32;
    static constexpr int maxWalkedEntries = 256;

    // Forms the paths; touches no file. sessionId is 0 to 65535.
    WindowsDiagnosticsStore(QString directory, int sessionId, Clock &clock = Clock::current(),
                            TimerFactory &timers = TimerFactory::current());

    const QString &directory() const { return m_directory; }
    int sessionId() const { return m_sessionId; }
    QString lockPath() const;
    QString consentPath() const;
    QString markerPath() const;
    QString legacyQueuePath() const;
    QString nativePendingPath() const;
    QString queueDirectory() const;
    // This copy's queue file: "s" + session id + ".json" in the queue directory.
    QString queueFilePath() const;

    // Runs the action under the store's lock file, trying every 25 ms until
    // `wait` has passed. The action's exception passes to the caller.
    template<typename T>
    QCoro::Task<WindowsLockResult<T>> withLock(std::function<QCoro::Task<T>()> action,
                                               std::chrono::milliseconds wait = defaultLockWait)
    {
        return withFileLock<T>(lockPath(), std::move(action), wait, *m_clock, *m_timers);
    }

    // None when there is no consent file.
    std::optional<WindowsConsentState> readConsent() const;
    bool writeConsent(const WindowsConsentState &state) const;

    // True when anything is at the marker path, and on any error.
    bool markerPresent() const;
    bool createMarker() const;
    bool removeMarker() const;

    // The queue's events for the queue epoch (empty when there is no usable
    // file), or none when it could not be read or repaired.
    std::optional<std::vector<nlohmann::ordered_json>> readQueue(const QString &queueEpoch) const;
    // An empty list deletes the file.
    bool writeQueue(const QString &queueEpoch, const std::vector<nlohmann::ordered_json> &events) const;
    // Deletes this copy's queue file when it exists; true when none is left.
    bool deleteQueueFile() const;
    bool pruneQueues() const;
    bool purgeQueues() const;

    std::optional<nlohmann::ordered_json> readNativePending(const QString &consentEpoch) const;
    bool writeNativePending(const QString &consentEpoch, const nlohmann::ordered_json &event) const;
    // With an event id, a pending file of another event is kept (true).
    bool deleteNativePending(const std::optional<QString> &eventId = std::nullopt) const;

    // 32 lower-case hexadecimal digits from a secure random source.
    static QString newEpoch();
    static bool isEpoch(QStringView text);

private:
    QString m_directory;
    int m_sessionId;
    Clock *m_clock;
    TimerFactory *m_timers;
};

} // namespace np
