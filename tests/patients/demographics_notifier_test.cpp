// The demographics editor against the patients' profile documents on
// loopback, through the real session guard: load, save and reload, what the
// user reads when either fails, released instances and refused tokens.

#include "app/identity/auth_service.h"
#include "app/net/http_transport_exception.h"
#include "app/patients/patient_demographics_notifier.h"
#include "app/patients/patient_profile_mapper.h"
#include "app/patients/patient_profile_service.h"
#include "foundation/format_exception.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/hostile_answers.h"
#include "tests/support/patients_contract.h"
#include "tests/support/profile_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace np::test {
namespace {

// Runs the demographics editor through real HTTP requests to a loopback backend and checks both
// what it shows and what it sent. Each test signs in, obtains an editor from the container under a
// patient's key, then drives its load, edit and save tasks and compares its state with the
// backend's request log. Faults injected on this route hold, refuse or break single answers. An
// editor lives as long as a subscription in the fixture watches it, so dropping subscriptions or
// invalidating the provider releases it. The parameterised suite at the end calls the service and
// mapper directly, without an editor.
const QString kProfileRoute = QStringLiteral("/api/v2/patients/{patientId}/profile");

class DemographicsNotifierTest : public SessionManagerTest {
protected:
    // The base may skip the test, and SetUp then returns before touching the backend. The profile
    // contract is built on the patients contract, so that one has to be installed first.
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        patients = installPatientsContract(backend);
        profiles = installProfileContract(backend, patients);
    }

    // Subscriptions go first and settle() then lets the release they cause run, while the session
    // and backend are still up. The container is null when the base set nothing up.
    void TearDown() override
    {
        m_subscriptions.clear();
        if (container != nullptr)
            settle();
        SessionManagerTest::TearDown();
    }

    // Only the id varies, so two calls with one id give equal provider keys. The record number
    // appears in no stored profile these tests set up, which lets a save show that it came from
    // the opened patient.
    static Patient patientNamed(const char *id)
    {
        Patient patient;
        patient.id = QString::fromLatin1(id);
        patient.name = QStringLiteral("Demo Patient");
        patient.mrn = QStringLiteral("MRN-OPENED");
        return patient;
    }

    // The editor a screen opened with `patientId` would watch.
    std::shared_ptr<PatientDemographicsNotifier> editor(const char *patientId)
    {
        // The whole patient is the provider's key, not the id alone.
        const PatientDemographicsFormArgs args{patientNamed(patientId)};
        // Watching comes before reading: the subscription keeps the editor alive after this call
        // returns, and the read hands back that same watched instance.
        m_subscriptions.push_back(container->watch(patientDemographicsProvider(args)));
        return container->read(patientDemographicsProvider(args));
    }

    // Every screen opened so far is closed, and the released editors are gone.
    void closeScreens()
    {
        // Clearing the list alone is not enough: the release happens while the event loop runs, so
        // without settle() the next editor() could still get the old instance.
        m_subscriptions.clear();
        settle();
    }

    // Counts requests of one method over every patient's profile, refused attempts included, so a
    // request that is sent again after a 401 counts twice.
    int profileRequests(const QByteArray &method) const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.method == method && request.path.endsWith(QStringLiteral("/profile")) ? 1 : 0;
        return count;
    }

    std::shared_ptr<PatientsContract> patients;
    std::shared_ptr<ProfileContract> profiles;

private:
    // One entry for each editor() call, even for a key already watched. While an entry stands, its
    // editor is not released for want of watchers.
    std::vector<ProviderSubscription> m_subscriptions;
};

