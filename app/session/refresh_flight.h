#pragma once

#include "app/identity/auth_identity_binding.h"
#include "foundation/secret_text.h"

#include <QString>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace np {

// One token refresh of the session manager and the identity it serves.
// Callers of the same identity that ask while it runs wait for its outcome
// instead of starting another refresh: the new token, none, or the failure.
class RefreshFlight : public std::enable_shared_from_this<RefreshFlight> {
public:
    explicit RefreshFlight(AuthIdentityBinding binding);
    RefreshFlight(const RefreshFlight &) = delete;
    RefreshFlight &operator=(const RefreshFlight &) = delete;

    const AuthIdentityBinding &binding() const { return m_binding; }
    // Once the refresh itself has bound the session it was started without.
    void rebind(AuthIdentityBinding binding) { m_binding = std::move(binding); }

    bool isSettled() const { return m_settled; }
    // The first outcome counts; later ones are ignored. Waiters resume on a
    // later turn, after whoever settled the flight has finished its step.
    void complete(std::optional<QString> token);
    void fail(std::exception_ptr error);

    class Outcome {
    public:
        explicit Outcome(std::shared_ptr<RefreshFlight> flight);
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        std::optional<QString> await_resume() const;

    private:
        std::shared_ptr<RefreshFlight> m_flight;
    };
    // co_await flight->outcome(): the token, none, or the failure raised.
    Outcome outcome() { return Outcome(shared_from_this()); }

private:
    void settle();

    AuthIdentityBinding m_binding;
    bool m_settled = false;
    // Wiped when the last waiter has taken its copy and the flight goes.
    std::optional<SecretText> m_token;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace np
