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
class NP_PLATFORM_EXPORT DeepLinkSource : public QObject {
    Q_OBJECT
public:
    // The scheme of the application's links, lower case.
    static constexpr auto kScheme = "nolderparvex";
    // The longest link accepted, in bytes of its encoded form; anything larger
    // is refused rather than buffered.
    static constexpr qsizetype kMaxLinkBytes = 4096;

    explicit DeepLinkSource(QObject *parent = nullptr);
    ~DeepLinkSource() override;

    // Whether a link is one of ours and small enough to be taken.
    static bool isAcceptable(const QUrl &link);

    // Hands a link to the receivers, or keeps it until one connects. Links
    // that are not acceptable are dropped.
    void deliver(const QUrl &link);

signals:
    void linkReceived(const QUrl &link);

protected:
    void connectNotify(const QMetaMethod &signal) override;

private:
    void flushPending();

    QList<QUrl> m_pending;
};

} // namespace np