TEST_F(DemographicsNotifierTest, LoadsEditsSavesAndReadsBackWhatWasStored)
{
    signIn();
    const auto notifier = editor("patient-1");
    // The opened patient has just the full name "Demo Patient"; its last word seeds the family
    // name. The load below replaces it with the stored "Example".
    EXPECT_EQ(notifier->state().data.lastName, QStringLiteral("Patient"))
        << "seeded from the record's name, nothing loaded yet";
    EXPECT_EQ(profileRequests("GET"), 0);

    runTask(notifier->loadProfile());
    EXPECT_FALSE(notifier->state().isLoading);
    EXPECT_EQ(notifier->state().data.lastName, QStringLiteral("Example"));
    EXPECT_EQ(notifier->state().guardians.size(), 1);
    EXPECT_EQ(backend.requests().last().bearerToken(), AuthService::accessToken())
        << "the session's own token";

    notifier->updateField(PatientDemographicsField::race, QStringLiteral("Asian"));
    notifier->updateField(PatientDemographicsField::emergencyContactName, QStringLiteral("Mary Ann Lee"));
    // An empty text clears the field: the saved patient then has no number at all, and the
    // reopened form reads it back as an empty text.
    notifier->updateField(PatientDemographicsField::ssn, QString());
    notifier->updateDateOfBirth(QDate(1961, 4, 13));
    notifier->updateGuardians({});

    const std::optional<Patient> saved = runTask(notifier->save());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->race, QStringLiteral("Asian"));
    EXPECT_EQ(saved->ssn, std::nullopt);
    EXPECT_EQ(saved->dob, QStringLiteral("1961-04-13"));
    EXPECT_EQ(saved->mrn, QStringLiteral("MRN-OPENED")) << "carried over from the opened patient";
    EXPECT_FALSE(notifier->state().isSaving);
    EXPECT_FALSE(notifier->state().isLoading);
    EXPECT_EQ(notifier->state().errorMessage, std::nullopt);
    EXPECT_EQ(profileRequests("PATCH"), 1);
    // One GET from the load above and one that save() sends after its PATCH.
    EXPECT_EQ(profileRequests("GET"), 2) << "the save reloads";

    const QList<Json> patches = profiles->patches(QStringLiteral("patient-1"));
    ASSERT_EQ(patches.size(), 1);
    EXPECT_EQ(patches[0]["mrn"], "MRN-OPENED");
    // An emptied list leaves the key out of the PATCH, yet the reopened editor below still reads
    // an empty list.
    EXPECT_FALSE(patches[0].contains("guardians"));

    // Once the screen is closed, the next editor reads what the server stored.
    closeScreens();
    const auto reopened = editor("patient-1");
    // `notifier` still owns the old editor, so its address cannot be reused and different pointers
    // do mean different instances.
    ASSERT_NE(reopened, notifier);
    runTask(reopened->loadProfile());
    const PatientDemographicsFormData &data = reopened->state().data;
    EXPECT_EQ(data.race, QStringLiteral("Asian"));
    EXPECT_EQ(data.emergencyContactName, QStringLiteral("Mary Ann Lee"));
    EXPECT_EQ(data.ssn, QString());
    EXPECT_EQ(data.dateOfBirth, QDate(1961, 4, 13));
    EXPECT_TRUE(reopened->state().guardians.isEmpty());
}

TEST_F(DemographicsNotifierTest, TheSameKeySharesOneEditor)
{
    signIn();
    // Holding `first` to the end keeps the comparison after closeScreens() meaningful, since a new
    // editor cannot take its address.
    const auto first = editor("patient-2");
    EXPECT_EQ(editor("patient-2"), first);
    EXPECT_NE(editor("patient-3"), first);
    closeScreens();
    EXPECT_NE(editor("patient-2"), first) << "released once no screen watches it";
}

TEST_F(DemographicsNotifierTest, EditsMadeDuringALoadSurviveWhereTheDocumentIsSilent)
{
    signIn();
    const auto notifier = editor("patient-4");
    // The answer is held, not failed: the load stays suspended while the edits below are made and
    // then completes with the ordinary document.
    backend.injectFault("GET", kProfileRoute, ContractFault::hold().once());
    QCoro::Task<void> loading = notifier->loadProfile();
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_TRUE(notifier->state().isLoading);
    // The stored document has no occupation but has a family name. The first edit therefore
    // survives the load and the second is overwritten by "Archive".
    notifier->updateField(PatientDemographicsField::occupation, QStringLiteral("Chef"));
    notifier->updateField(PatientDemographicsField::lastName, QStringLiteral("Typed"));
    backend.releaseHeld();
    runTask(std::move(loading));
    EXPECT_EQ(notifier->state().data.occupation, QStringLiteral("Chef"));
    EXPECT_EQ(notifier->state().data.lastName, QStringLiteral("Archive")) << "the document has a family name";
}

