#pragma once

#include "app/clinician/clinician_enrollment.h"
#include "app/clinician/clinician_enrollment_failure.h"
#include "app/net/http_abort_trigger.h"
#include "app/session/authorized_client.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <set>

namespace np {

// The enrollment resource of the signed-in account. Every call completes
// with the server's state or fails with a ClinicianEnrollmentFailure.
class ClinicianEnrollmentApi {
public:
    virtual ~ClinicianEnrollmentApi();

    virtual QCoro::Task<ClinicianEnrollment> get() = 0;
    // Sends the registration of `details`. Details that toRegistrationJson
    // refuses fail with its FormatException before anything is sent.
    virtual QCoro::Task<ClinicianEnrollment> registerDetails(ClinicianProfessionalDetails details) = 0;
    virtual QCoro::Task<ClinicianEnrollment> resume() = 0;
    virtual QCoro::Task<ClinicianEnrollment> retry() = 0;
};

// "/api/v2/clinician-enrollments" through the session's authorised client.
// The session's one refresh-and-retry is not used: every status comes back
// here and has its own meaning (a 401 is the end of the session, not a
// token to renew). Keeps nothing between calls; once disposed, every call
// fails with kind `session` and requests in flight are abandoned.
class ClinicianEnrollmentService final : public ClinicianEnrollmentApi,
                                         public std::enable_shared_from_this<ClinicianEnrollmentService> {
public:
    static constexpr std::chrono::milliseconds timeout = std::chrono::seconds(60);
    static constexpr qint64 maxResponseBytes = 32'768;

    static std::shared_ptr<ClinicianEnrollmentService> create(AuthorizedClient client);
    ~ClinicianEnrollmentService() override;
    ClinicianEnrollmentService(const ClinicianEnrollmentService &) = delete;
    ClinicianEnrollmentService &operator=(const ClinicianEnrollmentService &) = delete;

    QCoro::Task<ClinicianEnrollment> get() override;
    QCoro::Task<ClinicianEnrollment> registerDetails(ClinicianProfessionalDetails details) override;
    QCoro::Task<ClinicianEnrollment> resume() override;
    QCoro::Task<ClinicianEnrollment> retry() override;

    // Only once; later calls do nothing.
    void dispose();
    bool isDisposed() const { return m_disposed; }

private:
    explicit ClinicianEnrollmentService(AuthorizedClient client);

    QCoro::Task<ClinicianEnrollment> send(ApiRequest request);

    AuthorizedClient m_client;
    std::set<std::shared_ptr<HttpAbortTrigger>> m_pending;
    bool m_disposed = false;
};

// One service while something watches it, disposed when nothing does.
extern const Provider<ClinicianEnrollmentApi> clinicianEnrollmentApiProvider;

} // namespace np
