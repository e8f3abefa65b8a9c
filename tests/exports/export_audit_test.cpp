// The export audit reader: the documents it accepts and refuses, and the
// request through the session guard against the audit contract on loopback.

#include "app/exports/export_audit_service.h"
#include "foundation/format_exception.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/export_audit_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <gtest/gtest.h>

#include <functional>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// Wraps the contract's records in the envelope the reader expects. Each inner brace list starts
// with a string and has two elements, which is why the JSON library builds objects from them and
// not arrays.
Json demoDocument()
{
    return {{"data", ExportAuditContract::demoRecords()}, {"pagination", {{"page", 1}, {"limit", 50}}}};
}

// One variation of the demo document with its expected outcome. Accepted and refused documents
// share this table, and the presence of check tells them apart.
struct DocumentCase {
    const char *name;
    std::function<void(Json &)> change;
    // None: the whole document is refused.
    std::function<void(const ExportAuditResponse &)> check;
};

class ExportAuditDocuments : public ::testing::TestWithParam<DocumentCase> {};

// A single bad record must refuse the whole document: the cases damage one record out of three and
// still expect an exception, not a shorter list.
TEST_P(ExportAuditDocuments, AreReadWholeOrRefusedWhole)
{
    const DocumentCase &c = GetParam();
    Json document = demoDocument();
    c.change(document);
    // A std::function made from {} is empty and tests as false, so cases ending in {} take this
    // branch.
    if (!c.check) {
        EXPECT_THROW(ExportAuditResponse::fromJson(document), FormatException);
        return;
    }
    c.check(ExportAuditResponse::fromJson(document));
}

// Returns a reference into the document, so assignments and erasures through it change the case's
// own copy. It expects data to be a list with at least one record.
Json &first(Json &d)
{
    return d["data"][0];
}

