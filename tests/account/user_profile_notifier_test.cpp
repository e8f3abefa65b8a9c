/*
 * Drives the profile notifier through sign-in, refresh, failure and sign-out, and checks its state
 * and the number of validation requests. A sign-in starts a load, the state goes from loading to a
 * profile or an error, and a sign-out sets it at once to data without a profile. Held or failing
 * answers are injected before the step that triggers the request, so that a test can act while a
 * load is still running. The last two tests cover the providers beside it: the role derived from
 * persona and profile, and the list of available roles.
 */
#include "account_fixture.h"

#include "app/account/available_roles_notifier.h"
#include "app/account/user_profile_notifier.h"
#include "app/account/user_role_notifier.h"
#include "app/net/api_exception.h"
#include "foundation/format_exception.h"

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kClinician = QStringLiteral("demo-clinician");
const QString kPatient = QStringLiteral("demo-patient");

class ProfileLoading : public AccountFixture {
protected:
    UserProfileNotifier &profile()
    {
        // The first call creates the notifier, so its place in a test matters: before signIn the
        // notifier sees the sign-in happen, after signIn it starts with a user already present.
        if (!m_profile)
            m_profile = watched(userProfileProvider);
        return *container().read(userProfileProvider);
    }

    std::optional<UserProfile> loaded()
    {
        // Empty in two situations: the state is loading or failed, or it is data that says there
        // is no profile. Tests that need to tell these apart check hasData() as well.
        return profile().state().hasData() ? *profile().state().value() : std::nullopt;
    }

    bool waitForProfile()
    {
        return spinUntil([this] { return loaded().has_value(); });
    }

    int validations() const { return requestsTo(AccountContract::validatePath()); }

    template<typename E>
    const E *errorAs()
    {
        const auto &error = profile().state().errorValue();
        if (!error)
            return nullptr;
        // An exception_ptr can only be inspected by rethrowing it. The returned pointer refers
        // into the exception, so m_error holds on to it until a later match replaces it. No error,
        // or one of another type, gives null.
        try {
            std::rethrow_exception(error);
        } catch (const E &typed) {
            m_error = error;
            return &typed;
        } catch (...) {
        }
        return nullptr;
    }

private:
    std::shared_ptr<UserProfileNotifier> m_profile;
    std::exception_ptr m_error;
};

TEST_F(ProfileLoading, LoadsOnceOnSignInAndClearsAtOnceOnSignOut)
{
    EXPECT_TRUE(profile().state().hasData());
    EXPECT_EQ(loaded(), std::nullopt) << "nobody signed in: no profile";

    const QString token = signIn(kClinician);
    ASSERT_TRUE(waitForProfile());
    EXPECT_EQ(loaded()->name, QStringLiteral("Casey Morgan"));
    EXPECT_EQ(loaded()->email, QStringLiteral("clinician@nolderparvex.test"));
    EXPECT_EQ(loaded()->activeRole, UserRole::hcp);
    EXPECT_EQ(loaded()->roles, QList<UserRole>{UserRole::hcp});
    EXPECT_EQ(loaded()->id, UserProfileNotifier::stableIntFromId(kClinician));
    // waitForProfile returns as soon as a profile shows. Settling before the count gives a surplus
    // request the chance to be seen.
    settle();
    EXPECT_EQ(validations(), 1);
    const auto request = lastRequestTo(AccountContract::validatePath());
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->header("authorization"), QByteArray("Bearer ") + token.toUtf8());
    EXPECT_EQ(request->header("content-type"), QByteArray("application/json"));

    // A new token is not a new sign-in.
    authState().updateTokens(token);
    settle();
    EXPECT_EQ(validations(), 1);

    signOut();
    EXPECT_TRUE(profile().state().hasData());
    EXPECT_EQ(loaded(), std::nullopt) << "cleared at once, without waiting for anything";

    signIn(kPatient);
    ASSERT_TRUE(waitForProfile());
    settle();
    EXPECT_EQ(validations(), 2) << "signing in again starts exactly one load";
    EXPECT_EQ(loaded()->activeRole, UserRole::patient);
}

TEST_F(ProfileLoading, CreatedWhileSignedInStartsLoading)
{
    signIn(kClinician);
    // No sign-in follows the creation here, so the notifier has to start the load by itself from
    // the session it finds.
    EXPECT_TRUE(profile().state().isLoading());
    ASSERT_TRUE(waitForProfile());
    settle();
    EXPECT_EQ(validations(), 1);
}

