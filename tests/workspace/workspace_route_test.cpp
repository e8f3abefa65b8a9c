// The clinical note workspace's route state, opened for a clinician signed
// in through the hosted flow against the patients, encounters and workspace
// contracts: what it opens, and how it gives everything up when the session
// that opened it is gone.

#include "app/ui/theme.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/live_objects.h"
#include "tests/workspace/route_state_fixture.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include "app/encounters/clinical_note_context_controller.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "app/workspace/coding_controller.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/draft_workspace_screen_model.h"
#include "app/workspace/note_export_controller.h"
#include "app/workspace/sign_off_controller.h"
#include "app/workspace/sign_off_dialog_model.h"
#include "app/workspace/workspace_opening.h"
#include "app/workspace/workspace_route_state.h"
#include "foundation/spawn.h"
#include "tests/support/billing_documents.h"
#include "tests/support/contract_fault.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/patients_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/signature_contract.h"
#include "tests/support/workspace_contract.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// The QML modules are linked in statically, so their plugins must be referenced here. Otherwise
// the linker may drop them and the engine would not find the types the pages import.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)

namespace np::test {
namespace {

// The note that argsFor() names by default, and the document that billTheDraft() rewrites in the
// workspace contract.
const QString kDraft = QStringLiteral("cn-ambient-draft");

// Runs the route state without a navigator or a page, so what a screen would do, such as loading
// the draft, the tests do themselves. The contracts are kept so that a test can read or alter what
// the server holds.
class WorkspaceRoute : public RouteStateTest<CanonicalWorkspaceRouteState> {
public:
    void SetUp() override
    {
        RouteStateTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to stop by
        // itself before it uses a backend that may not be there.
        if (IsSkipped())
            return;
        const DemoWorkspace demo = installDemoWorkspace();
        patients = demo.patients;
        workspace = demo.workspace;
        signInClinician();
    }

    // Needs a signed-in clinician, because capture refuses otherwise. The encounter stays enc-1
    // whichever note and patient are asked for. The arguments are bound to the session at the time
    // of the call, so a test that wants stale ones calls this before it changes the identity.
    static CanonicalWorkspaceRouteArgs argsFor(const QString &noteId = kDraft,
                                               const QString &patientId = QStringLiteral("patient-1"))
    {
        auto args = CanonicalWorkspaceRouteArgs::capture(QStringLiteral("enc-1"), noteId, patientId);
        EXPECT_TRUE(args.has_value()) << "a clinician's arguments are current";
        return args.value_or(CanonicalWorkspaceRouteArgs{});
    }

