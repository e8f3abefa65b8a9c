#include "platform/deep_link_source.h"

#include <QMetaMethod>

#include <utility>

namespace np {

DeepLinkSource::DeepLinkSource(QObject *parent)
    : QObject(parent)
{
}

DeepLinkSource::~DeepLinkSource() = default;

bool DeepLinkSource::isAcceptable(const QUrl &link)
{
    return link.isValid() && link.scheme() == QLatin1String(kScheme)
           && link.toEncoded().size() <= kMaxLinkBytes;
}

void DeepLinkSource::deliver(const QUrl &link)
{
    if (!isAcceptable(link)) {
        return;
    }
    if (!isSignalConnected(QMetaMethod::fromSignal(&DeepLinkSource::linkReceived))) {
        m_pending.append(link);
        return;
    }
    emit linkReceived(link);
}

void DeepLinkSource::connectNotify(const QMetaMethod &signal)
{
    // Queued: the receiver is still inside connect() and may not be ready.
    if (signal == QMetaMethod::fromSignal(&DeepLinkSource::linkReceived) && !m_pending.isEmpty()) {
        QMetaObject::invokeMethod(this, &DeepLinkSource::flushPending, Qt::QueuedConnection);
    }
}

void DeepLinkSource::flushPending()
{
    const QList<QUrl> links = std::exchange(m_pending, {});
    for (const QUrl &link : links) {
        emit linkReceived(link);
    }
}

} // namespace np
