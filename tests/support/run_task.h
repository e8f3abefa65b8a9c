#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace np::test {

// Runs a coroutine to completion on the current event loop and fails loudly
// when it does not finish in time, so a hung task fails its test instead of
// hanging the whole run. The deadline is real time on purpose: it only
// bounds how long a broken test can wait.
template<typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds deadline = std::chrono::seconds(20))
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto finish = [&]() {
        done = true;
        loop.quit();
    };
    auto wrapper = [&](QCoro::Task<T> inner) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                result.emplace(true);
            } else {
                result.emplace(co_await std::move(inner));
            }
        } catch (...) {
            error = std::current_exception();
        }
        finish();
    };
    auto running = wrapper(std::move(task));
    if (!done) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(deadline);
        loop.exec();
    }
    if (!done)
        throw std::runtime_error("coroutine did not finish before its deadline");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace np::test
