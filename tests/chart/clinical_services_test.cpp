#include "app/chart/clinical_service.h"
#include "app/chart/fact_service.h"
#include "app/chart/medical_sections.h"
#include "app/patients/patient_service.h"
#include "foundation/format_exception.h"
#include "tests/patients/patients_fixture.h"
#include "tests/support/clinical_contract.h"

#include <QUrl>

#include <stdexcept>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kPatient = QStringLiteral("patient-1");

// The services and the contract share the one backend of the base fixture, so a test can call a
// service, read the request it caused and then look at the state the server was left in.
class ClinicalServices : public PatientsContractFixture {
protected:
    void SetUp() override
    {
        // The base has to run first: the contract is installed on its backend and patients, and
        // both services are built on its client.
        PatientsContractFixture::SetUp();
        clinical = installClinicalContract(backend, patients);
        facts.emplace(client());
        summaries.emplace(client());
    }

    // The clinical record requests sent so far, as "path?query".
    QStringList clinicalRequests() const
    {
        // The backend records other traffic too, so requests are picked by path prefix. A refused
        // id such as patient-99 still counts, because its path starts with
        // "/api/v2/patients/patient-".
        QStringList sent;
        for (const ContractRequest &request : backend.requests()) {
            if (request.path.startsWith(QLatin1String("/api/v2/patients/patient-"))
                || request.path.startsWith(QLatin1String("/api/v2/facts/"))) {
                // Fully encoded, a comma inside a value stays visible as %2C, so the expected
                // strings can tell one value with a comma from a raw separator.
                const QString query = request.query.toString(QUrl::FullyEncoded);
                // The question mark is added only when there is a query, so an unfiltered request
                // compares equal to its bare path.
                sent << request.path + (query.isEmpty() ? QString() : QLatin1Char('?') + query);
            }
        }
        return sent;
    }

    // Lays a reply over the next GET of patient-1's conditions. It is good for one request, so it
    // must be set again before each call that should meet it.
    void answerConditions(ContractReply reply)
    {
        backend.injectFault("GET", ClinicalContract::listPath(kPatient, QStringLiteral("conditions")),
                            ContractFault::answer(std::move(reply)).once());
    }

    // The server's side of the records. Tests read it to compare a service's result with what is
    // really stored.
    std::shared_ptr<ClinicalContract> clinical;
    // Optional because the services need the client, which is at hand only once SetUp has run the
    // base.
    std::optional<FactService> facts;
    std::optional<ClinicalService> summaries;
};

TEST_F(ClinicalServices, ConditionFiltersAreSentInTheirOrderAndEncoded)
{
    // The fields are set in the reverse of the order expected in the query, which shows that the
    // order comes from the service and not from the caller.
    ConditionFilters filters;
    filters.approvalStatus = QStringLiteral("accepted");
    // False is a filter in its own right and must reach the server as isActive=false; treating it
    // like an unset value would return active conditions as well.
    filters.isActive = false;
    filters.category = QStringLiteral("problem-list-item,medical-history");
    const QList<ConditionFact> historical = runTask(facts->fetchConditions(kPatient, filters));

    EXPECT_EQ(lastRequest().path, QStringLiteral("/api/v2/patients/patient-1/conditions"));
    EXPECT_EQ(lastRequest().query.toString(QUrl::FullyEncoded),
              QStringLiteral(
                  "category=problem-list-item%2Cmedical-history&isActive=false&approvalStatus=accepted"));
    EXPECT_EQ(lastRequest().header("authorization"), QByteArray("Bearer ") + token.toUtf8());
    // An empty list would let the loop below pass without checking a single fact.
    ASSERT_FALSE(historical.isEmpty());
    for (const ConditionFact &fact : historical) {
        EXPECT_NE(fact.status, QStringLiteral("active")) << fact.id.toStdString();
        EXPECT_EQ(fact.meta.approvalStatus, QStringLiteral("accepted"));
    }

    ConditionFilters blank;
    blank.category = QString();
    blank.approvalStatus = QString();
    blank.encounterId = QString();
    const QList<ConditionFact> all = runTask(facts->fetchConditions(kPatient, blank));
    EXPECT_EQ(clinicalRequests().last(), QStringLiteral("/api/v2/patients/patient-1/conditions"))
        << "filters given as empty text are dropped, and with them the query";
    // With no filter left, the service must return as many facts as the server stores, so none is
    // dropped while reading.
    EXPECT_EQ(all.size(), clinical->facts(kPatient, QStringLiteral("conditions")).size());
}

