/*
 * Drives the chart's start-or-resume run from its first request to the page, dialog or snack bar
 * it ends with, using the real chart model and navigator over a loopback backend. The fixture
 * swaps three providers and the new-note route for recorders, so a test can read what the run
 * handed on. A test sets up encounters and drafts, calls openChart() and then startRun(), answers
 * the dialogs on top of the navigator, and waits for runDone. Request counts taken before the run
 * show what it sent to the server. The last group of tests signs the clinician out at a chosen
 * wait and expects the run to end silently.
 */
#include "app/chart/encounter_starter.h"
#include "app/chart/patient_chart_model.h"
#include "app/dictation/dictation_draft_open_binding.h"
#include "app/patient_notes/patient_canonical_workspace_launcher.h"
#include "app/patient_notes/patient_notes_route_seams.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "foundation/manual_clock.h"
#include "tests/ambient/open_attempts_fixture.h"
#include "tests/patient_notes/scripted_notes_gateway.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/clinical_contract.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QImage>
#include <QPointer>
#include <QPromise>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Statically linked QML plugins need an explicit import, or the linker may drop them and the
// qrc:/qt/qml modules would have no registered types when the engine loads them.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_ChartPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientNotesPlugin)

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// Compared with the whole request path in requestsFor(), so a request below this path, such as one
// for a single encounter under kEncounters, is not counted with it.
const QString kNotesOfPatient1 = QStringLiteral("/api/v2/notes/patient/patient-1");
const QString kEncounters = QStringLiteral("/api/v2/encounters");
// The error dialog is compared in full: this sentence, a blank line, then kHint.
const QString kGeneric = QStringLiteral("An unexpected error occurred. Please try again.");
const QString kHint = QStringLiteral(
    "Before trying again, check Open Items for an encounter that may already have been created.");

// A draft of the older note family as the server lists it.
Json draftNote(const QString &id, const QString &encounterId, const char *captureMode)
{
    // Only the ids and the capture mode vary. Version 1, the patient and the draft status must
    // agree with the legacy route and view scripted for the same note, which the resuming test
    // fills with the same values.
    return {{"id", id.toStdString()},
            {"encounter_id", encounterId.toStdString()},
            {"patient_id", "patient-1"},
            {"created_at", "2026-01-05T09:00:00.000Z"},
            {"status", "draft"},
            {"setting", "outpatient"},
            {"intent", "progress"},
            {"capture_mode", captureMode},
            {"revision_type", "original"},
            {"version", 1},
            {"structured_data", Json::object()},
            {"raw_text", ""},
            {"updated_at", "2026-01-05T09:00:00.000Z"}};
}

// Leaves the entry unfinished on purpose: the caller sets the kind and the matching draft route,
// and the gateway factory fills in the author id, which is known only from the workspace binding.
PatientNotesWorkspaceEntry ownDraftEntry(const QString &noteId)
{
    PatientNotesWorkspaceEntry entry;
    entry.listItem.noteId = noteId;
    entry.listItem.authorLabel = QStringLiteral("Dr. Demo");
    entry.listItem.title = QStringLiteral("Progress note");
    entry.listItem.mine = true;
    entry.listItem.status = PatientNoteListStatus::draft;
    return entry;
}

// The flag is set only when the run completes normally; a run that throws leaves it false and
// waitForRun() reports false. The pointer has to outlive the coroutine, so it points to a member
// of the fixture.
QCoro::Task<void> markDone(QCoro::Task<void> run, bool *done)
{
    co_await std::move(run);
    *done = true;
}

// Answers yes once the test finishes the promise; a promise dropped with its
// test cancels and answers too, into a run that is long gone.
QCoro::Task<bool> heldCheck(QFuture<void> answer)
{
    co_await answer;
    co_return true;
}

// A clinician's chart of "patient-1" (or another demo patient) with its
// start-or-resume run, against the encounters, notes, patients, clinical and
// ambient contracts on loopback. The pages the run opens only write down
// what they were given; the notes workspace confirms the drafts the test
// scripted; the care-team check answers when the test lets it.
class EncounterStart : public OpenAttemptsTest {
public:
    // The fixture's own overrides are added after those of the base. The lambdas read the
    // fixture's members when they are called and not when they are registered, so drafts a test
    // adds between two runs are seen by the next gateway.
    std::vector<ProviderOverride> appOverrides() override
    {
        std::vector<ProviderOverride> overrides = OpenAttemptsTest::appOverrides();
        overrides.push_back(patientNotesWorkspaceGatewayFactoryProvider.overrideWith([this](Ref &) {
            return std::make_shared<PatientNotesWorkspaceGatewayFactory>(
                [this](ProviderContainer &, QUrl, ClinicalWorkspaceBindingPtr binding,
                       std::function<bool()> isCurrent) -> std::shared_ptr<PatientNotesWorkspaceGateway> {
                    auto gateway = std::make_shared<ScriptedNotesGateway>();
                    gateway->ownerIsCurrent = std::move(isCurrent);
                    // The entry is taken by value, so the author id written here stays out of
                    // draftEntries.
                    for (PatientNotesWorkspaceEntry entry : std::as_const(draftEntries)) {
                        // The author is whoever the workspace is bound to, so a scripted draft
                        // belongs to the signed-in user without the test having to know the id.
                        entry.listItem.authorId = binding->userId();
                        gateway->entries.insert(entry.listItem.noteId, entry);
                    }
                    gateway->views = draftViews;
                    // Kept in order of creation: the resuming test finds the discovery's gateway
                    // by its index, and TearDown() closes them all.
                    notesGateways.append(gateway);
                    return gateway;
                });
        }));
        overrides.push_back(patientCanonicalWorkspaceLauncherProvider.overrideWith([this](Ref &) {
            // Records the arguments and answers with a finished result, so no canonical workspace
            // page is shown and the run goes on as if the workspace had been opened and closed
            // again.
            return std::make_shared<PatientCanonicalWorkspaceLauncher>(
                [this](ProviderContainer &, CanonicalWorkspaceRouteArgs args, std::function<bool()>) {
                    launched.append(args);
                    return launchedResult();
                });
        }));
        overrides.push_back(newEncounterCareTeamCheckProvider.overrideWith([this](Ref &) {
            return std::make_shared<NewEncounterCareTeamCheck>(
                [this](PatientNotesWorkspaceRouteArgs::Ptr args, std::function<bool()> stillCurrent) {
                    gateArgs = args;
                    // The gate dialog is the real one; only the check behind it is replaced. It
                    // waits on gateAnswer, so the dialog stays up until admitAtGate() or a press
                    // on its Cancel.
                    return NewEncounterCareTeamGate::showWhile(
                        args, stillCurrent, [this] { return heldCheck(gateAnswer.future()); });
                });
        }));
        return overrides;
    }