    std::shared_ptr<PatientsContract> patients;
    std::shared_ptr<WorkspaceContract> workspace;
};

TEST_F(WorkspaceRoute, OpensTheNoteForItsPatientWithItsDraftAndNoteContext)
{
    CanonicalWorkspaceRouteState &state = start(QVariant::fromValue(argsFor()));

    ASSERT_EQ(state.pageState(), QStringLiteral("workspace"));
    ASSERT_NE(state.draftController(), nullptr);
    EXPECT_EQ(state.draftController()->noteId(), kDraft);
    EXPECT_EQ(state.patientName(), QStringLiteral("Ada Example"));
    EXPECT_TRUE(state.hasReferencePanels());
    ASSERT_NE(state.codingController(), nullptr);
    // Both controllers must share one draft object. A coding controller over another draft would
    // miss the edits and revisions made on screen.
    EXPECT_EQ(state.codingController()->draft(), state.draftController())
        << "coding follows this note's draft";
    EXPECT_FALSE(state.draftController()->isLoaded()) << "the draft screen loads the draft, not the route";

    // Read twice in this visit: before a save it reports no change, and after the flush it reports
    // one. The result is therefore worked out from the visit so far, not fixed when the note
    // opens.
    const auto result = state.leaveResult().value<CanonicalWorkspaceOpenResult>();
    EXPECT_EQ(result, CanonicalWorkspaceOpenResult::openedWithoutChange());
    // No screen is there to load the draft, so the test does it before editing.
    runTask(state.draftController()->load());
    state.draftController()->edit(QStringLiteral("sections.assessment"), QStringLiteral("Viral"));
    ASSERT_TRUE(runTask(state.draftController()->flush()));
    EXPECT_EQ(state.leaveResult().value<CanonicalWorkspaceOpenResult>(),
              CanonicalWorkspaceOpenResult::openedWithChange())
        << "a save during the visit is reported to the opener";
}

TEST_F(WorkspaceRoute, ArgumentsAbsentOrStaleCloseTheWorkspaceWithoutLoadingThePatient)
{
    // Captured under the first session. The sign-in that follows starts a new one, and these
    // arguments must not become valid again because a clinician is signed in once more.
    const CanonicalWorkspaceRouteArgs stale = argsFor();
    authState().logout();
    signInClinician();

    expectArgumentsRefused(QVariant::fromValue(stale));
}

TEST_F(WorkspaceRoute, APatientThatIsNotTheNotesOrIsRestrictedClosesTheWorkspaceButAFailedLoadOffersARetry)
{
    // The server answers the request for patient-1 with the record of patient-2. The route has to
    // compare the answer with its arguments instead of showing whatever patient arrives.
    Json other = *patients->patient(QStringLiteral("patient-2"));
    answerWith(kPatientRoute, other);
    EXPECT_EQ(start(QVariant::fromValue(argsFor())).pageState(), QStringLiteral("unavailable"))
        << "an answer for another patient";

    // Here the patient is the right one and only the access mode differs, so the refusal comes
    // from the restriction. Both refusals end in "unavailable", which is kept apart from the
    // "failed" state of a load that can be tried again.
    Json restricted = *patients->patient(QStringLiteral("patient-1"));
    restricted["assignment_access_mode"] = "historical-only";
    answerWith(kPatientRoute, restricted);
    EXPECT_EQ(start(QVariant::fromValue(argsFor())).pageState(), QStringLiteral("unavailable"))
        << "a restricted patient";

    ContractFault failure = ContractFault::of(ContractFault::Kind::Reply);
    failure.reply = ContractReply::error(503, "UNAVAILABLE", "Try later.");
    // The fault is used up by the first request, so the retry reaches the normal contract and
    // succeeds with the same arguments.
    failure.times = 1;
    backend.injectFault("GET", kPatientRoute, failure);
    CanonicalWorkspaceRouteState &state = start(QVariant::fromValue(argsFor()));
    EXPECT_EQ(state.pageState(), QStringLiteral("failed"));
    state.retry();
    settleOpening(state);
    EXPECT_EQ(state.pageState(), QStringLiteral("workspace")) << "Try again opens the note";
}

TEST_F(WorkspaceRoute, ASessionThatEndsWhileThePatientLoadsDropsTheLatePatient)
{
    // Keeps one patient request unanswered, so that the session can end while the route is still
    // loading.
    ContractFault hold = ContractFault::hold();
    hold.times = 1;
    backend.injectFault("GET", kPatientRoute, hold);
    CanonicalWorkspaceRouteState &state = start(QVariant::fromValue(argsFor()));
    ASSERT_EQ(state.pageState(), QStringLiteral("loading"));

    // The page closes at once, while the answer is still held. Releasing it afterwards lets the
    // late patient arrive at a closed route, which must neither create a draft controller nor show
    // a name.
    authState().beginPersonaSwitch();
    EXPECT_EQ(state.pageState(), QStringLiteral("unavailable"));
    backend.releaseHeld();
    settle();
    EXPECT_EQ(state.draftController(), nullptr) << "nothing is made for the late patient";
    EXPECT_EQ(state.patientName(), QString());
}

TEST_F(WorkspaceRoute, AnIdentityChangeWhileEditingEndsTheDraftSessionAndTheNoteContext)
{
    struct Case {
        const char *name;
        std::function<void(AuthStateNotifier &)> change;
    } const cases[] = {
        {"persona switch", [](AuthStateNotifier &auth) { auth.beginPersonaSwitch(); }},
        {"sign-out", [](AuthStateNotifier &auth) { auth.logout(); }},
    };
    // The cases share one fixture, so each starts by restoring what the one before it took away.
    // After a sign-out the clinician must be signed in again before argsFor() can capture
    // arguments.
    for (const Case &c : cases) {
        if (!authState().state().isAuthenticated())
            signInClinician();
        CanonicalWorkspaceRouteState &state = start(QVariant::fromValue(argsFor()));
        CanonicalDraftController *draft = state.draftController();
        ASSERT_NE(draft, nullptr) << c.name;
        runTask(draft->load());
        // Left unflushed on purpose: the edit is what hasUnsavedChanges() must no longer report
        // once the identity has changed.
        draft->edit(QStringLiteral("sections.assessment"), QStringLiteral("Unsaved"));

        c.change(authState());
        EXPECT_EQ(state.pageState(), QStringLiteral("unavailable")) << c.name;
        // The draft pointer is the one taken before the change. The controller is expected to stay
        // alive but invalidated, so that a screen still bound to it sees the session end.
        EXPECT_TRUE(draft->isSessionInvalidated()) << c.name;
        EXPECT_EQ(state.codingController()->state(), CodingWorkspaceState::closed) << c.name;
        EXPECT_FALSE(draft->hasUnsavedChanges())
            << c.name << ": no clinical text is kept for another clinician";
        EXPECT_EQ(state.patientName(), QString()) << c.name;
        // Ends the switch that the persona case began, so that it does not carry over into the
        // next case. The sign-out case has no switch open and skips this.
        if (authState().state().isPersonaSwitching())
            authState().failPersonaSwitch(QStringLiteral("no"));
    }
}

TEST_F(WorkspaceRoute, ArgumentsReplacedDuringAnOpeningDropTheOlderOpening)
{
    ContractFault hold = ContractFault::hold();
    hold.times = 1;
    backend.injectFault("GET", kPatientRoute, hold);
    CanonicalWorkspaceRouteState &state = start(QVariant::fromValue(argsFor()));
    ASSERT_EQ(state.pageState(), QStringLiteral("loading"));

    // Replaces the arguments while the first patient request is held. The hold counts for one
    // request, so the request for patient-2 is free to finish. When the older answer is released
    // it must be ignored, or Ada Example would appear over Ben Sample's note.
    state.setArgs(
        QVariant::fromValue(argsFor(QStringLiteral("cn-import-review"), QStringLiteral("patient-2"))));
    backend.releaseHeld();
    settleOpening(state);
    ASSERT_NE(state.draftController(), nullptr);
    EXPECT_EQ(state.draftController()->noteId(), QStringLiteral("cn-import-review"));
    EXPECT_EQ(state.patientName(), QStringLiteral("Ben Sample"));
}

// The opener, with the application's navigator holding the real route page.
class WorkspaceOpener : public WorkspaceRoute {
public:
    void SetUp() override
    {
        WorkspaceRoute::SetUp();
        if (IsSkipped())
            return;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The container has to be on the engine before a page is created, since the route state
        // inside the page gets its providers through it.
        setQmlProviderContainer(engine, container);
        RouteDefinition workspace;
        workspace.name = QString(route::noteWorkspace);
        workspace.pageName = QStringLiteral("CanonicalWorkspaceRoute");
        workspace.title = QStringLiteral("Clinical note");
        workspace.page =
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Workspace/CanonicalWorkspaceRoute.qml"));
        // Turns the single value given to pushNamed() into the initial properties of the page,
        // here its args property.
        workspace.arguments = [](const QVariant &args) {
            return QVariantMap{{QStringLiteral("args"), args}};
        };
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{workspace});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        // Makes this navigator the application-wide one. The pointer is not owning, so TearDown
        // clears it before the navigator is destroyed.
        setAppNavigatorKey(navigator.get());
    }

