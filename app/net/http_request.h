#pragma once

#include "app/net/http_abort_trigger.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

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
    std::shared_ptr<HttpAbortTrigger> abortTrigger{};
};

struct HttpRequest {
    QByteArray method;
    QUrl url;
    QByteArray body;
    HttpRequestOptions options;
};

} // namespace np
