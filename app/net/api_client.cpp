#include "app/net/api_client.h"

#include "app/net/app_config.h"
#include "app/net/pinned_http_client.h"
#include "foundation/debug_print.h"
#include "foundation/ref.h"

#include <QUrl>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace np {
namespace {

const QByteArray kContentType = QByteArrayLiteral("Content-Type");

// The origin followed by the path, accepted only when it still names the
// origin: a path such as "@other.example/x" would otherwise move the
// request, and its token, to another host.
QUrl requestUrl(const QString &origin, const QString &path)
{
    const QUrl base(origin);
    const QUrl url(origin + path);
    const bool sameOrigin = url.isValid() && base.isValid() && url.scheme() == base.scheme()
                            && url.host() == base.host() && url.port() == base.port()
                            && url.userInfo().isEmpty();
    if (!sameOrigin || !(path.isEmpty() || path.startsWith(u'/') || path.startsWith(u'?'))) {
        debugPrint(u"ApiClient: refused a request path that leaves the API origin"_s);
        throw std::invalid_argument("request path leaves the API origin");
    }
    return url;
}

// Keys and values encoded in full, so no value can add a parameter of its own.
QString encodedQuery(const ApiRequest::Query &items)
{
    QStringList parts;
    parts.reserve(items.size());
    for (const auto &item : items)
        parts << QString::fromLatin1(QUrl::toPercentEncoding(item.first) + '='
                                     + QUrl::toPercentEncoding(item.second));
    return parts.join(u'&');
}

// A CR or LF in a header would end it there and start another one the caller
// never meant (Qt sends values as given); a NUL cuts it short on some
// servers. Such a request is refused whole rather than mended on the way.
void refuseBrokenHeaders(const HttpHeaders &headers)
{
    const auto broken = [](const QByteArray &text) {
        return text.contains('\r') || text.contains('\n') || text.contains('\0');
    };
    for (const auto &[name, value] : headers) {
        if (broken(name) || broken(value)) {
            debugPrint(u"ApiClient: refused a request header holding a line break or NUL"_s);
            throw std::invalid_argument("a request header holds CR, LF or NUL");
        }
    }
}

} // namespace

ApiClient::ApiClient(QString origin, HttpClientPtr client)
    : m_origin(std::move(origin))
    , m_client(std::move(client))
{
}

HttpRequest ApiClient::prepare(const ApiRequest &request, const std::optional<SecretText> &accessToken) const
{
    HttpRequest outgoing;
    outgoing.method = request.method;
    outgoing.url = requestUrl(m_origin, request.path);
    if (!request.query.isEmpty())
        outgoing.url.setQuery(encodedQuery(request.query), QUrl::StrictMode);
    outgoing.body = request.body;

    HttpHeaders &headers = outgoing.options.headers;
    if (accessToken)
        headers.append({kAuthorizationHeader, bearerAuthorization(*accessToken)});
    if (request.contentType)
        headers.append({kContentType, *request.contentType});
    for (const auto &header : request.headers) {
        if (header.first.compare(kAuthorizationHeader, Qt::CaseInsensitive) == 0)
            throw std::invalid_argument("a request names its own Authorization header");
        headers.append(header);
    }
    refuseBrokenHeaders(headers);
    outgoing.options.timeout = request.timeout;
    outgoing.options.bodyCap = request.bodyCap;
    outgoing.options.followRedirects = request.followRedirects;
    outgoing.options.abortTrigger = request.abortTrigger;
    outgoing.options.streaming = request.streaming;
    outgoing.options.sensitiveBody = request.sensitiveBody;
    return outgoing;
}

QCoro::Task<HttpResponse> ApiClient::send(ApiRequest request, std::optional<SecretText> accessToken) const
{
    // Everything is taken from this object before the first wait: the caller's
    // ApiClient may be a temporary.
    HttpRequest outgoing = prepare(request, accessToken);
    const HttpClientPtr client = m_client;
    if (!client)
        co_return co_await PinnedHttpClient::sendOnce(std::move(outgoing));
    co_return co_await client->send(std::move(outgoing));
}

const Provider<ApiClient> apiClientProvider([](Ref &) {
    return std::make_shared<ApiClient>(AppConfig::apiBaseUrl());
});

} // namespace np
