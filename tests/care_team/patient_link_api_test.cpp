/*
 * Checks the chart-connection client at three depths: reading a case document, building requests
 * without sending them, and running calls against a contract backend. The tables start from
 * validCase() or a prepared server answer, so each row isolates one deviation and its expected
 * outcome. The contract tests take the service from the session's container and run its tasks to
 * the end with runTask() or failureOf(). They share the fixture's backend, whose request list is
 * the evidence of what went out, and the link handle, which plays the server's side where the
 * client cannot.
 */
#include "app/care_team/provider_patient_link_api.h"
#include "app/net/api_client.h"
#include "app/session/rest_json_client.h"
#include "foundation/format_exception.h"
#include "tests/patients/patients_fixture.h"
#include "tests/support/patient_link_contract.h"
#include "tests/support/task_failures.h"

#include <QRegularExpression>

#include <stdexcept>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;
using Link = PatientLinkContract;

// --- Reading a case ------------------------------------------------------------

Json validCase()
{
    // This document has to be acceptable as it stands, or the refusal rows would pass for the
    // wrong reason; the "AsSent" row proves that it is. Version 4 is what the rows expect when
    // they leave the version alone.
    return {{"caseId", "plc-1"},
            {"state", "review_ready"},
            {"patientSafeStatus", "under_review"},
            {"version", 4},
            {"expiresAt", "2026-01-10T09:00:00.000Z"},
            {"missingEvidence", Json::array()},
            {"requiresSecondReview", true}};
}

// One row: the change is applied to a fresh valid document, and the version decides whether the
// test expects a refusal or a successful read.
struct CaseReading {
    const char *name;
    std::function<void(Json &)> change;
    // None: the read fails with the invalid-case message.
    std::optional<qint64> version;
    // Left out where the version alone proves the row. The test looks before calling, because an
    // empty std::function throws when called.
    std::function<void(const ProviderPatientLinkCase &)> check = {};
};

class CaseReader : public ::testing::TestWithParam<CaseReading> {};

// A refusal is expected to carry the same message whichever field was broken, so the row's name is
// what tells one failure from another. A different exception type is not caught here and fails the
// test.
TEST_P(CaseReader, ReadsLenientlyWhereItMayAndRefusesWhatTheScreenNeeds)
{
    const CaseReading &c = GetParam();
    Json document = validCase();
    c.change(document);
    if (!c.version) {
        try {
            ProviderPatientLinkCase::fromJson(document);
            // Reached when fromJson() returned instead of throwing.
            ADD_FAILURE() << "read a case that breaks its rules";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Chart-connection case response is invalid"));
        }
        // Without this return the broken document would be read again below, outside the try
        // block.
        return;
    }
    const ProviderPatientLinkCase read = ProviderPatientLinkCase::fromJson(document);
    EXPECT_EQ(read.version, *c.version);
    if (c.check)
        c.check(read);
}

// Expected expiries are built in UTC so that they do not depend on the time zone of the machine
// running the tests.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

