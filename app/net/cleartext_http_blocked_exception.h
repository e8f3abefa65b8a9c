#pragma once

#include "app/net/http_transport_exception.h"

#include "foundation/source_location.h"
#include <QUrl>

namespace np {

// A plain "http" URL, refused before any connection is made.
class CleartextHttpBlockedException : public HttpTransportException {
public:
    explicit CleartextHttpBlockedException(QUrl uri, np::SourceLocation site = np::SourceLocation::current());

    const QUrl &uri() const { return m_uri; }

private:
    QUrl m_uri;
};

} // namespace np
