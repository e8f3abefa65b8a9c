// The ambient encounter's route state, opened for a clinician signed in
// through the hosted flow against the patients, encounters, note context and
// ambient contracts: what it prepares, when it refuses, and how it gives
// everything up when the session or arguments that opened it are gone.

#include "tests/ambient/ambient_gateway_fixture.h"
#include "tests/workspace/route_state_fixture.h"

#include "app/ambient/ambient_encounter_controller.h"
#include "app/ambient/ambient_encounter_factory.h"
#include "app/ambient/ambient_encounter_route_state.h"
#include "app/ambient/ambient_operation_controller.h"
#include "app/ambient/device_journal_storage.h"
#include "app/ambient/open_ambient_attempts.h"
#include "app/ambient/recording_platform.h"
#include "app/ambient/recording_vault.h"
#include "app/encounters/clinical_encounter_route_args.h"
#include "app/encounters/open_note_drafts.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "app/workspace/workspace_route_args.h"
#include "foundation/spawn.h"
#include "platform/device_information.h"
#include "platform/qt_microphone_recorder.h"
#include "tests/support/contract_fault.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/find_named.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/patients_contract.h"
#include "tests/support/run_task.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include <QQmlEngine>
#include <QTemporaryDir>

#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// The QML modules are linked as static plugins, which Qt finds only when the program refers to
// them. Without these imports their types would be unavailable to the engines at run time. The
// macros stand at global scope, outside the namespaces.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_AmbientPlugin)

namespace np::test {
namespace {

// The route template, placeholder included, is what faults and substitute answers are registered
// under. Counting requests with reads() takes the concrete path instead.
const QString kEncounterRoute = QStringLiteral("/api/v2/encounters/{encounterId}");

// Waits for a pushed page to be popped and stores its result. The shared pointer is taken by
// value, so the coroutine keeps the slot alive even after the test body has ended. The outer
// optional tells a page that is still open from one popped with an empty QVariant.
QCoro::Task<void> recordPop(QCoro::Task<QVariant> pushed, std::shared_ptr<std::optional<QVariant>> into)
{
    const QVariant result = co_await std::move(pushed);
    into->emplace(result);
}

class AmbientRoute : public RouteStateTest<AmbientEncounterRouteState, AmbientGatewayTest> {
public:
    // Counts what the route builds, and keeps hold of it to look at later.
    std::vector<ProviderOverride> appOverrides() override
    {
        // The gateway's own overrides are kept and extended, since dropping them would cut the
        // route off from the test backend.
        std::vector<ProviderOverride> overrides = AmbientGatewayTest::appOverrides();
        overrides.push_back(ambientEncounterFactoryProvider.overrideWith([this](Ref &ref) {
            return std::make_shared<AmbientEncounterFactory>(
                [this, real = makeAmbientEncounterFactory(ref.container())](
                    const ClinicalEncounterRouteArgs &args, const QUrl &origin,
                    std::function<bool()> isCurrent) {
                    // The real factory does the work, so the route gets genuine parts. The wrapper
                    // merely notes the controller before handing the parts on.
                    AmbientEncounterParts parts = real(args, origin, isCurrent);
                    // Stored as a QPointer, which turns null when the controller is destroyed.
                    // Tests can thus see that it was disposed of without keeping it alive
                    // themselves.
                    built.push_back(parts.controller);
                    return parts;
                });
        }));
        return overrides;
    }

    void SetUp() override
    {
        // The base comes first because it may skip the test. In that case nothing below is
        // created, which is why TearDown() checks the navigator for null.
        RouteStateTest::SetUp();
        if (IsSkipped())
            return;
        // The note workspace as a plain page: what matters is that the
        // encounter is replaced by it, with which arguments.
        RouteDefinition workspace;
        workspace.name = QString(route::noteWorkspace);
        workspace.pageName = QStringLiteral("CanonicalWorkspaceRoute");
        workspace.title = QStringLiteral("Clinical note");
        workspace.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml"));
        // Runs when the workspace route is opened. It keeps the raw arguments for the test to
        // examine and returns the properties the placeholder page needs.
        workspace.arguments = [this](const QVariant &args) {
            openedWith = args;
            return QVariantMap{{QStringLiteral("pageName"), QStringLiteral("Clinical note")}};
        };
        // The navigator knows a single named route, the note workspace. The home page gives pushed
        // pages something to lie over and to return to.
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{workspace});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        // Publishes a plain pointer, so it has to be withdrawn before the navigator is destroyed.
        setAppNavigatorKey(navigator.get());
    }

