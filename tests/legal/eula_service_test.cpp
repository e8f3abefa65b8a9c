// The legal acceptance service against the backend: the status and the
// acceptance requests, what their answers become, and the acceptance record.

#include "app/net/api_exception.h"
#include "app/net/http_transport_exception.h"
#include "foundation/debug_print.h"
#include "foundation/format_exception.h"
#include "platform/platform_exception.h"
#include "platform/platform_services.h"
#include "tests/legal/legal_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace np {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::ContractFault;
using test::LegalContract;
using test::runTask;
using Writes = QList<std::pair<QString, QVariant>>;

// Where the fixture's clock stands at the start of a test; records written without moving the
// clock carry this timestamp.
const QString kAt = u"2026-03-04T05:06:07.089Z"_s;

// Adds nothing to the shared fixture. GoogleTest wants one fixture class per suite, so this gives
// the plain tests a suite of their own.
class EulaServiceContract : public test::LegalContractFixture {};

// --- The status request -----------------------------------------------------------

struct PurposeCase {
    // Becomes part of the generated test name, so within a table it must be unique and limited to
    // letters, digits and underscores.
    const char *name;
    std::optional<QString> purpose;
    std::optional<QString> sent; // the "purpose" the server receives; none: no parameter
    // GoogleTest finds this by argument-dependent lookup and prints the case name in place of a
    // raw byte dump of the struct. The other case types do the same.
    friend void PrintTo(const PurposeCase &c, std::ostream *os) { *os << c.name; }
};

// Uses WithParamInterface and not TestWithParam, because the contract fixture already is a
// GoogleTest fixture and a second Test base would be ambiguous.
class StatusPurpose : public test::LegalContractFixture, public ::testing::WithParamInterface<PurposeCase> {};

TEST_P(StatusPurpose, IsSentTrimmedAndOnlyWhenGiven)
{
    const auto &c = GetParam();
    try {
        runTask(service->fetchAcceptanceStatus(c.purpose));
    } catch (const ApiException &) {
        // The backend refuses purposes it does not know; the request is what counts here.
    }
    // Exactly one request, so neither a refusal nor a blank purpose leads to a second attempt.
    ASSERT_EQ(legalRequests().size(), 1);
    const auto request = legalRequests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, u"/api/v2/legal/acceptances/status"_s);
    EXPECT_EQ(request.header("authorization"), bearer());
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    if (!c.sent) {
        // A missing or blank purpose leaves no query at all, not an empty purpose parameter.
        EXPECT_TRUE(request.query.isEmpty());
    } else {
        // Counting the items before reading the value catches missing escaping: with a bare & the
        // purpose "a&b=c+d #e" would split into two parameters, and a bare # would cut the rest
        // off as a fragment.
        ASSERT_EQ(request.query.queryItems().size(), 1);
        EXPECT_EQ(request.query.queryItemValue(u"purpose"_s, QUrl::FullyDecoded), *c.sent);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusPurpose,
                         ::testing::Values(PurposeCase{"None", std::nullopt, std::nullopt},
                                           PurposeCase{"Empty", u""_s, std::nullopt},
                                           PurposeCase{"Blank", u"  \t "_s, std::nullopt},
                                           PurposeCase{"Padded", u"  clinician_enrollment \t"_s,
                                                       u"clinician_enrollment"_s},
                                           // Query delimiters inside the purpose stay inside its value.
                                           PurposeCase{"Delimiters", u"a&b=c+d #e"_s, u"a&b=c+d #e"_s}),
                         [](const auto &info) { return std::string(info.param.name); });

