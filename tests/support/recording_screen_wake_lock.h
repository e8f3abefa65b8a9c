#pragma once

#include "platform/platform_exception.h"
#include "platform/screen_wake_lock.h"

#include <QStringList>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace np::test {

// A platform wake lock that writes down what it was asked, can refuse the
// next calls, and can hold calls unanswered until the test lets them go, as
// a slow desktop would.
class RecordingScreenWakeLock : public ScreenWakeLock {
public:
    QStringList calls;      // "enable" and "disable", in the order asked
    int refuseNext = 0;     // the next calls throw PlatformException
    bool holdCalls = false; // calls wait for answerHeld()
    int inFlight = 0;
    int mostInFlight = 0;

    QCoro::Task<void> enable() override { return call(QStringLiteral("enable")); }
    QCoro::Task<void> disable() override { return call(QStringLiteral("disable")); }

    int heldCount() const { return int(m_held.size()); }
    // Answers every held call, in the order they came.
    void answerHeld()
    {
        const std::vector<std::coroutine_handle<>> held = std::move(m_held);
        m_held.clear();
        for (std::coroutine_handle<> call : held)
            call.resume();
    }

private:
    struct Hold {
        RecordingScreenWakeLock &lock;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> call) { lock.m_held.push_back(call); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<void> call(QString name)
    {
        calls << name;
        mostInFlight = std::max(mostInFlight, ++inFlight);
        if (holdCalls) {
            Hold hold{*this};
            co_await hold;
        }
        --inFlight;
        if (refuseNext > 0) {
            --refuseNext;
            throw PlatformException(PlatformException::Kind::PlatformError, name + QLatin1String(" refused"));
        }
    }

    std::vector<std::coroutine_handle<>> m_held;
};

} // namespace np::test
