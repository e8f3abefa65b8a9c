/*
 * Checks the home's list of unfinished ambient encounters, its patient buttons and its release
 * notes. A test first shapes the contract backend, with encounters, operations, kept captures or
 * injected faults, and then opens the home. Changes made after that show up once the refresh
 * button is pressed and the list has settled again. Results are read from the drawn rows and
 * notice, from the navigator, and from the arguments the fixture noted for the new-note route.
 */
#include "app/clinician/clinician_home_view_model.h"
#include "app/patients/patient.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "app/updates/whats_new_service.h"
#include "platform/preference_store.h"
#include "tests/ambient/open_attempts_fixture.h"
#include "tests/clinician/clinician_home_fixture.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/contract_fault.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/offscreen_item.h"
#include "tests/support/scripted_version_info.h"

#include <QtQml/qqmlextensionplugin.h>

#include <QImage>

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>

#include <gtest/gtest.h>

// Refers to the plugin so that a static build links it in. It stands outside the namespaces
// because it declares a global symbol.
Q_IMPORT_QML_PLUGIN(NolderParvex_UpdatesPlugin)

namespace np::test {
namespace {

// The three notices a test can expect. A complete list with rows shows none of them, and notice()
// is then empty.
const QString kLimited =
    QStringLiteral("Some open encounters could not be checked, so this list may be incomplete.");
const QString kUnavailable =
    QStringLiteral("Unfinished ambient encounters could not be checked. Try again later.");
const QString kEmpty = QStringLiteral("No ambient encounters are waiting for you.");

// The two attempts get their state from different places: one from an operation on the backend,
// the other from a capture kept on the device. Both must appear in one list and open the same way.
TEST_F(ClinicianHome, ListsEachAttemptWithItsStateAndReopensItForAmbientCapture)
{
    // One minute later than the other encounter, 09:02 against 09:01, so this row must come first.
    putOpenEncounter(QStringLiteral("enc-attention"), QStringLiteral("2026-01-05T09:02:00.000Z"));
    putOperation(QStringLiteral("enc-attention"), QStringLiteral("op-ambient-000101"), "needs_attention");
    demo.encounters->putEncounter(EncountersContract::openEncounter(
        QStringLiteral("enc-kept"), QStringLiteral("patient-2"), QStringLiteral("2026-01-05T09:01:00.000Z")));
    keepCapture(QStringLiteral("enc-kept"), captureRecord(), QStringLiteral("patient-2"));

    openHome();
    EXPECT_EQ(notice(), QString()) << "a complete list needs no word";
    ASSERT_EQ(rowCount(), 2);
    QQuickItem *attention = row("enc-attention");
    QQuickItem *kept = row("enc-kept");
    ASSERT_TRUE(attention && kept);
    EXPECT_LT(attention->y(), kept->y()) << "newest first";
    EXPECT_EQ(itemText(attention, "attemptState"), QStringLiteral("Needs attention"));
    EXPECT_EQ(itemText(kept, "attemptState"), QStringLiteral("Recording kept on this device"));
    EXPECT_EQ(itemText(attention, "attemptEncounter"),
              QStringLiteral("Office visit · 5 Jan 2026 · Follow-up"));
    // A screen reader hears the whole row as one name: patient, encounter and state, joined by
    // commas.
    EXPECT_EQ(accessibleName(kept), itemText(kept, "attemptPatient")
                                        + QStringLiteral(", Office visit · 5 Jan 2026 · Follow-up, ")
                                        + QStringLiteral("Recording kept on this device"));
    // Shows that the patient was really read, since this text is what a failed read leaves in the
    // row.
    EXPECT_NE(itemText(kept, "attemptPatient"), QStringLiteral("Patient details unavailable"));

    // Measures each text against the card colour in every variant: three parts in two rows, six
    // checks per theme.
    for (const ThemeVariant &variant : kFourThemes) {
        SCOPED_TRACE(variant.name);
        appearance.set(variant.dark, variant.highContrast);
        // Draws after the switch so that the colours read below belong to the new theme.
        draw();
        for (const char *part : {"attemptState", "attemptEncounter", "attemptPatient"}) {
            SCOPED_TRACE(part);
            for (QQuickItem *item : {attention, kept}) {
                const QColor text = findItem(item, part)->property("color").value<QColor>();
                EXPECT_GE(contrastRatio(text, theme->cardColor()), kMinimumTextContrast);
            }
        }
    }
    appearance.set(false, false);
    keepInFourThemes(QStringLiteral("clinician-home-attempts"));

    // By keyboard alone: the row takes focus and Return opens it.
    kept->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(kept->hasActiveFocus());
    keepScreenshot(draw(), QStringLiteral("clinician-home-row-focused-light"));
    // The key goes to the window, which passes it to the focused item, so this fails if the row
    // did not really take focus.
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(spinUntil([this] { return !opened.isEmpty(); }));
    // The kept row was opened first, so its arguments are at the front, and the other row's come
    // in at the back.
    const QVariantMap arguments = opened.front();
    EXPECT_EQ(arguments.value(QStringLiteral("encounterId")).toString(), QStringLiteral("enc-kept"));
    EXPECT_EQ(arguments.value(QStringLiteral("initialCaptureMode")).toString(), QStringLiteral("ambient"));
    EXPECT_EQ(arguments.value(QStringLiteral("patient")).value<np::Patient>().id,
              QStringLiteral("patient-2"));
    // The route's arguments must not carry a token.
    EXPECT_FALSE(arguments.contains(QStringLiteral("token")));

    // A screen reader's press opens the other one.
    pressAccessibly(attention);
    ASSERT_TRUE(spinUntil([this] { return opened.size() == 2; }));
    EXPECT_EQ(opened.back().value(QStringLiteral("encounterId")).toString(), QStringLiteral("enc-attention"));
}

// The intake is pushed as a page without a route name, so it is recognised by its object name.
TEST_F(ClinicianHome, AddPatientSitsBelowSearchPatientsAndOpensTheIntakeAsAPage)
{
    openHome();
    QQuickItem *search = findItem(screen, "searchPatientsButton");
    QQuickItem *add = findItem(screen, "addPatientButton");
    ASSERT_TRUE(search && add);
    ASSERT_TRUE(add->isVisible());
    // Compares scene positions, because an item's own y counts from its parent and the two buttons
    // need not share one.
    EXPECT_GT(add->mapToScene({}).y(), search->mapToScene({}).y());
    EXPECT_EQ(accessibleName(add), QStringLiteral("Add Patient"));

    pressAccessibly(add);
    ASSERT_TRUE(spinUntil([this] { return navigator->pageItems().size() == 2; }));
    EXPECT_EQ(navigator->pageItems().last()->objectName(), QStringLiteral("PatientIntakeWizard"));
    EXPECT_TRUE(navigator->currentRouteName().isEmpty()) << "a page of its own, outside the route table";
}

// Takes one open home from unavailable to limited to empty, changing the backend in between and
// pressing refresh each time.
TEST_F(ClinicianHome, SaysWhenTheListMayBeIncompleteOrCouldNotBeMade)
{
    backend.injectFault("GET", QStringLiteral("/api/v2/encounters"), ContractFault::status(500));
    openHome();
    EXPECT_EQ(notice(), kUnavailable);
    EXPECT_EQ(rowCount(), 0);
    keepInFourThemes(QStringLiteral("clinician-home-unavailable"));

    backend.clearFaults();
    // Six of the 30 lie beyond the first page, so that page covers 24. The capture is kept for the
    // last one, where the check does not reach, and so yields no row.
    const QStringList ids = demo.encounters->addOpenEncounters(30);
    keepCapture(ids.last());
    QQuickItem *refresh = findItem(screen, "refreshAttemptsButton");
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(accessibleName(refresh), QStringLiteral("Check unfinished ambient encounters again"));
    pressAccessibly(refresh);
    settleList();
    EXPECT_EQ(notice(), kLimited) << "six encounters beyond the first page were not examined";
    EXPECT_EQ(rowCount(), 0) << "the kept recording is on the unexamined page";
    keepInFourThemes(QStringLiteral("clinician-home-limited"));

    // With no open encounters left nothing goes unexamined, and the notice changes from limited to
    // empty.
    demo.encounters->completeAllEncounters();
    pressAccessibly(refresh);
    settleList();
    EXPECT_EQ(notice(), kEmpty);
}

// An open-encounter list the home cannot read is a failure with its
// retry, never "No ambient encounters are waiting for you.".
TEST_F(ClinicianHome, AnUnreadableEncounterListIsAFailureWithItsRetryNeverAnEmptyList)
{
    using Bend = ContractFault::ListBend;
    // There is a real attempt to show, so an empty list would be a wrong answer and not merely an
    // unhelpful one.
    putOpenEncounter(QStringLiteral("enc-kept"), QStringLiteral("2026-01-05T09:01:00.000Z"));
    keepCapture(QStringLiteral("enc-kept"));
    // Two ways for a successful response to be unreadable: a list with members of the wrong type,
    // and something that is not a list.
    const struct {
        const char *name;
        ContractFault fault;
    } cases[] = {
        {"encounters of the wrong type", ContractFault::bentList("/data", Bend::WrongMembers)},
        {"encounters not a list", ContractFault::bentList("/data", Bend::NotAList)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fault strikes a single request, so the refresh further down gets the true list
        // without clearing anything.
        backend.injectFault("GET", QStringLiteral("/api/v2/encounters"), c.fault.once());
        // The first case meets the fault while the home opens, the second while an open home
        // refreshes, so both ways of loading are covered.
        if (screen) {
            pressAccessibly(findItem(screen, "refreshAttemptsButton"));
            settleList();
        } else {
            openHome();
        }
        EXPECT_EQ(model()->attemptsCompleteness(), QStringLiteral("unavailable"));
        EXPECT_EQ(notice(), kUnavailable);
        EXPECT_EQ(rowCount(), 0);
        QQuickItem *refresh = findItem(screen, "refreshAttemptsButton");
        ASSERT_NE(refresh, nullptr);
        // The failure must leave the user a way to try again, so the button has to be both visible
        // and enabled.
        EXPECT_TRUE(refresh->isVisible());
        EXPECT_TRUE(refresh->isEnabled());

        pressAccessibly(refresh);
        settleList();
        // The retry recovers completely: no notice is left and the attempt is back.
        EXPECT_EQ(notice(), QString());
        EXPECT_EQ(rowCount(), 1);
        EXPECT_NE(row("enc-kept"), nullptr);
    }
}

// The row stays listed, because the encounter itself could be read, but pressing it gives an error
// instead of opening an encounter without its patient.
TEST_F(ClinicianHome, AnAttemptWhosePatientCannotBeReadIsNotOpened)
{
    putOpenEncounter(QStringLiteral("enc-kept"), QStringLiteral("2026-01-05T09:01:00.000Z"));
    keepCapture(QStringLiteral("enc-kept"));
    // The path is the route's template, so the fault applies whichever patient is asked for.
    backend.injectFault("GET", QStringLiteral("/api/v2/patients/{patientId}"), ContractFault::status(404));
    openHome();
    QQuickItem *kept = row("enc-kept");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(itemText(kept, "attemptPatient"), QStringLiteral("Patient details unavailable"));

    pressAccessibly(kept);
    ASSERT_TRUE(spinUntil([this] { return !navigator->property("snackBarText").toString().isEmpty(); }));
    // Gives a late opening the chance to happen before the test claims there was none.
    settle();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(navigator->snackBarIsError());
}

// As with the intake, two pages and the object name show that the roster opened, and the empty
// route name shows it did not go through the route table.
TEST_F(ClinicianHome, MyPatientListFollowsSearchAndOpensTheRosterAsAPage)
{
    openHome();
    QQuickItem *roster = findItem(screen, "myPatientListButton");
    QQuickItem *search = findItem(screen, "searchPatientsButton");
    ASSERT_TRUE(roster && search);
    EXPECT_TRUE(roster->isVisible());
    EXPECT_EQ(itemText(screen, "myPatientListButton"), QStringLiteral("My Patient List"));
    EXPECT_LT(search->y(), roster->y());

    pressAccessibly(roster);
    ASSERT_TRUE(spinUntil([this] { return navigator->pageItems().size() == 2; }));
    EXPECT_EQ(navigator->pageItems().last()->objectName(), QStringLiteral("MyPatientsScreen"));
    EXPECT_TRUE(navigator->currentRouteName().isEmpty()) << "a page, not the named route";
    navigator->pop();
}

// The release notes come once after the version changed: shown over the home
// after its first frame, remembered as seen, not shown again on the next
// visit, and never on a fresh installation.
TEST_F(ClinicianHome, ShowsTheReleaseNotesOnceAfterTheVersionChanged)
{
    // Scripts the running version, and does so before the home opens and compares it with the
    // remembered one.
    services.versionInfo =
        std::make_unique<ScriptedVersionInfo>(QStringLiteral("0.11.0"), QStringLiteral("57"));
    navigator->setDialogHost(window.contentItem());
    const QString key = WhatsNewService::lastSeenAppVersionKey;
    // Null while no release notes are up. Open dialogs are among the navigator's routes, which is
    // why a dialog host is set first.
    const auto whatsNew = [this]() -> QObject * {
        for (const Route *route : navigator->routes()) {
            if (route->item() != nullptr && route->item()->objectName() == QStringLiteral("whatsNewDialog"))
                return route->item();
        }
        return nullptr;
    };
    // However many frames the home draws, a dialog would be up by then.
    const auto noDialogAfterFrames = [&] {
        // The dialog follows the first frame, so a single draw could miss it; three frames and a
        // settle leave it time to appear.
        for (int frame = 0; frame < 3; ++frame)
            draw();
        settle();
        return whatsNew() == nullptr;
    };

    // A fresh installation: nothing to show, the running version remembered.
    services.preferences->remove(key);
    openHome();
    EXPECT_TRUE(noDialogAfterFrames());
    EXPECT_EQ(services.preferences->getString(key), std::optional<QString>(QStringLiteral("0.11.0")));
    // Leaving the home and coming back is played by deleting the screen and loading a new one,
    // while the preferences stay.
    delete screen.data();
    settle();

    // An older version in the preferences, 0.10.0 against the running 0.11.0, is what makes this
    // visit an upgrade.
    services.preferences->setString(key, QStringLiteral("0.10.0"));
    openHome();
    ASSERT_TRUE(spinUntil([&] { return whatsNew() != nullptr; }));
    QObject *dialog = whatsNew();
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("You are now on v0.11.0"));
    EXPECT_EQ(services.preferences->getString(key), std::optional<QString>(QStringLiteral("0.11.0")))
        << "marked seen before it is shown";
    // The dialog is known here as a plain QObject, so close is called by name. Its route then
    // leaves the navigator's list, which the next line waits for.
    QMetaObject::invokeMethod(dialog, "close");
    ASSERT_TRUE(spinUntil([&] { return whatsNew() == nullptr; }));
    delete screen.data();
    settle();

    // The remembered version now equals the running one, so this visit has nothing to announce.
    openHome();
    EXPECT_TRUE(noDialogAfterFrames()) << "the same version is shown once";
    // Takes the host away from the navigator before the fixture is torn down.
    navigator->setDialogHost(nullptr);
}

} // namespace
} // namespace np::test
