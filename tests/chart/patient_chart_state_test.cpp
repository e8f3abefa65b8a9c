/*
 * Checks how a patient's chart loads, writes, reports failures and is let go, by comparing the
 * requests that reached the backend with the state the notifier is left in. The fixture opens a
 * chart through a provider subscription, spins until the load is over and reads the backend's
 * request log from a movable mark, so one test can look at several phases apart. Faults are set by
 * method and path and have to be in place before the call they are meant for. The last group needs
 * no backend: it checks copying of state, the choice of encounter and the wording of messages on
 * plain values.
 */
#include "app/chart/patient_detail_notifier.h"
#include "app/net/api_exception.h"
#include "app/session/session_expired_exception.h"
#include "foundation/provider_container.h"
#include "tests/chart/chart_fixture.h"
#include "tests/support/contract_fault.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace np::test {
namespace {

const QString kPatient1 = QStringLiteral("patient-1");
const QString kNotesOfPatient1 = QStringLiteral("/api/v2/notes/patient/patient-1");
// Used as a prefix. The closing slash keeps the paths of a patient such as patient-10 from
// matching.
const QString kListsOfPatient1 = QStringLiteral("/api/v2/patients/patient-1/");

// The chart state of one open chart, against the notes, clinical and
// patients contracts on loopback through the real session guard.
class ChartState : public SignedInChartTest {
public:
    // Watches the chart as an open page does; the load starts on its own.
    std::shared_ptr<PatientDetailNotifier> open(const PatientDetailArgs &args)
    {
        // The subscription, not the returned pointer, keeps the provider in the container.
        // Assigning it also drops the subscription to a chart opened before, so only one chart is
        // watched at a time.
        watching = container->watch(patientDetailProvider(args));
        return container->read(patientDetailProvider(args));
    }

    // Not proof by itself that a load has ended: the initial state has no loading flag up either,
    // so the flags are also down before the load begins.
    static bool idle(const PatientDetailNotifier &chart)
    {
        const PatientDetailState &state = chart.state();
        return !state.isLoadingNotes && !state.isLoadingMedical && !state.isLoadingClinical;
    }

    // Waits for the first load to end, whatever its outcome.
    bool waitForFirstLoad(const PatientDetailNotifier &chart)
    {
        // The summary request shows that the load got past the notes, and idle after that shows
        // that the answers have been dealt with. For a restricted patient the first half is true
        // at once, so a test of such a chart needs a condition of its own.
        const bool done = spinUntil([&] { return isSummaryOrRestrictedDone(chart) && idle(chart); });
        settle();
        return done;
    }

    // Past the notes: the summary request went out (or never will).
    bool isSummaryOrRestrictedDone(const PatientDetailNotifier &chart) const
    {
        return chart.args().patient.isAccessRestricted() || summaryRequests() > 0;
    }

    // Counts from the mark on. A test that opens a second chart has to call forgetRequests()
    // first, or the summary request of the earlier chart would satisfy waitForFirstLoad() too
    // soon.
    int summaryRequests() const
    {
        return static_cast<int>(
            chartRequests().count(QStringLiteral("GET ") + ClinicalContract::summaryPath(kPatient1)));
    }

    // Paths of the clinical record and notes requests, in the order sent.
    QStringList chartRequests() const
    {
        // Each entry is the method, a blank and the path, as in "GET
        // /api/v2/notes/patient/patient-1". The query is not added, so two reads of one list with
        // different filters give equal entries; encounterFilters() looks at the query instead.
        QStringList paths;
        const auto &requests = backend.requests();
        for (qsizetype i = mark; i < requests.size(); ++i) {
            const ContractRequest &request = requests.at(i);
            // The facts prefix takes in writes to a single fact, whose path is built from the
            // section and the fact's id without the patient.
            if (request.path == kNotesOfPatient1 || request.path.startsWith(kListsOfPatient1)
                || request.path.startsWith(QLatin1String("/api/v2/facts/")))
                paths << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
        }
        return paths;
    }

    // Counts the reads below the patient's own prefix, section lists and summary alike. Writes do
    // not count, because the entry has to begin with "GET ".
    int factOrSummaryRequests() const
    {
        int count = 0;
        for (const QString &path : chartRequests())
            count += path.startsWith(QLatin1String("GET ") + kListsOfPatient1) ? 1 : 0;
        return count;
    }

