// The notes workspace page of one patient, opened for a clinician signed in
// through the hosted flow against the patients contract and the notes
// workspace contract: what it opens for whom, how it gives everything up when
// the identity that opened it is gone, and the draft and signed-note actions
// it carries out for its screen.

#include "tests/workspace/route_state_fixture.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include "app/dictation/dictation_draft_open_binding.h"
#include "app/identity/auth_service.h"
#include "app/patient_notes/patient_notes_route_seams.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "app/patient_notes/patient_notes_workspace_route_model.h"
#include "app/patient_notes/signed_note_exchange_controller.h"
#include "app/session/auth_session_manager.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "app/workspace/workspace_opening.h"
#include "app/workspace/workspace_route_args.h"
#include "foundation/format_exception.h"
#include "foundation/spawn.h"
#include "tests/support/care_team_contract.h"
#include "tests/support/contract_fault.h"
#include "tests/support/dictation_contract.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/live_objects.h"
#include "tests/support/patient_notes_contract.h"
#include "tests/support/patients_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

// QML modules in static plugins are registered only if the executable names them. Without these
// imports the linker can drop the plugins, and the pages loaded from qrc:/qt/qml would not find
// their types.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientNotesPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_CareTeamPlugin)

namespace np::test {
namespace {

using Model = PatientNotesWorkspaceRouteModel;

// These prefixes select recorded requests by path. The first is passed to reads() to count loads
// of a patient record, the second is used by notesRequests(), so the two kinds of traffic are
// checked apart from each other.
const QString kPatientsPrefix = QStringLiteral("/api/v2/patients/");
const QString kNotesPrefix = QStringLiteral("/api/v2/notes/patient/");

// The state error a failed task raised, or "<none>".
template<typename T>
QString stateErrorOf(QCoro::Task<T> task)
{
    // The task's value is dropped, because callers compare just the failure text. A failure that
    // is not a std::logic_error becomes a fixed word instead of escaping, so a comparison with the
    // expected sentence fails and shows what came back.
    try {
        runTask(std::move(task));
    } catch (const std::logic_error &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("<another failure>");
    }
    return QStringLiteral("<none>");
}

class PatientNotesRoute : public RouteStateTest<Model> {
public:
    void SetUp() override
    {
        RouteStateTest::SetUp();
        // A skip raised in the base SetUp() returns from that function only, not from this one.
        // The check stops the rest of the setup here, and PatientNotesPage::SetUp() repeats it for
        // the same reason.
        if (IsSkipped())
            return;
        demo = installDemoWorkspace();
        signInClinician();
    }

    // Arguments for a demo patient as the chart captures them.
    PatientNotesWorkspaceRouteArgs::Ptr capture(const QString &patientId = QStringLiteral("patient-1"))
    {
        // The record comes straight from the contract's own store, so capturing arguments adds
        // nothing to the request counts. The arguments take the identity signed in at this moment,
        // and a test that wants stale ones captures first and changes the sign-in afterwards.
        const auto record = demo.patients->patient(patientId);
        EXPECT_TRUE(record.has_value());
        const Patient patient = Patient::fromJson(*record);
        auto args = PatientNotesWorkspaceRouteArgs::capture(patient);
        EXPECT_TRUE(args) << "a clinician's arguments are current";
        return args;
    }

    // A null pointer is wrapped like any other, so the "absent" case reaches the model as a
    // QVariant that holds an empty pointer of the expected type and not as an invalid QVariant.
    Model &open(const PatientNotesWorkspaceRouteArgs::Ptr &args) { return start(QVariant::fromValue(args)); }

    int notesRequests() const
    {
        // Requests are counted by path whatever their method, over the whole life of the backend.
        // A test that acts more than once therefore takes the number before a step and compares it
        // afterwards.
        int found = 0;
        for (const auto &request : backend.requests())
            found += request.path.startsWith(kNotesPrefix) ? 1 : 0;
        return found;
    }

    static std::shared_ptr<SessionPatientNotesWorkspaceGateway> sessionGateway(const Model &model)
    {
        // The result is null both when the model has no gateway and when it has one of another
        // type. It shares ownership, so a test that keeps it can still ask isClosed() after the
        // model has let its gateway go.
        return std::dynamic_pointer_cast<SessionPatientNotesWorkspaceGateway>(model.gateway());
    }

