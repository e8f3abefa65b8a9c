#include "app/net/network_access_http_client.h"

#include "foundation/clock.h"
#include "foundation/secure_buffer.h"
#include "foundation/timer_factory.h"

#include "app/net/app_config.h"
#include "app/net/cleartext_blocking_http_overrides.h"
#include "app/net/cleartext_http_blocked_exception.h"
#include "app/net/http_body_buffer.h"
#include "app/net/http_transport_exception.h"
#include "app/net/object_store_loopback.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <stdexcept>

namespace np {

namespace {

using Kind = HttpTransportException::Kind;

// QNAM holds at most this much unread; the rest waits in the socket, so the
// cap is enforced while reading, not after everything has arrived.
constexpr qint64 readChunk = 64_KiB;

// A redirect that repeats a token may stay on its origin, and only this
// often: a server bouncing a request around never keeps it going.
constexpr int maxGuardedRedirects = 5;
// Any other request: enough for every sane chain, never an endless one.
constexpr int maxRedirects = 20;

// Proxies come from the process environment (https_proxy, no_proxy, ...).
class EnvironmentProxyFactory final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return systemProxyForQuery(query);
    }
};

struct ReplyState {
    ReplyState(qint64 cap, bool sensitive)
        : body(cap, sensitive)
        , cap(std::max<qint64>(0, cap))
    {
    }

    HttpBodyBuffer body;
    qint64 cap;
    std::optional<Kind> failure;
    // What a streaming callback threw; it wins over the abort it caused.
    std::exception_ptr callerFailure;
    bool headDelivered = false;
    // A redirect answer the client follows: its body is nobody's.
    bool redirecting = false;
    // The reply is done: nothing queued earlier calls the caller any more.
    bool ended = false;
};

// Removes the request's abort listener however the request ends.
class AbortSubscription {
public:
    AbortSubscription(std::shared_ptr<HttpAbortTrigger> trigger, std::function<void()> onAbort)
        : m_trigger(std::move(trigger))
    {
        if (m_trigger)
            m_id = m_trigger->addListener(std::move(onAbort));
    }
    ~AbortSubscription()
    {
        if (m_trigger)
            m_trigger->removeListener(m_id);
    }
    AbortSubscription(const AbortSubscription &) = delete;
    AbortSubscription &operator=(const AbortSubscription &) = delete;

private:
    std::shared_ptr<HttpAbortTrigger> m_trigger;
    HttpAbortTrigger::ListenerId m_id = 0;
};