// Follows one account through three stages: nothing accepted, the current documents accepted, and
// a newer publication accepted. It separates the server's covered flag from the question whether
// that coverage applies to the bundled documents.
TEST_F(EulaServiceContract, StatusFollowsWhatTheAccountAccepted)
{
    LegalAcceptanceStatus status = runTask(service->fetchAcceptanceStatus());
    EXPECT_FALSE(status.covered);
    EXPECT_EQ(status.currentDocuments.size(), 4);
    EXPECT_EQ(status.latestAcceptanceId, std::nullopt);
    EXPECT_FALSE(runTask(service->statusCoversBundledDocuments(status)));

    legal->setCoverage(account, legal->currentDocuments(), u"acc-1"_s);
    status = runTask(service->fetchAcceptanceStatus(u"clinician_enrollment"_s));
    EXPECT_TRUE(status.covered);
    EXPECT_EQ(status.latestAcceptanceId, u"acc-1"_s);
    EXPECT_TRUE(runTask(service->statusCoversBundledDocuments(status)));

    // The backend publishes another license agreement and the account accepts
    // it: the server calls that covered, but not for the texts this build carries.
    auto published = legal->currentDocuments();
    // Position 2 holds the eula entry. Changing its version alone is enough to make the published
    // set differ from the bundled one.
    published[2].version = u"2027-01-01"_s;
    legal->setCurrentDocuments(published);
    // Asked before the account accepts again, which shows that publishing a new version by itself
    // ends the earlier coverage.
    status = runTask(service->fetchAcceptanceStatus());
    EXPECT_FALSE(status.covered);
    legal->setCovered(account);
    status = runTask(service->fetchAcceptanceStatus());
    EXPECT_TRUE(status.covered);
    // The covered flag is true here, yet the answer is false because the status lists a version
    // the bundled documents do not have. A caller that looked at the flag alone would miss this.
    EXPECT_FALSE(runTask(service->statusCoversBundledDocuments(status)));
}

// The three expected values after valid are compared just for valid documents; for the others the
// test stops once the exception is seen.
struct StatusDocumentCase {
    const char *name;
    const char *json;
    bool valid;
    bool covered;
    int currentDocuments;
    std::optional<QString> latestAcceptanceId;
    friend void PrintTo(const StatusDocumentCase &c, std::ostream *os) { *os << c.name; }
};

class StatusDocument : public ::testing::TestWithParam<StatusDocumentCase> {};

// Separates what is tolerated from what is refused: unexpected values inside the document are
// mostly read as absent, but a wrong container type throws.
TEST_P(StatusDocument, ReadsOnlyWhatIsThere)
{
    const auto &c = GetParam();
    const Json json = Json::parse(c.json);
    if (!c.valid) {
        EXPECT_THROW(LegalAcceptanceStatus::fromJson(json), FormatException);
        return;
    }
    const LegalAcceptanceStatus status = LegalAcceptanceStatus::fromJson(json);
    EXPECT_EQ(status.covered, c.covered);
    EXPECT_EQ(status.currentDocuments.size(), c.currentDocuments);
    EXPECT_EQ(status.latestAcceptanceId, c.latestAcceptanceId);
}

