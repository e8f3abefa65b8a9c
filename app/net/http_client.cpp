/*
 * Turns each verb helper into one call of the virtual send, so an implementation supplies only
 * that. The braces fill HttpRequest in field order (method, URL, body, options) and leave
 * bodyDevice null; a body read from a device must therefore go through send directly.
 */
#include "app/net/http_client.h"

namespace np {

HttpClient::~HttpClient() = default;

QCoro::Task<HttpResponse> HttpClient::get(QUrl url, HttpRequestOptions options)
{
    return send({"GET", std::move(url), {}, std::move(options)});
}

QCoro::Task<HttpResponse> HttpClient::post(QUrl url, QByteArray body, HttpRequestOptions options)
{
    return send({"POST", std::move(url), std::move(body), std::move(options)});
}

QCoro::Task<HttpResponse> HttpClient::put(QUrl url, QByteArray body, HttpRequestOptions options)
{
    return send({"PUT", std::move(url), std::move(body), std::move(options)});
}

QCoro::Task<HttpResponse> HttpClient::patch(QUrl url, QByteArray body, HttpRequestOptions options)
{
    return send({"PATCH", std::move(url), std::move(body), std::move(options)});
}

QCoro::Task<HttpResponse> HttpClient::deleteResource(QUrl url, HttpRequestOptions options)
{
    // The empty body lets NetworkAccessHttpClient use QNAM's own deleteResource instead of a
    // custom request.
    return send({"DELETE", std::move(url), {}, std::move(options)});
}

} // namespace np