// Resumes the awaiting coroutine from the event loop. A reply's signals can
// arrive while QNAM's network thread waits for the slot (encrypted() is
// delivered blocking), so the caller's code after a request, closing the
// client for instance, must not run inside them.
struct NextEventLoopTurn {
    QObject *context;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(
            context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

bool isNetworkLayerError(QNetworkReply::NetworkError error)
{
    // Below 200: connection, TLS and proxy failures. Content and server
    // errors (2xx, 4xx codes of QNetworkReply) are HTTP answers we return.
    return error != QNetworkReply::NoError && int(error) < 200;
}

bool carriesCredentials(const HttpHeaders &headers)
{
    return std::any_of(headers.begin(), headers.end(), [](const auto &header) {
        return header.first.compare("authorization", Qt::CaseInsensitive) == 0
               || header.first.compare("cookie", Qt::CaseInsensitive) == 0;
    });
}

bool isIdempotent(const QByteArray &method)
{
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE"
           || method == "OPTIONS";
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
           && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(443) == b.port(443);
}

QMap<QByteArray, QByteArray> responseHeaders(const QNetworkReply &reply)
{
    QMap<QByteArray, QByteArray> headers;
    for (const auto &[name, value] : reply.rawHeaderPairs()) {
        const QByteArray key = name.toLower();
        auto it = headers.find(key);
        if (it == headers.end())
            headers.insert(key, value);
        else
            *it += ", " + value;
    }
    return headers;
}

} // namespace

std::shared_ptr<NetworkAccessHttpClient> NetworkAccessHttpClient::create(Settings settings)
{
    return std::shared_ptr<NetworkAccessHttpClient>(new NetworkAccessHttpClient(std::move(settings)));
}

NetworkAccessHttpClient::NetworkAccessHttpClient(Settings settings)
    : m_settings(std::move(settings))
    , m_manager(std::make_unique<QNetworkAccessManager>())
{
    m_manager->setProxyFactory(new EnvironmentProxyFactory);
    m_manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

NetworkAccessHttpClient::~NetworkAccessHttpClient()
{
    m_idle.reset();
    // The last owner may let go while the manager still has work queued for
    // its own objects (the clean-up of a reply aborted moments ago); deleting
    // it on the next turn lets that work find them alive.
    m_manager.release()->deleteLater();
}

void NetworkAccessHttpClient::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_idle.reset();
    const auto replies = m_inFlight;
    for (QNetworkReply *reply : replies)
        reply->abort();
    m_manager->clearConnectionCache();
}

void NetworkAccessHttpClient::requestStarted()
{
    m_idle.reset();
}

void NetworkAccessHttpClient::requestFinished(QNetworkReply *reply)
{
    m_inFlight.remove(reply);
    if (m_inFlight.isEmpty() && m_settings.idleTimeout && !m_closed)
        m_idle = TimerFactory::current().startSingleShot(*m_settings.idleTimeout,
                                                         [this] { m_manager->clearConnectionCache(); });
}

QCoro::Task<HttpResponse> NetworkAccessHttpClient::send(HttpRequest request)
{
    // The client follows redirects itself, each hop an exchange of its own:
    // Qt 6.4 now and then fails a hop it follows on a new connection, and a
    // hop of our own starts the guard against a repeated POST afresh (the hop
    // is sent once; a dropped connection still ends it). A redirect repeats
    // the request's headers, so one that carries a token or cookie may only
    // stay on its own origin, and only a few times.
    const auto self = shared_from_this();
    const bool follow = request.options.followRedirects;
    const bool guarded = follow && carriesCredentials(request.options.headers);
    const int maxHops = guarded ? maxGuardedRedirects : maxRedirects;
    const QUrl origin = request.url;
    // The time-out covers the whole request, every hop of it.
    const std::optional<std::chrono::milliseconds> whole = request.options.timeout;
    const std::chrono::milliseconds started = Clock::current().elapsed();
    for (int hop = 0;; ++hop) {
        if (whole)
            request.options.timeout =
                std::max(std::chrono::milliseconds(0), *whole - (Clock::current().elapsed() - started));
        QCoro::Task<HttpResponse> exchange = self->sendOnce(request, follow);
        HttpResponse response = co_await std::move(exchange);
        const QByteArray location = response.headers.value("location");
        if (!follow || !isRedirectStatus(response.status) || location.isEmpty())
            co_return response;

        const QUrl next = request.url.resolved(QUrl::fromEncoded(location));
        if (CleartextBlockingHttpOverrides::isCleartextUri(next))
            throw CleartextHttpBlockedException(next);
        if (next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || next.host().isEmpty()
            || (guarded && !sameOrigin(next, origin)))
            throw HttpTransportException(Kind::RedirectRefused);
        if (hop >= maxHops)
            throw HttpTransportException(Kind::Network);

        // As browsers do: a 303 asks for the new resource with GET, and so do
        // 301 and 302 after a POST; 307 and 308 repeat the request as it was.
        const int status = response.status;
        if ((status == 303 && request.method != "HEAD")
            || ((status == 301 || status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.clear();
            request.bodyDevice.reset();
            request.options.headers.removeIf([](const auto &header) {
                return header.first.compare("content-type", Qt::CaseInsensitive) == 0;
            });
        } else if (request.bodyDevice) {
            request.bodyDevice->seek(0);
        }
        request.url = next;
    }
}

QCoro::Task<HttpResponse> NetworkAccessHttpClient::sendOnce(HttpRequest request, bool followingRedirects)
{
    // Keeps the manager, and so the reply, alive until this request is done.
    const auto self = shared_from_this();
    auto &options = request.options;

    if (m_closed)
        throw HttpTransportException(Kind::ClientClosed);
    if (CleartextBlockingHttpOverrides::isCleartextUri(request.url))
        throw CleartextHttpBlockedException(request.url);
    if (request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || request.url.host().isEmpty())
        throw std::invalid_argument("Only https URLs with a host can be requested");
    if (options.abortTrigger && options.abortTrigger->isAborted())
        throw HttpTransportException(Kind::Aborted);

    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : options.headers)
        networkRequest.setRawHeader(name, value);
    if (m_settings.sslConfiguration)
        networkRequest.setSslConfiguration(*m_settings.sslConfiguration);
    if (m_settings.objectStoreLoopback) {
        if (const std::optional<ObjectStoreLoopbackRoute> route = objectStoreLoopbackRoute(request.url)) {
            networkRequest.setUrl(route->url);
            networkRequest.setRawHeader("Host", route->hostHeader);
            networkRequest.setPeerVerifyName(route->peerVerifyName);
            QSslConfiguration ssl =
                m_settings.sslConfiguration.value_or(QSslConfiguration::defaultConfiguration());
            ssl.addCaCertificates(AppConfig::pinnedCertificates());
            networkRequest.setSslConfiguration(ssl);
        }
    }
    // Redirects are followed by send, never by Qt.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);

    requestStarted();
    QNetworkReply *raw = nullptr;
    if (request.method == "GET" && request.body.isEmpty())
        raw = m_manager->get(networkRequest);
    else if (request.method == "DELETE" && request.body.isEmpty())
        raw = m_manager->deleteResource(networkRequest);
    else if (request.bodyDevice) {
        networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, request.bodyDevice->size());
        raw = m_manager->sendCustomRequest(networkRequest, request.method, request.bodyDevice.get());
    } else
        raw = m_manager->sendCustomRequest(networkRequest, request.method, request.body);
    std::unique_ptr<QNetworkReply, QScopedPointerDeleteLater> reply(raw);
    m_inFlight.insert(raw);
    raw->setReadBufferSize(readChunk);

    auto state = std::make_shared<ReplyState>(options.bodyCap, options.sensitiveBody);
    auto fail = [state, raw](Kind kind) {
        if (!state->failure)
            state->failure = kind;
        if (raw->isRunning())
            raw->abort();
    };
    const HttpStreaming streaming = options.streaming;
    // Runs from the head on, and starts over with every piece of the body.
    auto idleDeadline = std::make_shared<std::unique_ptr<Timer>>();
    auto stillComing = [idleDeadline, idleTimeout = streaming.idleTimeout] {
        if (idleTimeout && *idleDeadline)
            (*idleDeadline)->start(*idleTimeout);
    };
    // Hands the head to the caller once, before the first body byte is kept.
    auto deliverHead = [state, raw, streaming] {
        if (state->headDelivered)
            return;
        state->headDelivered = true;
        if (streaming.onHead)
            streaming.onHead(
                {raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), responseHeaders(*raw)});
    };
    // A head with no body byte behind it yet (or none at all) still reaches
    // the caller when it arrives, from the event loop.
    auto showHead = [state, fail, deliverHead] {
        if (state->ended || state->failure || state->redirecting)
            return;
        try {
            deliverHead();
        } catch (...) {
            state->callerFailure = std::current_exception();
            state->body.discard();
            fail(Kind::Aborted);
        }
    };
    auto drain = [state, raw, fail, streaming, deliverHead, stillComing] {
        while (!state->failure && raw->isOpen() && raw->bytesAvailable() > 0) {
            const qint64 room = state->cap - state->body.size();
            QByteArray chunk = raw->read(std::min({raw->bytesAvailable(), room + 1, readChunk}));
            if (!chunk.isEmpty())
                stillComing();
            if (state->redirecting)
                continue;
            try {
                deliverHead();
                if (streaming.onChunk)
                    streaming.onChunk(chunk, state->body.size());
            } catch (...) {
                state->callerFailure = std::current_exception();
                if (state->body.isSensitive())
                    wipeBytes(chunk);
                state->body.discard();
                fail(Kind::Aborted);
                return;
            }
            state->body.keep(chunk);
            if (state->body.isSensitive())
                wipeBytes(chunk);
            if (state->body.size() > state->cap) {
                state->body.discard();
                fail(Kind::BodyTooLarge);
            }
        }
    };

