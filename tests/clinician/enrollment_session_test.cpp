/*
 * Checks when CurrentClinicianEnrollmentSession refuses to work for the signed-in account. Both
 * tests sign in through the account fixture, build a session on its container and compare the kind
 * of failure its tasks end with. One walks through accounts that may not switch to clinical mode;
 * the other takes the identity away by a transition, by marking the session dead and by signing
 * out.
 */
#include "app/clinician/clinician_enrollment_failure.h"
#include "app/clinician/clinician_enrollment_session.h"
#include "tests/account/account_fixture.h"
#include "tests/support/task_failures.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Kind = ClinicianEnrollmentFailureKind;

// The adapter over the real signed-in state: what it refuses before it asks
// the sign-in machinery for anything.
class EnrollmentSession : public AccountFixture {
protected:
    // Rethrowing is the only way to read what an exception_ptr holds. A null pointer gives
    // nullopt, and so does a foreign exception after it is reported, so a comparison with a Kind
    // fails in both cases.
    static std::optional<Kind> kindIn(const std::exception_ptr &error)
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const ClinicianEnrollmentFailure &failure) {
            return failure.kind();
        } catch (const std::exception &other) {
            ADD_FAILURE() << "not an enrollment failure: " << other.what();
        }
        return std::nullopt;
    }
};

TEST_F(EnrollmentSession, OnlyAPendingAccountThatMayBecomeClinicalIsSwitched)
{
    const struct {
        const char *name;
        AccountPersona persona;
        QList<AccountPersona> available;
    } cases[] = {
        {"pending without clinical mode", AccountPersona::pending, {AccountPersona::pending}},
        {"already clinical", AccountPersona::hcp, {AccountPersona::hcp}},
        {"patient", AccountPersona::patient, {AccountPersona::patient, AccountPersona::hcp}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AccountPersonaState persona = personaState(c.persona);
        persona.availablePersonas = c.available;
        signIn(QStringLiteral("demo-pending"), persona);
        settle();
        // The identity is shown to be current first, so the refusal comes from the persona; a
        // stale identity would give Kind::session instead.
        CurrentClinicianEnrollmentSession session(container());
        EXPECT_TRUE(session.isCurrent(AuthService::captureIdentityBinding()));
        EXPECT_EQ(kindIn(failureOf(session.openClinicalMode())), Kind::restricted);
        signOut();
        settle();
    }
}

TEST_F(EnrollmentSession, NothingIsDoneForAnIdentityThatIsNotCurrent)
{
    signIn(QStringLiteral("demo-pending"), personaState(AccountPersona::pending));
    settle();
    CurrentClinicianEnrollmentSession session(container());
    const qint64 transition = AuthService::beginIdentityTransition();
    EXPECT_FALSE(session.isCurrent(AuthService::captureIdentityBinding()))
        << "while the identity changes hands";
    EXPECT_EQ(kindIn(failureOf(session.refresh())), Kind::session);
    AuthService::endIdentityTransition(transition);
    const AuthIdentityBinding binding = AuthService::captureIdentityBinding();
    EXPECT_TRUE(session.isCurrent(binding));

    session.markDead();
    EXPECT_FALSE(session.isCurrent(binding));
    EXPECT_EQ(kindIn(failureOf(session.refresh())), Kind::session);
    EXPECT_EQ(kindIn(failureOf(session.openClinicalMode())), Kind::session);

    // The first session is already dead and would refuse anyway, so the sign-out is tried on a new
    // one.
    CurrentClinicianEnrollmentSession fresh(container());
    signOut();
    settle();
    EXPECT_FALSE(fresh.isCurrent(binding));
    EXPECT_EQ(kindIn(failureOf(fresh.openClinicalMode())), Kind::session);
}

} // namespace
} // namespace np::test
