/*
 * Signs a clinician in against a loopback backend and hands out gateways bound to that sign-in,
 * one patient chart per gateway. The backend records what arrives, so a test can compare the
 * requests sent with the contract's paths and read a failed call as a plain status. Setup goes
 * from account to contract to sign-in, because a gateway is created from the workspace binding
 * published at that moment.
 */
#pragma once

#include "app/care_team/patient_care_team_gateway.h"
#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_exception.h"
#include "tests/account/account_fixture.h"
#include "tests/support/care_team_contract.h"

#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

// The demo clinician signed in in clinical mode, the real session guard, and
// the care-team contract on loopback; the gateway's creator stays current
// until the test says otherwise.
class PatientCareTeamFixture : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        careTeam = installCareTeamContract(backend);
        signInAs(QStringLiteral("demo-clinician"));
    }

    void signInAs(const QString &subject)
    {
        signIn(subject, personaState(AccountPersona::hcp));
        settle();
    }

    IdentityRegistry &identity() { return *container().read(identityRegistryProvider); }
    ClinicalWorkspaceBindingPtr published() { return identity().clinicalWorkspaceBinding(); }

    // Takes the binding published at the time of this call, so after another sign-in a test needs
    // a new gateway. The callback reads callerIsCurrent through this instead of copying it: a test
    // can flip the flag while a call is running, but the callback must not run once the fixture is
    // gone.
    std::shared_ptr<SessionPatientCareTeamGateway>
    gateway(const QString &patientId = QStringLiteral("patient-1"))
    {
        return SessionPatientCareTeamGateway::create(container(), backend.origin(), patientId,
                                                     CareTeamContract::organizationId(), published(),
                                                     [this] { return callerIsCurrent; });
    }

    // The status a call failed with; none when it did not fail with
    // CanonicalWorkspaceException.
    static std::optional<int> statusOf(const std::exception_ptr &failure)
    {
        // A null failure skips the rethrow and yields no status, so comparing the result with an
        // expected number also fails the test when a call unexpectedly succeeded.
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const CanonicalWorkspaceException &workspace) {
            EXPECT_FALSE(workspace.code()) << "the gateway passes no server code on";
            return workspace.status();
        } catch (const std::exception &other) {
            ADD_FAILURE() << "not a workspace failure: " << typeid(other).name() << ": " << other.what();
        }
        return std::nullopt;
    }

    static void expectLetGo(const SessionPatientCareTeamGateway &gateway)
    {
        EXPECT_EQ(gateway.runningClientCount(), 0u);
        EXPECT_EQ(gateway.pendingTriggerCount(), 0u);
    }

    // The care-team requests sent so far, as "METHOD path?query", both as
    // sent (percent-encoding kept).
    QStringList careTeamRequests() const
    {
        QStringList sent;
        for (const ContractRequest &request : backend.requests()) {
            if (!request.path.contains(QLatin1String("/care-team")))
                continue;
            const QString query = request.query.toString(QUrl::FullyEncoded);
            // With no query the question mark is left out too, so expected strings need no
            // trailing "?".
            sent << QString::fromLatin1(request.method) + u' ' + request.encodedPath
                        + (query.isEmpty() ? QString() : u'?' + query);
        }
        return sent;
    }

    static QString base(const QString &patientId = QStringLiteral("patient-1"))
    {
        return CareTeamContract::basePath(patientId);
    }
    static QString pattern(const QString &suffix = {})
    {
        return QStringLiteral("/api/v2/notes/patient/{patientId}/care-team") + suffix;
    }

    std::shared_ptr<CareTeamContract> careTeam;
    bool callerIsCurrent = true;
};

} // namespace np::test
