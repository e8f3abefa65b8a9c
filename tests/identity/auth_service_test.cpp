/*
 * Checks the static AuthService facade, which works on the innermost installed IdentityRegistry.
 * Setting tokens, user and session binding moves a group of counters and, once the identity is
 * complete, publishes a clinical workspace binding that holders can later compare with the current
 * one. The tests fix which counter each call moves, when listeners are told and in what order, and
 * how token refreshes, identity transitions and sign-out affect bindings captured earlier. The
 * last tests cover nested registries, calls with no registry installed, and the tracking of active
 * clinical work.
 */
#include "app/identity/auth_service.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace np {
namespace {

// A snapshot of the four counters. Tests subtract an earlier snapshot from a later one, so the
// expected values are movements and don't depend on what happened before. Braced values follow the
// field order: token, identity, invalidations, transitions.
struct Counters {
    qint64 token;
    qint64 identity;
    qint64 invalidations;
    qint64 transitions;

    // Reads through the facade, so the numbers belong to whichever registry is innermost at that
    // moment. Two snapshots can be subtracted sensibly only if the same registry was installed for
    // both.
    static Counters now()
    {
        return {AuthService::tokenGeneration(), AuthService::identityGeneration(),
                AuthService::localAuthInvalidationCount(), AuthService::identityTransitionSequence()};
    }
    Counters operator-(const Counters &o) const
    {
        return {token - o.token, identity - o.identity, invalidations - o.invalidations,
                transitions - o.transitions};
    }
    bool operator==(const Counters &) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Counters. Without it a failed comparison would not show the values by name.
void PrintTo(const Counters &c, std::ostream *os)
{
    *os << "{token " << c.token << ", identity " << c.identity << ", invalidations " << c.invalidations
        << ", transitions " << c.transitions << "}";
}

// Each test speaks to a registry of its own, as a new process would.
class AuthServiceTest : public ::testing::Test {
protected:
    // The registry must be declared before its installation: members are built in this order and
    // destroyed in reverse, so the registry is uninstalled while it still exists.
    IdentityRegistry registry;
    IdentityRegistry::Installation installation{registry};

