/*
 * Builds a reply that is already finished and failed when the constructor returns, then announces
 * this through signals.
 */
#include "app/net/blocked_network_reply.h"

#include <QMetaObject>

namespace np {

BlockedNetworkReply::BlockedNetworkReply(const QNetworkRequest &request,
                                         QNetworkAccessManager::Operation operation, const QString &reason,
                                         QObject *parent)
    : QNetworkReply(parent)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    setError(QNetworkReply::ProtocolUnknownError, reason);
    setFinished(true);
    // Queued so that the caller can connect to the signals after construction. With this as the
    // context object, deleting the reply first drops the call.
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit errorOccurred(QNetworkReply::ProtocolUnknownError);
            emit finished();
        },
        Qt::QueuedConnection);
}

} // namespace np
