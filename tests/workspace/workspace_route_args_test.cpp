/*
 * Checks when CanonicalWorkspaceRouteArgs can be captured and when a captured value still counts
 * as current. The fixture signs in through static AuthService calls, and captured() then builds a
 * valid set of arguments under that identity. One parameterised suite edits fields of the
 * arguments while the identity stays the same; the other leaves the arguments alone and changes
 * the identity. Both judge the outcome by isCurrent(). Since capture depends on who is signed in,
 * the sign-in has to come first.
 */
#include "app/identity/auth_service.h"
#include "app/workspace/workspace_route_args.h"

#include <gtest/gtest.h>

#include <functional>

namespace np::test {
namespace {

class WorkspaceRouteArgs : public ::testing::Test {
protected:
    WorkspaceRouteArgs() { signIn(QStringLiteral("hcp"), 1, QStringLiteral("session-1")); }

    static void signIn(const QString &persona, int version, const QString &session)
    {
        AuthService::setTokens(QStringLiteral("access"), QStringLiteral("id"), QStringLiteral("refresh"));
        AuthService::setUserId(QStringLiteral("clinician-1"));
        AuthService::setSessionBinding(persona, version, session);
    }

    // Uses EXPECT rather than ASSERT because a fatal assertion cannot return from a function that
    // has a result. If the capture fails, the caller gets default arguments and the failure is
    // already recorded.
    static CanonicalWorkspaceRouteArgs captured()
    {
        auto args = CanonicalWorkspaceRouteArgs::capture(QStringLiteral("enc-1"), QStringLiteral("note-1"),
                                                         QStringLiteral("patient-1"));
        EXPECT_TRUE(args.has_value());
        return args.value_or(CanonicalWorkspaceRouteArgs{});
    }

