#pragma once

#include "foundation/spawn.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <exception>
#include <string>
#include <vector>

namespace np::test {

// Records what reaches the process-wide unhandled-error handler and puts the
// previous handler back afterwards.
class RecordingErrorHandler {
public:
    RecordingErrorHandler()
        : m_previous(setUnhandledErrorHandler([this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &exception) {
                messages.emplace_back(exception.what());
            } catch (...) {
                messages.emplace_back("<non-standard>");
            }
        }))
    {
    }
    ~RecordingErrorHandler() { setUnhandledErrorHandler(m_previous); }
    RecordingErrorHandler(const RecordingErrorHandler &) = delete;
    RecordingErrorHandler &operator=(const RecordingErrorHandler &) = delete;

    std::vector<std::string> messages;

private:
    UnhandledErrorHandler m_previous;
};

// One real turn of the event loop (a zero-delay timer, no waiting).
inline QCoro::Task<void> nextTurn()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

} // namespace np::test
