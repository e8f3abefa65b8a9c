/*
 * Appends frame timings to a file named by the environment. Each synchronisation walks the item
 * tree and queues the names seen for the first time; the next swap writes them with its own time
 * and empties the queue. The set of seen names lasts as long as the object, so a name is reported
 * once even if its item hides and returns.
 */
#include "host/frame_stamps.h"

#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>

#include <time.h>

#include <utility>

namespace np {

namespace {

QByteArray monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened to 64 bits before multiplying; 5 s and 7 ns give 5000000007.
    return QByteArray::number(qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
}

} // namespace

void FrameStamps::attachIfAsked(QQuickWindow &window)
{
    const QString path = qEnvironmentVariable(kVariable);
    if (path.isEmpty())
        return;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    // The window is the QObject parent and deletes this object, so the pointer need not be kept.
    new FrameStamps(window, std::move(file));
}

FrameStamps::FrameStamps(QQuickWindow &window, std::unique_ptr<QFile> file)
    : QObject(&window)
    , m_window(window)
    , m_file(std::move(file))
{
    // Direct: with a render thread these arrive there, while the item tree
    // is synchronised (the GUI thread waits) and right after the swap.
    connect(&window, &QQuickWindow::afterSynchronizing, this, &FrameStamps::collectShown,
            Qt::DirectConnection);
    connect(&window, &QQuickWindow::frameSwapped, this, &FrameStamps::stampSwap, Qt::DirectConnection);
}

void FrameStamps::collectShown()
{
    walk(m_window.contentItem(), 1.0);
}

void FrameStamps::walk(QQuickItem *item, qreal opacity)
{
    if (item == nullptr || !item->isVisible())
        return;
    // Opacity multiplies down the tree: 0.5 inside 0.5 gives 0.25, and a zero anywhere above hides
    // the whole branch.
    opacity *= item->opacity();
    if (opacity <= 0)
        return;
    const QString name = item->objectName();
    // An item without a name or size is not recorded, but its children are still walked.
    if (!name.isEmpty() && item->width() > 0 && item->height() > 0 && !m_seen.contains(name)) {
        m_seen.insert(name);
        m_pending.append(name.toUtf8());
    }
    for (QQuickItem *child : item->childItems())
        walk(child, opacity);
}

void FrameStamps::stampSwap()
{
    // Taken first, so that building and writing the lines does not delay the stamp.
    const QByteArray now = monotonicNanoseconds();
    QByteArray lines = "swap " + now + '\n';
    if (std::exchange(m_firstFrame, false))
        lines += "frame " + now + '\n';
    for (const QByteArray &shown : m_pending)
        lines += "shows " + shown + ' ' + now + '\n';
    m_pending.clear();
    m_file->write(lines);
}

} // namespace np
