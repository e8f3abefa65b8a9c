#include "tests/net/manual_deadlines.h"

namespace np::test {

namespace {

class ManualDeadline final : public DeadlineTimer {
public:
    explicit ManualDeadline(std::shared_ptr<bool> live)
        : m_live(std::move(live))
    {
    }
    ~ManualDeadline() override { *m_live = false; }

private:
    std::shared_ptr<bool> m_live;
};

} // namespace

ManualDeadlines::ManualDeadlines()
{
    DeadlineTimer::setFactoryForTesting(
        [this](std::chrono::milliseconds duration, std::function<void()> onExpired) {
            auto entry = std::make_shared<Entry>(Entry{duration, std::move(onExpired)});
            m_entries.push_back(entry);
            // The handle only flips the entry's flag; the entry itself stays here.
            auto live = std::shared_ptr<bool>(entry, &entry->live);
            return std::unique_ptr<DeadlineTimer>(new ManualDeadline(live));
        });
}

ManualDeadlines::~ManualDeadlines()
{
    DeadlineTimer::setFactoryForTesting({});
}

int ManualDeadlines::fire(std::chrono::milliseconds duration)
{
    const auto entries = m_entries;
    int fired = 0;
    for (const auto &entry : entries) {
        if (!entry->live || entry->duration != duration)
            continue;
        entry->live = false;
        auto callback = entry->onExpired;
        callback();
        ++fired;
    }
    return fired;
}

int ManualDeadlines::armed(std::chrono::milliseconds duration) const
{
    int count = 0;
    for (const auto &entry : m_entries)
        count += entry->live && entry->duration == duration ? 1 : 0;
    return count;
}

} // namespace np::test