    void TearDown() override
    {
        // The order matters: the global key goes first, then the navigator with its pages, then
        // settle() lets the pending work finish, and only then is the container taken off the
        // engine. Pages that are still alive may need their providers. The navigator is null when
        // SetUp was skipped.
        if (navigator) {
            setAppNavigatorKey(nullptr);
            navigator.reset();
        }
        settle();
        setQmlProviderContainer(engine, nullptr);
        WorkspaceRoute::TearDown();
    }

    // What a calling screen does: shows the route once the opening's checks
    // pass, and reads the visit from what the route popped with.
    static QCoro::Task<CanonicalWorkspaceOpenResult> visit(CanonicalWorkspaceOpening opening,
                                                           AppNavigator *navigator)
    {
        // Returns before the push when access is not granted, so a refused visit leaves the
        // navigator's stack untouched. The opening is taken by value and therefore lives in the
        // coroutine across its suspensions.
        if (co_await opening.check() != CanonicalWorkspaceOpening::Access::granted)
            co_return CanonicalWorkspaceOpenResult::notOpened();
        // Suspends here until the route is popped, and resumes with the value it was popped with.
        // Until then the task returned to the test stays unfinished.
        const QVariant popped =
            co_await navigator->pushNamed(QString(route::noteWorkspace), QVariant::fromValue(opening.args()));
        // The opening judges the popped value again, because the calling screen may have moved on
        // during the visit.
        co_return opening.visited(popped);
    }

    // Opens the note and waits until its page shows (or the opening gave up).
    QCoro::Task<CanonicalWorkspaceOpenResult> open(std::function<bool()> sourceStillCurrent = {})
    {
        QCoro::Task<CanonicalWorkspaceOpenResult> opening = visit(
            CanonicalWorkspaceOpening(*container, argsFor(), std::move(sourceStillCurrent)), navigator.get());
        // Home is already one route, so a count above one means the workspace was pushed. The
        // second condition covers a refused opening, which finishes without a push and would
        // otherwise be waited for in vain.
        spinUntil([this, &opening] { return navigator->routes().size() > 1 || opening.isReady(); });
        settle();
        return opening;
    }

    // Declared before the navigator, which holds a pointer to it, so the engine is destroyed after
    // it.
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
};

TEST_F(WorkspaceOpener, AnswersWhatTheVisitCameTo)
{
    struct Case {
        const char *name;
        QVariant popped;
        bool sourceCurrentAtTheEnd;
        CanonicalWorkspaceOpenResult expected;
    } const cases[] = {
        {"popped without a value", QVariant(), true, CanonicalWorkspaceOpenResult::openedWithoutChange()},
        {"popped after a save", QVariant::fromValue(CanonicalWorkspaceOpenResult::openedWithChange()), true,
         CanonicalWorkspaceOpenResult::openedWithChange()},
        {"the calling screen moved on", QVariant::fromValue(CanonicalWorkspaceOpenResult::openedWithChange()),
         false, CanonicalWorkspaceOpenResult::notOpened()},
    };
    for (const Case &c : cases) {
        bool sourceCurrent = true;
        // The predicate reads a local variable by reference, so the opening has to finish within
        // this turn of the loop. The runTask() call below sees to that.
        QCoro::Task<CanonicalWorkspaceOpenResult> opening = open([&sourceCurrent] { return sourceCurrent; });
        ASSERT_EQ(navigator->currentRouteName(), QString(route::noteWorkspace)) << c.name;
        // Changed after access was granted and before the pop. In the last case the note did open
        // and reports a save, yet the answer is notOpened because the screen that asked is no
        // longer current.
        sourceCurrent = c.sourceCurrentAtTheEnd;
        navigator->pop(c.popped);
        EXPECT_EQ(runTask(std::move(opening)), c.expected) << c.name;
    }
}

// The opener with the navigator's pages drawn in a window, in a StackView
// that follows the stack as the root window's does.
class ShownOpener : public WorkspaceOpener {
public:
    void SetUp() override
    {
        WorkspaceOpener::SetUp();
        if (IsSkipped())
            return;
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        // The graphics steps come after the base SetUp because they need its engine. The window is
        // shown so that the pages are really drawn and the stack's transitions run.
        theme->applyMaterialStyle(&window, &engine);
        window.resize(1280, 720);
        window.show();
        QQmlComponent component(&engine);
        // syncPages() finds how many pages the view and the navigator share from the bottom and
        // makes the smallest change. With Home shown and Home plus the workspace wanted, one page
        // is shared and the second is pushed. After the pop one page is shared again and the view
        // pops back to it. If neither list extends the other, the stack is rebuilt without a
        // transition. The view also reports its busy state to the navigator, which the tests wait
        // on.
        component.setData(R"(import QtQuick
import QtQuick.Controls
Item {
    id: root
    required property var navigator
    function syncPages() {
        const pages = []
        for (const page of root.navigator.pages)
            pages.push(page)
        let common = 0
        while (common < stack.depth && common < pages.length && stack.get(common) === pages[common])
            ++common
        if (common === stack.depth && common === pages.length)
            return
        if (common === stack.depth) {
            stack.push(pages.slice(common))
        } else if (common === pages.length && common > 0) {
            stack.pop(pages[common - 1])
        } else {
            stack.clear(StackView.Immediate)
            stack.push(pages, StackView.Immediate)
        }
    }
    anchors.fill: parent
    StackView { id: stack; anchors.fill: parent }
    Component.onCompleted: {
        root.navigator.dialogHost = root
        stack.busyChanged.connect(() => root.navigator.viewBusy = stack.busy)
        root.navigator.routesChanged.connect(root.syncPages)
        root.syncPages()
    }
})",
                          QUrl(QStringLiteral("qrc:/np_test/Root.qml")));
        // navigator is a required property, so it must be given at creation. Setting it afterwards
        // would be too late and the component would fail to create.
        rootItem.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("navigator"), QVariant::fromValue(navigator.get())}})));
        ASSERT_TRUE(rootItem) << component.errorString().toStdString();
        rootItem->setParentItem(window.contentItem());
    }
    void TearDown() override
    {
        // The root item is connected to the navigator and shows its pages, so it goes before the
        // base TearDown destroys the navigator.
        rootItem.reset();
        WorkspaceOpener::TearDown();
        // The appearance is a member of this fixture, so the theme must let go of its pointer
        // before the fixture is destroyed.
        if (theme)
            theme->setSystemAppearance(nullptr);
    }
    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> rootItem;
};

