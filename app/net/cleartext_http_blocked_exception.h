#pragma once

#include "app/net/http_transport_exception.h"

#include <QUrl>
#include <source_location>

namespace np {

// A plain "http" URL, refused before any connection is made.
class CleartextHttpBlockedException : public HttpTransportException {
public:
    explicit CleartextHttpBlockedException(QUrl uri,
                                           std::source_location site = std::source_location::current());

    const QUrl &uri() const { return m_uri; }

private:
    QUrl m_uri;
};

} // namespace np
