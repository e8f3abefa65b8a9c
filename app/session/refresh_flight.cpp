/*
 * Keeps the single outcome of a token refresh and wakes the coroutines waiting for it. complete or
 * fail stores the result and calls settle, which passes the waiters to a microtask; each then
 * takes the token or the error in await_resume. A caller that awaits after settling does not
 * suspend at all.
 */
#include "app/session/refresh_flight.h"

#include "foundation/microtask.h"

#include <utility>

namespace np {

RefreshFlight::RefreshFlight(AuthIdentityBinding binding)
    : m_binding(std::move(binding))
{
}

void RefreshFlight::complete(std::optional<QString> token)
{
    if (m_settled)
        return;
    m_token = std::move(token);
    settle();
}

void RefreshFlight::fail(std::exception_ptr error)
{
    if (m_settled)
        return;
    m_error = std::move(error);
    settle();
}

void RefreshFlight::settle()
{
    m_settled = true;
    // The list is emptied here, so no handle is resumed twice; the microtask's share of the flight
    // keeps it alive meanwhile.
    const auto waiters = std::exchange(m_waiters, {});
    if (waiters.empty())
        return;
    // Not inline: a waiter resumed here would run in the middle of the step
    // that settled the flight (or of the manager's disposal).
    scheduleMicrotask([self = shared_from_this(), waiters] {
        for (const auto waiter : waiters)
            waiter.resume();
    });
}

RefreshFlight::Outcome::Outcome(std::shared_ptr<RefreshFlight> flight)
    : m_flight(std::move(flight))
{
}

bool RefreshFlight::Outcome::await_ready() const noexcept
{
    return m_flight->m_settled;
}

void RefreshFlight::Outcome::await_suspend(std::coroutine_handle<> waiter)
{
    m_flight->m_waiters.push_back(waiter);
}

std::optional<QString> RefreshFlight::Outcome::await_resume() const
{
    // Each waiter gets the same stored error raised.
    if (m_flight->m_error)
        std::rethrow_exception(m_flight->m_error);
    if (!m_flight->m_token)
        return std::nullopt;
    return m_flight->m_token->reveal();
}

} // namespace np
