#pragma once

#include "app/net/http_client.h"

#include <functional>

namespace np {

// While an instance lives, PinnedHttpClient::create returns what its factory
// makes instead of a pinned client, also inside the one-shot requests. Scopes
// nest; the innermost wins. The application installs none: this is how a
// test routes every client creation to a client of its own.
class ScopedHttpClientFactory {
public:
    using Factory = std::function<HttpClientPtr()>;

    explicit ScopedHttpClientFactory(Factory factory);
    ~ScopedHttpClientFactory();
    ScopedHttpClientFactory(const ScopedHttpClientFactory &) = delete;
    ScopedHttpClientFactory &operator=(const ScopedHttpClientFactory &) = delete;

    // The innermost live factory, or an empty function.
    static Factory current();

private:
    Factory m_factory;
};

} // namespace np
