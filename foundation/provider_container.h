#pragma once

#include "foundation/provider_element.h"
#include "foundation/provider_override.h"
#include "foundation/provider_subscription.h"
#include "foundation/ref.h"
#include "foundation/state_notifier.h"

#include <QObject>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace np {

template<typename T>
class Provider;
template<typename Key, typename T>
class ProviderFamily;
template<typename Key, typename T>
struct ProviderFamilyMember;

// Holds the values of providers for one application (or one test). Single
// threaded: use it from the UI thread only.
//
// Ownership: the container owns every value it created (shared_ptr) and drops
// it when the provider is invalidated, when a family member is released, or
// when the container is destroyed (dependents before what they depend on).
// QObject notifiers are plain shared_ptr values with no parent; whoever hands
// one to QML must mark it QQmlEngine::CppOwnership so the JavaScript collector
// never deletes it. Subscriptions own nothing but their registration.
// Callbacks (watchers, listeners, onDispose) must not destroy the container;
// whatever they throw goes to the unhandled-error handler.
//
// "Provider" below means a Provider<T> or a family member `family(key)`.
class ProviderContainer {
public:
    explicit ProviderContainer(std::vector<ProviderOverride> overrides = {});
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer &) = delete;
    ProviderContainer &operator=(const ProviderContainer &) = delete;

    // The current value, created on first use. Throws what the create function
    // threw; a failed creation is tried again on the next read.
    template<typename P>
    std::shared_ptr<typename P::ValueType> read(const P &provider);

    // Creates the value when needed and keeps it alive while the subscription
    // is held. onChange runs after the value was recreated (invalidation of it
    // or of a dependency) and, for notifiers, after each stateChanged().
    template<typename P>
    ProviderSubscription watch(const P &provider, std::function<void()> onChange = {});

    // For notifier providers: listener(previous, next) with the state values,
    // on each stateChanged() and when the notifier is recreated.
    template<typename P, typename Listener>
    ProviderSubscription listen(const P &provider, Listener listener);

    // Drops the value and every value that depends on it. Values that someone
    // watches or listens to are recreated at once and their subscribers told;
    // the rest are recreated on their next read. Does nothing when the value
    // was never created. Must not be called from a create function.
    template<typename P>
    void invalidate(const P &provider);
    template<typename Key, typename T>
    void invalidate(const ProviderFamily<Key, T> &family); // every live member

    // Whether the value currently exists (for tests and diagnostics).
    template<typename P>
    bool exists(const P &provider) const;

    // How many providers and family members the container holds now,
    // including those whose release is still pending (for tests and
    // diagnostics: a count that keeps growing is a member nobody releases).
    std::size_t size() const { return m_elements.size(); }

private:
    friend class Ref;
    friend class ProviderSubscription;

    struct FamilyTableBase {
        virtual ~FamilyTableBase() = default;
    };
    template<typename Key>
    struct FamilyTable final : FamilyTableBase {
        std::map<Key, detail::ProviderElementBase *> members;
    };

    template<typename T>
    detail::ProviderElement<T> &elementFor(const Provider<T> &provider);
    template<typename Key, typename T>
    detail::ProviderElement<T> &elementFor(const ProviderFamilyMember<Key, T> &member);
    template<typename T>
    detail::ProviderElementBase *findElement(const Provider<T> &provider) const;
    template<typename Key, typename T>
    detail::ProviderElementBase *findElement(const ProviderFamilyMember<Key, T> &member) const;

    std::shared_ptr<const void> overrideFor(const void *descriptor) const;
    detail::ProviderElementBase &adopt(std::unique_ptr<detail::ProviderElementBase> element);
    std::uint64_t nextId() { return m_nextId++; }

    void ensureBuilt(detail::ProviderElementBase &element);
    ProviderSubscription subscribe(detail::ProviderElementBase &element,
                                   std::function<void(const void *, const void *)> onChange);
    void unsubscribe(detail::ProviderSubscriber &subscriber);
    void addDependency(detail::ProviderElementBase &dependent, detail::ProviderElementBase &dependency);
    void invalidateElement(detail::ProviderElementBase &element);
    void teardown(detail::ProviderElementBase &element);
    void teardownWithDependents(detail::ProviderElementBase &element);
    void scheduleDisposalIfUnused(detail::ProviderElementBase &element);
    void disposeIfUnused(std::uint64_t id);

    std::map<const void *, std::shared_ptr<const void>> m_overrides;
    std::map<const void *, detail::ProviderElementBase *> m_singles;
    std::map<const void *, std::unique_ptr<FamilyTableBase>> m_families;
    std::map<std::uint64_t, std::unique_ptr<detail::ProviderElementBase>> m_elements;
    std::uint64_t m_nextId = 1;
    bool m_destroying = false;
    // Receives the queued release checks; destroying it drops those still pending.
    std::unique_ptr<QObject> m_context;
};

// ---- templates ----

template<typename P>
std::shared_ptr<typename P::ValueType> ProviderContainer::read(const P &provider)
{
    auto &element = elementFor(provider);
    ensureBuilt(element);
    auto value = element.value();
    scheduleDisposalIfUnused(element);
    return value;
}

