#include "chart_fixture.h"

#include "app/chart/patient_detail_view_model.h"
#include "app/patient_notes/patient_notes_route_seams.h"
#include "app/ui/format_dob.h"
#include "app/ui/screen_wake_coordinator.h"
#include "app/ui/screen_wake_service.h"
#include "app/ui/theme.h"
#include "foundation/provider_container.h"
#include "platform/settings_preference_store.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/four_themes.h"
#include "tests/support/recording_screen_wake_lock.h"

#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_ChartPlugin)

namespace np::test {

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
    std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
    for (QQuickItem *row : rows)
        names << accessibleName(row);
    return names;
}

namespace {

using Chart = SignedInChartTest;

const QString kEncountersOfPatient1 = QStringLiteral("/api/v2/encounters/patient/patient-1");
const QString kNotesOfPatient1 = QStringLiteral("/api/v2/notes/patient/patient-1");

void click(QQuickWindow &window, QQuickItem *item)
{
    ASSERT_NE(item, nullptr);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
}

TEST_F(Chart, ShowsThePatientTheirOpenEncountersAndTheirNotes)
{
    const PatientDetailArgs args = argsFor(QStringLiteral("patient-1"));
    ASSERT_NE(openScreen(args), nullptr);
    EXPECT_TRUE(loading()) << "the progress shows until both lists are in";
    ASSERT_TRUE(waitUntilLoaded());

    EXPECT_EQ(text("patientDetailName"), args.patient.displayName());
    EXPECT_EQ(text("pageTitle"), args.patient.displayName());
    EXPECT_EQ(text("patientDetailDob"), QStringLiteral("DOB: ") + formatDob(args.patient.dob));
    EXPECT_FALSE(shown("patientDetailRestricted"));
    EXPECT_FALSE(shown("patientDetailError"));
    EXPECT_FALSE(shown("patientDetailRetry"));
    const QString encounterDate =
        QDateTime::fromString(QStringLiteral("2026-01-05T09:00:00.000Z"), Qt::ISODateWithMs)
            .toLocalTime()
            .toString(QStringLiteral("MM/dd/yyyy"));
    EXPECT_EQ(rowNames("openEncountersList"),
              QStringList{QStringLiteral("Office visit, %1, Follow-up, Clinic A, Open").arg(encounterDate)});
    EXPECT_EQ(rowNames("patientNotesList"),
              (QStringList{QStringLiteral("Progress note, %1, Draft").arg(encounterDate),
                           QStringLiteral("Progress note, %1, Signed").arg(encounterDate)}));
    EXPECT_FALSE(shown("noOpenEncounters"));
    EXPECT_FALSE(shown("noPatientNotes"));
    EXPECT_EQ(requestsFor(kEncountersOfPatient1), 1);
    EXPECT_EQ(requestsFor(kNotesOfPatient1), 1);
}

TEST_F(Chart, ListsAnEncounterAsOpenOnlyWhileItIsOpenOrInProgress)
{
    backend.injectFault(
        "GET", QStringLiteral("/api/v2/encounters/patient/{patientId}"),
        ContractFault::rewritten([](ContractReply &reply) {
            Json body = Json::parse(reply.body.toStdString());
            const Json open = body["data"][0];
            const char *const statuses[] = {"in-progress", "closed", "Open", "", "in_progress"};
            for (const char *status : statuses) {
                Json other = open;
                other["id"] = std::string("enc-") + (*status ? status : "blank");
                other["status"] = status;
                other["type"] = std::string("visit ") + status;
                body["data"].push_back(other);
            }
            reply.body = QByteArray::fromStdString(body.dump());
        }));
    ASSERT_NE(openScreen(argsFor(QStringLiteral("patient-1"))), nullptr);
    ASSERT_TRUE(waitUntilLoaded());
    const QStringList names = rowNames("openEncountersList");
    ASSERT_EQ(names.size(), 2) << names.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(names[0].startsWith(QLatin1String("Office visit,")));
    EXPECT_TRUE(names[1].startsWith(QLatin1String("Visit in progress,")));
    EXPECT_TRUE(names[1].endsWith(QLatin1String(", In progress")));
}

TEST_F(Chart, ARestrictedPatientsChartSaysSoAndShowsWhatIsThere)
{
    const PatientDetailArgs args = argsFor(QStringLiteral("patient-4"));
    ASSERT_TRUE(args.patient.isAccessRestricted());
    ASSERT_NE(openScreen(args), nullptr);
    ASSERT_TRUE(waitUntilLoaded());
    EXPECT_TRUE(shown("patientDetailRestricted"));
    EXPECT_EQ(accessibleName(find("patientDetailRestricted")),
              QStringLiteral("Access to this chart is restricted."));
    EXPECT_EQ(rowNames("openEncountersList"), QStringList()) << "its one encounter is closed";
    EXPECT_TRUE(shown("noOpenEncounters"));
    EXPECT_EQ(text("noOpenEncounters"), QStringLiteral("No open encounters."));
    EXPECT_EQ(rowNames("patientNotesList").size(), 1);
    EXPECT_FALSE(shown("noPatientNotes"));
}

TEST_F(Chart, AFailureShowsItsSentenceAndRetryLoadsAgain)
{
    backend.injectFault("GET", kNotesOfPatient1,
                        ContractFault::status(500, R"({"message":"db down"})").once());
    ASSERT_NE(openScreen(argsFor(QStringLiteral("patient-1"))), nullptr);
    ASSERT_TRUE(waitUntilLoaded());
    ASSERT_TRUE(shown("patientDetailError"));
    EXPECT_EQ(text("patientDetailError"), QStringLiteral("Failed to load notes (500). Please try again."))
        << "the status only: the server's words never reach the screen";
    EXPECT_TRUE(shown("patientDetailRetry"));
    EXPECT_EQ(rowNames("openEncountersList").size(), 1) << "the encounters load on their own";
    EXPECT_FALSE(shown("noPatientNotes"));

    click(window, find("patientDetailRetry"));
    ASSERT_TRUE(waitUntilLoaded());
    EXPECT_FALSE(shown("patientDetailError"));
    EXPECT_FALSE(shown("patientDetailRetry"));
    EXPECT_EQ(rowNames("openEncountersList").size(), 1);
    EXPECT_EQ(rowNames("patientNotesList").size(), 2);
    EXPECT_EQ(requestsFor(kEncountersOfPatient1), 2);
    EXPECT_EQ(requestsFor(kNotesOfPatient1), 2);
}

// A list the chart cannot read is a failure with its retry, never an empty
// list: "No open encounters." beside an open one sends the clinician to
// start a second.
TEST_F(Chart, AnUnreadableListIsAFailureWithItsRetryNeverAnEmptyList)
{
    using Bend = ContractFault::ListBend;
    const QString encounters = QStringLiteral("/api/v2/encounters/patient/{patientId}");
    const QString notes = QStringLiteral("/api/v2/notes/patient/{patientId}");
    const QString format = QStringLiteral("Invalid data format. Please try again.");
    const QString notesFailed = QStringLiteral("Failed to load notes. Please try again.");
    const struct {
        const char *name;
        QString route;
        ContractFault fault;
        QString sentence;
    } cases[] = {
        {"encounters of the wrong type", encounters, ContractFault::bentList("/data", Bend::WrongMembers),
         format},
        {"encounters not a list", encounters, ContractFault::bentList("/data", Bend::NotAList), format},
        {"encounters without success", encounters, ContractFault::rewritten([](ContractReply &reply) {
             Json body = Json::parse(reply.body.toStdString());
             body["success"] = "true";
             reply.body = QByteArray::fromStdString(body.dump());
         }),
         format},
        {"notes of the wrong type", notes, ContractFault::bentList("", Bend::WrongMembers), notesFailed},
        {"notes not a list", notes, ContractFault::bentList("", Bend::NotAList), notesFailed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearFaults();
        backend.injectFault("GET", c.route, c.fault.once());
        const PatientDetailArgs args = argsFor(QStringLiteral("patient-1"));
        ASSERT_NE(openScreen(args), nullptr);
        ASSERT_TRUE(waitUntilLoaded());
        auto *model = screen->findChild<PatientDetailViewModel *>();
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->errorText(), c.sentence);
        // The unreadable list stays empty; the other list loads on its own.
        EXPECT_TRUE(c.route == encounters ? model->openEncounters().isEmpty() : model->notes().isEmpty());
        EXPECT_TRUE(shown("patientDetailError"));
        EXPECT_EQ(text("patientDetailError"), c.sentence);
        EXPECT_TRUE(shown("patientDetailRetry"));
        EXPECT_FALSE(shown("noOpenEncounters"));
        EXPECT_FALSE(shown("noPatientNotes"));
        keepScreenshot(window.grabWindow(),
                       QStringLiteral("chart-unreadable-") + QString::fromLatin1(c.name).replace(u' ', u'-'));

        click(window, find("patientDetailRetry"));
        ASSERT_TRUE(waitUntilLoaded());
        EXPECT_EQ(model->errorText(), QString());
        EXPECT_FALSE(shown("patientDetailError"));
        EXPECT_FALSE(shown("patientDetailRetry"));
        EXPECT_EQ(rowNames("openEncountersList").size(), 1);
        EXPECT_EQ(rowNames("patientNotesList").size(), 2);
        delete screen.data();
        settle();
        ASSERT_FALSE(container->exists(patientDetailProvider(args))) << "the next case loads afresh";
    }
}

// Holds the reply of `path`, changes who is signed in, then lets it through.
void holdAndSignOut(Chart &test, const QString &path)
{
    test.backend.injectFault("GET", path, ContractFault::hold().once());
    ASSERT_NE(test.openScreen(test.argsFor(QStringLiteral("patient-1"))), nullptr);
    ASSERT_TRUE(test.backend.waitForHeld(1));
    AuthService::clearAuth();
    test.backend.releaseHeld();
    test.settle();
}

void expectReplyDroppedAfterIdentityChange(Chart &test, const QString &path)
{
    holdAndSignOut(test, path);
    EXPECT_TRUE(test.loading()) << "neither lists nor an error from a reply that is no longer anyone's";
    EXPECT_FALSE(test.shown("patientDetailError"));
    EXPECT_EQ(test.rowNames("patientNotesList"), QStringList());
}

// The chart state loads beside the encounters, so only the encounter list
// is the held reply's to fill.
TEST_F(Chart, AnEncounterReplyForAnotherIdentityIsDropped)
{
    holdAndSignOut(*this, kEncountersOfPatient1);
    EXPECT_TRUE(loading()) << "the encounter list never arrived";
    EXPECT_EQ(rowNames("openEncountersList"), QStringList());
}

TEST_F(Chart, ANotesReplyForAnotherIdentityIsDropped)
{
    expectReplyDroppedAfterIdentityChange(*this, kNotesOfPatient1);
}

TEST_F(Chart, TheChartIsReleasedWithItsLastScreenAndMadeAgainForTheNext)
{
    const PatientDetailArgs args = argsFor(QStringLiteral("patient-1"));
    ASSERT_NE(openScreen(args), nullptr);
    ASSERT_TRUE(waitUntilLoaded());
    const PatientDetailNotifier *first = container->read(patientDetailProvider(args)).get();
    ASSERT_TRUE(container->exists(patientDetailProvider(args)));

    // A second screen with the same arguments shares it.
    QPointer<QQuickItem> firstScreen = screen;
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

    auto watch = container->watch(patientDetailProvider(args));
    const auto second = container->read(patientDetailProvider(args));
    ASSERT_TRUE(spinUntil([&second] { return second->state().clinicalSummary.has_value(); }));
    EXPECT_EQ(second->state().notes.size(), 2);
    EXPECT_EQ(requestsFor(kNotesOfPatient1), 2) << "a new chart loads afresh";
}

// The chart drawn in the theme's style, with a screen wake coordinator of
// its own over a recording platform lock.
class ChartWakeLock : public Chart {
protected:
    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        Chart::SetUp();
        if (IsSkipped())
            return;
        theme->applyMaterialStyle(&window, &engine);
        preferences = std::make_unique<SettingsPreferenceStore>(m_dir.filePath(QStringLiteral("wake.ini")));
        wake = std::make_unique<ScreenWakeScope>(lock, *preferences);
    }

