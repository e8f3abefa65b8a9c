#pragma once

#include "app/net/http_client.h"
#include "app/net/pinned_http_client.h"

#include <memory>
#include <vector>

namespace np::test {

// A pinned client that records the options of what it sends and counts how
// often it is closed, the answer heads it received and the body pieces it has
// handed to streaming callers: handed out by a
// ScopedHttpClientFactory, it shows who closes the clients they made, lets a
// test wait until an answer's body has begun to arrive, and shows whether a
// caller read any of a body it refused.
class CountingClient final : public HttpClient {
public:
    QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        sent.push_back(request.options);
        HttpStreaming &streaming = request.options.streaming;
        streaming.onHead = [heads = m_heads,
                            seen = std::move(streaming.onHead)](const HttpResponseHead &head) {
            ++*heads;
            if (seen)
                seen(head);
        };
        if (streaming.onChunk) {
            streaming.onChunk = [chunks = m_chunks, seen = std::move(streaming.onChunk)](QByteArrayView chunk,
                                                                                         qint64 kept) {
                ++*chunks;
                seen(chunk, kept);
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
    // Pieces shown to the caller, the one it refused included.
    int chunks() const { return *m_chunks; }

    // The options of every request, in the order they were sent.
    std::vector<HttpRequestOptions> sent;
    int closes = 0;

private:
    std::shared_ptr<int> m_heads = std::make_shared<int>(0);
    std::shared_ptr<int> m_chunks = std::make_shared<int>(0);
    HttpClientPtr m_inner = createPinnedHttpClient();
};

} // namespace np::test