    // Static, so the coroutine frame holds nothing of the fixture. It returns without waiting for
    // anything.
    static QCoro::Task<CanonicalWorkspaceOpenResult> launchedResult()
    {
        co_return CanonicalWorkspaceOpenResult::openedWithoutChange();
    }

    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        // Started before any run can ask for its future; admitAtGate() finishes it later.
        gateAnswer.start();
        OpenAttemptsTest::SetUp();
        // A skip inside the base's SetUp() returns from that function only, so this one has to
        // stop by itself before it uses the container and the demo data.
        if (IsSkipped())
            return;
        clinical = installClinicalContract(backend, demo.patients);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The engine gets its import path, provider container and style before the navigator is
        // built on it, because the pages and dialogs loaded later depend on them.
        setQmlProviderContainer(engine, container);
        theme->applyMaterialStyle(&window, &engine);
        window.resize(720, 900);
        window.show();

        std::vector<RouteDefinition> routes;
        // Only the new-note page is replaced. Other pages the run opens, such as the notes
        // workspace, are recognised by their route type instead.
        for (const QLatin1String name : {route::newNote}) {
            RouteDefinition recorded;
            recorded.name = QString(name);
            // Drops the first character of the route name and keeps the rest as the page name.
            recorded.pageName = QString(name).mid(1);
            recorded.title = QString(name);
            // Called with what the run passes to the page. The arguments are written down here and
            // the page itself receives an empty map, so it needs none of the run's data.
            recorded.arguments = [this, name](const QVariant &arguments) {
                opened.append({QString(name), arguments});
                return QVariantMap();
            };
            routes.push_back(recorded);
        }
        navigator = std::make_unique<AppNavigator>(&engine, routes);
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Chart")}});
        // Dialogs are placed in the window's content item, which is also what draw() captures for
        // the theme images.
        navigator->setDialogHost(window.contentItem());
        setAppNavigatorKey(navigator.get());
    }

    void TearDown() override
    {
        // The set-up may have been skipped, in which case the navigator was never created and none
        // of these steps apply.
        if (signedOutAppIsSetUp()) {
            // Closing every route first lets a run that still waits on a dialog or page finish
            // while its starter and chart are alive.
            while (navigator->canPop())
                navigator->pop();
            settle();
            // The starter holds a plain pointer to the chart, so it goes first.
            starter.reset();
            chart.reset();
            for (const auto &gateway : std::as_const(notesGateways))
                gateway->close();
            // Items released with deleteLater() are deleted here, while the navigator and the
            // provider container still exist.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            settle();
            // The global key is cleared before the navigator it points to is destroyed; the
            // settle() calls on both sides let queued work finish against a consistent state.
            setAppNavigatorKey(nullptr);
            navigator.reset();
            settle();
            setQmlProviderContainer(engine, nullptr);
        }
        OpenAttemptsTest::TearDown();
        // The theme was given a pointer to the fixture's appearance object, which is about to be
        // destroyed, so the link is cut last.
        theme->setSystemAppearance(nullptr);
    }

    // The demo data is used as served, except that patient-4 is turned into a patient with
    // historical access only. That makes it the restricted patient of the test that expects a
    // refusal.
    Patient demoPatient(const QString &id) const
    {
        Patient patient = Patient::fromJson(demo.patients->patient(id).value());
        if (id == QLatin1String("patient-4"))
            patient.assignmentAccessMode = Patient::historicalOnlyAccessMode;
        return patient;
    }

    // The chart of the patient, loaded, with its starter.
    void openChart(const QString &patientId = QStringLiteral("patient-1"))
    {
        // A second call replaces the chart, so the starter that points to the old one is dropped
        // before it.
        starter.reset();
        chart = std::make_unique<PatientChartModel>();
        chart->setPatient(QVariant::fromValue(demoPatient(patientId)));
        chart->setUser(QVariant::fromValue(User::fromJson(CognitoAuthContract::user(Account::clinician))));
        chart->attach(*container);
        // Waits until the first load is over. Its own requests are then already in the backend's
        // log when a test takes a count to compare with, and do not look like requests of the run.
        ASSERT_TRUE(spinUntil([this] { return chart->hasLoaded() && !chart->firstLoading(); }));
        settle();
        starter = std::make_unique<EncounterStarter>();
        starter->setChart(chart.get());
    }

    void startRun()
    {
        // Reset for each run, because several tests start more than one run on the same starter
        // and would otherwise see the previous one as finished.
        runDone = false;
        spawn(markDone(starter->navigateToNewNote(), &runDone));
    }

    // The open encounter of patient-1 the chooser offers, alone.
    void onlyOpenEncounter(const QString &encounterId,
                           const QString &updatedAt = QStringLiteral("2026-01-05T09:00:00.000Z"))
    {
        // Every earlier encounter is completed first, so the one added next is the chooser's row
        // 0, also when a test calls this repeatedly.
        demo.encounters->completeAllEncounters();
        putOpenEncounter(encounterId, updatedAt);
    }

    void admitAtGate()
    {
        // The promise can be finished once per fixture. A gate shown later in the same test would
        // find it already answered.
        gateAnswer.finish();
        settle();
    }

    // Gives the dialog only if it is the topmost route. A page on top gives null, and so does a
    // dialog covered by a page; a dialog covered by another dialog is not reported.
    QObject *topDialog() const
    {
        const Route *top = navigator->currentRoute();
        return top != nullptr && top->kind() == Route::Kind::Dialog ? top->item() : nullptr;
    }
    bool waitForDialog(const char *objectName)
    {
        const bool shown = spinUntil([this, objectName] {
            QObject *dialog = topDialog();
            return dialog != nullptr && dialog->objectName() == QLatin1String(objectName);
        });
        // On a timeout the failure names what was on top instead, with the text of an error dialog
        // if there is one, since the usual cause is a run that took another path.
        if (!shown) {
            const Route *top = navigator->currentRoute();
            ADD_FAILURE() << "waiting for " << objectName << ", on top: "
                          << (top ? (top->typeName() + QLatin1Char('/')
                                     + (top->item() ? top->item()->objectName() : QString()))
                                        .toStdString()
                                  : std::string("none"))
                          << " error: " << errorText().toStdString();
        }
        return shown;
    }
    // Looks for the control in the topmost dialog only and triggers it through its accessible
    // action, so a control that assistive technology could not press fails here too.
    void press(const char *objectName)
    {
        QObject *dialog = topDialog();
        ASSERT_NE(dialog, nullptr);
        QObject *control = findNamed(dialog, QString::fromLatin1(objectName));
        ASSERT_NE(control, nullptr) << objectName;
        ASSERT_TRUE(pressAccessibly(control)) << objectName;
        settle();
    }
    // Answers the chooser with its row, "Start New" or "Cancel".
    void choose(const char *objectName)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on and meets its own next
        // check.
        ASSERT_TRUE(waitForDialog("encounterChooserDialog"));
        press(objectName);
    }
    QString errorText() const
    {
        QObject *dialog = topDialog();
        // A visible marker is returned instead of an empty string, so a comparison that fails
        // shows that the dialog was absent and not that its message was blank.
        if (dialog == nullptr || dialog->objectName() != QLatin1String("encounterErrorDialog"))
            return QStringLiteral("<no error dialog>");
        return accessibleOrText(findNamed(dialog, QStringLiteral("encounterErrorMessage")));
    }
    // Reads the label's text property. A label that was not found gives an empty string, so the
    // comparison fails instead of a null pointer being followed.
    static QString accessibleOrText(QObject *label)
    {
        return label ? label->property("text").toString() : QString();
    }
    // The encounter page, once the run opened it, closed without a result.
    bool closeNewNote()
    {
        // Both conditions are needed: the arguments were recorded and the page is on top, so that
        // pop() closes this page and nothing else.
        if (!spinUntil([this] {
                return !opened.isEmpty() && navigator->currentRouteName() == QString(route::newNote);
            }))
            return false;
        // The run stays suspended while the page is open, so it can finish only after this.
        navigator->pop();
        return waitForRun();
    }
    bool waitForRun()
    {
        const bool done = spinUntil([this] { return runDone; });
        // Lets work queued by the end of the run, such as closing overlays, take place before the
        // test looks at the screen.
        settle();
        return done;
    }
    bool noDialog() const { return topDialog() == nullptr; }
    // Counts exact matches of method and path over all logged requests. Tests mostly compare with
    // a count taken before the run: with 2 before, one creation gives 3.
    int requestsFor(const QByteArray &method, const QString &path) const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.method == method && request.path == path ? 1 : 0;
        return count;
    }
    // With nothing opened the map is empty, so a lookup gives an invalid value instead of reading
    // past the list.
    QVariantMap lastOpened() const
    {
        return opened.isEmpty() ? QVariantMap() : opened.last().arguments.toMap();
    }
    QImage draw()
    {
        // The first grab is discarded. It makes the scene render, and the events this leaves
        // behind are handled before the second grab, which is the one returned.
        window.grabWindow();
        QCoreApplication::processEvents();
        return window.grabWindow();
    }

    struct Opened {
        QString route;
        QVariant arguments;
    };

    // Members are destroyed in reverse order, so even without the clean-up in TearDown() the
    // starter goes before the chart, and the navigator before the window and the engine.
    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    std::shared_ptr<ClinicalContract> clinical;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<AppNavigator> navigator;
    std::unique_ptr<PatientChartModel> chart;
    std::unique_ptr<EncounterStarter> starter;
    bool runDone = false;
    // Filled by the new-note route's argument callback in SetUp(). Tests with several runs clear
    // it between them or expect it to stay empty.
    QList<Opened> opened;
    QList<CanonicalWorkspaceRouteArgs> launched;
    // Both maps are keyed by note id and copied into each gateway when it is made. Later changes
    // reach only gateways created afterwards.
    QMap<QString, PatientNotesWorkspaceEntry> draftEntries;
    QMap<QString, PatientLegacyDraftView> draftViews;
    QList<std::shared_ptr<ScriptedNotesGateway>> notesGateways;
    // What the care-team check answers, once the test lets it.
    QPromise<void> gateAnswer;
    // Null until the run has asked for the gate, which lets a test prove that the gate was reached
    // and for which patient.
    PatientNotesWorkspaceRouteArgs::Ptr gateArgs;
};