// Two kinds of field are told apart. A missing, null, blank or out-of-range value in the id,
// state, status or version refuses the case, while a bad evidence list reads as empty and a bad
// expiry as none. Of the large versions, 9007199254740993 is 2^53 + 1, which a double cannot hold,
// so that row fails if the value passes through one. 9223372036854775808 is one past the largest
// qint64 and must be refused, not wrapped. Truncation comes before the range check: 2.9 reads as
// 2, but 0.99 becomes 0 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Documents, CaseReader,
    ::testing::Values(
        CaseReading{"AsSent", [](Json &) {}, 4,
                    [](const ProviderPatientLinkCase &c) {
                        EXPECT_EQ(c.caseId, QStringLiteral("plc-1"));
                        EXPECT_EQ(c.state, QStringLiteral("review_ready"));
                        EXPECT_EQ(c.expiresAt, utc(2026, 1, 10, 9, 0, 0));
                        // QDateTime compares moments, so the line above would also accept the same
                        // instant held in another zone; this pins the representation.
                        EXPECT_EQ(c.expiresAt->timeSpec(), Qt::UTC);
                        EXPECT_TRUE(c.missingEvidence.isEmpty());
                    }},
        CaseReading{"VersionAsDecimalText", [](Json &d) { d["version"] = " 3 "; }, 3},
        CaseReading{"VersionTruncatedTowardZero", [](Json &d) { d["version"] = 2.9; }, 2},
        CaseReading{"VersionAt2To53", [](Json &d) { d["version"] = 9007199254740993LL; }, 9007199254740993LL},
        CaseReading{"VersionZero", [](Json &d) { d["version"] = 0; }, std::nullopt},
        CaseReading{"VersionBelowOneAfterTruncation", [](Json &d) { d["version"] = 0.99; }, std::nullopt},
        CaseReading{"VersionNegative", [](Json &d) { d["version"] = -2; }, std::nullopt},
        CaseReading{"VersionTextNotDecimal", [](Json &d) { d["version"] = "0x10"; }, std::nullopt},
        CaseReading{"VersionPastInt64", [](Json &d) { d["version"] = 9223372036854775808ULL; }, std::nullopt},
        CaseReading{"VersionBoolean", [](Json &d) { d["version"] = true; }, std::nullopt},
        CaseReading{"VersionMissing", [](Json &d) { d.erase("version"); }, std::nullopt},
        CaseReading{"StateOnlyBlanks", [](Json &d) { d["state"] = "   "; }, std::nullopt},
        CaseReading{"StatusNull", [](Json &d) { d["patientSafeStatus"] = nullptr; }, std::nullopt},
        CaseReading{"CaseIdMissing", [](Json &d) { d.erase("caseId"); }, std::nullopt},
        CaseReading{"NumericCaseIdReadsAsText", [](Json &d) { d["caseId"] = 42; }, 4,
                    [](const ProviderPatientLinkCase &c) { EXPECT_EQ(c.caseId, QStringLiteral("42")); }},
        CaseReading{"StateOutsideTheTableReadsTrimmed",
                    [](Json &d) { d["state"] = " escalated_to_privacy "; }, 4,
                    [](const ProviderPatientLinkCase &c) {
                        EXPECT_EQ(c.state, QStringLiteral("escalated_to_privacy"));
                    }},
        CaseReading{
            "MissingEvidenceKeepsTextsDropsBlanks",
            [](Json &d) {
                // Of the four entries two survive, in their order: " photo_id " is trimmed and the
                // number 7 becomes the text "7". The blank text and the null are dropped without
                // refusing the case.
                d["missingEvidence"] = Json::array({" photo_id ", "  ", 7, nullptr});
            },
            4,
            [](const ProviderPatientLinkCase &c) {
                EXPECT_EQ(c.missingEvidence, (QStringList{QStringLiteral("photo_id"), QStringLiteral("7")}));
            }},
        CaseReading{"MissingEvidenceNotAList", [](Json &d) { d["missingEvidence"] = "photo_id"; }, 4,
                    [](const ProviderPatientLinkCase &c) { EXPECT_TRUE(c.missingEvidence.isEmpty()); }},
        CaseReading{"ExpiryThatDoesNotParse", [](Json &d) { d["expiresAt"] = "next week"; }, 4,
                    [](const ProviderPatientLinkCase &c) { EXPECT_FALSE(c.expiresAt); }},
        CaseReading{"ImpossibleExpiryDate", [](Json &d) { d["expiresAt"] = "2026-02-30T09:00:00Z"; }, 4,
                    [](const ProviderPatientLinkCase &c) { EXPECT_FALSE(c.expiresAt); }},
        CaseReading{"ExpiryWithOffsetAndMicroseconds",
                    [](Json &d) { d["expiresAt"] = "2026-01-10T11:00:00.123456+02:00"; }, 4,
                    [](const ProviderPatientLinkCase &c) {
                        // 11:00 at +02:00 is 09:00 UTC. QDateTime stops at milliseconds, so
                        // .123456 is split: 123 stays in the time and the remaining 456 is kept in
                        // a field of its own.
                        EXPECT_EQ(c.expiresAt, utc(2026, 1, 10, 9, 0, 0, 123));
                        EXPECT_EQ(c.expiresAtMicroseconds, 456);
                    }},
        CaseReading{"ExpiryWithoutZoneIsLocal", [](Json &d) { d["expiresAt"] = "2026-01-10 09:00:00"; }, 4,
                    [](const ProviderPatientLinkCase &c) {
                        // Fatal, because the next lines dereference the optional.
                        ASSERT_TRUE(c.expiresAt);
                        // Text without a zone is taken as local time, so the test compares the
                        // wall clock and the spec; the instant would differ from machine to
                        // machine.
                        EXPECT_EQ(c.expiresAt->timeSpec(), Qt::LocalTime);
                        EXPECT_EQ(c.expiresAt->time(), QTime(9, 0));
                    }}),
    [](const auto &info) { return std::string(info.param.name); });

