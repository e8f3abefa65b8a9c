#pragma once

#include "platform/platform_export.h"

#include <QList>
#include <QObject>
#include <QUrl>

namespace np {

// The links of the application's own URL scheme that the desktop opens while
// the application runs, and the one it was started with. Links that arrive
// before anybody listens are kept and delivered, in order, once the first
// receiver connects to linkReceived, so the start link is not lost while the
// application is still starting up.
//
// The links kept are few: once kMaxPendingLinks wait, a newer link is
// dropped, not an older one. The first link kept is the one the user opened
// to start the application, and a program that floods the socket while the
// application starts must not push it out; the links keep their order.
class NP_PLATFORM_EXPORT DeepLinkSource : public QObject {
    Q_OBJECT
public:
    // The scheme of the application's links, lower case.
    static constexpr auto kScheme = "nolderparvex";
    // The longest link accepted, in bytes of its encoded form; anything larger
    // is refused rather than buffered.
    static constexpr qsizetype kMaxLinkBytes = 4096;
    // The most links kept while nobody receives them.
    static constexpr qsizetype kMaxPendingLinks = 16;

    explicit DeepLinkSource(QObject *parent = nullptr);
    ~DeepLinkSource() override;

    // Whether a link is one of ours and small enough to be taken.
    static bool isAcceptable(const QUrl &link);

    // Hands a link to the receivers, or keeps it until one connects. Links
    // that are not acceptable are dropped, and so is a link that finds the
    // queue full (the log says so, without the link). False when dropped.
    bool deliver(const QUrl &link);

    // Whether a link delivered now would be received or kept.
    bool canTake() const;

signals:
    void linkReceived(const QUrl &link);

protected:
    void connectNotify(const QMetaMethod &signal) override;
    // Says in the log that a link found the queue full, without the link.
    void reportDropped() const;

private:
    bool hasReceiver() const;
    void flushPending();

    QList<QUrl> m_pending;
};

} // namespace np
