#pragma once

#include "app/net/http_request.h"
#include "app/net/http_response.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace np {

// The request interface every service talks to. A response of any status is
// returned; only transport failures raise (HttpTransportException and its
// CleartextHttpBlockedException). The owner closes the client; closing aborts
// what is in flight and refuses later requests.
class HttpClient {
public:
    virtual ~HttpClient();

    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
    virtual void close() = 0;
    virtual bool isClosed() const = 0;

    QCoro::Task<HttpResponse> get(QUrl url, HttpRequestOptions options = {});
    QCoro::Task<HttpResponse> post(QUrl url, QByteArray body, HttpRequestOptions options = {});
    QCoro::Task<HttpResponse> put(QUrl url, QByteArray body, HttpRequestOptions options = {});
    QCoro::Task<HttpResponse> patch(QUrl url, QByteArray body, HttpRequestOptions options = {});
    QCoro::Task<HttpResponse> deleteResource(QUrl url, HttpRequestOptions options = {});
};

using HttpClientPtr = std::shared_ptr<HttpClient>;

} // namespace np