TEST_F(ClinicalServices, EachListIsReadByItsOwnReaderInTheServersOrder)
{
    // The category is the one filter of this call and becomes the whole query.
    const QList<ObservationFact> vitals =
        runTask(facts->fetchObservations(kPatient, QStringLiteral("vital-signs")));
    EXPECT_EQ(clinicalRequests().last(),
              QStringLiteral("/api/v2/patients/patient-1/observations?category=vital-signs"));
    ASSERT_EQ(vitals.size(), 240);
    // Position is part of the check: the first two entries are compared by index, so sorting or
    // regrouping in the reader would show here.
    EXPECT_EQ(vitals[0].id, QStringLiteral("obs.bp.0"));
    EXPECT_EQ(vitals[1].value, QStringLiteral("61 /min"));

    const QList<MedicationFact> medications = runTask(facts->fetchMedications(kPatient));
    ASSERT_FALSE(medications.isEmpty());
    EXPECT_EQ(medications[0].code.display, QStringLiteral("Digoxin"));
    // 0.25 is a power of two and exact in binary, so comparing doubles for equality is sound here.
    EXPECT_EQ(medications[0].dose, 0.25);
    EXPECT_EQ(runTask(facts->fetchProcedures(kPatient)).size(), 32);
    EXPECT_EQ(runTask(facts->fetchAllergies(kPatient)).size(), 8);
    EXPECT_EQ(runTask(facts->fetchImmunizations(kPatient)).size(), 15);
    // A known patient without records gives an empty list and no error. An unknown patient is a
    // different case, answered with 404 in the next test.
    EXPECT_TRUE(runTask(facts->fetchImmunizations(QStringLiteral("patient-3"))).isEmpty());
}

TEST_F(ClinicalServices, TheChartsOwnConditionsAreListedAndUnknownPatientsRefused)
{
    // A second service on the same client writes the condition; the fact service then reads it
    // back, so the two must agree on what the server holds.
    PatientServiceRefactored chart(client());
    // The nullptr becomes a JSON null, so the onset is sent as an explicit "none" and not left
    // out.
    const Json payload = {{"display", "Seasonal allergic rhinitis"},
                          {"clinicalStatus", "active"},
                          {"verificationStatus", "confirmed"},
                          {"notes", ""},
                          {"onsetDateTime", nullptr},
                          {"category", Json::array({"problem-list-item"})}};
    runTask(chart.createCondition(kPatient, payload));
    const QList<ConditionFact> conditions = runTask(facts->fetchConditions(kPatient));
    ASSERT_FALSE(conditions.isEmpty());
    // The new condition is expected at the end of the list, which is why the checks look at
    // last().
    EXPECT_EQ(conditions.last().code.display, QStringLiteral("Seasonal allergic rhinitis"));
    EXPECT_EQ(conditions.last().status, QStringLiteral("active"));
    // The payload says nothing about approval; a condition entered through the chart comes back
    // already accepted.
    EXPECT_EQ(conditions.last().meta.approvalStatus, QStringLiteral("accepted"));
    EXPECT_FALSE(conditions.last().id.isEmpty()) << "so it can be acted on";

    // The 404 and its code come through as an ApiException, so a caller can tell an unknown
    // patient from one with no allergies.
    const ApiException unknown = apiErrorOf(failureOf(facts->fetchAllergies(QStringLiteral("patient-99"))));
    EXPECT_EQ(unknown.statusCode(), 404);
    EXPECT_EQ(unknown.code(), QStringLiteral("PATIENT_NOT_FOUND"));
}