template<typename P>
ProviderSubscription ProviderContainer::watch(const P &provider, std::function<void()> onChange)
{
    auto &element = elementFor(provider);
    auto subscription = subscribe(element, [onChange = std::move(onChange)](const void *, const void *) {
        if (onChange)
            onChange();
    });
    ensureBuilt(element); // on failure the subscription unsubscribes as it unwinds
    return subscription;
}

template<typename P, typename Listener>
ProviderSubscription ProviderContainer::listen(const P &provider, Listener listener)
{
    using T = typename P::ValueType;
    static_assert(StateNotifier<T>, "listen() needs a notifier: a QObject with state() and stateChanged()");
    using State = NotifierState<T>;
    static_assert(std::invocable<Listener &, const State &, const State &>,
                  "the listener takes (const State &previous, const State &next)");
    auto &element = elementFor(provider);
    auto subscription =
        subscribe(element, [listener = std::move(listener)](const void *previous, const void *next) mutable {
            if (previous && next)
                listener(*static_cast<const State *>(previous), *static_cast<const State *>(next));
        });
    ensureBuilt(element);
    return subscription;
}

template<typename P>
void ProviderContainer::invalidate(const P &provider)
{
    if (auto *element = findElement(provider))
        invalidateElement(*element);
}

template<typename Key, typename T>
void ProviderContainer::invalidate(const ProviderFamily<Key, T> &family)
{
    const auto found = m_families.find(&family);
    if (found == m_families.end())
        return;
    std::vector<detail::ProviderElementBase *> members;
    for (const auto &[key, element] : static_cast<FamilyTable<Key> &>(*found->second).members)
        members.push_back(element);
    // Elements are destroyed only on a later turn, so these stay valid throughout.
    for (auto *element : members)
        invalidateElement(*element);
}

template<typename P>
bool ProviderContainer::exists(const P &provider) const
{
    const auto *element = findElement(provider);
    return element && element->hasValue;
}

template<typename T>
detail::ProviderElementBase *ProviderContainer::findElement(const Provider<T> &provider) const
{
    const auto found = m_singles.find(&provider);
    return found == m_singles.end() ? nullptr : found->second;
}

template<typename Key, typename T>
detail::ProviderElementBase *ProviderContainer::findElement(const ProviderFamilyMember<Key, T> &member) const
{
    const auto table = m_families.find(member.family);
    if (table == m_families.end())
        return nullptr;
    const auto &members = static_cast<const FamilyTable<Key> &>(*table->second).members;
    const auto found = members.find(member.key);
    return found == members.end() ? nullptr : found->second;
}

template<typename T>
detail::ProviderElement<T> &ProviderContainer::elementFor(const Provider<T> &provider)
{
    if (auto *found = findElement(provider))
        return static_cast<detail::ProviderElement<T> &>(*found);
    using Create = typename Provider<T>::Create;
    Create create = provider.create();
    if (const auto replacement = overrideFor(&provider))
        create = *std::static_pointer_cast<const Create>(replacement);
    auto &element = adopt(
        std::make_unique<detail::ProviderElement<T>>(nextId(), provider.autoDispose(), std::move(create)));
    const void *descriptor = &provider;
    m_singles.emplace(descriptor, &element);
    element.unregister = [this, descriptor] { m_singles.erase(descriptor); };
    return static_cast<detail::ProviderElement<T> &>(element);
}

template<typename Key, typename T>
detail::ProviderElement<T> &ProviderContainer::elementFor(const ProviderFamilyMember<Key, T> &member)
{
    if (auto *found = findElement(member))
        return static_cast<detail::ProviderElement<T> &>(*found);
    auto &slot = m_families[member.family];
    if (!slot)
        slot = std::make_unique<FamilyTable<Key>>();
    auto &table = static_cast<FamilyTable<Key> &>(*slot);

    using FamilyCreate = typename ProviderFamily<Key, T>::Create;
    FamilyCreate familyCreate = member.family->create();
    if (const auto replacement = overrideFor(member.family))
        familyCreate = *std::static_pointer_cast<const FamilyCreate>(replacement);
    auto create = [familyCreate = std::move(familyCreate), key = member.key](Ref &ref) {
        return familyCreate(ref, key);
    };
    auto &element = adopt(std::make_unique<detail::ProviderElement<T>>(nextId(), true, std::move(create)));
    table.members.emplace(member.key, &element);
    element.unregister = [&table, key = member.key] { table.members.erase(key); };
    return static_cast<detail::ProviderElement<T> &>(element);
}

template<typename P>
std::shared_ptr<typename P::ValueType> Ref::watch(const P &provider)
{
    auto &dependency = m_container.elementFor(provider);
    m_container.ensureBuilt(dependency);
    m_container.addDependency(m_element, dependency);
    return dependency.value();
}

template<typename P>
std::shared_ptr<typename P::ValueType> Ref::read(const P &provider)
{
    return m_container.read(provider);
}

template<typename P, typename Listener>
void Ref::listen(const P &provider, Listener listener)
{
    m_element.ownedSubscriptions.push_back(m_container.listen(provider, std::move(listener)));
}

} // namespace np
