/*
 * Checks the URL's scheme in createRequest, which QNetworkAccessManager calls for its request
 * verbs, and either returns a failed reply or lets Qt send the request.
 */
#include "app/net/cleartext_blocking_network_access_manager.h"

#include "app/net/blocked_network_reply.h"
#include "app/net/cleartext_blocking_http_overrides.h"
#include "app/net/cleartext_http_blocked_exception.h"

namespace np {

CleartextBlockingNetworkAccessManager::CleartextBlockingNetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    // Qt follows redirects inside the reply without calling createRequest again, so this policy is
    // what stops an https answer from leading to http.
    setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QNetworkReply *CleartextBlockingNetworkAccessManager::createRequest(Operation operation,
                                                                    const QNetworkRequest &request,
                                                                    QIODevice *outgoingData)
{
    if (CleartextBlockingHttpOverrides::isCleartextUri(request.url())) {
        // Built only for its text and not thrown: callers of a QNetworkAccessManager learn of
        // failures through the reply.
        const CleartextHttpBlockedException refusal(request.url());
        return new BlockedNetworkReply(request, operation, QString::fromUtf8(refusal.what()), this);
    }
    return QNetworkAccessManager::createRequest(operation, request, outgoingData);
}

} // namespace np
