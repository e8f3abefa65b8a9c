/*
 * Drives the clinician's open items screen offscreen against a contract backend: drafts, ambient
 * attempts and transient notes, with their resume and delete buttons. The fixture pushes the real
 * page through a real navigator, while the places a resume leads to are replaced by recorders, so
 * tests press a button and then look at opened, launched, resolved or the snack bar. Drafts must
 * be put on the backend before open(), and scripted for the gateways before the resume that reads
 * them. A last plain test checks the wording of the transient status without any screen.
 */
#include "app/account/feature_switch_notifier.h"
#include "app/clinician/billing_reservations_view_model.h"
#include "app/encounters/open_note_drafts.h"
#include "app/patient_notes/encounter_draft_resolver.h"
#include "app/patient_notes/patient_canonical_workspace_launcher.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "app/patients/patient.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "app/workspace/workspace_route_args.h"
#include "tests/ambient/open_attempts_fixture.h"
#include "tests/patient_notes/scripted_notes_gateway.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/contract_fault.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/offscreen_item.h"
#include "tests/support/transient_contract.h"

#include <QImage>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// A draft of the older note family as the server lists it.
Json draftNote(const char *id, const char *patientId, Json encounterId, const char *captureMode,
               const char *revisionType = "original", const char *intent = "progress")
{
    // The encounter id is passed as Json rather than text so that a test can give nullptr, which
    // makes an orphaned draft. The version is fixed at 1, which lets a test tell the listed
    // version from one confirmed later.
    return {{"id", id},
            {"encounter_id", std::move(encounterId)},
            {"patient_id", patientId},
            {"created_at", "2026-01-05T09:00:00.000Z"},
            {"status", "draft"},
            {"setting", "outpatient"},
            {"intent", intent},
            {"capture_mode", captureMode},
            {"revision_type", revisionType},
            {"version", 1},
            {"structured_data", Json::object()},
            {"raw_text", ""},
            {"updated_at", "2026-01-05T09:00:00.000Z"}};
}

// The patient notes' entry of a draft the signed-in clinician wrote (its
// author is filled in by the gateway), and the view of an older draft.
PatientNotesWorkspaceEntry ownDraftEntry(const QString &noteId)
{
    // The kind and the matching route are left to the caller: an entry is complete only once
    // scriptLegacyDraft or scriptCanonicalDraft has set both.
    PatientNotesWorkspaceEntry entry;
    entry.listItem.noteId = noteId;
    entry.listItem.authorLabel = QStringLiteral("Dr. Demo");
    entry.listItem.title = QStringLiteral("Progress note");
    entry.listItem.mine = true;
    entry.listItem.status = PatientNoteListStatus::draft;
    return entry;
}

PatientLegacyDraftView legacyDraftView(const PatientLegacyDraftRoute &route, const QString &encounterId)
{
    // Ids and version are copied from the route so that entry and view describe the same draft. A
    // route without a capture mode gives an empty string, and the encounter comes separately
    // because the caller supplies it apart from the route.
    PatientLegacyDraftView view;
    view.route = route;
    view.note.id = route.noteId;
    view.note.patientId = route.patientId;
    view.note.encounterId = encounterId;
    view.note.status = QStringLiteral("draft");
    view.note.captureMode = route.captureMode.value_or(QString());
    view.note.version = int(route.noteVersion);
    return view;
}

// The open items offscreen, pushed by name as the home opens them, its
// sections read from the contract backend. The routes it leads to only
// write down what they were given; the workspace launcher is the test's, and
// the drafts the notes workspace confirms are the ones the test scripted on
// the gateways it makes.
class OpenItems : public OpenAttemptsTest {
public:
    // Adds to the overrides of the base fixture instead of replacing them. The lambdas hold this
    // and read the members when they run, not when the list is built, so drafts scripted later in
    // a test still count.
    std::vector<ProviderOverride> appOverrides() override
    {
        std::vector<ProviderOverride> overrides = OpenAttemptsTest::appOverrides();
        overrides.push_back(patientNotesWorkspaceGatewayFactoryProvider.overrideWith([this](Ref &) {
            return std::make_shared<PatientNotesWorkspaceGatewayFactory>(
                [this](ProviderContainer &, QUrl, ClinicalWorkspaceBindingPtr binding,
                       std::function<bool()> isCurrent) -> std::shared_ptr<PatientNotesWorkspaceGateway> {
                    // The user id of the workspace binding becomes the author of the scripted
                    // drafts, which makes them the signed-in clinician's own.
                    return scriptedGateway(binding->userId(), std::move(isCurrent));
                });
        }));
        overrides.push_back(patientCanonicalWorkspaceLauncherProvider.overrideWith([this](Ref &) {
            return std::make_shared<PatientCanonicalWorkspaceLauncher>(
                [this](ProviderContainer &, CanonicalWorkspaceRouteArgs args, std::function<bool()>) {
                    // Only the arguments are kept and no page is pushed, so after a canonical
                    // resume the open items are still on top.
                    launched.append(args);
                    return launchedResult();
                });
        }));
        // Transient notes follow a switch that is on by default when the test
        // wants them, and one that is off otherwise.
        overrides.push_back(transientNoteModeAvailableProvider.overrideWith([this](Ref &ref) {
            return FeatureSwitchNotifier::whenSupported(
                ref, transientWanted ? dictationModeEnabledProvider : transientNoteModeEnabledProvider,
                transientNotePlatformSupportedProvider);
        }));
        return overrides;
    }