// The wrapper is checked before the case itself: a valid case under another key, or inside a list,
// is refused with the "incomplete" message, not the "invalid" one that a broken case gets.
TEST(PatientLinkAnswers, TheCaseIsTakenOnlyFromAnObjectUnderData)
{
    for (const Json &answer : {Json::object(), Json{{"case", validCase()}}, Json{{"data", nullptr}},
                               Json{{"data", Json::array({validCase()})}}, Json{{"data", "plc-1"}}}) {
        SCOPED_TRACE(answer.dump());
        try {
            HttpProviderPatientLinkApi::caseOf(answer);
            ADD_FAILURE() << "read a case from an answer without one";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Chart-connection response is incomplete"));
        }
    }
    // The counterpart to the loop: the same case under "data" is read, so the refusals above come
    // from the wrapper and not from the document.
    EXPECT_EQ(HttpProviderPatientLinkApi::caseOf({{"data", validCase()}}).caseId, QStringLiteral("plc-1"));
}

// --- Writing requests -------------------------------------------------------------

TEST(PatientLinkRequests, EvidenceRowsKeepTheirKeyOrderAndLeaveABlankReferenceOut)
{
    // Comparing the dumped text pins the key order as well as the values, which comparing parsed
    // objects would not show as plainly. A reference of blanks removes the key entirely instead of
    // sending an empty text. The "verified" outcome appears although the caller passes no such
    // value.
    EXPECT_EQ(
        ProviderPatientLinkEvidence(
            {QStringLiteral("government_identity"), QStringLiteral("in_person"), QStringLiteral("  ")})
            .toJson()
            .dump(),
        R"({"evidenceType":"government_identity","verificationMethod":"in_person","outcome":"verified"})");
    // A reference with content is sent trimmed, as the last key.
    EXPECT_EQ(
        ProviderPatientLinkEvidence({QStringLiteral("notarized_or_legal"),
                                     QStringLiteral("legal_document_review"), QStringLiteral(" REF-77 ")})
            .toJson()
            .dump(),
        R"({"evidenceType":"notarized_or_legal","verificationMethod":"legal_document_review",)"
        R"("outcome":"verified","evidenceReference":"REF-77"})");
}

