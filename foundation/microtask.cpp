/*
 * Queues work to the application object's thread, so it runs on a later event-loop turn, never
 * inside this call.
 */
#include "foundation/microtask.h"

#include "foundation/spawn.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace np {

void scheduleMicrotask(std::function<void()> work)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [work = std::move(work)] { invokeReportingErrors(work); },
        Qt::QueuedConnection);
}

} // namespace np
