// The audit dashboard's and the key metrics' readers as tables, and the
// audit calls against the audit contract on loopback.

#include "app/clinician/analytics_dashboard_service.h"
#include "app/clinician/audit_dashboard_view_model.h"
#include "app/clinician/audit_list_models.h"
#include "app/clinician/audit_records.h"
#include "app/clinician/audit_service.h"
#include "foundation/format_exception.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/audit_contract.h"
#include "tests/support/contract_fault.h"
#include "tests/support/export_audit_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <functional>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// GoogleTest accepts only ASCII letters, digits and underscores in the name of a parameterised
// test, so "record_id as 42.5" becomes record_id_as_42_5. Names must stay distinct after this
// change: two cases that differ only in punctuation would clash. The cast keeps std::isalnum
// defined for bytes above 127, which the em dash or an accented letter would bring.
std::string testName(const char *name)
{
    std::string result;
    for (const char ch : std::string(name))
        result += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return result;
}

// ---- The dashboard document --------------------------------------------------------

struct DashboardCase {
    const char *name;
    // Edits a fresh copy of the demo document in place. It is called for every case, so it must
    // not be empty; the unchanged demo passes a lambda that does nothing.
    std::function<void(Json &)> change;
    // None: the whole document is refused.
    std::function<void(const AuditDashboardData &)> check;
};

class AuditDashboardDocuments : public ::testing::TestWithParam<DashboardCase> {};

// Each case starts from the valid demo document and changes one aspect of it, so a refusal can be
// put down to that change alone.
TEST_P(AuditDashboardDocuments, AreReadWholeOrRefusedWhole)
{
    const DashboardCase &c = GetParam();
    Json document = AuditContract::demoDashboard();
    c.change(document);
    // A check given as {} is an empty std::function and tests as false. Calling it would throw
    // std::bad_function_call, so this branch has to return first.
    if (!c.check) {
        EXPECT_THROW(AuditDashboardData::fromJson(document), FormatException);
        return;
    }
    c.check(AuditDashboardData::fromJson(document));
}

// Returns a reference into the document, so that assigning or erasing through it changes the
// case's own copy. It needs a list with at least one entry, and adding entries to that list may
// leave the reference dangling.
Json &firstActivity(Json &d)
{
    return d["systemActivity"][0];
}
Json &firstRecord(Json &d)
{
    return d["deletedRecords"][0];
}