TEST_F(EncounterStart, WithoutAnOpenEncounterTheGateLeadsToANewEncounterOnTheNewNotePage)
{
    demo.encounters->completeAllEncounters();
    openChart();
    // Taken after the chart has loaded and before the run, so the difference is what the run
    // itself created.
    const int creates = requestsFor("POST", kEncounters);
    startRun();
    ASSERT_TRUE(waitForDialog("newEncounterCareTeamGate"));
    EXPECT_EQ(accessibleOrText(findNamed(topDialog(), QStringLiteral("careTeamGateMessage"))),
              QStringLiteral("Checking Care Team membership…"));
    ASSERT_NE(gateArgs, nullptr);
    EXPECT_EQ(gateArgs->patientId(), QStringLiteral("patient-1"));
    keepInFourThemes(appearance, QStringLiteral("encounter-care-team-gate"), [this] { return draw(); });
    // The gate is on screen but unanswered, so an encounter created by now would exist without a
    // completed care-team check.
    EXPECT_EQ(requestsFor("POST", kEncounters), creates) << "nothing is created before the gate answers";

    admitAtGate();
    ASSERT_TRUE(closeNewNote());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.last().route, QString(route::newNote));
    EXPECT_EQ(requestsFor("POST", kEncounters), creates + 1);
    const QVariantMap arguments = lastOpened();
    const Encounter created = arguments.value(QStringLiteral("existingEncounter")).value<Encounter>();
    EXPECT_FALSE(created.id.isEmpty());
    EXPECT_EQ(created.patientId, QStringLiteral("patient-1"));
    // The id and the encounter object are passed separately and have to name the same encounter.
    EXPECT_EQ(arguments.value(QStringLiteral("encounterId")).toString(), created.id);
    EXPECT_EQ(arguments.value(QStringLiteral("patient")).value<Patient>().id, QStringLiteral("patient-1"));
    EXPECT_FALSE(arguments.contains(QStringLiteral("token"))) << "the page takes its own token";
    // These three belong to resuming a dictation draft. A missing key gives an invalid QVariant,
    // which is what a fresh encounter must show.
    for (const char *key : {"initialCaptureMode", "initialNoteId", "dictationDraftBinding"})
        EXPECT_FALSE(arguments.value(QString::fromLatin1(key)).isValid()) << key;
    EXPECT_TRUE(noDialog()) << "no overlay stays on screen";
}