TEST_F(ProfileLoading, RefreshShowsLoadingAndJoinsTheRunningLoad)
{
    profile();
    // The held answer keeps the first load running while refresh() is called, so that the two can
    // share one request.
    backend.injectFault("GET", AccountContract::validatePath(), ContractFault::hold().once());
    signIn(kClinician);
    ASSERT_TRUE(backend.waitForHeld(1));

    profile().refresh();
    EXPECT_TRUE(profile().state().isLoading());
    settle();
    EXPECT_EQ(validations(), 1) << "the same identity's load is not doubled";

    backend.releaseHeld();
    ASSERT_TRUE(waitForProfile());

    profile().refresh();
    // Checked before the wait, because with the old profile still showing waitForProfile would
    // return at once and prove nothing.
    EXPECT_TRUE(profile().state().isLoading());
    ASSERT_TRUE(waitForProfile());
    settle();
    EXPECT_EQ(validations(), 2);
}

TEST_F(ProfileLoading, FailuresOtherThanUnauthorisedBecomeTheValueAndKeepTheUserSignedIn)
{
    profile();
    backend.injectFault("GET", AccountContract::validatePath(),
                        ContractFault::answer(ContractReply::json(503, {{"message", "down"}})).once());
    signIn(kClinician);
    ASSERT_TRUE(spinUntil([this] { return profile().state().hasError(); }));
    // The error carries a fixed message and code; the server's own "down" is not passed on.
    const auto *api = errorAs<ApiException>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->statusCode(), 503);
    EXPECT_EQ(api->message(), QStringLiteral("Failed to fetch profile"));
    EXPECT_EQ(api->code(), QStringLiteral("PROFILE_FETCH_FAILED"));
    EXPECT_EQ(api->body(), std::nullopt);
    EXPECT_TRUE(authState().state().isAuthenticated());

    // A document of the wrong shape is a failure of its own kind.
    contract->setValidationDocument(kClinician, {{"valid", true}, {"user", {{"email", 5}}}});
    profile().refresh();
    // refresh() puts the state back to loading, so this waits for the new failure, and the type
    // check below tells it from the earlier ApiException.
    ASSERT_TRUE(spinUntil([this] { return profile().state().hasError(); }));
    EXPECT_NE(errorAs<FormatException>(), nullptr);
    EXPECT_TRUE(authState().state().isAuthenticated());
}

// The sign-in screen can be reached without a sign-out (the home's way back
// from a profile it could not load). A sign-in from there belongs to another
// server session, and perhaps another user: its profile is fetched afresh,
// not the failure of the last one shown again.
TEST_F(ProfileLoading, SignInOverAnUnendedSessionLoadsItsOwnProfile)
{
    // Gives each sign-in its own server session id. The first case changes only the session, the
    // second the user as well, and both have to count as a new sign-in.
    const auto inSession = [](const char *session) {
        AccountPersonaState state = personaState(AccountPersona::hcp);
        state.npSessionId = QString::fromLatin1(session);
        return state;
    };
    const struct {
        const char *name;
        QString subject;
        const char *session;
        QString shownName;
    } cases[] = {{"the same user again", kClinician, "nps_second", QStringLiteral("Casey Morgan")},
                 {"another user", kPatient, "nps_third", QStringLiteral("Pat Jordan")}};
    profile();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend.injectFault("GET", AccountContract::validatePath(),
                            ContractFault::answer(ContractReply::json(503, {{"message", "down"}})).once());
        signIn(kClinician, inSession("nps_first"));
        ASSERT_TRUE(spinUntil([this] { return profile().state().hasError(); }));
        settle();
        // The count runs on across both cases, so it is compared with its value after the failed
        // load and not with a fixed number.
        const int failedLoads = validations();

        signIn(c.subject, inSession(c.session));
        EXPECT_TRUE(profile().state().isLoading()) << "the last session's failure still showed";
        ASSERT_TRUE(waitForProfile());
        settle();
        EXPECT_EQ(validations(), failedLoads + 1);
        EXPECT_EQ(loaded()->name, c.shownName);
        signOut();
    }
}

TEST_F(ProfileLoading, UnauthorisedAfterTheGuardsRetrySignsOutWithoutAnError)
{
    profile();
    const QString token = signIn(kClinician);
    contract->revokeToken(token);
    ASSERT_TRUE(spinUntil([this] { return !authState().state().isAuthenticated(); }));
    settle();
    EXPECT_EQ(validations(), 2) << "one retry after the forced refresh";
    EXPECT_TRUE(profile().state().hasData());
    EXPECT_EQ(loaded(), std::nullopt);
}

