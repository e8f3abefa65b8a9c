#pragma once

// Internal bookkeeping of ProviderContainer: one element per created provider
// (or family member) holding its value, its subscribers and its place in the
// dependency graph.

#include "foundation/microtask.h"
#include "foundation/provider_subscription.h"
#include "foundation/state_notifier.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace np {

class ProviderContainer;
class Ref;

namespace detail {

class ProviderElementBase;

struct ProviderSubscriber {
    ProviderContainer *container = nullptr;
    ProviderElementBase *element = nullptr;
    // Previous and next state, both set only for a notifier whose state (or
    // whole notifier) changed; watchers ignore them.
    std::function<void(const void *previous, const void *next)> onChange;
    bool active = true;
};

class ProviderElementBase {
public:
    ProviderElementBase(std::uint64_t id, bool autoDispose);
    virtual ~ProviderElementBase();
    ProviderElementBase(const ProviderElementBase &) = delete;
    ProviderElementBase &operator=(const ProviderElementBase &) = delete;

    virtual void buildValue(Ref &ref) = 0;
    virtual void releaseValue() = 0;
    // A copy of a notifier's current state, or nullptr for plain values.
    virtual std::shared_ptr<const void> stateSnapshot() const;

    // Calls the subscribers present now; a subscriber closed meanwhile is skipped.
    void notifySubscribers(const void *previous, const void *next);
    bool isUnused() const { return subscribers.empty() && dependents.empty(); }

    const std::uint64_t id;
    const bool autoDispose;
    bool hasValue = false;
    bool building = false;
    bool disposeScheduled = false;
    int notifyDepth = 0;
    std::set<ProviderElementBase *> dependencies; // what its create function watched
    std::set<ProviderElementBase *> dependents;   // who watched it
    std::vector<std::shared_ptr<ProviderSubscriber>> subscribers;
    std::vector<std::function<void()>> disposeCallbacks;
    std::vector<ProviderSubscription> ownedSubscriptions; // made by ref.listen
    std::function<void()> unregister;                     // removes it from its lookup table
};

template<typename T>
class ProviderElement final : public ProviderElementBase {
public:
    using Create = std::function<std::shared_ptr<T>(Ref &)>;

    ProviderElement(std::uint64_t id, bool autoDispose, Create create)
        : ProviderElementBase(id, autoDispose)
        , m_create(std::move(create))
    {
    }
    ~ProviderElement() override { ProviderElement::releaseValue(); }

    const std::shared_ptr<T> &value() const { return m_value; }

    void buildValue(Ref &ref) override;
    void releaseValue() override;
    std::shared_ptr<const void> stateSnapshot() const override;

private:
    void onStateChanged();

    Create m_create;
    std::shared_ptr<T> m_value;
    QMetaObject::Connection m_stateConnection;
    std::shared_ptr<const void> m_lastState;
};

template<typename T>
void ProviderElement<T>::buildValue(Ref &ref)
{
    auto value = m_create(ref);
    if (!value)
        throw std::logic_error("a provider's create function returned no value");
    m_value = std::move(value);
    if constexpr (StateNotifier<T>) {
        m_lastState = stateSnapshot();
        m_stateConnection =
            QObject::connect(m_value.get(), &T::stateChanged, m_value.get(), [this] { onStateChanged(); });
    }
}

template<typename T>
void ProviderElement<T>::releaseValue()
{
    QObject::disconnect(m_stateConnection);
    m_lastState.reset();
    auto released = std::move(m_value);
    if constexpr (std::derived_from<T, QObject>) {
        // Released from inside its own stateChanged(): the notifier is still
        // emitting, so it is deleted on a later turn instead of under itself.
        if (released && notifyDepth > 0 && released.use_count() == 1)
            scheduleMicrotask([released] {});
    }
}

template<typename T>
std::shared_ptr<const void> ProviderElement<T>::stateSnapshot() const
{
    if constexpr (StateNotifier<T>) {
        if (m_value)
            return std::make_shared<const NotifierState<T>>(m_value->state());
    }
    return nullptr;
}

template<typename T>
void ProviderElement<T>::onStateChanged()
{
    if constexpr (StateNotifier<T>) {
        const auto previous = m_lastState;
        const auto next = stateSnapshot();
        m_lastState = next;
        notifySubscribers(previous.get(), next.get());
    }
}

} // namespace detail
} // namespace np