    // A static coroutine without parameters keeps no reference to the fixture or to the lambda
    // that calls it, so nothing it needs can go away while its task is pending.
    static QCoro::Task<CanonicalWorkspaceOpenResult> launchedResult()
    {
        co_return CanonicalWorkspaceOpenResult::openedWithoutChange();
    }

    std::shared_ptr<ScriptedNotesGateway> scriptedGateway(const QString &userId,
                                                          std::function<bool()> isCurrent)
    {
        // Each gateway gets its own copy of the scripted drafts as they are at this moment. A
        // draft scripted afterwards reaches only gateways made later, which is why tests script a
        // draft before pressing its resume button.
        auto gateway = std::make_shared<ScriptedNotesGateway>();
        gateway->ownerIsCurrent = std::move(isCurrent);
        // The entry is copied on purpose: the author is set on the copy, and draftEntries stays
        // free of any user id.
        for (PatientNotesWorkspaceEntry entry : std::as_const(draftEntries)) {
            entry.listItem.authorId = userId;
            gateway->entries.insert(entry.listItem.noteId, entry);
        }
        gateway->views = draftViews;
        // The callback is stored in the gateway itself, so it captures a raw pointer; a shared one
        // would keep the gateway alive through its own member. The read is written down first and
        // beforeDecision runs after it, still before the read has answered its caller.
        gateway->duringRead = [this, raw = gateway.get()] {
            resolved << raw->reads.last();
            if (beforeDecision)
                beforeDecision();
        };
        // Holding a reference here keeps the gateway alive after the code under test lets go of
        // it, so that a test can still ask whether it was closed.
        gateways.append(gateway);
        return gateway;
    }

    // An older draft of "patient-1" in "org-demo" at encounter "enc-1".
    void scriptLegacyDraft(const char *noteId, const char *captureMode, qint64 version)
    {
        // Stores the entry and its view under the same note id, because an older draft is
        // confirmed in two reads, first the entry and then the view. Scripting the same id again
        // replaces both.
        PatientNotesWorkspaceEntry entry = ownDraftEntry(QString::fromLatin1(noteId));
        entry.kind = PatientNoteWorkspaceEntryKind::legacyDraft;
        entry.legacyDraft =
            PatientLegacyDraftRoute{entry.listItem.noteId, QStringLiteral("patient-1"),
                                    QStringLiteral("org-demo"), version, QString::fromLatin1(captureMode)};
        draftEntries.insert(entry.listItem.noteId, entry);
        draftViews.insert(entry.listItem.noteId,
                          legacyDraftView(*entry.legacyDraft, QStringLiteral("enc-1")));
    }

    void scriptCanonicalDraft(const PatientCanonicalDraftRoute &route)
    {
        // A canonical draft gets no view: the entry already carries the whole route, and
        // draftViews serves older drafts only.
        PatientNotesWorkspaceEntry entry = ownDraftEntry(route.noteId);
        entry.kind = PatientNoteWorkspaceEntryKind::canonicalDraft;
        entry.canonicalDraft = route;
        draftEntries.insert(route.noteId, entry);
    }

