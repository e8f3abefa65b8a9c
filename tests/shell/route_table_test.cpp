/*
 * Pushes the app's named routes through a navigator and checks which page is built, what wraps it
 * and which arguments reach it. Two tables drive the work: allRoutes() pairs a route with its
 * page, guard and work scope, while contractCases() pairs arguments with either the entry the
 * build fails on or the map the page receives. The rows run in order on one navigator, so a row
 * has to leave the route stack as it found it. Pages are reached from topItem() by following the
 * content property through the wrappers.
 */
#include "navigator_fixture.h"

#include "app/chart/patient_detail_args.h"
#include "app/dictation/dictation_draft_open_binding.h"
#include "app/encounters/encounter.h"
#include "app/identity/user.h"
#include "app/patients/patient.h"
#include "app/shell/route_argument_exception.h"
#include "app/workspace/workspace_route_args.h"
#include "tests/support/run_task.h"

#include <QtQml/qqmlextensionplugin.h>

#include <optional>

// In a static build the linker drops a plugin that nothing refers to, and its QML module then
// cannot be loaded; these macros make that reference. They declare a symbol of the plugin, so they
// have to stay outside the namespaces below.
Q_IMPORT_QML_PLUGIN(NolderParvex_ShellPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_SignInPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_ChartPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_RosterPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_CareTeamPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientNotesPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_TransientPlugin)

namespace np::test {
namespace {

const Patient kPatient{QStringLiteral("p-1"), QStringLiteral("Ada Example")};
const User kUser = [] {
    User user;
    user.id = QStringLiteral("u-1");
    user.email = QStringLiteral("clinician@example.test");
    user.fullName = QStringLiteral("Dr Example");
    return user;
}();

// Holds a typed Patient and User, not maps of their fields: a row in contractCases() shows that a
// map as patient fails the build.
QVariantMap chartArguments()
{
    return {{QStringLiteral("patient"), QVariant::fromValue(kPatient)},
            {QStringLiteral("user"), QVariant::fromValue(kUser)}};
}

// One typed value is the whole argument here, with no map around it. The workspace page gets it as
// args, whereas a plain map with a noteId gives that page nothing.
QVariant workspaceArguments()
{
    return QVariant::fromValue(
        CanonicalWorkspaceRouteArgs{QStringLiteral("n-1"), QStringLiteral("p-1"), QStringLiteral("e-1")});
}

struct RouteCase {
    const char *route;
    const char *page;
    const char *persona; // nullptr: no guard
    bool workScope;
    QVariant arguments = {};
};

// Has to match appRouteTable(), so a route added to or removed from the app needs the same change
// here. The /new-note row reads: a guard whose only persona is hcp, in it a work scope, in that
// EncounterWorkspaceScreen.
std::vector<RouteCase> allRoutes()
{
    return {
        {"/login", "LoginScreen", nullptr, false},
        {"/home", "RoleBasedHomeScreen", nullptr, false},
        {"/hcp-home", "HCPDashboardScreen", "hcp", false},
        {"/transient-notes", "TransientNoteListScreen", "hcp", false},
        {"/problem-review-queue", "ProblemReviewQueueListScreen", "hcp", false},
        {"/problem-review-queue/detail", "ProblemReviewQueueDetailScreen", "hcp", false,
         QVariantMap{{QStringLiteral("queueItemId"), QStringLiteral("q-1")}}},
        {"/transient-notes/editor", "TransientNoteScreen", "hcp", true},
        {"/patient-home", "PatientHomeScreen", "patient", false},
        {"/patient-link", "PatientLinkScreen", "patient", false},
        {"/patient-activation", "PatientAccountActivationScreen", nullptr, false},
        {"/patient-account-closure", "PatientAccountClosureScreen", nullptr, false},
        {"/pending-access", "PendingAccessRoute", nullptr, false},
        {"/admin/patient-access-remediation", "PatientAccessRemediationScreen", "admin", false},
        {"/admin/feedback", "FeedbackInboxScreen", "admin", false},
        {"/feedback/my-submissions", "MySubmissionsScreen", nullptr, false},
        {"/clinician-notifications", "ClinicianNotificationsScreen", "hcp", false},
        {"/patients", "MyPatientsScreen", "hcp", false},
        {"/settings", "SettingsScreen", nullptr, false},
        {"/settings/dictation", "DictationSettingsScreen", "hcp", false},
        {"/settings/authenticator", "ManageAuthenticatorScreen", nullptr, false},
        {"/settings/ehr-integrations", "EhrIntegrationSettingsScreen", "hcp", false},
        {"/about", "AboutScreen", nullptr, false},
        {"/billing-reservations", "BillingReservationsScreen", "hcp", false},
        {"/legal-acceptance-required", "LegalAcceptanceRequiredScreen", nullptr, false},
        {"/legal-consent", "LegalRegistrationConsentScreen", nullptr, false},
        {"/patientDetail", "PatientDetailScreen", "hcp", false, chartArguments()},
        {"/new-note", "EncounterWorkspaceScreen", "hcp", true, chartArguments()},
        {"/notes/workspace", "CanonicalWorkspaceRoute", "hcp", true, workspaceArguments()},
        {"/patientDemographics", "PatientDemographicsScreen", "hcp", true, chartArguments()},
        {"/fullClinicalSummary", "FullClinicalSummaryScreen", "hcp", false, chartArguments()},
    };
}

class RouteTable : public NavigatorFixture {
protected:
    // A stand-in page shows what it was given; a page of its own takes each
    // entry as a property of the same name.
    static QVariantMap receivedArguments(const QQuickItem *page, const QVariantMap &expected)
    {
        if (page->property("pageArguments").isValid())
            return pageArguments(page);
        QVariantMap received;
        // Only the names in expected are read. One that the page does not have is stored as an
        // invalid QVariant and so differs from the expected value. The array from toUtf8() lives
        // until the end of the statement, long enough for property().
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            received.insert(it.key(), page->property(it.key().toUtf8().constData()));
        return received;
    }
};

// Unwraps from the outside in, moving item one level down after each wrapper. The nesting is part
// of the test: a scope around a guard would fail on the first objectName.
TEST_F(RouteTable, EveryRouteBuildsItsPageInsideItsGuardAndWorkScope)
{
    const auto cases = allRoutes();
    const auto table = appRouteTable();
    // Equal sizes, together with the lookup of each listed name below, mean that the app has no
    // route missing from this list. With 31 app routes against these 30 rows the test ends here.
    ASSERT_EQ(table.size(), cases.size());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.route);
        ASSERT_NE(findRouteDefinition(table, QString::fromUtf8(c.route)), nullptr);
        auto task = navigator->pushNamed(QString::fromUtf8(c.route), c.arguments);
        ASSERT_EQ(navigator->currentRouteName(), QString::fromUtf8(c.route))
            << toolkitErrorTexts.join(QLatin1Char(10)).toStdString();
        QQuickItem *item = topItem();
        ASSERT_NE(item, nullptr);

