#pragma once

#include "app/net/api_exception.h"
#include "app/net/app_config.h"
#include "tests/support/contract_backend.h"
#include "tests/support/patients_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <gtest/gtest.h>

#include <exception>

namespace np::test {

// The patients contract on loopback, trusted as the only pinned
// certificate; services are handed their token, so no session is needed.
class PatientsContractFixture : public ::testing::Test {
protected:
    PatientsContractFixture()
    {
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        AppConfig::setApiOriginForTesting(origin());
        contract = installPatientsContract(backend);
    }

    ~PatientsContractFixture() override
    {
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    QString origin() const { return backend.origin().toString(); }
    const ContractRequest &lastRequest() const { return backend.requests().last(); }
    qsizetype sent() const { return backend.requests().size(); }

    ContractBackend backend;
    std::shared_ptr<PatientsContract> contract;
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