TEST_F(ClinicalServices, ListAnswersOfAnotherShapeOrStatusAreRefused)
{
    // Each row is one server answer and the kind of outcome it must lead to. An envelope whose
    // data is not a list is an ApiException with status 500 although HTTP said 200, while an
    // answer that is no envelope, or a member that is no object, is a format error.
    const struct {
        const char *name;
        ContractReply reply;
        int status; // 0: a format error, -1: read as an empty list
        // An empty text means that the code is not compared for this row.
        const char *code;
    } cases[] = {
        {"an empty list", ContractReply::json(200, {{"data", Json::array()}}), -1, ""},
        {"data null", ContractReply::json(200, {{"data", nullptr}}), 500, ""},
        {"data absent", ContractReply::json(200, {{"success", true}}), 500, ""},
        {"data an object", ContractReply::json(200, {{"data", {{"0", Json::object()}}}}), 500, ""},
        {"a bare list", ContractReply::json(200, Json::array()), 0, ""},
        {"not JSON", ContractReply::text(200, "<html>", "text/html"), 0, ""},
        {"a member that is no object", ContractReply::json(200, {{"data", Json::array({42})}}), 0, ""},
        {"a refusal with its code", ContractReply::error(404, "PATIENT_NOT_FOUND", "Patient not found"), 404,
         "PATIENT_NOT_FOUND"},
        {"a refusal without a body", ContractReply::text(503, ""), 503, "FACT_FETCH_FAILED"},
    };
    for (const auto &c : cases) {
        // The reply is copied out of the const table and used up by the one request that follows,
        // so no row can leak into the next.
        answerConditions(c.reply);
        // failureOf gives a null pointer when the task succeeds, which is what the empty list row
        // relies on.
        const std::exception_ptr error = failureOf(facts->fetchConditions(kPatient));
        if (c.status == -1) {
            EXPECT_FALSE(error) << c.name;
        } else if (c.status == 0) {
            EXPECT_TRUE(failedWith<FormatException>(error)) << c.name;
        } else {
            const ApiException api = apiErrorOf(error);
            EXPECT_EQ(api.statusCode(), c.status) << c.name;
            // Looks at the first character, so rows with an empty code skip the comparison.
            if (*c.code) {
                EXPECT_EQ(api.code(), QString::fromLatin1(c.code)) << c.name;
            }
            EXPECT_FALSE(api.body()) << c.name << ": the body is not kept";
            EXPECT_EQ(api.metadata(), Json::object()) << c.name;
        }
    }
    // Without a body there is no message from the server to pass on, so the service supplies its
    // own, naming the list and the patient.
    answerConditions(ContractReply::text(503, ""));
    EXPECT_EQ(apiErrorOf(failureOf(facts->fetchConditions(kPatient))).message(),
              QStringLiteral("Failed to fetch conditions for patient patient-1"));
    // The same class of exception carries a different text for a well-delivered answer of the
    // wrong shape; only its beginning is fixed here.
    answerConditions(ContractReply::json(200, {{"data", nullptr}}));
    EXPECT_TRUE(apiErrorOf(failureOf(facts->fetchConditions(kPatient)))
                    .message()
                    .startsWith(QStringLiteral("Unexpected response format for conditions endpoint.")));
}

TEST_F(ClinicalServices, NothingFromOutsideReshapesAPath)
{
    // The count is taken up front and compared at the end, so a request sent by any call in
    // between would be noticed, whatever its path.
    const qsizetype before = sent();
    // The slash would add a segment and the question mark in the next call would start a query.
    // Patient ids with such characters are refused, not encoded.
    EXPECT_TRUE(failedWith<FormatException>(failureOf(facts->fetchConditions(QStringLiteral("../admin")))));
    EXPECT_TRUE(
        failedWith<FormatException>(failureOf(summaries->fetchPatientSummary(QStringLiteral("p?x=1")))));
    // These three would vanish from or shorten a path: an empty segment names nothing, and "." and
    // ".." are resolved away as dot segments. Percent-encoding does not help against them, so they
    // are refused outright.
    for (const char *id : {"", ".", ".."})
        EXPECT_TRUE(failedWith<std::invalid_argument>(failureOf(facts->updateFact(
            QStringLiteral("resolve"), QString::fromLatin1(id), QStringLiteral("conditions")))))
            << '"' << id << '"';
    // The fact type becomes a path segment as well, so a type the service does not know is refused
    // the same way as a bad id.
    EXPECT_TRUE(failedWith<std::invalid_argument>(failureOf(
        facts->updateFact(QStringLiteral("resolve"), QStringLiteral("cond-1"), QStringLiteral("patients")))));
    // An empty action takes the shape of a server's refusal, an ApiException with status 400, but
    // it is raised locally.
    const ApiException empty = apiErrorOf(
        failureOf(facts->updateFact(QString(), QStringLiteral("cond-1"), QStringLiteral("conditions"))));
    EXPECT_EQ(empty.statusCode(), 400);
    EXPECT_EQ(empty.message(), QStringLiteral("No updates provided for fact cond-1"));
    EXPECT_EQ(sent(), before) << "every refusal comes before anything is sent";
}