TEST_F(EncounterStart, CancellingTheGateCreatesNothing)
{
    demo.encounters->completeAllEncounters();
    openChart();
    const int creates = requestsFor("POST", kEncounters);
    startRun();
    ASSERT_TRUE(waitForDialog("newEncounterCareTeamGate"));
    press("careTeamGateCancel");
    ASSERT_TRUE(waitForRun());
    // The check answers only after the run has ended. This late answer must not revive the run and
    // create an encounter.
    admitAtGate();
    settle();
    EXPECT_EQ(requestsFor("POST", kEncounters), creates);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(noDialog());
}

// Each kind of draft reopens in the editor that owns it; two drafts are a
// refusal that reaches the clinician as the generic sentence with the hint.
TEST_F(EncounterStart, ResumingReopensTheEncountersDraftWhereItBelongs)
{
    // The outcomes a resumed encounter can have here: the plain page, the page opened on a
    // dictation draft, the canonical workspace, the notes workspace, or the error dialog.
    enum class Expect { newNote, dictation, canonical, notesWorkspace, error };
    const struct {
        const char *name;
        QString encounterId;
        QStringList drafts; // note id:capture mode
        // Decides which route the scripted entry carries. The canonical case also has a capture
        // mode, but the entry's canonical route is what takes it to the launcher.
        bool canonical;
        Expect expect;
    } cases[] = {
        {"no draft", QStringLiteral("enc-bare"), {}, false, Expect::newNote},
        {"dictation draft",
         QStringLiteral("enc-dict"),
         {QStringLiteral("note-dict:dictation")},
         false,
         Expect::dictation},
        {"canonical draft",
         QStringLiteral("enc-canon"),
         {QStringLiteral("note-canon:ambient")},
         true,
         Expect::canonical},
        {"other capture mode",
         QStringLiteral("enc-manual"),
         {QStringLiteral("note-manual:manual")},
         false,
         Expect::notesWorkspace},
        {"two drafts",
         QStringLiteral("enc-two"),
         {QStringLiteral("note-two-a:dictation"), QStringLiteral("note-two-b:manual")},
         false,
         Expect::error},
    };
    // One chart and one starter serve all cases, so each run also shows that the one before left
    // nothing behind that blocks the next.
    openChart();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        onlyOpenEncounter(c.encounterId);
        for (const QString &draft : c.drafts) {
            // Splits at the colon: "note-dict:dictation" gives the note id "note-dict" and the
            // capture mode "dictation".
            const QString noteId = draft.section(u':', 0, 0);
            const QString mode = draft.section(u':', 1, 1);
            // The draft is set up twice under the same id: here as the server's note, and below as
            // the workspace entry that confirms it.
            demo.encounters->putNote(draftNote(noteId, c.encounterId, mode.toLatin1().constData()));
            PatientNotesWorkspaceEntry entry = ownDraftEntry(noteId);
            if (c.canonical) {
                entry.kind = PatientNoteWorkspaceEntryKind::canonicalDraft;
                // Version 3 and the progress-note type are checked again on the launcher's
                // arguments, which shows that the binding comes from this entry and not from the
                // server's note, whose version is 1.
                entry.canonicalDraft = PatientCanonicalDraftRoute{noteId,
                                                                  QStringLiteral("patient-1"),
                                                                  c.encounterId,
                                                                  QStringLiteral("org-demo"),
                                                                  QStringLiteral("progress-note"),
                                                                  QStringLiteral("2026.01.15"),
                                                                  3,
                                                                  QStringLiteral("rev-1")};
            } else {
                entry.kind = PatientNoteWorkspaceEntryKind::legacyDraft;
                entry.legacyDraft = PatientLegacyDraftRoute{noteId, QStringLiteral("patient-1"),
                                                            QStringLiteral("org-demo"), 1, mode};
                PatientLegacyDraftView view;
                // The view repeats the entry's route, and its note carries the same id, patient,
                // version and mode, so the two descriptions of one draft agree.
                view.route = *entry.legacyDraft;
                view.note.id = noteId;
                view.note.patientId = QStringLiteral("patient-1");
                view.note.encounterId = c.encounterId;
                view.note.status = QStringLiteral("draft");
                view.note.captureMode = mode;
                view.note.version = 1;
                draftViews.insert(noteId, view);
            }
            // Entries of earlier cases stay in the map, so the last case offers five drafts. The
            // run has to pick out those of the chosen encounter.
            draftEntries.insert(noteId, entry);
        }
        opened.clear();
        launched.clear();
        // The index of the first gateway this run will create, which is the one used to discover
        // drafts. With 2 gateways so far, it is notesGateways[2].
        const int gatewaysBefore = int(notesGateways.size());
        const int notesReads = requestsFor("GET", kNotesOfPatient1);
        startRun();
        choose("encounterChooserRow0");

        switch (c.expect) {
        case Expect::newNote:
        // Both cases open the same page with the same encounter; only the three draft arguments
        // checked below tell them apart.
        case Expect::dictation: {
            ASSERT_TRUE(closeNewNote());
            ASSERT_EQ(opened.size(), 1);
            const QVariantMap arguments = lastOpened();
            EXPECT_EQ(arguments.value(QStringLiteral("encounterId")).toString(), c.encounterId);
            EXPECT_EQ(arguments.value(QStringLiteral("existingEncounter")).value<Encounter>().id,
                      c.encounterId);
            if (c.expect == Expect::dictation) {
                EXPECT_EQ(arguments.value(QStringLiteral("initialCaptureMode")).toString(),
                          QStringLiteral("dictation"));
                EXPECT_EQ(arguments.value(QStringLiteral("initialNoteId")).toString(),
                          QStringLiteral("note-dict"));
                EXPECT_EQ(arguments.value(QStringLiteral("dictationDraftBinding"))
                              .value<DictationDraftOpenBinding>()
                              .noteId(),
                          QStringLiteral("note-dict"));
            } else {
                for (const char *key : {"initialCaptureMode", "initialNoteId", "dictationDraftBinding"})
                    EXPECT_FALSE(arguments.value(QString::fromLatin1(key)).isValid()) << key;
            }
            break;
        }
        case Expect::canonical:
            ASSERT_TRUE(waitForRun());
            ASSERT_EQ(launched.size(), 1);
            EXPECT_EQ(launched[0].noteId, QStringLiteral("note-canon"));
            EXPECT_EQ(launched[0].encounterId, c.encounterId);
            EXPECT_EQ(launched[0].organizationId, QStringLiteral("org-demo"));
            ASSERT_TRUE(launched[0].initialBinding.has_value());
            EXPECT_EQ(launched[0].initialBinding->noteTypeKey, QStringLiteral("progress-note"));
            EXPECT_EQ(launched[0].initialBinding->noteVersion, 3);
            EXPECT_TRUE(opened.isEmpty());
            // One further read is left to the run itself, so two are needed to show the reload:
            // starting from 4, the count has to reach 6.
            EXPECT_TRUE(spinUntil([&] { return requestsFor("GET", kNotesOfPatient1) > notesReads + 1; }))
                << "the chart reloads once the workspace closed";
            break;
        case Expect::notesWorkspace:
            ASSERT_TRUE(spinUntil([this] {
                const Route *top = navigator->currentRoute();
                return top != nullptr && top->kind() != Route::Kind::Dialog
                       && top->typeName() == QLatin1String("PatientNotesWorkspaceRoute");
            }));
            // A missing argument also reads as false, so this holds whether the run passes the
            // flag as false or leaves it out.
            EXPECT_FALSE(navigator->currentRoute()
                             ->arguments()
                             .toMap()
                             .value(QStringLiteral("startOnCareTeam"))
                             .toBool());
            EXPECT_TRUE(opened.isEmpty());
            // The run waits for the notes workspace to close, just as it does for the encounter
            // page.
            navigator->pop();
            ASSERT_TRUE(waitForRun());
            break;
        case Expect::error:
            // The run ends while the error dialog is still open, so its end is awaited before the
            // dialog is closed.
            ASSERT_TRUE(waitForRun());
            ASSERT_TRUE(waitForDialog("encounterErrorDialog"));
            EXPECT_EQ(errorText(), kGeneric + QStringLiteral("\n\n") + kHint);
            EXPECT_TRUE(opened.isEmpty());
            keepInFourThemes(appearance, QStringLiteral("encounter-error-dialog"), [this] { return draw(); });
            press("encounterErrorClose");
            break;
        }
        // The discovery's own gateway; a notes workspace the run opened has its own.
        if (notesGateways.size() > gatewaysBefore) {
            EXPECT_TRUE(notesGateways[gatewaysBefore]->closed)
                << "the discovery's gateway is closed on every path";
        }
        // The condition above only keeps the index in range. This check fails the case if the run
        // made no gateway at all, and it applies to the encounter without a draft as well.
        EXPECT_GT(notesGateways.size(), gatewaysBefore);
        EXPECT_TRUE(noDialog());
    }
}

