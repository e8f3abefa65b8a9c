#pragma once

#include <exception>
#include <optional>
#include <utility>

namespace np {

// A value that is being fetched: still loading, arrived, or failed. The
// profile, the available roles and the feature flags are all held this way,
// so screens can tell "nothing yet" from "nothing there".
template<typename T>
class AsyncValue {
public:
    enum class Status { loading, data, error };

    static AsyncValue loading() { return AsyncValue(Status::loading, std::nullopt, nullptr); }
    static AsyncValue data(T value) { return AsyncValue(Status::data, std::move(value), nullptr); }
    static AsyncValue error(std::exception_ptr error)
    {
        return AsyncValue(Status::error, std::nullopt, std::move(error));
    }

    Status status() const { return m_status; }
    bool isLoading() const { return m_status == Status::loading; }
    bool hasData() const { return m_status == Status::data; }
    bool hasError() const { return m_status == Status::error; }

    // Present exactly while the status is data.
    const std::optional<T> &value() const { return m_value; }
    // Set exactly while the status is error.
    const std::exception_ptr &errorValue() const { return m_error; }

    bool operator==(const AsyncValue &other) const = default;

private:
    AsyncValue(Status status, std::optional<T> value, std::exception_ptr error)
        : m_status(status)
        , m_value(std::move(value))
        , m_error(std::move(error))
    {
    }

    Status m_status = Status::loading;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

} // namespace np