// Each case gives the exact sentence shown: a prefix for the operation, then a text chosen from
// the kind of failure. The statuses shown with their number carry the service's own message after
// the prefix, which is why "Failed to load profile" appears twice for the 422.
TEST_F(DemographicsNotifierTest, FailuresShowOurWordsNeverTheServers)
{
    struct Case {
        const char *name;
        QByteArray method;
        ContractFault fault;
        const char *text;
    };
    // Server-side detail that would be recognisable if it reached the screen; no expected text
    // contains any part of it.
    const QByteArray leak = R"({"error":{"code":"DB","message":"Traceback: psql at 10.0.0.9 refused"}})";
    const Case cases[] = {
        {"a load answered 404", "GET", ContractFault::status(404, leak),
         "Failed to load profile: The requested resource was not found."},
        {"a load answered 500", "GET", ContractFault::status(500, leak),
         "Failed to load profile: A server error occurred. Please try again later."},
        // A readable message of these statuses is shown: ours, not the server's.
        {"a load answered 422 with a readable message", "GET",
         ContractFault::answer(ContractReply::error(422, "X", "Your clinic closed this chart")),
         "Failed to load profile: Failed to load profile: 422"},
        {"a birth date that is a number", "GET",
         ContractFault::answer(ContractReply::json(200, {{"birth_date", 1961}})),
         "Failed to load profile: Invalid data format. Please try again."},
        {"a document that is a list", "GET", ContractFault::answer(ContractReply::json(200, Json::array())),
         "Failed to load profile: Invalid data format. Please try again."},
        {"a dropped connection", "GET", ContractFault::dropConnection(),
         "Failed to load profile: Network error. Please check your connection and try again."},
        {"a PATCH answered 204", "PATCH", ContractFault::status(204, leak),
         "Failed to save demographics: An unexpected error occurred. Please try again."},
        {"a PATCH answered 400", "PATCH", ContractFault::status(400, leak),
         "Failed to save demographics: Failed to patch profile: 400"},
    };
    signIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier subscription still stands, so every round gets the same editor. The edit
        // that ends a round also clears the message for the next one.
        const auto notifier = editor("patient-3");
        notifier->updateField(PatientDemographicsField::occupation, QStringLiteral("Edited"));
        backend.injectFault(c.method, kProfileRoute, c.fault);
        if (c.method == "GET") {
            runTask(notifier->loadProfile());
        } else {
            EXPECT_EQ(runTask(notifier->save()), std::nullopt);
        }
        // These faults are not limited to one use and would otherwise answer the next case's
        // requests too.
        backend.clearFaults();
        EXPECT_EQ(notifier->state().errorMessage, QString::fromUtf8(c.text));
        EXPECT_FALSE(notifier->state().isLoading);
        EXPECT_FALSE(notifier->state().isSaving);
        EXPECT_EQ(notifier->state().data.occupation, QStringLiteral("Edited")) << "the form keeps its values";
        notifier->updateField(PatientDemographicsField::city, QStringLiteral("x"));
        EXPECT_EQ(notifier->state().errorMessage, std::nullopt) << "the next edit clears the message";
    }
}

TEST_F(DemographicsNotifierTest, AFailedReloadAfterASavedPatchStillSaves)
{
    signIn();
    const auto notifier = editor("patient-2");
    notifier->updateField(PatientDemographicsField::religion, QStringLiteral("Quaker"));
    // Hits just the reload, because the PATCH goes out first and is stored. The save therefore
    // counts as successful and its patient is built from the form instead of from a fresh
    // document.
    backend.injectFault("GET", kProfileRoute, ContractFault::status(500));
    const std::optional<Patient> saved = runTask(notifier->save());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->religion, QStringLiteral("Quaker")) << "the edited values";
    EXPECT_EQ(notifier->state().errorMessage, std::nullopt);
    EXPECT_FALSE(notifier->state().isSaving);
    EXPECT_FALSE(notifier->state().isLoading);
}

TEST_F(DemographicsNotifierTest, AReleasedEditorWritesNothing)
{
    signIn();
    const auto notifier = editor("patient-1");
    // Without once(), every later GET would be held as well; clearFaults() below lifts that before
    // the held answer is released.
    backend.injectFault("GET", kProfileRoute, ContractFault::hold());
    QCoro::Task<void> loading = notifier->loadProfile();
    ASSERT_TRUE(backend.waitForHeld(1));
    // A copy taken in mid-load, with isLoading still set. The last comparison expects exactly
    // this, so the late answer may not even reset that flag.
    const PatientDemographicsFormState atRelease = notifier->state();
    // The roster found restricted patients: every editor goes.
    container->invalidate(patientDemographicsProvider);
    EXPECT_TRUE(notifier->isReleased());
    QSignalSpy changes(notifier.get(), &PatientDemographicsNotifier::stateChanged);
    backend.clearFaults();
    backend.releaseHeld();
    runTask(std::move(loading));
    notifier->updateField(PatientDemographicsField::city, QStringLiteral("Late"));
    // Taken after the held load has finished, so that anything the two calls below send would
    // raise the count.
    const qsizetype sent = backend.requests().size();
    runTask(notifier->loadProfile());
    EXPECT_EQ(runTask(notifier->save()), std::nullopt);
    EXPECT_EQ(backend.requests().size(), sent) << "a released editor sends nothing";
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(notifier->state(), atRelease);

    const auto rebuilt = editor("patient-1");
    EXPECT_NE(rebuilt, notifier);
    EXPECT_EQ(rebuilt->state(), PatientDemographicsFormState::initial(patientNamed("patient-1")))
        << "a watching screen gets a fresh editor, not loaded";

    // A save the family dropped during its PATCH hands back what was sent
    // and leaves the state alone.
    rebuilt->updateField(PatientDemographicsField::employer, QStringLiteral("Mill"));
    backend.injectFault("PATCH", kProfileRoute, ContractFault::hold().once());
    // Stops in the middle of the PATCH. The invalidation then releases the editor, yet the task
    // still completes with the patient that was sent.
    QCoro::Task<std::optional<Patient>> saving = rebuilt->save();
    ASSERT_TRUE(backend.waitForHeld(1));
    container->invalidate(patientDemographicsProvider);
    backend.releaseHeld();
    const std::optional<Patient> saved = runTask(std::move(saving));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->employer, QStringLiteral("Mill"));
    EXPECT_TRUE(rebuilt->state().isSaving) << "frozen as it was when released";
    // The one GET is the load held at the start; `rebuilt` was never loaded.
    EXPECT_EQ(profileRequests("GET"), 1) << "no reload for a released editor";
}