    // The identity becomes complete with the third call, so that is when a binding is first
    // available. On a fresh registry the calls move the token generation to 3 and the invalidation
    // count to 2.
    static void signIn(const QString &persona = QStringLiteral("hcp"))
    {
        AuthService::setTokens(QStringLiteral("access"), QStringLiteral("id"), QStringLiteral("refresh"));
        AuthService::setUserId(QStringLiteral("u1"));
        AuthService::setSessionBinding(persona, 3, QStringLiteral("s-9"));
    }
};

TEST_F(AuthServiceTest, SignInPublishesAClinicalBindingWithALengthPrefixedKey)
{
    QSignalSpy invalidations(&AuthService::events(), &IdentityRegistry::localAuthInvalidation);
    const Counters before = Counters::now();
    signIn();

    // Each of the three calls moves the token generation. Setting tokens leaves the identity
    // alone, so the identity generation and the invalidations move twice, for the user and for the
    // session binding.
    EXPECT_EQ(Counters::now() - before, (Counters{3, 2, 2, 0}));
    ASSERT_EQ(invalidations.count(), 2);
    // The signal carries the running count, so the second emission on a fresh registry says 2.
    EXPECT_EQ(invalidations.at(1).at(0).toLongLong(), 2);

    const auto binding = AuthService::clinicalWorkspaceBinding();
    ASSERT_TRUE(binding);
    // Each text is preceded by its length: 2 for u1, 3 for s-9, 3 for hcp. The last 3 is the
    // persona version itself.
    EXPECT_EQ(binding->key(), QStringLiteral("2:u1:3:s-9:3:hcp:3"));
    EXPECT_EQ(binding->generation(), AuthService::tokenGeneration());
    EXPECT_TRUE(binding->isClinical());
    // The text is the bare type name, so printing a binding shows neither user nor session.
    EXPECT_EQ(binding->toString(), QStringLiteral("ClinicalWorkspaceBinding"));
    EXPECT_EQ(AuthService::captureIdentityBinding().toString(), QStringLiteral("AuthIdentityBinding"));
}

// Joined plainly, user "u:1" with session "s" and user "u" with session "1:s" would both read
// u:1:s. With lengths in front they become 3:u:1:1:s and 1:u:3:1:s, so the two identities stay
// apart.
TEST_F(AuthServiceTest, KeyCannotBeForgedBySeparatorsInsideValues)
{
    AuthService::setTokens(QStringLiteral("a"), std::nullopt, std::nullopt);
    AuthService::setUserId(QStringLiteral("u:1"));
    AuthService::setSessionBinding(QStringLiteral("hcp"), 1, QStringLiteral("s"));
    const auto first = AuthService::clinicalWorkspaceBinding();
    AuthService::setUserId(QStringLiteral("u"));
    AuthService::setSessionBinding(QStringLiteral("hcp"), 1, QStringLiteral("1:s"));
    const auto second = AuthService::clinicalWorkspaceBinding();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->key(), second->key());
    EXPECT_FALSE(first->sameIdentityContext(second.get()));
}

// Between the two captures only the tokens change. The identity context therefore stays the same,
// but matchesIdentityContext also asks for the same token generation, so the first binding no
// longer matches. sameOwner is false although a clinical binding would keep its owner across such
// a refresh, as TokenRefreshKeepsOwnersButNotMatches shows.
TEST_F(AuthServiceTest, AdminIdentityIsBoundButNotClinical)
{
    signIn(QStringLiteral("admin"));
    const auto first = AuthService::clinicalWorkspaceBinding();
    AuthService::setTokens(QStringLiteral("access-2"), std::nullopt, std::nullopt);
    const auto second = AuthService::clinicalWorkspaceBinding();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->isBound());
    EXPECT_FALSE(first->isClinical());
    EXPECT_TRUE(first->sameIdentityContext(second.get()));
    EXPECT_FALSE(first->sameOwner(second.get()));
    EXPECT_FALSE(first->matchesIdentityContext(second.get()));
    EXPECT_TRUE(second->matchesIdentityContext(second.get()));
    // A null binding compares as different, so a caller can pass the current binding even when
    // there is none.
    EXPECT_FALSE(first->sameIdentityContext(nullptr));
}

// Each row spoils a single field and leaves the others valid, so the missing binding can be put
// down to that field. Blank text counts as missing, and so does version 0.
TEST_F(AuthServiceTest, IncompleteIdentityPublishesNone)
{
    struct Case {
        const char *name;
        std::optional<QString> access;
        std::optional<QString> user;
        std::optional<QString> session;
        std::optional<int> version;
    };
    const Case cases[] = {
        {"no version", QStringLiteral("a"), QStringLiteral("u1"), QStringLiteral("s"), std::nullopt},
        {"version 0", QStringLiteral("a"), QStringLiteral("u1"), QStringLiteral("s"), 0},
        {"blank user", QStringLiteral("a"), QStringLiteral("  "), QStringLiteral("s"), 1},
        {"blank session", QStringLiteral("a"), QStringLiteral("u1"), QStringLiteral(" "), 1},
        {"empty access token", QStringLiteral(""), QStringLiteral("u1"), QStringLiteral("s"), 1},
        {"no access token", std::nullopt, QStringLiteral("u1"), QStringLiteral("s"), 1},
    };
    for (const auto &c : cases) {
        // A new registry for each row keeps values from the previous one out. It is installed over
        // the fixture's registry and removed at the end of the pass.
        IdentityRegistry fresh;
        const IdentityRegistry::Installation scoped(fresh);
        AuthService::setTokens(c.access, std::nullopt, std::nullopt);
        AuthService::setUserId(c.user);
        AuthService::setSessionBinding(QStringLiteral("hcp"), c.version, c.session);
        EXPECT_FALSE(AuthService::clinicalWorkspaceBinding()) << c.name;
    }
}