TEST_F(ClinicalServices, AFactUpdateGoesToItsOneSegmentAndChangesTheStatus)
{
    runTask(facts->updateFact(QStringLiteral("resolve"), QStringLiteral("obs.bp.0"),
                              QStringLiteral("observations")));
    EXPECT_EQ(lastRequest().method, QByteArray("PUT"));
    EXPECT_EQ(lastRequest().path, QStringLiteral("/api/v2/facts/observations/obs.bp.0"));
    // The body is compared as bytes: the action alone, in compact JSON, since the type and the id
    // are already in the path.
    EXPECT_EQ(lastRequest().body, QByteArray(R"({"action":"resolve"})"));
    // Read from the server's store and not from the service, so the update is shown to have taken
    // effect.
    EXPECT_EQ(clinical->fact(QStringLiteral("observations"), QStringLiteral("obs.bp.0"))->at("status"),
              "resolved");

    runTask(
        facts->updateFact(QStringLiteral("resolve"), QStringLiteral("cond-0"), QStringLiteral("conditions")));
    // The fresh read shows cond-0, first in the list, with its new status; the update call itself
    // is not asked for the changed fact.
    const QList<ConditionFact> after = runTask(facts->fetchConditions(kPatient));
    EXPECT_EQ(after[0].status, QStringLiteral("resolved"));

    // Unlike a patient id, a fact id may hold reserved characters. It is encoded: "a/b?c" travels
    // as a%2Fb%3Fc and stays a single segment.
    const ApiException missing = apiErrorOf(failureOf(
        facts->updateFact(QStringLiteral("resolve"), QStringLiteral("a/b?c"), QStringLiteral("conditions"))));
    // The encoded form is compared because a decoded path could not tell this slash from a real
    // separator.
    EXPECT_EQ(lastRequest().encodedPath, QStringLiteral("/api/v2/facts/conditions/a%2Fb%3Fc"))
        << "one percent-encoded segment";
    EXPECT_EQ(missing.statusCode(), 404);
    EXPECT_EQ(missing.code(), QStringLiteral("FACT_NOT_FOUND"));
}

TEST_F(ClinicalServices, AnyTwoHundredAnswerToAFactUpdateIsSuccess)
{
    const QString path = ClinicalContract::factPath(QStringLiteral("conditions"), QStringLiteral("cond-1"));
    // All four replies have an empty body, so success must depend on the status alone; parsing the
    // body would fail here.
    for (const int status : {200, 201, 202, 204}) {
        backend.injectFault("PUT", path, ContractFault::answer(ContractReply::text(status, "")).once());
        EXPECT_FALSE(failureOf(facts->updateFact(QStringLiteral("inactivate"), QStringLiteral("cond-1"),
                                                 QStringLiteral("conditions"))))
            << status;
    }
    // With an empty 500 the code and the message are the service's own, and the message names both
    // the fact and its type.
    backend.injectFault("PUT", path, ContractFault::answer(ContractReply::text(500, "")).once());
    const ApiException failed = apiErrorOf(failureOf(facts->updateFact(
        QStringLiteral("activate"), QStringLiteral("cond-1"), QStringLiteral("conditions"))));
    EXPECT_EQ(failed.statusCode(), 500);
    EXPECT_EQ(failed.code(), QStringLiteral("FACT_UPDATE_FAILED"));
    EXPECT_EQ(failed.message(), QStringLiteral("Failed to update fact cond-1 (conditions)"));
}

