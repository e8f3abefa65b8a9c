/*
 * Pins the texts of personas and user roles and how text is turned back into them. The persona
 * parser is lenient about blanks and case and gives none for what it does not know, while the role
 * parser does not trim and gives pending instead. The tests share no state; each walks its own
 * table of literal expectations.
 */
#include "app/account/user_role.h"
#include "app/identity/account_persona_display.h"

#include <gtest/gtest.h>

#include <optional>

namespace np {
namespace {

// The rows stand in the order of the enum's integer values, and index checks this: pending 0, hcp
// 1, patient 2, admin 3. Reordering the enum therefore fails here, even with all texts unchanged.
TEST(AccountPersonaTexts, AreTheSameForEveryPersonaInIndexOrder)
{
    struct Texts {
        AccountPersona persona;
        const char *wire;
        const char *label;
        const char *description;
    };
    const Texts expected[] = {
        {AccountPersona::pending, "pending", "Account setup",
         "Your account is not yet eligible for a portal mode."},
        {AccountPersona::hcp, "hcp", "Clinical mode", "Work with patient charts using your healthcare role."},
        {AccountPersona::patient, "patient", "Patient mode",
         "View health information available to you as a patient."},
        {AccountPersona::admin, "admin", "Administrative mode", "Use authorized administrative tools."},
    };
    int index = 0;
    for (const auto &e : expected) {
        EXPECT_EQ(static_cast<int>(e.persona), index++);
        EXPECT_EQ(AccountPersonaDisplay::wireText(e.persona), QString::fromUtf8(e.wire));
        EXPECT_EQ(AccountPersonaDisplay::label(e.persona), QString::fromUtf8(e.label));
        EXPECT_EQ(AccountPersonaDisplay::description(e.persona), QString::fromUtf8(e.description));
        // The way back: a changed wire text has to be changed in the parser too.
        EXPECT_EQ(AccountPersonaDisplay::tryParse(QString::fromUtf8(e.wire)), e.persona);
    }
}

TEST(AccountPersonaParsing, TrimsAndLowerCasesAnyValue)
{
    struct Case {
        QVariant value;
        std::optional<AccountPersona> expected;
    };
    // An invalid variant and one holding a null pointer both give none. " HCP " is trimmed and
    // lower-cased to "hcp" and found. The number 1 gives none, so it is not taken as the index of
    // hcp.
    const Case cases[] = {
        {QVariant(), std::nullopt},
        {QVariant::fromValue(nullptr), std::nullopt},
        {QStringLiteral(" HCP "), AccountPersona::hcp},
        {QStringLiteral("Admin"), AccountPersona::admin},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("clinician"), std::nullopt},
        {QVariant(1), std::nullopt},
    };
    // All cases run in one test and a failed EXPECT does not stop the loop, so the message names
    // the value concerned.
    for (const auto &c : cases)
        EXPECT_EQ(AccountPersonaDisplay::tryParse(c.value), c.expected) << c.value.toString().toStdString();
}

TEST(UserRoles, ParseExactlyAndFallBackToPending)
{
    struct Case {
        const char *text;
        UserRole role;
        const char *label;
    };
    // "admin" is the wire text of a persona but not of a role, so it falls back to pending like
    // other unknown text.
    const Case cases[] = {
        {"pending", UserRole::pending, "Pending Approval"},  {"HCP", UserRole::hcp, "Healthcare Provider"},
        {"Physician", UserRole::physician, "Physician"},     {"patient", UserRole::patient, "Patient Portal"},
        {" patient", UserRole::pending, "Pending Approval"}, // not trimmed
        {"admin", UserRole::pending, "Pending Approval"},
    };
    for (const auto &c : cases) {
        const UserRole role = userRoleFromString(QString::fromUtf8(c.text));
        EXPECT_EQ(role, c.role) << c.text;
        EXPECT_EQ(userRoleDisplayLabel(role), QString::fromUtf8(c.label)) << c.text;
        // Starts from the parsed role, not from the text in the table: for " patient" it checks
        // that the text of pending parses to pending again.
        EXPECT_EQ(userRoleFromString(userRoleText(role)), role);
    }
}

} // namespace
} // namespace np