// Coverage needs a JSON true; the text "true" and the number 1 both read as not covered. A null
// document list counts as empty, while an object or text in place of a list is refused. Of the
// five mixed entries one is an object, so one remains. A numeric id 42 becomes text, and " acc-1 "
// keeps its spaces because trimming is left to the step that records it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusDocument,
    ::testing::Values(
        StatusDocumentCase{"CoveredTrue", R"({"covered":true})", true, true, 0, std::nullopt},
        StatusDocumentCase{"CoveredAsText", R"({"covered":"true"})", true, false, 0, std::nullopt},
        StatusDocumentCase{"CoveredAsNumber", R"({"covered":1})", true, false, 0, std::nullopt},
        StatusDocumentCase{"NonObjectDocumentsDropped",
                           R"({"covered":true,"currentDocuments":[{"slug":"eula"},1,"x",null,[]]})", true,
                           true, 1, std::nullopt},
        StatusDocumentCase{"NullDocumentsAreNone", R"({"currentDocuments":null})", true, false, 0,
                           std::nullopt},
        StatusDocumentCase{"DocumentsNotAList", R"({"covered":true,"currentDocuments":{}})", false, false, 0,
                           std::nullopt},
        StatusDocumentCase{"MissingOrStaleNotAList", R"({"covered":true,"missingOrStaleDocuments":"none"})",
                           false, false, 0, std::nullopt},
        StatusDocumentCase{"MissingOrStaleIsAList", R"({"missingOrStaleDocuments":[{"slug":"eula"}]})", true,
                           false, 0, std::nullopt},
        StatusDocumentCase{"NumericId", R"({"latestAcceptanceId":42})", true, false, 0, u"42"_s},
        StatusDocumentCase{"TextIdAsItCame", R"({"latestAcceptanceId":" acc-1 "})", true, false, 0,
                           u" acc-1 "_s},
        StatusDocumentCase{"NullId", R"({"latestAcceptanceId":null})", true, false, 0, std::nullopt},
        StatusDocumentCase{"NotAnObject", R"([{"covered":true}])", false, false, 0, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// --- Failures of either request ----------------------------------------------------

enum class Expect { Api, Format, Transport };

// The status, code and message are compared for Api failures alone, so the Format and Transport
// rows leave them at their defaults.
struct FaultCase {
    const char *name;
    ContractFault fault;
    Expect expect;
    int status = 0;
    const char *code = "";
    const char *message = "";
    friend void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }
};

// Takes ownership of the task and moves it into the one branch that matches the expected error
// type. A plain Task<> is required, which is why callers wrap their typed tasks in discard.
void expectFailure(const FaultCase &c, QCoro::Task<> task)
{
    switch (c.expect) {
    case Expect::Api: {
        const auto error = test::failureOf<ApiException>(std::move(task));
        // ASSERT leaves just this helper, not the calling test, and needs the helper to return
        // void. It keeps the lines below from dereferencing an error that was not thrown.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->statusCode(), c.status);
        EXPECT_EQ(error->code(), QString::fromUtf8(c.code));
        EXPECT_EQ(error->message(), QString::fromUtf8(c.message));
        break;
    }
    case Expect::Format:
        EXPECT_TRUE(test::failureOf<FormatException>(std::move(task)));
        break;
    case Expect::Transport:
        EXPECT_TRUE(test::failureOf<HttpTransportException>(std::move(task)));
        break;
    }
}

// Awaits the task and drops its value, so that both requests fit expectFailure. Taking the task by
// value stores it in this coroutine's frame, which keeps it alive until it finishes; an exception
// from it passes through the co_await to whoever runs the outer task.
QCoro::Task<> discard(QCoro::Task<LegalAcceptanceStatus> task)
{
    co_await std::move(task);
}

QCoro::Task<> discard(QCoro::Task<LegalAcceptanceResult> task)
{
    co_await std::move(task);
}

class StatusFailure : public test::LegalContractFixture, public ::testing::WithParamInterface<FaultCase> {};

// Runs the same call against each fault, placed on the status path before the request goes out.
// Reading the status leaves the stored acceptance record untouched, also when it fails.
TEST_P(StatusFailure, ReachesTheCaller)
{
    backend.injectFault("GET", LegalContract::statusPath(), GetParam().fault);
    expectFailure(GetParam(), discard(service->fetchAcceptanceStatus()));
    EXPECT_TRUE(preferences.writes.isEmpty());
}

// With no body to read, the service supplies its own code and message next to the HTTP status 500.
// When the server names a code, here nested under "error", that code and its message are kept. A
// 200 answer of the wrong shape is a format error, and a lost connection stays a transport error,
// so callers can tell the three apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusFailure,
    ::testing::Values(
        FaultCase{"ServerErrorWithoutBody", ContractFault::status(500), Expect::Api, 500,
                  "LEGAL_ACCEPTANCE_STATUS_FAILED", "Failed to resolve legal acceptance status."},
        FaultCase{
            "ServerCodeKept",
            ContractFault::status(
                403, R"({"error":{"code":"LEGAL_ACCEPTANCE_REQUIRED","message":"Acceptance is required"}})"),
            Expect::Api, 403, "LEGAL_ACCEPTANCE_REQUIRED", "Acceptance is required"},
        FaultCase{"NotJson", ContractFault::malformedBody(), Expect::Format},
        FaultCase{"TopLevelList", ContractFault::status(200, "[]"), Expect::Format},
        FaultCase{"DocumentsNotAList",
                  ContractFault::status(200, R"({"covered":true,"currentDocuments":"all"})"), Expect::Format},
        FaultCase{"DroppedConnection", ContractFault::dropConnection(), Expect::Transport}),
    [](const auto &info) { return std::string(info.param.name); });