TEST_F(ClinicalServices, TheSummaryIsReadFromDataOrTheAnswerItself)
{
    // The contract's regular answer, with the summary under "data". It is kept as the reference
    // for the bare form below.
    const ClinicalSummary full = runTask(summaries->fetchPatientSummary(kPatient));
    EXPECT_EQ(lastRequest().path, QStringLiteral("/api/v2/patients/patient-1/summary"));
    EXPECT_EQ(full.metrics.at("active_meds"), 9);
    EXPECT_EQ(full.alerts.at("warnings").size(), 2u);
    // Vitals are optional, so the test has to stop here before the pointer is followed.
    ASSERT_TRUE(full.vitals);
    EXPECT_EQ(full.vitals->temperature, 37.0);

    const QString path = ClinicalContract::summaryPath(kPatient);
    // The summary just read is written out and served without the envelope; equality then covers
    // both the unwrapping and the round trip.
    backend.injectFault("GET", path, ContractFault::answer(ContractReply::json(200, full.toJson())).once());
    EXPECT_EQ(runTask(summaries->fetchPatientSummary(kPatient)), full) << "a bare summary object";
    backend.injectFault("GET", path,
                        ContractFault::answer(ContractReply::json(200, {{"data", nullptr}})).once());
    // Null data does not count as an envelope, so the outer object is read instead. It has none of
    // the summary's keys, and every field takes its empty value. For the fact lists the same
    // answer is an error.
    EXPECT_EQ(runTask(summaries->fetchPatientSummary(kPatient)), ClinicalSummary{})
        << "{\"data\": null} is read as a summary itself";
}

TEST_F(ClinicalServices, ASummaryThatCannotBeReadIsOneFailureWithoutStatus)
{
    const QString path = ClinicalContract::summaryPath(kPatient);
    // Wrong top-level types, a record whose id is text, a broken body and a lost connection: a
    // caller sees one exception type for them all.
    const std::vector<ContractFault> unreadable = {
        ContractFault::answer(ContractReply::json(200, Json::array())),
        ContractFault::answer(ContractReply::json(200, 42)),
        ContractFault::answer(ContractReply::json(200, "summary")),
        ContractFault::answer(
            ContractReply::json(200, {{"data", {{"problems", Json::array({{{"id", "1"}}})}}}})),
        ContractFault::malformedBody(),
        ContractFault::dropConnection(),
    };
    for (std::size_t i = 0; i < unreadable.size(); ++i) {
        // A dropped connection is sent again by the network library.
        ContractFault fault = unreadable[i];
        // Five uses cover the repeated attempts, so that a resend meets the same fault and not the
        // contract's good answer.
        fault.times = 5;
        backend.injectFault("GET", path, fault);
        const std::exception_ptr error = failureOf(summaries->fetchPatientSummary(kPatient));
        EXPECT_TRUE(failedWith<ClinicalSummaryUnavailable>(error)) << i;
        // Uses that were not consumed would otherwise remain on the path and answer in a later
        // round.
        backend.clearFaults("GET", path);
    }

    // A status other than success takes the other route: it stays an ApiException, with the
    // server's code when the body has one and the service's fallback code and message when it is
    // empty.
    backend.injectFault(
        "GET", path, ContractFault::answer(ContractReply::error(404, "NO_SUMMARY", "No summary yet")).once());
    const ApiException coded = apiErrorOf(failureOf(summaries->fetchPatientSummary(kPatient)));
    EXPECT_EQ(coded.statusCode(), 404);
    EXPECT_EQ(coded.code(), QStringLiteral("NO_SUMMARY"));
    backend.injectFault("GET", path, ContractFault::answer(ContractReply::text(404, "")).once());
    const ApiException bare = apiErrorOf(failureOf(summaries->fetchPatientSummary(kPatient)));
    EXPECT_EQ(bare.statusCode(), 404);
    EXPECT_EQ(bare.message(), QStringLiteral("Failed to load summary"));
    EXPECT_EQ(bare.code(), QStringLiteral("CLINICAL_SUMMARY_FETCH_FAILED"));
}