    // The theme is installed before the base fixture sets up, and the engine has its container
    // before the navigator is made, because the navigator creates its pages with that engine.
    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        OpenAttemptsTest::SetUp();
        // A skip in the base SetUp returns from that function only, so this one has to stop by
        // itself. The navigator then stays null, which TearDown allows for.
        if (IsSkipped())
            return;
        transient = installTransientContract(backend);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, container);
        theme->applyMaterialStyle(&window, &engine);
        window.resize(900, 1100);
        window.show();

        std::vector<RouteDefinition> routes;
        RouteDefinition openItems;
        openItems.name = QString(route::billingReservations);
        openItems.pageName = QStringLiteral("BillingReservationsScreen");
        openItems.title = QStringLiteral("Open items");
        openItems.page =
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/BillingReservationsScreen.qml"));
        openItems.arguments = [](const QVariant &) { return QVariantMap(); };
        routes.push_back(openItems);
        // These destinations have no page of their own. Their arguments callback is the recorder:
        // when the navigator asks for the arguments of a push, the route name and the raw QVariant
        // go into opened. The name is captured by value since the loop variable is gone by then.
        for (const QLatin1String name : {route::newNote, route::noteWorkspace, route::transientNoteEditor}) {
            RouteDefinition recorded;
            recorded.name = QString(name);
            recorded.pageName = QString(name).mid(1);
            recorded.title = QString(name);
            recorded.arguments = [this, name](const QVariant &arguments) {
                opened.append({QString(name), arguments});
                return QVariantMap();
            };
            routes.push_back(recorded);
        }
        navigator = std::make_unique<AppNavigator>(&engine, routes);
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Start")}});
        navigator->setDialogHost(window.contentItem());
        // The navigator is published through a global key, so TearDown must clear it before the
        // navigator is destroyed.
        setAppNavigatorKey(navigator.get());
    }

    void TearDown() override
    {
        // Runs after a skipped SetUp too, hence the check. The order matters: pages are popped
        // while navigator and container still exist, then the key is cleared, the navigator
        // destroyed, and only then is the container taken from the engine. The other way round, a
        // page could be torn down after what it uses.
        if (signedOutAppIsSetUp()) {
            while (navigator->canPop())
                navigator->pop();
            settle();
            // Objects handed to deleteLater are not deleted by processing events outside a running
            // event loop, so the popped pages need this explicit push.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            settle();
            setAppNavigatorKey(nullptr);
            navigator.reset();
            settle();
            setQmlProviderContainer(engine, nullptr);
        }
        OpenAttemptsTest::TearDown();
        // The appearance is a member of the fixture and is destroyed with it, so the theme must
        // let go of the pointer it got in SetUp.
        theme->setSystemAppearance(nullptr);
    }

    // Pushes a new open items page and points screen at it. Called again, it stacks another page
    // on top of the earlier ones, and model() and card() then look at the newest. An ASSERT here
    // ends only this helper, not the test that called it.
    void open()
    {
        spawn(navigator->pushNamed(QString(route::billingReservations)));
        ASSERT_EQ(navigator->currentRouteName(), QString(route::billingReservations));
        screen = qobject_cast<QQuickItem *>(navigator->currentRoute()->item());
        ASSERT_NE(screen, nullptr);
        // The page is placed in the window by hand and given a fixed size, so it does not follow a
        // later resize of the window.
        screen->setParentItem(window.contentItem());
        screen->setSize(window.size());
        settleSections();
    }

    void settleSections()
    {
        ASSERT_NE(model(), nullptr);
        // A section counts as settled in any state but loading, errors included. The transient one
        // is waited for only while it is available, so a section that is switched off cannot hold
        // up the wait.
        EXPECT_TRUE(spinUntil([this] {
            return model()->draftsState() != QLatin1String("loading")
                   && model()->attemptsState() != QLatin1String("loading")
                   && (!model()->transientAvailable()
                       || model()->transientState() != QLatin1String("loading"));
        }));
        settle();
        draw();
    }

    // Reloads and waits for the providers to settle again.
    void reload()
    {
        pressAccessibly(findItem(screen, "refreshOpenItemsButton"));
        EXPECT_TRUE(spinUntil([this] { return !model()->refreshing(); }));
        settle();
    }

    BillingReservationsViewModel *model() const
    {
        // Searches below the current page, so the result is null before open() and again once the
        // page is deleted, because screen is a QPointer.
        return screen ? screen->findChild<BillingReservationsViewModel *>() : nullptr;
    }
    // Gives null when no card of that name is on the screen, which tests use to see that it is
    // gone. Look a card up again after its data changed, since the list may have made a new item.
    QQuickItem *card(const QString &name) const
    {
        return qobject_cast<QQuickItem *>(findNamed(screen, name));
    }
    QString snackBar() const { return navigator->snackBarText(); }

    QImage draw()
    {
        // The first grab makes the scene lay itself out and render. Events posted by that are
        // handled before the second grab, whose image is the one returned.
        window.grabWindow();
        QCoreApplication::processEvents();
        return window.grabWindow();
    }

    // Answers the open dialog with its Delete or Cancel button.
    void answerDialog(const char *button)
    {
        // The dialog comes from a task and may not be up yet when the button press returns, so the
        // helper waits for it.
        ASSERT_TRUE(spinUntil([this] {
            return navigator->currentRoute() && navigator->currentRoute()->kind() == Route::Kind::Dialog;
        }));
        auto *dialog = navigator->currentRoute()->item();
        ASSERT_NE(dialog, nullptr);
        // Title and message are saved before the press, because the dialog is gone when the helper
        // returns. They describe the last answered dialog only.
        lastDialogTitle = dialog->property("title").toString();
        lastDialogMessage = dialog->property("message").toString();
        QObject *pressed = findNamed(dialog, QString::fromLatin1(button));
        ASSERT_NE(pressed, nullptr);
        pressAccessibly(pressed);
        // Waiting until the top route is no dialog keeps the next press of a test from landing
        // while this one is still open.
        ASSERT_TRUE(spinUntil([this] {
            return navigator->currentRoute() && navigator->currentRoute()->kind() != Route::Kind::Dialog;
        }));
    }

    struct Opened {
        QString route;
        QVariant arguments;
    };

    // Has to be set before the provider override reads it, so a test that wants transient notes
    // uses the derived fixture rather than setting it in its body.
    bool transientWanted = false;
    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<AppNavigator> navigator;
    QPointer<QQuickItem> screen;
    std::shared_ptr<TransientContract> transient;
    QList<Opened> opened;
    QList<CanonicalWorkspaceRouteArgs> launched;
    // The reads of the gateways, as ScriptedNotesGateway notes them.
    QStringList resolved;
    // What the test wants the notes workspace to know, by note id. This is apart from the drafts
    // on the backend: those fill the list, these answer the draft decision.
    QMap<QString, PatientNotesWorkspaceEntry> draftEntries;
    QMap<QString, PatientLegacyDraftView> draftViews;
    QList<std::shared_ptr<ScriptedNotesGateway>> gateways;
    // Optional hook that runs in the middle of a gateway read. It lets a test change the page
    // stack at a moment it could not hit from outside.
    std::function<void()> beforeDecision;
    QString lastDialogTitle;
    QString lastDialogMessage;
};

