/*
 * Checks the chart's summary card, patient header, export options and full summary page at two
 * levels. The plain tests feed tables of inputs to the view, age, initials and export format
 * functions; the fixtures load real QML into a window against a test backend and look items up by
 * object name. Each fixture extends the provider overrides of its base, so launches and opened
 * files end up in `launched` and `opened` as text to compare. A page has to be opened first: the
 * loaders set `screen`, and `chart()`, `exporter()` and `findShown` search from it.
 */
#include "chart_fixture.h"

#include "app/chart/clinical_summary_dashboard.h"
#include "app/chart/full_clinical_summary_model.h"
#include "app/chart/patient_chart_model.h"
#include "app/chart/patient_profile_header.h"
#include "app/exports/export_cipher.h"
#include "app/exports/export_service.h"
#include "app/net/platform_services_provider.h"
#include "app/notes/note_editor_state.h"
#include "app/patient_notes/patient_notes_route_seams.h"
#include "app/ui/theme.h"
#include "foundation/clock.h"
#include "foundation/provider_container.h"
#include "platform/private_files.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/four_themes.h"
#include "tests/support/notes_api_contract.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <ctime>

// Statically linked QML modules need these references. Without them the linker may drop the
// plugins, and the `import NolderParvex.*` lines in the inline QML would not resolve.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_ChartPlugin)

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// Repeaters' rows hang in the item tree only.
QQuickItem *findShown(QQuickItem *root, const QString &name)
{
    // A null root gives null, so a caller may pass a page that failed to load and check only the
    // result.
    if (root == nullptr)
        return nullptr;
    if (root->objectName() == name)
        return root;
    // Walks depth first and stops at the first match. `childItems()` follows visual parents, which
    // is why it reaches rows that `findChild` would miss. The match is by name alone and does not
    // look at visibility.
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findShown(child, name))
            return found;
    }
    return nullptr;
}

using View = ClinicalSummaryDashboardView;

// Builds a summary holding just what a test cares about. The allergens are numbered from 1, so
// their order can be checked, and zero leaves the list empty.
ClinicalSummary summaryWith(Json metrics, Json alerts, int allergies = 0)
{
    ClinicalSummary summary;
    summary.metrics = std::move(metrics);
    summary.alerts = std::move(alerts);
    for (int i = 1; i <= allergies; ++i) {
        Allergy allergy;
        allergy.allergen = QStringLiteral("Allergen %1").arg(i);
        summary.allergies.append(allergy);
    }
    return summary;
}

// Keeps the view's own order, so one list comparison checks both which metric comes where and what
// it shows.
QList<int> valuesOf(const View &view)
{
    QList<int> values;
    for (const auto &metric : view.metrics)
        values << metric.value;
    return values;
}

// The chart's counts: problems 7, medications 2, allergies 1.
const QMap<QString, int> kFacts{
    {QStringLiteral("problems"), 7}, {QStringLiteral("active_meds"), 2}, {QStringLiteral("allergies"), 1}};

// Pins the order of precedence: loading beats a held summary, a missing summary is empty only when
// nothing is loading, and the metrics appear only in summary mode.
TEST(ClinicalSummaryDashboard, ShowsTheFirstStateThatApplies)
{
    // The four numbers differ from those in `kFacts`, so a wrong fallback would show. The summary
    // also carries one allergy against a metric of 5, which proves that the metric is not the
    // length of the list.
    const ClinicalSummary full = summaryWith(
        {{"problems", 3}, {"active_meds", 4}, {"allergies", 5}, {"recent_labs", 6}}, Json::object(), 1);
    EXPECT_EQ(View::of(full, true, kFacts).mode, View::Mode::loading) << "even with an older summary held";
    EXPECT_TRUE(View::of(full, true, kFacts).metrics.isEmpty());
    EXPECT_EQ(View::of(std::nullopt, true, kFacts).mode, View::Mode::loading);
    EXPECT_EQ(View::of(std::nullopt, false, kFacts).mode, View::Mode::empty);
    const View shown = View::of(full, false, kFacts);
    EXPECT_EQ(shown.mode, View::Mode::summary);
    EXPECT_EQ(valuesOf(shown), (QList<int>{3, 4, 5, 6}));
    QStringList labels;
    for (const auto &metric : shown.metrics)
        labels << metric.label;
    EXPECT_EQ(labels, (QStringList{"Problems", "Active Meds", "Allergies", "Recent Labs"}));
}

