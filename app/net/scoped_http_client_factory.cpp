#include "app/net/scoped_http_client_factory.h"

#include <algorithm>
#include <vector>

namespace np {

namespace {

std::vector<const ScopedHttpClientFactory *> &clientFactoryKey()
{
    static std::vector<const ScopedHttpClientFactory *> scopes;
    return scopes;
}

} // namespace

ScopedHttpClientFactory::ScopedHttpClientFactory(Factory factory)
    : m_factory(std::move(factory))
{
    clientFactoryKey().push_back(this);
}

ScopedHttpClientFactory::~ScopedHttpClientFactory()
{
    auto &scopes = clientFactoryKey();
    scopes.erase(std::remove(scopes.begin(), scopes.end(), this), scopes.end());
}

ScopedHttpClientFactory::Factory ScopedHttpClientFactory::current()
{
    const auto &scopes = clientFactoryKey();
    return scopes.empty() ? Factory() : scopes.back()->m_factory;
}

} // namespace np