TEST_F(EncounterStart, AnEncounterTheServerNoLongerFindsIsResumedAsListed)
{
    onlyOpenEncounter(QStringLiteral("enc-gone"));
    // Only the read of a single encounter fails. The patient's list still contains it, so the
    // chooser offers a row whose encounter the server then reports as missing, and the run goes on
    // with the listed copy.
    backend.injectFault("GET", QStringLiteral("/api/v2/encounters/{encounterId}"),
                        ContractFault::status(404, R"({"success":false,"code":"ENCOUNTER_NOT_FOUND"})"));
    openChart();
    startRun();
    choose("encounterChooserRow0");
    ASSERT_TRUE(closeNewNote()) << errorText().toStdString();
    ASSERT_EQ(opened.size(), 1);
    const Encounter encounter = lastOpened().value(QStringLiteral("existingEncounter")).value<Encounter>();
    EXPECT_EQ(encounter.id, QStringLiteral("enc-gone"));
    EXPECT_EQ(encounter.patientId, QStringLiteral("patient-1"));
}

TEST_F(EncounterStart, ARestrictedPatientCanNeitherResumeNorStartNew)
{
    demo.encounters->completeAllEncounters();
    // Added directly, because onlyOpenEncounter() serves patient-1. The restricted patient has one
    // open encounter, so the chooser appears and both of its answers can be tried.
    demo.encounters->putEncounter(
        EncountersContract::openEncounter(QStringLiteral("enc-r"), QStringLiteral("patient-4")));
    openChart(QStringLiteral("patient-4"));
    // Makes sure the premise holds: without the restriction, a later failure would say nothing
    // about it.
    ASSERT_TRUE(chart->bodyArgs().patient.isAccessRestricted());
    // Resuming and starting new are refused alike, with the error dialog in place of the gate or a
    // page, and without a creation request.
    for (const char *answer : {"encounterChooserRow0", "encounterChooserStartNew"}) {
        SCOPED_TRACE(answer);
        const int creates = requestsFor("POST", kEncounters);
        startRun();
        choose(answer);
        ASSERT_TRUE(waitForRun());
        ASSERT_TRUE(waitForDialog("encounterErrorDialog"));
        EXPECT_EQ(errorText(), kGeneric + QStringLiteral("\n\n") + kHint);
        EXPECT_EQ(requestsFor("POST", kEncounters), creates);
        EXPECT_TRUE(opened.isEmpty());
        press("encounterErrorClose");
        EXPECT_TRUE(noDialog());
    }
}