    // One entry for each request that carries the filter, whatever its path, with repeats kept, so
    // a test can check the number of filtered requests as well as their value.
    QStringList encounterFilters() const
    {
        QStringList ids;
        const auto &requests = backend.requests();
        for (qsizetype i = mark; i < requests.size(); ++i) {
            const ContractRequest &request = requests.at(i);
            if (request.query.hasQueryItem(QStringLiteral("encounterId")))
                ids << request.query.queryItemValue(QStringLiteral("encounterId"));
        }
        return ids;
    }

    // Later checks look at the requests sent from here on only.
    void forgetRequests() { mark = backend.requests().size(); }

    void TearDown() override
    {
        // Dropped first, so that no chart is still watched when the base class tears down.
        watching = {};
        SignedInChartTest::TearDown();
    }

    ProviderSubscription watching;
    // Index into the backend's log from which the helpers read. Moving it leaves the log itself
    // whole.
    qsizetype mark = 0;
};

TEST_F(ChartState, OpeningAChartAsksForTheNotesAloneThenTheFactsAndTheSummary)
{
    // Set before the chart is opened, because the load starts without a further call and would
    // otherwise get past the notes unhindered.
    backend.injectFault("GET", kNotesOfPatient1, ContractFault::hold().once());
    const auto chart = open(argsFor(kPatient1));
    EXPECT_TRUE(chart->loadScheduled());
    ASSERT_TRUE(backend.waitForHeld(1));
    // Gives a request sent too early the time to arrive; without the pause a count of 0 would
    // prove little.
    settle();
    EXPECT_TRUE(chart->state().isLoadingNotes);
    EXPECT_TRUE(chart->state().isLoading());
    EXPECT_EQ(factOrSummaryRequests(), 0) << "nothing else goes out while the notes are on their way";

    backend.releaseHeld();
    ASSERT_TRUE(waitForFirstLoad(*chart));
    const QStringList sent = chartRequests();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.first(), QStringLiteral("GET ") + kNotesOfPatient1);
    EXPECT_EQ(sent.count(QStringLiteral("GET ") + kNotesOfPatient1), 1);
    // The least a full load sends: the notes, one section list and the summary.
    ASSERT_GE(sent.size(), 3);
    EXPECT_TRUE(
        sent.at(1).startsWith(QStringLiteral("GET ") + kListsOfPatient1 + QStringLiteral("conditions")))
        << "the sections are asked for first";
    EXPECT_EQ(sent.count(QStringLiteral("GET ") + ClinicalContract::summaryPath(kPatient1)), 1);

    const PatientDetailState &state = chart->state();
    EXPECT_TRUE(state.hasLoaded);
    EXPECT_FALSE(state.isLoading());
    EXPECT_FALSE(state.errorMessage.has_value());
    EXPECT_FALSE(state.notes.isEmpty());
    EXPECT_TRUE(state.clinicalSummary.has_value());
    EXPECT_NE(state.medicalSections, MedicalSections::empty());
    EXPECT_FALSE(state.medicalSections.encounterDiagnoses.isEmpty())
        << "the diagnoses of the encounter of the first note with one";
    // Whole lists are compared, so exactly two requests may carry the filter, both with the same
    // encounter. A third one or another id fails.
    EXPECT_EQ(encounterFilters(), QStringList(2, ClinicalContract::todayEncounterId()));
}

