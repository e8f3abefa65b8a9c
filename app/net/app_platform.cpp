/*
 * Keeps one process-wide pointer to the platform services, which it never deletes: the object must
 * outlive its use here or be cleared with null first.
 */
#include "app/net/app_platform.h"

#include <stdexcept>

namespace np {
namespace {

PlatformServices *g_services = nullptr;

} // namespace

PlatformServices &appPlatformServices()
{
    if (!g_services)
        throw std::logic_error("platform services are not set");
    return *g_services;
}

bool hasAppPlatformServices()
{
    return g_services != nullptr;
}

void setAppPlatformServices(PlatformServices *services)
{
    g_services = services;
}

} // namespace np