// The cases with a check show what the reader forgives, those ending in {} what makes it refuse
// the whole document. Null or missing names and totals get a default, but a value of the wrong
// type is not converted: "3" is no total, "103" no resource_id, 42.5 is not cut to 42, and the
// number 20260105 is no date. One bad entry, such as the 3 added to userActivity, is enough to
// lose the document.
INSTANTIATE_TEST_SUITE_P(
    Documents, AuditDashboardDocuments,
    ::testing::Values(
        DashboardCase{"the demo dashboard", [](Json &) {},
                      [](const AuditDashboardData &d) {
                          EXPECT_EQ(d.summary.totalSystemActivities, 3);
                          EXPECT_EQ(d.summary.totalDeletedRecords, 2);
                          EXPECT_EQ(d.summary.totalUserActivities, 1);
                          // An ASSERT, because the entries are indexed below and a shorter list
                          // would be read past its end.
                          ASSERT_EQ(d.systemActivity.size(), 3);
                          const UserActivity &login = d.systemActivity[0];
                          EXPECT_EQ(login.action, QStringLiteral("login"));
                          // The title comes from the description when there is one; the action
                          // itself is still "login".
                          EXPECT_EQ(login.title(), QStringLiteral("Signed in"));
                          EXPECT_EQ(login.resourceType, QStringLiteral("note"));
                          EXPECT_EQ(login.resourceId, 103);
                          EXPECT_EQ(login.ipAddress, QStringLiteral("10.0.0.8"));
                          EXPECT_EQ(login.userName, QStringLiteral("Dr. Ada Byrne"));
                          EXPECT_EQ(login.createdAt, QDateTime(QDate(2026, 1, 6), QTime(9, 5), Qt::UTC));
                          EXPECT_EQ(d.systemActivity[2].title(), QStringLiteral("delete"))
                              << "the action stands in for a missing description";
                          ASSERT_EQ(d.deletedRecords.size(), 2);
                          const DeletedRecord &note = d.deletedRecords[0];
                          EXPECT_EQ(note.tableName, QStringLiteral("notes"));
                          EXPECT_EQ(note.recordId, 42);
                          EXPECT_EQ(note.deletionReason, QStringLiteral("Entered in error"));
                          EXPECT_EQ(note.deletedByName, QStringLiteral("Dr. Ada Byrne"));
                          // One "key: value" line for each field, in the order of the document,
                          // with texts unquoted and false written as a word. The order can be
                          // relied on because ordered_json keeps keys as they were inserted, where
                          // the plain json type would sort them.
                          EXPECT_EQ(
                              note.deletedDataText(),
                              QStringLiteral("id: 42\ntitle: Follow-up visit\nstatus: draft\nsigned: false"));
                          // A record without a reason keeps an empty optional, unlike a missing
                          // name, which is replaced by a text.
                          EXPECT_EQ(d.deletedRecords[1].deletionReason, std::nullopt);
                          EXPECT_EQ(d.userActivity.size(), 1);
                      }},
        DashboardCase{"a summary without totals reads zeros", [](Json &d) { d["summary"] = Json::object(); },
                      [](const AuditDashboardData &d) {
                          // The summary object itself is required, but each total inside it may be
                          // absent.
                          EXPECT_EQ(d.summary.totalSystemActivities, 0);
                          EXPECT_EQ(d.summary.totalDeletedRecords, 0);
                          EXPECT_EQ(d.summary.totalUserActivities, 0);
                      }},
        DashboardCase{"a null total reads zero",
                      [](Json &d) { d["summary"]["totalDeletedRecords"] = nullptr; },
                      [](const AuditDashboardData &d) { EXPECT_EQ(d.summary.totalDeletedRecords, 0); }},
        DashboardCase{"a null user_name is Unknown", [](Json &d) { firstActivity(d)["user_name"] = nullptr; },
                      [](const AuditDashboardData &d) {
                          EXPECT_EQ(d.systemActivity[0].userName, QStringLiteral("Unknown"));
                      }},
        DashboardCase{"a missing user_name is Unknown", [](Json &d) { firstActivity(d).erase("user_name"); },
                      [](const AuditDashboardData &d) {
                          EXPECT_EQ(d.systemActivity[0].userName, QStringLiteral("Unknown"));
                      }},
        DashboardCase{"a null deleted_by_name is Unknown",
                      [](Json &d) { firstRecord(d)["deleted_by_name"] = nullptr; },
                      [](const AuditDashboardData &d) {
                          EXPECT_EQ(d.deletedRecords[0].deletedByName, QStringLiteral("Unknown"));
                      }},
        DashboardCase{"a time with an offset is kept as its UTC instant",
                      [](Json &d) { firstActivity(d)["created_at"] = "2026-01-06T11:05:00+02:00"; },
                      [](const AuditDashboardData &d) {
                          // 11:05 at two hours ahead of UTC is 09:05 UTC, the same instant the
                          // unchanged demo entry has.
                          EXPECT_EQ(d.systemActivity[0].createdAt,
                                    QDateTime(QDate(2026, 1, 6), QTime(9, 5), Qt::UTC));
                      }},
        DashboardCase{"null optional values",
                      [](Json &d) {
                          // All seven are set to null at once, so the entry must be read with none
                          // of its optional values.
                          for (const char *key : {"resource_type", "resource_id", "description", "metadata",
                                                  "ip_address", "user_agent", "user_email"})
                              firstActivity(d)[key] = nullptr;
                      },
                      [](const AuditDashboardData &d) {
                          EXPECT_EQ(d.systemActivity[0].resourceType, std::nullopt);
                          // With the description gone, the title falls back to the action: "login"
                          // in place of "Signed in".
                          EXPECT_EQ(d.systemActivity[0].title(), QStringLiteral("login"));
                      }},
        DashboardCase{"no summary", [](Json &d) { d.erase("summary"); }, {}},
        DashboardCase{"a summary that is a list", [](Json &d) { d["summary"] = Json::array(); }, {}},
        DashboardCase{"a total as text", [](Json &d) { d["summary"]["totalSystemActivities"] = "3"; }, {}},
        DashboardCase{
            "created_at not a date", [](Json &d) { firstActivity(d)["created_at"] = "yesterday"; }, {}},
        DashboardCase{"created_at missing", [](Json &d) { firstActivity(d).erase("created_at"); }, {}},
        DashboardCase{"deleted_at not a date", [](Json &d) { firstRecord(d)["deleted_at"] = 20260105; }, {}},
        DashboardCase{"no systemActivity", [](Json &d) { d.erase("systemActivity"); }, {}},
        DashboardCase{"userActivity an object", [](Json &d) { d["userActivity"] = Json::object(); }, {}},
        DashboardCase{"an activity that is no object", [](Json &d) { d["userActivity"].push_back(3); }, {}},
        DashboardCase{"id missing", [](Json &d) { firstActivity(d).erase("id"); }, {}},
        DashboardCase{"user_id as text", [](Json &d) { firstActivity(d)["user_id"] = "7"; }, {}},
        DashboardCase{"action null", [](Json &d) { firstActivity(d)["action"] = nullptr; }, {}},
        DashboardCase{"resource_id as text", [](Json &d) { firstActivity(d)["resource_id"] = "103"; }, {}},
        DashboardCase{"metadata a list", [](Json &d) { firstActivity(d)["metadata"] = Json::array(); }, {}},
        DashboardCase{"user_agent a number", [](Json &d) { firstActivity(d)["user_agent"] = 1; }, {}},
        DashboardCase{"record_id as 42.5", [](Json &d) { firstRecord(d)["record_id"] = 42.5; }, {}},
        DashboardCase{"deleted_data text", [](Json &d) { firstRecord(d)["deleted_data"] = "{}"; }, {}},
        DashboardCase{"deleted_data missing", [](Json &d) { firstRecord(d).erase("deleted_data"); }, {}},
        DashboardCase{"deleted_by missing", [](Json &d) { firstRecord(d).erase("deleted_by"); }, {}},
        DashboardCase{
            "deleted_by_email a number", [](Json &d) { firstRecord(d)["deleted_by_email"] = 2; }, {}},
        DashboardCase{"a list instead of the dashboard", [](Json &d) { d = Json::array(); }, {}}),
    [](const auto &info) { return testName(info.param.name); });