// A visit from the opener through the drawn page and back, as often as a
// clinician goes in and out of notes: once the first visits have filled the
// engine's caches, each further visit leaves no object and no provider
// value behind.
TEST_F(ShownOpener, OpeningAndClosingTheWorkspaceLeavesNothingBehind)
{
    LiveObjects live;
    // One full visit: open, wait for the draft, draw, leave, draw again. Waiting for the load
    // makes the visits alike, so a difference in the counts is not just a visit that was cut
    // short.
    const auto visit = [this] {
        QCoro::Task<CanonicalWorkspaceOpenResult> opening = open();
        ASSERT_EQ(navigator->currentRouteName(), QString(route::noteWorkspace));
        auto *state = navigator->pageItems().last()->findChild<CanonicalWorkspaceRouteState *>();
        ASSERT_NE(state, nullptr);
        ASSERT_TRUE(
            spinUntil([state] { return state->draftController() && state->draftController()->isLoaded(); }));
        settle();
        // Grabbing the window forces a frame, so the page goes through rendering as well as
        // creation. The second grab, after leaving, renders the scene without it.
        window.grabWindow();
        state->leave();
        EXPECT_EQ(runTask(std::move(opening)), CanonicalWorkspaceOpenResult::openedWithoutChange());
        // The view may still hold the old page while the pop transition runs, so counting has to
        // wait until it is idle.
        spinUntil([this] { return !navigator->viewBusy(); });
        settle();
        window.grabWindow();
        // What the test's own calls posted for deletion outside any event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    };
    // Three visits fill the caches before the baseline is taken. Without them, objects created
    // once and kept would look like leaks.
    for (int i = 0; i < 3; ++i)
        visit();
    const LiveObjects::Census before = live.census();
    const std::size_t values = container->size();

    for (int i = 0; i < 10; ++i)
        visit();
    // Objects held by the script engine go away only when it collects, and those posted for
    // deletion need their events delivered. Both happen before the census, so what is still
    // counted is really being kept.
    engine.collectGarbage();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    EXPECT_EQ(LiveObjects::describe(LiveObjects::grown(before, live.census())), "")
        << "objects left behind by ten visits";
    EXPECT_EQ(container->size(), values) << "provider values left behind by ten visits";
}

// The edit is not flushed by the test. Leaving through the screen's own model has to save it
// first, and the opener then learns of the change from the popped value.
TEST_F(WorkspaceOpener, LeavingTheDraftScreenAfterAnEditReportsTheChange)
{
    QCoro::Task<CanonicalWorkspaceOpenResult> opening = open();
    ASSERT_EQ(navigator->currentRouteName(), QString(route::noteWorkspace));
    QQuickItem *page = navigator->pageItems().last();
    auto *state = page->findChild<CanonicalWorkspaceRouteState *>();
    ASSERT_NE(state, nullptr);
    // Waits for the screen to load the draft, since nothing in the test does so. The failure
    // message gives the page state and the type of the arguments, which tells a refused opening
    // from a slow one.
    ASSERT_TRUE(spinUntil([state] {
        return state->draftController() && state->draftController()->isLoaded();
    })) << "the screen loads the draft: "
        << state->pageState().toStdString() << " " << state->args().metaType().name();
    QObject *shown = findNamed(page, QStringLiteral("CanonicalDraftWorkspaceScreen"));
    ASSERT_NE(shown, nullptr) << "the route shows the draft screen";
    auto *screen = shown->property("viewModel").value<CanonicalDraftWorkspaceScreenModel *>();
    ASSERT_NE(screen, nullptr);

    state->draftController()->edit(QStringLiteral("sections.assessment"), QStringLiteral("Viral, improving"));
    screen->leave();
    EXPECT_EQ(runTask(std::move(opening)), CanonicalWorkspaceOpenResult::openedWithChange());
    // Home is the one route left, so the workspace page was popped.
    EXPECT_EQ(navigator->routes().size(), 1u) << "the workspace left after its text was saved";
}

TEST_F(WorkspaceOpener, TheDraftScreenShowsTheCodingPanelOfTheNote)
{
    QCoro::Task<CanonicalWorkspaceOpenResult> opening = open();
    QQuickItem *page = navigator->pageItems().last();
    auto *state = page->findChild<CanonicalWorkspaceRouteState *>();
    ASSERT_NE(state, nullptr);
    // The coding controller appears once the patient is accepted, which can be after the page is
    // pushed.
    ASSERT_TRUE(spinUntil([state] { return state->codingController() != nullptr; }));
    settle();
    QObject *shown = findNamed(page, QStringLiteral("CanonicalDraftWorkspaceScreen"));
    ASSERT_NE(shown, nullptr);
    auto *section = shown->property("codingSection").value<QQuickItem *>();
    ASSERT_NE(section, nullptr) << "the coding section is placed below the note";
    EXPECT_EQ(section->objectName(), QStringLiteral("canonicalCodingSection"));
    QObject *panel = findNamed(section, QStringLiteral("canonicalCodingPanel"));
    ASSERT_NE(panel, nullptr);
    // Compares identity, not content: the panel must use the route's own controller, which follows
    // the draft on screen.
    EXPECT_EQ(panel->property("controller").value<QObject *>(), state->codingController());
    EXPECT_FALSE(panel->property("emReview").toBool());
    EXPECT_TRUE(qobject_cast<QQuickItem *>(panel)->isEnabled());
    // Searches again from the place the draft screen keeps for coding, to show that the section
    // was put inside it and not merely created somewhere on the page.
    EXPECT_NE(findNamed(findNamed(page, QStringLiteral("draftCodingSection")),
                        QStringLiteral("canonicalCodingSection")),
              nullptr);

    // The visit is still waiting for the route to pop. Popping and running the task lets it finish
    // before the navigator is torn down.
    navigator->pop();
    runTask(std::move(opening));
}

TEST_F(WorkspaceOpener, ANoteOfAnotherOrARestrictedPatientIsNotOpened)
{
    Json restricted = *patients->patient(QStringLiteral("patient-1"));
    restricted["assignment_access_mode"] = "historical-only";
    answerWith(kPatientRoute, restricted);
    EXPECT_EQ(runTask(open()), CanonicalWorkspaceOpenResult::notOpened());
    // The restricted answer is set again before the second check. That check is made directly on
    // an opening, because the full visit turns both refused and stale into notOpened and cannot
    // tell them apart.
    answerWith(kPatientRoute, restricted);
    const CanonicalWorkspaceOpening opening(*container, argsFor());
    EXPECT_EQ(runTask(opening.check()), CanonicalWorkspaceOpening::Access::refused);
    EXPECT_EQ(navigator->routes().size(), 1u);
    EXPECT_EQ(
        CanonicalWorkspaceOpening::unopenedText(),
        QStringLiteral("This note could not be opened in the current patient workspace. Check your access "
                       "and try again."));

    // The source is out of date from the start, so the answer is stale instead of refused. The
    // difference matters to the caller: a refusal has a text for the clinician, a stale opening
    // has none.
    bool sourceCurrent = false;
    EXPECT_EQ(
        runTask(CanonicalWorkspaceOpening(*container, argsFor(), [&sourceCurrent] { return sourceCurrent; })
                    .check()),
        CanonicalWorkspaceOpening::Access::stale)
        << "a chart that moved on is told nothing";
    // The same opening that was refused a moment ago is now stale, so the check looks at the
    // current identity each time it is asked.
    authState().beginPersonaSwitch();
    EXPECT_EQ(runTask(opening.check()), CanonicalWorkspaceOpening::Access::stale)
        << "nothing is loaded for a session that is switching persona";
}

TEST_F(WorkspaceRoute, ItsPagesBeforeADraftSayWhatTheClinicianCanDo)
{
    // This screen has an engine of its own, separate from the opener fixture's, so the container
    // is set on it here and taken off again at the end while the screen still exists.
    WorkspaceScreen screen;
    setQmlProviderContainer(screen.engine, container);
    screen.window.resize(720, 640);

    // Opened without arguments, which the route treats like stale ones: the page is closed for
    // good and offers no retry.
    QQuickItem *closed = screen.open("CanonicalWorkspaceRoute.qml", {});
    settle();
    screen.draw();
    EXPECT_EQ(screen.text(QStringLiteral("canonicalWorkspaceMessage")),
              QStringLiteral(
                  "This clinical workspace is unavailable. Open the note again from an authorized patient "
                  "chart."));
    EXPECT_FALSE(screen.shown(QStringLiteral("canonicalWorkspaceRetry"))) << "nothing to retry once closed";
    screen.keepInFourThemes(QStringLiteral("workspace-route-unavailable"));
    screen.close();
    (void)closed;

    ContractFault failure = ContractFault::of(ContractFault::Kind::Reply);
    failure.reply = ContractReply::error(503, "UNAVAILABLE", "Try later.");
    failure.times = 1;
    backend.injectFault("GET", kPatientRoute, failure);
    QQuickItem *page = screen.open("CanonicalWorkspaceRoute.qml",
                                   {{QStringLiteral("args"), QVariant::fromValue(argsFor())}});
    auto *state = page->findChild<CanonicalWorkspaceRouteState *>();
    ASSERT_NE(state, nullptr);
    // The answer with status 503 arrives after the page is created, so the message can be read
    // only once the opening has settled.
    settleOpening(*state);
    screen.draw();
    EXPECT_EQ(screen.text(QStringLiteral("canonicalWorkspaceMessage")),
              QStringLiteral(
                  "The patient could not be loaded. Try again when your clinical session is available."));
    EXPECT_TRUE(screen.shown(QStringLiteral("canonicalWorkspaceRetry")));
    screen.keepInFourThemes(QStringLiteral("workspace-route-failed"));
    screen.close();
    setQmlProviderContainer(screen.engine, nullptr);
}

// Review & sign from the route, with the real navigator showing the dialog.
class RouteSignOff : public WorkspaceOpener {
public:
    // Written as templates with the {noteId} placeholder, the form injectFault() is given to match
    // requests, not as finished paths.
    inline static const QString kSignRoute = QStringLiteral("/api/v2/notes/{noteId}/workspace/sign");
    inline static const QString kPatchRoute = QStringLiteral("/api/v2/notes/{noteId}/workspace");
    inline static const QString kPreferencesRoute = QStringLiteral("/api/v2/clinician-signature/me");

    // Opens the draft and waits until the screen has loaded it.
    CanonicalWorkspaceRouteState *openDraft()
    {
        // The visit stays suspended for as long as the note is open, so its task is kept in the
        // fixture. The test has to finish it later with runTask(). A null result means that the
        // workspace did not open, which callers check before going on.
        opening.emplace(open());
        if (navigator->currentRouteName() != QString(route::noteWorkspace))
            return nullptr;
        page = navigator->pageItems().last();
        auto *state = page->findChild<CanonicalWorkspaceRouteState *>();
        if (state == nullptr)
            return nullptr;
        spinUntil([state] { return state->draftController() && state->draftController()->isLoaded(); });
        settle();
        return state;
    }

    // Starts Review & sign of what the draft holds and waits for the dialog.
    QCoro::Task<void> reviewAndSign(CanonicalWorkspaceRouteState &state)
    {
        // Starts the route's own flow, which stays unfinished while the dialog is up. The wait
        // also ends when the flow finishes without showing a dialog. The caller keeps the returned
        // task and hands it to closeDialog().
        QCoro::Task<void> flow = state.reviewAndSign(*state.draftController()->workspace());
        spinUntil([this, &flow] { return dialogShown() || flow.isReady(); });
        settle();
        return flow;
    }

    // A dialog is a route of its own on top of the page, so it is found as the navigator's current
    // route. The helpers below build on this and give null when the top route is not a dialog.
    bool dialogShown() const { return navigator->currentRoute() && navigator->currentRoute()->isDialog(); }
    QObject *dialog() const { return dialogShown() ? navigator->currentRoute()->item() : nullptr; }
    CanonicalSignOffDialogModel *dialogModel() const
    {
        QObject *shown = dialog();
        return shown ? shown->property("viewModel").value<CanonicalSignOffDialogModel *>() : nullptr;
    }
    CanonicalSignOffController *shownSignOff() const
    {
        CanonicalSignOffDialogModel *model = dialogModel();
        return model ? model->signOff() : nullptr;
    }
    void signInDialog()
    {
        CanonicalSignOffController *signOff = shownSignOff();
        ASSERT_NE(signOff, nullptr);
        // The dialog confirms only once the clinician's signature preferences
        // and the billing review have arrived; on a busy machine that can be
        // after the dialog is drawn.
        spinUntil([signOff] { return signOff->canConfirm(); });
        // Signing runs asynchronously. The busy flag is waited on before the state is read,
        // because until then the outcome is not known.
        dialogModel()->sign();
        settle();
        spinUntil([signOff] { return !signOff->isBusy(); });
        settle();
    }
    // Closes the dialog as its buttons do, and lets the route act on it.
    void closeDialog(QCoro::Task<void> &flow)
    {
        // close() may already take the dialog off the navigator, so the pop is made only if it is
        // still on top. A second pop without that check could remove the workspace page. The flow
        // is then given time to act on the closed dialog.
        QMetaObject::invokeMethod(dialog(), "close");
        if (dialogShown())
            navigator->pop();
        spinUntil([&flow] { return flow.isReady(); });
        settle();
    }

    // The demo draft with billing statements of the signed-in clinician.
    void billTheDraft()
    {
        // Has to run before openDraft(), since the page reads the document when it loads. The
        // statements are given the signed-in clinician's user id, and the same two statements go
        // into both the revision and the billing workspaces, so that the parts of the document
        // agree.
        Json document = *workspace->draft(kDraft);
        Json mdm = billingMdmAttestation();
        Json time = billingTimeAttestation();
        mdm["actorUserId"] = published()->userId().toStdString();
        time["actorUserId"] = published()->userId().toStdString();
        document["revision"]["schemaVersion"] = "master-note-revision-v3";
        document["revision"]["billingMdmAttestation"] = mdm;
        document["revision"]["billingTimeAttestation"] = time;
        document["billingMdm"] = billingMdmWorkspace(mdm);
        document["billingTime"] = billingTimeWorkspace(time);
        workspace->setDraft(document);
    }

    // Optional, so that a test which opens the note several times can empty it and store a new
    // visit. The page beside it is a QPointer because the navigator owns the item and may delete
    // it first.
    std::optional<QCoro::Task<CanonicalWorkspaceOpenResult>> opening;
    QPointer<QQuickItem> page;
};

TEST_F(RouteSignOff, SigningReloadsTheDraftAsTheSignedNoteAndReportsTheChange)
{
    CanonicalWorkspaceRouteState *state = openDraft();
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->hasCodingSection());
    // Checked before signing, so that the later true is shown to come from the signature.
    EXPECT_FALSE(state->showsBillingReview()) << "a draft has no signed billing to review";

    QCoro::Task<void> flow = reviewAndSign(*state);
    ASSERT_TRUE(dialogShown());
    // The session the route reports and the one the dialog shows must be one object, since the
    // route decides what to do next from its state.
    EXPECT_EQ(state->presentedSignOff(), shownSignOff());
    EXPECT_EQ(dialogModel()->patientName(), QStringLiteral("Ada Example"));
    signInDialog();
    ASSERT_EQ(shownSignOff()->state(), CanonicalSignState::signedOff);
    // A guarded pointer, because the controller may be deleted once the dialog closes. The later
    // check accepts either outcome: already gone, or still there but disposed.
    const QPointer<CanonicalSignOffController> signOff = shownSignOff();
    closeDialog(flow);

    EXPECT_EQ(state->draftController()->workspace()->status(), QStringLiteral("final"))
        << "the draft was loaded again after signing";
    EXPECT_TRUE(state->changedDuringVisit());
    EXPECT_EQ(state->presentedSignOff(), nullptr);
    EXPECT_FALSE(state->signaturePending());
    EXPECT_TRUE(!signOff || signOff->isDisposed()) << "the session ends with its dialog";
    EXPECT_TRUE(state->showsBillingReview());
    QQuickItem *button =
        qobject_cast<QQuickItem *>(findNamed(page, QStringLiteral("canonical-billing-review")));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());

    // Billing review is a second dialog over the signed note. It is given the route's coding
    // controller, so it shows the same record as the page underneath.
    state->openBillingReview();
    settle();
    ASSERT_TRUE(dialogShown());
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Billing review"));
    EXPECT_EQ(dialog()->property("coding").value<QObject *>(), state->codingController());
    QMetaObject::invokeMethod(dialog(), "close");
    if (dialogShown())
        navigator->pop();
    settle();

    state->leave();
    EXPECT_EQ(runTask(std::move(*opening)), CanonicalWorkspaceOpenResult::openedWithChange());
}

