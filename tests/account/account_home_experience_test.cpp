/*
 * Checks which home experience an account gets from its persona and role, and the text form of
 * each experience. The first part is a table of twenty rows, the four personas and no persona,
 * each with four roles. Each row runs as a test of its own, named by describe from its inputs. The
 * second part pins the three texts, which the first part relies on for its comparison.
 */
#include "app/account/account_home_experience.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace np {
namespace {

struct ExperienceCase {
    std::optional<AccountPersona> persona;
    UserRole role;
    AccountHomeExperience expected;
};

// Builds the test's name from both inputs, because names within a suite must be unique; GoogleTest
// accepts only letters, digits and underscores in them, so the role texts have to keep to these.
std::string describe(const ExperienceCase &c)
{
    // Indexed by the persona's integer value, so the order must follow the enum: hcp is 1 and
    // picks the second entry. A persona added to the enum needs an entry here, or the lookup runs
    // past the end.
    static const char *personas[] = {"pending", "hcp", "patient", "admin"};
    const std::string persona = c.persona ? personas[static_cast<int>(*c.persona)] : "none";
    return "persona_" + persona + "_role_" + userRoleText(c.role).toStdString();
}

class HomeExperience : public ::testing::TestWithParam<ExperienceCase> {};

TEST_P(HomeExperience, PersonaDecidesBeforeRole)
{
    const auto &c = GetParam();
    // Comparing texts is as strict as comparing values, because the last test here requires a
    // different text for each of the three.
    EXPECT_EQ(toString(resolveAccountHomeExperience(c.persona, c.role)), toString(c.expected));
}

constexpr auto pending = AccountHomeExperience::pending;
constexpr auto clinical = AccountHomeExperience::clinical;
constexpr auto patientHome = AccountHomeExperience::patient;
// An empty optional, which is not the same as the persona called pending: with the role hcp, none
// leads to clinical, while pending stays pending.
constexpr std::optional<AccountPersona> none;

// The expected results are written out rather than computed, so the table does not repeat the
// logic it checks. A new persona or role is covered only once its rows are added by hand.
INSTANTIATE_TEST_SUITE_P(EveryPersonaAndRole, HomeExperience,
                         ::testing::Values(
                             // A persona wins over whatever the role says.
                             ExperienceCase{AccountPersona::patient, UserRole::pending, patientHome},
                             ExperienceCase{AccountPersona::patient, UserRole::hcp, patientHome},
                             ExperienceCase{AccountPersona::patient, UserRole::physician, patientHome},
                             ExperienceCase{AccountPersona::patient, UserRole::patient, patientHome},
                             ExperienceCase{AccountPersona::hcp, UserRole::pending, clinical},
                             ExperienceCase{AccountPersona::hcp, UserRole::hcp, clinical},
                             ExperienceCase{AccountPersona::hcp, UserRole::physician, clinical},
                             ExperienceCase{AccountPersona::hcp, UserRole::patient, clinical},
                             ExperienceCase{AccountPersona::admin, UserRole::pending, clinical},
                             ExperienceCase{AccountPersona::admin, UserRole::hcp, clinical},
                             ExperienceCase{AccountPersona::admin, UserRole::physician, clinical},
                             ExperienceCase{AccountPersona::admin, UserRole::patient, clinical},
                             ExperienceCase{AccountPersona::pending, UserRole::pending, pending},
                             ExperienceCase{AccountPersona::pending, UserRole::hcp, pending},
                             ExperienceCase{AccountPersona::pending, UserRole::physician, pending},
                             ExperienceCase{AccountPersona::pending, UserRole::patient, pending},
                             // Without a persona the role decides; a physician is a clinician.
                             ExperienceCase{none, UserRole::pending, pending},
                             ExperienceCase{none, UserRole::hcp, clinical},
                             ExperienceCase{none, UserRole::physician, clinical},
                             ExperienceCase{none, UserRole::patient, patientHome}),
                         [](const auto &info) { return describe(info.param); });

// The type name is part of the text, so a bare "clinical" would fail.
TEST(HomeExperienceText, IsTheTypeNameAndTheValueName)
{
    EXPECT_EQ(toString(AccountHomeExperience::pending), QStringLiteral("AccountHomeExperience.pending"));
    EXPECT_EQ(toString(AccountHomeExperience::clinical), QStringLiteral("AccountHomeExperience.clinical"));
    EXPECT_EQ(toString(AccountHomeExperience::patient), QStringLiteral("AccountHomeExperience.patient"));
}

} // namespace
} // namespace np
