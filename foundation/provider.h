#pragma once

#include "foundation/provider_container.h"
#include "foundation/provider_override.h"
#include "foundation/ref.h"

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>

namespace np {

namespace detail {

// Lets create functions return shared_ptr<T>, unique_ptr<T> or a T by value.
template<typename T, typename Result>
std::shared_ptr<T> toSharedValue(Result &&result)
{
    if constexpr (std::is_convertible_v<Result, std::shared_ptr<T>>)
        return std::shared_ptr<T>(std::forward<Result>(result));
    else
        return std::make_shared<T>(std::forward<Result>(result));
}

} // namespace detail

// Whether a provider's value stays until invalidated or is released (its
// onDispose callbacks run) on the event-loop turn after nothing watches,
// listens to or depends on it any more, as a family member is.
enum class ProviderLifetime { keepAlive, autoDispose };

// A global descriptor of one value, created on demand by each ProviderContainer
// and kept until invalidated or until the container goes:
//
//   inline const Provider<AuthService> authServiceProvider(
//       [](Ref &ref) { return std::make_shared<AuthService>(*ref.watch(httpClientProvider)); });
//
// The descriptor is identified by its address, so it is neither copied nor moved.
// The container owns the value (shared_ptr); callers that keep a copy keep a
// value the container may already have dropped.
template<typename T>
class Provider {
public:
    using ValueType = T;
    using Create = std::function<std::shared_ptr<T>(Ref &)>;

    template<typename F>
    requires std::invocable<F &, Ref &>
    explicit Provider(F create, ProviderLifetime lifetime = ProviderLifetime::keepAlive)
        : m_create(adapt(std::move(create)))
        , m_lifetime(lifetime)
    {
    }
    Provider(const Provider &) = delete;
    Provider &operator=(const Provider &) = delete;

    template<typename F>
    requires std::invocable<F &, Ref &> ProviderOverride overrideWith(F create)
    const { return ProviderOverride(this, std::make_shared<const Create>(adapt(std::move(create)))); }

    ProviderOverride overrideWithValue(std::shared_ptr<T> value) const
    {
        return overrideWith([value](Ref &) { return value; });
    }

    const Create &create() const { return m_create; }
    bool autoDispose() const { return m_lifetime == ProviderLifetime::autoDispose; }

private:
    template<typename F>
    static Create adapt(F create)
    {
        return
            [create = std::move(create)](Ref &ref) mutable { return detail::toSharedValue<T>(create(ref)); };
    }

    Create m_create;
    ProviderLifetime m_lifetime;
};

} // namespace np