TEST(AuditTimes, AreShownInTheirOwnZoneWithTheFixedPatterns)
{
    // A default-constructed QLocale is a copy of the current default. That default belongs to the
    // whole process, so it is put back at the end or later tests would run in US English. The
    // checks in between are EXPECT and not ASSERT, so that a failed one still reaches the
    // restoring line.
    const QLocale before;
    // Set so that the expected "Jan" does not depend on the language of the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime utc(QDate(2026, 1, 6), QTime(9, 5, 7), Qt::UTC);
    // The list shows minutes, the dialog adds the seconds, and the short form drops the year. Day
    // and hour are padded with a zero: 6 January, 9:05:07 gives "Jan 06" and "09:05:07".
    EXPECT_EQ(auditListTime(utc), QStringLiteral("Jan 06, 2026 09:05"));
    EXPECT_EQ(auditDialogTime(utc), QStringLiteral("Jan 06, 2026 09:05:07"));
    EXPECT_EQ(auditShortTime(utc), QStringLiteral("Jan 06, 09:05"));
    QLocale::setDefault(before);
}

// Upper case, lower case and mixed spellings are used on purpose, as the lookup must not depend on
// them. Actions and export events have separate lookups, each giving an icon and a tone.
TEST(AuditIcons, FollowTheActionAndTheEventInAnyCase)
{
    EXPECT_EQ(activityIcon(QStringLiteral("LOGIN")).tone, QStringLiteral("success"));
    EXPECT_EQ(activityIcon(QStringLiteral("logout")).tone, QStringLiteral("alert"));
    EXPECT_EQ(activityIcon(QStringLiteral("Update")).tone, QStringLiteral("warning"));
    EXPECT_EQ(activityIcon(QStringLiteral("view")).icon, QStringLiteral("visibility"));
    EXPECT_EQ(activityIcon(QStringLiteral("export")).icon, QStringLiteral("info"));
    EXPECT_EQ(exportEventIcon(QStringLiteral("download")).tone, QStringLiteral("success"));
    EXPECT_EQ(exportEventIcon(QStringLiteral("DENIED")).tone, QStringLiteral("alert"));
    EXPECT_EQ(exportEventIcon(QStringLiteral("note_export")).tone, QStringLiteral("neutral"));
}

