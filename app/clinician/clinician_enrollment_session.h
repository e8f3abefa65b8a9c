#pragma once

#include "app/identity/auth_identity_binding.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace np {

class ProviderContainer;

// What clinician setup asks of the sign-in machinery. Both operations fail
// only with ClinicianEnrollmentFailure.
class ClinicianEnrollmentSession {
public:
    virtual ~ClinicianEnrollmentSession();

    // Renews the session's token and account mode for the same identity,
    // after the server reported that it changed something the token carries.
    virtual QCoro::Task<> refresh() = 0;
    // Moves a pending account into clinical mode.
    virtual QCoro::Task<> openClinicalMode() = 0;
};

// The session adapter over the signed-in state of this application. Work it
// started for an identity never lands on another: every wait is followed by
// a check that the identity, its session and account mode are unchanged.
class CurrentClinicianEnrollmentSession final : public ClinicianEnrollmentSession {
public:
    // `container` must outlive the adapter.
    explicit CurrentClinicianEnrollmentSession(ProviderContainer &container);

    QCoro::Task<> refresh() override;
    QCoro::Task<> openClinicalMode() override;

    // The provider let go of it: nothing it does counts any more.
    void markDead();
    bool isDead() const { return *m_dead; }

    // Not dead, no identity transition running, `binding` still signed in
    // with the same session, persona version and persona.
    bool isCurrent(const AuthIdentityBinding &binding) const;

private:
    ProviderContainer *m_container;
    std::shared_ptr<bool> m_dead = std::make_shared<bool>(false);
};

// One adapter while watched; watches the sign-in service and marks the
// adapter dead when released.
extern const Provider<ClinicianEnrollmentSession> clinicianEnrollmentSessionProvider;

} // namespace np
