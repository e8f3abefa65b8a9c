#pragma once

#include "platform/platform_export.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace np {

// Where the application stands in its life, as the session manager sees it:
// in front and in use (Resumed), shown but not in use (Inactive), out of
// sight (Hidden), suspended by the system (Paused) or ending (Detached).
class NP_PLATFORM_EXPORT AppLifecycle : public QObject {
    Q_OBJECT
public:
    enum class State { Resumed, Inactive, Hidden, Paused, Detached };
    Q_ENUM(State)

    explicit AppLifecycle(QObject *parent = nullptr);
    ~AppLifecycle() override;

    virtual State state() const = 0;

    // Asks for the application to close, as closing its window does: the
    // event loop ends, Detached is reported and the exit work runs.
    virtual void requestExit();

    // Work started on Detached that must finish before the process ends
    // (signing out on a shared device): its owner keeps the hold until the
    // work is done. Releasing is safe from any point of the work.
    using ExitHold = std::shared_ptr<void>;
    ExitHold holdExit();
    int exitHolds() const;
    // Runs the event loop until every hold is released or `limit` passed;
    // true when everything finished. The host calls it once its event loop
    // has ended, so nothing started on Detached is cut off.
    bool finishExitWork(std::chrono::milliseconds limit);

signals:
    // Emitted once per change; Detached is the last state ever reported.
    void stateChanged(np::AppLifecycle::State state);
    void exitHoldsReleased();

private:
    std::shared_ptr<int> m_exitHolds = std::make_shared<int>(0);
};

using AppLifecycleState = AppLifecycle::State;

} // namespace np