// The persona is trimmed and lowercased before it is compared, so "  HCP " equals the stored hcp.
// Setting equal values still announces the binding, once per call, but it is no invalidation.
TEST_F(AuthServiceTest, UnchangedBindingInAnotherSpellingMovesNoCounter)
{
    signIn();
    QSignalSpy invalidations(&AuthService::events(), &IdentityRegistry::localAuthInvalidation);
    QSignalSpy bindings(&AuthService::events(), &IdentityRegistry::clinicalWorkspaceBindingChanged);
    const Counters before = Counters::now();

    AuthService::setSessionBinding(QStringLiteral("  HCP "), 3, QStringLiteral("s-9"));
    AuthService::setUserId(QStringLiteral("u1"));

    EXPECT_EQ(Counters::now() - before, (Counters{0, 0, 0, 0}));
    EXPECT_EQ(invalidations.count(), 0);
    EXPECT_EQ(AuthService::persona(), QStringLiteral("hcp"));
    // Each republish is a new object with equal fields.
    EXPECT_EQ(bindings.count(), 2);
}

// The steps share one registry and build on each other, so their order matters: "same user" moves
// nothing because the step before it set u1. Ending a transition counts once; repeating it or
// passing an unknown number does nothing. clearAuth moves all four counters even when nothing is
// left to clear.
TEST_F(AuthServiceTest, CountersMoveAsEachEventRequires)
{
    struct Step {
        const char *name;
        void (*action)();
        Counters delta;
        int emissions;
    };
    // Static because the steps are plain function pointers: a lambda with a capture wouldn't
    // convert to one, but a static local can be used without capturing it.
    static qint64 transition = 0;
    const Step steps[] = {
        {"setTokens",
         [] { AuthService::setTokens(QStringLiteral("a"), std::nullopt, std::nullopt); },
         {1, 0, 0, 0},
         0},
        {"new user", [] { AuthService::setUserId(QStringLiteral("u1")); }, {1, 1, 1, 0}, 1},
        {"same user", [] { AuthService::setUserId(QStringLiteral("u1")); }, {0, 0, 0, 0}, 0},
        {"user to none", [] { AuthService::setUserId(std::nullopt); }, {1, 1, 1, 0}, 1},
        {"new session binding",
         [] { AuthService::setSessionBinding(QStringLiteral("hcp"), 1, QStringLiteral("s")); },
         {1, 1, 1, 0},
         1},
        {"new version only",
         [] { AuthService::setSessionBinding(QStringLiteral("hcp"), 2, QStringLiteral("s")); },
         {1, 1, 1, 0},
         1},
        {"begin transition", [] { transition = AuthService::beginIdentityTransition(); }, {1, 1, 1, 1}, 1},
        {"end transition", [] { AuthService::endIdentityTransition(transition); }, {1, 1, 1, 0}, 1},
        {"end it again", [] { AuthService::endIdentityTransition(transition); }, {0, 0, 0, 0}, 0},
        {"end an unknown one", [] { AuthService::endIdentityTransition(99); }, {0, 0, 0, 0}, 0},
        {"clearAuth", [] { AuthService::clearAuth(); }, {1, 1, 1, 1}, 1},
        {"clearAuth again", [] { AuthService::clearAuth(); }, {1, 1, 1, 1}, 1},
    };
    for (const auto &step : steps) {
        // A new spy for each step, created before the action, so the emissions counted belong to
        // that step alone.
        QSignalSpy invalidations(&AuthService::events(), &IdentityRegistry::localAuthInvalidation);
        const Counters before = Counters::now();
        step.action();
        EXPECT_EQ(Counters::now() - before, step.delta) << step.name;
        // Stops the test on a wrong count, since the next check reads the first emission and needs
        // it to exist.
        ASSERT_EQ(invalidations.count(), step.emissions) << step.name;
        if (step.emissions == 1) {
            EXPECT_EQ(invalidations.at(0).at(0).toLongLong(), AuthService::localAuthInvalidationCount())
                << step.name;
        }
    }
}

