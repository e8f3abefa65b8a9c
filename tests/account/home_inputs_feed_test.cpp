/*
 * Checks that the inputs of the home screen follow three sources: the loaded profile, the
 * signed-in state and the identity generation. The tests act on the session or on the validation
 * request and then read the combined state, at once where a change must show immediately and after
 * a wait where the backend has to answer. Counting validation requests tells a new load from a
 * value that was kept.
 */
#include "account_fixture.h"

#include "app/shell/home_inputs_notifier.h"

namespace np::test {
namespace {

const QString kClinician = QStringLiteral("demo-clinician");

// The role-based home's inputs, fed by the real profile and signed-in state.
class HomeFeed : public AccountFixture {
protected:
    // Watching begins with the first call and lasts for the test, so the inputs keep following
    // their sources between reads.
    HomeInputsNotifier &inputs()
    {
        if (!m_inputs)
            m_inputs = watched(homeInputsProvider);
        return *container().read(homeInputsProvider);
    }
    const HomeInputs &state() { return inputs().state(); }
    int validations() const { return requestsTo(AccountContract::validatePath()); }

private:
    std::shared_ptr<HomeInputsNotifier> m_inputs;
};

TEST_F(HomeFeed, FollowsTheProfileTheSessionAndTheIdentity)
{
    EXPECT_EQ(state().profileState, ProfileLoadState::empty);
    EXPECT_FALSE(state().authenticated);
    EXPECT_EQ(state().identityGeneration, quint64(AuthService::identityGeneration()));

    // Holding the answer keeps the profile in its loading state long enough to be checked.
    backend.injectFault("GET", AccountContract::validatePath(), ContractFault::hold().once());
    signIn(kClinician, personaState(AccountPersona::hcp));
    EXPECT_EQ(state().profileState, ProfileLoadState::loading);
    EXPECT_TRUE(state().authenticated);
    EXPECT_EQ(state().persona, AccountPersona::hcp);
    EXPECT_EQ(state().identityGeneration, quint64(AuthService::identityGeneration()));

    ASSERT_TRUE(backend.waitForHeld(1));
    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([this] { return state().profileState == ProfileLoadState::available; }));
    ASSERT_TRUE(state().profile.has_value());
    EXPECT_EQ(state().profile->name, QStringLiteral("Casey Morgan"));

    // Kept as a number, because state() refers to the live inputs and would already show the new
    // generation after the switch.
    const quint64 signedInGeneration = state().identityGeneration;
    authState().completePersonaSwitch(personaState(AccountPersona::admin));
    EXPECT_EQ(state().persona, AccountPersona::admin);
    EXPECT_GT(state().identityGeneration, signedInGeneration) << "a persona switch is a new identity";

    signOut();
    EXPECT_EQ(state().profileState, ProfileLoadState::empty);
    EXPECT_EQ(state().profile, std::nullopt);
    EXPECT_FALSE(state().authenticated);
    EXPECT_EQ(state().persona, std::nullopt);
    EXPECT_EQ(state().identityGeneration, quint64(AuthService::identityGeneration()));
}

TEST_F(HomeFeed, RetryLoadsAFailedProfileAgainAndRefreshAsksForIt)
{
    // The inputs must be watched before the sign-in, so that the failing load is theirs.
    inputs();
    backend.injectFault("GET", AccountContract::validatePath(), ContractFault::status(503).once());
    signIn(kClinician);
    ASSERT_TRUE(spinUntil([this] { return state().profileState == ProfileLoadState::failed; }));

    // The fault was good for one request, so this second one succeeds: one failure plus one retry
    // makes the count of 2.
    inputs().reloadProfile();
    ASSERT_TRUE(spinUntil([this] { return state().profileState == ProfileLoadState::available; }));
    settle();
    EXPECT_EQ(validations(), 2);

    // Unlike the retry above, this asks again although a profile is already there, and shows
    // loading in the meantime.
    inputs().refreshProfile();
    EXPECT_EQ(state().profileState, ProfileLoadState::loading);
    ASSERT_TRUE(spinUntil([this] { return state().profileState == ProfileLoadState::available; }));
    settle();
    EXPECT_EQ(validations(), 3);

    // Nobody signed in: nothing to fetch.
    signOut();
    inputs().refreshProfile();
    settle();
    EXPECT_EQ(validations(), 3);
    EXPECT_EQ(state().profileState, ProfileLoadState::empty);
}

} // namespace
} // namespace np::test
