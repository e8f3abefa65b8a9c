/*
 * Test base that adds an EHR contract to the session fixture's backend, with helpers to wait for a
 * provider's value and to count the requests the backend received.
 */
#pragma once

#include "app/ehr/ehr_integration_service.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/ehr_contract.h"
#include "tests/support/run_task.h"

namespace np::test {

// A signed-in clinician against the EHR contract.
class EhrTest : public SessionManagerTest {
public:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        ehr = installEhrContract(backend);
    }

    // The provider's value once settled; its failure is thrown.
    template<typename P>
    auto settled(const P &provider)
    {
        // Held until the future has finished, so the provider has a watcher for the whole wait.
        const ProviderSubscription watch = container->watch(provider);
        return runTask(container->read(provider)->future());
    }

    int requestsTo(const QByteArray &method, const QString &path) const
    {
        // Method and path must both match exactly.
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.method == method && request.path == path ? 1 : 0;
        return count;
    }

    std::shared_ptr<EhrContract> ehr;
};

} // namespace np::test
