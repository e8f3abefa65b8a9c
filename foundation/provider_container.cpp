/*
 * Keeps the graph of provider elements: builds values on demand, records who depends on whom and
 * tears values down. The header's templates find or adopt an element, then come here to subscribe
 * and build. Dropping a value and dropping its element are separate steps: teardown empties an
 * element but leaves it registered, and outside the destructor only a queued disposeIfUnused
 * erases it. Invalidation runs in phases: collect dependents, snapshot, tear down, rebuild,
 * notify.
 */
#include "foundation/provider_container.h"

#include "foundation/spawn.h"

#include <QMetaObject>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace np {

using detail::ProviderElementBase;

ProviderContainer::ProviderContainer(std::vector<ProviderOverride> overrides)
    : m_context(std::make_unique<QObject>())
{
    for (auto &replacement : overrides)
        m_overrides[replacement.m_descriptor] = std::move(replacement.m_create);
}

ProviderContainer::~ProviderContainer()
{
    // Set before any teardown, so scheduleDisposalIfUnused returns early and never posts to the
    // context reset below.
    m_destroying = true;
    m_context.reset();
    // Newest first, and every element after whatever depends on it, so an
    // onDispose callback still finds its dependencies alive.
    for (auto it = m_elements.rbegin(); it != m_elements.rend(); ++it)
        teardownWithDependents(*it->second);
    m_elements.clear();
}

std::shared_ptr<const void> ProviderContainer::overrideFor(const void *descriptor) const
{
    const auto found = m_overrides.find(descriptor);
    return found == m_overrides.end() ? nullptr : found->second;
}

ProviderElementBase &ProviderContainer::adopt(std::unique_ptr<ProviderElementBase> element)
{
    auto &adopted = *element;
    m_elements.emplace(adopted.id, std::move(element));
    return adopted;
}

void ProviderContainer::ensureBuilt(ProviderElementBase &element)
{
    if (element.hasValue)
        return;
    // A create function builds what it watches from inside its own build. If A watches B and B
    // watches A, the second call for A finds building still set.
    if (element.building)
        throw std::logic_error("provider dependency cycle: a provider watches itself");
    element.building = true;
    Ref ref(*this, element);
    try {
        element.buildValue(ref);
    } catch (...) {
        element.building = false;
        teardown(element); // undo what the failed create function registered
        scheduleDisposalIfUnused(element);
        throw;
    }
    element.building = false;
    element.hasValue = true;
}

ProviderSubscription ProviderContainer::subscribe(ProviderElementBase &element,
                                                  std::function<void(const void *, const void *)> onChange)
{
    auto subscriber = std::make_shared<detail::ProviderSubscriber>();
    subscriber->container = this;
    subscriber->element = &element;
    subscriber->onChange = std::move(onChange);
    element.subscribers.push_back(subscriber);
    return ProviderSubscription(subscriber);
}

void ProviderContainer::unsubscribe(detail::ProviderSubscriber &subscriber)
{
    if (!subscriber.active)
        return;
    // notifySubscribers walks a copy of the list, so the erase below would not stop a call still
    // to come in that loop; this flag does.
    subscriber.active = false;
    ProviderElementBase &element = *subscriber.element;
    std::erase_if(element.subscribers, [&](const auto &candidate) { return candidate.get() == &subscriber; });
    scheduleDisposalIfUnused(element);
}

void ProviderContainer::addDependency(ProviderElementBase &dependent, ProviderElementBase &dependency)
{
    dependent.dependencies.insert(&dependency);
    dependency.dependents.insert(&dependent);
}

void ProviderContainer::invalidateElement(ProviderElementBase &root)
{
    if (root.building)
        throw std::logic_error("a provider was invalidated while it was being created");

    // The element and everything that depends on it, nearest first.
    std::vector<ProviderElementBase *> affected{&root};
    std::set<ProviderElementBase *> seen{&root};
    // Breadth-first, with seen keeping duplicates out: if B and C watch A and D watches both, the
    // result is A, then B and C, then D once.
    for (std::size_t i = 0; i < affected.size(); ++i) {
        for (auto *dependent : affected[i]->dependents) {
            if (seen.insert(dependent).second)
                affected.push_back(dependent);
        }
    }

    // Taken before any teardown, since releasing a notifier loses its state; previous[i] belongs
    // to affected[i].
    std::vector<std::shared_ptr<const void>> previous;
    previous.reserve(affected.size());
    for (auto *element : affected)
        previous.push_back(element->hasValue ? element->stateSnapshot() : nullptr);

    for (auto it = affected.rbegin(); it != affected.rend(); ++it)
        teardown(**it);

    // Someone is looking at these: recreate now, so listeners get the next state.
    for (auto *element : affected) {
        // A value may be back already, because rebuilding one element also builds the dependencies
        // it watches.
        if (element->subscribers.empty() || element->hasValue)
            continue;
        // One failure must not stop the other rebuilds. The failed element still notifies, with a
        // null next state: watch callbacks run, listen callbacks are skipped.
        try {
            ensureBuilt(*element);
        } catch (...) {
            reportUnhandledError(std::current_exception());
        }
    }

    for (std::size_t i = 0; i < affected.size(); ++i) {
        ProviderElementBase &element = *affected[i];
        if (element.subscribers.empty())
            continue;
        const auto next = element.hasValue ? element.stateSnapshot() : nullptr;
        element.notifySubscribers(previous[i].get(), next.get());
    }

    for (auto *element : affected)
        scheduleDisposalIfUnused(*element);
}

// The order matters: onDispose callbacks run while the value and the dependency links are still in
// place, then listening stops, the links are cut and the value goes last. Each list is moved out
// before it is walked, so a callback can't change it under the loop.
void ProviderContainer::teardown(ProviderElementBase &element)
{
    element.hasValue = false;
    const auto callbacks = std::exchange(element.disposeCallbacks, {});
    for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it)
        invokeReportingErrors(*it);
    std::exchange(element.ownedSubscriptions, {}).clear();
    for (auto *dependency : std::exchange(element.dependencies, {})) {
        dependency->dependents.erase(&element);
        scheduleDisposalIfUnused(*dependency);
    }
    element.releaseValue();
}

void ProviderContainer::teardownWithDependents(ProviderElementBase &element)
{
    // Each nested teardown removes its element from this set, so the loop ends and begin() has to
    // be fetched anew every time.
    while (!element.dependents.empty())
        teardownWithDependents(**element.dependents.begin());
    teardown(element);
}

void ProviderContainer::scheduleDisposalIfUnused(ProviderElementBase &element)
{
    if (!element.autoDispose || element.disposeScheduled || m_destroying || !element.isUnused())
        return;
    // On a later turn, not now: a screen that closes one subscription and opens
    // the next in the same turn keeps the instance, and nothing is destroyed
    // under a callback that is still running.
    element.disposeScheduled = true;
    QMetaObject::invokeMethod(
        m_context.get(), [this, id = element.id] { disposeIfUnused(id); }, Qt::QueuedConnection);
}

void ProviderContainer::disposeIfUnused(std::uint64_t id)
{
    const auto found = m_elements.find(id);
    if (found == m_elements.end())
        return;
    ProviderElementBase &element = *found->second;
    // Cleared even when the element turns out to be in use again, or it could never be queued
    // later.
    element.disposeScheduled = false;
    if (!element.isUnused() || element.building)
        return;
    teardown(element);
    // The lookup table holds a raw pointer, so its entry must go before the element does.
    element.unregister();
    m_elements.erase(id);
}

} // namespace np