class SubmitFailure : public test::LegalContractFixture, public ::testing::WithParamInterface<FaultCase> {};

// The local record may claim coverage just after a usable answer, so a failure of any kind in this
// table must leave the preferences without a write.
TEST_P(SubmitFailure, ReachesTheCallerAndWritesNothing)
{
    const auto documents = carried();
    backend.injectFault("POST", LegalContract::acceptancesPath(), GetParam().fault);
    expectFailure(GetParam(), discard(service->submitRegistrationAcceptance(
                                  u"Ada"_s, u"Owner"_s, LegalAuthorityBasis::selfCoveredEntity, documents,
                                  true, QString())));
    EXPECT_TRUE(preferences.writes.isEmpty());
}

// Here the server's code and message sit at the top level, not under "error" as in the status
// table; both layouts are understood. The row with status 201 matters most: although the HTTP call
// succeeded, an acceptance that is text makes the whole answer unreadable, and it must not be
// recorded.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubmitFailure,
    ::testing::Values(
        FaultCase{"ServerErrorWithoutBody", ContractFault::status(502), Expect::Api, 502,
                  "LEGAL_ACCEPTANCE_SUBMIT_FAILED", "Failed to submit legal acceptance."},
        FaultCase{"ServerCodeKept",
                  ContractFault::status(409, R"({"code":"INVALID_LEGAL_ACCEPTANCE_ID","message":"Stale"})"),
                  Expect::Api, 409, "INVALID_LEGAL_ACCEPTANCE_ID", "Stale"},
        FaultCase{"NotJson", ContractFault::malformedBody(), Expect::Format},
        FaultCase{"AcceptanceNotAnObject",
                  ContractFault::status(201, R"({"acceptanceIds":["acc-1"],"acceptance":"recorded"})"),
                  Expect::Format},
        FaultCase{"DroppedConnection", ContractFault::dropConnection(), Expect::Transport}),
    [](const auto &info) { return std::string(info.param.name); });

// --- The acceptance request ----------------------------------------------------------

struct BodyCase {
    const char *name;
    // The party's name as handed to the service, untrimmed; the field without the underscore is
    // the label of the test case.
    QString name_;
    QString title;
    LegalAuthorityBasis basis;
    bool isCoveredEntity;
    QString organization;
    // An unfinished JSON object: it opens the brace and the test appends the documents and the
    // closing brace.
    const char *expectedHead; // every member before "documents"
    friend void PrintTo(const BodyCase &c, std::ostream *os) { *os << c.name; }
};

class SubmissionBody : public test::LegalContractFixture, public ::testing::WithParamInterface<BodyCase> {};

// Compares the request body as raw text, so member order, null members and spacing all count,
// which a comparison of parsed objects could miss.
TEST_P(SubmissionBody, HasItsMembersInOrderAndTheDocumentsInCarriedOrder)
{
    const auto &c = GetParam();
    auto documents = carried();
    // Hands the documents over backwards. The body must still list them in the served order, so
    // passing the caller's order straight through would fail.
    std::reverse(documents.begin(), documents.end());
    runTask(service->submitRegistrationAcceptance(c.name_, c.title, c.basis, documents, c.isCoveredEntity,
                                                  c.organization));

    ASSERT_EQ(legalRequests().size(), 1);
    const auto request = legalRequests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, u"/api/v2/legal/acceptances"_s);
    EXPECT_EQ(request.header("authorization"), bearer());
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    EXPECT_FALSE(request.header("idempotency-key"));

    // Builds the expected list from the backend's current documents, which also requires the
    // carried documents to match the published ones member for member.
    Json served = Json::array();
    for (const auto &document : legal->currentDocuments())
        served.push_back(document.toJson());
    EXPECT_EQ(request.body.toStdString(),
              std::string(c.expectedHead) + ",\"documents\":" + served.dump() + "}");
}