TEST_F(ClinicalServices, TheLoadingPlanSendsItsTwelveRequestsInOrder)
{
    // The plan is given the encounter of today, which the expected queries show as enc-1.
    const MedicalSections sections =
        runTask(loadMedicalSections(*facts, kPatient, ClinicalContract::todayEncounterId()));
    const QString base = QStringLiteral("/api/v2/patients/patient-1/");
    // The whole list is compared at once, so a missing, extra or reordered request fails. The five
    // condition queries come first, then the other records.
    EXPECT_EQ(clinicalRequests(), (QStringList{
                                      base + "conditions",
                                      base
                                          + "conditions?category=encounter-diagnosis&isActive=true&"
                                            "approvalStatus=accepted&encounterId=enc-1",
                                      base
                                          + "conditions?category=problem-list-item%2Cmedical-history&"
                                            "isActive=false&approvalStatus=accepted",
                                      base
                                          + "conditions?category=encounter-diagnosis&isActive=true&"
                                            "approvalStatus=suggested&encounterId=enc-1",
                                      base + "conditions?category=problem-list-item&approvalStatus=suggested",
                                      base + "procedures",
                                      base + "medications",
                                      base + "allergies",
                                      base + "observations?category=social-history",
                                      base + "observations?category=vital-signs",
                                      base + "observations?category=personalized-medicine",
                                      base + "immunizations",
                                  }));

    // The rows are maps, and a missing factId reads as an empty text; the check for a condition
    // without an id further down depends on that.
    QStringList encounterIds;
    for (const MedicalRow &row : sections.encounterDiagnoses)
        encounterIds << row.value(QStringLiteral("factId")).toString();
    // Only the two accepted diagnoses are here. The third, cond-enc-1-dx-3, is a suggestion and
    // goes to the review rows.
    EXPECT_EQ(encounterIds, (QStringList{"cond-enc-1-dx-1", "cond-enc-1-dx-2"}));
    QStringList problemIds;
    for (const MedicalRow &row : sections.problemList)
        problemIds << row.value(QStringLiteral("factId")).toString();
    // The unfiltered list also holds the encounter's suggestion, which
    // stands with its diagnoses at the head of the list, the latest first.
    EXPECT_EQ(problemIds.mid(0, 3), (QStringList{"cond-enc-1-dx-3", "cond-enc-1-dx-2", "cond-enc-1-dx-1"}));
    EXPECT_EQ(problemIds.count(QStringLiteral("cond-enc-1-dx-1")), 1) << "and are not listed again";
    EXPECT_TRUE(problemIds.contains(QString())) << "the condition without an id is shown";
    // The count has to follow the list as merged, with the encounter's entries in it and the
    // duplicates out.
    EXPECT_EQ(sections.problemCounts.active, sections.problemList.size());
    EXPECT_EQ(sections.problemReview.front().value(QStringLiteral("factId")).toString(),
              QStringLiteral("cond-enc-1-dx-3"))
        << "the encounter's suggestions come before the problem list's";
    // The row carries display text: the dose 0.25 and its unit are already joined.
    EXPECT_EQ(sections.medications.front().value(QStringLiteral("dosage")).toString(),
              QStringLiteral("0.25 mg"));
    EXPECT_EQ(sections.vitalSigns.size(), 240);
    EXPECT_EQ(sections.personalizedMedicine.size(), 5);
}

TEST_F(ClinicalServices, WithoutAnEncounterTenRequestsAreSentAndTheFirstFailureEndsThePlan)
{
    // Without an encounter the two encounter-diagnosis queries, accepted and suggested, fall away:
    // 12 - 2 = 10.
    const MedicalSections sections = runTask(loadMedicalSections(*facts, kPatient, std::nullopt));
    EXPECT_EQ(clinicalRequests().size(), 10);
    EXPECT_FALSE(clinicalRequests().join(u' ').contains(QStringLiteral("encounterId")));
    EXPECT_TRUE(sections.encounterDiagnoses.isEmpty());

    // The request list keeps growing over the test, so the second run is cut out by starting from
    // this count.
    const qsizetype before = clinicalRequests().size();
    backend.injectFault("GET", ClinicalContract::listPath(kPatient, QStringLiteral("medications")),
                        ContractFault::answer(ContractReply::error(500, "BROKEN", "Broken")).once());
    const ApiException failed = apiErrorOf(failureOf(loadMedicalSections(*facts, kPatient, std::nullopt)));
    EXPECT_EQ(failed.statusCode(), 500);
    const QStringList after = clinicalRequests().mid(before);
    // Three condition queries, the procedures and the failing medications make five; the other
    // five of the ten are not sent, because each request waits for the one before it.
    EXPECT_EQ(after.size(), 5) << "nothing is asked after the medications";
    EXPECT_TRUE(after.last().endsWith(QStringLiteral("/medications")));
}

} // namespace
} // namespace np::test