TEST_F(DemographicsNotifierTest, ARefusedTokenIsRefreshedOnce)
{
    signIn();
    const auto notifier = editor("patient-1");
    backend.injectFault("GET", kProfileRoute, ContractFault::status(401).once());
    runTask(notifier->loadProfile());
    EXPECT_EQ(notifier->state().errorMessage, std::nullopt);
    EXPECT_EQ(notifier->state().data.lastName, QStringLiteral("Example"));
    EXPECT_EQ(refreshRequests(), 1);
    // The refused GET and its repeat with the refreshed token. The caller sees one successful load
    // and no message.
    EXPECT_EQ(profileRequests("GET"), 2);

    backend.injectFault("PATCH", kProfileRoute, ContractFault::status(401).once());
    EXPECT_TRUE(runTask(notifier->save()).has_value());
    // Counted from the start of the test: one refresh for the GET and one for the PATCH.
    EXPECT_EQ(refreshRequests(), 2);
    EXPECT_EQ(profileRequests("PATCH"), 2);
}

TEST_F(DemographicsNotifierTest, AnIdThatIsNoIdentifierSendsNothing)
{
    signIn();
    // Read after signing in, so that the sign-in's own requests are not counted.
    const int before = backend.requests().size();
    const auto notifier = editor("../patients/patient-1");
    runTask(notifier->loadProfile());
    EXPECT_EQ(notifier->state().errorMessage,
              QStringLiteral("Failed to load profile: Invalid data format. Please try again."));
    EXPECT_EQ(runTask(notifier->save()), std::nullopt);
    EXPECT_TRUE(notifier->state().errorMessage->startsWith(QStringLiteral("Failed to save demographics: ")));
    EXPECT_EQ(backend.requests().size(), before);
    // The service itself refuses an id with a space, so the check does not depend on the editor.
    EXPECT_TRUE(failedWith<FormatException>(
        failureOf(PatientProfileService::getProfile(*container, QStringLiteral("patient 1")))));
}

// The profile read through a proxy that bends its answers: the document is
// refused as a format failure (the load's "Invalid data format" sentence),
// a broken transfer as a transport failure, and the next read succeeds.
class HostileProfileAnswers : public DemographicsNotifierTest,
                              public ::testing::WithParamInterface<HostileCase<HostileProfileAnswers>> {
protected:
    // Signs in here so that the shared helper can start with an authenticated read; a skipped base
    // has no session to use.
    void SetUp() override
    {
        DemographicsNotifierTest::SetUp();
        if (!IsSkipped())
            signIn();
    }
};

// Fetches and then maps, because a document can be valid JSON and still fail in the mapper. The
// mapped form is dropped: what counts is whether either step throws.
QCoro::Task<void> readAndApplyProfile(HostileProfileAnswers &f)
{
    ProviderContainer *const owner = f.container;
    QCoro::Task<Json> fetching = PatientProfileService::getProfile(*owner, QStringLiteral("patient-1"));
    const Json document = co_await std::move(fetching);
    PatientProfileMapper::applyProfile(PatientDemographicsFormData{}, document);
}

bool isFormatFailure(const std::exception_ptr &error)
{
    return failedWith<FormatException>(error);
}

bool isTransportFailure(const std::exception_ptr &error)
{
    return failedWith<HttpTransportException>(error);
}

TEST_P(HostileProfileAnswers, AreRefusedAndTheNextReadSucceeds)
{
    const auto &[endpoint, hostile] = GetParam();
    expectAnswersWithItsErrorAndRecovers(*this, backend, endpoint, hostile);
}

// Describes the one endpoint to bend: its route, a change that makes the document invalid, the
// read to run and the two checks that classify its error. The change stores the birth date as a
// number, which is still well-formed JSON, so the refusal has to come from the mapping.
INSTANTIATE_TEST_SUITE_P(Profile, HostileProfileAnswers,
                         ::testing::ValuesIn(hostileCases<HostileProfileAnswers>(
                             {{"profile", "GET", kProfileRoute,
                               [](Json &document) { document["birth_date"] = 19610412; },
                               &readAndApplyProfile, &isFormatFailure, &isTransportFailure}})),
                         hostileCaseName<HostileProfileAnswers>);

} // namespace
} // namespace np::test
