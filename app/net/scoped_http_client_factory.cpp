#include "app/net/scoped_http_client_factory.h"

#include <algorithm>
#include <vector>

namespace np {

namespace {

// The live scopes, innermost last; each takes itself out when it ends.
std::vector<const ScopedHttpClientFactory *> g_scopes;

} // namespace

ScopedHttpClientFactory::ScopedHttpClientFactory(Factory factory)
    : m_factory(std::move(factory))
{
    g_scopes.push_back(this);
}

ScopedHttpClientFactory::~ScopedHttpClientFactory()
{
    auto &scopes = g_scopes;
    scopes.erase(std::remove(scopes.begin(), scopes.end(), this), scopes.end());
}

ScopedHttpClientFactory::Factory ScopedHttpClientFactory::current()
{
    const auto &scopes = g_scopes;
    return scopes.empty() ? Factory() : scopes.back()->m_factory;
}

} // namespace np
