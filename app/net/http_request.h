#pragma once

#include "app/net/http_abort_trigger.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QIODevice;

namespace np {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

constexpr qint64 operator""_KiB(unsigned long long value)
{
    return qint64(value) * 1024;
}
constexpr qint64 operator""_MiB(unsigned long long value)
{
    return qint64(value) * 1024 * 1024;
}

// The status and headers of an answer, before its body (header names in
// lower case, as HttpResponse keeps them).
struct HttpResponseHead {
    int status = 0;
    QMap<QByteArray, QByteArray> headers;
};

// Reading an answer as it arrives: the wait for the head and the wait for
// the body each under a time-out of their own (and the body, besides, under
// one for falling quiet), and the caller shown the head
// and then every piece of the body, in order, before the client keeps it.
// Whatever a callback throws ends the transfer at once (the rest of the body
// is never read) and reaches the caller of send unchanged, so a caller's own
// checks (is the answer still wanted, is it too large) can stop a download
// midway. Callbacks run on the event loop, outside any signal of the reply.
// With an onChunk callback the caller's cap rule decides first: the client
// applies `bodyCap` to a piece only after the callback has seen it, and does
// not refuse an announced length in advance.
struct HttpStreaming {
    // From sending until the head has arrived.
    std::optional<std::chrono::milliseconds> headTimeout{};
    // From the head until the last byte.
    std::optional<std::chrono::milliseconds> bodyTimeout{};
    // From the head, and again from every piece of the body: a body may take
    // as long as it likes while it keeps coming, but not stop.
    std::optional<std::chrono::milliseconds> idleTimeout{};
    // Once, before any body byte is kept; with an idleTimeout, as soon as the
    // head arrives.
    std::function<void(const HttpResponseHead &head)> onHead{};
    // For every piece of the body; `kept` counts the bytes kept before it.
    std::function<void(QByteArrayView chunk, qint64 kept)> onChunk{};
};

// How one request is sent and read. Bodies are always read against a cap:
// a server that sends more fails the request instead of filling memory.
struct HttpRequestOptions {
    static constexpr qint64 defaultBodyCap = 32_MiB;

    HttpHeaders headers{};
    // The whole request, connection to last byte; none leaves only the
    // client's connection time-out.
    std::optional<std::chrono::milliseconds> timeout{};
    qint64 bodyCap = defaultBodyCap;
    bool followRedirects = true;
    // Ends the request at any point: the wait for the head or for the body.
    std::shared_ptr<HttpAbortTrigger> abortTrigger{};
    HttpStreaming streaming{};
    // The answer is confidential (an exported note): the client grows its
    // buffer without leaving a copy behind and zeroes it when the request
    // fails. What it returns, the caller zeroes.
    bool sensitiveBody = false;
    // Every step of a request body going out (see HttpRequest::bodyDevice):
    // bytes written so far and the total. Runs on the event loop; it must
    // not throw.
    std::function<void(qint64 sent, qint64 total)> onUploadProgress{};
};

struct HttpRequest {
    QByteArray method;
    QUrl url;
    QByteArray body;
    HttpRequestOptions options;
    // A body read while it is sent, in place of `body`, for one too large to
    // hold: open, positioned at its start, random-access (its size is the
    // announced length, and a connection lost midway rewinds it). Read from
    // the event loop until the request ends.
    std::shared_ptr<QIODevice> bodyDevice{};
};

} // namespace np