TEST(AuditActiveUsers, CountsDistinctNamesUnknownIncluded)
{
    // The three activities of the demo carry two distinct names, so a repeated name is counted
    // once.
    Json document = AuditContract::demoDashboard();
    EXPECT_EQ(
        AuditDashboardViewModel::activeUsersCount(AuditDashboardData::fromJson(document).systemActivity), 2);
    // The reader turns the null into "Unknown", which counts as a name of its own. If it were
    // skipped, the result would be 1.
    document["systemActivity"][1]["user_name"] = nullptr;
    EXPECT_EQ(
        AuditDashboardViewModel::activeUsersCount(AuditDashboardData::fromJson(document).systemActivity), 2)
        << "Dr. Ada Byrne and Unknown";
}

// Only the number 1 says the export carried clinical data: the list then has
// the line, the dialog says "Included"; anything else, neither.
TEST(ExportLogLines, SayWhetherClinicalDataWentWithTheExport)
{
    Json records = ExportAuditContract::demoRecords();
    // The near misses matter most here: true, "1" and 2 would all pass a loose truth test, so both
    // the type and the value have to be right.
    for (const auto &[value, included] : std::vector<std::pair<Json, bool>>{
             {1, true}, {0, false}, {true, false}, {"1", false}, {2, false}, {nullptr, false}}) {
        SCOPED_TRACE(value.dump());
        records[0]["include_clinical"] = value;
        // Held by a shared pointer because the list model and the dialog text below are given the
        // same response. An empty pagination object is enough for it to be read.
        const auto response = std::make_shared<const ExportAuditResponse>(
            ExportAuditResponse::fromJson({{"data", records}, {"pagination", Json::object()}}));
        ExportAuditListModel model;
        model.reset(response);
        // The list role and the dialog line are worked out by different code, so both are checked
        // for each value to keep them in agreement.
        EXPECT_EQ(model.data(model.index(0), ExportAuditListModel::ClinicalRole).toBool(), included);
        EXPECT_TRUE(AuditDashboardViewModel::exportLogLines(response->data[0])
                        .contains(included ? QStringLiteral("Clinical Data: Included")
                                           : QStringLiteral("Clinical Data: Not included")));
    }
}

// ---- Key metrics ----------------------------------------------------------------------

struct KpiCase {
    const char *name;
    Json answer;
    // None: the answer is refused as malformed.
    std::optional<QList<KpiCard>> cards;
};

class KpiAnswers : public ::testing::TestWithParam<KpiCase> {};

// An absent optional and an empty list mean different things: the first expects a FormatException,
// the second a valid answer without tiles, as when "data" or "cards" is missing. The comparison
// covers the order of the cards as well.
TEST_P(KpiAnswers, BecomeTilesOrAFormatFailure)
{
    const KpiCase &c = GetParam();
    if (!c.cards) {
        EXPECT_THROW(KpiCard::listFrom(c.answer), FormatException);
        return;
    }
    EXPECT_EQ(KpiCard::listFrom(c.answer), *c.cards);
}