// Accepted documents come first with their checks, followed by the refused ones. Optional fields
// are covered too: leaving them out is fine, but exp_ts with unreadable text or filename with a
// number is refused.
INSTANTIATE_TEST_SUITE_P(
    Documents, ExportAuditDocuments,
    ::testing::Values(
        DocumentCase{"the demo records", [](Json &) {},
                     [](const ExportAuditResponse &r) {
                         // ASSERT leaves only this lambda, which is enough because the test does
                         // nothing after calling it. It guards the indexing up to r.data[2] below.
                         ASSERT_EQ(r.data.size(), 3);
                         const ExportAuditLog &pdf = r.data[0];
                         EXPECT_EQ(pdf.event, QStringLiteral("note_export"));
                         EXPECT_EQ(pdf.noteId, 101);
                         EXPECT_EQ(pdf.userId, 7);
                         EXPECT_EQ(pdf.signerUserId, 7);
                         EXPECT_EQ(pdf.format, QStringLiteral("pdf"));
                         EXPECT_EQ(pdf.filename, QStringLiteral("note-101.pdf"));
                         // The flag is true for the number 1 alone; the cases below show that
                         // true, "1" and 2 all read as false without an error.
                         EXPECT_TRUE(pdf.includeClinical);
                         EXPECT_EQ(pdf.ipAddress, QStringLiteral("10.0.0.8"));
                         EXPECT_EQ(pdf.referrer, std::nullopt) << "null reads as absent";
                         EXPECT_EQ(pdf.expiresAt, std::nullopt);
                         EXPECT_EQ(pdf.exportedAt, QDateTime(QDate(2026, 1, 6), QTime(10, 15), Qt::UTC));
                         const ExportAuditLog &link = r.data[1];
                         EXPECT_FALSE(link.includeClinical);
                         EXPECT_EQ(link.linkUid, QStringLiteral("lnk_8f2c"));
                         EXPECT_EQ(link.expiresAt, QDateTime(QDate(2026, 1, 13), QTime(10, 0), Qt::UTC));
                         // The third record covers fields that may be missing, and a missing
                         // signer stays distinguishable from any real id.
                         EXPECT_EQ(r.data[2].signerUserId, std::nullopt);
                         EXPECT_FALSE(r.data[2].includeClinical) << "absent";
                     }},
        DocumentCase{"an empty page", [](Json &d) { d["data"] = Json::array(); },
                     [](const ExportAuditResponse &r) { EXPECT_TRUE(r.data.isEmpty()); }},
        DocumentCase{"include_clinical true is no 1", [](Json &d) { first(d)["include_clinical"] = true; },
                     [](const ExportAuditResponse &r) { EXPECT_FALSE(r.data[0].includeClinical); }},
        DocumentCase{"include_clinical \"1\" is no 1", [](Json &d) { first(d)["include_clinical"] = "1"; },
                     [](const ExportAuditResponse &r) { EXPECT_FALSE(r.data[0].includeClinical); }},
        DocumentCase{"include_clinical 2 is no 1", [](Json &d) { first(d)["include_clinical"] = 2; },
                     [](const ExportAuditResponse &r) { EXPECT_FALSE(r.data[0].includeClinical); }},
        DocumentCase{"an offset in exported_at",
                     [](Json &d) { first(d)["exported_at"] = "2026-01-06T12:15:00+02:00"; },
                     [](const ExportAuditResponse &r) {
                         // 12:15 at +02:00 is 10:15 UTC. QDateTime compares instants, so the check
                         // holds whichever time zone form the reader stores.
                         EXPECT_EQ(r.data[0].exportedAt,
                                   QDateTime(QDate(2026, 1, 6), QTime(10, 15), Qt::UTC));
                     }},
        DocumentCase{"unknown keys are ignored", [](Json &d) { first(d)["browser"] = "x"; },
                     [](const ExportAuditResponse &r) { EXPECT_EQ(r.data.size(), 3); }},
        DocumentCase{"exported_at missing", [](Json &d) { first(d).erase("exported_at"); }, {}},
        DocumentCase{"exported_at null", [](Json &d) { first(d)["exported_at"] = nullptr; }, {}},
        DocumentCase{"exported_at not a date", [](Json &d) { first(d)["exported_at"] = "yesterday"; }, {}},
        DocumentCase{"exp_ts not a date", [](Json &d) { d["data"][1]["exp_ts"] = "next week"; }, {}},
        DocumentCase{"id missing", [](Json &d) { d["data"][2].erase("id"); }, {}},
        DocumentCase{"note_id as text", [](Json &d) { first(d)["note_id"] = "101"; }, {}},
        DocumentCase{"note_id as 101.5", [](Json &d) { first(d)["note_id"] = 101.5; }, {}},
        DocumentCase{"user_id as text", [](Json &d) { first(d)["user_id"] = "7"; }, {}},
        DocumentCase{"format missing", [](Json &d) { first(d).erase("format"); }, {}},
        DocumentCase{"event a number", [](Json &d) { first(d)["event"] = 3; }, {}},
        DocumentCase{"filename a number", [](Json &d) { first(d)["filename"] = 3; }, {}},
        DocumentCase{"patient_id as text", [](Json &d) { first(d)["patient_id"] = "p-11"; }, {}},
        DocumentCase{"a record that is no object", [](Json &d) { d["data"].push_back("x"); }, {}},
        DocumentCase{"data an object", [](Json &d) { d["data"] = Json::object(); }, {}},
        DocumentCase{"no pagination", [](Json &d) { d.erase("pagination"); }, {}},
        DocumentCase{"pagination a list", [](Json &d) { d["pagination"] = Json::array(); }, {}},
        DocumentCase{"a list instead of the document", [](Json &d) { d = d["data"]; }, {}}),
    [](const auto &info) {
        std::string name;
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char can hold.
        for (const char ch : std::string(info.param.name))
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// A clinician's application against the audit contract, through the real
// session guard.
class ExportAuditRequests : public SessionManagerTest {
protected:
    void SetUp() override
    {
        // The base fixture has to run first, since the audit contract is installed on its backend.
        SessionManagerTest::SetUp();
        // A skip inside the base SetUp returns only from that function, so it has to be checked
        // here before the backend is used.
        if (IsSkipped())
            return;
        audit = installExportAuditContract(backend);
    }

    // Runs one request and turns its outcome into text, so tests can compare a single string. An
    // exception that is not a std::runtime_error and a request that succeeds each give a marker in
    // angle brackets, which matches none of the expected messages.
    QString failureText()
    {
        ExportAuditService service(*container->read(authorizedClientProvider));
        const auto failure = failureOf(service.getExportAuditLogs());
        // Rethrowing is the way to get at the message, because a stored exception pointer does not
        // reveal its type.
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

    // Counts by path, so sign-in and token refresh traffic on the same backend does not disturb
    // the result.
    int auditRequests() const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.path == ExportAuditContract::path() ? 1 : 0;
        return count;
    }
    const ContractRequest &lastAuditRequest() const
    {
        // Searching from the end finds the newest audit request even when other requests were
        // recorded after it.
        for (auto it = backend.requests().crbegin(); it != backend.requests().crend(); ++it) {
            if (it->path == ExportAuditContract::path())
                return *it;
        }
        // Static storage keeps the returned reference valid after the function ends when no audit
        // request was made.
        static const ContractRequest none;
        return none;
    }

    // Kept so that a test can change the contract's behaviour after setup, as the token check
    // below does. It stays null when setup was skipped.
    std::shared_ptr<ExportAuditContract> audit;
};

TEST_F(ExportAuditRequests, TheFirstPageComesWithTheCurrentToken)
{
    signIn();
    ExportAuditService service(*container->read(authorizedClientProvider));
    const ExportAuditResponse response = runTask(service.getExportAuditLogs());
    EXPECT_EQ(response.data.size(), 3);
    const ContractRequest &sent = lastAuditRequest();
    EXPECT_EQ(sent.method, QByteArray("GET"));
    // The service is called without arguments, so page 1 and limit 50 are its defaults.
    EXPECT_EQ(sent.query.toString(QUrl::FullyEncoded), QStringLiteral("page=1&limit=50"));
    EXPECT_EQ(sent.bearerToken(), AuthService::accessToken());
    EXPECT_EQ(sent.header("content-type"), QByteArray("application/json"));
}

TEST_F(ExportAuditRequests, WithoutASessionNothingIsSent)
{
    EXPECT_EQ(failureText(), QStringLiteral("Error loading export audit logs: Authentication required"));
    // A count of zero shows that the error arose locally and was not an answer from the backend.
    EXPECT_EQ(auditRequests(), 0);
}

TEST_F(ExportAuditRequests, EveryFailureIsOneErrorWithThePrefix)
{
    struct Case {
        const char *name;
        ContractFault fault;
        // Null means that only the prefix is checked, used where the rest of the message is the
        // JSON parser's own wording.
        const char *text;
    };
    const Case cases[] = {
        {"500", ContractFault::answer(ContractReply::json(500, {{"error", "boom"}})),
         "Error loading export audit logs: Failed to load export audit logs: 500"},
        {"403", ContractFault::answer(ContractReply::json(403, {{"error", "Forbidden"}})),
         "Error loading export audit logs: Failed to load export audit logs: 403"},
        {"a dropped connection", ContractFault::dropConnection(),
         "Error loading export audit logs: Network error. Please check your connection and try again."},
        {"a body that is no JSON", ContractFault::malformedBody(), nullptr},
        {"a record without its time", ContractFault::rewritten([](ContractReply &reply) {
             // The reply stays a successful one with valid JSON and loses one required field, so
             // the failure comes from reading the record and not from the transport.
             Json body = Json::parse(reply.body.toStdString());
             body["data"][0].erase("exported_at");
             reply.body = QByteArray::fromStdString(body.dump());
         }),
         "Error loading export audit logs: Export audit record: \"exported_at\" is missing"},
    };
    // One sign-in serves all cases, so a case that ended the session would also upset those after
    // it; the check at the end of the loop body names the culprit.
    signIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every attempt misbehaves: the client may try a dropped request again.
        backend.injectFault("GET", ExportAuditContract::path(), c.fault);
        const QString text = failureText();
        // Faults are removed before the next round, so each case meets only its own.
        backend.clearFaults();
        if (c.text)
            EXPECT_EQ(text, QString::fromUtf8(c.text));
        else
            EXPECT_TRUE(text.startsWith(QStringLiteral("Error loading export audit logs: ")))
                << text.toStdString();
        EXPECT_TRUE(authState().state().isAuthenticated()) << "no failure here ends the session";
    }
}

TEST_F(ExportAuditRequests, ARefusedTokenIsRefreshedOnceThenReportedAsUnauthorized)
{
    signIn();
    // The fault applies once: the first request gets 401, and the repeated one reaches the
    // contract and returns the three records.
    backend.injectFault("GET", ExportAuditContract::path(),
                        ContractFault::answer(ContractReply::json(401, {{"error", "Unauthorized"}})).once());
    ExportAuditService service(*container->read(authorizedClientProvider));
    EXPECT_EQ(runTask(service.getExportAuditLogs()).data.size(), 3)
        << "the retry with a fresh token succeeds";
    EXPECT_EQ(refreshRequests(), 1);

    // From here every token is refused, including a freshly refreshed one, so refreshing cannot
    // help and the error must reach the caller. Its text is "Unauthorized", without the status
    // number that the 403 and 500 cases carry.
    audit->setTokenCheck([](const QString &) { return false; });
    EXPECT_EQ(failureText(), QStringLiteral("Error loading export audit logs: Unauthorized"));
}

} // namespace
} // namespace np::test