TEST_F(RouteSignOff, AnUnconfirmedSignatureIsHeldAndReviewAndSignPresentsItAgain)
{
    CanonicalWorkspaceRouteState *state = openDraft();
    ASSERT_NE(state, nullptr);
    // Removes signatureAppearance from one reply to the signing request. Without that part the
    // controller cannot take the note as signed and ends in needsRetry.
    ContractFault unconfirmed = ContractFault::rewritten([](ContractReply &reply) {
        Json document = Json::parse(reply.body.toStdString());
        document.erase("signatureAppearance");
        reply.body = QByteArray::fromStdString(document.dump());
    });
    unconfirmed.times = 1;
    backend.injectFault("POST", kSignRoute, unconfirmed);

    QCoro::Task<void> flow = reviewAndSign(*state);
    signInDialog();
    const QPointer<CanonicalSignOffController> signOff = shownSignOff();
    ASSERT_EQ(signOff->state(), CanonicalSignState::needsRetry);
    closeDialog(flow);
    // Closing the dialog normally ends its session. Here the session must survive and move to
    // pendingSignOff(), because the outcome of the request is still open and the retry has to
    // continue it.
    ASSERT_TRUE(signOff) << "held, not disposed";
    EXPECT_FALSE(signOff->isDisposed());
    EXPECT_EQ(state->pendingSignOff(), signOff.data());
    EXPECT_TRUE(state->signaturePending());
    EXPECT_FALSE(state->hasCodingSection()) << "no coding while a signature is pending";
    auto *screen = findNamed(page, QStringLiteral("CanonicalDraftWorkspaceScreen"))
                       ->property("viewModel")
                       .value<CanonicalDraftWorkspaceScreenModel *>();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->banner(), QStringLiteral("pending"));

    // Review & sign again goes back to the same session.
    QCoro::Task<void> again = reviewAndSign(*state);
    ASSERT_TRUE(dialogShown());
    // The same object, not a new session for the same note, is presented again.
    EXPECT_EQ(shownSignOff(), signOff.data());
    signInDialog();
    EXPECT_EQ(signOff->state(), CanonicalSignState::signedOff) << "the same request now lands";
    closeDialog(again);
    // Now that the signature is confirmed, nothing is held any more: coding returns and the draft
    // is loaded again as final.
    EXPECT_EQ(state->pendingSignOff(), nullptr);
    EXPECT_FALSE(state->signaturePending());
    EXPECT_TRUE(state->hasCodingSection());
    EXPECT_EQ(state->draftController()->workspace()->status(), QStringLiteral("final"));
}