// Wraps the list as the "cards" member of "data". The braces decide the JSON type: a braced list
// made up only of pairs that start with a text becomes an object, anything else an array. An extra
// or missing pair of braces in a case can therefore change what is tested without a compile error.
Json cards(Json list)
{
    return {{"data", {{"cards", std::move(list)}}}};
}

// Numbers keep their JSON spelling, so 42 stays "42" and 3.0 stays "3.0", while texts lose their
// quotes. A missing or null value becomes a dash but a missing or null label an empty text. Other
// types are shown as text, 7 as "7" and true as "true". Only a wrong shape is refused: cards that
// are an object, or a card that is a plain text.
INSTANTIATE_TEST_SUITE_P(
    Answers, KpiAnswers,
    ::testing::Values(
        KpiCase{"numbers and texts",
                cards({{{"label", "Signed"}, {"value", 42}},
                       {{"label", "Minutes"}, {"value", 12.5}},
                       {{"label", "Whole"}, {"value", 3.0}},
                       {{"label", "Trend"}, {"value", "up"}}}),
                QList<KpiCard>{{"Signed", "42"}, {"Minutes", "12.5"}, {"Whole", "3.0"}, {"Trend", "up"}}},
        KpiCase{"a missing or null value is a dash",
                cards({{{"label", "A"}}, {{"label", "B"}, {"value", nullptr}}}),
                QList<KpiCard>{{"A", "—"}, {"B", "—"}}},
        KpiCase{"a missing or null label is empty",
                cards({{{"value", 1}}, {{"label", nullptr}, {"value", 2}}}),
                QList<KpiCard>{{"", "1"}, {"", "2"}}},
        KpiCase{"a label that is no text shows its text", cards({{{"label", 7}, {"value", true}}}),
                QList<KpiCard>{{"7", "true"}}},
        KpiCase{"no data", Json::object(), QList<KpiCard>{}},
        KpiCase{"no cards", Json{{"data", Json::object()}}, QList<KpiCard>{}},
        KpiCase{"cards not a list", Json{{"data", {{"cards", {{"label", "A"}}}}}}, std::nullopt},
        KpiCase{"a card that is no object", cards({"A"}), std::nullopt}),
    [](const auto &info) { return testName(info.param.name); });

// ---- The audit calls on loopback --------------------------------------------------------

class AuditRequests : public SessionManagerTest {
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for here
        // before the audit contract is installed on the backend.
        if (IsSkipped())
            return;
        audit = installAuditContract(backend);
    }

    // Builds a new service on the container's authorized client for each call. The result is a
    // temporary that ends with the full expression, so the tests run its task inside that same
    // expression through runTask or failureText and do not keep the task for later.
    AuditService service() { return AuditService(*container->read(authorizedClientProvider)); }

    // Runs the task to its end and returns the text of its failure. The stored exception is thrown
    // again because that is how its type can be told apart: a std::runtime_error gives its
    // message. Any other type and a success each give a marker in angle brackets, so a comparison
    // with an expected message fails with a readable reason.
    template<typename T>
    QString failureText(QCoro::Task<T> task)
    {
        const auto failure = failureOf(std::move(task));
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const std::runtime_error &error) {
            return QString::fromUtf8(error.what());
        } catch (...) {
            return QStringLiteral("<another failure>");
        }
        return QStringLiteral("<no failure>");
    }

    // Counts by path prefix, so requests of the sign-in do not disturb the number.
    int auditRequests() const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.path.startsWith(QStringLiteral("/api/audit/")) ? 1 : 0;
        return count;
    }

    // Filled in SetUp. Through it a test looks at the data behind the backend, or replaces it.
    std::shared_ptr<AuditContract> audit;
};