TEST_F(EncounterStart, TheChooserListsEachOpenEncounterAndItsCancelEndsTheRun)
{
    // The session's manual clock is the application's: rows read it.
    const QDateTime now = Clock::current().now();
    // Times are taken relative to the manual clock, which does not move by itself, so the label
    // stays at exactly 5 minutes (300 seconds) however long the test takes.
    const QString fiveMinutesAgo = now.addSecs(-5 * 60).toString(Qt::ISODateWithMs);
    onlyOpenEncounter(QStringLiteral("enc-1a"), fiveMinutesAgo);
    putOpenEncounter(QStringLiteral("enc-1b"), now.addDays(-2).toString(Qt::ISODateWithMs));
    openChart();
    startRun();
    ASSERT_TRUE(waitForDialog("encounterChooserDialog"));
    QObject *chooser = topDialog();
    EXPECT_EQ(chooser->property("title").toString(), QStringLiteral("Resume existing encounter?"));
    // The encounter is built once more by the same contract function, so the expected date comes
    // from the contract's data and not from a date written into the test.
    const Encounter listed = Encounter::fromJson(EncountersContract::openEncounter(
        QStringLiteral("enc-1a"), QStringLiteral("patient-1"), fiveMinutesAgo));
    // Uses the local day and the default locale, so the expected text holds in the time zone and
    // language of the machine running it.
    const QString day = QLocale().toString(listed.date.toLocalTime().date(), QStringLiteral("MMM d, yyyy"));
    EXPECT_EQ(accessibleName(findNamed(chooser, QStringLiteral("encounterChooserRow0"))),
              day + QStringLiteral(" • office visit, Status: OPEN • Updated 5 minutes ago"));
    EXPECT_TRUE(accessibleName(findNamed(chooser, QStringLiteral("encounterChooserRow1")))
                    .endsWith(QStringLiteral("Updated 2 days ago")));
    EXPECT_EQ(accessibleName(findNamed(chooser, QStringLiteral("encounterChooserDelete0"))),
              QStringLiteral("Delete partial note"));
    keepInFourThemes(appearance, QStringLiteral("encounter-chooser"), [this] { return draw(); });

    press("encounterChooserCancel");
    ASSERT_TRUE(waitForRun());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(noDialog()) << "no overlay stays on screen";
}