    void TearDown() override
    {
        Chart::TearDown();
        wake.reset();
        theme->setSystemAppearance(nullptr);
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    RecordingScreenWakeLock lock;
    std::unique_ptr<SettingsPreferenceStore> preferences;
    std::unique_ptr<ScreenWakeScope> wake;
};

TEST_F(ChartWakeLock, TheAppBarsSwitchKeepsTheScreenAwakeAndLetsItSleep)
{
    ASSERT_NE(openScreen(argsFor(QStringLiteral("patient-1"))), nullptr);
    ASSERT_TRUE(waitUntilLoaded());
    QQuickItem *toggle = find("patientDetailWakeLock");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(accessibleName(toggle), QStringLiteral("Keep screen awake: off"));
    const auto draw = [this] { return window.grabWindow(); };
    keepInFourThemes(appearance, QStringLiteral("chart-wake-lock-off"), draw);

    click(window, toggle);
    ASSERT_TRUE(spinUntil([] { return ScreenWakeService::applied(); }));
    EXPECT_EQ(accessibleName(toggle), QStringLiteral("Keep screen awake: on"));
    keepInFourThemes(appearance, QStringLiteral("chart-wake-lock-on"), draw);

    click(window, toggle);
    ASSERT_TRUE(spinUntil([] { return !ScreenWakeService::applied(); }));
    EXPECT_EQ(lock.calls, (QStringList{QStringLiteral("enable"), QStringLiteral("disable")}));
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
    for (const PatientDetailArgs *same : {&renamed, &renamedUser}) {
        EXPECT_TRUE(*same == base);
        EXPECT_FALSE(*same < base);
        EXPECT_FALSE(base < *same);
    }
    PatientDetailArgs otherPatient = base;
    otherPatient.patient.id = QStringLiteral("p-2");
    PatientDetailArgs scoped = base;
    scoped.patient.workspaceOrganizationId = QStringLiteral("org-1");
    PatientDetailArgs emptyScope = base;
    emptyScope.patient.managingOrganizationId = QString();
    PatientDetailArgs otherUser = base;
    otherUser.user.id = QStringLiteral("u-2");
    for (const PatientDetailArgs *other : {&otherPatient, &scoped, &emptyScope, &otherUser}) {
        EXPECT_FALSE(*other == base);
        EXPECT_NE(*other < base, base < *other) << "exactly one comes first";
    }
}

TEST(ChartRows, NameWhatAClinicianRecognises)
{
    Encounter encounter{QStringLiteral("e-1")};
    encounter.type = QString();
    encounter.status = QStringLiteral("in-progress");
    const QVariantMap row = PatientDetailViewModel::encounterRow(encounter);
    EXPECT_EQ(row.value(QStringLiteral("title")).toString(), QStringLiteral("Encounter"));
    EXPECT_EQ(row.value(QStringLiteral("accessibleName")).toString(),
              QStringLiteral("Encounter, In progress"));

    Note note;
    note.intent = QStringLiteral("consultation-note");
    note.status = QStringLiteral("signed");
    note.createdAt = QStringLiteral("not a date");
    EXPECT_EQ(PatientDetailViewModel::noteRow(note).value(QStringLiteral("accessibleName")).toString(),
              QStringLiteral("Consultation note, not a date, Signed"));
}

TEST(ChartResume, OpensOnlyTheEncountersOneDraftOfTheClinicalNoteWorkspace)
{
    const Encounter encounter{QStringLiteral("enc-1")};
    const auto note = [](const char *id, const char *encounterId, const char *status, const char *mode) {
        Note made;
        made.id = QString::fromLatin1(id);
        made.encounterId = QString::fromLatin1(encounterId);
        made.status = QString::fromLatin1(status);
        made.captureMode = QString::fromLatin1(mode);
        return made;
    };
    struct Case {
        const char *name;
        QList<Note> notes;
        std::optional<QString> expected;
    } const cases[] = {
        {"an ambient draft", {note("a", "enc-1", "draft", "ambient")}, QStringLiteral("a")},
        {"a converted transient note",
         {note("t", "enc-1", "in-progress", "Transient_Conversion")},
         QStringLiteral("t")},
        {"beside an older draft and a signed note",
         {note("m", "enc-1", "draft", "manual"), note("s", "enc-1", "final", "ambient"),
          note("a", "enc-1", "draft", "ambient")},
         QStringLiteral("a")},
        {"another encounter's draft", {note("a", "enc-2", "draft", "ambient")}, std::nullopt},
        {"an older draft only", {note("m", "enc-1", "draft", "manual")}, std::nullopt},
        {"two drafts: no single one to resume",
         {note("a", "enc-1", "draft", "ambient"), note("b", "enc-1", "draft", "ambient")},
         std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<Note> draft = PatientDetailViewModel::canonicalDraftOf(encounter, c.notes);
        EXPECT_EQ(draft ? std::optional<QString>(draft->id) : std::nullopt, c.expected) << c.name;
    }
}

} // namespace
} // namespace np::test