TEST_F(AuditRequests, LoadTheDashboardAndRestoreARecordWithTheToken)
{
    signIn();
    const AuditDashboardData data = runTask(service().getDashboardData());
    EXPECT_EQ(data.deletedRecords.size(), 2);
    // The call has finished once runTask returns, so its request is the last one recorded.
    const ContractRequest &load = backend.requests().back();
    EXPECT_EQ(load.path, AuditContract::dashboardPath());
    EXPECT_TRUE(load.bearerToken().has_value());
    EXPECT_EQ(load.header("content-type"), QByteArray("application/json"));

    EXPECT_TRUE(runTask(service().restoreRecord(QStringLiteral("notes"), 42)));
    const ContractRequest &restore = backend.requests().back();
    EXPECT_EQ(restore.method, QByteArray("POST"));
    EXPECT_EQ(restore.path, QStringLiteral("/api/audit/restore/notes/42"));
    // The call gives no reason, and the body still names the field with null instead of leaving it
    // out.
    EXPECT_EQ(restore.body, QByteArray(R"({"reason":null})"));
    // The contract keeps state: it starts with two deleted records, and restoring number 42 leaves
    // one.
    EXPECT_EQ(audit->dashboard()["deletedRecords"].size(), 1u) << "the record moved back";

    // The same record a second time is no longer among the deleted ones, so the contract answers
    // 404. The message joins the call's own prefix with the status.
    EXPECT_EQ(failureText(service().restoreRecord(QStringLiteral("notes"), 42)),
              QStringLiteral("Error restoring record: Failed to restore record: 404"));
}

TEST_F(AuditRequests, ARefusedTokenIsTheCallsOwnFailureWithoutARefresh)
{
    signIn();
    // The fault covers one request only. A silent second attempt would reach the normal contract
    // and succeed, and failureText would then return "<no failure>".
    backend.injectFault("GET", AuditContract::dashboardPath(),
                        ContractFault::answer(ContractReply::json(401, {{"error", "expired"}})).once());
    EXPECT_EQ(failureText(service().getDashboardData()),
              QStringLiteral("Error loading audit dashboard: Unauthorized"));
    EXPECT_EQ(auditRequests(), 1) << "no second attempt";
    EXPECT_TRUE(manager().state().isActive) << "the session goes on";

    // Status 401 has a wording of its own, while another error status such as 500 is named by its
    // number.
    backend.injectFault("GET", AuditContract::dashboardPath(),
                        ContractFault::answer(ContractReply::json(500, Json::object())).once());
    EXPECT_EQ(failureText(service().getDashboardData()),
              QStringLiteral("Error loading audit dashboard: Failed to load audit dashboard: 500"));

    // This answer succeeds as a request but has no summary, so the reader refuses it. Only the
    // prefix is compared, because the rest is the reader's text; the point is that a malformed
    // document is reported the same way as a failed call.
    audit->setDashboard({{"systemActivity", Json::array()}});
    EXPECT_TRUE(failureText(service().getDashboardData())
                    .startsWith(QStringLiteral("Error loading audit dashboard: ")));
}

// There is no signIn here, so both calls must fail before anything is sent. The count of zero
// proves it, as the message alone could also follow a refused request.
TEST_F(AuditRequests, NobodySignedInSendsNothing)
{
    EXPECT_EQ(failureText(service().getDashboardData()),
              QStringLiteral("Error loading audit dashboard: Authentication required"));
    EXPECT_EQ(failureText(service().restoreRecord(QStringLiteral("notes"), 42)),
              QStringLiteral("Error restoring record: Authentication required"));
    EXPECT_EQ(auditRequests(), 0);
}

// The table name must stay a single path segment, so space, slash and question mark become %20,
// %2F and %3F. The two dots may stay, since with the slashes encoded they are no segment of their
// own. Left as it is, "a b/../c?d" would lead to another path, and everything after the question
// mark, the record number included, would become the query.
TEST(AuditRestoreRequest, PutsTheTableNameIntoOneSegment)
{
    EXPECT_EQ(AuditService::restoreRequest(QStringLiteral("notes"), 42).path,
              QStringLiteral("/api/audit/restore/notes/42"));
    EXPECT_EQ(AuditService::restoreRequest(QStringLiteral("a b/../c?d"), 7).path,
              QStringLiteral("/api/audit/restore/a%20b%2F..%2Fc%3Fd/7"));
}

} // namespace
} // namespace np::test
