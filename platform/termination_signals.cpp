#include "platform/termination_signals.h"

#include <QCoreApplication>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace np {

#ifdef Q_OS_UNIX
namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT};

// All that a signal handler touches. The pair is made by the first instance
// and kept until the process ends: a handler still running on another thread
// while an instance goes away then never writes into a descriptor that was
// closed, or closed and handed out again.
std::atomic<int> g_readEnd{-1};
std::atomic<int> g_writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

// Whether an instance answers the signals; instances live on the main thread.
bool g_answering = false;

void onTerminationSignal(int signalNumber)
{
    // Nothing but write(): the handler may interrupt any code on any thread.
    // errno is kept for the code it interrupted.
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // When the socket is full, signals already wait to be read and one more
    // would change nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd.load(std::memory_order_relaxed), &byte, 1);
    errno = savedErrno;
}

// Non-blocking, so a flood of signals never blocks a handler and reading stops
// when nothing is left; closed on exec, so the browser the application starts
// does not inherit them.
bool prepareEnd(int descriptor)
{
    const int status = ::fcntl(descriptor, F_GETFL);
    const int flags = ::fcntl(descriptor, F_GETFD);
    return status >= 0 && flags >= 0 && ::fcntl(descriptor, F_SETFL, status | O_NONBLOCK) == 0
           && ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool openSocketPair()
{
    if (g_readEnd.load() >= 0)
        return true;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return false;
    if (!prepareEnd(ends[0]) || !prepareEnd(ends[1])) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    g_writeEnd.store(ends[1]);
    g_readEnd.store(ends[0]);
    return true;
}

// The signal numbers waiting, in the order they came.
std::vector<int> drain()
{
    std::vector<int> received;
    unsigned char bytes[32];
    for (;;) {
        const ssize_t count = ::read(g_readEnd.load(), bytes, sizeof bytes);
        if (count > 0) {
            received.insert(received.end(), bytes, bytes + count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        return received;
    }
}

} // namespace

struct TerminationSignals::Installed {
    struct Saved {
        int signalNumber;
        struct sigaction previous;
    };
    std::vector<Saved> saved;
};
#else
struct TerminationSignals::Installed {};
#endif

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    // From here on the application ends as after any close, whatever began it.
    if (auto *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { m_ending = true; });
#ifdef Q_OS_UNIX
    if (g_answering || !openSocketPair())
        return;
    // Left unread by an earlier instance; they were meant for it.
    drain();
    d = std::make_unique<Installed>();
    for (const int signalNumber : kTerminationSignals) {
        struct sigaction previous {};
        if (::sigaction(signalNumber, nullptr, &previous) != 0)
            continue;
        if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        // Calls the signal interrupts carry on rather than fail with EINTR.
        action.sa_flags = SA_RESTART;
        if (::sigaction(signalNumber, &action, &previous) == 0)
            d->saved.push_back({signalNumber, previous});
    }
    g_answering = true;
    auto *notifier = new QSocketNotifier(g_readEnd.load(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
#endif
}

TerminationSignals::~TerminationSignals()
{
#ifdef Q_OS_UNIX
    if (!d)
        return;
    g_answering = false;
    // Once the application ends, the signals stay ignored until the process
    // is gone: the earlier handling, usually the default, would kill it in
    // the middle of the tear-down that follows the closing work and turn a
    // normal exit into death by a signal. The handler stays and what it
    // writes goes unread; the socket pair outlives every instance.
    if (m_ending)
        return;
    for (const auto &saved : d->saved)
        ::sigaction(saved.signalNumber, &saved.previous, nullptr);
#endif
}

QList<int> TerminationSignals::watched() const
{
    QList<int> numbers;
#ifdef Q_OS_UNIX
    if (d) {
        for (const auto &saved : d->saved)
            numbers.append(saved.signalNumber);
    }
#endif
    return numbers;
}

void TerminationSignals::readPending()
{
#ifdef Q_OS_UNIX
    for (const int signalNumber : drain())
        deliver(signalNumber);
#endif
}

void TerminationSignals::deliver(int signalNumber)
{
    if (m_ending) {
        emit ignoredWhileEnding(signalNumber);
        return;
    }
    emit quitRequested(signalNumber);
    // What closing the window leads to: Qt closes the window, ends the event
    // loop and announces aboutToQuit. Until that announcement each signal asks
    // again, so a window that once refused to close cannot leave the process
    // deaf to the next shut-down.
    QCoreApplication::quit();
}

} // namespace np