TEST(PatientLinkRequests, EachOperationGoesToItsPathWithItsBodyInOrder)
{
    const ApiClient api(QStringLiteral("https://api.example.test"));
    // Turns a request into the address it would go to. FullyEncoded keeps the escapes visible; a
    // decoded form would make an escaped slash look like a path separator.
    const auto url = [&api](const ApiRequest &request) {
        return api.prepare(request, QStringLiteral("t")).url.toString(QUrl::FullyEncoded);
    };
    const QString base = QStringLiteral("https://api.example.test/api/v2/patient-link/cases");

    // The ids, the pairing code and the idempotency key are passed with blanks around them and
    // expected without. caseEvidence() puts two rows, consent and adult eligibility, ahead of the
    // one given here, so the caller's evidence is the third in the body.
    const ApiRequest create = HttpProviderPatientLinkApi::createRequest(
        QStringLiteral(" patient-1 "), QStringLiteral(" NP-1 "),
        patient_link::caseEvidence({QStringLiteral("in_person_knowledge"), QStringLiteral("live_video"), {}}),
        QStringLiteral(" provider-patient-link-00ff "), true, true);
    EXPECT_EQ(create.method, QByteArray("POST"));
    EXPECT_EQ(url(create), base);
    // The key travels as a header and is absent from the body compared below.
    EXPECT_EQ(create.headers, (HttpHeaders{{"Idempotency-Key", "provider-patient-link-00ff"}}));
    EXPECT_EQ(
        create.body,
        QByteArray(R"({"patientId":"patient-1","pairingCode":"NP-1","patientRequestOrConsent":true,)"
                   R"("evidence":[{"evidenceType":"patient_request_or_consent","verificationMethod":)"
                   R"("other_governed","outcome":"verified"},{"evidenceType":"adult_eligibility_review",)"
                   R"("verificationMethod":"records_custodian","outcome":"verified"},{"evidenceType":)"
                   R"("in_person_knowledge","verificationMethod":"live_video","outcome":"verified"}],)"
                   R"("requiresSecondReview":true})"));

    // A blank and a slash stay inside one segment; a blank of the query is a
    // plus sign, a plus an encoded one.
    const ApiRequest read =
        HttpProviderPatientLinkApi::getRequest(QStringLiteral(" a b/c "), QStringLiteral(" patient 1+2 "));
    EXPECT_EQ(read.method, QByteArray("GET"));
    // The outer blanks are trimmed before encoding, which is why neither the segment nor the query
    // value begins with an escape: " a b/c " becomes "a%20b%2Fc" and " patient 1+2 " becomes
    // "patient+1%2B2".
    EXPECT_EQ(url(read), base + QStringLiteral("/a%20b%2Fc?patientId=patient+1%2B2"));

    // The last argument selects the path: false goes to the first review and true to the second.
    // The version passed in is sent as expectedVersion, which lets the server refuse a decision
    // made on an outdated case.
    const ApiRequest first = HttpProviderPatientLinkApi::reviewRequest(
        QStringLiteral("plc-1"), 3, QStringLiteral(" hold "), QStringLiteral("patient-1"),
        QStringLiteral("additional_review_required"), false);
    EXPECT_EQ(url(first), base + QStringLiteral("/plc-1/first-review"));
    EXPECT_EQ(first.body, QByteArray(R"({"patientId":"patient-1","expectedVersion":3,"outcome":"hold",)"
                                     R"("reasonCode":"additional_review_required"})"));
    const ApiRequest second = HttpProviderPatientLinkApi::reviewRequest(
        QStringLiteral("plc-1"), 4, QStringLiteral("approved"), QStringLiteral("patient-1"),
        QStringLiteral("identity_and_authority_confirmed"), true);
    EXPECT_EQ(url(second), base + QStringLiteral("/plc-1/second-review"));

    const ApiRequest activate = HttpProviderPatientLinkApi::activateRequest(QStringLiteral("it's(1)!*"), 5,
                                                                            QStringLiteral("patient-1"));
    // The apostrophe, parentheses, exclamation mark and asterisk are legal in a path segment and
    // stay as they are; an encoder that escapes them would change this address.
    EXPECT_EQ(url(activate), base + QStringLiteral("/it's(1)!*/activate"));
    EXPECT_EQ(activate.body, QByteArray(R"({"patientId":"patient-1","expectedVersion":5})"));

    // An id that would name another resource is never sent.
    for (const char *caseId : {"", "  ", ".", " .. "}) {
        SCOPED_TRACE(caseId);
        // The exception comes while the request is being built, before there is anything to send.
        // An id that trims to nothing would leave the path of the whole collection, and "." or
        // ".." would be resolved away as a dot segment, ".." climbing to the parent path.
        EXPECT_THROW(HttpProviderPatientLinkApi::getRequest(QString::fromLatin1(caseId), QStringLiteral("p")),
                     std::invalid_argument);
    }
}