    // QNAM has no connect time-out: the connection counts as up once TLS is
    // done or the request went out on a kept-alive connection.
    auto connectDeadline = std::make_shared<std::unique_ptr<Timer>>();
    if (m_settings.connectTimeout)
        *connectDeadline = TimerFactory::current().startSingleShot(*m_settings.connectTimeout,
                                                                   [fail] { fail(Kind::Network); });
    auto connected = [connectDeadline] { connectDeadline->reset(); };
    QObject::connect(raw, &QNetworkReply::encrypted, raw, connected);
    QObject::connect(raw, &QNetworkReply::requestSent, raw, connected);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, connected);
    QObject::connect(raw, &QNetworkReply::uploadProgress, raw, [connected](qint64 sent, qint64) {
        if (sent > 0)
            connected();
    });
    if (options.onUploadProgress)
        QObject::connect(raw, &QNetworkReply::uploadProgress, raw, options.onUploadProgress);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw,
                     [state, raw, fail, streamed = bool(streaming.onChunk)] {
                         const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
                         if (!length.isValid())
                             return;
                         if (!streamed && length.toLongLong() > state->cap)
                             fail(Kind::BodyTooLarge);
                         else
                             state->body.expect(length.toLongLong());
                     });
    // The head wait ends with the first status line; the body wait starts there.
    auto headDeadline = std::make_shared<std::unique_ptr<Timer>>();
    auto bodyDeadline = std::make_shared<std::unique_ptr<Timer>>();
    if (streaming.headTimeout)
        *headDeadline =
            TimerFactory::current().startSingleShot(*streaming.headTimeout, [fail] { fail(Kind::Timeout); });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw,
                     [raw, fail, headDeadline, bodyDeadline, idleDeadline,
                      bodyTimeout = streaming.bodyTimeout, idleTimeout = streaming.idleTimeout, showHead] {
                         if (!raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
                             return;
                         headDeadline->reset();
                         if (bodyTimeout && !*bodyDeadline)
                             *bodyDeadline = TimerFactory::current().startSingleShot(
                                 *bodyTimeout, [fail] { fail(Kind::Timeout); });
                         if (idleTimeout && !*idleDeadline)
                             *idleDeadline = TimerFactory::current().startSingleShot(
                                 *idleTimeout, [fail] { fail(Kind::Timeout); });
                         // A caller that waits on a quiet body hears of the head at once.
                         if (idleTimeout)
                             QMetaObject::invokeMethod(raw, showHead, Qt::QueuedConnection);
                     });
    if (followingRedirects) {
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [state, raw] {
            const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            state->redirecting =
                status.isValid() && isRedirectStatus(status.toInt()) && raw->hasRawHeader("Location");
        });
    }
    QObject::connect(raw, &QNetworkReply::readyRead, raw, drain);
    if (!isIdempotent(request.method)) {
        // When a connection drops before the answer, QNAM quietly sends the
        // request again on a new one. The server may already have acted on a
        // POST, so a new handshake after the request went out ends the request
        // instead (before it is written again); the caller decides about a
        // retry.
        auto sent = std::make_shared<bool>(false);
        QObject::connect(raw, &QNetworkReply::requestSent, raw, [sent] { *sent = true; });
        QObject::connect(raw, &QNetworkReply::encrypted, raw, [sent, fail] {
            if (*sent)
                fail(Kind::Network);
        });
    }

    std::unique_ptr<Timer> requestDeadline;
    if (options.timeout)
        requestDeadline =
            TimerFactory::current().startSingleShot(*options.timeout, [fail] { fail(Kind::Timeout); });
    const AbortSubscription abortSubscription(options.abortTrigger, [fail] { fail(Kind::Aborted); });

    co_await raw;
    state->ended = true;
    co_await NextEventLoopTurn{m_manager.get()};

    requestFinished(raw);
    connectDeadline->reset();
    requestDeadline.reset();
    headDeadline->reset();
    bodyDeadline->reset();
    idleDeadline->reset();
    drain();

    if (state->callerFailure)
        std::rethrow_exception(state->callerFailure);
    if (state->failure)
        throw HttpTransportException(*state->failure);
    const QNetworkReply::NetworkError error = raw->error();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isNetworkLayerError(error) || (error != QNetworkReply::NoError && !status.isValid())) {
        switch (error) {
        case QNetworkReply::SslHandshakeFailedError:
            throw HttpTransportException(Kind::TlsHandshake);
        case QNetworkReply::OperationCanceledError:
            throw HttpTransportException(m_closed ? Kind::ClientClosed : Kind::Network);
        default:
            throw HttpTransportException(Kind::Network);
        }
    }

    // An answer without a body still shows its head before it is returned.
    if (!state->redirecting)
        deliverHead();

    HttpResponse response;
    response.status = status.toInt();
    response.headers = responseHeaders(*raw);
    response.body = state->body.take();
    co_return response;
}

} // namespace np
