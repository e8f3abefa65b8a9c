#pragma once

#include "app/net/api_exception.h"
#include "app/session/authorized_client.h"
#include "tests/account/account_fixture.h"
#include "tests/support/contract_backend.h"
#include "tests/support/patients_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <gtest/gtest.h>

#include <exception>

namespace np::test {

// The patients contract on loopback, trusted as the only pinned
// certificate, and a signed-in clinician: services send through the
// session's authorised client, with the real session guard and manager.
class PatientsContractFixture : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        patients = installPatientsContract(backend);
        token = signIn(QStringLiteral("demo-clinician"));
    }

    QString origin() const { return backend.origin().toString(); }
    const ContractRequest &lastRequest() const { return backend.requests().last(); }
    qsizetype sent() const { return backend.requests().size(); }

    // The session's client on the contract's origin.
    AuthorizedClient client() { return *container().read(authorizedClientProvider); }

    std::shared_ptr<PatientsContract> patients;
    QString token; // the signed-in clinician's
};

// The ApiException a task failed with; a failed expectation when it was another.
inline ApiException apiErrorOf(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &apiError) {
        return apiError;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "not an ApiException: " << other.what();
    }
    return ApiException(-1, QStringLiteral("no ApiException"));
}

} // namespace np::test