    void TearDown() override
    {
        // The order matters: route states go while the navigator and the container still exist,
        // then the published pointer is cleared, then the navigator is destroyed, and the base
        // cleans up last.
        dropStates();
        if (navigator) {
            setAppNavigatorKey(nullptr);
            navigator.reset();
        }
        RouteStateTest::TearDown();
    }

    // Captures arguments for the user who is signed in now, so it must be called while there is
    // one, as the user is dereferenced. Each call is a new capture, even for the same patient.
    ClinicalEncounterRouteArgs argsFor(const QString &patientId = kAmbientPatient)
    {
        const auto args =
            ClinicalEncounterRouteArgs::capture(kAmbientEncounter, patientId, authState().state().user()->id);
        // A function that returns a value cannot use ASSERT, so a failed capture is reported here
        // and empty arguments are returned in place of reading an empty optional.
        EXPECT_TRUE(args.has_value()) << "a clinician's arguments are current";
        return args.value_or(ClinicalEncounterRouteArgs{});
    }

    // A page pushed over home for the route to pop, and what it was popped with.
    std::shared_ptr<std::optional<QVariant>> pushPage()
    {
        auto popped = std::make_shared<std::optional<QVariant>>();
        spawn(
            recordPop(navigator->push(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                                      {{QStringLiteral("pageName"), QStringLiteral("Encounter")}}),
                      popped));
        // Lets the push finish, so the page is on top before a route state tries to pop or replace
        // it.
        settle();
        return popped;
    }

    // The device side of an encounter: its journal, its recordings and the
    // generated tone for a microphone.
    MemorySecureStore deviceStore;
    // Members are built in this order and destroyed in reverse. The store therefore outlives the
    // journal and the vault that refer to it, and each installation ends before the object it
    // installed.
    DeviceJournalStorage journalStorage{deviceStore};
    DeviceJournalStorage::Installation journalInstallation{journalStorage};
    QTemporaryDir recordings;
    // The path is worked out when the vault asks for it, inside the temporary directory, so
    // recordings disappear with the fixture.
    RecordingVault vault{deviceStore, [this] { return recordings.filePath(QStringLiteral("recordings")); }};
    RecordingVault::Installation vaultInstallation{vault};
    QtMicrophoneRecorder tone{QtMicrophoneRecorder::Input::GeneratedTone};
    SystemDeviceInformation machine;
    RecordingPlatform platform{tone, &machine, &version};
    RecordingPlatform::Installation platformInstallation{platform};

