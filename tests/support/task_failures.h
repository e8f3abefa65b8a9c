#pragma once

#include "tests/support/run_task.h"

#include <QCoro/QCoroTask>

#include <exception>

namespace np::test {

// What a task failed with; null when it succeeded.
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Whether `error` is an E (null is nothing).
template<typename E>
bool failedWith(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace np::test
