/*
 * Sets the CleartextBlocked kind and keeps the refused URL for handlers to read.
 */
#include "app/net/cleartext_http_blocked_exception.h"

namespace np {

// The base is initialised before `m_uri`, so `uri` is still whole when the text is made and is
// moved from only afterwards.
CleartextHttpBlockedException::CleartextHttpBlockedException(QUrl uri, np::SourceLocation site)
    : HttpTransportException(Kind::CleartextBlocked,
                             "CleartextHttpBlockedException: Refusing cleartext HTTP connection to "
                                 + uri.toString().toStdString() + ". Use HTTPS.",
                             site)
    , m_uri(std::move(uri))
{
}

} // namespace np
