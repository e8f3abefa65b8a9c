#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace np::test {

namespace detail {

template<typename T>
struct RunTaskState {
    QEventLoop *loop = nullptr;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
};

// Owns the state through a parameter (copied into the frame), so a task that
// completes after its deadline writes into live memory, not a dead stack.
template<typename T>
QCoro::Task<void> completeInto(QCoro::Task<T> inner, std::shared_ptr<RunTaskState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(inner);
            state->result.emplace(true);
        } else {
            state->result.emplace(co_await std::move(inner));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop != nullptr)
        state->loop->quit();
}

} // namespace detail

// Runs a coroutine to completion on the current event loop and fails loudly
// when it does not finish in time, so a hung task fails its test instead of
// hanging the whole run. The deadline is real time on purpose: it only
// bounds how long a broken test can wait.
template<typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    auto state = std::make_shared<detail::RunTaskState<T>>();
    auto running = detail::completeInto<T>(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(deadline);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        throw std::runtime_error("coroutine did not finish before its deadline");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}

// Handles events until the condition holds; false when it still does not
// after the deadline. The deadline only bounds how long a broken test waits
// for something outside it (a loopback server, a bus), never time the code
// under test measures.
inline bool spinUntil(const std::function<bool()> &condition,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > deadline.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace np::test
