/*
 * Drives AuthStateNotifier through sign-in, token refresh, sign-out and persona switch, and checks
 * that two places move together: the AuthState it publishes and the identity registry read through
 * the static AuthService calls. The fixture installs a fresh registry and hands the same one to
 * the notifier, so a test acts on the notifier and then looks at both sides. The registry has to
 * change before stateChanged is emitted, since listeners query AuthService from their slots. The
 * last two tests work without the fixture: one copies AuthState values directly, the other resets
 * notifiers read from a ProviderContainer.
 */
#include "app/identity/app_state_holders.h"
#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "foundation/provider_container.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// Builds a new User per call, so comparing a state's user with doctor() relies on equality by
// value.
User doctor()
{
    return User::fromJson(Json{{"id", "u1"}, {"email", "d@x.test"}, {"role", "hcp"}});
}

// Varies the persona, version and session but keeps the available personas fixed, so two calls
// with the same arguments give equal states that tests can compare whole.
AccountPersonaState personaState(const char *persona, int version, const char *session)
{
    return AccountPersonaState::fromApiJson(Json{{"activePersona", persona},
                                                 {"availablePersonas", {"hcp", "admin"}},
                                                 {"personaVersion", version},
                                                 {"npSessionId", session}});
}

class AuthStateNotifierTest : public ::testing::Test {
protected:
    // Must stay the first member: members are initialised in declaration order, and both the
    // installation and the notifier are built from this pointer. GoogleTest creates a new fixture
    // object per test, so generation counts never carry over.
    std::shared_ptr<IdentityRegistry> registry = std::make_shared<IdentityRegistry>();
    IdentityRegistry::Installation installation{*registry};
    AuthStateNotifier notifier{registry};
};

TEST_F(AuthStateNotifierTest, ProviderStartsSignedOut)
{
    ProviderContainer container;
    // The container brings its own registry, installed here over the fixture's. Declared after the
    // container, this object is destroyed before it, and before the fixture's own installation.
    const IdentityRegistry::Installation containers(*container.read(identityRegistryProvider));
    const auto auth = container.read(authStateProvider);
    EXPECT_EQ(auth->state(), AuthState::signedOut());
    EXPECT_FALSE(auth->state().user());
    EXPECT_FALSE(auth->state().token());
    EXPECT_FALSE(auth->state().isAuthenticated());
    EXPECT_FALSE(auth->state().personaState());
    EXPECT_FALSE(auth->state().isPersonaSwitching());
    EXPECT_FALSE(auth->state().personaSwitchError());
}

TEST_F(AuthStateNotifierTest, SignInMovesTheRegistryBeforeListenersHearOfIt)
{
    std::optional<AuthIdentityBinding> seen;
    // Sender and receiver are the same object in one thread, so the lambda runs inside the emit.
    // It therefore records the registry as a listener finds it at that moment; publishing the
    // state before updating the registry would leave seen without the new identity.
    QObject::connect(&notifier, &AuthStateNotifier::stateChanged, &notifier,
                     [&] { seen = AuthService::captureIdentityBinding(); });

    notifier.loginSuccess(doctor(), QStringLiteral("access"), QStringLiteral("id"),
                          personaState("hcp", 3, "s-9"), QStringLiteral("refresh"));

    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->userId(), QStringLiteral("u1"));
    EXPECT_EQ(seen->persona(), QStringLiteral("hcp"));
    EXPECT_EQ(seen->personaVersion(), 3);
    EXPECT_EQ(seen->sessionId(), QStringLiteral("s-9"));
    EXPECT_EQ(AuthService::refreshToken(), QStringLiteral("refresh"));
    // The exact number pins how many generation steps one sign-in with a persona takes on a fresh
    // registry, so an extra or dropped step shows up here.
    EXPECT_EQ(AuthService::identityGeneration(), 2);
    ASSERT_TRUE(AuthService::clinicalWorkspaceBinding());

    const auto &state = notifier.state();
    EXPECT_TRUE(state.isAuthenticated());
    EXPECT_EQ(state.token(), QStringLiteral("access"));
    EXPECT_EQ(state.user(), doctor());
    EXPECT_EQ(state.personaState(), personaState("hcp", 3, "s-9"));
}