TEST(PatientLinkRequests, DecisionsTravelWithTheirReasonCodes)
{
    EXPECT_EQ(patient_link::reasonCodeFor(QStringLiteral("approved")),
              QStringLiteral("identity_and_authority_confirmed"));
    EXPECT_EQ(patient_link::reasonCodeFor(QStringLiteral("hold")),
              QStringLiteral("additional_review_required"));
    EXPECT_EQ(patient_link::reasonCodeFor(QStringLiteral("rejected")),
              QStringLiteral("identity_not_confirmed"));
    // An outcome outside the known three falls back to the rejection's code, so an unexpected
    // value can never carry the code of an approval.
    EXPECT_EQ(patient_link::reasonCodeFor(QStringLiteral("anything")),
              QStringLiteral("identity_not_confirmed"));
}

TEST(PatientLinkRequests, EachCreateGetsAFreshKeyOfEighteenRandomBytes)
{
    // Eighteen bytes written as hex give 36 digits; the pattern is anchored and accepts lower case
    // only.
    const QRegularExpression form(QStringLiteral("^provider-patient-link-[0-9a-f]{36}$"));
    QSet<QString> keys;
    for (int i = 0; i < 64; ++i) {
        const QString key = ProviderPatientLinkApi::newIdempotencyKey();
        EXPECT_TRUE(form.match(key).hasMatch()) << key.toStdString();
        keys.insert(key);
    }
    // The set drops duplicates, so 64 entries mean that no key was repeated. With 144 random bits
    // a chance repeat is not a realistic cause of failure.
    EXPECT_EQ(keys.size(), 64);
}

// --- Against the contract -----------------------------------------------------------

class PatientLinkApi : public PatientsContractFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the next line hands its backend and patients
        // contract to the chart-connection contract.
        PatientsContractFixture::SetUp();
        link = installPatientLinkContract(backend, patients);
    }

    ProviderPatientLinkApi &api() { return *container().read(providerPatientLinkApiProvider); }

    // Creates a case on patient-1's chart with the demo code. The code is padded with blanks on
    // purpose, so a successful create also shows that the padding is removed on the way to the
    // server.
    ProviderPatientLinkCase createDemoCase()
    {
        return runTask(api().createCase(
            QStringLiteral("patient-1"), QStringLiteral(" ") + Link::demoCode() + QStringLiteral(" "),
            patient_link::caseEvidence({QStringLiteral("government_identity"), QStringLiteral("in_person"),
                                        QStringLiteral("REF-1")}),
            ProviderPatientLinkApi::newIdempotencyKey(), true, true));
    }

    // The chart-connection requests sent, as "METHOD path?query", the path as sent.
    QStringList linkRequests() const
    {
        // Filters on the decoded path but reports the encoded one, so other traffic of the session
        // is left out while the escaping stays visible. The question mark is added only when there
        // is a query.
        QStringList sent;
        for (const ContractRequest &request : backend.requests()) {
            if (!request.path.startsWith(QLatin1String("/api/v2/patient-link/")))
                continue;
            const QString query = request.query.toString(QUrl::FullyEncoded);
            sent << QString::fromLatin1(request.method) + u' ' + request.encodedPath
                        + (query.isEmpty() ? QString() : u'?' + query);
        }
        return sent;
    }

    // The server's side of the chart connection, through which a test can record another
    // reviewer's decision or decide whose token is accepted.
    std::shared_ptr<PatientLinkContract> link;
};