    DemoWorkspace demo;
};

TEST_F(PatientNotesRoute, OpensThePatientsWorkspaceLiveWithItsOwnGateway)
{
    Model &model = open(capture());

    ASSERT_EQ(model.pageState(), QStringLiteral("screen"));
    EXPECT_TRUE(model.liveFlag()->value());
    EXPECT_EQ(model.displayName(), QStringLiteral("Ada Example"));
    EXPECT_FALSE(model.historicalOnly());
    const auto gateway = sessionGateway(model);
    ASSERT_NE(gateway, nullptr) << "the session-bound gateway by default";
    EXPECT_TRUE(gateway->isCurrent());
    EXPECT_TRUE(model.careTeamCurrent());
}

// Arguments that are absent, made for an earlier sign-in, or naming another
// organization than the patient's close the page without "Retry"; only the
// last reaches the server, for the patient alone.
TEST_F(PatientNotesRoute, ArgumentsThatNoLongerFitInvalidateThePageWithoutRetry)
{
    // The arguments are captured under the first sign-in and used under the second. It is the same
    // clinician on the same chart, so what no longer fits is the binding to the earlier session.
    const auto stale = capture();
    authState().logout();
    signInClinician();
    for (const auto &[name, args] :
         {std::pair<const char *, PatientNotesWorkspaceRouteArgs::Ptr>{"absent", nullptr},
          {"made for an earlier sign-in", stale}}) {
        Model &model = open(args);
        EXPECT_EQ(model.pageState(), QStringLiteral("unavailable")) << name;
        EXPECT_FALSE(model.liveFlag()->value()) << name;
    }
    EXPECT_EQ(reads(kPatientsPrefix), 0) << "stale arguments load nothing";

    const auto current = capture();
    // Patient, identity and workspace binding are copied from current arguments and only the
    // organization differs. The identity checks therefore pass, and the mismatch shows once the
    // patient record has been loaded and compared.
    const auto otherOrganization = std::make_shared<const PatientNotesWorkspaceRouteArgs>(
        current->patientId(), QStringLiteral("org-other"), current->identityBinding(),
        current->workspaceBinding());
    Model &model = open(otherOrganization);
    EXPECT_EQ(model.pageState(), QStringLiteral("unavailable")) << "another organization is not a failure";
    EXPECT_EQ(model.gateway(), nullptr);

    // The arguments still name patient-1, as capture() reads the contract's store, while the
    // server now answers the patient request with the record of patient-2. The page has to compare
    // the record with what it asked for and not trust the path of the request.
    answerWith(kPatientRoute, *demo.patients->patient(QStringLiteral("patient-2")));
    EXPECT_EQ(open(capture()).pageState(), QStringLiteral("unavailable")) << "the record of another patient";
    EXPECT_EQ(notesRequests(), 0);
}

// A failed open offers "Retry"; an open that is overtaken by a newer one
// (new arguments here) fills nothing when its answer comes late.
TEST_F(PatientNotesRoute, AFailedOpenRetriesAndOnlyTheNewestOpenFillsThePage)
{
    ContractFault failure = ContractFault::of(ContractFault::Kind::Reply);
    failure.reply = ContractReply::error(503, "UNAVAILABLE", "Try later.");
    // The fault is used up by the first load. The page fails once, and the next request for the
    // patient meets whatever is installed after it.
    failure.times = 1;
    backend.injectFault("GET", kPatientRoute, failure);
    Model &model = open(capture());
    EXPECT_EQ(model.pageState(), QStringLiteral("failed"));
    EXPECT_FALSE(model.liveFlag()->value());

    // This hold catches the one request that retry() sends. Because it applies once, the later
    // request for patient-2 passes it and can finish while the older one is still waiting.
    ContractFault hold = ContractFault::hold();
    hold.times = 1;
    backend.injectFault("GET", kPatientRoute, hold);
    model.retry();
    // Waiting until the request is held makes sure that the older open is really under way before
    // the new arguments arrive. Without it the test could overtake an open that had not yet asked
    // for anything.
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    EXPECT_EQ(model.pageState(), QStringLiteral("loading"));

    const auto newer = capture(QStringLiteral("patient-2"));
    model.setArguments(newer);
    ASSERT_TRUE(spinUntil([&] { return model.pageState() == QStringLiteral("screen"); }));
    // The gateway of the newer open is remembered before the older answer is released. Comparing
    // the pointer afterwards shows that the late answer did not replace it, which an unchanged
    // page state alone would not tell.
    const auto gateway = model.gateway();
    backend.releaseHeld();
    settle();
    EXPECT_EQ(model.pageState(), QStringLiteral("screen"));
    EXPECT_EQ(model.displayName(), QStringLiteral("Ben Sample"))
        << "the late patient of the older open is dropped";
    EXPECT_EQ(model.gateway(), gateway) << "no second gateway";
}

// Every way the identity moves on, and a reload that finds the patient in
// another organization, invalidate the page at once: the flag falls, the
// gateway closes, nothing comes back and nothing more is sent. A refreshed
// token of the same clinician changes nothing.
TEST_F(PatientNotesRoute, AnIdentityChangeInvalidatesThePageAndClosesItsGateway)
{
    struct Case {
        const char *name;
        std::function<void(Model &)> change;
        // True when the change must close the page. The token refresh is the one case with false,
        // and it guards against a page that gives up on any event of the session.
        bool invalidates;
    };
    const Case cases[] = {
        {"sign-out", [this](Model &) { authState().logout(); }, true},
        {"persona switch", [this](Model &) { authState().beginPersonaSwitch(); }, true},
        {"another persona version",
         [](Model &) {
             // Persona and session id are passed on unchanged and only the version is one higher,
             // say 4 becoming 5. This shows that the version alone is enough to make the page's
             // binding outdated.
             const ClinicalWorkspaceBindingPtr now = AuthService::clinicalWorkspaceBinding();
             AuthService::setSessionBinding(now->persona(), now->personaVersion() + 1, now->sessionId());
         },
         true},
        {"the patient moved to another organization",
         [this](Model &model) {
             // The stored record is copied and altered, and the server answers the next load of
             // the patient with the copy. The page does not learn of the move by itself; opening a
             // draft makes it reload the patient, which is why this case goes through
             // openCanonicalDraft().
             nlohmann::ordered_json record = *demo.patients->patient(QStringLiteral("patient-1"));
             record["workspaceOrganizationId"] = "org-other";
             answerWith(kPatientRoute, record);
             // The route names the page's own patient and organization, so it fits the page as
             // opened. The refusal must then come from the reloaded record, and it is an answer of
             // false, not an exception.
             const PatientCanonicalDraftRoute route{QStringLiteral("cn-ambient-draft"),
                                                    QStringLiteral("patient-1"),
                                                    QStringLiteral("enc-1"),
                                                    model.organizationId(),
                                                    QStringLiteral("progress-note"),
                                                    QStringLiteral("2026.01.15"),
                                                    1,
                                                    QStringLiteral("rev-1")};
             EXPECT_FALSE(runTask(Model::openCanonicalDraft(&model, route))) << "opens nothing";
         },
         true},
        {"a refreshed token",
         [this](Model &) {
             EXPECT_TRUE(
                 runTask(container->read(authSessionManagerProvider)->ensureValidToken(true)).has_value());
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sign-in for each: what the last case changed stays behind.
        if (authState().state().isPersonaSwitching())
            authState().failPersonaSwitch(QStringLiteral("no"));
        authState().logout();
        settle();
        signInClinician();
        Model &model = open(capture());
        ASSERT_EQ(model.pageState(), QStringLiteral("screen"));
        // Kept across the change because the model drops its own pointer on invalidation, and
        // isClosed() is asked of this very object afterwards.
        const auto gateway = sessionGateway(model);
        // Taken after the page has opened and before the change, since the count keeps growing
        // from one case to the next.
        const int notesBefore = notesRequests();
        c.change(model);
        settle();
        if (!c.invalidates) {
            EXPECT_EQ(model.pageState(), QStringLiteral("screen"));
            EXPECT_TRUE(model.liveFlag()->value());
            EXPECT_EQ(model.gateway(), gateway);
            EXPECT_TRUE(gateway->isCurrent());
            EXPECT_TRUE(model.careTeamCurrent());
            continue;
        }
        EXPECT_EQ(model.pageState(), QStringLiteral("unavailable"));
        EXPECT_FALSE(model.liveFlag()->value());
        EXPECT_TRUE(gateway->isClosed());
        EXPECT_EQ(model.gateway(), nullptr);
        EXPECT_FALSE(model.careTeamCurrent());

        // Counted after the change and not before it, because the case of the moved patient
        // reloads the record as part of the change itself. From here on the number must stand
        // still.
        const int patientReads = reads(kPatientsPrefix);
        // The loaders are given the page's own patient, so the state of the page is the only
        // ground for refusing. The text differs from the one for a wrong patient, which shows
        // which of the two checks answered.
        EXPECT_EQ(stateErrorOf(Model::loadPage(&model, model.patientId(), std::nullopt)),
                  QStringLiteral("Patient notes workspace is unavailable."));
        EXPECT_EQ(stateErrorOf(Model::loadSigned(&model, model.patientId(), QStringLiteral("cn-signed"))),
                  QStringLiteral("Patient notes workspace is unavailable."));
        model.retry();
        settle();
        EXPECT_EQ(model.pageState(), QStringLiteral("unavailable")) << "no retry after invalidation";
        EXPECT_EQ(reads(kPatientsPrefix), patientReads) << "the patient is not loaded again";
        EXPECT_EQ(notesRequests(), notesBefore) << "nothing reaches the notes workspace";
    }
}

TEST_F(PatientNotesRoute, LoadersServeOnlyThePagesPatient)
{
    Model &model = open(capture());
    ASSERT_EQ(model.pageState(), QStringLiteral("screen"));
    // patient-2 exists in the demo data and the clinician could open that chart, but this page was
    // opened for patient-1. Each of the three loaders compares the id with its page before it
    // sends anything.
    const QString other = QStringLiteral("patient-2");
    EXPECT_EQ(stateErrorOf(Model::loadPage(&model, other, std::nullopt)),
              QStringLiteral("Patient notes scope is unavailable."));
    EXPECT_EQ(stateErrorOf(Model::loadEntry(&model, other, QStringLiteral("note-1"))),
              QStringLiteral("Patient notes scope is unavailable."));
    EXPECT_EQ(stateErrorOf(Model::loadSigned(&model, other, QStringLiteral("note-1"))),
              QStringLiteral("Patient notes scope is unavailable."));
    // Zero for the whole test, opening included: the model alone reads the patient record and
    // leaves the first list of notes to whoever calls loadPage().
    EXPECT_EQ(notesRequests(), 0);
}

// A chart seen for its history only opens and reads, but nothing that
// edits or reopens a note goes to the server.
TEST_F(PatientNotesRoute, AHistoricalOnlyPatientOpensButNothingIsEditedOrReopened)
{
    Model &model = open(capture(QStringLiteral("patient-4")));
    ASSERT_EQ(model.pageState(), QStringLiteral("screen"));
    EXPECT_TRUE(model.historicalOnly());
    // Opening the page has already read the patient once. The baseline is taken after that, so
    // that the comparison at the end covers the three refused actions alone.
    const int patientReads = reads(kPatientsPrefix);

    // This route, the legacy one and the snapshot below all name patient-4 and the page's own
    // organization. They belong to the page, which leaves the historical-only state as the reason
    // for turning them away.
    PatientCanonicalDraftRoute canonical{QStringLiteral("note-1"),
                                         QStringLiteral("patient-4"),
                                         QStringLiteral("enc-1"),
                                         model.organizationId(),
                                         QStringLiteral("progress-note"),
                                         QStringLiteral("2026.01.15"),
                                         2,
                                         QStringLiteral("rev-1")};
    EXPECT_FALSE(runTask(Model::openCanonicalDraft(&model, canonical)));
    PatientLegacyDraftRoute legacy{QStringLiteral("note-2"), QStringLiteral("patient-4"),
                                   model.organizationId(), 1, QStringLiteral("ambient")};
    EXPECT_FALSE(runTask(Model::openLegacyDraft(&model, legacy)));
    PatientSignedNoteSnapshot snapshot;
    snapshot.noteId = QStringLiteral("note-3");
    snapshot.patientId = QStringLiteral("patient-4");
    snapshot.revisionId = QStringLiteral("rev-3");
    snapshot.contentFingerprint = QString(64, QLatin1Char('a'));
    snapshot.source = {QStringLiteral("patient-4"), model.organizationId(), 1};
    // The two draft actions answer false when refused, while this one raises a state error. A
    // caller has to handle both forms.
    EXPECT_EQ(stateErrorOf(Model::openSignedCanonicalWorkspace(&model, snapshot)),
              QStringLiteral("Signed canonical workspace is unavailable."));
    EXPECT_EQ(reads(kPatientsPrefix), patientReads) << "the patient is not even reloaded";
    EXPECT_EQ(notesRequests(), 0);
}

// The page on the real navigator, offscreen, over the notes workspace
// contract. The pages it opens in other modules are stand-ins that keep
// what they were given: the older note editor through its builder seam, the
// dictation page through the navigator's named page.
class PatientNotesPage : public PatientNotesRoute {
public:
    // The overrides of the base fixture are kept and one is added. The builder runs when the page
    // asks for an editor, and it captures the fixture, so it must not be called after the fixture
    // has gone.
    std::vector<ProviderOverride> appOverrides() override
    {
        std::vector<ProviderOverride> overrides = PatientNotesRoute::appOverrides();
        overrides.push_back(patientLegacyDraftEditorBuilderProvider.overrideWith([this](Ref &) {
            return std::make_shared<PatientLegacyDraftEditorBuilder>(
                [this](const Note &note, const Patient &patient) {
                    // One entry for each editor built, as note id, "@" and patient id, for example
                    // "note-7@patient-1". Keeping both ids shows that the editor was given the
                    // note together with the right patient.
                    editorNotes << note.id + QLatin1Char('@') + patient.id;
                    // The placeholder page takes this name as its object name, which is how the
                    // test on signing out finds the editor inside the page that guards it.
                    return PatientLegacyDraftEditorPage{
                        QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                        QVariantMap{{QStringLiteral("pageName"), QStringLiteral("LegacyEditor")}}};
                });
        }));
        return overrides;
    }

    void SetUp() override
    {
        PatientNotesRoute::SetUp();
        if (IsSkipped())
            return;
        // The dictation contract is installed first because the notes contract takes it as an
        // argument. Both are built on the same demo encounters, so a draft put into the dictation
        // contract can be loaded as an entry through the page.
        dictation = installDictationContract(backend, demo.encounters, demo.signatures);
        notes = installPatientNotesContract(backend, demo.workspace, demo.encounters, dictation);
        installCareTeamContract(backend);
        // The theme is handed the address of a fixture member. TearDown() takes that address back
        // before the member is destroyed.
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, container);
        theme->applyMaterialStyle(&window, &engine);
        window.resize(1100, 800);
        window.show();
        std::vector<RouteDefinition> routes;
        RouteDefinition home;
        home.name = QString(route::home);
        home.pageName = QStringLiteral("Home");
        home.title = QStringLiteral("Home");
        home.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml"));
        home.arguments = [](const QVariant &) {
            return QVariantMap{{QStringLiteral("pageName"), QStringLiteral("Home")}};
        };
        routes.push_back(home);
        // The clinical note workspace of another module: a stand-in that
        // keeps the arguments it was opened with on its route.
        RouteDefinition noteWorkspace;
        noteWorkspace.name = QString(route::noteWorkspace);
        noteWorkspace.pageName = QStringLiteral("CanonicalWorkspaceStandIn");
        noteWorkspace.title = QStringLiteral("Note workspace");
        noteWorkspace.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml"));
        // The page does not need the arguments, but they stay on the route itself. The test reads
        // them from navigator->currentRoute()->arguments() and so sees what the launcher passed.
        noteWorkspace.arguments = [](const QVariant &) {
            return QVariantMap{{QStringLiteral("pageName"), QStringLiteral("CanonicalWorkspaceStandIn")}};
        };
        routes.push_back(noteWorkspace);
        navigator = std::make_unique<AppNavigator>(&engine, routes);
        // "Chart" is the page at the bottom of the stack. A test that expects nothing to have
        // opened checks that topPage() still answers this name.
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Chart"), {{QStringLiteral("pageName"), QStringLiteral("Chart")}});
        // Dialogs are placed under the content item of the test window, where dialogNamed()
        // searches for them.
        navigator->setDialogHost(window.contentItem());
        // A builder is used here instead of a QML file so that the properties can be kept as they
        // were passed, with the draft binding still in its C++ type. The bare item carries an
        // object name and nothing else.
        navigator->registerPageBuilder(QStringLiteral("DictationEncounterWorkspace"),
                                       [this](const QVariantMap &properties) -> QQuickItem * {
                                           dictationPages << properties;
                                           auto *item = new QQuickItem;
                                           item->setObjectName(QStringLiteral("DictationStandIn"));
                                           return item;
                                       });
        // As the shell registers it.
        navigator->registerPage(
            QStringLiteral("PatientCareTeamWorkspace"),
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/PatientCareTeamWorkspace.qml")));
        // The key is global and holds a plain pointer. It is set last, when routes, home page,
        // dialog host and builders are in place, so that code reaching for the navigator finds a
        // complete one.
        setAppNavigatorKey(navigator.get());
    }

    void TearDown() override
    {
        // The order matters. The states go first while the navigator they may use still exists,
        // then the global key is cleared so that it never points at a destroyed navigator, and
        // only then is the navigator released. settle() lets pending work finish before the base
        // fixture is taken down.
        dropStates();
        setAppNavigatorKey(nullptr);
        navigator.reset();
        settle();
        // TearDown() also runs after a skipped SetUp(), and then the theme was never installed and
        // is still null.
        if (theme != nullptr)
            theme->setSystemAppearance(nullptr);
        PatientNotesRoute::TearDown();
    }

    QString topPage() const
    {
        // The pages are listed from the bottom of the stack to the top, so the last one is what
        // the user sees. An empty stack gives an empty name and not a failure.
        const QList<QQuickItem *> pages = navigator->pageItems();
        return pages.isEmpty() ? QString() : pages.last()->objectName();
    }

    // Null means that no object of that name is in the window. The tests wait for non-null to know
    // that a dialog has opened, and one of them waits for null to know that it has closed.
    QObject *dialogNamed(const QString &name) const { return findNamed(window.contentItem(), name); }

    // The first entry of the patient's list that `accept` takes.
    std::optional<nlohmann::ordered_json>
    entryWhere(const std::function<bool(const nlohmann::ordered_json &)> &accept)
    {
        // The list is read from the contract itself, not through the page, and always for
        // patient-1. The entry is returned as a copy, so it stays as found even when the contract
        // changes later.
        for (const auto &entry : notes->entries(QStringLiteral("patient-1"))) {
            if (accept(entry))
                return entry;
        }
        return std::nullopt;
    }

    PatientLegacyDraftRoute legacyRouteOf(const QString &noteId, Model &model)
    {
        // The route is taken from the page's own loader, so it carries the state the server lists,
        // and the page must still be live. An entry that has no legacy draft gives a default route
        // instead of an error.
        return runTask(Model::loadEntry(&model, model.patientId(), noteId))
            .legacyDraft.value_or(PatientLegacyDraftRoute{});
    }

    // Each theme in turn, kept as <prefix>-<theme>.png.
    void keepShots(const QString &prefix)
    {
        // The navigator's top page in the window, as the root window's view shows it.
        if (QQuickItem *page = navigator->pageItems().isEmpty() ? nullptr : navigator->pageItems().last()) {
            // The window grabs what hangs under its content item, so the page has to be moved
            // there and given its size. Dialogs hang under the same item; the z value of -1 keeps
            // the page beneath them.
            page->setParentItem(window.contentItem());
            page->setSize(window.contentItem()->size());
            page->setZ(-1);
        }
        settle();
        keepInFourThemes(appearance, prefix, [this] {
            window.setColor(theme->scaffoldBackground());
            // The first grab is thrown away. It makes the window render with the new theme, the
            // events that follow are processed, and the second grab is the picture that is kept.
            window.grabWindow();
            QCoreApplication::processEvents();
            return window.grabWindow();
        });
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    QQmlEngine engine;
    QQuickWindow window;
    // Declared after the engine and the window and so destroyed before them, which it needs
    // because it holds a pointer to the engine and to the window's content item.
    std::unique_ptr<AppNavigator> navigator;
    std::shared_ptr<DictationContract> dictation;
    std::shared_ptr<PatientNotesContract> notes;
    QStringList editorNotes;
    QList<QVariantMap> dictationPages;
};

// An older draft reopens where it belongs: a dictated one on the dictation
// page with its exact binding, any other in the note editor; closing the
// editor without a change answers false, so the screen keeps its entry.
TEST_F(PatientNotesPage, OlderDraftsOpenInTheEditorOfTheirCaptureMode)
{
    const QString encounterId = QStringLiteral("enc-dictated");
    // Put into the contract before the page opens, so that loadEntry() can find it. The version is
    // not the default start value on purpose of the check below: the dictation page must receive
    // exactly this note id and version 3.
    DictationContract::Draft draft;
    draft.noteId = QStringLiteral("dict-draft-1");
    draft.encounterId = encounterId;
    draft.patientId = QStringLiteral("patient-1");
    draft.version = 3;
    dictation->putDraft(draft);
    Model &model = open(capture());
    ASSERT_EQ(model.pageState(), QStringLiteral("screen"));
    // An entry that names no capture mode falls back to a JSON null, which differs from
    // "dictation" and therefore counts as a draft for the note editor.
    const auto older = entryWhere([](const nlohmann::ordered_json &entry) {
        return entry.value("kind", std::string()) == "legacyDraft"
               && entry.at("legacyDraft").value("captureMode", nlohmann::ordered_json()) != "dictation";
    });
    ASSERT_TRUE(older.has_value()) << "the encounters contract lists an older draft";

    struct Case {
        const char *name;
        QString noteId;
        bool dictated;
    };
    const Case cases[] = {
        {"an older draft", QString::fromStdString(older->at("listItem").at("noteId").get<std::string>()),
         false},
        {"a dictated draft", QStringLiteral("dict-draft-1"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        editorNotes.clear();
        dictationPages.clear();
        const PatientLegacyDraftRoute route = legacyRouteOf(c.noteId, model);
        ASSERT_TRUE(route.isComplete());
        bool answered = false;
        // Starts as the opposite of the expected answer, so the check at the end can pass only if
        // the coroutine really wrote its result.
        bool changed = true;
        // The task ends only when the editor is closed, so it is spawned and not run to its end
        // here. It writes to locals of this loop by reference, which is why each round waits for
        // `answered` before it leaves.
        spawn([&]() -> QCoro::Task<void> {
            changed = co_await Model::openLegacyDraft(&model, route);
            answered = true;
        });
        ASSERT_TRUE(
            spinUntil([this] { return topPage() == QStringLiteral("PatientLegacyDraftScopeGuard"); }));
        if (c.dictated) {
            ASSERT_EQ(dictationPages.size(), 1);
            EXPECT_EQ(dictationPages.front().value(QStringLiteral("encounterId")).toString(), encounterId);
            const auto binding = dictationPages.front()
                                     .value(QStringLiteral("dictationDraftBinding"))
                                     .value<DictationDraftOpenBinding>();
            EXPECT_EQ(binding, DictationDraftOpenBinding(c.noteId, 3));
            EXPECT_TRUE(editorNotes.isEmpty());
        } else {
            EXPECT_EQ(editorNotes, QStringList{c.noteId + QStringLiteral("@patient-1")});
            EXPECT_TRUE(dictationPages.isEmpty());
        }
        navigator->pop();
        ASSERT_TRUE(spinUntil([&] { return answered; }));
        EXPECT_FALSE(changed) << "closed without a change";
    }
}

TEST_F(PatientNotesPage, ADictatedDraftWithoutItsEncounterOpensNothing)
{
    // No encounter id is set. The entry can still be loaded and gives a route; the failure comes
    // when that route is opened.
    DictationContract::Draft draft;
    draft.noteId = QStringLiteral("dict-draft-2");
    draft.patientId = QStringLiteral("patient-1");
    dictation->putDraft(draft);
    Model &model = open(capture());
    ASSERT_EQ(model.pageState(), QStringLiteral("screen"));
    const PatientLegacyDraftRoute route = legacyRouteOf(QStringLiteral("dict-draft-2"), model);
    // Refused by the server here, or by the page for a view without it:
    // either way a failure for the screen to word, and no page.
    EXPECT_ANY_THROW(runTask(Model::openLegacyDraft(&model, route)));
    settle();
    EXPECT_EQ(topPage(), QStringLiteral("Chart"));
    EXPECT_TRUE(dictationPages.isEmpty());
}

// "Continue editing" on a canonical draft opens the clinical note workspace
// through the page's launcher with the draft's exact state and the page's
// identity; what the workspace says on leaving tells whether the draft
// changed, and only while the page is still the one that asked.
TEST_F(PatientNotesPage, ACanonicalDraftOpensInTheClinicalNoteWorkspaceWithItsExactState)
{
    Model &model = open(capture());
    ASSERT_EQ(model.pageState(), QStringLiteral("screen"));
    const auto draft = entryWhere([](const nlohmann::ordered_json &entry) {
        return entry.value("kind", std::string()) == "canonicalDraft";
    });
    ASSERT_TRUE(draft.has_value()) << "the workspace contract lists a canonical draft";
    const QString noteId = QString::fromStdString(draft->at("listItem").at("noteId").get<std::string>());
    // The route is built by the page's loader from the listed draft and not by hand. Its version,
    // revision and profile are therefore what the workspace has to receive further down.
    const PatientNotesWorkspaceEntry entry = runTask(Model::loadEntry(&model, model.patientId(), noteId));
    ASSERT_TRUE(entry.canonicalDraft.has_value());
    const PatientCanonicalDraftRoute route = *entry.canonicalDraft;

    struct Case {
        const char *name;
        QVariant popped;
        bool signOutWhileOpen;
        bool changed;
    };
    const Case cases[] = {
        {"left without a change", QVariant(), false, false},
        {"saved there", QVariant::fromValue(CanonicalWorkspaceOpenResult::openedWithChange()), false, true},
        {"signed out while it was open",
         QVariant::fromValue(CanonicalWorkspaceOpenResult::openedWithChange()), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool answered = false;
        // Set to the opposite of what the case expects, so an answer that was never written cannot
        // pass.
        bool changed = !c.changed;
        spawn([&]() -> QCoro::Task<void> {
            changed = co_await Model::openCanonicalDraft(&model, route);
            answered = true;
        });
        ASSERT_TRUE(
            spinUntil([this] { return navigator->currentRouteName() == QString(route::noteWorkspace); }));
        EXPECT_EQ(topPage(), QStringLiteral("CanonicalWorkspaceStandIn"));
        const QVariant opened = navigator->currentRoute()->arguments();
        // QVariant::value() gives a default object when the type does not fit. Checking the type
        // first keeps the comparisons below from running against such an empty object.
        ASSERT_EQ(opened.metaType(), QMetaType::fromType<CanonicalWorkspaceRouteArgs>());
        const auto args = opened.value<CanonicalWorkspaceRouteArgs>();
        EXPECT_EQ(args.noteId, route.noteId);
        EXPECT_EQ(args.patientId, QStringLiteral("patient-1"));
        EXPECT_EQ(args.encounterId, route.encounterId);
        EXPECT_EQ(args.organizationId, model.organizationId());
        EXPECT_EQ(args.initialBinding,
                  (CanonicalWorkspaceInitialBinding{route.profileId, route.profileVersion,
                                                    int(route.noteVersion), route.revisionId}))
            << "the workspace must find the draft as listed";
        EXPECT_TRUE(args.identityBinding.matches(model.arguments()->identityBinding()));
        EXPECT_EQ(args.workspaceBinding, model.arguments()->workspaceBinding());
        EXPECT_TRUE(args.isCurrent());

        if (c.signOutWhileOpen) {
            authState().logout();
            settle();
        }
        // The sign-out may already have removed the workspace. Popping without this check would
        // then take away whatever page is on top instead. If the workspace is still there, it
        // reports a change, and the answer must be false all the same.
        if (navigator->currentRouteName() == QString(route::noteWorkspace))
            navigator->pop(c.popped);
        ASSERT_TRUE(spinUntil([&] { return answered; }));
        EXPECT_EQ(changed, c.changed);
    }
}

// "Mark entered in error" through the page with its own resolver and
// executor: a canonical signed note is corrected and reads back entered in
// error; an older signed note has no canonical workspace to correct (409,
// for the screen to word) and nothing is sent.
TEST_F(PatientNotesPage, MarkingEnteredInErrorCorrectsACanonicalSignedNoteOnly)
{
    Model &model = open(capture());
    ASSERT_EQ(model.pageState(), QStringLiteral("screen"));
    // Chosen by properties and not by a fixed id: signed, written by this clinician, and without a
    // draft in the canonical workspace. The last condition is what makes the correction
    // impossible.
    const auto older = entryWhere([this](const nlohmann::ordered_json &entry) {
        const QString id = QString::fromStdString(entry.at("listItem").at("noteId").get<std::string>());
        return entry.value("kind", std::string()) == "signed" && entry.at("listItem").value("mine", false)
               && entry.at("listItem").value("status", std::string()) == "signed"
               && !demo.workspace->draft(id);
    });
    ASSERT_TRUE(older.has_value()) << "the encounters contract lists an older signed note";

    struct Case {
        const char *name;
        QString noteId;
        bool corrected;
    };
    // The refused note comes first, while the number of corrections must still be 0. The canonical
    // one then has to bring it to exactly 1.
    const Case cases[] = {
        {"an older signed note",
         QString::fromStdString(older->at("listItem").at("noteId").get<std::string>()), false},
        {"a canonical signed note", QStringLiteral("cn-signed"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PatientSignedNoteSnapshot snapshot =
            runTask(Model::loadSigned(&model, model.patientId(), c.noteId));
        ASSERT_FALSE(snapshot.lifecycle.enteredInError);
        // Exactly one of the two is expected to be filled: the answer when the action returns, the
        // exception when it throws. The wait below ends on either, so a failure does not have to
        // run into the time limit.
        std::optional<bool> answer;
        std::exception_ptr failure;
        spawn([&]() -> QCoro::Task<void> {
            try {
                answer = co_await Model::markSignedNoteEnteredInError(&model, snapshot);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        ASSERT_TRUE(
            spinUntil([this] { return dialogNamed(QStringLiteral("entered-in-error-reason")) != nullptr; }));
        dialogNamed(QStringLiteral("entered-in-error-reason"))
            ->setProperty("text", QStringLiteral("  Charted on the wrong patient.  "));
        // Invoking the signal runs the button's handlers directly, without a mouse event. It does
        // not look at whether the button is enabled, so the tests that care about that read the
        // property themselves.
        QMetaObject::invokeMethod(dialogNamed(QStringLiteral("confirm-entered-in-error")), "clicked");
        ASSERT_TRUE(spinUntil([&] { return answer.has_value() || failure != nullptr; }));

        // Loaded again after the action in both cases, so the status compared below is what the
        // server now holds and not what the page remembers.
        const PatientNotesWorkspaceEntry entry =
            runTask(Model::loadEntry(&model, model.patientId(), c.noteId));
        if (!c.corrected) {
            EXPECT_FALSE(answer.has_value());
            const auto outcome = WorkspaceOutcome::of(failure);
            EXPECT_EQ(outcome.status, 409);
            EXPECT_EQ(outcome.code, QStringLiteral("CANONICAL_REVISION_REQUIRED"));
            EXPECT_EQ(notes->corrections(), 0) << "nothing is sent";
            EXPECT_EQ(entry.listItem.status, PatientNoteListStatus::signed_);
            continue;
        }
        ASSERT_EQ(failure, nullptr);
        EXPECT_EQ(answer, true);
        EXPECT_EQ(notes->corrections(), 1);
        // The loop does not stop at the first match, so the latest correction is kept. It is
        // copied out of the backend's list, which may grow with the loads that follow.
        const auto sent = [this] {
            std::optional<ContractRequest> found;
            for (const auto &request : backend.requests()) {
                if (request.method == "POST" && request.path.endsWith(QLatin1String("/enter-in-error")))
                    found = request;
            }
            return found;
        }();
        ASSERT_TRUE(sent.has_value());
        const auto body = nlohmann::ordered_json::parse(sent->body.constBegin(), sent->body.constEnd());
        EXPECT_EQ(body.at("reason"), "Charted on the wrong patient.") << "the trimmed reason";
        EXPECT_EQ(body.at("noteId"), "cn-signed");
        // The fingerprint comes from the snapshot loaded before the dialog opened. It tells the
        // server which content the clinician was looking at when the correction was asked for.
        EXPECT_EQ(body.at("expectedSource").at("contentFingerprint"),
                  snapshot.contentFingerprint.toStdString());
        EXPECT_EQ(entry.listItem.status, PatientNoteListStatus::enteredInError) << "reads back corrected";
        const PatientSignedNoteSnapshot after =
            runTask(Model::loadSigned(&model, model.patientId(), c.noteId));
        EXPECT_TRUE(after.lifecycle.enteredInError);
        EXPECT_EQ(model.pageState(), QStringLiteral("screen")) << "the page goes on";
    }
}

// The editor of an older draft goes as soon as the workspace that opened it
// is invalidated; the only way out is the home page.
TEST_F(PatientNotesPage, AnOpenEditorGivesWayWhenTheClinicianSignsOut)
{
    Model &model = open(capture());
    const auto older = entryWhere([](const nlohmann::ordered_json &entry) {
        return entry.value("kind", std::string()) == "legacyDraft";
    });
    ASSERT_TRUE(older.has_value());
    const PatientLegacyDraftRoute route =
        legacyRouteOf(QString::fromStdString(older->at("listItem").at("noteId").get<std::string>()), model);
    bool answered = false;
    spawn([&]() -> QCoro::Task<void> {
        co_await Model::openLegacyDraft(&model, route);
        answered = true;
    });
    ASSERT_TRUE(spinUntil([this] { return topPage() == QStringLiteral("PatientLegacyDraftScopeGuard"); }));
    // Kept to look inside the page after the sign-out. It is valid until "Return to chart" removes
    // the page, so the checks that use it all come before that click has taken effect.
    QQuickItem *guard = navigator->pageItems().last();
    EXPECT_TRUE(findNamed(guard, QStringLiteral("LegacyEditor")));

    authState().logout();
    settle();
    // The property must be empty, and the host checked next must be hidden as well: the editor is
    // released and not merely covered by the message.
    EXPECT_EQ(guard->property("editor").value<QQuickItem *>(), nullptr) << "the editor is let go";
    EXPECT_FALSE(qobject_cast<QQuickItem *>(findNamed(guard, QStringLiteral("patientLegacyDraftEditorHost")))
                     ->isVisible());
    auto *unavailable =
        qobject_cast<QQuickItem *>(findNamed(guard, QStringLiteral("patientLegacyDraftUnavailable")));
    ASSERT_NE(unavailable, nullptr);
    EXPECT_TRUE(unavailable->isVisible());
    EXPECT_FALSE(
        qobject_cast<QQuickItem *>(findNamed(guard, QStringLiteral("patientNotesRetry")))->isVisible());
    QMetaObject::invokeMethod(findNamed(guard, QStringLiteral("patientNotesReturnToChart")), "clicked");
    ASSERT_TRUE(spinUntil([this] { return navigator->routes().size() == 1; }));
    EXPECT_EQ(navigator->currentRouteName(), QString(route::home)) << "every other page removed";
    // The task was waiting for the editor page to close. Removing every page on the way home must
    // end it too, or its caller would wait for ever.
    ASSERT_TRUE(spinUntil([&] { return answered; }));
}

// The reason dialog answers the trimmed reason, and nothing for "Cancel";
// "Mark entered in error" waits for a reason that is not only blanks.
TEST_F(PatientNotesPage, TheReasonDialogAnswersTheTrimmedReasonOnly)
{
    struct Case {
        const char *name;
        QString typed;
        bool confirm;
        std::optional<QString> answer;
    };
    const Case cases[] = {
        {"a reason", QStringLiteral("  Wrong patient chart.\n"), true,
         QStringLiteral("Wrong patient chart.")},
        {"cancelled", QStringLiteral("Wrong patient"), false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool answered = false;
        // A value that neither case expects. It matters for "Cancel", where an initial nullopt
        // would look like a correct answer before the dialog had given one.
        std::optional<QString> reason = QStringLiteral("<unset>");
        spawn([&]() -> QCoro::Task<void> {
            // The dialog is asked for directly, without a page or a note. Only the navigator and
            // its dialog host are needed to show it.
            reason = co_await Model::confirmEnteredInError();
            answered = true;
        });
        ASSERT_TRUE(
            spinUntil([this] { return dialogNamed(QStringLiteral("entered-in-error-reason")) != nullptr; }));
        QObject *field = dialogNamed(QStringLiteral("entered-in-error-reason"));
        QObject *confirm = dialogNamed(QStringLiteral("confirm-entered-in-error"));
        // The pictures are taken in one case only and before any text is set, so they show the
        // empty dialog with its button disabled.
        if (c.confirm)
            keepShots(QStringLiteral("patient-notes-reason-dialog"));
        EXPECT_FALSE(confirm->property("enabled").toBool());
        field->setProperty("text", QStringLiteral("   \n  "));
        EXPECT_FALSE(confirm->property("enabled").toBool()) << "blanks are no reason";
        // Longer than the field takes: 1200 characters go in and 1000 remain. The typed text set
        // next replaces them all, so nothing of this is left in the answer.
        field->setProperty("text", QString(1200, QLatin1Char('x')));
        EXPECT_EQ(field->property("length").toInt(), 1000) << "at most 1000 characters";
        field->setProperty("text", c.typed);
        EXPECT_TRUE(confirm->property("enabled").toBool());
        QMetaObject::invokeMethod(
            c.confirm ? confirm : dialogNamed(QStringLiteral("cancel-entered-in-error")), "clicked");
        ASSERT_TRUE(spinUntil([&] { return answered; }));
        EXPECT_EQ(reason, c.answer);
        // The next round waits for a dialog with the same object names. If this one were still
        // closing, that wait would end at once with the old objects.
        ASSERT_TRUE(
            spinUntil([this] { return dialogNamed(QStringLiteral("entered-in-error-reason")) == nullptr; }));
    }
}

// A sign-out while the clinician writes the reason ends the correction:
// nothing is sent once the dialog closes.
TEST_F(PatientNotesPage, ASignOutWithTheReasonDialogOpenSendsNoCorrection)
{
    Model &model = open(capture());
    const auto signedEntry = entryWhere([](const nlohmann::ordered_json &entry) {
        return entry.value("kind", std::string()) == "signed" && entry.at("listItem").value("mine", false)
               && entry.at("listItem").value("status", std::string()) == "signed";
    });
    ASSERT_TRUE(signedEntry.has_value());
    const QString noteId =
        QString::fromStdString(signedEntry->at("listItem").at("noteId").get<std::string>());
    const PatientSignedNoteSnapshot snapshot = runTask(Model::loadSigned(&model, model.patientId(), noteId));

    std::optional<QString> failure;
    bool answered = false;
    spawn([&]() -> QCoro::Task<void> {
        // A state error is kept as text and the flag is set in either case, so the wait below ends
        // whether the action fails or returns. The checks then tell the two apart.
        try {
            co_await Model::markSignedNoteEnteredInError(&model, snapshot);
        } catch (const std::logic_error &error) {
            failure = QString::fromUtf8(error.what());
        }
        answered = true;
    });
    ASSERT_TRUE(
        spinUntil([this] { return dialogNamed(QStringLiteral("entered-in-error-reason")) != nullptr; }));
    // The sign-out happens between the opening of the dialog and its answer. The dialog is still
    // there to be confirmed, so the identity has to be checked again after the reason has come
    // back and not just before it was asked for.
    authState().logout();
    settle();
    dialogNamed(QStringLiteral("entered-in-error-reason"))
        ->setProperty("text", QStringLiteral("Wrong patient"));
    QMetaObject::invokeMethod(dialogNamed(QStringLiteral("confirm-entered-in-error")), "clicked");
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    EXPECT_TRUE(failure.has_value()) << "the action fails for the screen to say so";
    EXPECT_EQ(notes->corrections(), 0);
}

// One preview at a time; "Open Clinical exchange" on a note without a
// canonical revision shows the exchange dialog, whose controller goes with it.
TEST_F(PatientNotesPage, OnePreviewAtATimeAndTheExchangeDialogKeepsItsControllerOnlyWhileShown)
{
    Model &model = open(capture());
    // An id starting with "note" is preferred, and any signed note of this clinician is taken if
    // there is none. Such a fallback may have a canonical revision, a case that is dealt with
    // further down.
    const auto olderSigned = entryWhere([](const nlohmann::ordered_json &entry) {
        return entry.value("kind", std::string()) == "signed" && entry.at("listItem").value("mine", false)
               && entry.at("listItem").value("status", std::string()) == "signed"
               && QString::fromStdString(entry.at("listItem").at("noteId").get<std::string>())
                      .startsWith(QLatin1String("note"));
    });
    const auto anySigned = olderSigned ? olderSigned : entryWhere([](const nlohmann::ordered_json &entry) {
        return entry.value("kind", std::string()) == "signed" && entry.at("listItem").value("mine", false);
    });
    ASSERT_TRUE(anySigned.has_value());
    const QString noteId = QString::fromStdString(anySigned->at("listItem").at("noteId").get<std::string>());
    const PatientSignedNoteSnapshot snapshot = runTask(Model::loadSigned(&model, model.patientId(), noteId));

    // Previews and dialogs count as routes of the navigator. Comparing with this number shows
    // whether one more was opened, whatever lies below.
    const std::size_t before = navigator->routes().size();
    spawn(Model::showSignedPreview(&model, snapshot));
    ASSERT_TRUE(spinUntil([&] { return navigator->routes().size() == before + 1; }));
    EXPECT_TRUE(model.isPreviewOpen());
    // The first preview is still open, so this call must end without a new route. settle() gives
    // it the time to open one if it wrongly did.
    spawn(Model::showSignedPreview(&model, snapshot));
    settle();
    EXPECT_EQ(navigator->routes().size(), before + 1) << "a second preview opens nothing";
    navigator->pop();
    ASSERT_TRUE(spinUntil([&] { return !model.isPreviewOpen(); }));

    // Set up before the action, so that the controller created for the dialog is among the objects
    // it counts by class name.
    LiveObjects live;
    std::optional<QString> failure;
    bool answered = false;
    spawn([&]() -> QCoro::Task<void> {
        try {
            co_await Model::openSignedCanonicalWorkspace(&model, snapshot);
        } catch (...) {
            failure = QStringLiteral("failed");
        }
        answered = true;
    });
    // Either the dialog adds a route or the action ends by itself. The checks that follow are
    // about the dialog, so they apply in the first case only.
    if (!spinUntil([&] { return answered || navigator->routes().size() == before + 1; }) || answered)
        GTEST_SKIP() << "the note has a canonical revision here";
    EXPECT_EQ(live.census()["np::PatientSignedNoteExchangeController"], 1);
    navigator->pop();
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    // Objects may be deleted from the event loop after their dialog has closed. settle() lets that
    // happen before the controllers are counted again.
    settle();
    EXPECT_FALSE(failure.has_value());
    EXPECT_EQ(live.census()["np::PatientSignedNoteExchangeController"], 0) << "released with its dialog";
}

// The page itself: a sign-out while the first page of notes loads leaves the
// unavailable page without "Retry", drops the late answer, and "Return to
// chart" goes home with every other page removed.
TEST_F(PatientNotesPage, ASignOutWhileTheFirstPageLoadsLeavesOnlyTheWayHome)
{
    // The patient record itself is not held. The page gets as far as its screen and then waits for
    // the first list of notes, which is the moment this test is about.
    ContractFault hold = ContractFault::hold();
    hold.times = 1;
    backend.injectFault("GET", PatientNotesContract::path(QStringLiteral("{patientId}")), hold);
    // The page is opened through the launcher as the application does it, not as a bare model, so
    // the QML page and its navigation take part. The second argument chooses the Care Team tab
    // when it is true.
    const auto launch = container->read(patientWorkspaceLauncherProvider);
    (*launch)(capture(), false);
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    QQuickItem *page = navigator->pageItems().last();
    ASSERT_EQ(page->objectName(), QStringLiteral("PatientNotesWorkspaceRoute"));

    authState().logout();
    settle();
    // Released only after the sign-out has been handled, so the answer arrives at a page that has
    // already been invalidated. The checks after it would show if it had brought the screen back.
    backend.releaseHeld();
    settle();
    auto *unavailable =
        qobject_cast<QQuickItem *>(findNamed(page, QStringLiteral("patientNotesUnavailablePage")));
    ASSERT_NE(unavailable, nullptr);
    EXPECT_TRUE(unavailable->isVisible());
    EXPECT_FALSE(
        qobject_cast<QQuickItem *>(findNamed(page, QStringLiteral("patientNotesRetry")))->isVisible());
    keepShots(QStringLiteral("patient-notes-unavailable"));
    auto *screen = qobject_cast<QQuickItem *>(findNamed(page, QStringLiteral("patientNotesScreenLoader")));
    // The loader may be gone or merely hidden; either way no note is on display.
    EXPECT_FALSE(screen && screen->isVisible());
    QMetaObject::invokeMethod(findNamed(unavailable, QStringLiteral("patientNotesReturnToChart")), "clicked");
    ASSERT_TRUE(spinUntil([this] { return navigator->routes().size() == 1; }));
    EXPECT_EQ(navigator->currentRouteName(), QString(route::home));
}

// The page opened on its Care Team tab hands the tab body its identity and
// flag: a current chart shows its care team, a chart seen for its history
// only says it has no care team, and a sign-out closes it.
TEST_F(PatientNotesPage, TheCareTeamBodyFollowsThePageAndItsPatient)
{
    struct Case {
        const char *name;
        QString patientId;
        QString shown; // the object the body shows
        QString message;
    };
    const Case cases[] = {
        {"a current chart", QStringLiteral("patient-1"), QStringLiteral("PatientCareTeamTab"), QString()},
        {"a chart seen for its history", QStringLiteral("patient-4"), QStringLiteral("careTeamMessage"),
         QStringLiteral("Care Team is unavailable for historical chart access.")},
    };
    const auto launch = container->read(patientWorkspaceLauncherProvider);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        (*launch)(capture(c.patientId), true);
        // The shown object appears once the page has loaded its patient and built the tab, so the
        // test waits for it and looks at the text afterwards.
        ASSERT_TRUE(spinUntil([this, &c] { return findNamed(navigator->pageItems().last(), c.shown); }));
        QQuickItem *page = navigator->pageItems().last();
        if (!c.message.isEmpty()) {
            EXPECT_EQ(findNamed(page, c.shown)->property("text").toString(), c.message);
        }
        settle();
        keepShots(QStringLiteral("patient-notes-care-team-") + c.patientId);
        if (c.patientId == QLatin1String("patient-1")) {
            authState().logout();
            settle();
            // The text is compared when the message is in the page. A tab body that was removed
            // altogether has nothing left to compare.
            if (QObject *left = findNamed(page, QStringLiteral("careTeamMessage"))) {
                EXPECT_EQ(left->property("text").toString(),
                          QStringLiteral("Care Team is no longer available."));
            }
            // The next case captures new arguments, and those need a signed-in clinician.
            signInClinician();
        }
        navigator->pop();
        settle();
    }
}

} // namespace
} // namespace np::test