TEST_F(AuthStateNotifierTest, SignInWithoutPersonaClearsTheRegistryBinding)
{
    // Plants an older session binding first. Without it the checks below would pass even if
    // sign-in left the persona fields alone.
    AuthService::setSessionBinding(QStringLiteral("admin"), 2, QStringLiteral("old"));
    notifier.loginSuccess(doctor(), QStringLiteral("access"));
    EXPECT_FALSE(AuthService::persona());
    EXPECT_FALSE(AuthService::personaVersion());
    EXPECT_FALSE(AuthService::sessionId());
    EXPECT_FALSE(AuthService::idToken());
    // Being authenticated is not enough for a workspace binding: without a persona, version and
    // session there is none.
    EXPECT_FALSE(AuthService::clinicalWorkspaceBinding());
    EXPECT_TRUE(notifier.state().isAuthenticated());
}

TEST_F(AuthStateNotifierTest, TokenUpdateKeepsWhatTheRefreshDidNotReturn)
{
    notifier.loginSuccess(doctor(), QStringLiteral("access"), QStringLiteral("id"),
                          personaState("hcp", 3, "s-9"), QStringLiteral("refresh"));
    // Captured before the refresh so that isCurrentIdentity can show that new tokens alone do not
    // make an earlier binding stale.
    const auto identity = AuthService::captureIdentityBinding();

    // The omitted id and refresh tokens mean "keep", not "clear", because a refresh answer may
    // carry just a new access token.
    notifier.updateTokens(QStringLiteral("access-2"));
    EXPECT_EQ(AuthService::accessToken(), QStringLiteral("access-2"));
    EXPECT_EQ(AuthService::idToken(), QStringLiteral("id"));
    EXPECT_EQ(AuthService::refreshToken(), QStringLiteral("refresh"));
    EXPECT_TRUE(AuthService::isCurrentIdentity(identity));
    EXPECT_EQ(notifier.state().token(), QStringLiteral("access-2"));
    EXPECT_EQ(notifier.state().user(), doctor());
    EXPECT_EQ(notifier.state().personaState(), personaState("hcp", 3, "s-9"));

    // The access token has no "keep" form: a null string is taken as given and ends the
    // authenticated state, while the id token passed with it is still stored.
    notifier.updateTokens(QString(), QStringLiteral("id-3"));
    EXPECT_FALSE(notifier.state().isAuthenticated());
    EXPECT_EQ(notifier.state().user(), doctor()); // kept until the next sign-out
    EXPECT_EQ(AuthService::idToken(), QStringLiteral("id-3"));
    EXPECT_FALSE(AuthService::clinicalWorkspaceBinding());
}

TEST_F(AuthStateNotifierTest, EachSignOutClearsAndInvalidatesAgain)
{
    notifier.loginSuccess(doctor(), QStringLiteral("access"), std::nullopt, personaState("hcp", 3, "s-9"));
    // Both spies are attached after the sign-in, so their counts cover the two sign-outs alone.
    QSignalSpy invalidations(&AuthService::events(), &IdentityRegistry::localAuthInvalidation);
    QSignalSpy changes(&notifier, &AuthStateNotifier::stateChanged);

    notifier.logout();
    // Read between the two calls, so the later comparison isolates what the second sign-out does
    // when nobody is signed in: it still raises the generation by exactly one.
    const qint64 afterFirst = AuthService::identityGeneration();
    notifier.logout();

    EXPECT_EQ(notifier.state(), AuthState::signedOut());
    EXPECT_EQ(AuthService::identityGeneration(), afterFirst + 1);
    EXPECT_EQ(invalidations.count(), 2);
    // The second sign-out leaves an equal state yet is still announced; the notifier does not
    // suppress unchanged values here.
    EXPECT_EQ(changes.count(), 2);
    EXPECT_FALSE(AuthService::accessToken());
    EXPECT_FALSE(AuthService::userId());
}

