#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <vector>

namespace np {

// A moment at which features drop what they keep on the device for the
// person or persona being left. The one who publishes it includes none of
// them: each feature subscribes its own checks, deletions and resets, and the
// publisher awaits what they do before it goes on. Subscribers run in the
// order they subscribed.
class CleanUpEvent {
public:
    // Whether the feature holds work that leaving would strand.
    using PendingCheck = std::function<QCoro::Task<bool>()>;
    // Deletes what the feature keeps; throws when something could not go.
    using Deletion = std::function<QCoro::Task<>()>;
    // Drops what the feature loaded, so that it loads again when next used.
    using Reset = std::function<void()>;

    void subscribePendingCheck(PendingCheck check);
    void subscribeDeletion(Deletion deletion);
    void subscribeReset(Reset reset);

    const std::vector<Deletion> &deletions() const { return m_deletions; }

    // Asks the checks one after another; true at the first that finds work
    // pending, without asking the rest.
    QCoro::Task<bool> anyPending() const;
    void resetAll() const;

    // Starts every deletion before the first wait and lets each run to its
    // end even when another fails, so whatever can be deleted is; then
    // throws the first failure, in the order they failed. A deletion that
    // fails before it returns a task counts like any other.
    static QCoro::Task<> deleteAll(std::vector<Deletion> deletions);

private:
    std::vector<PendingCheck> m_pendingChecks;
    std::vector<Deletion> m_deletions;
    std::vector<Reset> m_resets;
};

} // namespace np
