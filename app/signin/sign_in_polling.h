#pragma once

#include "app/signin/login_screen_state.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace np {

// Waiting on the sign-in screen for the hosted sign-in the browser is
// completing: a poll of the backend on a one-second tick (every 2, then 5,
// then 10 seconds, for at most 15 minutes), and the take-over of the session
// once it is ready. A poll the backend leaves unanswered until the sign-in
// calls' time-out is a missed poll, not a failure of the flow. A flow is the
// pair (polled session, flow generation); results of a flow that is no
// longer current change nothing.

// Starts polling the session the sign-in service holds; the new flow
// generation, or none when no session is pending.
std::optional<qint64> beginSessionPolling(const LoginScreenStatePtr &state);

// One poll and everything it leads to.
QCoro::Task<void> pollSession(LoginScreenStatePtr state, QString session, qint64 generation);

// How a failure of a poll is recorded for diagnostics: its failure class and
// cause, or none for the backend's own word on the session.
std::optional<std::pair<QString, QString>> pollingFailureClass(const std::exception_ptr &error);

} // namespace np