TEST_F(AuthStateNotifierTest, PersonaSwitchSteps)
{
    notifier.loginSuccess(doctor(), QStringLiteral("access"), std::nullopt, personaState("hcp", 3, "s-9"));
    const qint64 generation = AuthService::identityGeneration();

    notifier.beginPersonaSwitch();
    EXPECT_TRUE(notifier.state().isPersonaSwitching());
    EXPECT_EQ(AuthService::identityGeneration(), generation); // the registry is not touched

    notifier.failPersonaSwitch(QStringLiteral("Switch failed."));
    EXPECT_FALSE(notifier.state().isPersonaSwitching());
    EXPECT_EQ(notifier.state().personaSwitchError(), QStringLiteral("Switch failed."));
    EXPECT_EQ(notifier.state().personaState(), personaState("hcp", 3, "s-9"));
    // A token refresh in between must not wipe the switch error; starting a new attempt does that.
    notifier.updateTokens(QStringLiteral("access-2"));
    EXPECT_EQ(notifier.state().personaSwitchError(), QStringLiteral("Switch failed."));

    notifier.beginPersonaSwitch();
    EXPECT_FALSE(notifier.state().personaSwitchError());

    // Leaves an error in place so that completing the switch has something to clear.
    notifier.failPersonaSwitch(QStringLiteral("Again."));
    const auto admin = personaState("admin", 4, "s-10");
    notifier.completePersonaSwitch(admin);
    EXPECT_FALSE(notifier.state().isPersonaSwitching());
    EXPECT_FALSE(notifier.state().personaSwitchError());
    EXPECT_EQ(notifier.state().personaState(), admin);
    EXPECT_EQ(AuthService::persona(), QStringLiteral("admin"));
    EXPECT_EQ(AuthService::personaVersion(), 4);
    EXPECT_EQ(AuthService::sessionId(), QStringLiteral("s-10"));
    EXPECT_GT(AuthService::identityGeneration(), generation);
}

TEST(AuthStateCopy, ReplacesOnlyWhatIsGivenAndNeverTheUser)
{
    // The positional values are user, token, authenticated, persona state, switching and switch
    // error. The error is set so the copies can show whether it is kept or cleared.
    const AuthState start(doctor(), QStringLiteral("t"), true, std::nullopt, false, QStringLiteral("e"));
    const AuthState same = start.copyWith({});
    EXPECT_EQ(same, start);

    // An absent field means "keep", so clearing needs its own flag. When both a new error and the
    // flag are given, the flag wins: "new" is dropped and the result has no error.
    const AuthState cleared =
        start.copyWith({.personaSwitchError = QStringLiteral("new"), .clearPersonaSwitchError = true});
    EXPECT_FALSE(cleared.personaSwitchError());
    EXPECT_EQ(cleared.user(), doctor());
    EXPECT_EQ(cleared.token(), QStringLiteral("t"));

    // An explicit false counts as given and replaces true, while the error, left out, stays "e".
    const AuthState moved = start.copyWith({.token = QStringLiteral("t2"), .isAuthenticated = false});
    EXPECT_EQ(moved.token(), QStringLiteral("t2"));
    EXPECT_FALSE(moved.isAuthenticated());
    EXPECT_EQ(moved.personaSwitchError(), QStringLiteral("e"));
}

TEST(AppStateHolders, ResetPublishesTheEmptyValue)
{
    ProviderContainer container;
    const auto patients = container.read(patientStateProvider);
    const auto notes = container.read(noteStateProvider);
    const auto audio = container.read(audioStateProvider);
    const auto verification = container.read(verificationStateProvider);
    // Nothing fills the holders before the reset, and the spies still expect one signal from each
    // of the two watched, so reset announces itself without a prior change.
    QSignalSpy patientChanges(patients.get(), &PatientStateNotifier::stateChanged);
    QSignalSpy verificationChanges(verification.get(), &VerificationStateNotifier::stateChanged);

    patients->reset();
    notes->reset();
    audio->reset();
    verification->reset();

    EXPECT_EQ(patients->state(), PatientState{});
    EXPECT_EQ(notes->state(), NoteState{});
    EXPECT_EQ(audio->state(), AudioState{});
    EXPECT_EQ(verification->state(), VerificationState{});
    EXPECT_EQ(patientChanges.count(), 1);
    EXPECT_EQ(verificationChanges.count(), 1);
}

} // namespace
} // namespace np
