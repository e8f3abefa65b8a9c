#pragma once

#include "app/net/http_client.h"
#include "app/net/pinned_http_client.h"

#include <memory>

namespace np::test {

// A pinned client that counts how often it is closed, and the answer heads
// it has handed to streaming callers: handed out by a ScopedHttpClientFactory,
// it shows who closes the clients they made, and lets a test wait until an
// answer's body has begun to arrive.
class CountingClient final : public HttpClient {
public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        HttpStreaming &streaming = request.options.streaming;
        if (streaming.onHead) {
            streaming.onHead = [heads = m_heads, seen = std::move(streaming.onHead)](const HttpResponseHead &head) {
                ++*heads;
                seen(head);
            };
        }
        const HttpClientPtr inner = m_inner;
        co_return co_await inner->send(std::move(request));
    }
    void close() override
    {
        ++closes;
        m_inner->close();
    }
    bool isClosed() const override { return m_inner->isClosed(); }

    int heads() const { return *m_heads; }

    int closes = 0;

private:
    std::shared_ptr<int> m_heads = std::make_shared<int>(0);
    HttpClientPtr m_inner = createPinnedHttpClient();
};

} // namespace np::test