TEST_F(RouteSignOff, AClosedSessionClosesTheWorkspaceButNotTheDialogOnScreen)
{
    struct Case {
        const char *name;
        std::function<void()> end;
    } const cases[] = {
        {"the server no longer knows the note",
         [this] {
             // Replaces one signing reply with a 404. The signing attempt itself then tells the
             // route that the note is gone, while the other case closes the workspace from outside
             // without a request.
             ContractFault gone = ContractFault::answer(ContractReply::error(404, "NOT_FOUND", "Gone."));
             gone.times = 1;
             backend.injectFault("POST", kSignRoute, gone);
             signInDialog();
         }},
        {"the clinician signs out", [this] { authState().logout(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The sign-out case may come before another one in the table, so a clinician is signed in
        // again when needed.
        if (!authState().state().isAuthenticated())
            signInClinician();
        CanonicalWorkspaceRouteState *state = openDraft();
        ASSERT_NE(state, nullptr);
        QCoro::Task<void> flow = reviewAndSign(*state);
        const QPointer<CanonicalSignOffController> signOff = shownSignOff();
        ASSERT_NE(signOff, nullptr);

        c.end();
        settle();
        EXPECT_EQ(signOff->state(), CanonicalSignState::closed);
        // The workspace behind the dialog is closed as well. The dialog stays up on its closed
        // session so that it can tell the clinician why nothing more can be signed.
        EXPECT_TRUE(state->isInvalidated());
        ASSERT_TRUE(signOff) << "the dialog on screen keeps its session";
        EXPECT_FALSE(signOff->isDisposed());
        EXPECT_TRUE(dialogShown());
        EXPECT_EQ(dialogModel()->stateMessage(),
                  QStringLiteral("This clinical workspace is no longer available. Open the note again from "
                                 "the patient chart."));

        closeDialog(flow);
        EXPECT_TRUE(!signOff || signOff->isDisposed()) << "disposed once its dialog closed";
        // Goes back to Home, which ends the suspended visit. Its task is then run to the end and
        // emptied, so that the next turn of the loop can open the note afresh.
        while (navigator->routes().size() > 1)
            navigator->pop();
        settle();
        if (opening)
            runTask(std::move(*opening));
        opening.reset();
    }
}

TEST_F(RouteSignOff, AnIdentityChangeWhileThePreferencesLoadShowsNothing)
{
    CanonicalWorkspaceRouteState *state = openDraft();
    ASSERT_NE(state, nullptr);
    ContractFault hold = ContractFault::hold();
    hold.times = 1;
    backend.injectFault("GET", kPreferencesRoute, hold);
    // Calls the route directly. The fixture's helper waits for a dialog or a finished flow, and
    // neither comes while the preferences are held.
    QCoro::Task<void> flow = state->reviewAndSign(*state->draftController()->workspace());
    // Makes sure the request is really in flight, so that the persona switch happens in the middle
    // of the flow and not before it.
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() > 0; })) << "the preferences are asked for";

    // The flow resumes with an answer for an identity that has since changed. It must end without
    // a dialog, a message or a held session.
    authState().beginPersonaSwitch();
    backend.releaseHeld();
    spinUntil([&flow] { return flow.isReady(); });
    settle();
    EXPECT_FALSE(dialogShown());
    EXPECT_TRUE(navigator->snackBarText().isEmpty()) << "nothing is said to whoever is signed in now";
    EXPECT_EQ(state->pendingSignOff(), nullptr);
    authState().failPersonaSwitch(QStringLiteral("no"));
}