namespace np::test {
namespace {

// The chart with the launcher of the notes workspace replaced by one that
// keeps what it was asked to open.
class ChartWorkspaceEntries : public SignedInChartTest {
public:
    std::vector<ProviderOverride> appOverrides() override
    {
        std::vector<ProviderOverride> overrides = SignedInChartTest::appOverrides();
        overrides.push_back(patientWorkspaceLauncherProvider.overrideWith([this](Ref &) {
            return std::make_shared<PatientWorkspaceLauncher>([this](PatientNotesWorkspaceRouteArgs::Ptr args,
                                                                     bool startOnCareTeam) {
                launched << QStringLiteral("%1@%2:%3")
                                .arg(args->patientId(), args->organizationId(),
                                     startOnCareTeam ? QStringLiteral("care-team") : QStringLiteral("notes"));
            });
        }));
        return overrides;
    }

    QStringList launched;
};

// "Notes" and "Care Team" open the patient's workspace on their tab, scoped
// to the patient's organization for the clinician signed in now; a patient
// without an organization opens nothing.
TEST_F(ChartWorkspaceEntries, NotesAndCareTeamOpenTheWorkspaceOnTheirTab)
{
    struct Case {
        const char *name;
        bool withOrganization;
        QStringList launched;
    };
    const Case cases[] = {
        {"a patient of an organization",
         true,
         {QStringLiteral("patient-1@org-demo:notes"), QStringLiteral("patient-1@org-demo:care-team")}},
        {"a patient without one", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        launched.clear();
        PatientDetailArgs args = argsFor(QStringLiteral("patient-1"));
        if (!c.withOrganization) {
            args.patient.workspaceOrganizationId.reset();
            args.patient.managingOrganizationId.reset();
        }
        delete screen.data();
        settle();
        ASSERT_NE(openScreen(args), nullptr);
        ASSERT_TRUE(waitUntilLoaded());
        EXPECT_EQ(find("open-patient-notes-workspace")->property("title").toString(),
                  QStringLiteral("Notes"));
        EXPECT_EQ(find("open-patient-care-team-workspace")->property("subtitle").toString(),
                  QStringLiteral("View members and manage invitations"));
        for (const char *entry : {"open-patient-notes-workspace", "open-patient-care-team-workspace"})
            QMetaObject::invokeMethod(find(entry), "activated");
        settle();
        EXPECT_EQ(launched, c.launched);
    }
}

} // namespace
} // namespace np::test
