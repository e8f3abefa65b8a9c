#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

class QFile;
class QQuickItem;
class QQuickWindow;

namespace np {

// Start-up timings for the start-up benchmark: when the environment names a
// file in NP_FRAME_STAMPS, every frame the window swaps appends to it the
// CLOCK_MONOTONIC time of the swap: "swap <ns>" for every frame (the idle
// benchmark counts them), once "frame <ns>" for the first frame, and
// "shows <objectName> <ns>" for each named item that frame is the first to
// show (visible, not transparent, not empty). Without the variable nothing is
// watched and nothing is written.
class FrameStamps : public QObject {
public:
    static constexpr const char *kVariable = "NP_FRAME_STAMPS";

    // Does nothing when the variable is unset or its file cannot be opened;
    // otherwise the stamps go with the window.
    static void attachIfAsked(QQuickWindow &window);

private:
    FrameStamps(QQuickWindow &window, std::unique_ptr<QFile> file);

    // Both run where the window renders: the walk while the item tree is
    // held still for the scene's synchronisation, the stamp at the swap.
    void collectShown();
    void stampSwap();
    void walk(QQuickItem *item, qreal opacity);

    QQuickWindow &m_window;
    std::unique_ptr<QFile> m_file;
    QSet<QString> m_seen;
    QList<QByteArray> m_pending;
    bool m_firstFrame = true;
};

} // namespace np