// Name and title lose their outer spaces and tabs. An organization of blanks is sent as an
// explicit null, not left out and not as an empty string. The second row pairs selfCoveredEntity
// with false to show that the flag is passed on as given and not derived from the basis.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubmissionBody,
    ::testing::Values(
        BodyCase{"BlankOrganizationIsNull", u" Dr. Ada Lovelace "_s, u"\tOwner "_s,
                 LegalAuthorityBasis::authorizedByCoveredEntity, true, u"   "_s,
                 R"({"acceptanceMethod":"registration_clickwrap","acceptingPartyName":"Dr. Ada Lovelace",)"
                 R"("acceptingPartyTitle":"Owner","organizationName":null,)"
                 R"("authorityBasis":"authorized_by_covered_entity","isCoveredEntity":true)"},
        BodyCase{"OrganizationTrimmed", u"Ada"_s, u"Physician"_s, LegalAuthorityBasis::selfCoveredEntity,
                 false, u" Lovelace Clinic "_s,
                 R"({"acceptanceMethod":"registration_clickwrap","acceptingPartyName":"Ada",)"
                 R"("acceptingPartyTitle":"Physician","organizationName":"Lovelace Clinic",)"
                 R"("authorityBasis":"self_covered_entity","isCoveredEntity":false)"}),
    [](const auto &info) { return std::string(info.param.name); });

// Each basis must survive conversion to its wire text and back. The reverse lookup is
// case-sensitive and answers nullopt for text it does not know, so callers have to handle that
// result.
TEST(LegalAuthorityBasisValue, RoundTrips)
{
    for (const auto basis :
         {LegalAuthorityBasis::selfCoveredEntity, LegalAuthorityBasis::authorizedByCoveredEntity})
        EXPECT_EQ(legalAuthorityBasisFromValue(legalAuthorityBasisValue(basis)), basis);
    EXPECT_EQ(legalAuthorityBasisFromValue(u"Self_Covered_Entity"), std::nullopt);
    EXPECT_EQ(legalAuthorityBasisFromValue(u""), std::nullopt);
}

// Follows a successful submission through every place it shows up: the backend's store, the
// returned result, the local record and the next status answer.
TEST_F(EulaServiceContract, AcceptanceIsRecordedAndThenCovers)
{
    const LegalAcceptanceResult result = submit();

    ASSERT_EQ(legal->acceptances().size(), 1);
    const auto recorded = legal->acceptances().first();
    EXPECT_EQ(recorded.account, account);
    EXPECT_EQ(QStringList(result.acceptanceIds), recorded.acceptanceIds);
    ASSERT_EQ(result.documents.size(), 4);
    EXPECT_EQ(result.documents[2].value("slug", ""), "eula");

    // A list comparison, so it fixes the write order and rules out extra writes. The latest id is
    // the first of the returned ids, and the version comes from the eula entry among the accepted
    // documents.
    const Writes expected = {{u"legal_acceptance_covered"_s, true},
                             {u"legal_acceptance_updated_at"_s, kAt},
                             {u"legal_acceptance_latest_id"_s, recorded.acceptanceIds.first()},
                             {u"accepted_eula_version"_s, u"2026-12-01"_s}};
    EXPECT_EQ(preferences.writes, expected);

    const LegalAcceptanceStatus status = runTask(service->fetchAcceptanceStatus());
    EXPECT_TRUE(status.covered);
    // The status names the same id the local record stored, so the two sources agree on which
    // acceptance is the latest.
    EXPECT_EQ(status.latestAcceptanceId, recorded.acceptanceIds.first());
    EXPECT_TRUE(runTask(service->statusCoversBundledDocuments(status)));
    // Another account is still uncovered.
    EXPECT_FALSE(legal->isCovered(u"someone-else"_s));
}

