/*
 * Checks when the settings page offers the entry for patient access remediation. The scope rule is
 * tested first as a plain function over two lists of scopes, one table row per case. A model
 * attached to the account fixture's container then shows that the answer changes as users sign in
 * and out.
 */
#include "app/account/user_profile_notifier.h"
#include "app/clinician/settings_screen_model.h"
#include "tests/account/account_fixture.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

// `name` becomes part of the test's name, where googletest accepts only letters, digits and
// underscores, and it has to be unique in the table.
struct ScopeCase {
    const char *name;
    QStringList scopes;
    QStringList availableScopes;
    bool shows;
};

class RemediationEntryScopes : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(RemediationEntryScopes, NeedAnAdministratorScopeAndOneThatWritesPatients)
{
    const ScopeCase &c = GetParam();
    // The rule is a static function, so these cases need neither a session nor a container.
    EXPECT_EQ(SettingsScreenModel::allowsPatientAccessRemediation(c.scopes, c.availableScopes), c.shows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemediationEntryScopes,
    ::testing::Values(
        ScopeCase{"AdminAndPatientWrite", {"np.admin.support", "user/patient.write"}, {}, true},
        // Either list may hold either scope, in any letter case.
        ScopeCase{"SplitOverBothLists", {"System/ADMIN"}, {"User/*"}, true},
        ScopeCase{"AnyUserWrite", {}, {"support-admin", "user/*.write"}, true},
        ScopeCase{"PatientAnything", {"admin", "user/patient/*"}, {}, true},
        ScopeCase{"AdminAlone", {"admin", "user.read", "patient.write"}, {"admin"}, false},
        ScopeCase{"WriteAlone", {"user/patient.write"}, {"user/*"}, false},
        // The write scope must be one of the four exactly, not contain one.
        ScopeCase{"WriteScopeInsideAnother", {"admin", "user/patient.write.extra"}, {"x-user/*"}, false},
        ScopeCase{"Nothing", {}, {}, false}),
    [](const auto &info) { return std::string(info.param.name); });

class SettingsProfile : public AccountFixture {};

TEST_F(SettingsProfile, TheEntryFollowsTheSignedInProfile)
{
    // Held for the whole test, because the last wait reads the profile's state through it.
    const auto profile = watched(userProfileProvider);
    SettingsScreenModel model;
    model.attach(container());
    EXPECT_FALSE(model.showsPatientAccessRemediation()) << "nobody signed in";

    signIn(QStringLiteral("demo-administrator"));
    ASSERT_TRUE(spinUntil([&] { return model.showsPatientAccessRemediation(); }));

    signOut();
    settle();
    EXPECT_FALSE(model.showsPatientAccessRemediation());
    signIn(QStringLiteral("demo-clinician"));
    // The entry is hidden before the profile arrives too, so checking at once would prove nothing.
    // The state must have data, and that data must hold a profile.
    ASSERT_TRUE(
        spinUntil([&] { return profile->state().hasData() && profile->state().value()->has_value(); }));
    settle();
    EXPECT_FALSE(model.showsPatientAccessRemediation());
}

} // namespace
} // namespace np::test
