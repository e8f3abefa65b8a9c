#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace np {

// A one-shot deadline on the event loop; destroying it cancels it. The one
// place the network layer arms a timer, so tests can fire deadlines by hand
// instead of waiting for them.
class DeadlineTimer {
public:
    using Factory =
        std::function<std::unique_ptr<DeadlineTimer>(std::chrono::milliseconds, std::function<void()>)>;

    virtual ~DeadlineTimer();

    static std::unique_ptr<DeadlineTimer> start(std::chrono::milliseconds duration,
                                                std::function<void()> onExpired);

    // An empty factory restores the event-loop timer.
    static void setFactoryForTesting(Factory factory);

protected:
    DeadlineTimer() = default;
};

} // namespace np