TEST_F(PatientLinkApi, ACaseGoesThroughBothReviewsByDifferentReviewersToActivation)
{
    const ProviderPatientLinkCase created = createDemoCase();
    EXPECT_EQ(created.state, QStringLiteral("review_ready"));
    // The version counts accepted steps: 1 after creation, 2 after the first review, 3 after the
    // second and 4 after activation. Reads and refused decisions leave it unchanged.
    EXPECT_EQ(created.version, 1);
    const ContractRequest &createRequest = lastRequest();
    EXPECT_EQ(createRequest.header("authorization"), QByteArray("Bearer ") + token.toUtf8());
    EXPECT_EQ(createRequest.header("content-type"), QByteArray("application/json"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^provider-patient-link-[0-9a-f]{36}$"))
                    .match(QString::fromUtf8(createRequest.header("idempotency-key").value_or(QByteArray())))
                    .hasMatch());

    const ProviderPatientLinkCase read = runTask(api().getCase(created.caseId, QStringLiteral("patient-1")));
    // Compares the whole case, so a read that altered the version or lost a field would show here.
    EXPECT_EQ(read, created);

    const ProviderPatientLinkCase firstReviewed =
        runTask(api().reviewCase(created.caseId, 1, QStringLiteral("approved"), QStringLiteral("patient-1"),
                                 QStringLiteral("identity_and_authority_confirmed"), false));
    EXPECT_EQ(firstReviewed.state, QStringLiteral("second_review_pending"));
    EXPECT_EQ(firstReviewed.version, 2);

    // The first reviewer cannot also be the second; nor does the first
    // review's path take the second decision.
    const ApiException sameReviewer = apiErrorOf(
        failureOf(api().reviewCase(created.caseId, 2, QStringLiteral("approved"), QStringLiteral("patient-1"),
                                   QStringLiteral("identity_and_authority_confirmed"), true)));
    // The version sent is the current one, 2, so the refusal is about the reviewer and not about
    // an outdated case.
    EXPECT_EQ(sameReviewer.statusCode(), 403);
    EXPECT_EQ(sameReviewer.code(), QStringLiteral("INDEPENDENT_REVIEWER_REQUIRED"));
    EXPECT_EQ(apiErrorOf(failureOf(api().reviewCase(
                             created.caseId, 2, QStringLiteral("approved"), QStringLiteral("patient-1"),
                             QStringLiteral("identity_and_authority_confirmed"), false)))
                  .code(),
              QStringLiteral("INVALID_STATE_TRANSITION"));

    // The client is signed in as one clinician and cannot supply the second reviewer, so the
    // decision is entered directly in the contract. An empty result means that it was accepted.
    EXPECT_FALSE(
        link->recordReview(created.caseId, Link::secondReviewerId(), QStringLiteral("approved")).has_value());
    const ProviderPatientLinkCase approved =
        runTask(api().getCase(created.caseId, QStringLiteral("patient-1")));
    EXPECT_EQ(approved.state, QStringLiteral("approved"));
    // The version has to come from the case just read, which is at 3; the last case the client
    // received from a review is still at 2.
    const ProviderPatientLinkCase activated =
        runTask(api().activateCase(approved.caseId, approved.version, QStringLiteral("patient-1")));
    EXPECT_EQ(activated.state, QStringLiteral("activated"));
    EXPECT_EQ(activated.patientSafeStatus, QStringLiteral("connected"));
    EXPECT_EQ(activated.version, 4);

    // Both refused decisions are listed because they were sent, while the other reviewer's
    // approval is not, since it never went through the client.
    EXPECT_EQ(linkRequests(), (QStringList{
                                  QStringLiteral("POST /api/v2/patient-link/cases"),
                                  QStringLiteral("GET /api/v2/patient-link/cases/plc-1?patientId=patient-1"),
                                  QStringLiteral("POST /api/v2/patient-link/cases/plc-1/first-review"),
                                  QStringLiteral("POST /api/v2/patient-link/cases/plc-1/second-review"),
                                  QStringLiteral("POST /api/v2/patient-link/cases/plc-1/first-review"),
                                  QStringLiteral("GET /api/v2/patient-link/cases/plc-1?patientId=patient-1"),
                                  QStringLiteral("POST /api/v2/patient-link/cases/plc-1/activate"),
                              }));
}

TEST_F(PatientLinkApi, ThePatientsCodeIsTheOneACaseAcceptsAndItsStatusFollowsTheCase)
{
    // The portal's side of the same state: the patient asks for a code.
    const QString patientToken = QStringLiteral("patient-token");
    // This function decides which account a token stands for, and a token without an account is
    // refused. The clinician's own token has to be named again here, or the app's calls later in
    // this test would fail too. The patient's token is captured by copy, so the function does not
    // lean on a local variable.
    link->setTokenHolder([this, patientToken](const QString &given) -> std::optional<QString> {
        if (given == patientToken)
            return Link::demoPatientAccountId();
        return given == token ? std::optional<QString>(PatientsContract::demoClinicianId()) : std::nullopt;
    });
    // The patient's calls go through a client of their own with the patient's token, beside the
    // clinician's session but against the same backend. The temporary client lives until runTask()
    // has returned the response.
    const auto patientCall = [this, &patientToken](const QByteArray &method, const QString &path) {
        ApiRequest described;
        described.method = method;
        described.path = path;
        if (method == "POST")
            described.body = "{}";
        return runTask(ApiClient(origin()).send(described, SecretText(patientToken)));
    };
    const HttpResponse issued = patientCall("POST", QStringLiteral("/api/v2/patient-link/challenge"));
    ASSERT_EQ(issued.status, 200);
    // Copies the element out of a temporary document; binding a reference here would leave it
    // dangling after this line.
    const Json challenge = Json::parse(issued.body.toStdString())["data"];
    EXPECT_EQ(challenge["expiresInSeconds"], 600);
    const QString code = QString::fromStdString(challenge["code"].get<std::string>());

    const ProviderPatientLinkCase created = runTask(api().createCase(
        QStringLiteral("patient-2"), code,
        patient_link::caseEvidence({QStringLiteral("government_identity"), QStringLiteral("in_person"), {}}),
        ProviderPatientLinkApi::newIdempotencyKey(), true, true));
    EXPECT_EQ(created.state, QStringLiteral("review_ready"));
    const Json status =
        Json::parse(patientCall("GET", QStringLiteral("/api/v2/patient-link/connection-status"))
                        .body.toStdString())["data"];
    // The patient sees the case made with the code they were given, found through their own
    // account and not through the chart id.
    EXPECT_EQ(status["patientSafeStatus"], "under_review");
    EXPECT_EQ(status["caseId"], created.caseId.toStdString());

    // The code is used up; a code nobody was shown is refused.
    for (const QString &used : {code, QStringLiteral("NP-0000-0000-NONE")}) {
        // Each attempt has a new idempotency key, so the used code is refused on its own account
        // and the first create's answer cannot simply be replayed.
        const ApiException refused = apiErrorOf(failureOf(
            api().createCase(QStringLiteral("patient-2"), used,
                             patient_link::caseEvidence(
                                 {QStringLiteral("government_identity"), QStringLiteral("in_person"), {}}),
                             ProviderPatientLinkApi::newIdempotencyKey(), true, true)));
        EXPECT_EQ(refused.statusCode(), 422);
    }
    // A case is read only through the chart it belongs to.
    EXPECT_EQ(apiErrorOf(failureOf(api().getCase(created.caseId, QStringLiteral("patient-1")))).statusCode(),
              404);
    // Cancelling is answered with 204 even though the code has already been used for a case.
    EXPECT_EQ(
        patientCall("POST", QStringLiteral("/api/v2/patient-link/challenge/current/actions/cancel")).status,
        204);
}

// A refused token is this call's answer: no refresh, no second request.
TEST_F(PatientLinkApi, A401IsNotRepeated)
{
    link->setTokenHolder([](const QString &) { return std::nullopt; });
    // Earlier requests of the fixture are already in the list, so the test counts the difference.
    const qsizetype before = sent();
    const ApiException refused =
        apiErrorOf(failureOf(api().getCase(QStringLiteral("plc-1"), QStringLiteral("patient-1"))));
    EXPECT_EQ(refused.statusCode(), 401);
    // Gives a late refresh or repeat time to go out; counting straight away could miss it.
    settle();
    EXPECT_EQ(sent() - before, 1) << backend.requests().last().path.toStdString();
    EXPECT_EQ(linkRequests().size(), 1);
}

// The meaning of two fields depends on the status. From 0 upwards, code and message belong to the
// ApiException; with -1, code holds the format error's text and message is not looked at. Status 0
// stands for a network error, even when an answer did arrive but could not be used.
struct FailureCase {
    const char *name;
    ContractFault fault;
    int status;          // of the ApiException; -1 for a format error
    const char *code;    // or the format error's message
    const char *message; // of the ApiException
};

class PatientLinkFailures : public PatientLinkApi, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PatientLinkFailures, EachAnswerFailsTheWayItsKindDoes)
{
    const FailureCase &c = GetParam();
    // Qt sends a GET again once when its connection closed unanswered: a
    // dropped connection is dropped every time.
    const bool dropped = c.fault.kind == ContractFault::Kind::DropConnection;
    backend.injectFault("GET", QStringLiteral("/api/v2/patient-link/cases/{caseId}"),
                        dropped ? c.fault : c.fault.once());
    // The failure is kept as a pointer because its type differs by row; the status decides below
    // how it is unpacked.
    const std::exception_ptr failure = failureOf(api().getCase(QStringLiteral("plc-1"), QStringLiteral("p")));
    if (c.status < 0) {
        try {
            std::rethrow_exception(failure);
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.code));
        } catch (...) {
            // An ApiException ends up here as well, so a row that expects a format error cannot
            // pass on the wrong kind of failure.
            ADD_FAILURE() << "not a format error";
        }
        return;
    }
    const ApiException error = apiErrorOf(failure);
    EXPECT_EQ(error.statusCode(), c.status);
    EXPECT_EQ(error.code(), QString::fromUtf8(c.code));
    EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
}