// A load for the next identity, asked for while the previous identity's load
// still runs, is not lost: it runs once that load has ended, and the
// previous identity's answer is never shown.
TEST_F(ProfileLoading, LoadForAnotherIdentityRunsAfterTheOneInProgress)
{
    QStringList names;
    // Declared after names, so it is destroyed first and the slot can't write to a list that is
    // gone.
    const QObject scope; // ends the connection with the test
    // Records each profile at the moment it shows, as a look at the end state would miss one that
    // appeared briefly.
    QObject::connect(&profile(), &UserProfileNotifier::stateChanged, &scope, [this, &names] {
        if (const auto shown = loaded())
            names << shown->name;
    });
    backend.injectFault("GET", AccountContract::validatePath(), ContractFault::hold().once());
    signIn(kClinician);
    ASSERT_TRUE(backend.waitForHeld(1));

    signOut();
    signIn(kPatient);
    // The clinician's request is still held, so the patient's load must wait: the count stays at 1
    // until releaseHeld() and then reaches 2.
    settle();
    EXPECT_EQ(validations(), 1) << "one load at a time";

    backend.releaseHeld();
    ASSERT_TRUE(waitForProfile());
    settle();
    EXPECT_EQ(validations(), 2);
    EXPECT_EQ(loaded()->name, QStringLiteral("Pat Jordan"));
    EXPECT_EQ(names, QStringList{QStringLiteral("Pat Jordan")}) << "the clinician's profile never showed";
    EXPECT_TRUE(authState().state().isAuthenticated());
}

TEST_F(ProfileLoading, AnswerForASignedOutUserLeavesNoProfile)
{
    profile();
    backend.injectFault("GET", AccountContract::validatePath(), ContractFault::hold().once());
    signIn(kClinician);
    ASSERT_TRUE(backend.waitForHeld(1));
    signOut();
    // The answer arrives when nobody is signed in. It must be dropped without starting a further
    // load, so the count stays at 1.
    backend.releaseHeld();
    settle();
    EXPECT_TRUE(profile().state().hasData());
    EXPECT_EQ(loaded(), std::nullopt);
    EXPECT_EQ(validations(), 1);
}

TEST_F(ProfileLoading, RoleFollowsPersonaAndProfile)
{
    const auto role = watched(userRoleProvider);
    EXPECT_EQ(role->state(), std::nullopt);

    // The document holds claims only, and its group makes the profile physician. Under the admin
    // persona the role is hcp all the same; under the hcp persona the profile decides and the role
    // becomes physician.
    contract->setValidationDocument(kClinician,
                                    {{"payload", {{"sub", "c1"}, {"cognito:groups", {"physician"}}}}});
    signIn(kClinician, personaState(AccountPersona::admin));
    EXPECT_EQ(role->state(), std::nullopt) << "none while the profile loads";
    ASSERT_TRUE(spinUntil([&] { return role->state().has_value(); }));
    EXPECT_EQ(role->state(), UserRole::hcp);

    // No wait follows, because the role is derived again from the profile already held.
    authState().completePersonaSwitch(personaState(AccountPersona::hcp));
    EXPECT_EQ(role->state(), UserRole::physician);

    signOut();
    EXPECT_EQ(role->state(), std::nullopt);
}

TEST_F(ProfileLoading, AvailableRolesLoadOnFirstWatch)
{
    signIn(kPatient);
    const auto roles = watched(availableRolesProvider);
    EXPECT_TRUE(roles->state().isLoading());
    ASSERT_TRUE(spinUntil([&] { return !roles->state().isLoading(); }));
    ASSERT_TRUE(roles->state().hasData());
    ASSERT_EQ(roles->state().value()->size(), 1);
    EXPECT_EQ(roles->state().value()->first().role, QStringLiteral("patient"));
    const auto request = lastRequestTo(AccountContract::availableRolesPath());
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->header("content-type"), QByteArray("application/json"));

    // Set before the invalidation, since the next read creates the notifier anew and starts the
    // fetch that is to fail.
    backend.injectFault("GET", AccountContract::availableRolesPath(), ContractFault::status(500).once());
    container().invalidate(availableRolesProvider);
    const auto again = container().read(availableRolesProvider);
    ASSERT_TRUE(spinUntil([&] { return !again->state().isLoading(); }));
    ASSERT_TRUE(again->state().hasError());
    try {
        std::rethrow_exception(again->state().errorValue());
    } catch (const ApiException &error) {
        EXPECT_EQ(error.statusCode(), 500);
        EXPECT_EQ(error.code(), QStringLiteral("AVAILABLE_ROLES_FETCH_FAILED"));
        EXPECT_EQ(error.message(), QStringLiteral("Failed to fetch available roles"));
    } catch (...) {
        ADD_FAILURE() << "expected ApiException";
    }
}

} // namespace
} // namespace np::test
