#include "foundation/provider_element.h"

#include "foundation/spawn.h"

namespace np::detail {

ProviderElementBase::ProviderElementBase(std::uint64_t id, bool autoDispose)
    : id(id)
    , autoDispose(autoDispose)
{
}

ProviderElementBase::~ProviderElementBase() = default;

std::shared_ptr<const void> ProviderElementBase::stateSnapshot() const
{
    return nullptr;
}

void ProviderElementBase::notifySubscribers(const void *previous, const void *next)
{
    // A copy: callbacks may subscribe or unsubscribe. Elements are only ever
    // destroyed on a later turn, so this one outlives the loop.
    const auto current = subscribers;
    ++notifyDepth;
    for (const auto &subscriber : current) {
        if (subscriber->active)
            invokeReportingErrors([&] { subscriber->onChange(previous, next); });
    }
    --notifyDepth;
}

} // namespace np::detail