// Deleting from the chooser ends the run; the deleted encounter leaves the
// list of unfinished ambient encounters, and the chart is not reloaded.
TEST_F(EncounterStart, DeletingFromTheChooserRemovesTheEncounterEverywhereItWasListed)
{
    onlyOpenEncounter(QStringLiteral("enc-del"));
    // Gives the encounter an ambient operation, which puts it in the second list that the deletion
    // has to clear.
    putOperation(QStringLiteral("enc-del"), QStringLiteral("op-ambient-000201"), "needs_attention");
    openChart();
    EXPECT_TRUE(described(settledAttempts()).contains(QStringLiteral("enc-del:needs_attention")));
    const int notesReads = requestsFor("GET", kNotesOfPatient1);

    // "Cancel" in the confirmation keeps the chooser, usable again.
    startRun();
    choose("encounterChooserDelete0");
    ASSERT_TRUE(waitForDialog("encounterDeleteConfirmDialog"));
    // The confirmation covers the chooser, so topDialog() cannot reach it and the navigator's
    // routes are searched. The guarded pointer turns null if the chooser is destroyed, which the
    // later checks rely on.
    QPointer<QObject> chooser;
    for (const Route *route : navigator->routes()) {
        if (route->item() && route->item()->objectName() == QLatin1String("encounterChooserDialog"))
            chooser = route->item();
    }
    ASSERT_TRUE(chooser);
    // The chooser is busy while its confirmation is open and must become free again when that is
    // cancelled, or the second attempt below could not be made.
    EXPECT_TRUE(chooser->property("busy").toBool());
    keepInFourThemes(appearance, QStringLiteral("encounter-delete-confirm"), [this] { return draw(); });
    press("encounterDeleteCancel");
    ASSERT_TRUE(waitForDialog("encounterChooserDialog"));
    EXPECT_FALSE(chooser->property("busy").toBool());
    EXPECT_FALSE(runDone);

    press("encounterChooserDelete0");
    ASSERT_TRUE(waitForDialog("encounterDeleteConfirmDialog"));
    press("encounterDeleteConfirm");
    ASSERT_TRUE(waitForRun());
    // Waited for separately, since the message need not be there yet when the run ends.
    ASSERT_TRUE(
        spinUntil([this] { return navigator->snackBarText() == QStringLiteral("Partial note deleted."); }));
    EXPECT_FALSE(navigator->snackBarIsError());
    // Exactly one request: the cancelled attempt sent none.
    EXPECT_EQ(requestsFor("DELETE", kEncounters + QStringLiteral("/enc-del")), 1);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(noDialog());
    EXPECT_FALSE(described(settledAttempts()).contains(QStringLiteral("enc-del:needs_attention")))
        << "the unfinished ambient list is read again";
    EXPECT_EQ(requestsFor("GET", kNotesOfPatient1), notesReads) << "the chart is not reloaded";
}

TEST_F(EncounterStart, AFailedDeleteSaysWhyInARedSnackBar)
{
    const struct {
        const char *name;
        ContractFault fault;
        QString sentence;
    } cases[] = {
        {"finalized work", ContractFault::status(409, R"({"success":false,"code":"ENCOUNTER_IMMUTABLE"})"),
         QStringLiteral("This encounter contains finalized work and cannot be deleted.")},
        {"already gone", ContractFault::status(404, R"({"success":false,"code":"ENCOUNTER_NOT_FOUND"})"),
         QStringLiteral("This encounter is no longer available. Refresh your open items.")},
        {"server error", ContractFault::status(500, R"({"message":"db down"})"),
         QStringLiteral("Deletion could not be confirmed. Refresh before trying again.")},
        {"unconfirmed", ContractFault::status(200, R"({"success":false})"),
         QStringLiteral("Deletion could not be confirmed. Refresh before trying again.")},
    };
    onlyOpenEncounter(QStringLiteral("enc-keep"));
    openChart();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearFaults();
        // The injected answer is used for one request and stands in for the real deletion, so the
        // encounter stays open and the next case finds it at row 0 again.
        backend.injectFault("DELETE", QStringLiteral("/api/v2/encounters/{encounterId}"), c.fault.once());
        // The last two cases expect the same sentence. If the old message stayed, the wait below
        // would accept it and the last case would pass without a new one.
        navigator->hideSnackBar();
        startRun();
        choose("encounterChooserDelete0");
        ASSERT_TRUE(waitForDialog("encounterDeleteConfirmDialog"));
        press("encounterDeleteConfirm");
        ASSERT_TRUE(waitForRun());
        ASSERT_TRUE(spinUntil([this] { return !navigator->snackBarText().isEmpty(); }));
        EXPECT_EQ(navigator->snackBarText(), c.sentence);
        EXPECT_TRUE(navigator->snackBarIsError());
        EXPECT_TRUE(noDialog());
    }
}

TEST(EncounterStarterText, RelativeTimesTruncateToWholeUnits)
{
    ManualClock clock(QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC));
    using namespace std::chrono;
    // Boundaries on both sides of each unit: 119 seconds is still 1 minute, and 167 hours is 6
    // days, while 168 hours, a full week, switches to the date. Negative values are times ahead of
    // the clock. They read as minutes without their sign and do not move on to hours, so 3 hours
    // ahead gives 180 minutes.
    const struct {
        seconds ago;
        QString expected;
    } cases[] = {
        {seconds(0), QStringLiteral("just now")},
        {seconds(59), QStringLiteral("just now")},
        {seconds(-59), QStringLiteral("just now")},
        {seconds(60), QStringLiteral("1 minute ago")},
        {seconds(119), QStringLiteral("1 minute ago")},
        {minutes(59), QStringLiteral("59 minutes ago")},
        {minutes(-5), QStringLiteral("5 minutes ago")},
        {hours(-3), QStringLiteral("180 minutes ago")},
        {minutes(60), QStringLiteral("1 hour ago")},
        {hours(23) + minutes(59), QStringLiteral("23 hours ago")},
        {hours(24), QStringLiteral("1 day ago")},
        {hours(24 * 6 + 23), QStringLiteral("6 days ago")},
        {hours(24 * 7), QStringLiteral("<date>")},
    };
    for (const auto &c : cases) {
        const QDateTime now = clock.now();
        // A positive "ago" moves back from the clock's time and a negative one moves ahead of it.
        const QDateTime time = now.addSecs(-c.ago.count());
        const QString expected =
            c.expected == QLatin1String("<date>")
                ? QLocale().toString(time.toLocalTime().date(), QStringLiteral("MMM d, yyyy"))
                : c.expected;
        EXPECT_EQ(EncounterStarter::relativeTime(time, now), expected) << c.ago.count() << " s";
    }
    Encounter encounter;
    encounter.date = QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    encounter.type = QStringLiteral("follow_up_visit");
    // Underscores in the type become spaces. Only the end of the summary is compared, so the date
    // format and the local time zone do not matter.
    EXPECT_TRUE(
        EncounterStarter::formatEncounterSummary(encounter).endsWith(QStringLiteral(" • follow up visit")));
}