TEST_F(RouteSignOff, AStatementSavedInTheDialogIsAdoptedOnlyWhenItIsTheNextRevision)
{
    // Done once before the loop and before the first opening, so that the draft holds an MDM
    // statement which the dialog can save again.
    billTheDraft();
    struct Case {
        const char *name;
        // How many revisions the reply is ahead of the reviewed draft. A step of 1 may be adopted;
        // a step of 2 means there was another save in between that the clinician has not seen.
        int versionStep;
        CanonicalSignState state;
    } const cases[] = {
        {"the very next revision", 1, CanonicalSignState::review},
        {"a revision further on", 2, CanonicalSignState::needsReview},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CanonicalWorkspaceRouteState *state = openDraft();
        ASSERT_NE(state, nullptr);
        // A copy, not a reference, because the draft controller may replace its workspace during
        // the save and the old version number is needed for comparison.
        const CanonicalDraftWorkspace before = *state->draftController()->workspace();
        QCoro::Task<void> flow = reviewAndSign(*state);
        CanonicalSignOffController *signOff = shownSignOff();
        ASSERT_NE(signOff, nullptr);

        // The server saves the statement as the next revision itself; a reply further on is forged.
        if (c.versionStep != 1) {
            Json reply = billingSuccessorDocument(*workspace->draft(kDraft));
            // The successor document is already one step on, so only the rest of the step is
            // added. From version 3 the successor is 4, and a step of 2 adds one more and answers
            // with 5.
            reply["noteVersion"] = reply["noteVersion"].get<long long>() + c.versionStep - 1;
            ContractFault saved = ContractFault::answer(ContractReply::json(200, reply));
            saved.times = 1;
            backend.injectFault("PATCH", kPatchRoute, saved);
        }
        // Sends the existing statement again as new input, which is enough to make a save. The
        // task is started without being kept, so its end is seen from the busy flag.
        spawn(signOff->saveMdmAttestation(before.billingMdm()->attestation()->toInput()));
        settle();
        spinUntil([signOff] { return !signOff->isBusy(); });
        settle();
        EXPECT_EQ(signOff->state(), c.state);
        // When the revision is adopted, the version goes up by one, for example from 3 to 4. When
        // it is not, both the draft and the dialog stay at 3, so the two never show different
        // revisions.
        const qint64 expected = before.noteVersion() + (c.state == CanonicalSignState::review ? 1 : 0);
        EXPECT_EQ(state->draftController()->workspace()->noteVersion(), expected)
            << "the draft on screen is the revision the dialog signs";
        EXPECT_EQ(signOff->workspace()->noteVersion(), expected);
        if (c.state == CanonicalSignState::review) {
            // Signing waits until the coding record of the adopted revision is read.
            EXPECT_TRUE(spinUntil([signOff] { return signOff->canConfirm(); }))
                << "the adopted revision is still the reviewed draft";
        }

        closeDialog(flow);
        while (navigator->routes().size() > 1)
            navigator->pop();
        settle();
        // The visit ends within the loop, so that the next case begins with Home alone and a
        // freshly loaded draft.
        runTask(std::move(*opening));
        opening.reset();
    }
}

} // namespace
} // namespace np::test