// The rows follow an answer inwards. A bare 403 gets a code of its own and a bare 500 the general
// one, while an error body's code and message take precedence. Text that is no JSON, a dropped
// connection and a list at the top level all become the same network error. An empty body or a
// wrong key gets past the transport and fails as "incomplete"; a case lacking its version fails
// last, as "invalid".
INSTANTIATE_TEST_SUITE_P(
    Answers, PatientLinkFailures,
    ::testing::Values(
        FailureCase{"ForbiddenWithoutBody", ContractFault::status(403), 403, "FORBIDDEN",
                    "HTTP 403: Forbidden"},
        FailureCase{"ServerErrorWithoutBody", ContractFault::status(500), 500, "HTTP_ERROR",
                    "HTTP 500: Internal Server Error"},
        FailureCase{
            "ConflictWithItsOwnCode",
            ContractFault::answer(ContractReply::error(409, "CASE_VERSION_CONFLICT", "The case changed")),
            409, "CASE_VERSION_CONFLICT", "The case changed"},
        FailureCase{"BodyThatIsNoJson", ContractFault::malformedBody(), 0, "NETWORK_REQUEST_FAILED",
                    "Network error. Please check your connection and try again."},
        FailureCase{"DroppedConnection", ContractFault::of(ContractFault::Kind::DropConnection), 0,
                    "NETWORK_REQUEST_FAILED", "Network error. Please check your connection and try again."},
        FailureCase{"JsonListInsteadOfObject", ContractFault::answer(ContractReply::json(200, Json::array())),
                    0, "NETWORK_REQUEST_FAILED",
                    "Network error. Please check your connection and try again."},
        FailureCase{"EmptyBody", ContractFault::answer(ContractReply{200, {}, {}}), -1,
                    "Chart-connection response is incomplete", ""},
        FailureCase{"CaseUnderAnotherKey",
                    ContractFault::answer(ContractReply::json(200, {{"case", validCase()}})), -1,
                    "Chart-connection response is incomplete", ""},
        FailureCase{"CaseWithoutVersion",
                    ContractFault::answer(ContractReply::json(200,
                                                              [] {
                                                                  // Erasing needs a statement of its own, hence the
                                                                  // function called on the spot; the valid case is
                                                                  // copied and other rows keep theirs whole.
                                                                  Json data = validCase();
                                                                  data.erase("version");
                                                                  return Json{{"data", data}};
                                                              }())),
                    -1, "Chart-connection case response is invalid", ""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace np::test