// A notes load that fails leaves no notes, so the facts load without an
// encounter; the sentence carries a server's status and nothing else.
TEST_F(ChartState, AFailedNotesLoadSaysSoAndTheRestLoadsWithoutAnEncounter)
{
    struct Case {
        const char *name;
        ContractFault fault;
        QString message;
    };
    // The first body brings a message and a code of its own, and neither may reach the sentence,
    // only the 500. The second reply cannot be read, so its sentence has no number in brackets.
    const std::vector<Case> cases = {
        {"server refusal", ContractFault::status(500, R"({"message":"db down","code":"X"})").once(),
         QStringLiteral("Failed to load notes (500). Please try again.")},
        {"unreadable body", ContractFault::of(ContractFault::Kind::MalformedBody).once(),
         QStringLiteral("Failed to load notes. Please try again.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without leftover faults and with the mark moved on; otherwise the
        // summary request of the case before would end the wait for this one early.
        backend.clearFaults();
        forgetRequests();
        backend.injectFault("GET", kNotesOfPatient1, c.fault);
        const auto chart = open(argsFor(kPatient1));
        ASSERT_TRUE(waitForFirstLoad(*chart));
        EXPECT_EQ(chart->state().errorMessage, c.message);
        EXPECT_TRUE(chart->state().notes.isEmpty());
        EXPECT_TRUE(encounterFilters().isEmpty());
        EXPECT_EQ(chart->state().medicalSections.encounterDiagnoses.size(), 0);
        EXPECT_TRUE(chart->state().clinicalSummary.has_value()) << "the other loads still succeed";
        EXPECT_TRUE(chart->state().hasLoaded);
        // The local pointer still holds the notifier, but only the subscription keeps it in the
        // container. Were it still there, the next open() would get this loaded chart back and the
        // next fault would meet no request.
        watching = {};
        settle();
        ASSERT_FALSE(container->exists(patientDetailProvider(argsFor(kPatient1))))
            << "the next case opens afresh";
    }
}

TEST_F(ChartState, ARestrictedPatientsChartAsksForTheNotesOnly)
{
    const PatientDetailArgs args = argsFor(QStringLiteral("patient-4"));
    // Guards the fixture's data: with an unrestricted patient the checks below would be about
    // something else.
    ASSERT_TRUE(args.patient.isAccessRestricted());
    const auto chart = open(args);
    // waitForFirstLoad() would not do, as its test for the summary is true at once for a
    // restricted patient. Waiting for loaded notes rules out the idle moment before the load
    // begins.
    ASSERT_TRUE(spinUntil(
        [&] { return chart->state().hasLoaded && idle(*chart) && !chart->state().notes.isEmpty(); }));
    settle();
    EXPECT_EQ(requestsFor(QStringLiteral("/api/v2/notes/patient/patient-4")), 1);
    // chartRequests() knows the paths of patient-1 only, so the whole log is searched for this
    // patient's prefix.
    for (const auto &request : backend.requests())
        EXPECT_FALSE(request.path.startsWith(QLatin1String("/api/v2/patients/patient-4/")))
            << request.path.toStdString();
    EXPECT_EQ(chart->state().medicalSections, MedicalSections::empty());
    EXPECT_FALSE(chart->state().clinicalSummary.has_value());
    EXPECT_FALSE(chart->state().errorMessage.has_value());
}

TEST_F(ChartState, AFailedSummaryLoadKeepsTheLastSummary)
{
    const auto chart = open(argsFor(kPatient1));
    ASSERT_TRUE(waitForFirstLoad(*chart));
    // A copy, not a reference, so the comparison after the failed refresh is with the value held
    // before it.
    const std::optional<ClinicalSummary> loaded = chart->state().clinicalSummary;
    ASSERT_TRUE(loaded.has_value());

    backend.injectFault("GET", ClinicalContract::summaryPath(kPatient1),
                        ContractFault::status(404, R"({"error":{"code":"X","message":"gone"}})").once());
    // The task ends normally although the request fails; the failure is told through errorMessage.
    // The message inside the reply, "gone", stays out of it.
    runTask(chart->refreshClinicalSummary());
    EXPECT_EQ(chart->state().errorMessage,
              QStringLiteral("Failed to load clinical summary (404). Please try again."));
    EXPECT_EQ(chart->state().clinicalSummary, loaded);
    // The flag has to drop after a failure too, or the chart would look busy for good and idle()
    // would not hold again.
    EXPECT_FALSE(chart->state().isLoadingClinical);

    // A later failure replaces the message; a body the chart cannot read has no status.
    backend.injectFault("GET", ClinicalContract::listPath(kPatient1, QStringLiteral("conditions")),
                        ContractFault::of(ContractFault::Kind::MalformedBody).once());
    // One unreadable list is enough to fail the refresh of the sections, and those already held
    // stay.
    const MedicalSections sections = chart->state().medicalSections;
    runTask(chart->refreshMedicalSections());
    EXPECT_EQ(chart->state().errorMessage, QStringLiteral("Failed to load medical data. Please try again."));
    EXPECT_EQ(chart->state().medicalSections, sections);

    chart->clearError();
    EXPECT_FALSE(chart->state().errorMessage.has_value());
}

TEST_F(ChartState, WritesReloadTheSectionsThenTheSummary)
{
    const auto chart = open(argsFor(kPatient1));
    ASSERT_TRUE(waitForFirstLoad(*chart));
    // Taken from the backend's own data, so that the status change names a fact that exists.
    const ClinicalContract::Json condition = clinical->facts(kPatient1, QStringLiteral("conditions")).first();
    const QString factId = QString::fromStdString(condition.at("id").get<std::string>());

    // The write is kept as a function because a QCoro task starts running as soon as it is called.
    // A table of ready tasks would send both requests before the loop moves the mark.
    struct Case {
        const char *name;
        std::function<QCoro::Task<bool>()> write;
        QString sent;
    };
    const ClinicalContract::Json payload = {{"code", {{"text", "Asthma"}}}, {"clinicalStatus", "active"}};
    const std::vector<Case> cases = {
        {"fact status",
         [&] { return chart->updateFact(QStringLiteral("resolve"), factId, QStringLiteral("conditions")); },
         QStringLiteral("PUT ") + ClinicalContract::factPath(QStringLiteral("conditions"), factId)},
        {"new condition", [&] { return chart->createCondition(payload); },
         QStringLiteral("POST ") + kListsOfPatient1 + QStringLiteral("conditions")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        forgetRequests();
        EXPECT_TRUE(runTask(c.write()));
        const QStringList sent = chartRequests();
        // The write itself, at least one section list and the summary.
        ASSERT_GE(sent.size(), 3);
        EXPECT_EQ(sent.first(), c.sent);
        EXPECT_EQ(sent.last(), QStringLiteral("GET ") + ClinicalContract::summaryPath(kPatient1))
            << "the summary only after every fact list";
        EXPECT_EQ(sent.count(QStringLiteral("GET ") + ClinicalContract::summaryPath(kPatient1)), 1);
        EXPECT_EQ(sent.count(QStringLiteral("GET ") + kNotesOfPatient1), 0);
        EXPECT_FALSE(chart->state().errorMessage.has_value());
    }
}

TEST_F(ChartState, AFailedWriteSaysSoAndReloadsNothing)
{
    const auto chart = open(argsFor(kPatient1));
    ASSERT_TRUE(waitForFirstLoad(*chart));

    forgetRequests();
    // An empty action fails with a 400, yet no PUT turns up in the request list compared at the
    // end, so this failure comes without a request for the fact.
    EXPECT_FALSE(
        runTask(chart->updateFact(QString(), QStringLiteral("cond-1"), QStringLiteral("conditions"))));
    EXPECT_EQ(chart->state().errorMessage, QStringLiteral("Failed to update fact (400). Please try again."));
    EXPECT_TRUE(chart->state().hasLoaded) << "never turns back";

    backend.injectFault("POST", kListsOfPatient1 + QStringLiteral("conditions"),
                        ContractFault::status(500, R"({"message":"secret detail"})").once());
    EXPECT_FALSE(runTask(chart->createCondition({{"code", {{"text", "Asthma"}}}})));
    EXPECT_EQ(chart->state().errorMessage,
              QStringLiteral("Failed to create condition (500). Please try again."));

    // As a path segment ".." means the parent, so an id like this would make the request name
    // another resource.
    EXPECT_FALSE(runTask(chart->editCondition(QStringLiteral(".."), {{"code", {{"text", "Asthma"}}}})));
    EXPECT_EQ(chart->state().errorMessage, QStringLiteral("Failed to update condition. Please try again."))
        << "refused before sending: no status";
    EXPECT_EQ(chartRequests(),
              QStringList{QStringLiteral("POST ") + kListsOfPatient1 + QStringLiteral("conditions")})
        << "only the refused POST, no reload";
}

TEST_F(ChartState, AWriteSucceedsEvenWhenTheSummaryReloadFails)
{
    const auto chart = open(argsFor(kPatient1));
    ASSERT_TRUE(waitForFirstLoad(*chart));
    const ClinicalContract::Json allergy = clinical->facts(kPatient1, QStringLiteral("allergies")).first();
    // Set after the first load, so it strikes the reload that the write sets off and not the
    // opening.
    backend.injectFault("GET", ClinicalContract::summaryPath(kPatient1), ContractFault::status(503).once());
    // The result speaks for the write alone. A caller can get true and still find a message in the
    // state, here that of the reload.
    EXPECT_TRUE(runTask(chart->updateFact(QStringLiteral("resolve"),
                                          QString::fromStdString(allergy.at("id").get<std::string>()),
                                          QStringLiteral("allergies"))));
    EXPECT_EQ(chart->state().errorMessage,
              QStringLiteral("Failed to load clinical summary (503). Please try again."));
}

// Once no page watches the chart, what is still on its way lands nowhere and
// a write sends no reload.
TEST_F(ChartState, AReleasedChartWritesNothing)
{
    const PatientDetailArgs args = argsFor(kPatient1);
    auto chart = open(args);
    ASSERT_TRUE(waitForFirstLoad(*chart));
    const ClinicalContract::Json condition = clinical->facts(kPatient1, QStringLiteral("conditions")).first();
    const QString path = ClinicalContract::factPath(
        QStringLiteral("conditions"), QString::fromStdString(condition.at("id").get<std::string>()));
    backend.injectFault("PUT", path, ContractFault::hold().once());
    // Sees the notifier's end without prolonging its life, which tells whether anything still owns
    // it.
    QPointer<PatientDetailNotifier> weak(chart.get());
    // Runs until it waits for the held reply. The task outlives the notifier here, so after that
    // wait the write may not count on the notifier still being there.
    QCoro::Task<bool> write = chart->updateFact(QStringLiteral("resolve"),
                                                QString::fromStdString(condition.at("id").get<std::string>()),
                                                QStringLiteral("conditions"));
    ASSERT_TRUE(backend.waitForHeld(1));
    // Both owners have to go, this pointer and the subscription. That the weak pointer is then
    // null also shows that the suspended write does not own the notifier.
    chart.reset();
    watching = {};
    settle();
    ASSERT_TRUE(weak.isNull());
    ASSERT_FALSE(container->exists(patientDetailProvider(args)));

    // Moved after the PUT has arrived, so the empty list below speaks only of what follows its
    // reply.
    forgetRequests();
    backend.releaseHeld();
    EXPECT_TRUE(runTask(std::move(write))) << "the write itself went through";
    settle();
    EXPECT_TRUE(chartRequests().isEmpty()) << "no reload for a chart nobody shows";
}

TEST_F(ChartState, ARestrictionLearnedLaterStopsTheClinicalRequests)
{
    const auto chart = open(argsFor(kPatient1));
    ASSERT_TRUE(waitForFirstLoad(*chart));
    ASSERT_TRUE(chart->state().clinicalSummary.has_value());

    Patient restricted = chart->args().patient;
    restricted.patientAccessRestricted = true;
    forgetRequests();
    chart->updatePatient(restricted);
    EXPECT_TRUE(chartRequests().isEmpty()) << "loads nothing itself";
    EXPECT_TRUE(chart->args().patient.isAccessRestricted());

    // Unlike a failed load, which keeps the last values, a reload under a restriction empties the
    // summary and the sections loaded earlier.
    runTask(chart->refreshAll());
    EXPECT_EQ(chartRequests(), QStringList{QStringLiteral("GET ") + kNotesOfPatient1});
    EXPECT_FALSE(chart->state().clinicalSummary.has_value());
    EXPECT_EQ(chart->state().medicalSections, MedicalSections::empty());
}

TEST_F(ChartState, SectionsAndMessagesChangeOnlyWhatTheyName)
{
    const auto chart = open(argsFor(kPatient1));
    ASSERT_TRUE(waitForFirstLoad(*chart));
    // A copy, so that the expected map can be built from the sections as they were before the
    // toggle.
    const PatientDetailState before = chart->state();
    ASSERT_EQ(before.expandedSections.size(), kPatientDetailSectionCount);

    chart->toggleSection(PatientDetailSection::problemList, true);
    QMap<PatientDetailSection, bool> expected = before.expandedSections;
    expected[PatientDetailSection::problemList] = true;
    EXPECT_EQ(chart->state().expandedSections, expected);

    // Counts state signals from here on, so a clearing that changes nothing has to stay silent as
    // well.
    int changes = 0;
    QObject::connect(chart.get(), &PatientDetailNotifier::stateChanged, [&changes] { ++changes; });
    chart->clearError();
    EXPECT_EQ(changes, 0) << "nothing to clear, nothing changes";
}

} // namespace

TEST(ChartStateValues, CopyWithKeepsWhatIsNotGivenAndClearsTheMessageOnlyWhenAsked)
{
    Patient patient;
    patient.id = QStringLiteral("patient-1");
    const PatientDetailState initial = PatientDetailState::initial(patient);
    EXPECT_EQ(initial.medicalSections, MedicalSections::empty());
    EXPECT_EQ(initial.expandedSections.size(), kPatientDetailSectionCount);
    EXPECT_FALSE(initial.hasLoaded);
    EXPECT_FALSE(initial.isLoading());

    // Fields not named keep their value. An absent message therefore means "keep", which is why
    // removing it takes the separate clearError flag.
    const PatientDetailState failed =
        initial.copyWith({.isLoadingNotes = true, .errorMessage = QStringLiteral("x")});
    EXPECT_TRUE(failed.isLoading());
    EXPECT_EQ(failed.copyWith({.isLoadingMedical = true}).errorMessage, QStringLiteral("x"));
    EXPECT_FALSE(failed.copyWith({.clearError = true}).errorMessage.has_value());
    // The notes flag is still up in this copy; hasLoaded alone turns isLoading() off.
    EXPECT_FALSE(failed.copyWith({.hasLoaded = true}).isLoading()) << "a later load is not the chart loading";

    EXPECT_EQ(patientDetailSectionText(PatientDetailSection::notes),
              QStringLiteral("PatientDetailSection.notes"));
    EXPECT_EQ(patientDetailSectionText(PatientDetailSection::communications),
              QStringLiteral("PatientDetailSection.communications"));
}

TEST(ChartStateValues, TheEncounterIsThatOfTheFirstNoteWithOne)
{
    using Json = nlohmann::ordered_json;
    struct Case {
        const char *name;
        // Each note as the server writes it, with or without "encounterId".
        std::vector<Json> notes;
        const char *expected; // nullptr: none
    };
    const Json absent = {{"id", "n-0"}, {"patientId", "patient-1"}};
    const auto with = [&absent](const char *encounterId) {
        Json note = absent;
        note["encounterId"] = encounterId;
        return note;
    };
    // Blanks are trimmed before a note counts as having an encounter: "  \t" is passed over like
    // an absent one, while " enc-1 " gives "enc-1" and is taken although "enc-2" follows.
    const std::vector<Case> cases = {
        {"no notes", {}, nullptr},
        {"absent, empty, blank", {absent, with(""), with("  \t")}, nullptr},
        {"first without, second with blanks around", {absent, with(" enc-1 "), with("enc-2")}, "enc-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<Note> notes;
        // Parsed from JSON rather than filled in by hand, so an absent and an empty encounter go
        // the way of a real reply.
        for (const Json &json : c.notes)
            notes << Note::fromJson(json);
        const std::optional<QString> chosen = chartEncounterId(notes);
        EXPECT_EQ(chosen.has_value(), c.expected != nullptr);
        if (chosen && c.expected != nullptr) {
            EXPECT_EQ(*chosen, QString::fromLatin1(c.expected));
        }
    }
}

TEST(ChartStateValues, MessagesCarryAStatusOnlyFromTheServer)
{
    const QString prefix = QStringLiteral("Failed to load notes");
    EXPECT_EQ(safeErrorMessage(prefix, std::make_exception_ptr(ApiException(500, QStringLiteral("db down")))),
              QStringLiteral("Failed to load notes (500). Please try again."));
    // Neither this exception nor a plain runtime error yields a number, and the text "socket
    // closed" is dropped as "db down" is.
    EXPECT_EQ(safeErrorMessage(prefix, std::make_exception_ptr(SessionExpiredException())),
              QStringLiteral("Failed to load notes. Please try again."));
    EXPECT_EQ(safeErrorMessage(prefix, std::make_exception_ptr(std::runtime_error("socket closed"))),
              QStringLiteral("Failed to load notes. Please try again."));
}

} // namespace np::test