        if (c.persona) {
            EXPECT_EQ(item->objectName(), QStringLiteral("AccountPersonaGuard"));
            EXPECT_EQ(item->property("allowedPersonas").toStringList(),
                      QStringList{QString::fromUtf8(c.persona)});
            auto *content = item->property("content").value<QQuickItem *>();
            ASSERT_NE(content, nullptr);
            EXPECT_EQ(content->parentItem(), item);
            item = content;
        }
        if (c.workScope) {
            EXPECT_EQ(item->objectName(), QStringLiteral("ClinicalWorkActivityScope"));
            // Signed out here: a page the guard hides is no open clinical work.
            EXPECT_EQ(item->property("active").toBool(), c.persona == nullptr);
            auto *content = item->property("content").value<QQuickItem *>();
            ASSERT_NE(content, nullptr);
            EXPECT_EQ(content->parentItem(), item);
            item = content;
        }
        EXPECT_EQ(item->objectName(), QString::fromUtf8(c.page));
        EXPECT_TRUE(navigator->pop());
    }
    EXPECT_TRUE(toolkitErrors.empty());
}

TEST_F(RouteTable, PendingAccessShowsProgressWhileNoProfileIsAvailable)
{
    auto task = navigator->pushNamed(QStringLiteral("/pending-access"));
    // This route has neither guard nor scope in allRoutes(), so topItem() is the page itself.
    // findChild() searches at any depth and gives null when the name is not found.
    auto *progress = topItem()->findChild<QQuickItem *>(QStringLiteral("profileProgress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->property("running").toBool());
}

// failingArgument picks the path in the test. When it is set, the push must fail and expected is
// not looked at; when it is null, the page must be built and match expected.
struct ContractCase {
    const char *label;
    const char *route;
    QVariant arguments;
    // Either the entry the build fails on ...
    const char *failingArgument = nullptr;
    // ... or what the page receives.
    QVariantMap expected = {};
};

QVariantMap without(QVariantMap map, const char *key)
{
    map.remove(QString::fromUtf8(key));
    return map;
}

// insert() replaces the value of a key that is already there, so giving the chart another patient
// keeps its user. The caller's map is untouched, being passed by value.
QVariantMap with(QVariantMap map, const char *key, QVariant value)
{
    map.insert(QString::fromUtf8(key), std::move(value));
    return map;
}

std::vector<ContractCase> contractCases()
{
    const QVariantMap chart = chartArguments();
    const QVariant draft = QVariant::fromValue(DictationDraftOpenBinding{QStringLiteral("n-9"), 3});
    // Ends up with seven entries: patient and user from the chart plus five optional ones. The
    // page is expected to get six of them, as existingEncounter is checked for its type but not
    // passed on.
    QVariantMap fullNewNote = chart;
    fullNewNote.insert(QStringLiteral("encounterId"), QStringLiteral("e-1"));
    fullNewNote.insert(QStringLiteral("existingEncounter"),
                       QVariant::fromValue(Encounter{QStringLiteral("e-1")}));
    fullNewNote.insert(QStringLiteral("initialCaptureMode"), QStringLiteral("dictation"));
    fullNewNote.insert(QStringLiteral("initialNoteId"), QStringLiteral("n-1"));
    fullNewNote.insert(QStringLiteral("dictationDraftBinding"), draft);
    QVariantMap newNotePage = without(fullNewNote, "existingEncounter");
    // Pages sign their requests through the session: a token among the
    // arguments is never handed on to them.
    const QVariantMap chartWithToken = with(chart, "token", QStringLiteral("access-token"));

    // A failing row names the entry at fault, or "arguments" when the value as a whole is missing
    // or not a map. Numbers are not treated alike: queueItemId 5 and sessionId 7 fail, while
    // eligibilityToken 12345 is accepted and reaches the page as text. addPatientAccess is
    // expected as false even when the push carries no arguments. Demographics fails without a user
    // although its page gets only the patient.
    return {
        // Required entries.
        {"detail without arguments", "/problem-review-queue/detail", {}, "arguments"},
        {"detail with a number id", "/problem-review-queue/detail",
         QVariantMap{{QStringLiteral("queueItemId"), 5}}, "queueItemId"},
        {"chart without patient", "/patientDetail", without(chart, "patient"), "patient"},
        {"chart with a map as patient", "/patientDetail",
         with(chart, "patient", QVariantMap{{QStringLiteral("id"), QStringLiteral("p-1")}}), "patient"},
        {"chart with a list instead of a map", "/patientDetail", QVariantList{chart}, "arguments"},
        {"new note without user", "/new-note", without(chart, "user"), "user"},
        {"demographics without user", "/patientDemographics", without(chart, "user"), "user"},
        {"summary without user", "/fullClinicalSummary", without(chart, "user"), "user"},
        // Optional entries must still have their type.
        {"new note with a text encounter", "/new-note",
         with(chart, "existingEncounter", QStringLiteral("e-1")), "existingEncounter"},
        {"new note with a map draft", "/new-note", with(chart, "dictationDraftBinding", QVariantMap{}),
         "dictationDraftBinding"},
        {"editor with a number session", "/transient-notes/editor",
         QVariantMap{{QStringLiteral("sessionId"), 7}}, "sessionId"},
        {"editor with text instead of a map", "/transient-notes/editor", QStringLiteral("s-1"), "arguments"},
        {"activation with a list token", "/patient-activation",
         QVariantMap{{QStringLiteral("eligibilityToken"), QVariantList{1}}}, "eligibilityToken"},
        // What pages receive.
        {"chart passes patient and user", "/patientDetail", chart, nullptr, chart},
        {"chart drops a token", "/patientDetail", chartWithToken, nullptr, chart},
        {"new note drops the encounter", "/new-note", fullNewNote, nullptr, newNotePage},
        {"new note drops a token", "/new-note", with(fullNewNote, "token", QStringLiteral("t")), nullptr,
         newNotePage},
        {"demographics gets the patient", "/patientDemographics", chartWithToken, nullptr,
         without(chart, "user")},
        {"editor passes its session",
         "/transient-notes/editor",
         QVariantMap{{QStringLiteral("sessionId"), QStringLiteral("s-1")}},
         nullptr,
         {{QStringLiteral("sessionId"), QStringLiteral("s-1")}}},
        {"editor without arguments", "/transient-notes/editor", {}, nullptr, {}},
        {"workspace with a plain map passes nothing",
         "/notes/workspace",
         QVariantMap{{QStringLiteral("noteId"), QStringLiteral("n-1")}},
         nullptr,
         {}},
        {"workspace with its arguments",
         "/notes/workspace",
         workspaceArguments(),
         nullptr,
         {{QStringLiteral("args"), workspaceArguments()}}},
        {"activation without arguments",
         "/patient-activation",
         {},
         nullptr,
         {{QStringLiteral("addPatientAccess"), false}}},
        {"activation with a numeric token",
         "/patient-activation",
         QVariantMap{{QStringLiteral("eligibilityToken"), 12345}},
         nullptr,
         {{QStringLiteral("eligibilityToken"), QStringLiteral("12345")},
          {QStringLiteral("addPatientAccess"), false}}},
        {"activation with a text token",
         "/patient-activation",
         QVariantMap{{QStringLiteral("eligibilityToken"), QStringLiteral("elig-1")}},
         nullptr,
         {{QStringLiteral("eligibilityToken"), QStringLiteral("elig-1")},
          {QStringLiteral("addPatientAccess"), false}}},
        {"summary passes patient and user", "/fullClinicalSummary", chartWithToken, nullptr, chart},
        // The page says itself that it was opened without them.
        {"summary without arguments", "/fullClinicalSummary", QVariant(), nullptr, {}},
        {"settings ignores what it is given", "/settings", QStringLiteral("anything"), nullptr, {}},
    };
}

// A failed build has to leave the stack alone and report its RouteArgumentException twice: to the
// toolkit's error hook and through the task of the push.
TEST_F(RouteTable, ArgumentContractsDecideWhatEachPageIsBuiltWith)
{
    for (const auto &c : contractCases()) {
        SCOPED_TRACE(c.label);
        // A failing row leaves one error behind, and the next row expects exactly one or none, so
        // the record starts empty each time.
        toolkitErrors.clear();
        activities = 0;
        const auto before = routeNames();
        auto task = navigator->pushNamed(QString::fromUtf8(c.route), c.arguments);

        if (c.failingArgument) {
            EXPECT_EQ(routeNames(), before);
            // Lets queued work run first, so that an activity reported late is still counted.
            drain();
            EXPECT_EQ(activities, 0) << "nothing was pushed";
            // This has to be an ASSERT, because front() on an empty container is undefined
            // behaviour.
            ASSERT_EQ(toolkitErrors.size(), 1u);
            try {
                std::rethrow_exception(toolkitErrors.front());
            } catch (const RouteArgumentException &error) {
                EXPECT_EQ(error.argument(), QString::fromUtf8(c.failingArgument));
            } catch (...) {
                ADD_FAILURE() << "the hook got another error";
            }
            try {
                // Takes over the task and has to throw; the line after it is reached only when the
                // push ended without an error. An exception of another type is not caught here and
                // goes up to GoogleTest, which by default reports it as a failure.
                runTask(std::move(task));
                ADD_FAILURE() << "the push did not fail";
            } catch (const RouteArgumentException &error) {
                EXPECT_EQ(error.argument(), QString::fromUtf8(c.failingArgument));
            }
            continue;
        }

        EXPECT_TRUE(toolkitErrors.empty());
        ASSERT_EQ(navigator->currentRouteName(), QString::fromUtf8(c.route));
        QQuickItem *page = topItem();
        // Follows content through none, one or two wrappers, whichever the route has. A null
        // content ends the loop with a null page, which the ASSERT below reports.
        while (page && page->property("content").isValid())
            page = page->property("content").value<QQuickItem *>();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(receivedArguments(page, c.expected), c.expected);
        navigator->pop();
    }
}

} // namespace
} // namespace np::test
