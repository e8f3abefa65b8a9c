#pragma once

#include "app/identity/auth_service.h"
#include "app/patients/patient_search_field_controller.h"
#include "app/patients/patient_search_snapshot.h"
#include "tests/account/account_fixture.h"
#include "tests/support/patients_contract.h"

#include <chrono>
#include <memory>
#include <vector>

namespace np::test {

using Json = nlohmann::ordered_json;

// A signed-in clinician (or whoever a test signs in) against the account and
// patients contracts on loopback, through the real session guard and
// manager, with time on the manual clock.
class PatientSearchFixture : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        patients = installPatientsContract(backend);
    }

    QString signInAs(AccountPersona persona, const QString &subject = PatientsContract::demoClinicianId())
    {
        const QString token = signIn(subject, personaState(persona));
        settle();
        return token;
    }
    QString signInClinician() { return signInAs(AccountPersona::hcp); }

    // A token refresh: the same clinician under the binding's next generation.
    void refreshToken()
    {
        const ClinicalWorkspaceBindingPtr before = AuthService::clinicalWorkspaceBinding();
        const QString token = contract->issueToken(PatientsContract::demoClinicianId());
        store->entries.insert(QStringLiteral("cognito_access_token"), token);
        authState().updateTokens(token);
        ASSERT_TRUE(before && before->sameIdentityContext(AuthService::clinicalWorkspaceBinding().get()));
        ASSERT_FALSE(before->matches(AuthService::clinicalWorkspaceBinding().get()));
    }

    int searches() const { return requestsTo(kSearchPath); }
    int discoveries() const { return requestsTo(kDiscoverPath); }

    // The search's reply as the server would send these patients.
    static ContractReply searchReply(const Json &patients)
    {
        return ContractReply::json(200, {{"success", true}, {"data", patients}});
    }

    const QString kSearchPath = QStringLiteral("/api/v2/patients/search");
    const QString kDiscoverPath = QStringLiteral("/api/v2/patient-directory/discover");
    const QString kOpenChartPath = QStringLiteral("/api/v2/patient-directory/open-chart");
    const QString kPatientPath = QStringLiteral("/api/v2/patients/{patientId}");

    std::shared_ptr<PatientsContract> patients;
};

} // namespace np::test
