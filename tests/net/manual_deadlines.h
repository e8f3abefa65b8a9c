#pragma once

#include "app/net/deadline_timer.h"

#include <chrono>
#include <memory>
#include <vector>

namespace np::test {

// Replaces the network layer's deadlines while it lives: nothing expires on
// its own, the test fires deadlines by their duration.
class ManualDeadlines {
public:
    ManualDeadlines();
    ~ManualDeadlines();
    ManualDeadlines(const ManualDeadlines &) = delete;
    ManualDeadlines &operator=(const ManualDeadlines &) = delete;

    // Fires every armed, not yet cancelled deadline of this duration; returns
    // how many fired.
    int fire(std::chrono::milliseconds duration);
    int armed(std::chrono::milliseconds duration) const;

private:
    struct Entry {
        std::chrono::milliseconds duration;
        std::function<void()> onExpired;
        bool live = true;
    };
    std::vector<std::shared_ptr<Entry>> m_entries;
};

} // namespace np::test
