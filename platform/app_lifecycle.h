#pragma once

#include "platform/platform_export.h"

#include <QObject>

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

signals:
    // Emitted once per change; Detached is the last state ever reported.
    void stateChanged(np::AppLifecycle::State state);
};

using AppLifecycleState = AppLifecycle::State;

} // namespace np
