#pragma once

#include "platform/platform_export.h"

#include <QList>
#include <QObject>

#include <memory>

namespace np {

// While it lives, SIGTERM and SIGINT (a log-out, a shut-down, `kill`, Ctrl+C
// in a terminal) end the application the way closing its window does instead
// of ending the process on the spot: the signal only wakes the event loop,
// which asks QCoreApplication to quit. The window closes, the lifecycle
// reports Detached and the closing work (signing out on a shared device,
// deleting decrypted exports) runs under its exit holds, which the host waits
// for as after any other close.
//
// Once the application is ending, further signals are ignored until the
// process is gone, whether the ending began with a signal or with the window. The closing work is what a
// second signal would cut short, and it matters most exactly then: a shut-down
// or a session manager sends SIGTERM again to processes that have not ended
// yet, and a sign-out lost that way leaves a live session for the next user
// of a shared device. The wait for that work is bounded, so the process still
// ends on its own; SIGKILL remains for whoever must end it at once.
//
// One instance answers the signals at a time; the host makes it. Nothing is
// watched on systems without POSIX signals.
class NP_PLATFORM_EXPORT TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    // Puts back the handling each signal had before, unless the application
    // is ending: then the signals stay ignored until the process ends.
    ~TerminationSignals() override;

    // The signals this instance answers: SIGTERM and SIGINT, less one the
    // process was started with ignored (a job started in the background of a
    // shell ignores Ctrl+C, and keeps doing so); none when another instance
    // already answers them.
    QList<int> watched() const;

signals:
    // A signal asked the application to quit; emitted just before it quits.
    void quitRequested(int signalNumber);
    // A signal came while the application was already ending; nothing changed.
    void ignoredWhileEnding(int signalNumber);

private:
    void readPending();
    void deliver(int signalNumber);

    struct Installed;
    std::unique_ptr<Installed> d;
    bool m_ending = false;
};

} // namespace np
