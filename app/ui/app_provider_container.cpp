/*
 * Keeps one process-wide pointer, null at first, that callers share; nothing here owns or deletes
 * the container.
 */
#include "app/ui/app_provider_container.h"

namespace np {
namespace {

ProviderContainer *&current()
{
    static ProviderContainer *container = nullptr;
    return container;
}

} // namespace

ProviderContainer *appProviderContainer()
{
    return current();
}

void setAppProviderContainer(ProviderContainer *container)
{
    current() = container;
}

} // namespace np