// Sets the flag in the constructor because googletest calls SetUp after it, and the overrides have
// to see the final value.
class OpenItemsWithTransient : public OpenItems {
public:
    OpenItemsWithTransient() { transientWanted = true; }
};

TEST_F(OpenItems, ShowsEachDraftWithItsLinesAndOnlyTheSectionsThatApply)
{
    // The null encounter makes this draft an orphan: its card offers deletion but no resume.
    demo.encounters->putNote(draftNote("orphan-0001", "patient-1", nullptr, "manual"));
    // Spaces and a capital in the capture mode, and underscores in the intent, check that the card
    // tidies both: " Dictation " shows as Dictation and follow_up_visit as follow up visit.
    demo.encounters->putNote(
        draftNote("d-1234", "patient-1", "enc-1", " Dictation ", "addendum", "follow_up_visit"));
    putOpenEncounter(QStringLiteral("enc-attention"), QStringLiteral("2026-01-05T09:02:00.000Z"));
    putOperation(QStringLiteral("enc-attention"), QStringLiteral("op-ambient-000101"), "needs_attention");
    open();

    EXPECT_EQ(itemText(screen, "pageTitle"), QStringLiteral("Open items"));
    EXPECT_EQ(itemText(screen, "draftsHeading"), QStringLiteral("PERMANENT-RECORD NOTES"));
    EXPECT_EQ(itemText(screen, "attemptsHeading"), QStringLiteral("AMBIENT ATTEMPTS"));
    EXPECT_FALSE(itemShown(screen, "transientHeading")) << "transient mode is off";
    for (const ContractRequest &request : backend.requests())
        EXPECT_NE(request.path, QStringLiteral("/api/v2/transient-notes"))
            << "the list is not read while off";

    QQuickItem *addendum = card(QStringLiteral("draft-d-1234"));
    ASSERT_NE(addendum, nullptr);
    // The title must come from the patient record; Unknown patient would mean that the lookup of
    // patient-1 failed.
    EXPECT_NE(itemText(addendum, "draftTitle"), QStringLiteral("Unknown patient"));
    EXPECT_EQ(itemText(addendum, "draftKind"), QStringLiteral("Addendum · Dictation · follow up visit"));
    EXPECT_EQ(itemText(addendum, "draftId"), QStringLiteral("Draft d-1234")) << "eight or fewer: whole";
    EXPECT_TRUE(itemText(addendum, "draftStarted").startsWith(QStringLiteral("Started: ")));
    EXPECT_NE(itemText(addendum, "draftStarted"), QStringLiteral("Started: Unknown"));
    EXPECT_EQ(itemText(addendum, "resumeDraftButton"), QStringLiteral("Resume addendum"));
    EXPECT_FALSE(itemShown(addendum, "draftBlocked"));

    QQuickItem *orphan = card(QStringLiteral("draft-orphan-0001"));
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(itemText(orphan, "draftKind"), QStringLiteral("Nolder · progress"));
    // Longer ids show their last eight characters: orphan-0001 has eleven, so the first three are
    // dropped and han-0001 is left.
    EXPECT_EQ(itemText(orphan, "draftId"), QStringLiteral("Draft han-0001"));
    EXPECT_EQ(
        itemText(orphan, "draftBlocked"),
        QStringLiteral("Cannot resume: the encounter no longer exists. You can delete this orphaned draft."));
    EXPECT_FALSE(findItem(orphan, "resumeDraftButton")->isVisible());
    EXPECT_TRUE(findItem(orphan, "deleteDraftButton")->isVisible());

    QQuickItem *attempt = card(QStringLiteral("attempt-enc-attention"));
    ASSERT_NE(attempt, nullptr);
    EXPECT_EQ(itemText(attempt, "attemptTitle"), QStringLiteral("Ambient encounter"));
    EXPECT_EQ(itemText(attempt, "attemptStatus"), QStringLiteral("Draft needs attention"));
    EXPECT_TRUE(itemText(attempt, "attemptUpdated").startsWith(QStringLiteral("Updated: ")));

    for (const ThemeVariant &variant : kFourThemes) {
        SCOPED_TRACE(variant.name);
        appearance.set(variant.dark, variant.highContrast);
        draw();
        // The orphan's card is measured because it is the one that shows the blocked line along
        // with the title and kind.
        for (const char *part : {"draftTitle", "draftKind", "draftBlocked"}) {
            const QColor text = findItem(orphan, part)->property("color").value<QColor>();
            EXPECT_GE(contrastRatio(text, theme->cardColor()), kMinimumTextContrast) << part;
        }
    }
    // The loop leaves its last variant switched on, so the appearance is set back to light and
    // normal contrast before pictures are kept.
    appearance.set(false, false);
    keepInFourThemes(appearance, QStringLiteral("open-items-wide"), [this] { return draw(); });
    window.resize(380, 1100);
    // The page keeps the size it got in open(), so it must be resized along with the window to lay
    // itself out for the narrow width.
    screen->setSize(window.size());
    keepInFourThemes(appearance, QStringLiteral("open-items-narrow"), [this] { return draw(); });
}

