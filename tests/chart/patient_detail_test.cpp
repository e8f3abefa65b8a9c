/*
 * Drives the chart page in a window against the backend: it opens the page, clicks and pulls,
 * answers the editor the page opens and checks what is shown, requested and kept alive. Screens
 * reach their chart through a provider keyed by the arguments, so screens with equal arguments
 * share one, which goes when the last of them does. A test opens a screen, waits until it is
 * loaded or idle, acts, and waits again before it looks. Two fixtures build on the signed-in one,
 * adding a theme and either a recording wake lock or a navigator that keeps what the page hands
 * over. The lookup of list rows for the shared fixture is defined here too.
 */
#include "chart_fixture.h"

#include "app/chart/patient_chart_model.h"
#include "app/chart/patient_detail_view_model.h"
#include "app/session/session_guard.h"
#include "app/ui/app_navigator.h"
#include "app/ui/route_names.h"
#include "app/ui/screen_wake_coordinator.h"
#include "app/ui/screen_wake_service.h"
#include "app/ui/theme.h"
#include "foundation/provider_container.h"
#include "foundation/ref.h"
#include "platform/settings_preference_store.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/four_themes.h"
#include "tests/support/recording_screen_wake_lock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

// A statically linked QML module is available only once its plugin is imported. The macro refers
// to a global symbol, so it has to stand outside the namespace.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_ChartPlugin)

namespace np::test {

// Gives the accessible names of the list's visible rows from top to bottom. Only direct children
// whose object name ends in "Row" count. A list that is not found gives one marker entry, which a
// test can tell from a list without rows.
QStringList SignedInChartTest::rowNames(const char *listName) const
{
    QStringList names;
    QQuickItem *list = find(listName);
    if (list == nullptr)
        return {QStringLiteral("<no list>")};
    QList<QQuickItem *> rows;
    for (QQuickItem *child : list->childItems()) {
        if (child->isVisible() && child->objectName().endsWith(QLatin1String("Row")))
            rows << child;
    }
    // The order of childItems() is that of the item tree, not of the screen. The rows share one
    // parent, so their y values can be compared directly.
    std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    for (QQuickItem *row : rows)
        names << accessibleName(row);
    return names;
}

namespace {

using Chart = SignedInChartTest;

const QString kNotesOfPatient1 = QStringLiteral("/api/v2/notes/patient/patient-1");

// Clicks the middle of an item. A null item fails the test but leaves only this function, so the
// caller goes on to its next step.
void click(QQuickWindow &window, QQuickItem *item)
{
    ASSERT_NE(item, nullptr);
    // The mouse event wants window coordinates, while the item knows its own. An unscaled item of
    // 48 by 48 whose corner lies at (400, 8) in the scene is clicked at (424, 32).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
}

// A notes reply that arrives after the clinician changed is nobody's: the
// page keeps waiting and says nothing.
TEST_F(Chart, ANotesReplyForAnotherIdentityIsDropped)
{
    // Holding the reply makes the order certain: the request is sent under the old identity and
    // answered only after that identity is gone.
    backend.injectFault("GET", kNotesOfPatient1, ContractFault::hold().once());
    ASSERT_NE(openScreen(argsFor(QStringLiteral("patient-1"))), nullptr);
    ASSERT_TRUE(backend.waitForHeld(1));
    AuthService::clearAuth();
    backend.releaseHeld();
    settle();
    EXPECT_TRUE(loading());
    auto *chart = screen->findChild<PatientChartModel *>(QStringLiteral("patientChart"));
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->errorMessage(), QString());
    EXPECT_FALSE(chart->hasLoaded());
}

TEST_F(Chart, TheChartIsReleasedWithItsLastScreenAndMadeAgainForTheNext)
{
    const PatientDetailArgs args = argsFor(QStringLiteral("patient-1"));
    ASSERT_NE(openScreen(args), nullptr);
    ASSERT_TRUE(waitUntilLoaded());
    // A plain pointer, so that the test does not own the chart it wants to see released. It is
    // used only to compare addresses while the chart lives.
    const PatientDetailNotifier *first = container->read(patientDetailProvider(args)).get();
    ASSERT_TRUE(container->exists(patientDetailProvider(args)));

    // A second screen with the same arguments shares it.
    QPointer<QQuickItem> firstScreen = screen;
    // Opening moves the fixture's own pointer on to the new screen, so the first one is tracked
    // separately to be deleted later.
    ASSERT_NE(openScreen(args), nullptr);
    settle();
    EXPECT_EQ(container->read(patientDetailProvider(args)).get(), first);
    EXPECT_EQ(requestsFor(kNotesOfPatient1), 1) << "the shared chart does not load again";
    delete firstScreen.data();
    settle();
    EXPECT_TRUE(container->exists(patientDetailProvider(args))) << "still watched by the other screen";

    delete screen.data();
    settle();
    EXPECT_FALSE(container->exists(patientDetailProvider(args)));

    // A subscription without any screen is enough to make the chart and start its load.
    auto watch = container->watch(patientDetailProvider(args));
    const auto second = container->read(patientDetailProvider(args));
    ASSERT_TRUE(spinUntil([&second] { return second->state().clinicalSummary.has_value(); }));
    EXPECT_EQ(second->state().notes.size(), 2);
    // One request from the released chart and one from this one. Comparing addresses would not
    // show a new chart, since freed memory can be used again.
    EXPECT_EQ(requestsFor(kNotesOfPatient1), 2) << "a new chart loads afresh";
}

// The chart drawn in the theme's style, with a screen wake coordinator of
// its own over a recording platform lock.
class ChartWakeLock : public Chart {
protected:
    void SetUp() override
    {
        // Done before the base class sets up, and so before it can be skipped; TearDown() can
        // therefore use the theme without a check.
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        Chart::SetUp();
        // A skip in the base class returns only from its own SetUp(), so this one has to stop by
        // itself.
        if (IsSkipped())
            return;
        theme->applyMaterialStyle(&window, &engine);
        // Kept in a file of the test's own directory, so the choice made here does not touch the
        // settings of whoever runs it.
        preferences = std::make_unique<SettingsPreferenceStore>(m_dir.filePath(QStringLiteral("wake.ini")));
        wake = std::make_unique<ScreenWakeScope>(lock, *preferences);
    }

