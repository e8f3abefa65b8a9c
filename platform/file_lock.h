#pragma once

#include "foundation/clock.h"
#include "foundation/timer_factory.h"
#include "platform/platform_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace np {

// An exclusive advisory lock on a whole file, held from tryTake until the
// object is destroyed. It is a flock, tied to the open file rather than to a
// process id written into the file, so a copy that crashes while holding it
// releases it with its last descriptor and nothing stale is left to clean up.
// The file is opened for appending (created with mode 0600 when missing) and
// is never written or deleted.
class NP_PLATFORM_EXPORT HeldFileLock {
public:
    HeldFileLock(HeldFileLock &&other) noexcept;
    HeldFileLock &operator=(HeldFileLock &&other) noexcept;
    HeldFileLock(const HeldFileLock &) = delete;
    HeldFileLock &operator=(const HeldFileLock &) = delete;
    ~HeldFileLock();

    // One attempt that never blocks: none when the file cannot be opened or
    // another open file description holds the lock (another process, or
    // another attempt in this one).
    static std::optional<HeldFileLock> tryTake(const QString &path);

private:
    explicit HeldFileLock(int descriptor);
    void release() noexcept;

    int m_descriptor = -1;
};

template<typename T>
struct FileLockResult {
    // The lock was obtained and the action ran to its end.
    bool acquired = false;
    std::optional<T> value;
};

// How far apart the attempts on a busy lock are.
inline constexpr std::chrono::milliseconds kFileLockRetryInterval{25};

// Runs the action while holding the lock on the file at path. A busy lock is
// tried again every kFileLockRetryInterval until `wait` has passed on the
// clock; then the action does not run and the result is not acquired. The lock
// is released when the action ends, also when it throws; its exception passes
// to the caller.
template<typename T>
QCoro::Task<FileLockResult<T>> withFileLock(QString path, std::function<QCoro::Task<T>()> action,
                                            std::chrono::milliseconds wait, Clock &clock,
                                            TimerFactory &timers)
{
    const auto deadline = clock.elapsed() + wait;
    auto held = HeldFileLock::tryTake(path);
    while (!held.has_value()) {
        if (clock.elapsed() >= deadline) {
            co_return FileLockResult<T>{};
        }
        auto pause = timers.sleep(kFileLockRetryInterval);
        co_await std::move(pause);
        held = HeldFileLock::tryTake(path);
    }
    auto running = action();
    T value = co_await std::move(running);
    FileLockResult<T> result{true, std::move(value)};
    co_return result;
}

} // namespace np