namespace np::test {
namespace {

// The page's preview step: one dialog at a time over its own export
// controller, which is gone once the dialog closes.
TEST_F(RouteSignOff, ThePreviewDialogHoldsOneExportControllerUntilItCloses)
{
    CanonicalWorkspaceRouteState *state = openDraft();
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(state->offersPreview());
    ASSERT_TRUE(state->offersExchangePreview());
    CanonicalDraftController *draft = state->draftController();

    // The task stays unfinished while the dialog is open, so the test holds on to it and passes it
    // to closeDialog() at the end.
    QCoro::Task<void> flow =
        state->preview(*draft->workspace(), CanonicalExportFormat::preview, std::nullopt);
    spinUntil([this, &flow] { return dialogShown() || flow.isReady(); });
    ASSERT_TRUE(dialogShown());
    // Guarded because the controller belongs to the dialog's lifetime and may be deleted after the
    // close further down.
    const QPointer<CanonicalNoteExportController> shown = state->openPreview();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(dialog()->property("controller").value<QObject *>(), shown.data());
    EXPECT_TRUE(spinUntil([&shown] { return shown->previewText().has_value(); }))
        << "the preview loads at once";

    const qsizetype routes = navigator->routes().size();
    QCoro::Task<void> second =
        state->preview(*draft->workspace(), CanonicalExportFormat::preview, std::nullopt);
    // The task is finished as soon as the call returns, without waiting for an event. The route
    // count and the controller, compared with their earlier values, show that nothing was pushed
    // or replaced.
    EXPECT_TRUE(second.isReady()) << "a second preview while one is open does nothing";
    EXPECT_EQ(navigator->routes().size(), routes);
    EXPECT_EQ(state->openPreview(), shown.data());

    // Leaving the clinical identity ends the preview on screen; the dialog stays until closed.
    authState().logout();
    settle();
    EXPECT_TRUE(state->isInvalidated());
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isInvalidated());
    // The text is cleared together with the session, so the dialog that remains on screen no
    // longer holds the note's content.
    EXPECT_EQ(shown->previewText(), std::nullopt);
    EXPECT_TRUE(dialogShown());

    closeDialog(flow);
    // The route forgets the controller as part of the flow. Its disposal is checked after a
    // further settle(), since that may be finished later.
    EXPECT_EQ(state->openPreview(), nullptr);
    settle();
    EXPECT_TRUE(!shown || shown->isDisposed()) << "disposed once its dialog closed";
}

TEST_F(RouteSignOff, APreviewOfAnUnsavedDraftOpensNoDialog)
{
    CanonicalWorkspaceRouteState *state = openDraft();
    ASSERT_NE(state, nullptr);
    CanonicalDraftController *draft = state->draftController();
    // Copied before the edit, so it is the saved revision and no longer matches what the draft
    // holds when the preview is asked for.
    const CanonicalDraftWorkspace saved = *draft->workspace();
    draft->edit(QStringLiteral("sections.subjective"), QStringLiteral("Typed, not yet saved."));

    QCoro::Task<void> flow = state->preview(saved, CanonicalExportFormat::preview, std::nullopt);
    settle();
    // The flow finishes by itself without a dialog: a preview of the saved revision would not show
    // the text that was just typed.
    EXPECT_TRUE(flow.isReady());
    EXPECT_FALSE(dialogShown());
    EXPECT_EQ(state->openPreview(), nullptr);
}

} // namespace
} // namespace np::test
