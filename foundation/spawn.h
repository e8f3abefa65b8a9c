#pragma once

#include <QCoro/QCoroTask>

#include <concepts>
#include <exception>
#include <functional>
#include <type_traits>

namespace np {

// Receives every error that escaped work nobody awaits (spawned coroutines,
// timer callbacks, provider listeners, queued calls). There is one for the
// whole process; start-up replaces the default with crash reporting.
using UnhandledErrorHandler = std::function<void(std::exception_ptr)>;

// Installs the process-wide handler and returns the previous one. An empty
// handler restores the default, which writes the error's type name (never its
// message, which may carry data) as a warning and lets the process continue.
UnhandledErrorHandler setUnhandledErrorHandler(UnhandledErrorHandler handler);

// Hands an error to the current handler. Never throws: a handler that throws
// is ignored, so reporting can never take the event loop down.
void reportUnhandledError(std::exception_ptr error) noexcept;

// Runs a callable, sending anything it throws to the handler. For callbacks
// invoked from the event loop, where an exception must not unwind through Qt.
void invokeReportingErrors(const std::function<void()> &callable) noexcept;

namespace detail {

template<typename T>
struct IsTask : std::false_type {
};
template<typename T>
struct IsTask<QCoro::Task<T>> : std::true_type {
};

// The coroutine frame owns the task (and, below, the callable that made it),
// so the work stays alive until it finishes even when the caller is gone.
template<typename T>
QCoro::Task<void> runSpawned(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUnhandledError(std::current_exception());
    }
}

template<typename Work>
QCoro::Task<void> runSpawnedWork(Work work)
{
    try {
        co_await work();
    } catch (...) {
        reportUnhandledError(std::current_exception());
    }
}

} // namespace detail

template<typename T>
concept CoroTask = detail::IsTask<std::remove_cvref_t<T>>::value;

template<typename F>
concept TaskFactory = std::invocable<F &> && CoroTask<std::invoke_result_t<F &>>;

// Starts work that nobody awaits. Its result is dropped; an escaping exception
// goes to the unhandled-error handler exactly once.
template<typename T>
void spawn(QCoro::Task<T> task)
{
    // The returned task is dropped on purpose: a QCoro frame whose task is gone
    // runs on and frees itself when it finishes.
    detail::runSpawned(std::move(task));
}

// As above, for a callable that returns a task. The callable is moved into
// the running frame, so a lambda's captures outlive every wait inside it.
// A callable that throws before returning its task is reported the same way.
template<TaskFactory Work>
void spawn(Work work)
{
    detail::runSpawnedWork(std::move(work));
}

} // namespace np