// Each metric falls back on its own: a usable number in the summary wins, then the chart's count,
// then zero. `kFacts` has no `recent_labs`, so that one goes straight to zero.
TEST(ClinicalSummaryDashboard, MetricsFallBackToTheChartsOwnCountsThenZero)
{
    struct Case {
        const char *name;
        Json metrics;
        QList<int> values;
    };
    // Values are in the order problems, active_meds, allergies, recent_labs. With problems as text
    // and recent_labs 2 the result is 7, 2, 1, 2: only the unreadable metric is replaced.
    // Fractions are cut towards zero, so 2.9 gives 2 and -1.5 gives -1, and a negative count is
    // not raised to zero. A real 0 counts as present and hides the chart's 7.
    const Case cases[] = {
        {"no metrics at all", Json::object(), {7, 2, 1, 0}},
        {"no recent labs", {{"problems", 1}, {"active_meds", 1}, {"allergies", 1}}, {1, 1, 1, 0}},
        {"problems as text", {{"problems", "problems"}, {"recent_labs", 2}}, {7, 2, 1, 2}},
        {"null and a list", {{"problems", nullptr}, {"allergies", Json::array({1})}}, {7, 2, 1, 0}},
        {"fractions truncated", {{"problems", 2.9}, {"active_meds", -1.5}}, {2, -1, 1, 0}},
        {"zero is a count", {{"problems", 0}}, {0, 2, 1, 0}},
        {"metrics not a map", Json::array({1, 2}), {7, 2, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(valuesOf(View::of(summaryWith(c.metrics, Json::object()), false, kFacts)), c.values);
    }
}

TEST(ClinicalSummaryDashboard, CountsAlertGroupsThatHoldAlertsAndNamesTheFirstThree)
{
    struct Case {
        const char *name;
        Json alerts;
        // The number of groups with at least one alert, not of alerts, and it may be larger than
        // the number of lines.
        int count;
        QStringList lines;
    };
    // The last case holds 2 + 1 + 3 + 1 = 7 alerts in four filled groups, so the count is 4 while
    // `last` gets no line. The lines follow insertion order because `ordered_json` keeps it; a
    // sorted map would put alpha before zeta. Values that are not lists, such as text, a number or
    // an object, count as no group.
    const Case cases[] = {
        {"none", Json::object(), 0, {}},
        {"only empty lists or no lists",
         {{"a", Json::array()}, {"b", "text"}, {"c", 3}, {"d", Json::object({{"x", 1}})}},
         0,
         {}},
        {"one alert is still items", {{"critical", Json::array({"x"})}}, 1, {"\u2022 critical: 1 items"}},
        {"four groups in the map's order, an empty one skipped",
         {{"zeta", Json::array({1, 2})},
          {"empty", Json::array()},
          {"alpha", Json::array({1})},
          {"mid", Json::array({1, 2, 3})},
          {"last", Json::array({1})}},
         4,
         {"\u2022 zeta: 2 items", "\u2022 alpha: 1 items", "\u2022 mid: 3 items"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const View view = View::of(summaryWith(Json::object(), c.alerts), false, kFacts);
        EXPECT_EQ(view.alertCount, c.count);
        EXPECT_EQ(view.alertLines, c.lines);
    }
}

// Five allergies give three lines with no line for the remainder, and none give an empty list. The
// empty facts map shows that these lines come from the summary alone.
TEST(ClinicalSummaryDashboard, TheOverviewListsTheFirstThreeAllergens)
{
    EXPECT_EQ(View::of(summaryWith(Json::object(), Json::object(), 5), false, {}).allergyLines,
              (QStringList{"\u2022 Allergen 1", "\u2022 Allergen 2", "\u2022 Allergen 3"}));
    EXPECT_TRUE(View::of(summaryWith(Json::object(), Json::object(), 0), false, {}).allergyLines.isEmpty());
}

TEST(ClinicalSummaryExport, OptionsMapToTheServersFormatsAndAnythingElseToNothing)
{
    EXPECT_EQ(FullClinicalSummaryModel::exportOptions(),
              (QStringList{"PDF Document", "C-CDA (XML)", "FHIR Bundle (JSON)", "HL7 v2 Message"}));
    // The whole label has to match: the server's own word `pdf` and a label with a trailing space
    // both give no format, just as a dismissed dialog does.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {QStringLiteral("PDF Document"), QStringLiteral("pdf")},
        {QStringLiteral("C-CDA (XML)"), QStringLiteral("ccda")},
        {QStringLiteral("FHIR Bundle (JSON)"), QStringLiteral("fhir")},
        {QStringLiteral("HL7 v2 Message"), QStringLiteral("hl7")},
        {QString(), std::nullopt}, // dismissed
        {QStringLiteral("pdf"), std::nullopt},
        {QStringLiteral("PDF Document "), std::nullopt},
    };
    for (const auto &[option, format] : cases)
        EXPECT_EQ(clinicalSummaryExportFormat(option), format) << option.toStdString();
}

TEST(PatientHeader, AgeCountsWholeYearsByTheDateAsWritten)
{
    struct Case {
        const char *dob;
        QDate today;
        QString age;
    };
    // The year difference drops by one until the birthday: on 14 June 2024 it is 24 - 1 = 23, a
    // day later 24. The offset is ignored: 23:30 at -08:00 is already 16 June in UTC, yet the age
    // turns on the 15th. Someone born on 29 February turns a year older on 1 March in a common
    // year. Empty text is an unknown age, but text that cannot be read gives an empty string, even
    // when only the time part is bad.
    const Case cases[] = {
        {"2000-06-15", QDate(2024, 6, 14), QStringLiteral("23 yo")},
        {"2000-06-15", QDate(2024, 6, 15), QStringLiteral("24 yo")},
        {"2000-06-15", QDate(2024, 5, 31), QStringLiteral("23 yo")},
        {"2000-06-15", QDate(2024, 7, 1), QStringLiteral("24 yo")},
        {"2000-06-15T00:00:00Z", QDate(2024, 6, 15), QStringLiteral("24 yo")},
        {"2000-06-15T23:30:00-08:00", QDate(2024, 6, 15), QStringLiteral("24 yo")},
        {"2000-02-29", QDate(2023, 2, 28), QStringLiteral("22 yo")},
        {"2000-02-29", QDate(2023, 3, 1), QStringLiteral("23 yo")},
        {"2024-06-15", QDate(2024, 6, 15), QStringLiteral("0 yo")},
        {"", QDate(2024, 6, 15), QStringLiteral("Unknown age")},
        {"15/06/2000", QDate(2024, 6, 15), QString()},
        {"2000-06-15Tnoon", QDate(2024, 6, 15), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ageText(QString::fromLatin1(c.dob), c.today), c.age)
            << c.dob << " on " << c.today.toString().toStdString();
    EXPECT_EQ(ageText(std::nullopt, QDate(2024, 6, 15)), QStringLiteral("Unknown age"));
}

// A zone west of UTC would move midnight UTC to the day before.
class WestOfUtc : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the variable is overwritten, since the time zone belongs to the whole
        // process and later tests must get it back.
        m_saved = qgetenv("TZ");
        qputenv("TZ", "America/Los_Angeles");
        // The C library keeps the zone it has worked out, so a change to TZ takes hold for certain
        // only after `tzset`. The same goes for the restore in `TearDown`.
        tzset();
    }
    void TearDown() override
    {
        // An empty saved value stands for a variable that was not set, so it is removed instead of
        // being set to an empty string.
        if (m_saved.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_saved);
        tzset();
    }

private:
    QByteArray m_saved;
};

// In this zone midnight UTC on 15 June 2000 is 17:00 on 14 June, so a header that converted to
// local time would print 06/14/2000.
TEST_F(WestOfUtc, TheHeaderShowsTheBirthDateAsWrittenWithAgeSexAndMrn)
{
    struct Case {
        const char *name;
        Patient::Text dob;
        Patient::Text gender;
        Patient::Text mrn;
        Patient::Text contact;
        QString birthLine;
        QString mrnLine;
        QString contactShown;
    };
    // The expected age is computed from the current clock, since a fixed number would go stale at
    // the next birthday.
    const QDate today = Clock::current().now().toLocalTime().date();
    const int age = ageOn(QDate(2000, 6, 15), today);
    const QString aged = QStringLiteral("DOB: 06/15/2000 (%1 yo) \u2022 Sex: ").arg(age);
    // An MRN that already begins with np in either case loses its spaces and shows the prefix in
    // capitals: `np 12 34` becomes NP1234. Without that prefix it is trimmed and NP is put in
    // front, so ` ab 12 ` becomes `NPab 12` with its inner space kept. A birth date that cannot be
    // read is shown as written with empty brackets, because its age text is empty. Blank and
    // missing values end in the same fallback texts.
    const Case cases[] = {
        {"midnight UTC stays the day", QStringLiteral("2000-06-15T00:00:00Z"), QStringLiteral("female"),
         QStringLiteral("np 12 34"), QStringLiteral("555-0100"), aged + "female", "MRN: NP1234", "555-0100"},
        {"a date alone", QStringLiteral("2000-06-15"), std::nullopt, QStringLiteral(" ab 12 "), std::nullopt,
         aged + "N/A", "MRN: NPab 12", ""},
        {"unparsable, blank gender, empty MRN and contact", QStringLiteral("June 2000"), QString(), QString(),
         QStringLiteral("  "), "DOB: June 2000 () \u2022 Sex: N/A", "MRN: Not assigned", ""},
        {"nothing known", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         "DOB: N/A (Unknown age) \u2022 Sex: N/A", "MRN: Not assigned", ""},
        {"an MRN already upper-case", std::nullopt, std::nullopt, QStringLiteral("NP-77 1"), std::nullopt,
         "DOB: N/A (Unknown age) \u2022 Sex: N/A", "MRN: NP-771", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Patient patient{QStringLiteral("p-1"), QStringLiteral("Ana Maria Lopez")};
        patient.dob = c.dob;
        patient.gender = c.gender;
        patient.mrn = c.mrn;
        patient.contactInfo = c.contact;
        // A new model for each case, so no line can be left over from the patient before.
        PatientProfileHeaderModel header;
        header.setPatient(QVariant::fromValue(patient));
        EXPECT_EQ(header.birthLine(), c.birthLine);
        EXPECT_EQ(header.mrnLine(), c.mrnLine);
        EXPECT_EQ(header.contact(), c.contactShown);
    }
}

TEST(PatientHeader, InitialsTakeTheFirstAndLastWords)
{
    // Middle words are dropped and one word gives one letter. Extra spaces make no empty words, so
    // ` x  y ` still gives XY, and a name without words gives a question mark.
    const std::pair<const char *, const char *> cases[] = {
        {"Cher", "C"}, {"Ana Maria Lopez", "AL"}, {"ada lovelace", "AL"}, {"", "?"}, {" x  y ", "XY"},
    };
    for (const auto &[name, initials] : cases)
        EXPECT_EQ(patientInitials(QString::fromUtf8(name)), QString::fromUtf8(initials)) << name;
}

// The chart's summary card, header and notes entries as the chart page lays
// them out, drawn in the theme's style, with the notes workspace launcher
// replaced by one that keeps what it was asked to open.
class ChartSummaryWidgets : public SignedInChartTest {
public:
    // Starts from the base's list and adds to it, because dropping the inherited overrides would
    // change what the signed-in chart runs on.
    std::vector<ProviderOverride> appOverrides() override
    {
        std::vector<ProviderOverride> overrides = SignedInChartTest::appOverrides();
        overrides.push_back(patientWorkspaceLauncherProvider.overrideWith([this](Ref &) {
            return std::make_shared<PatientWorkspaceLauncher>([this](PatientNotesWorkspaceRouteArgs::Ptr args,
                                                                     bool startOnCareTeam) {
                // One entry reads like `patient-1@org-demo:notes`, which puts patient,
                // organisation and starting tab into a single comparison.
                launched << QStringLiteral("%1@%2:%3")
                                .arg(args->patientId(), args->organizationId(),
                                     startOnCareTeam ? QStringLiteral("care-team") : QStringLiteral("notes"));
            });
        }));
        return overrides;
    }

    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        SignedInChartTest::SetUp();
        // A skip inside the base's `SetUp` returns from that function only, so this one has to
        // stop itself before it styles a window for a test that will not run.
        if (IsSkipped())
            return;
        theme->applyMaterialStyle(&window, &engine);
        window.setColor(theme->scaffoldBackground());
    }

    void TearDown() override
    {
        SignedInChartTest::TearDown();
        // `appearance` is a member and dies with the fixture, so the theme must let go of it
        // first. The null check covers a set-up that ended before the theme was installed.
        if (theme != nullptr)
            theme->setSystemAppearance(nullptr);
    }

    // Builds the host page around one `PatientChart` that all three sections share, and returns
    // null when the root could not be created as an item. Callers assert on that before they use
    // `screen`.
    QQuickItem *openWidgets(const PatientDetailArgs &args)
    {
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import QtQuick.Layouts
import NolderParvex.Chart
import NolderParvex.Ui
Rectangle {
    id: host
    property var patient
    property var user
    color: Theme.scaffoldBackground
    PatientChart { id: chart; objectName: "chart"; patient: host.patient; user: host.user }
    ColumnLayout {
        x: 8; y: 8; width: host.width - 16; spacing: 8
        PatientProfileHeader { objectName: "header"; Layout.fillWidth: true; patient: chart.statePatient }
        PatientClinicalSummarySection { objectName: "summary"; Layout.fillWidth: true; chart: chart }
        PatientNotesSection { Layout.fillWidth: true; chart: chart }
    }
}
)",
                          QUrl(QStringLiteral("qrc:/chart-summary-test/Host.qml")));
        // An EXPECT, because the ASSERT macros return without a value and so do not compile in a
        // function that returns a pointer.
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        // Initial properties are in place before the bindings first run, so the chart never sees
        // an undefined patient or user.
        QObject *object = component.createWithInitialProperties(
            {{QStringLiteral("patient"), QVariant::fromValue(args.patient)},
             {QStringLiteral("user"), QVariant::fromValue(args.user)}});
        auto *item = qobject_cast<QQuickItem *>(object);
        if (item == nullptr)
            return nullptr;
        // This puts the item into the window's scene without making the window its owner, so a
        // test that opens a second page has to delete the first itself.
        item->setParentItem(window.contentItem());
        // The host gives itself no size, and nothing binds it to the window. Without this call it
        // would stay at zero by zero, and each later window resize has to be repeated on the item.
        item->setSize(window.size());
        screen = item;
        return item;
    }

    // Searches the tree of owned objects by the name given in the inline QML, not the item tree
    // that `findShown` walks.
    PatientChartModel *chart() const
    {
        return screen->findChild<PatientChartModel *>(QStringLiteral("chart"));
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    // Launches in the order they were asked for; a test with several rounds clears it between
    // them.
    QStringList launched;
};

TEST_F(ChartSummaryWidgets, TheCardFollowsTheChartAndReadsWellInEveryTheme)
{
    ASSERT_NE(openWidgets(argsFor(QStringLiteral("patient-1"))), nullptr);
    ASSERT_TRUE(spinUntil([this] { return shown("manageClinicalData"); }));
    settle();
    EXPECT_FALSE(shown("clinicalSummaryProgress"));
    EXPECT_TRUE(shown("clinicalSummaryRefresh"));
    QQuickItem *problems = findShown(screen, QStringLiteral("metric-problems"));
    ASSERT_NE(problems, nullptr);
    EXPECT_EQ(accessibleName(problems), QStringLiteral("Problems: 12"));
    EXPECT_TRUE(shown("clinicalSummaryAlerts"));
    EXPECT_EQ(text("patientHeaderMrn").left(5), QStringLiteral("MRN: "));
    const auto draw = [this] { return window.grabWindow(); };
    keepInFourThemes(appearance, QStringLiteral("chart-summary-card"), draw);
    // The host was sized once on opening, so the window and the item are both resized before the
    // narrow picture is taken.
    window.resize(320, 900);
    screen->setSize(window.size());
    settle();
    keepScreenshot(window.grabWindow(), QStringLiteral("chart-summary-card-narrow"));

    // A refresh shows progress alone, then the summary again.
    chart()->refreshClinicalSummary();
    // Checked with no event loop run in between, so the refresh has to switch to the loading state
    // within the call itself, before any answer arrives.
    EXPECT_TRUE(shown("clinicalSummaryProgress"));
    EXPECT_FALSE(shown("manageClinicalData"));
    ASSERT_TRUE(spinUntil([this] { return shown("manageClinicalData"); }));
}

TEST_F(ChartSummaryWidgets, AFailedFirstSummaryOffersNoWayIn)
{
    // The fault has to be in place before the page opens, because opening it is what asks for the
    // first summary.
    backend.injectFault("GET", QStringLiteral("/api/v2/patients/{patientId}/summary"),
                        ContractFault::status(500));
    ASSERT_NE(openWidgets(argsFor(QStringLiteral("patient-1"))), nullptr);
    ASSERT_TRUE(spinUntil([this] { return shown("clinicalSummaryEmpty"); }));
    EXPECT_EQ(text("clinicalSummaryEmpty"), QStringLiteral("No clinical data available"));
    // With no summary held the card is in its empty state, and that state hides the refresh button
    // along with the way into the full page.
    EXPECT_FALSE(shown("clinicalSummaryRefresh"));
    EXPECT_FALSE(shown("manageClinicalData"));
}

TEST_F(ChartSummaryWidgets, NotesAndCareTeamOpenTheWorkspaceOnlyForAPatientOfAnOrganisation)
{
    struct Case {
        const char *name;
        bool withOrganization;
        QStringList launched;
    };
    const Case cases[] = {
        {"a patient of an organisation",
         true,
         {QStringLiteral("patient-1@org-demo:notes"), QStringLiteral("patient-1@org-demo:care-team")}},
        {"a patient without one", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        launched.clear();
        PatientDetailArgs args = argsFor(QStringLiteral("patient-1"));
        if (!c.withOrganization) {
            // Both ids are cleared, so neither can supply an organisation for the launch.
            args.patient.workspaceOrganizationId.reset();
            args.patient.managingOrganizationId.reset();
        }
        // The previous round's page goes first, or two hosts would share the window and lookups
        // could meet stale items. Deleting a null pointer does nothing, so a round without an
        // earlier page passes through.
        delete screen.data();
        settle();
        ASSERT_NE(openWidgets(args), nullptr);
        settle();
        // Invokes `activated` by name, so the result does not depend on where the entry is drawn.
        // Notes comes before care team, the order the expected list uses.
        for (const char *entry : {"open-patient-notes-workspace", "open-patient-care-team-workspace"})
            QMetaObject::invokeMethod(find(entry), "activated");
        settle();
        EXPECT_EQ(launched, c.launched);
    }
}

// The full summary page as the route builds it, its exports opened by an
// opener that keeps the path it was given, in a folder of the test's own.
class FullSummaryPage : public ChartSummaryWidgets {
public:
    std::vector<ProviderOverride> appOverrides() override
    {
        std::vector<ProviderOverride> overrides = ChartSummaryWidgets::appOverrides();
        overrides.push_back(noteExportFacilitiesProvider.overrideWith([this](Ref &ref) {
            const std::shared_ptr<PlatformServices> services = ref.watch(platformServicesProvider);
            auto facilities = std::make_shared<NoteExportFacilities>();
            facilities->cipher = std::make_shared<ExportCipher>(*services->secureStore);
            // Filled by position: the opener, a slot left unset, the step that commits a finished
            // file by renaming it, and the folder for exports. Reordering the entries would hand a
            // function to the wrong slot.
            facilities->platform = ExportService::Platform{
                [this](QString path) -> QCoro::Task<FileOpenResult> {
                    // Records the path and reports success at once, so no real viewer is started
                    // by an export.
                    opened << path;
                    co_return FileOpenResult{true, {}};
                },
                {},
                [](const QString &partial, const QString &target) {
                    PrivateFiles::commitByRename(partial, target);
                },
                [this] { return folder.path(); },
            };
            return facilities;
        }));
        return overrides;
    }

    void SetUp() override
    {
        ChartSummaryWidgets::SetUp();
        if (IsSkipped())
            return;
        // Installed once the base has set up the backend. The patient is registered before a page
        // opens, since its export requests are for `patient-1`.
        notes = installNotesApiContract(backend);
        notes->addPatient(QStringLiteral("patient-1"));
    }

    // Loads the application's own page instead of an inline host. An empty map stands for a route
    // opened without its arguments.
    QQuickItem *openPage(const QVariantMap &arguments)
    {
        screen = loadIntoWindow(
            engine, window,
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Chart/FullClinicalSummaryScreen.qml")), arguments,
            true);
        return screen;
    }

    // Found by type alone, so it gives the first exporter in the page and needs a page to be open.
    FullClinicalSummaryModel *exporter() const { return screen->findChild<FullClinicalSummaryModel *>(); }

    // The formats asked for since the request numbered `from`.
    QStringList summaryFormats(qsizetype from) const
    {
        // A request without a format still adds an empty string, so it shows up in the comparison
        // instead of passing unseen.
        QStringList formats;
        for (const auto &request : backend.requests().mid(from)) {
            if (request.path.endsWith(QLatin1String("/export/summary")))
                formats << request.queryValue("format").value_or(QString());
        }
        return formats;
    }

    std::shared_ptr<NotesApiContract> notes;
    // Removed with its contents when the fixture is destroyed, so exported files do not outlive
    // the test.
    QTemporaryDir folder;
    QStringList opened;
};

TEST_F(FullSummaryPage, WithoutArgumentsThePageSaysSoAndOffersNothingElse)
{
    ASSERT_NE(openPage({}), nullptr);
    settle();
    EXPECT_EQ(text("pageTitle"), QStringLiteral("Error"));
    EXPECT_TRUE(shown("missingArguments"));
    EXPECT_FALSE(shown("exportClinicalSummary"));
    // Counted after the page has settled, so requests made on opening are not blamed on the
    // export.
    const qsizetype before = backend.requests().size();
    // Called directly because the button is hidden in this state. An untyped QML parameter is a
    // `QVariant` to the meta-object system, so the argument has to be wrapped as one for the call
    // to match.
    QMetaObject::invokeMethod(screen, "chooseExport", Q_ARG(QVariant, QStringLiteral("PDF Document")));
    settle();
    EXPECT_EQ(backend.requests().size(), before) << "a page without a patient asks for nothing";
}

TEST_F(FullSummaryPage, EachChoiceSendsItsFormatAndSaysHowItWent)
{
    const PatientDetailArgs args = argsFor(QStringLiteral("patient-1"));
    ASSERT_NE(openPage({{QStringLiteral("patient"), QVariant::fromValue(args.patient)},
                        {QStringLiteral("user"), QVariant::fromValue(args.user)}}),
              nullptr);
    // The button and the medical list are both awaited, so the picture is not taken of a
    // half-loaded page.
    ASSERT_TRUE(spinUntil([this] { return shown("exportClinicalSummary") && shown("medicalList"); }));
    settle();
    EXPECT_EQ(text("pageTitle"), QStringLiteral("Clinical Summary & Data Management"));
    const auto draw = [this] { return window.grabWindow(); };
    keepInFourThemes(appearance, QStringLiteral("full-clinical-summary"), draw);

    struct Case {
        const char *option;
        QStringList formats; // what reached the server
        const char *message; // nullptr: nothing ran
        int opened;
    };
    // The contract's server makes PDF and text only; the others are refused,
    // which the page reports as it reports every failure.
    const Case cases[] = {
        {"", {}, nullptr, 0},
        {"PDF Document", {QStringLiteral("pdf")}, "Exported as PDF", 1},
        {"HL7 v2 Message",
         {QStringLiteral("hl7")},
         "Export failed: An unexpected error occurred. Please try again.",
         0},
    };
    // The empty option runs first, on a model that has not exported yet, so its last message is
    // expected to be empty.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        const qsizetype before = backend.requests().size();
        opened.clear();
        // Created before the export starts, so an early signal is not missed, and anew in each
        // round, so a size of 1 means this round's export.
        QSignalSpy finished(exporter(), &FullClinicalSummaryModel::exportFinished);
        QMetaObject::invokeMethod(screen, "chooseExport", Q_ARG(QVariant, QString::fromLatin1(c.option)));
        // A dismissed choice ends with no signal. Waiting for one would only run into the timeout.
        if (c.message != nullptr) {
            ASSERT_TRUE(spinUntil([&finished] { return finished.size() == 1; }));
        }
        settle();
        EXPECT_EQ(summaryFormats(before), c.formats);
        EXPECT_EQ(exporter()->lastMessage(),
                  c.message == nullptr ? QString() : QString::fromLatin1(c.message));
        // Only the PDF yields a file to open. After success and refusal alike the exporting flag
        // and the progress display have to be off again.
        EXPECT_EQ(opened.size(), c.opened);
        EXPECT_FALSE(exporter()->exporting());
        EXPECT_FALSE(shown("exportProgress"));
    }
}

} // namespace
} // namespace np::test