    void TearDown() override
    {
        // The base class goes first, while the wake scope still exists, and the scope goes after
        // it.
        Chart::TearDown();
        wake.reset();
        // The appearance is a member and ends with the fixture, so the theme must not keep
        // pointing to it.
        theme->setSystemAppearance(nullptr);
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    RecordingScreenWakeLock lock;
    std::unique_ptr<SettingsPreferenceStore> preferences;
    // Declared after the lock and the preferences it is built on, so it would also be destroyed
    // before them without the explicit reset.
    std::unique_ptr<ScreenWakeScope> wake;
};

TEST_F(ChartWakeLock, TheAppBarsSwitchKeepsTheScreenAwakeAndLetsItSleep)
{
    ASSERT_NE(openScreen(argsFor(QStringLiteral("patient-1"))), nullptr);
    ASSERT_TRUE(waitUntilLoaded());
    QQuickItem *toggle = find("patientDetailWakeLock");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(accessibleName(toggle), QStringLiteral("Keep screen awake: off"));
    // Handed over as a function, so that each call takes a new picture of the window as it is
    // then.
    const auto draw = [this] { return window.grabWindow(); };
    keepInFourThemes(appearance, QStringLiteral("chart-wake-lock-off"), draw);

    click(window, toggle);
    // The click only sets the change going; the name is read after the service reports it applied.
    ASSERT_TRUE(spinUntil([] { return ScreenWakeService::applied(); }));
    EXPECT_EQ(accessibleName(toggle), QStringLiteral("Keep screen awake: on"));
    keepInFourThemes(appearance, QStringLiteral("chart-wake-lock-on"), draw);

    click(window, toggle);
    ASSERT_TRUE(spinUntil([] { return !ScreenWakeService::applied(); }));
    // The full list of calls: one for each click and none for the drawing in between.
    EXPECT_EQ(lock.calls, (QStringList{QStringLiteral("enable"), QStringLiteral("disable")}));
}

// The chart page in the theme's style on a navigator of its own, whose
// "/patientDemographics" keeps what it was opened with and answers what
// the test pops it with. Snack bars are kept as "error: text" in order.
class ChartScreen : public Chart {
protected:
    // The review is another module's page, named by the shell: here a
    // stand-in that keeps what the chart handed it.
    std::vector<ProviderOverride> appOverrides() override
    {
        // The base class's overrides stay, and the review page is added to them.
        std::vector<ProviderOverride> overrides = Chart::appOverrides();
        const QString page = reviewDir.filePath(QStringLiteral("ReviewStandIn.qml"));
        // Written to a directory that lives as long as the fixture, since the page is loaded
        // later. The "patient" property has to be declared, as the test reads from it what the
        // chart handed over.
        QFile file(page);
        if (file.open(QIODevice::WriteOnly))
            file.write("import QtQuick\nItem { objectName: \"reviewStandIn\"; property var patient }\n");
        // The path is captured by value because the override is called after this function has
        // returned.
        overrides.push_back(patientLinkReviewPageProvider.overrideWith(
            [page](Ref &) { return std::make_shared<QUrl>(QUrl::fromLocalFile(page)); }));
        return overrides;
    }

    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        Chart::SetUp();
        if (IsSkipped())
            return;
        theme->applyMaterialStyle(&window, &engine);
        RouteDefinition demographics;
        demographics.name = QString(route::patientDemographics);
        demographics.pageName = QStringLiteral("PatientDemographicsScreen");
        demographics.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml"));
        // Called when the route is opened. It keeps the arguments for the test and gives the
        // placeholder page the one property it needs here.
        demographics.arguments = [this](const QVariant &arguments) {
            demographicsArguments = arguments.toMap();
            return QVariantMap{{QStringLiteral("pageName"), QStringLiteral("PatientDemographicsScreen")}};
        };
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{demographics});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        // Registers the navigator for code that looks it up globally, so it has to be unregistered
        // before it is destroyed.
        setAppNavigatorKey(navigator.get());
        // The navigator is also the context of the connection, so the connection ends with it. A
        // change that leaves the text empty adds no entry.
        QObject::connect(navigator.get(), &AppNavigator::snackBarChanged, navigator.get(), [this] {
            if (!navigator->snackBarText().isEmpty())
                snacks << (navigator->snackBarIsError() ? QStringLiteral("error: ")
                                                        : QStringLiteral("info: "))
                              + navigator->snackBarText();
        });
    }