// Only "ambient" and "transient_conversion", exactly, open the clinical note
// workspace directly; everything else goes through the draft decision.
TEST_F(OpenItems, ResumesEachDraftInTheEditorOfItsCaptureMode)
{
    // All five drafts share one patient and one encounter, so where each one leads depends on its
    // capture mode and on what the gateway confirms, not on other differences.
    demo.encounters->putNote(draftNote("amb-0001", "patient-1", "enc-1", "ambient"));
    demo.encounters->putNote(draftNote("conv-0001", "patient-1", "enc-1", "transient_conversion"));
    demo.encounters->putNote(draftNote("caps-0001", "patient-1", "enc-1", "AMBIENT"));
    demo.encounters->putNote(draftNote("dict-0001", "patient-1", "enc-1", "dictation"));
    demo.encounters->putNote(draftNote("canon-0001", "patient-1", "enc-1", "manual"));
    open();
    // Empties every recorder and the snack bar before the press, so that whatever a check finds
    // afterwards was caused by this resume and front() is its first result.
    const auto resume = [this](const char *noteId) {
        opened.clear();
        launched.clear();
        resolved.clear();
        navigator->hideSnackBar();
        QQuickItem *shown = card(QStringLiteral("draft-") + QLatin1String(noteId));
        EXPECT_NE(shown, nullptr) << noteId;
        pressAccessibly(findItem(shown, "resumeDraftButton"));
    };

    for (const char *direct : {"amb-0001", "conv-0001"}) {
        SCOPED_TRACE(direct);
        resume(direct);
        ASSERT_TRUE(spinUntil([this] { return !opened.isEmpty(); }));
        EXPECT_EQ(opened.front().route, QString(route::noteWorkspace));
        const auto args = opened.front().arguments.value<CanonicalWorkspaceRouteArgs>();
        EXPECT_EQ(args.noteId, QString::fromLatin1(direct));
        EXPECT_EQ(args.encounterId, QStringLiteral("enc-1"));
        // An empty list of reads proves that the direct modes never asked a gateway for a
        // decision.
        EXPECT_TRUE(resolved.isEmpty());
        navigator->pop();
        settle();
    }

    // Capitals go through the decision: an older ambient draft is picked in
    // the patient's notes.
    scriptLegacyDraft("caps-0001", "ambient", 1);
    resume("caps-0001");
    // Three pages are the home, the open items and the patient's notes on top. This route is
    // pushed without going through the recorders, so the page stack is what shows it.
    ASSERT_TRUE(spinUntil([this] { return navigator->pageItems().size() == 3; }));
    // The decision reads the entry first, by note, organization and patient, and then the older
    // draft at the version the entry named.
    EXPECT_EQ(resolved, (QStringList{QStringLiteral("entry caps-0001@org-demo/patient-1"),
                                     QStringLiteral("legacy caps-0001 v1")}));
    ASSERT_FALSE(gateways.isEmpty());
    // The gateway made for the decision must be closed once the answer is known, even though the
    // resume succeeded.
    EXPECT_TRUE(gateways.last()->closed);
    EXPECT_EQ(navigator->pageItems().last()->objectName(), QStringLiteral("PatientNotesWorkspaceRoute"));
    EXPECT_TRUE(opened.isEmpty());
    navigator->pop();
    settle();

    // Scripted as version 3 while the backend lists version 1. The binding checked below must
    // carry 3, which shows that the editor is tied to the confirmed draft and not to the list row.
    scriptLegacyDraft("dict-0001", "dictation", 3);
    resume("dict-0001");
    ASSERT_TRUE(spinUntil([this] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened.front().route, QString(route::newNote));
    const QVariantMap dictation = opened.front().arguments.toMap();
    EXPECT_EQ(dictation.value(QStringLiteral("initialCaptureMode")).toString(), QStringLiteral("dictation"));
    EXPECT_EQ(dictation.value(QStringLiteral("initialNoteId")).toString(), QStringLiteral("dict-0001"));
    EXPECT_EQ(
        dictation.value(QStringLiteral("dictationDraftBinding")).value<DictationDraftOpenBinding>().version(),
        3);
    EXPECT_EQ(dictation.value(QStringLiteral("encounterId")).toString(), QStringLiteral("enc-1"));
    EXPECT_EQ(dictation.value(QStringLiteral("patient")).value<Patient>().id, QStringLiteral("patient-1"));
    EXPECT_EQ(dictation.value(QStringLiteral("existingEncounter")).value<Encounter>().id,
              QStringLiteral("enc-1"));
    navigator->pop();
    settle();

    // Here, too, the confirmed version differs from the listed one, 4 against 1, and the launcher
    // has to receive the 4 together with the note type of the route.
    scriptCanonicalDraft(PatientCanonicalDraftRoute{
        QStringLiteral("canon-0001"), QStringLiteral("patient-1"), QStringLiteral("enc-1"),
        QStringLiteral("org-demo"), QStringLiteral("progress-note"), QStringLiteral("2026.01.15"), 4,
        QStringLiteral("rev-7")});
    resume("canon-0001");
    ASSERT_TRUE(spinUntil([this] { return !launched.isEmpty(); }));
    const CanonicalWorkspaceRouteArgs &canonical = launched.front();
    EXPECT_EQ(canonical.noteId, QStringLiteral("canon-0001"));
    EXPECT_EQ(canonical.organizationId, std::optional<QString>(QStringLiteral("org-demo")));
    ASSERT_TRUE(canonical.initialBinding.has_value());
    EXPECT_EQ(canonical.initialBinding->noteTypeKey, QStringLiteral("progress-note"));
    EXPECT_EQ(canonical.initialBinding->noteVersion, 4);
    EXPECT_TRUE(canonical.isCurrent());
    // The resume hid the snack bar before the press, so an empty text means that nothing was
    // reported on the way.
    EXPECT_EQ(snackBar(), QString());
}

TEST_F(OpenItems, AResumeThatCannotGoOnSaysWhyOrStopsSilentlyOnceTheClinicianLeft)
{
    demo.encounters->putNote(draftNote("dict-0002", "patient-1", "enc-1", "dictation"));
    // The encounter id is set but no such encounter exists. The card therefore offers a resume,
    // unlike the one of a null encounter, and the gap shows only when the encounter is read.
    demo.encounters->putNote(draftNote("gone-0001", "patient-1", "enc-gone", "dictation"));
    open();
    const auto resume = [this](const char *noteId) {
        // A page popped just before may still be sliding away; the card
        // takes no press until it is done.
        ASSERT_TRUE(spinUntil([this] { return !navigator->viewBusy(); }));
        navigator->hideSnackBar();
        ASSERT_TRUE(pressAccessibly(
            findItem(card(QStringLiteral("draft-") + QLatin1String(noteId)), "resumeDraftButton")));
    };

    // Another page on top before the encounter is read: nothing more happens.
    backend.injectFault("GET", QStringLiteral("/api/v2/encounters/{encounterId}"), ContractFault::hold());
    resume("dict-0002");
    // Waiting for the held request makes sure that the resume is under way before the other page
    // covers the screen; releasing it then answers a resume whose clinician has moved on.
    ASSERT_TRUE(backend.waitForHeld(1));
    spawn(navigator->push(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                          {{QStringLiteral("pageName"), QStringLiteral("Elsewhere")}}));
    backend.releaseHeld();
    settle();
    EXPECT_TRUE(resolved.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(snackBar(), QString());
    // A fresh screen on top rather than a pop: the stale resume may not have
    // had its answer yet, and with the old screen back on top it would go on.
    open();
    backend.clearFaults();

    // The same once the decision is being made.
    beforeDecision = [this] {
        spawn(navigator->push(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                              {{QStringLiteral("pageName"), QStringLiteral("Elsewhere")}}));
    };
    scriptLegacyDraft("dict-0002", "dictation", 1);
    resume("dict-0002");
    // The read is recorded and the page pushed in the same callback, so by the time this wait ends
    // the other page is already on top. The settle gives a resume that wrongly went on time to
    // show itself.
    ASSERT_TRUE(spinUntil([this] { return !resolved.isEmpty(); }));
    settle();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(snackBar(), QString());
    // Cleared so that the resumes below are not covered by another page, which would silence the
    // very messages they check.
    beforeDecision = {};
    open();

    resume("gone-0001");
    ASSERT_TRUE(spinUntil([this] { return !snackBar().isEmpty(); }));
    EXPECT_EQ(snackBar(), QStringLiteral("Encounter not found. It may have been deleted."));

    // A patient without an organization has no notes workspace to open.
    Json unscoped = demo.patients->patient(QStringLiteral("patient-1")).value();
    // Both organization ids are removed. The draft is still scripted for the gateways, so the
    // failure comes from the patient lacking an organization and not from an unknown draft.
    unscoped.erase("managingOrganizationId");
    unscoped.erase("workspaceOrganizationId");
    demo.patients->putPatient(unscoped);
    resume("dict-0002");
    ASSERT_TRUE(spinUntil([this] { return !snackBar().isEmpty(); }));
    EXPECT_EQ(snackBar(), QStringLiteral("Unable to resume this note."));
}

TEST_F(OpenItems, DeletesADraftOnlyAfterItsConfirmation)
{
    demo.encounters->putNote(draftNote("add-0001", "patient-1", "enc-1", "manual", "addendum"));
    // No patient-gone exists on the backend, so the confirmation cannot name anyone and falls back
    // to a sentence without a name.
    demo.encounters->putNote(draftNote("nameless-01", "patient-gone", "enc-1", "manual"));
    open();
    pressAccessibly(findItem(card(QStringLiteral("draft-add-0001")), "deleteDraftButton"));
    answerDialog("openItemsCancelButton");
    EXPECT_EQ(lastDialogTitle, QStringLiteral("Delete draft addendum?"));
    EXPECT_TRUE(lastDialogMessage.startsWith(QStringLiteral("Delete the open addendum for ")));
    EXPECT_TRUE(lastDialogMessage.endsWith(QStringLiteral("? This cannot be undone.")));
    // Gives a delete request sent in spite of the cancel time to arrive before the backend is
    // checked.
    settle();
    EXPECT_TRUE(demo.encounters->note(QStringLiteral("add-0001")).has_value()) << "cancelled";

    pressAccessibly(findItem(card(QStringLiteral("draft-nameless-01")), "deleteDraftButton"));
    answerDialog("openItemsDeleteButton");
    EXPECT_EQ(lastDialogTitle, QStringLiteral("Delete partial note?"));
    EXPECT_EQ(lastDialogMessage, QStringLiteral("Delete this open note? This cannot be undone."));
    ASSERT_TRUE(spinUntil([this] { return snackBar() == QStringLiteral("Draft deleted."); }));
    EXPECT_FALSE(demo.encounters->note(QStringLiteral("nameless-01")).has_value());
    // The card leaves only once the list has caught up with the deletion, which may be after the
    // message, so it has its own wait.
    ASSERT_TRUE(spinUntil([this] { return card(QStringLiteral("draft-nameless-01")) == nullptr; }));

    // A refusal shows the server's own sentence.
    backend.injectFault(
        "DELETE", QStringLiteral("/api/v2/notes/{noteId}/draft"),
        ContractFault::status(
            409, R"({"success":false,"message":"This draft is locked by a signing.","code":"LOCKED"})"));
    // The earlier "Draft deleted." is taken away first; otherwise the wait for a message would end
    // on the old text.
    navigator->hideSnackBar();
    pressAccessibly(findItem(card(QStringLiteral("draft-add-0001")), "deleteDraftButton"));
    answerDialog("openItemsDeleteButton");
    ASSERT_TRUE(spinUntil([this] { return !snackBar().isEmpty(); }));
    EXPECT_TRUE(demo.encounters->note(QStringLiteral("add-0001")).has_value());
    EXPECT_NE(snackBar(), QStringLiteral("Draft deleted."));
}

TEST_F(OpenItems, ResumesAndDeletesAnUnfinishedAmbientEncounter)
{
    putOpenEncounter(QStringLiteral("enc-kept"), QStringLiteral("2026-01-05T09:01:00.000Z"));
    // The capture kept for this encounter is what the status line reports as a recording saved on
    // this device.
    keepCapture(QStringLiteral("enc-kept"));
    open();
    QQuickItem *kept = card(QStringLiteral("attempt-enc-kept"));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(itemText(kept, "attemptStatus"), QStringLiteral("Recording saved on this device"));

    pressAccessibly(findItem(kept, "resumeAttemptButton"));
    ASSERT_TRUE(spinUntil([this] { return !opened.isEmpty(); }));
    const QVariantMap arguments = opened.front().arguments.toMap();
    EXPECT_EQ(opened.front().route, QString(route::newNote));
    EXPECT_EQ(arguments.value(QStringLiteral("initialCaptureMode")).toString(), QStringLiteral("ambient"));
    EXPECT_EQ(arguments.value(QStringLiteral("encounterId")).toString(), QStringLiteral("enc-kept"));
    EXPECT_EQ(arguments.value(QStringLiteral("existingEncounter")).value<Encounter>().id,
              QStringLiteral("enc-kept"));
    navigator->pop();
    settle();

    // The server answers with another patient than the encounter's.
    backend.injectFault(
        "GET", QStringLiteral("/api/v2/patients/{patientId}"),
        ContractFault::answer(ContractReply::json(
            200, {{"success", true}, {"data", {{"id", "patient-other"}, {"name", "Other"}}}})));
    // Still holds the entry of the first resume; without emptying it the check that nothing was
    // opened could not pass.
    opened.clear();
    pressAccessibly(findItem(kept, "resumeAttemptButton"));
    ASSERT_TRUE(spinUntil([this] { return !snackBar().isEmpty(); }));
    EXPECT_EQ(snackBar(), QStringLiteral("Unable to resume this Ambient attempt."));
    EXPECT_TRUE(opened.isEmpty());
    backend.clearFaults();

    navigator->hideSnackBar();
    pressAccessibly(findItem(kept, "deleteAttemptButton"));
    settle();
    // The card is made again with its deleting flag.
    kept = card(QStringLiteral("attempt-enc-kept"));
    ASSERT_NE(kept, nullptr);
    // The card is already marked while the confirmation is still unanswered, so neither button can
    // start a second action behind the dialog.
    EXPECT_EQ(itemText(kept, "deleteAttemptButton"), QStringLiteral("Deletion pending…"));
    EXPECT_FALSE(findItem(kept, "deleteAttemptButton")->isEnabled());
    EXPECT_FALSE(findItem(kept, "resumeAttemptButton")->isEnabled());
    // Calls the model directly, since the disabled button would take no press. This checks that
    // the model refuses by itself and does not rely on the button.
    model()->resumeAttempt(QStringLiteral("enc-kept"));
    settle();
    EXPECT_TRUE(opened.isEmpty()) << "no resume while the deletion runs";
    answerDialog("openItemsDeleteButton");
    EXPECT_EQ(lastDialogTitle, QStringLiteral("Delete unfinished encounter?"));
    EXPECT_EQ(
        lastDialogMessage,
        QStringLiteral("Delete this unfinished encounter and its unfinished notes? This cannot be undone."));
    ASSERT_TRUE(spinUntil([this] { return snackBar() == QStringLiteral("Unfinished encounter deleted."); }));
    EXPECT_FALSE(demo.encounters->encounter(QStringLiteral("enc-kept")).has_value());
    // The sections may load again after the deletion, so they are settled before the empty text is
    // read.
    settleSections();
    EXPECT_TRUE(spinUntil([this] { return card(QStringLiteral("attempt-enc-kept")) == nullptr; }));
    EXPECT_EQ(itemText(screen, "attemptsEmptyText"),
              QStringLiteral("No Ambient attempts in progress right now."));
}

TEST_F(OpenItems, ALimitedListWithoutAttemptsShowsOnlyTheLimitedMessage)
{
    // Of thirty open encounters only the last has a capture, and no attempt makes it into the
    // list. The screen must then say that results are limited instead of claiming that there are
    // no attempts.
    const QStringList ids = demo.encounters->addOpenEncounters(30);
    keepCapture(ids.last());
    open();
    EXPECT_TRUE(model()->attempts().isEmpty());
    EXPECT_FALSE(itemShown(screen, "attemptsEmpty"));
    EXPECT_TRUE(itemShown(screen, "attemptsClosing"));
    EXPECT_EQ(
        itemText(screen, "attemptsClosingText"),
        QStringLiteral("Ambient attempt results are limited. Refresh to check recent work; older attempts "
                       "can be reopened from the patient chart."));

    // A failed draft list shows in its own section only, with its retry.
    backend.injectFault("GET", QStringLiteral("/api/v2/notes"), ContractFault::status(500));
    reload();
    EXPECT_EQ(model()->draftsState(), QStringLiteral("error"));
    EXPECT_EQ(itemText(screen, "draftsErrorText"),
              QStringLiteral("Unable to load regular notes and addenda."));
    EXPECT_TRUE(itemShown(screen, "attemptsClosing"));
    // The fault has to go before the retry is pressed, or the second read would fail like the
    // first.
    backend.clearFaults();
    pressAccessibly(findItem(screen, "draftsErrorRetry"));
    EXPECT_TRUE(spinUntil([this] { return model()->draftsState() == QLatin1String("ready"); }));
}

TEST_F(OpenItemsWithTransient, ListsTheTransientNotesStillInProgressAndResumesThem)
{
    open();
    ASSERT_TRUE(model()->transientAvailable());
    EXPECT_EQ(itemText(screen, "transientHeading"), QStringLiteral("TRANSIENT NOTES"));
    ASSERT_EQ(model()->transientNotes().size(), 1) << "the converted and the expired one are not open work";
    QQuickItem *note = card(QStringLiteral("transient-tn-draft-1"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(itemText(note, "transientStatus"), QStringLiteral("Draft ready"));
    EXPECT_TRUE(itemText(note, "transientExpires").startsWith(QStringLiteral("Expires: ")));
    keepInFourThemes(appearance, QStringLiteral("open-items-transient"), [this] { return draw(); });

    // Counted before the resume, as the baseline for the check that the list is read again on
    // return.
    const int reads =
        int(std::count_if(backend.requests().begin(), backend.requests().end(),
                          [](const auto &r) { return r.path == QStringLiteral("/api/v2/transient-notes"); }));
    pressAccessibly(findItem(note, "resumeTransientButton"));
    ASSERT_TRUE(spinUntil([this] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened.front().route, QString(route::transientNoteEditor));
    EXPECT_EQ(opened.front().arguments.toMap().value(QStringLiteral("sessionId")).toString(),
              QStringLiteral("tn-draft-1"));
    navigator->pop();
    EXPECT_TRUE(backend.waitForRequests(int(backend.requests().size()) + 1)) << "read again on return";
    // The wait above is met by a request to any path, so the reads of this one path are compared
    // with the baseline.
    EXPECT_GT(
        std::count_if(backend.requests().begin(), backend.requests().end(),
                      [](const auto &r) { return r.path == QStringLiteral("/api/v2/transient-notes"); }),
        reads);
}

// The status line of a transient card, in its order of precedence.
TEST(OpenItemsLines, TransientStatusFollowsItsPrecedence)
{
    // The line depends on these four values alone, so neither backend nor screen is needed. Each
    // case below removes the reason that won before it while weaker ones stay set.
    const auto line = [](bool staged, const char *generation, bool usable, bool captured) {
        TransientNoteSummary note;
        note.isConversionStaged = staged;
        note.generationStatus = QString::fromLatin1(generation);
        note.hasUsableDraft = usable;
        note.hasCapturedConversation = captured;
        return BillingReservationsViewModel::transientStatusLineOf(note);
    };
    EXPECT_EQ(line(true, "in_progress", true, true), QStringLiteral("Conversion in progress"));
    EXPECT_EQ(line(false, "in_progress", true, true), QStringLiteral("Generating draft"));
    // Only the exact status in_progress counts as generating. With running, the usable draft
    // decides the line.
    EXPECT_EQ(line(false, "running", true, true), QStringLiteral("Draft ready"));
    EXPECT_EQ(line(false, "completed", false, true), QStringLiteral("Conversation captured"));
    EXPECT_EQ(line(false, "not_started", false, false), QStringLiteral("Ready to record"));
    // A missing time gives Unknown rather than an empty text, so a line such as the start of a
    // draft still reads sensibly.
    EXPECT_EQ(BillingReservationsViewModel::localDateAtTime(std::nullopt), QStringLiteral("Unknown"));
}

} // namespace
} // namespace np::test