// A refresh moves the token generation without touching the identity. sameOwner ignores the
// generation and still holds, while matches requires it to be equal, so work tied to the old
// tokens can be told from work of another user.
TEST_F(AuthServiceTest, TokenRefreshKeepsOwnersButNotMatches)
{
    signIn();
    const auto identity = AuthService::captureIdentityBinding();
    const auto before = AuthService::clinicalWorkspaceBinding();
    QSignalSpy invalidations(&AuthService::events(), &IdentityRegistry::localAuthInvalidation);

    AuthService::setTokens(QStringLiteral("access-2"), QStringLiteral("id"), QStringLiteral("refresh-2"));

    const auto after = AuthService::clinicalWorkspaceBinding();
    ASSERT_TRUE(before && after);
    EXPECT_NE(before, after);
    EXPECT_TRUE(AuthService::isCurrentIdentity(identity));
    EXPECT_TRUE(before->sameOwner(after.get()));
    EXPECT_FALSE(before->matches(after.get()));
    EXPECT_TRUE(after->matches(after.get()));
    EXPECT_EQ(invalidations.count(), 0);
}

// The tokens survive the transition, so the user still counts as authenticated while no binding is
// offered. Starting it also moves the identity generation, which is why the identity captured
// earlier is no longer current.
TEST_F(AuthServiceTest, TransitionBlanksTheBindingUntilItEnds)
{
    signIn();
    const auto identity = AuthService::captureIdentityBinding();
    const auto clinical = AuthService::clinicalWorkspaceBinding();

    const qint64 transition = AuthService::beginIdentityTransition();
    EXPECT_TRUE(AuthService::isIdentityTransitionActive());
    EXPECT_FALSE(AuthService::clinicalWorkspaceBinding());
    EXPECT_TRUE(AuthService::isAuthenticated());
    EXPECT_FALSE(AuthService::isCurrentIdentity(identity));

    // Rebinding while the transition is open still publishes nothing.
    AuthService::setSessionBinding(QStringLiteral("hcp"), 4, QStringLiteral("s-10"));
    EXPECT_FALSE(AuthService::clinicalWorkspaceBinding());

    // Created after the transition began and the session was rebound, so the single emission
    // expected below is the one from ending it.
    QSignalSpy invalidations(&AuthService::events(), &IdentityRegistry::localAuthInvalidation);
    AuthService::endIdentityTransition(transition);
    EXPECT_FALSE(AuthService::isIdentityTransitionActive());
    const auto after = AuthService::clinicalWorkspaceBinding();
    ASSERT_TRUE(after);
    // The session bound during the transition, s-10 with version 4, takes effect at its end, so
    // the owner differs from the earlier s-9 with version 3.
    EXPECT_FALSE(clinical->sameOwner(after.get()));
    EXPECT_EQ(invalidations.count(), 1);
}

// Signing out moves the transition sequence past the open transition's number, so a late end call
// carrying that number finds nothing to close and must leave every counter alone.
TEST_F(AuthServiceTest, ClearAuthClosesOpenTransitions)
{
    signIn();
    const qint64 transition = AuthService::beginIdentityTransition();
    AuthService::clearAuth();
    EXPECT_FALSE(AuthService::isIdentityTransitionActive());
    EXPECT_GT(AuthService::identityTransitionSequence(), transition);
    EXPECT_FALSE(AuthService::accessToken());
    EXPECT_FALSE(AuthService::userId());
    EXPECT_FALSE(AuthService::personaVersion());

    // Even a sign-in in between does not revive the old transition.
    signIn();
    const Counters before = Counters::now();
    AuthService::endIdentityTransition(transition);
    EXPECT_EQ(Counters::now() - before, (Counters{0, 0, 0, 0}));
}