TEST_F(EulaServiceContract, OutdatedDocumentsAreRefusedByTheBackend)
{
    auto published = legal->currentDocuments();
    // Changes the published hash of a document other than the eula, leaving its version alone. The
    // carried set still holds the old hash, so one mismatch in any such document is enough for the
    // refusal.
    published[0].sha256 = QString(64, u'0');
    legal->setCurrentDocuments(published);

    const auto documents = carried();
    const auto error = test::failureOf<ApiException>(service->submitRegistrationAcceptance(
        u"Ada"_s, u"Owner"_s, LegalAuthorityBasis::selfCoveredEntity, documents, true, QString()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 409);
    EXPECT_EQ(error->code(), u"LEGAL_DOCUMENTS_OUTDATED"_s);
    EXPECT_TRUE(preferences.writes.isEmpty());
    // The refusal leaves no trace on either side: nothing is stored at the backend and nothing in
    // the preferences.
    EXPECT_TRUE(legal->acceptances().isEmpty());
}

// --- The acceptance answer ---------------------------------------------------------

struct ResultCase {
    // As in the status table, the expected ids and document count matter just for rows marked
    // valid.
    const char *name;
    const char *json;
    bool valid;
    QList<QString> ids;
    int documents;
    friend void PrintTo(const ResultCase &c, std::ostream *os) { *os << c.name; }
};

class ResultDocument : public ::testing::TestWithParam<ResultCase> {};

// Calls the parser directly, without a backend, so shapes the contract server would not produce
// can be tried.
TEST_P(ResultDocument, KeepsIdsAndAcceptedDocuments)
{
    const auto &c = GetParam();
    const Json json = Json::parse(c.json);
    if (!c.valid) {
        EXPECT_THROW(LegalAcceptanceResult::fromJson(json), FormatException);
        return;
    }
    const LegalAcceptanceResult result = LegalAcceptanceResult::fromJson(json);
    EXPECT_EQ(result.acceptanceIds, c.ids);
    EXPECT_EQ(result.documents.size(), c.documents);
}

// Blank and null ids are dropped, but the ones that remain are not trimmed: "  " disappears while
// " acc-1 " keeps its spaces. The number 7 becomes "7". Ids that are not a list give an empty
// result without an error, whereas an acceptance that is present and neither null nor an object
// throws. Of the three document entries one is an object, so the count is 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResultDocument,
    ::testing::Values(
        ResultCase{"BlankIdThenId", R"({"acceptanceIds":["  "," acc-1 "]})", true, {u" acc-1 "_s}, 0},
        ResultCase{"NullAndNumbers", R"({"acceptanceIds":[null,7,""]})", true, {u"7"_s}, 0},
        ResultCase{"IdsNotAList", R"({"acceptanceIds":"acc-1"})", true, {}, 0},
        ResultCase{"Empty", R"({})", true, {}, 0},
        ResultCase{
            "NonObjectDocumentsDropped",
            R"({"acceptance":{"documents":[{"slug":"eula"},"x",3],"acceptedAt":"2026-03-04T05:06:07Z"},)"
            R"("auditEventId":"a-1"})",
            true,
            {},
            1},
        ResultCase{"NullAcceptance", R"({"acceptance":null})", true, {}, 0},
        ResultCase{"AcceptanceList", R"({"acceptance":[]})", false, {}, 0},
        ResultCase{"AcceptanceText", R"({"acceptance":"ok"})", false, {}, 0},
        ResultCase{"NotAnObject", R"(["acc-1"])", false, {}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// --- The acceptance record -----------------------------------------------------------

LegalAcceptanceResult resultOf(QList<QString> ids, const Json &documents)
{
    // Fills the result by hand instead of parsing an answer. This lets a blank id reach the
    // caching step, which LegalAcceptanceResult::fromJson would already have dropped.
    LegalAcceptanceResult result;
    result.acceptanceIds = std::move(ids);
    for (const Json &document : documents)
        result.documents.append(document);
    return result;
}

struct RecordCase {
    const char *name;
    // The call is stored as a function because the table is built before any fixture exists; the
    // test passes in its own service when it runs.
    std::function<QCoro::Task<>(EulaService &)> write;
    Writes expected;
    friend void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.name; }
};

class Record : public test::LegalContractFixture, public ::testing::WithParamInterface<RecordCase> {};

// The fixture starts with an empty write list, so the comparison covers exactly what this one call
// wrote, in order.
TEST_P(Record, WritesItsKeysInOrder)
{
    runTask(GetParam().write(*service));
    EXPECT_EQ(preferences.writes, GetParam().expected);
}

// Marking acceptance as required writes the flag and the time and does not touch an id or version
// stored earlier. Ids are trimmed at this point, so " acc-7 " is stored as "acc-7", and an id of
// blanks is treated like none: its key is not written at all, in place of an empty value.
INSTANTIATE_TEST_SUITE_P(
    Cases, Record,
    ::testing::Values(
        RecordCase{"Required",
                   [](EulaService &s) { return s.markLegalAcceptanceRequired(); },
                   {{u"legal_acceptance_covered"_s, false}, {u"legal_acceptance_updated_at"_s, kAt}}},
        RecordCase{"CoveredWithId",
                   [](EulaService &s) { return s.markLegalAcceptanceCovered(u" acc-7 "_s); },
                   {{u"legal_acceptance_covered"_s, true},
                    {u"legal_acceptance_updated_at"_s, kAt},
                    {u"legal_acceptance_latest_id"_s, u"acc-7"_s}}},
        RecordCase{"CoveredWithoutId",
                   [](EulaService &s) { return s.markLegalAcceptanceCovered(std::nullopt); },
                   {{u"legal_acceptance_covered"_s, true}, {u"legal_acceptance_updated_at"_s, kAt}}},
        RecordCase{"CoveredWithBlankId",
                   [](EulaService &s) { return s.markLegalAcceptanceCovered(u"  "_s); },
                   {{u"legal_acceptance_covered"_s, true}, {u"legal_acceptance_updated_at"_s, kAt}}},
        RecordCase{"Result",
                   [](EulaService &s) {
                       // The tos entry is passed over although it comes first. The slug " eula "
                       // matches once trimmed, and its version " 3.1 " is stored as "3.1". Of the
                       // two ids the first is recorded, also trimmed.
                       return s.cacheLegalAcceptanceResult(resultOf(
                           {u" acc-1 "_s, u"acc-2"_s},
                           Json::parse(
                               R"([{"slug":"tos","version":"9"},{"slug":" eula ","version":" 3.1 "}])")));
                   },
                   {{u"legal_acceptance_covered"_s, true},
                    {u"legal_acceptance_updated_at"_s, kAt},
                    {u"legal_acceptance_latest_id"_s, u"acc-1"_s},
                    {u"accepted_eula_version"_s, u"3.1"_s}}},
        RecordCase{"FirstEulaDecidesEvenWithoutVersion",
                   [](EulaService &s) {
                       // The search ends at the first eula entry. Its version is blank, so no
                       // version key is written; the "2" of the second entry is not used as a
                       // fallback.
                       return s.cacheLegalAcceptanceResult(resultOf(
                           {},
                           Json::parse(R"([{"slug":"eula","version":" "},{"slug":"eula","version":"2"}])")));
                   },
                   {{u"legal_acceptance_covered"_s, true}, {u"legal_acceptance_updated_at"_s, kAt}}},
        RecordCase{"BlankFirstIdIsNotWritten",
                   [](EulaService &s) {
                       // Just the first id is considered: it is blank, so the id key is skipped
                       // and "acc-2" does not take its place. The numeric version 4 is stored as
                       // the text "4", independently of the missing id.
                       return s.cacheLegalAcceptanceResult(
                           resultOf({u" "_s, u"acc-2"_s}, Json::parse(R"([{"slug":"eula","version":4}])")));
                   },
                   {{u"legal_acceptance_covered"_s, true},
                    {u"legal_acceptance_updated_at"_s, kAt},
                    {u"accepted_eula_version"_s, u"4"_s}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EulaServiceContract, UpdatedAtIsTheClockInUtcWithMilliseconds)
{
    // The start time plus 1.5 seconds: 07.089 becomes 08.589, so a format that dropped the
    // milliseconds would fail.
    clock.advance(1500ms);
    runTask(service->markLegalAcceptanceRequired());
    // The same instant expressed at an offset of two hours, so its local time reads 14:00. The
    // record must convert it and write 12:00 with a Z, and must keep ".000" even though the
    // milliseconds are zero.
    clock.setNow(QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::UTC).toOffsetFromUtc(7200));
    runTask(service->markLegalAcceptanceCovered(std::nullopt));
    // Each of the two calls writes the flag and then the time, so the times are at positions 1 and
    // 3.
    EXPECT_EQ(preferences.writes[1].second, u"2026-03-04T05:06:08.589Z"_s);
    EXPECT_EQ(preferences.writes[3].second, u"2026-07-01T12:00:00.000Z"_s);
}

// --- Lifetime ---------------------------------------------------------------------------

TEST_F(EulaServiceContract, SubmissionOutlivesItsServiceAndNeverClosesTheClient)
{
    // A client of its own, because the test checks that it stays open and closes it at the end,
    // which must not affect the fixture's client.
    auto ownClient = createPinnedHttpClient();
    auto screenService = std::make_unique<EulaService>(authorizedClient(ownClient), preferences);
    const auto documents = carried();

    // Holds back the answer to one submission, which creates a certain moment where the request is
    // under way and the service can be destroyed.
    backend.injectFault("POST", LegalContract::acceptancesPath(), ContractFault::hold().once());
    auto task = screenService->submitRegistrationAcceptance(
        u"Ada"_s, u"Owner"_s, LegalAuthorityBasis::selfCoveredEntity, documents, true, QString());
    // QCoro tasks start running when called, so the request goes out before anyone awaits the
    // task. Waiting here makes sure it has reached the backend; otherwise the service could be
    // gone before the request was sent.
    ASSERT_TRUE(backend.waitForHeld(1));
    // From here on the suspended coroutine may not reach through the service object. It needs its
    // own hold on whatever it uses after the answer arrives, such as the client and the
    // preferences.
    screenService.reset();
    backend.releaseHeld();
    const LegalAcceptanceResult result = runTask(std::move(task));

    // One id per submitted document, and there are four documents.
    EXPECT_EQ(result.acceptanceIds.size(), 4);
    // The local record is written after the answer, thus after the service is gone, so the whole
    // submission has to finish and not just the network part.
    EXPECT_EQ(preferences.values.value(u"legal_acceptance_covered"_s), QVariant(true));
    // The client belongs to whoever created it. Neither destroying the service nor finishing the
    // submission may close it, since others could still be using it.
    EXPECT_FALSE(ownClient->isClosed());
    ownClient->close();
}

// Once the backend has stored an acceptance, a failing local write is logged and swallowed:
// throwing would tell the caller that the submission failed although it is already recorded.
TEST_F(EulaServiceContract, FailedLocalRecordDoesNotUndoARecordedAcceptance)
{
    QStringList printed;
    // Keeps the earlier hook so it can be put back; the lambda refers to the local list and must
    // not stay installed beyond this test.
    const auto previous = setDebugPrintHook([&](const QString &line) { printed << line; });
    preferences.failWrites = true;

    const LegalAcceptanceResult result = submit();
    // Restored before the first assertion, because a failing ASSERT returns at once and would
    // otherwise leave a hook pointing at a destroyed list.
    setDebugPrintHook(previous);

    EXPECT_EQ(result.acceptanceIds.size(), 4);
    EXPECT_EQ(legal->acceptances().size(), 1);
    // One line for the whole record, not one for each key that could not be written.
    ASSERT_EQ(printed.size(), 1);
    // The message may say that the record failed but must keep the acceptance id out of the debug
    // output.
    EXPECT_FALSE(printed.first().contains(result.acceptanceIds.first()));
    // Written on its own, the record still reports the failure to its caller.
    EXPECT_TRUE(test::failureOf<PlatformException>(service->markLegalAcceptanceRequired()));
}

} // namespace
} // namespace np