    // Declared before installation, which takes it by reference, so it is built first and
    // destroyed last. Both exist before the constructor body signs in.
    IdentityRegistry registry;
    IdentityRegistry::Installation installation{registry};
};

// One row of the field table: change edits freshly captured arguments in place, and current is the
// isCurrent() answer expected afterwards. An untouched copy answers true, so a false comes from
// the edit.
struct ArgsCase {
    const char *name;
    std::function<void(CanonicalWorkspaceRouteArgs &)> change;
    bool current;
};

class WorkspaceRouteArgsFields : public WorkspaceRouteArgs, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(WorkspaceRouteArgsFields, IdsAndTheInitialBindingDecideCurrencyUnderTheSameIdentity)
{
    CanonicalWorkspaceRouteArgs args = captured();
    GetParam().change(args);
    EXPECT_EQ(args.isCurrent(), GetParam().current);
}

// The two sides of the id length limit: 100 characters are accepted as a note id, 101 are refused.
const QString k100 = QString(100, u'a');
const QString k101 = QString(101, u'a');

CanonicalWorkspaceInitialBinding binding(int noteVersion, const char *revision)
{
    return {QStringLiteral("progress-note"), QStringLiteral("1"), noteVersion, QString::fromUtf8(revision)};
}

// An absent organization and an empty one differ: reset() leaves the arguments current, while an
// engaged but empty string makes them stale. In the same way a missing initial binding is
// accepted, but one that is present needs a note version above zero and a revision that is more
// than spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkspaceRouteArgsFields,
    ::testing::Values(
        ArgsCase{"AsCaptured", [](auto &) {}, true},
        ArgsCase{"AbsentOrganization", [](auto &a) { a.organizationId.reset(); }, true},
        ArgsCase{"Organization", [](auto &a) { a.organizationId = QStringLiteral("org_1-A"); }, true},
        ArgsCase{"EmptyOrganization", [](auto &a) { a.organizationId = QString(); }, false},
        ArgsCase{"NoteIdOf100", [](auto &a) { a.noteId = k100; }, true},
        ArgsCase{"NoteIdOf101", [](auto &a) { a.noteId = k101; }, false},
        ArgsCase{"EncounterWithSlash", [](auto &a) { a.encounterId = QStringLiteral("enc/1"); }, false},
        ArgsCase{"PatientWithDot", [](auto &a) { a.patientId = QStringLiteral("patient.1"); }, false},
        ArgsCase{"EmptyNoteId", [](auto &a) { a.noteId.clear(); }, false},
        ArgsCase{"CompleteInitialBinding", [](auto &a) { a.initialBinding = binding(3, "rev-1"); }, true},
        ArgsCase{"NoteVersionZero", [](auto &a) { a.initialBinding = binding(0, "rev-1"); }, false},
        ArgsCase{"BlankRevision", [](auto &a) { a.initialBinding = binding(2, "   "); }, false},
        ArgsCase{"NoWorkspaceBinding", [](auto &a) { a.workspaceBinding.reset(); }, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WorkspaceRouteArgs, CaptureNeedsAClinicalIdentityAndNoTransition)
{
    // The returned token has to be handed back to end the transition. Without that, the refusals
    // further down could come from the open transition instead of the condition they test.
    const qint64 transition = AuthService::beginIdentityTransition();
    EXPECT_FALSE(CanonicalWorkspaceRouteArgs::capture(QStringLiteral("enc-1"), QStringLiteral("note-1"),
                                                      QStringLiteral("patient-1")));
    AuthService::endIdentityTransition(transition);
    EXPECT_FALSE(CanonicalWorkspaceRouteArgs::capture(QStringLiteral("enc-1"), QStringLiteral("note/1"),
                                                      QStringLiteral("patient-1")));

    // The ids are valid again here, so the persona is the one thing left that can cause the
    // refusal.
    signIn(QStringLiteral("patient"), 1, QStringLiteral("session-1"));
    EXPECT_FALSE(CanonicalWorkspaceRouteArgs::capture(QStringLiteral("enc-1"), QStringLiteral("note-1"),
                                                      QStringLiteral("patient-1")));

    AuthService::clearAuth();
    EXPECT_FALSE(CanonicalWorkspaceRouteArgs::capture(QStringLiteral("enc-1"), QStringLiteral("note-1"),
                                                      QStringLiteral("patient-1")));
}

struct IdentityChange {
    const char *name;
    std::function<void()> change;
};

class WorkspaceRouteArgsIdentity : public WorkspaceRouteArgs,
                                   public ::testing::WithParamInterface<IdentityChange> {};

TEST_P(WorkspaceRouteArgsIdentity, ArgumentsMadeBeforeAnIdentityChangeAreStale)
{
    const CanonicalWorkspaceRouteArgs args = captured();
    // Proves the arguments were current beforehand, so the later false can be put down to the
    // change.
    ASSERT_TRUE(args.isCurrent());
    GetParam().change();
    EXPECT_FALSE(args.isCurrent());
}

// The first three changes alter one part of the binding each: from hcp, 1, session-1 to version 2,
// to session-2, or to the patient persona. The user id stays the same, so a new session of the
// same user is enough to make the arguments stale.
INSTANTIATE_TEST_SUITE_P(
    Changes, WorkspaceRouteArgsIdentity,
    ::testing::Values(IdentityChange{"PersonaVersion",
                                     [] {
                                         AuthService::setSessionBinding(QStringLiteral("hcp"), 2,
                                                                        QStringLiteral("session-1"));
                                     }},
                      IdentityChange{"NewSessionSameUser",
                                     [] {
                                         AuthService::setSessionBinding(QStringLiteral("hcp"), 1,
                                                                        QStringLiteral("session-2"));
                                     }},
                      IdentityChange{"PatientPersona",
                                     [] {
                                         AuthService::setSessionBinding(QStringLiteral("patient"), 1,
                                                                        QStringLiteral("session-1"));
                                     }},
                      IdentityChange{"TransitionUnderWay", [] { AuthService::beginIdentityTransition(); }},
                      IdentityChange{"SignOut", [] { AuthService::clearAuth(); }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace np::test
