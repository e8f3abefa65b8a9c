/*
 * Counts the holds taken on exit work and, once asked, runs a nested event loop until the last
 * hold goes or a time limit passes.
 */
#include "platform/app_lifecycle.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace np {

AppLifecycle::AppLifecycle(QObject *parent)
    : QObject(parent)
{
}

AppLifecycle::~AppLifecycle() = default;

void AppLifecycle::requestExit()
{
    QCoreApplication::quit();
}

// The returned pointer is null, yet its deleter still runs when the last copy goes. Testing the
// hold as a bool therefore says nothing.
AppLifecycle::ExitHold AppLifecycle::holdExit()
{
    ++*m_exitHolds;
    // The count outlives this object, so a hold released after the
    // lifecycle is gone touches nothing that was freed.
    return std::shared_ptr<void>(nullptr, [count = m_exitHolds, self = QPointer<AppLifecycle>(this)](void *) {
        if (--*count == 0 && self)
            emit self->exitHoldsReleased();
    });
}

int AppLifecycle::exitHolds() const
{
    return *m_exitHolds;
}

bool AppLifecycle::finishExitWork(std::chrono::milliseconds limit)
{
    // With no hold there is no release to come, and the loop would wait out the whole limit.
    if (exitHolds() == 0)
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &AppLifecycle::exitHoldsReleased, &loop, &QEventLoop::quit);
    deadline.start(limit);
    loop.exec();
    return exitHolds() == 0;
}

} // namespace np