// A binding listener can rely on the counters being up to date, and an invalidation listener on
// the binding having been announced already.
TEST_F(AuthServiceTest, BindingListenersRunBeforeInvalidationListeners)
{
    std::vector<QString> order;
    // These calls run before the listeners are connected. The session binding accounts for
    // invalidation 1, so setting the user, which completes the identity, is recorded as 2.
    AuthService::setTokens(QStringLiteral("a"), std::nullopt, std::nullopt);
    AuthService::setSessionBinding(QStringLiteral("hcp"), 1, QStringLiteral("s"));
    // Declared after the vector the lambdas write to, so it is destroyed first and takes the
    // connections with it. The registry outlives the test body and must not keep calling into its
    // locals.
    QObject context;
    QObject::connect(
        &AuthService::events(), &IdentityRegistry::clinicalWorkspaceBindingChanged, &context, [&] {
            // The counters have already moved when the binding is told.
            order.push_back(QStringLiteral("binding %1").arg(AuthService::localAuthInvalidationCount()));
        });
    QObject::connect(&AuthService::events(), &IdentityRegistry::localAuthInvalidation, &context,
                     [&](qint64 count) { order.push_back(QStringLiteral("invalidation %1").arg(count)); });

    AuthService::setUserId(QStringLiteral("u1"));
    AuthService::clearAuth();
    // None after none tells nobody about the binding.
    AuthService::clearAuth();

    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("binding 2"), QStringLiteral("invalidation 2"),
                                           QStringLiteral("binding 3"), QStringLiteral("invalidation 3"),
                                           QStringLiteral("invalidation 4")}));
}

// The outer registry has a signed-in user and an open transition, so anything leaking into the
// inner one would show up as a nonzero counter or an active transition.
TEST_F(AuthServiceTest, TheFacadeSpeaksForTheInnermostInstalledRegistry)
{
    signIn();
    AuthService::beginIdentityTransition();
    {
        IdentityRegistry other;
        // Watches the outer registry directly, because the facade will speak for the inner one
        // once that is installed.
        QSignalSpy invalidations(&registry, &IdentityRegistry::localAuthInvalidation);
        const IdentityRegistry::Installation nested(other);
        EXPECT_EQ(&AuthService::events(), &other);
        EXPECT_EQ(Counters::now(), (Counters{0, 0, 0, 0}));
        EXPECT_FALSE(AuthService::isIdentityTransitionActive());
        AuthService::clearAuth();
        EXPECT_EQ(invalidations.count(), 0) << "the outer registry heard of the inner one's sign-out";
    }
    // With the inner installation gone the facade is back on the outer registry, whose user and
    // open transition the inner sign-out left as they were.
    EXPECT_EQ(&AuthService::events(), &registry);
    EXPECT_TRUE(AuthService::isIdentityTransitionActive());
    EXPECT_EQ(AuthService::userId(), QStringLiteral("u1"));
}

// A plain TEST, without the fixture, so that no registry is installed here. Querying throws, while
// leaving clinical work is tolerated.
TEST(AuthServiceFacade, AskingWithNoRegistryInstalledIsAProgrammingError)
{
    EXPECT_THROW(AuthService::isAuthenticated(), std::logic_error);
    // Pages leave their clinical work as they are torn down, possibly after
    // the registry: that must never throw.
    int page = 0;
    EXPECT_NO_THROW(ClinicalWorkActivityRegistry::leave(&page));
}

// Owners are told apart by address and kept once each, not counted per entry. The editor enters
// twice and leaves once, which removes it fully; a reference count would still hold one entry for
// it and the final check would see active work.
TEST_F(AuthServiceTest, ClinicalWorkOwnersCountOnceAndLeavingTwiceIsHarmless)
{
    int editor = 0;
    int capture = 0;
    ClinicalWorkActivityRegistry::enter(&editor);
    ClinicalWorkActivityRegistry::enter(&editor);
    ClinicalWorkActivityRegistry::enter(&capture);
    ClinicalWorkActivityRegistry::leave(&editor);
    EXPECT_TRUE(ClinicalWorkActivityRegistry::hasActiveWork());
    ClinicalWorkActivityRegistry::leave(&capture);
    ClinicalWorkActivityRegistry::leave(&capture);
    EXPECT_FALSE(ClinicalWorkActivityRegistry::hasActiveWork());
}

} // namespace
} // namespace np
