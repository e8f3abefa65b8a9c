/*
 * Opens a patient's chart through the navigator by route name, as a signed-in clinician, against
 * test contracts that answer for the backend. The test waits for the chart to load, checks the
 * patient's name and the button that starts an encounter, and then leaves by the back button. It
 * finishes by checking that the chart's provider is released along with its page.
 */
#include "shell_session_fixture.h"

#include "app/chart/patient_detail_args.h"
#include "app/chart/patient_detail_notifier.h"
#include "app/patients/patient.h"
#include "app/ui/route_names.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/clinical_contract.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/patients_contract.h"

#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

// Pulls the static QML plugins into the test binary, so the engine can find the modules the
// route's pages import.
Q_IMPORT_QML_PLUGIN(NolderParvex_ShellPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_ChartPlugin)

namespace np::test {
namespace {

using PatientDetailRoute = ShellSessionTest;

// The chart as the roster opens it: pushed by name through the application's
// navigator with the route table, inside the clinical persona guard.
TEST_F(PatientDetailRoute, PushingTheChartRouteShowsThePatientsChart)
{
    // The contracts are in place before signing in, so requests made from then on find an answer.
    // The clinical contract takes the patients contract, so both serve the same patients.
    installEncountersContract(backend);
    const auto patients = installPatientsContract(backend);
    installClinicalContract(backend, patients);
    signIn();
    // The arguments come from the same JSON the contracts serve. They are also the key under which
    // the chart's provider is looked up below, so they must match what the page makes of the
    // route's arguments.
    const PatientDetailArgs args{Patient::fromJson(patients->patient(QStringLiteral("patient-1")).value()),
                                 User::fromJson(CognitoAuthContract::user(Account::clinician))};
    auto closed = navigator->pushNamed(
        route::patientDetail, QVariantMap{{QStringLiteral("patient"), QVariant::fromValue(args.patient)},
                                          {QStringLiteral("user"), QVariant::fromValue(args.user)}});
    ASSERT_EQ(navigator->currentRouteName(), QString(route::patientDetail));
    auto *top = qobject_cast<QQuickItem *>(navigator->currentRoute()->item());
    ASSERT_NE(top, nullptr);
    // The route's item is the guard around the chart, so the screen is searched for inside it
    // instead of being the top item itself.
    auto *page = top->findChild<QQuickItem *>(QStringLiteral("PatientDetailScreen"));
    ASSERT_NE(page, nullptr);
    auto *progress = page->findChild<QQuickItem *>(QStringLiteral("patientDetailProgress"));
    ASSERT_NE(progress, nullptr);
    // The spinner disappearing marks the end of loading; the title and buttons are read after
    // that.
    ASSERT_TRUE(spinUntil([progress] { return !progress->isVisible(); }));
    EXPECT_EQ(page->findChild<QQuickItem *>(QStringLiteral("pageTitle"))->property("text").toString(),
              args.patient.name);
    auto *start = page->findChild<QQuickItem *>(QStringLiteral("createEncounterButton"));
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->isVisible());
    // The chart's state lives under these arguments while the page is open, which gives the check
    // after closing its meaning.
    EXPECT_TRUE(container->exists(patientDetailProvider(args)));

    // The back button closes it, and the chart goes with it.
    auto *back = page->findChild<QQuickItem *>(QStringLiteral("patientDetailBack"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(accessibleName(back), QStringLiteral("Back"));
    // Pressed through its accessible action, so the button must be usable by assistive technology
    // and not just by a pointer.
    ASSERT_TRUE(pressAccessibly(back));
    EXPECT_NE(navigator->currentRouteName(), QString(route::patientDetail));
    // Release is not immediate: the page must first be deleted, and only then can the container
    // drop the chart, so the condition is polled with deletions delivered in every pass.
    EXPECT_TRUE(spinUntil([this, &args] {
        // The popped page is deleted later, from the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
        return !container->exists(patientDetailProvider(args));
    }));
}

} // namespace
} // namespace np::test
