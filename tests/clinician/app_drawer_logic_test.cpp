/*
 * Checks three things the app drawer shows or hands on: the menu a session gets, the version line
 * before and after the platform answers, and the mail link for a security report. The menu cases
 * form a table of persona and role pairs; signedIn turns each into an AuthState, and
 * appDrawerMenuFor is compared with the expected flags. The version cases drive the Qt event loop
 * by hand, because the notifier gets its answer only on a later turn.
 */
#include "app/account/app_version_text.h"
#include "app/account/product_website.h"
#include "app/clinician/app_drawer_controller.h"
#include "app/clinician/app_drawer_menu.h"
#include "app/identity/auth_state.h"
#include "platform/app_version_info.h"
#include "platform/desktop_url_launcher.h"
#include "tests/support/scripted_version_info.h"

#include <QCoreApplication>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace np {
namespace {

// --- Which menu for whom --------------------------------------------------------

struct MenuCase {
    const char *what;
    std::optional<AccountPersona> persona; // none: the session reported no persona state
    std::optional<QString> role;           // none: no user record
    // The first flag is true for the patient form and false for the clinical one, the second turns
    // the calendar on: {false, true} is the clinical form with a calendar.
    AppDrawerMenu expected;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's text in a
// failure instead of the raw bytes of the struct.
void PrintTo(const MenuCase &c, std::ostream *os)
{
    *os << c.what;
}

// Leaves out the user or the persona state when the case has none, so that "no user" stays
// different from a user whose role is empty.
AuthState signedIn(const MenuCase &c)
{
    std::optional<User> user;
    if (c.role) {
        user = User();
        user->id = QStringLiteral("user-1");
        user->role = *c.role;
    }
    std::optional<AccountPersonaState> persona;
    if (c.persona) {
        persona = AccountPersonaState();
        persona->activePersona = *c.persona;
    }
    return AuthState(user, SecretText(QStringLiteral("token")), true, persona, false, std::nullopt);
}

class DrawerMenu : public ::testing::TestWithParam<MenuCase> {};

TEST_P(DrawerMenu, PersonaDecidesTheFormAndTheRoleTheCalendar)
{
    EXPECT_EQ(appDrawerMenuFor(signedIn(GetParam())), GetParam().expected);
}

// Without a persona state the role picks the form too: patient gives {true, false}, hcp gives
// {false, true}. With one, the persona picks the form, and the role counts only for the calendar
// on the clinical form. So the patient persona over hcp still has no calendar, and the hcp persona
// over patient has neither flag.
INSTANTIATE_TEST_SUITE_P(
    States, DrawerMenu,
    ::testing::Values(
        MenuCase{"no persona state, patient role", std::nullopt, QStringLiteral("patient"), {true, false}},
        MenuCase{"no persona state, clinician role", std::nullopt, QStringLiteral("hcp"), {false, true}},
        MenuCase{"no persona state, no user", std::nullopt, std::nullopt, {false, false}},
        MenuCase{"patient persona over a clinician role",
                 AccountPersona::patient,
                 QStringLiteral("hcp"),
                 {true, false}},
        MenuCase{"clinical persona over a patient role",
                 AccountPersona::hcp,
                 QStringLiteral("patient"),
                 {false, false}},
        MenuCase{
            "clinical persona, physician", AccountPersona::hcp, QStringLiteral("physician"), {false, true}},
        MenuCase{"administrative persona, admin role",
                 AccountPersona::admin,
                 QStringLiteral("admin"),
                 {false, false}},
        MenuCase{"clinical persona, empty role", AccountPersona::hcp, QString(), {false, false}},
        MenuCase{"pending persona, clinician role",
                 AccountPersona::pending,
                 QStringLiteral("hcp"),
                 {false, true}}));

TEST(DrawerMenu, SignedOutGetsTheClinicalFormWithoutCalendar)
{
    EXPECT_EQ(appDrawerMenuFor(AuthState::signedOut()), (AppDrawerMenu{false, false}));
}

// --- The version line -----------------------------------------------------------

using test::ScriptedVersionInfo;

TEST(DrawerVersionLine, WaitsForThePlatformThenShowsTheFormattedVersion)
{
    struct Case {
        const char *what;
        // Owns the scripted platform for the whole loop, since the notifier is given only the raw
        // pointer. Null stands for a platform without a version facility.
        std::shared_ptr<AppVersionInfo> info;
        const char *expected;
    };
    // The build number is joined with a plus sign only if the version has none yet: 1.2.3 with 45
    // becomes 1.2.3+45, while 1.2.3+7 keeps its 7. A failing platform and a missing one read the
    // same.
    const Case cases[] = {
        {"version and build", std::make_shared<ScriptedVersionInfo>("1.2.3", "45"), "v1.2.3+45 Beta"},
        {"version already with a build", std::make_shared<ScriptedVersionInfo>("1.2.3+7", "45"),
         "v1.2.3+7 Beta"},
        {"no build number", std::make_shared<ScriptedVersionInfo>("1.2.3", ""), "v1.2.3 Beta"},
        {"the platform fails", std::make_shared<ScriptedVersionInfo>("1.2.3", "45", true), "vunknown Beta"},
        {"no version facility", nullptr, "vunknown Beta"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AppVersionTextNotifier notifier(c.info.get());
        EXPECT_EQ(AppDrawerController::versionLine(notifier.state()), QStringLiteral("Version loading..."))
            << "asked on a later turn, not while the drawer is built";
        // Delivers the posted events for every receiver first, then lets the loop handle what they
        // set off. Without these two calls the line would still read as loading.
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(AppDrawerController::versionLine(notifier.state()), QString::fromUtf8(c.expected));
    }
}

// --- Reporting a security issue -------------------------------------------------

TEST(SecurityReportMail, GoesToTheContactAddressWithTheEncodedSubject)
{
    const QUrl mail = AppDrawerController::securityReportMailUrl();
    // Stops the test here if the contact address is no address: the next check builds its expected
    // text from the same value and could not notice.
    ASSERT_TRUE(securityContactEmail().contains(QLatin1Char('@')));
    // Spaces must be %20 and the dash its three UTF-8 bytes. A plus sign for a space is a rule of
    // web forms, and a mail program may show it as it is.
    EXPECT_EQ(mail.toEncoded(), "mailto:" + securityContactEmail().toUtf8()
                                    + "?subject=Security%20%E2%80%94%20vulnerability%20report");
    EXPECT_EQ(QUrlQuery(mail).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Security \u2014 vulnerability report"));
    EXPECT_TRUE(DesktopUrlLauncher::isAllowed(mail)) << "the desktop hands it to the mail program";
}

} // namespace
} // namespace np
