#pragma once

#include "foundation/provider.h"

namespace np {

template<typename Key, typename T>
class ProviderFamily;

// One keyed instance of a family, as passed to read/watch/listen/invalidate:
// `patientProvider(patientId)`.
template<typename Key, typename T>
struct ProviderFamilyMember {
    using ValueType = T;
    const ProviderFamily<Key, T> *family;
    Key key;
};

// A global descriptor of values keyed by Key (ordered with <). Each key gets
// its own instance, created on demand and released (its value dropped, its
// onDispose callbacks run) on the event-loop turn after nothing watches,
// listens to or depends on it any more; an instance only read, never watched,
// is released the same way. Watching it again creates a new one.
template<typename Key, typename T>
class ProviderFamily {
public:
    using ValueType = T;
    using KeyType = Key;
    using Create = std::function<std::shared_ptr<T>(Ref &, const Key &)>;

    template<typename F>
    requires std::invocable<F &, Ref &, const Key &>
    explicit ProviderFamily(F create)
        : m_create(adapt(std::move(create)))
    {
    }
    ProviderFamily(const ProviderFamily &) = delete;
    ProviderFamily &operator=(const ProviderFamily &) = delete;

    ProviderFamilyMember<Key, T> operator()(Key key) const { return {this, std::move(key)}; }

    // Replaces the create function for every key of this family.
    template<typename F>
    requires std::invocable<F &, Ref &, const Key &> ProviderOverride overrideWith(F create)
    const { return ProviderOverride(this, std::make_shared<const Create>(adapt(std::move(create)))); }

    const Create &create() const { return m_create; }

private:
    template<typename F>
    static Create adapt(F create)
    {
        return [create = std::move(create)](Ref &ref, const Key &key) mutable {
            return detail::toSharedValue<T>(create(ref, key));
        };
    }

    Create m_create;
};

} // namespace np
