/*
 * Layers the notes contract over the workspace, encounters, dictation, signature and patients
 * contracts on the account fixture's backend, and builds gateways that talk to it. A test signs in
 * first and then calls gateway(), because the gateway is given the workspace binding that the
 * identity registry holds at that moment. The failure helpers turn a captured exception into a
 * status and code that a test can compare.
 */
#pragma once

#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "tests/account/account_fixture.h"
#include "tests/support/dictation_contract.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/patient_notes_contract.h"
#include "tests/support/patients_contract.h"
#include "tests/support/signature_contract.h"
#include "tests/support/workspace_contract.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

namespace np::test {

// The demo clinician signed in in clinical mode, the real session guard, and
// the notes workspace contract on loopback over the demo workspace,
// encounters and dictation contracts; the owner stays current until the test
// says otherwise.
class PatientNotesFixture : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // Later installs take the contracts made by earlier ones, so the order is fixed: the
        // workspace needs signatures, patients and encounters, and the notes need the workspace,
        // encounters and dictation.
        const auto encounters = installEncountersContract(backend);
        const auto signatures = installSignatureContract(backend);
        const auto patients = installPatientsContract(backend);
        workspace = installWorkspaceContract(backend, signatures, patients, encounters);
        dictation = installDictationContract(backend, encounters, signatures);
        notes = installPatientNotesContract(backend, workspace, encounters, dictation);
        notes->installControlRoutes(backend);
    }

    void signInAs(const QString &subject, AccountPersona persona = AccountPersona::hcp)
    {
        signIn(subject, personaState(persona));
        settle();
    }

    IdentityRegistry &identity() { return *container().read(identityRegistryProvider); }
    ClinicalWorkspaceBindingPtr published() { return identity().clinicalWorkspaceBinding(); }

    std::function<bool()> owner()
    {
        // Reads the flag at each call through this, so changing ownerIsCurrent also reaches
        // gateways made earlier.
        return [this] { return ownerIsCurrent; };
    }

    std::shared_ptr<SessionPatientNotesWorkspaceGateway> gateway(std::optional<QUrl> origin = std::nullopt)
    {
        return SessionPatientNotesWorkspaceGateway::create(container(), origin.value_or(backend.origin()),
                                                           published(), owner());
    }

    // The status and code a call failed with; none when it did not fail
    // with CanonicalWorkspaceException.
    static std::optional<std::pair<int, QString>> workspaceFailure(const std::exception_ptr &failure)
    {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const CanonicalWorkspaceException &workspace) {
            // A failure without a code gives a null QString, which equals QString() in
            // comparisons, so tests can check for no code that way.
            return std::pair{workspace.status(), workspace.code().value_or(QString())};
        } catch (const std::exception &other) {
            // Any other standard exception fails the test here with its type and text; the empty
            // result then also fails a caller that expects a status.
            ADD_FAILURE() << "not a workspace failure: " << typeid(other).name() << ": " << other.what();
        }
        // A null failure, from a call that succeeded, ends here too, without a test failure of its
        // own.
        return std::nullopt;
    }
    static std::optional<int> statusOf(const std::exception_ptr &failure)
    {
        const auto found = workspaceFailure(failure);
        return found ? std::optional<int>(found->first) : std::nullopt;
    }

    static void expectLetGo(const SessionPatientNotesWorkspaceGateway &gateway)
    {
        EXPECT_EQ(gateway.runningClientCount(), 0u);
        EXPECT_EQ(gateway.pendingTriggerCount(), 0u);
    }

    std::shared_ptr<WorkspaceContract> workspace;
    std::shared_ptr<DictationContract> dictation;
    std::shared_ptr<PatientNotesContract> notes;
    bool ownerIsCurrent = true;
};

} // namespace np::test
