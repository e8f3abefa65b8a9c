#include "platform/deep_link_source.h"

#include <QLoggingCategory>
#include <QMetaMethod>

namespace np {

Q_LOGGING_CATEGORY(lcDeepLinks, "np.deeplinks")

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

bool DeepLinkSource::canTake() const
{
    return m_pending.size() < kMaxPendingLinks;
}

bool DeepLinkSource::deliver(const QUrl &link)
{
    if (!isAcceptable(link)) {
        return false;
    }
    // Links still queued go first, even when a receiver has just connected.
    if (m_pending.isEmpty() && hasReceiver()) {
        emit linkReceived(link);
        return true;
    }
    if (!canTake()) {
        reportDropped();
        return false;
    }
    m_pending.append(link);
    return true;
}

void DeepLinkSource::reportDropped() const
{
    qCWarning(lcDeepLinks, "A link was dropped: %d links already wait for the application to take them",
              int(m_pending.size()));
}

void DeepLinkSource::connectNotify(const QMetaMethod &signal)
{
    // Queued: the receiver is still inside connect() and may not be ready.
    if (signal == QMetaMethod::fromSignal(&DeepLinkSource::linkReceived) && !m_pending.isEmpty()) {
        QMetaObject::invokeMethod(this, &DeepLinkSource::flushPending, Qt::QueuedConnection);
    }
}

bool DeepLinkSource::hasReceiver() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&DeepLinkSource::linkReceived));
}

void DeepLinkSource::flushPending()
{
    // A receiver that goes away meanwhile leaves the rest for the next one.
    while (!m_pending.isEmpty() && hasReceiver()) {
        emit linkReceived(m_pending.takeFirst());
    }
}

} // namespace np