// A sign-out during any wait of the run ends it without a dialog, a page or
// a snack bar; what the server did before it stays done, nothing after.
enum class Wait { encounters, chooser, encounter, notes, gate, create, confirm };

// Adds one scenario to the fixture, with the wait as its parameter; the tests below each run it
// once.
class SilentSignOut : public EncounterStart {
public:
    void signOutDuring(Wait wait)
    {
        // The gate and the creation are reached only when the patient has no open encounter; every
        // other wait needs one to choose, read or delete.
        const bool resume = wait != Wait::gate && wait != Wait::create;
        if (resume)
            onlyOpenEncounter(QStringLiteral("enc-quiet"));
        else
            demo.encounters->completeAllEncounters();
        // Stays empty for the chooser, the gate and the confirmation, where the run waits for a
        // person and there is no request to hold back.
        QByteArray held;
        QString route;
        if (wait == Wait::encounters) {
            held = "GET";
            route = QStringLiteral("/api/v2/encounters/patient/{patientId}");
        } else if (wait == Wait::encounter) {
            held = "GET";
            route = QStringLiteral("/api/v2/encounters/{encounterId}");
        } else if (wait == Wait::notes) {
            held = "GET";
            route = QStringLiteral("/api/v2/notes/patient/{patientId}");
        } else if (wait == Wait::create) {
            held = "POST";
            route = kEncounters;
        }
        openChart();
        // Set only after the chart has loaded, because the chart reads the notes too and would use
        // up the single hold meant for the run.
        if (!held.isEmpty())
            backend.injectFault(held, route, ContractFault::hold().once());
        const int creates = requestsFor("POST", kEncounters);
        startRun();
        if (wait == Wait::chooser) {
            ASSERT_TRUE(waitForDialog("encounterChooserDialog"));
        } else if (resume && wait != Wait::encounters) {
            choose(wait == Wait::confirm ? "encounterChooserDelete0" : "encounterChooserRow0");
        }
        if (wait == Wait::confirm) {
            ASSERT_TRUE(waitForDialog("encounterDeleteConfirmDialog"));
        }
        if (wait == Wait::gate || wait == Wait::create) {
            ASSERT_TRUE(waitForDialog("newEncounterCareTeamGate"));
        }
        if (wait == Wait::create)
            admitAtGate();
        if (!held.isEmpty()) {
            // Makes sure the request has reached the server before the sign-out; otherwise the
            // session could end before the wait under test began.
            ASSERT_TRUE(backend.waitForHeld(1));
        }

        AuthService::clearAuth();
        // The held answer is released only after the sign-out, so the run receives it for a
        // clinician who is no longer there.
        backend.releaseHeld();
        settle();
        // A confirmation left open is still pressed. The count of DELETE requests below shows that
        // this sends nothing.
        if (QObject *confirm = topDialog();
            confirm != nullptr && confirm->objectName() == QLatin1String("encounterDeleteConfirmDialog")) {
            press("encounterDeleteConfirm");
        }
        // Read again, because pressing the confirmation can bring the chooser back to the top.
        QObject *chooser = topDialog();
        if (chooser != nullptr && chooser->objectName() == QLatin1String("encounterChooserDialog")) {
            // Neither answer may take effect now; only Cancel ends the run, which is why it is
            // pressed last.
            press("encounterChooserRow0");
            press("encounterChooserStartNew");
            EXPECT_FALSE(runDone) << "nothing can be chosen for a clinician who is gone";
            press("encounterChooserCancel");
        }
        ASSERT_TRUE(waitForRun());
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_TRUE(launched.isEmpty());
        // A creation that had already reached the server counts as done, so that wait allows one
        // more request and the others none.
        EXPECT_EQ(requestsFor("POST", kEncounters), creates + (wait == Wait::create ? 1 : 0));
        EXPECT_EQ(requestsFor("DELETE", kEncounters + QStringLiteral("/enc-quiet")), 0);
        EXPECT_TRUE(navigator->snackBarText().isEmpty()) << navigator->snackBarText().toStdString();
        // The message is evaluated only when the check fails, and then there is a dialog on top,
        // so the pointer is not null.
        EXPECT_TRUE(noDialog()) << topDialog()->objectName().toStdString();
    }
};

// Each wait has its own test, since the scenario signs the session out and needs a fresh fixture.
TEST_F(SilentSignOut, WhileTheEncountersAreListed)
{
    signOutDuring(Wait::encounters);
}
TEST_F(SilentSignOut, WhileTheChooserIsOpen)
{
    signOutDuring(Wait::chooser);
}
TEST_F(SilentSignOut, WhileTheChosenEncounterIsRead)
{
    // The encounter was chosen at row 0 and its single read is the request held back.
    signOutDuring(Wait::encounter);
}
TEST_F(SilentSignOut, WhileTheNotesAreRead)
{
    signOutDuring(Wait::notes);
}
TEST_F(SilentSignOut, WhileTheGateIsOpen)
{
    // The gate's promise is never finished here, so it is the sign-out that has to end the run.
    signOutDuring(Wait::gate);
}
TEST_F(SilentSignOut, WhileTheEncounterIsCreated)
{
    // The gate is admitted before the sign-out, so the creation request is under way and its
    // answer arrives too late to open a page.
    signOutDuring(Wait::create);
}
TEST_F(SilentSignOut, WhileTheDeleteIsConfirmed)
{
    // No request is in progress at this wait; the deletion is confirmed only after the sign-out
    // and must not be sent.
    signOutDuring(Wait::confirm);
}

} // namespace
} // namespace np::test