    void TearDown() override
    {
        Chart::TearDown();
        // Null when SetUp() was skipped. The global key is cleared before the navigator goes, so
        // that nobody finds a pointer to a destroyed one.
        if (navigator) {
            setAppNavigatorKey(nullptr);
            navigator.reset();
        }
        theme->setSystemAppearance(nullptr);
    }

    // Null without a screen or without the model in it. Tests that use the result directly rely on
    // having opened a screen.
    PatientChartModel *chart() const
    {
        return screen ? screen->findChild<PatientChartModel *>(QStringLiteral("patientChart")) : nullptr;
    }

    // The requests from `from` on, named by what they load, repeats of the
    // same kind in a row counted once.
    QStringList loadsSince(qsizetype from) const
    {
        // Whatever is neither notes nor summary counts as facts, so an unexpected request shows up
        // as such. Requests for the notes, conditions, allergies and the summary give "notes",
        // "facts", "summary".
        QStringList kinds;
        const auto &requests = backend.requests();
        for (qsizetype index = from; index < requests.size(); ++index) {
            const QString &path = requests[index].path;
            const QString kind = path.startsWith(QLatin1String("/api/v2/notes/")) ? QStringLiteral("notes")
                                 : path.endsWith(QLatin1String("/summary"))       ? QStringLiteral("summary")
                                                                                  : QStringLiteral("facts");
            if (kinds.isEmpty() || kinds.last() != kind)
                kinds << kind;
        }
        return kinds;
    }

