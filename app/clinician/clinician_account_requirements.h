#pragma once

#include "app/account/onboarding_phone_service.h"
#include "app/net/http_client.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

namespace np {

class ProviderContainer;

// What the account must have before a clinician may submit professional
// details: a verified mobile number and the current registration agreements.
struct ClinicianAccountRequirements {
    OnboardingPhoneStatus phone;
    // The "covered" flag of the legal acceptance status.
    bool legalCovered = false;

    bool satisfied() const { return phone.phoneNumberPresent && phone.phoneNumberVerified && legalCovered; }
    bool operator==(const ClinicianAccountRequirements &) const = default;
};

// The account checks of clinician setup. Every call fails with a
// ClinicianEnrollmentFailure: `session` when the account that was signed in
// when it began is gone, is not in account-setup or clinical mode, or the
// server refused its token; `restricted` for a 403; `temporary` for anything
// else, a call that ran out of time included.
class ClinicianAccountRequirementsApi {
public:
    virtual ~ClinicianAccountRequirementsApi();

    virtual QCoro::Task<ClinicianAccountRequirements> get() = 0;
    virtual QCoro::Task<void> savePhone(QString phoneNumber) = 0;
    virtual QCoro::Task<void> sendCode() = 0;
    virtual QCoro::Task<void> confirmCode(QString code) = 0;
};

// The checks over the account's phone factor and the legal acceptance status,
// on a pinned connection of its own. A result that arrives after the
// identity or its account mode changed, or after the service was closed, is
// never handed back: the call fails with `session` instead.
class ClinicianAccountRequirementsService final : public ClinicianAccountRequirementsApi {
public:
    static constexpr std::chrono::milliseconds timeLimit = std::chrono::seconds(30);
    // The purpose the legal status is asked for.
    static QString legalPurpose(); // "clinician_enrollment"

    // The container must outlive the service; the service owns `client` and
    // closes it once, when closed or destroyed.
    ClinicianAccountRequirementsService(ProviderContainer &container, HttpClientPtr client);
    ~ClinicianAccountRequirementsService() override;
    ClinicianAccountRequirementsService(const ClinicianAccountRequirementsService &) = delete;
    ClinicianAccountRequirementsService &operator=(const ClinicianAccountRequirementsService &) = delete;

    QCoro::Task<ClinicianAccountRequirements> get() override;
    QCoro::Task<void> savePhone(QString phoneNumber) override;
    QCoro::Task<void> sendCode() override;
    QCoro::Task<void> confirmCode(QString code) override;

    // Safe to call more than once.
    void close();
    bool isClosed() const;

    struct Connection;

private:
    std::shared_ptr<Connection> m_connection;
};

// One service for as long as something watches it; released (and closed)
// on the turn after nothing does.
extern const Provider<ClinicianAccountRequirementsApi> clinicianAccountRequirementsProvider;

} // namespace np