    QQmlEngine engine;
    // Declared after the engine it uses, so it would also be destroyed before it.
    std::unique_ptr<AppNavigator> navigator;
    QVariant openedWith;
    std::vector<QPointer<AmbientEncounterController>> built;
};

// The ordinary opening. By the time the screen is shown the controller has moved from pending to
// current, and a single controller and a single encounter request were enough.
TEST_F(AmbientRoute, PreparesTheEncounterForItsPatientWithItsReferencePanels)
{
    AmbientEncounterRouteState &state = start(QVariant::fromValue(argsFor()));

    ASSERT_EQ(state.pageState(), QStringLiteral("screen"));
    ASSERT_NE(state.controller(), nullptr);
    EXPECT_EQ(state.controllerObject(), state.controller());
    EXPECT_EQ(state.patientName(),
              demo.patients->patient(kAmbientPatient)->value("name", std::string()).c_str())
        << "the stored name, as the chart it came from shows it";
    EXPECT_TRUE(state.hasReferencePanels());
    EXPECT_EQ(reads(QStringLiteral("/api/v2/encounters/enc-1")), 1) << "the encounter is verified once";
    EXPECT_EQ(state.pendingController(), nullptr);
    EXPECT_EQ(built.size(), 1U);
}

// The arguments are captured, then the session that made them ends and a new one begins. A current
// sign-in does not revive them, and no controller is built.
TEST_F(AmbientRoute, ArgumentsAbsentOrStaleCloseTheRouteWithoutLoadingThePatient)
{
    const ClinicalEncounterRouteArgs stale = argsFor();
    authState().logout();
    signInClinician();

    expectArgumentsRefused(QVariant::fromValue(stale));
    EXPECT_TRUE(built.empty());
}

// Contrasts two endings. A problem with the patient is found before anything is built and leaves
// the route unavailable. A problem with the encounter is found after the controller exists, so
// that controller must be disposed of, and the failed state can be retried.
TEST_F(AmbientRoute, AnotherOrRestrictedPatientClosesTheRouteButAnEncounterThatFailsVerificationOffersARetry)
{
    // The patient route answers with a different patient's record, so the route has to compare the
    // answer with its arguments and not merely check that one arrived.
    answerWith(kPatientRoute, *demo.patients->patient(QStringLiteral("patient-2")));
    EXPECT_EQ(start(QVariant::fromValue(argsFor())).pageState(), QStringLiteral("unavailable"))
        << "an answer for another patient";

    Json restricted = *demo.patients->patient(kAmbientPatient);
    restricted["assignment_access_mode"] = "historical-only";
    answerWith(kPatientRoute, restricted);
    EXPECT_EQ(start(QVariant::fromValue(argsFor())).pageState(), QStringLiteral("unavailable"))
        << "a restricted patient";
    EXPECT_TRUE(built.empty()) << "nothing is built for a patient the clinician may not see";

    struct Case {
        const char *name;
        const char *field;
        Json value;
    } const refusals[] = {
        {"the encounter of another patient", "patient_id", "patient-2"},
        {"a deleted encounter", "deleted_at", "2026-01-15T10:00:00.000Z"},
    };
    // Each row spoils one field of an otherwise valid encounter. The retry at the end expects the
    // regular record without any reset, so the test relies on the substitute answer being used up
    // by the first verification.
    for (const Case &c : refusals) {
        Json encounter = *demo.encounters->encounter(kAmbientEncounter);
        encounter[c.field] = c.value;
        answerWith(kEncounterRoute, encounter);
        AmbientEncounterRouteState &state = start(QVariant::fromValue(argsFor()));
        EXPECT_EQ(state.pageState(), QStringLiteral("failed")) << c.name;
        EXPECT_EQ(state.controller(), nullptr) << c.name;
        EXPECT_EQ(state.pendingController(), nullptr) << c.name;
        // Gives pending deletions a chance to run before the QPointer is examined.
        settle();
        // Calling back() on an empty vector is undefined, so the test stops here if no controller
        // was recorded.
        ASSERT_FALSE(built.empty());
        EXPECT_TRUE(built.back().isNull()) << c.name << ": the controller it built is disposed";

        state.retry();
        settleOpening(state);
        EXPECT_EQ(state.pageState(), QStringLiteral("screen")) << c.name << ": Try again prepares it";
    }
}

// Holds the patient's answer open so that the session can change in the middle of loading.
TEST_F(AmbientRoute, TheBindingChangingWhileThePatientLoadsEndsTheAttemptSilently)
{
    ContractFault hold = ContractFault::hold();
    // Limits the fault to one request, so later requests to the route are not held.
    hold.times = 1;
    backend.injectFault("GET", kPatientRoute, hold);
    AmbientEncounterRouteState &state = start(QVariant::fromValue(argsFor()));
    ASSERT_EQ(state.pageState(), QStringLiteral("loading"));

    // The checks follow with no settling in between, so the route must close as soon as the switch
    // begins, not when the answer arrives.
    authState().beginPersonaSwitch();
    EXPECT_EQ(state.pageState(), QStringLiteral("unavailable"));
    EXPECT_TRUE(state.isClosed());
    // The held answer now arrives at a closed route. Had it been treated as current, a controller
    // would appear in the record.
    backend.releaseHeld();
    settle();
    EXPECT_TRUE(built.empty()) << "the late patient builds nothing";
    EXPECT_EQ(state.pageState(), QStringLiteral("unavailable"));
}

// Holds the encounter's answer instead of the patient's. The patient has already been accepted by
// then, so a controller exists but is still pending, the one moment when it could be left behind.
TEST_F(AmbientRoute, AChangeWhileTheEncounterIsVerifiedDisposesThePendingController)
{
    ContractFault hold = ContractFault::hold();
    hold.times = 1;
    backend.injectFault("GET", kEncounterRoute, hold);
    AmbientEncounterRouteState &state = start(QVariant::fromValue(argsFor()));
    ASSERT_NE(state.pendingController(), nullptr);

    // Encounter and patient are the same as before, but the capture is a new one, and that alone
    // closes the route.
    state.setArgs(QVariant::fromValue(argsFor()));
    EXPECT_TRUE(state.isClosed()) << "other arguments are another visit";
    backend.releaseHeld();
    // The verification has to return before the pending controller can be given up, so the test
    // waits for that and then for its destruction.
    spinUntil([&] { return state.pendingController() == nullptr; });
    settle();
    EXPECT_EQ(state.controller(), nullptr);
    EXPECT_EQ(state.pendingController(), nullptr);
    ASSERT_EQ(built.size(), 1U);
    EXPECT_TRUE(built.front().isNull());
}

// Closes a shown encounter from each side. In the first half the controller is invalidated and the
// route follows; in the second the session ends and both the route and its controller close.
TEST_F(AmbientRoute, SignOutOrAClosedControllerClosesAShownEncounter)
{
    AmbientEncounterRouteState &state = start(QVariant::fromValue(argsFor()));
    ASSERT_EQ(state.pageState(), QStringLiteral("screen"));
    QPointer<AmbientEncounterController> controller = state.controller();
    state.controller()->invalidate();
    settle();
    EXPECT_EQ(state.pageState(), QStringLiteral("unavailable")) << "a closed controller closes the route";
    EXPECT_EQ(state.controllerObject(), nullptr) << "the screen is no longer shown";

    AmbientEncounterRouteState &second = start(QVariant::fromValue(argsFor()));
    ASSERT_EQ(second.pageState(), QStringLiteral("screen"));
    authState().logout();
    settle();
    EXPECT_EQ(second.pageState(), QStringLiteral("unavailable"));
    // After closing, controller() can still return the object while the route is unavailable, so
    // callers must check the state and not rely on a null pointer.
    ASSERT_NE(second.controller(), nullptr) << "kept until the page goes, closed";
    EXPECT_EQ(second.controller()->state(), AmbientEncounterState::closed);
}

// Uses two route states over one pushed page. The first is recording, so leave() changes nothing;
// the second is idle, so the same call pops the page. That the page survives the first half is
// what makes the second half meaningful.
TEST_F(AmbientRoute, LeavingIsRefusedWhileRecordingAndOtherwiseRefreshesTheListsAndPopsWithTrue)
{
    const auto popped = pushPage();
    AmbientEncounterRouteState &state = start(QVariant::fromValue(argsFor()));
    ASSERT_EQ(state.pageState(), QStringLiteral("screen"));
    AmbientEncounterController &controller = *state.controller();
    runTask(controller.initialize());
    ASSERT_EQ(controller.state(), AmbientEncounterState::setup);

    spawn(controller.startRecording());
    // Capturing alone is not enough to wait for, because the start may still be finishing. The
    // test goes on once the controller is no longer busy, so the refusal to leave comes from the
    // recording itself.
    spinUntil([&] { return controller.state() == AmbientEncounterState::capturing && !controller.isBusy(); });
    ASSERT_EQ(controller.state(), AmbientEncounterState::capturing);
    ASSERT_FALSE(controller.canLeave());
    state.leave();
    settle();
    EXPECT_FALSE(popped->has_value()) << "a recording in progress keeps the page";

    AmbientEncounterRouteState &other = start(QVariant::fromValue(argsFor()));
    ASSERT_EQ(other.pageState(), QStringLiteral("screen"));
    runTask(other.controller()->initialize());
    // The values are read before leaving and compared afterwards. A value that is no longer equal
    // shows that its provider was refreshed.
    const auto drafts = container->read(openNoteDraftsProvider);
    const auto summaries = container->read(openNoteDraftSummariesProvider);
    const auto attempts = container->read(openAmbientAttemptsProvider);
    other.leave();
    settle();
    ASSERT_TRUE(popped->has_value());
    // The first dereference reaches the optional and the second the QVariant in it. True is the
    // result the page below receives.
    EXPECT_EQ(**popped, QVariant(true));
    EXPECT_NE(container->read(openNoteDraftsProvider), drafts) << "the open drafts are read again";
    EXPECT_NE(container->read(openNoteDraftSummariesProvider), summaries);
    EXPECT_NE(container->read(openAmbientAttemptsProvider), attempts) << "and the open ambient attempts";
}

// Follows an operation to its finished draft, then tries two note ids: a foreign one, which must
// change nothing, and the operation's own, which must replace the encounter's page.
TEST_F(AmbientRoute, TheGeneratedDraftReplacesTheEncounterInTheNoteWorkspaceButNoOtherDraftDoes)
{
    // An operation already on the server: the encounter follows it to its draft.
    runTask(makeAmbientGateway()->start(generationRequest()));
    const auto popped = pushPage();
    AmbientEncounterRouteState &state = start(QVariant::fromValue(argsFor()));
    ASSERT_EQ(state.pageState(), QStringLiteral("screen"));
    runTask(state.controller()->initialize());
    settle();
    const AmbientOperationController *operations = state.controller()->operationController();
    // Twenty rounds of two seconds allow up to 40 seconds of simulated time. The bound keeps an
    // operation that never finishes from hanging the test, and the assertion below then reports
    // where it stopped.
    for (int poll = 0; poll < 20 && operations->state() != AmbientProcessingState::ready; ++poll) {
        advance(std::chrono::seconds(2));
        // A poll's answer crosses the loopback in real time.
        spinUntil([&] { return !operations->isBusy(); });
    }
    ASSERT_EQ(operations->state(), AmbientProcessingState::ready)
        << state.controller()->stateName().toStdString() << " "
        << (state.controller()->error() ? state.controller()->error()->status() : -1);
    // Both optionals are checked before they are dereferenced on the next line.
    ASSERT_TRUE(operations->operation() && operations->operation()->noteId());
    const QString noteId = *operations->operation()->noteId();

    runTask(state.openDraft(QStringLiteral("cn-someone-else")));
    // The placeholder pages have no route name, so an empty name means the workspace was not
    // opened.
    EXPECT_EQ(navigator->currentRouteName(), QString()) << "a draft the operation did not name is not opened";
    EXPECT_FALSE(popped->has_value());

    // Read just before the draft is opened, so the later difference is due to the replacement and
    // not to the polling above.
    const auto attempts = container->read(openAmbientAttemptsProvider);
    // Spawned instead of run to its end, so the test can inspect the workspace page while it is
    // open.
    spawn(state.openDraft(noteId));
    settle();
    EXPECT_EQ(navigator->currentRouteName(), QString(route::noteWorkspace));
    ASSERT_TRUE(popped->has_value()) << "the encounter's page is replaced";
    EXPECT_EQ(**popped, QVariant(true));
    // The type is asserted first because QVariant::value() returns a default-constructed object on
    // a mismatch, which would hide the real cause behind wrong ids.
    ASSERT_EQ(openedWith.metaType(), QMetaType::fromType<CanonicalWorkspaceRouteArgs>());
    const auto args = openedWith.value<CanonicalWorkspaceRouteArgs>();
    EXPECT_EQ(args.noteId, noteId);
    EXPECT_EQ(args.encounterId, kAmbientEncounter);
    EXPECT_EQ(args.patientId, kAmbientPatient);
    EXPECT_TRUE(args.isCurrent());
    EXPECT_NE(container->read(openAmbientAttemptsProvider), attempts) << "the open attempts are read again";
}

// Takes the QML page through its three appearances in one sitting: failed with a retry, the
// encounter screen, and closed after sign-out. The route state belongs to the page here and is not
// made by start(), so the test looks it up and settles it itself.
TEST_F(AmbientRoute, ThePageShowsTheEncounterScreenOrSaysWhatTheClinicianCanDo)
{
    WorkspaceScreen screen;
    // This screen has an engine of its own, apart from the fixture's, so the container must be
    // attached before the page loads and asks for its providers.
    setQmlProviderContainer(screen.engine, container);
    screen.window.resize(720, 900);

    Json encounter = *demo.encounters->encounter(kAmbientEncounter);
    encounter["deleted_at"] = "2026-01-15T10:00:00.000Z";
    // Set before the page is opened, because opening it starts the verification that should fail.
    answerWith(kEncounterRoute, encounter);
    QQuickItem *page =
        screen.open("AmbientEncounterRoute.qml",
                    {{QStringLiteral("encounterArgs"), QVariant::fromValue(argsFor())}}, "Ambient");
    ASSERT_NE(page, nullptr);
    page->setHeight(screen.window.height());
    auto *state = page->findChild<AmbientEncounterRouteState *>();
    ASSERT_NE(state, nullptr);
    settleOpening(*state);
    screen.draw();
    EXPECT_EQ(screen.text(QStringLiteral("ambientRouteMessage")),
              QStringLiteral(
                  "This encounter could not be prepared. Check your access and connection, then try again."));
    ASSERT_TRUE(screen.shown(QStringLiteral("ambientRouteRetry")));
    screen.keepInFourThemes(QStringLiteral("ambient-route-failed"));

    // Emits the button's signal directly, so the result does not depend on pointer positions or
    // layout.
    QMetaObject::invokeMethod(screen.find(QStringLiteral("ambientRouteRetry")), "clicked");
    settleOpening(*state);
    // The screen's own preparation of the encounter.
    spinUntil([&] {
        return state->controller() && !state->controller()->isBusy()
               && state->controller()->state() != AmbientEncounterState::loading;
    });
    settle();
    screen.draw();
    EXPECT_FALSE(screen.shown(QStringLiteral("ambientRouteFrame")));
    EXPECT_TRUE(screen.shown(QStringLiteral("AmbientEncounterWorkspaceScreen")));
    EXPECT_EQ(screen.text(QStringLiteral("ambientPatientName")), state->patientName());
    EXPECT_TRUE(screen.shown(QStringLiteral("ambientSetupView")))
        << "the screen prepares the encounter itself";
    const QQuickItem *slot = screen.find(QStringLiteral("ambientPanelsSlot"));
    // Stops the test on a missing slot, which is dereferenced in the next checks.
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(slot->isVisible());
    EXPECT_FALSE(slot->childItems().isEmpty()) << "the reference panels sit under the card";
    screen.keepInFourThemes(QStringLiteral("ambient-route-setup"));

    // Signing out here happens with the full screen on display, so the page must take that screen
    // away and change its message as well.
    authState().logout();
    settle();
    screen.draw();
    EXPECT_EQ(screen.text(QStringLiteral("ambientRouteMessage")),
              QStringLiteral("Open this encounter again from an authorized patient chart."));
    EXPECT_FALSE(screen.shown(QStringLiteral("ambientRouteRetry"))) << "nothing to retry once closed";
    EXPECT_FALSE(screen.shown(QStringLiteral("AmbientEncounterWorkspaceScreen")));
    screen.keepInFourThemes(QStringLiteral("ambient-route-unavailable"));
    // The page is closed while the container is still attached, and the container is detached from
    // the engine afterwards.
    screen.close();
    setQmlProviderContainer(screen.engine, nullptr);
}

} // namespace
} // namespace np::test