    // Asks for hasLoaded as well, so it is false before the first load and without a screen. Right
    // after a reload is asked for it may still be true, which is why tests settle or wait for
    // another sign of the reload first.
    bool chartIdle()
    {
        PatientChartModel *model = chart();
        return model != nullptr && model->hasLoaded() && !model->loadingNotes() && !model->loadingMedical()
               && !model->loadingClinical();
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    std::unique_ptr<AppNavigator> navigator;
    QVariantMap demographicsArguments;
    QTemporaryDir reviewDir;
    QStringList snacks;
};

// Sets or clears each of the three access fields, so nothing of the given record's own restriction
// is left and the access mode alone decides. The cutoff is set even when there is no restriction,
// which lets a test show that a date alone brings up no banner.
Patient withCutoff(Patient patient, bool restricted, std::optional<QString> cutoff)
{
    patient.assignmentAccessMode =
        restricted ? std::optional(Patient::historicalOnlyAccessMode) : std::nullopt;
    patient.patientAccessRestricted = std::nullopt;
    patient.assignmentAccessCutoffAt = std::move(cutoff);
    return patient;
}

// The banner shows when either the route's record or the one the chart
// holds now limits access, above the header, and dates the cutoff from the
// chart's record.
TEST_F(ChartScreen, TheRestrictedBannerFollowsTheRouteOrTheChartsRecord)
{
    // The banner's date is compared as text, so the month name and the order must not depend on
    // the machine's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Midday leaves room on both sides: shown in a local time a few hours off, it still falls on
    // March 4, where midnight could slip to the day before.
    const QString noon = QStringLiteral("2025-03-04T12:00:00Z");
    const QString standIn =
        QStringLiteral("Access limited - records on or before the confirmed cutoff date only.");
    struct Case {
        const char *name;
        bool routeRestricted;
        std::optional<bool> stateRestricted; // none: the chart keeps the route's record
        std::optional<QString> stateCutoff;
        QString banner; // empty: none shown
    };
    const Case cases[] = {
        {"neither", false, std::nullopt, noon, {}},
        {"the route's record, with its cutoff", true, std::nullopt, noon,
         QStringLiteral("Access limited - records on or before Mar 4, 2025 only.")},
        {"the route's record, without a cutoff", true, std::nullopt, std::nullopt, standIn},
        {"the route's record, the cutoff unreadable", true, std::nullopt, QStringLiteral("soon"), standIn},
        {"only the route's record; the chart's has none", true, false, std::nullopt, standIn},
        {"only the chart's refreshed record", false, true, QStringLiteral("2024-12-31T12:00:00.000Z"),
         QStringLiteral("Access limited - records on or before Dec 31, 2024 only.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The chart goes with its last screen, so each case gets a new one and not the one whose
        // record the case before has replaced.
        delete screen.data();
        settle();
        PatientDetailArgs args = argsFor(QStringLiteral("patient-1"));
        // When the chart is to get a record of its own, the route's has no cutoff. In the last
        // case the route is unrestricted and undated, so "Dec 31, 2024" can only come from the
        // record passed to updatePatient().
        args.patient =
            withCutoff(args.patient, c.routeRestricted, c.stateRestricted ? std::nullopt : c.stateCutoff);
        ASSERT_NE(openScreen(args), nullptr);
        ASSERT_TRUE(waitUntilLoaded());
        if (c.stateRestricted) {
            chart()->notifier()->updatePatient(withCutoff(args.patient, *c.stateRestricted, c.stateCutoff));
            settle();
        }
        EXPECT_EQ(shown("patientDetailRestricted"), !c.banner.isEmpty());
        if (c.banner.isEmpty())
            continue;
        EXPECT_EQ(accessibleName(find("patientDetailRestricted")), c.banner);
        // The case name becomes part of the picture's name, with blanks turned to dashes: "the
        // route's record, without a cutoff" ends as "the-route's-record,-without-a-cutoff".
        keepScreenshot(window.grabWindow(),
                       QStringLiteral("chart-banner-") + QString::fromLatin1(c.name).replace(u' ', u'-'));
    }
    QLocale::setDefault(QLocale::c());
}

// The page in order, named for a screen reader, in every theme and narrow.
TEST_F(ChartScreen, ThePageLaysOutItsPartsInOrderInEveryTheme)
{
    PatientDetailArgs args = argsFor(QStringLiteral("patient-1"));
    // Restricted, so that the banner is there to be checked as the first part.
    args.patient = withCutoff(args.patient, true, QStringLiteral("2025-03-04T12:00:00Z"));
    ASSERT_NE(openScreen(args), nullptr);
    ASSERT_TRUE(waitUntilLoaded());
    EXPECT_EQ(text("pageTitle"), args.patient.name);
    for (const auto &[objectName, name] :
         {std::pair{"patientDetailBack", "Back"},
          std::pair{"patientDetailConnectPortal", "Connect patient portal"},
          std::pair{"patientDetailRefresh", "Refresh"},
          std::pair{"createEncounterButton", "Create New Encounter and Note"}}) {
        QQuickItem *control = find(objectName);
        ASSERT_NE(control, nullptr) << objectName;
        EXPECT_EQ(accessibleName(control), QString::fromLatin1(name));
        // The control can take the focus. An item without this property fails too, since an
        // invalid variant converts to 0, which is Qt::NoFocus.
        EXPECT_NE(control->property("focusPolicy").toInt(), int(Qt::NoFocus)) << objectName;
    }
    const char *const order[] = {"patientDetailRestricted",       "patientProfileHeader",
                                 "patientClinicalSummarySection", "createEncounterButton",
                                 "patientNotesSection",           "patientMedicalSections"};
    // Below zero, so a first part at y 0 passes. Each later part has to lie strictly lower; y is
    // relative to the parent, so this takes the parts to be children of one column.
    qreal above = -1;
    for (const char *part : order) {
        QQuickItem *item = find(part);
        ASSERT_NE(item, nullptr) << part;
        EXPECT_TRUE(item->isVisible()) << part;
        EXPECT_GT(item->y(), above) << part << " comes after the one before";
        above = item->y();
    }
    QQuickItem *button = find("createEncounterButton");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_NEAR(button->width(), find("patientProfileHeader")->width(), 1) << "the button spans the column";

    const auto draw = [this] { return window.grabWindow(); };
    keepInFourThemes(appearance, QStringLiteral("chart-screen"), draw);
    // The window and the page are sized separately, so both are set each time.
    window.resize(320, 700);
    screen->setSize(QSizeF(320, 700));
    settle();
    // The right edge of the button, turned into scene coordinates, must not lie beyond the width
    // of the window.
    EXPECT_LE(button->mapToScene(QPointF(button->width(), 0)).x(), 320) << "nothing runs off a narrow window";
    keepInFourThemes(appearance, QStringLiteral("chart-screen-narrow"), draw);
    window.resize(480, 900);
    screen->setSize(QSizeF(480, 900));
}

// Only the first load shows the page's progress alone; "Refresh" and a
// pull reload with the chart still on screen.
TEST_F(ChartScreen, ReloadsKeepTheChartOnScreen)
{
    ASSERT_NE(openScreen(argsFor(QStringLiteral("patient-1"))), nullptr);
    EXPECT_TRUE(loading());
    EXPECT_FALSE(shown("patientDetailScroll"));
    ASSERT_TRUE(waitUntilLoaded());
    ASSERT_TRUE(spinUntil([this] { return chartIdle(); }));
    EXPECT_EQ(requestsFor(kNotesOfPatient1), 1);

    // Both ways have to behave alike, so the loop runs the same checks on each.
    const struct {
        const char *name;
        std::function<void()> reload;
    } ways[] = {
        {"the app bar's Refresh", [this] { click(window, find("patientDetailRefresh")); }},
        // Offscreen there is no finger to drag with: the view is left
        // pulled past its top as a drag would leave it.
        {"a pull past the top",
         [this] {
             auto *flickable = find("patientDetailScroll")->property("flickable").value<QObject *>();
             ASSERT_NE(flickable, nullptr);
             // A negative position means that the content is pulled down below its top edge. The
             // signal is raised while the view still stands there, and only afterwards is it put
             // back.
             flickable->setProperty("contentY", -120);
             QMetaObject::invokeMethod(flickable, "dragEnded");
             flickable->setProperty("contentY", 0);
         }},
    };
    // The opening has made one notes request. Each way may add exactly one, giving 2 and then 3.
    int loads = 1;
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        // Holds the reload at the notes, so the page can be looked at in the middle of it; without
        // that the reply could arrive before the checks.
        backend.injectFault("GET", kNotesOfPatient1, ContractFault::hold().once());
        way.reload();
        ASSERT_TRUE(backend.waitForHeld(1));
        EXPECT_TRUE(chart()->loadingNotes());
        EXPECT_FALSE(loading()) << "the full-page progress never comes back";
        EXPECT_TRUE(shown("patientDetailScroll"));
        EXPECT_TRUE(shown("patientProfileHeader"));
        backend.releaseHeld();
        ASSERT_TRUE(spinUntil([this] { return chartIdle(); }));
        EXPECT_EQ(requestsFor(kNotesOfPatient1), ++loads);
        EXPECT_FALSE(loading());
    }
}

// A failure message shows once as an error snack bar and is cleared; the
// same failure after the clearing shows again; a reload without failure
// shows nothing.
TEST_F(ChartScreen, EachNewFailureMessageShowsOnceThenIsCleared)
{
    const QString failed = QStringLiteral("error: Failed to load notes (500). Please try again.");
    // Set before the screen opens, so the very first load is the one that fails.
    backend.injectFault("GET", kNotesOfPatient1,
                        ContractFault::status(500, R"({"message":"db down"})").once());
    ASSERT_NE(openScreen(argsFor(QStringLiteral("patient-1"))), nullptr);
    ASSERT_TRUE(spinUntil([this] { return chartIdle(); }));
    settle();
    EXPECT_EQ(snacks, QStringList{failed}) << "once, though later states still carried it until cleared";
    // The page has cleared the message after showing it. That is what lets the same text count as
    // new the next time.
    EXPECT_EQ(chart()->errorMessage(), QString());
    keepScreenshot(window.grabWindow(), QStringLiteral("chart-failure"));

    backend.injectFault("GET", kNotesOfPatient1, ContractFault::status(500).once());
    chart()->refreshAll();
    // Waits for the second snack bar first, because the chart may still look idle just after the
    // reload was asked for.
    ASSERT_TRUE(spinUntil([this] { return snacks.size() == 2; }));
    ASSERT_TRUE(spinUntil([this] { return chartIdle(); }));
    settle();
    EXPECT_EQ(snacks, (QStringList{failed, failed}));
    EXPECT_EQ(chart()->errorMessage(), QString());

    // Both faults were good for one request, so this reload succeeds and the count must stay at 2.
    chart()->refreshAll();
    ASSERT_TRUE(spinUntil([this] { return chartIdle(); }));
    settle();
    EXPECT_EQ(snacks.size(), 2);
}

// What the demographics editor answers decides what the chart reloads: a
// saved record becomes the chart's and everything loads, notes first;
// true reloads the sections, the notes and the summary one after another;
// nothing reloads nothing. The editor is opened with the chart's record
// and the route's user, never a token.
TEST_F(ChartScreen, TheDemographicsEditorsAnswerDecidesWhatReloads)
{
    const PatientDetailArgs args = argsFor(QStringLiteral("patient-1"));
    Patient edited = args.patient;
    edited.name = QStringLiteral("Edited Name");
    edited.preferredName = QStringLiteral("Edie");
    // The same edits under another id, so the id alone is what keeps this record out of the chart.
    Patient someoneElse = edited;
    someoneElse.id = QStringLiteral("patient-2");
    struct Case {
        const char *name;
        QVariant answer;
        QStringList loads;
        QString chartsName;
    };
    const Case cases[] = {
        // The sections and the summary load side by side after the notes.
        {"a saved record",
         QVariant::fromValue(edited),
         {QStringLiteral("notes"), QStringLiteral("facts+summary")},
         QStringLiteral("Edited Name")},
        {"true",
         QVariant(true),
         {QStringLiteral("facts"), QStringLiteral("notes"), QStringLiteral("summary")},
         args.patient.name},
        {"nothing", QVariant(), {}, args.patient.name},
        {"false", QVariant(false), {}, args.patient.name},
        {"another patient's record", QVariant::fromValue(someoneElse), {}, args.patient.name},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Lets go of the chart of the case before, whose record may have been replaced, so each
        // case starts from the route's.
        delete screen.data();
        settle();
        demographicsArguments.clear();
        ASSERT_NE(openScreen(args), nullptr);
        ASSERT_TRUE(spinUntil([this] { return chartIdle(); }));
        // Raises the header's signal directly, in place of finding and clicking its edit control.
        QMetaObject::invokeMethod(find("patientProfileHeader"), "editRequested");
        ASSERT_TRUE(spinUntil(
            [this] { return navigator->currentRouteName() == QString(route::patientDemographics); }));
        // A QVariantMap lists its keys sorted, so the order is fixed. Comparing the full list
        // means that a third argument would fail.
        EXPECT_EQ(demographicsArguments.keys(),
                  (QStringList{QStringLiteral("patient"), QStringLiteral("user")}));
        EXPECT_EQ(demographicsArguments.value(QStringLiteral("patient")).value<Patient>(),
                  chart()->state().patient);
        EXPECT_EQ(demographicsArguments.value(QStringLiteral("user")).value<User>().id, args.user.id);

        // Taken with the editor already open, so only requests that follow its answer are counted.
        const qsizetype before = backend.requests().size();
        navigator->pop(c.answer);
        settle();
        ASSERT_TRUE(spinUntil([this] { return chartIdle(); }));
        settle();
        QStringList loads = loadsSince(before);
        // Sections and summary run at the same time, so their requests may mix: "notes", "facts",
        // "summary", "facts" is as good as "notes", "facts", "summary". Both become "notes",
        // "facts+summary", provided the notes are not asked for again. The answer true gives a
        // list that begins with "facts"; it is left as it is and its order checked strictly.
        if (loads.size() > 2 && loads.first() == QLatin1String("notes")) {
            const QStringList rest = loads.mid(1);
            if (rest.contains(QLatin1String("facts")) && rest.contains(QLatin1String("summary"))
                && rest.last() != QLatin1String("notes") && !rest.contains(QLatin1String("notes")))
                loads = {QStringLiteral("notes"), QStringLiteral("facts+summary")};
        }
        EXPECT_EQ(loads, c.loads);
        EXPECT_EQ(chart()->state().patient.name, c.chartsName);
        EXPECT_EQ(text("pageTitle"), args.patient.name) << "the title stays the route's";
        EXPECT_FALSE(loading());
    }
    EXPECT_EQ(snacks, QStringList());
}

TEST_F(ChartScreen, AnExpiredSessionOpensNoEditor)
{
    ASSERT_NE(openScreen(argsFor(QStringLiteral("patient-1"))), nullptr);
    ASSERT_TRUE(spinUntil([this] { return chartIdle(); }));
    // Ends the session under the identity captured now, while the chart stays on screen.
    SessionGuard::handleExpiredSession(*container, AuthService::captureIdentityBinding());
    settle();
    // Drops whatever the expiry itself may have shown, so the message below comes from the attempt
    // to edit.
    snacks.clear();
    QMetaObject::invokeMethod(find("patientProfileHeader"), "editRequested");
    ASSERT_TRUE(spinUntil([this] { return !snacks.isEmpty(); }));
    // Leaves time for an editor to open after the message, so that the empty arguments mean
    // something.
    settle();
    EXPECT_EQ(snacks, QStringList{QStringLiteral("error: Session expired. Please log in again.")});
    EXPECT_TRUE(demographicsArguments.isEmpty());
    EXPECT_EQ(navigator->currentRouteName(), QString());
}

// "Connect patient portal" opens the page the shell names for the route's
// patient.
TEST_F(ChartScreen, ConnectPatientPortalOpensTheReviewForTheRoutesPatient)
{
    const PatientDetailArgs args = argsFor(QStringLiteral("patient-1"));
    ASSERT_NE(openScreen(args), nullptr);
    ASSERT_TRUE(waitUntilLoaded());
    click(window, find("patientDetailConnectPortal"));
    // The home page and the review on top of it.
    ASSERT_TRUE(spinUntil([this] { return navigator->pageItems().size() == 2; }));
    QQuickItem *review = navigator->pageItems().last();
    EXPECT_EQ(review->objectName(), QStringLiteral("reviewStandIn"));
    // Read from the page's own property, so it shows what arrived there and not merely what was
    // sent.
    EXPECT_EQ(review->property("patient").value<Patient>(), args.patient);
    navigator->pop();
    settle();
}

TEST(ChartArguments, KeyTheChartByPatientScopesAndClinician)
{
    PatientDetailArgs base{Patient{QStringLiteral("p-1"), QStringLiteral("Ada")}, User{}};
    base.user.id = QStringLiteral("u-1");
    // An edited or refreshed record of the same patient reaches the same chart.
    PatientDetailArgs renamed = base;
    renamed.patient.preferredName = QStringLiteral("Addie");
    PatientDetailArgs renamedUser = base;
    renamedUser.user.fullName = QStringLiteral("Dr Example");
    // Equality and order have to agree: equal arguments, with neither before the other, find the
    // same chart in an ordered lookup.
    for (const PatientDetailArgs *same : {&renamed, &renamedUser}) {
        EXPECT_TRUE(*same == base);
        EXPECT_FALSE(*same < base);
        EXPECT_FALSE(base < *same);
    }
    PatientDetailArgs otherPatient = base;
    otherPatient.patient.id = QStringLiteral("p-2");
    PatientDetailArgs scoped = base;
    scoped.patient.workspaceOrganizationId = QStringLiteral("org-1");
    // A scope that is given but empty is not the same as none, so it leads to a chart of its own.
    PatientDetailArgs emptyScope = base;
    emptyScope.patient.managingOrganizationId = QString();
    PatientDetailArgs otherUser = base;
    otherUser.user.id = QStringLiteral("u-2");
    for (const PatientDetailArgs *other : {&otherPatient, &scoped, &emptyScope, &otherUser}) {
        EXPECT_FALSE(*other == base);
        // The two comparisons must differ. If both were false, the arguments would pass for the
        // same key; if both were true, there would be no valid order.
        EXPECT_NE(*other < base, base < *other) << "exactly one comes first";
    }
}

} // namespace
} // namespace np::test
