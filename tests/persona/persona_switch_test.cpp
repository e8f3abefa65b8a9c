/*
 * Switches between account personas are run through the shared fixture, and the device's stored
 * data, the auth state and the requests the server received are compared afterwards. A test
 * usually signs in, places persona data, arranges one condition, calls switchTo and then reads
 * deviceData, switchRequests and authState. Together the tests pin an order: local refusals come
 * before anything is cleared, clearing comes before the server is asked, and the answer is kept
 * only if it is a verified rotation. Hooks on store and the snapshots have to be in place before
 * switchTo runs. The last test calls the rotation rule directly, without a session.
 */
#include "tests/persona/persona_switch_fixture.h"

#include "app/ambient/pending_upload_queue.h"
#include "app/identity/app_state_holders.h"
#include "app/session/session_guard.h"
#include "foundation/one_shot.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace np::test {
namespace {

// The expected texts are compared in full, both with the outcome's message and with
// personaSwitchError, so a wording change in the app has to be repeated here.
const QString kActiveWork =
    QStringLiteral("Finish or close active clinical work before switching account modes.");
const QString kPendingUploads =
    QStringLiteral("Resolve pending clinical uploads before switching account modes.");
const QString kNotAvailable = QStringLiteral("That account mode is not available for this account.");
const QString kSessionRequired = QStringLiteral("Sign in again before changing account mode.");
const QString kUnverified = QStringLiteral("The account mode change could not be verified. Sign in again.");
// Shown on the state when clearing the device fails, as opposed to the refusals, which come before
// clearing starts.
const QString kTemporarilyUnavailable = QStringLiteral("Account mode is temporarily unavailable.");

// Body of the call made through SessionGuard. It finishes without waiting and cannot fail by
// itself, so the result depends on whether the guard finds a token. As a free function it has no
// lambda captures that must outlive the coroutine frame.
QCoro::Task<bool> succeed()
{
    co_return true;
}

// The account's current persona is listed first in each pairing: the clinician signs in with hcp
// then admin, the administrator with admin then hcp.
const QStringList kClinicalAndAdmin{QStringLiteral("hcp"), QStringLiteral("admin")};
const QStringList kAdminAndClinical{QStringLiteral("admin"), QStringLiteral("hcp")};
const QStringList kPatientAndClinical{QStringLiteral("patient"), QStringLiteral("hcp")};

// Open clinical work held for the length of a test.
class OpenClinicalWork {
public:
    // The registry is keyed by this object's address, and the destructor withdraws the same
    // address, so work counts as open exactly as long as the object lives.
    OpenClinicalWork() { ClinicalWorkActivityRegistry::enter(this); }
    ~OpenClinicalWork() { ClinicalWorkActivityRegistry::leave(this); }
    // A copy would have an address that never entered the registry but would still call leave for
    // it. Tests that need to start work late use std::optional and emplace, which builds the
    // object in place.
    OpenClinicalWork(const OpenClinicalWork &) = delete;
    OpenClinicalWork &operator=(const OpenClinicalWork &) = delete;
};

// --- Refusals: nothing is cleared and the server is never asked --------------------

struct RefusalCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and contain
    // only characters GoogleTest accepts in names.
    const char *name;
    Account account;
    QStringList personas;
    AccountPersona target;
    // What the device holds besides one of every kind of persona data.
    std::function<void(PersonaSwitchTest &, std::optional<OpenClinicalWork> &)> arrange;
    // Message and kind are both checked, because one kind covers several refusals: open work and
    // pending uploads are both "blocked" and differ only in their text.
    QString message;
    QString kind;
    // The boundary's refusals are shown on the state; the earlier ones leave
    // the state exactly as it was.
    bool shownOnState;
};

// GoogleTest finds this through the namespace of RefusalCase and uses it when it prints the
// parameter. Without it the struct would be printed as raw bytes.
void PrintTo(const RefusalCase &c, std::ostream *out)
{
    *out << c.name;
}

// A suite of its own lets the parameterised cases share the fixture with the plain TEST_F tests.
// WithParamInterface adds only the parameter, since PersonaSwitchTest already brings the test base
// class.
class PersonaSwitchRefusal : public PersonaSwitchTest, public ::testing::WithParamInterface<RefusalCase> {};

// One body serves every refusal: arrange creates the obstacle, the switch is attempted, and the
// outcome, state, device data and request count are checked against the case.
TEST_P(PersonaSwitchRefusal, LeavesTheDeviceAndTheSessionAsTheyWere)
{
    const RefusalCase &c = GetParam();
    signInAs(c.account, c.personas);
    placeDeviceData();
    // Declared in the test body rather than inside arrange, so work opened there stays registered
    // through the switch and all the checks.
    std::optional<OpenClinicalWork> work;
    if (c.arrange)
        c.arrange(*this, work);
    // Taken after arrange, because arrange may itself change the state. In the SignedOut case it
    // logs out, so the state to be preserved is the signed-out one.
    const AuthState before = authState().state();

    const SwitchOutcome outcome = switchTo(c.target);

    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_FALSE(outcome.state);
    const AuthState after = authState().state();
    // A refusal shown on the state sets personaSwitchError, so the whole state can no longer equal
    // the earlier one. The persona part must still match, and the switching flag must be down
    // again.
    if (c.shownOnState) {
        EXPECT_EQ(after.personaState(), before.personaState());
        EXPECT_FALSE(after.isPersonaSwitching());
        EXPECT_EQ(after.personaSwitchError(), c.message);
    } else {
        EXPECT_EQ(after, before);
    }
    // Holds for the SignedOut case too: the logout done in arrange is expected to leave the placed
    // data where it is.
    EXPECT_EQ(deviceData(), DeviceData::all());
    EXPECT_EQ(switchRequests(), 0);
    EXPECT_TRUE(announced.isEmpty()) << announced.join(u", ").toStdString();
}

// Kind of a refusal decided on the device. The missing session is also decided without a request,
// yet it is reported with kind "api", so kind alone does not tell whether the server was asked.
const QString kBlocked = QStringLiteral("blocked");

// The first four cases are shown on the state, the last two are not. Open work blocks the
// clinician going to admin and the administrator going to hcp alike. The lambda at the end turns
// the case name into the test name, for example
// Cases/PersonaSwitchRefusal.LeavesTheDeviceAndTheSessionAsTheyWere/SignedOut.
INSTANTIATE_TEST_SUITE_P(
    Cases, PersonaSwitchRefusal,
    ::testing::Values(
        RefusalCase{"ClinicalWorkOpen", Account::clinician, kClinicalAndAdmin, AccountPersona::admin,
                    [](PersonaSwitchTest &, std::optional<OpenClinicalWork> &work) { work.emplace(); },
                    kActiveWork, kBlocked, true},
        RefusalCase{"AdministratorWithClinicalWorkOpen", Account::administrator, kAdminAndClinical,
                    AccountPersona::hcp,
                    [](PersonaSwitchTest &, std::optional<OpenClinicalWork> &work) { work.emplace(); },
                    kActiveWork, kBlocked, true},
        RefusalCase{
            "OnePendingUpload", Account::clinician, kClinicalAndAdmin, AccountPersona::admin,
            [](PersonaSwitchTest &test, std::optional<OpenClinicalWork> &) { test.storePendingUpload(); },
            kPendingUploads, kBlocked, true},
        RefusalCase{
            "OwnCaptureInTheJournal", Account::clinician, kClinicalAndAdmin, AccountPersona::admin,
            [](PersonaSwitchTest &test, std::optional<OpenClinicalWork> &) { test.storeOwnJournalEntry(); },
            kPendingUploads, kBlocked, true},
        RefusalCase{"PersonaTheAccountLacks",
                    Account::clinician,
                    {QStringLiteral("hcp")},
                    AccountPersona::patient,
                    {},
                    kNotAvailable,
                    kBlocked,
                    false},
        RefusalCase{
            "SignedOut", Account::clinician, kClinicalAndAdmin, AccountPersona::admin,
            [](PersonaSwitchTest &test, std::optional<OpenClinicalWork> &) { test.authState().logout(); },
            kSessionRequired, QStringLiteral("api"), false}),
    [](const auto &info) { return std::string(info.param.name); });

// Nobody signs in here, so the switch starts from the fixture's initial state. The 401 and its
// code are produced on the device, as the request count of zero shows.
TEST_F(PersonaSwitchTest, SignedOutSwitchAsksForANewSignIn)
{
    // The session-required refusal carries what a caller needs to send the
    // person back to the sign-in screen.
    const SwitchOutcome outcome = switchTo(AccountPersona::hcp);
    EXPECT_EQ(outcome.kind, QStringLiteral("api"));
    EXPECT_EQ(outcome.status, 401);
    EXPECT_EQ(outcome.code, QStringLiteral("account_persona_session_required"));
    EXPECT_TRUE(outcome.reauthRequired);
    EXPECT_EQ(switchRequests(), 0);
}

// Asking for the persona that is already active succeeds with the current state as its result.
TEST_F(PersonaSwitchTest, TheActivePersonaSendsNothingAndChangesNothing)
{
    signInAs(Account::clinician, kClinicalAndAdmin);
    placeDeviceData();
    // Open work would block a real switch from this persona, so success here shows that the active
    // persona is recognised before that check can refuse.
    OpenClinicalWork work;
    const AuthState before = authState().state();
    // Comparing the state before and after would miss a switching flag that was raised and lowered
    // again. The spy counts each emission, so zero means the state was not touched in between
    // either.
    QSignalSpy changes(&authState(), &AuthStateNotifier::stateChanged);

    const SwitchOutcome outcome = switchTo(AccountPersona::hcp);

    ASSERT_TRUE(outcome.state) << outcome.message.toStdString();
    EXPECT_EQ(*outcome.state, *before.personaState());
    EXPECT_EQ(authState().state(), before);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(switchRequests(), 0);
    EXPECT_EQ(deviceData(), DeviceData::all());
}

// --- Permitted switches --------------------------------------------------------------

TEST_F(PersonaSwitchTest, PermittedSwitchClearsThePersonasDataBeforeTheServerIsAsked)
{
    // The administrator starts as admin and has no open work or pending upload, so nothing stands
    // in the way of the switch to hcp.
    signInAs(Account::administrator, kAdminAndClinical);
    placeDeviceData();
    // A copy, since the state is replaced during the switch and the new version and session id are
    // measured against the old ones.
    const AccountPersonaState old = *authState().state().personaState();
    // Must be installed before the switch: it records what the device holds at the moment the
    // request reaches the server, which the checks after the switch could not reconstruct.
    const auto seen = lookWhenTheServerIsAsked();
    // A second switch asked for while this one runs is refused at once.
    std::optional<QString> second;
    // The first removal from the store marks a point where the first switch is under way and
    // clearing has begun. Once second has a value the hook does nothing, so later removals do not
    // start further attempts.
    store->onCall = [this, &second](const QString &call) {
        if (second || !call.startsWith(u"remove "))
            return;
        // Refused before its first wait, so this runs no event loop here.
        try {
            runTask(controller().switchTo(AccountPersona::hcp));
            // Reached only if the nested switch was let through. The text then differs from the
            // expected refusal and the last check fails.
            second = QStringLiteral("switched");
        } catch (const AccountPersonaSwitchBlockedException &error) {
            second = error.message();
        }
    };
    // Kept from before the switch, so the later comparison can tell a newly built value from the
    // one made under the old persona.
    const auto uploadsBefore = container->read(pendingUploadsProvider);
    // The spy watches this one notifier, so the expected count of one means that this object
    // announced its reset once.
    QSignalSpy patientReset(container->read(patientStateProvider).get(), &PatientStateNotifier::stateChanged);

    const SwitchOutcome outcome = switchTo(AccountPersona::hcp);
    // The hook refers to a local variable, so it is removed before the test goes on and long
    // before the store is torn down.
    store->onCall = {};

    ASSERT_TRUE(outcome.state) << outcome.kind.toStdString() << ": " << outcome.message.toStdString();
    EXPECT_EQ(outcome.state->activePersona, AccountPersona::hcp);
    EXPECT_EQ(outcome.state->personaVersion, old.personaVersion + 1);
    EXPECT_NE(outcome.state->npSessionId, old.npSessionId);

    ASSERT_TRUE(seen->seen);
    EXPECT_EQ(seen->data, DeviceData::none())
        << "the device still held persona data when the server was asked";
    // The journal is read asynchronously, so its answer can arrive after the request was seen. The
    // value inside tells whether the journal was still stored, the outer optional only whether the
    // read has finished.
    ASSERT_TRUE(spinUntil([&] { return seen->journalRead.has_value(); }));
    EXPECT_FALSE(*seen->journalRead) << "the journal was still stored when the server was asked";
    EXPECT_EQ(deviceData(), DeviceData::none());
    EXPECT_EQ(switchRequests(), 1);

    const AuthState after = authState().state();
    EXPECT_TRUE(after.isAuthenticated());
    // The outcome, the notifier and the static AuthService values must all describe the same new
    // session. A switch that updated only some of them would leave later calls with a mismatched
    // persona or session id.
    EXPECT_EQ(after.personaState(), outcome.state);
    EXPECT_FALSE(after.isPersonaSwitching());
    EXPECT_EQ(after.personaSwitchError(), std::nullopt);
    EXPECT_EQ(AuthService::persona(), QStringLiteral("hcp"));
    EXPECT_EQ(AuthService::sessionId(), outcome.state->npSessionId);
    EXPECT_TRUE(manager().state().isActive);
    EXPECT_TRUE(announced.isEmpty()) << announced.join(u", ").toStdString();

    // What was loaded for the old persona is loaded again for the new one.
    EXPECT_EQ(patientReset.count(), 1);
    EXPECT_NE(container->read(pendingUploadsProvider), uploadsBefore);

    // The nested attempt must not have disturbed the first switch, which by now has succeeded with
    // a single request.
    EXPECT_EQ(second, QStringLiteral("An account mode change is already in progress."));
}

TEST_F(PersonaSwitchTest, PatientToClinicalPassesWithClinicalWorkOpenAndStillClears)
{
    // The same open work that blocks switches between hcp and admin does not block leaving the
    // patient persona. Passing that check does not skip the clearing, so the device must be empty
    // when the server is asked.
    signInAs(Account::patient, kPatientAndClinical);
    placeDeviceData();
    OpenClinicalWork work;
    const auto seen = lookWhenTheServerIsAsked();

    const SwitchOutcome outcome = switchTo(AccountPersona::hcp);

    ASSERT_TRUE(outcome.state) << outcome.kind.toStdString() << ": " << outcome.message.toStdString();
    EXPECT_EQ(outcome.state->activePersona, AccountPersona::hcp);
    ASSERT_TRUE(seen->seen);
    EXPECT_EQ(seen->data, DeviceData::none());
    EXPECT_EQ(deviceData(), DeviceData::none());
    EXPECT_EQ(authState().state().personaState()->activePersona, AccountPersona::hcp);
}

TEST_F(PersonaSwitchTest, ClinicalWorkStartedWhileTheStoresAreCheckedIsNeverCleared)
{
    // The work does not exist yet when the switch starts. To be noticed, it has to be looked for
    // again after the store reads and before the first removal.
    signInAs(Account::clinician, kClinicalAndAdmin);
    placeDeviceData();
    // A capture starts while the check waits for the pending upload list.
    std::optional<OpenClinicalWork> work;
    // The first store call that names the upload list opens the work, and the test on work keeps
    // later calls from replacing it.
    store->onCall = [&work](const QString &call) {
        if (!work && call.contains(PersonaSwitchTest::kUploadsKey))
            work.emplace();
    };

    const SwitchOutcome outcome = switchTo(AccountPersona::admin);
    store->onCall = {};

    ASSERT_TRUE(work) << "the check never read the pending upload list";
    EXPECT_EQ(outcome.kind, kBlocked);
    EXPECT_EQ(outcome.message, kActiveWork);
    EXPECT_EQ(authState().state().personaSwitchError(), kActiveWork);
    // Everything is still there, so the late refusal came before any removal and not halfway
    // through the clearing.
    EXPECT_EQ(deviceData(), DeviceData::all());
    EXPECT_EQ(switchRequests(), 0);
}

// A token refresh the server has answered waits for its turn to commit
// while the user starts a switch. The refresh commits whole before the
// switch begins: its tokens are in memory and in the store alike, so a call
// made meanwhile still gets a token, and the switch then goes through.
TEST_F(PersonaSwitchTest, ARefreshAnsweredBeforeTheSwitchCommitsWholeAndTheSwitchGoesThrough)
{
    signInAs(Account::administrator, kAdminAndClinical);
    // Refresh commits and switches take turns on this queue. The test steers their order by
    // watching waitingCount, which does not include the job that is running.
    SerialQueue &chain = core->mutationChain();
    // Whatever authentication work was under way when the refresh came back.
    OneShot earlierWorkDone;
    // This job occupies the running place until earlierWorkDone completes. The lambda holds a copy
    // of the OneShot, and completing the local one releases the wait on the copy.
    spawn(chain.enqueue([earlierWorkDone]() -> QCoro::Task<> { co_await earlierWorkDone.wait(); }));

    CognitoAuthService service(core);
    // The outer optional says that the coroutine has finished, the inner one is the result of the
    // refresh. An outer value with an empty inner one means the refresh was dropped.
    std::optional<std::optional<TokenResponse>> refreshed;
    // Each coroutine's lambda outlives it: the frame reads its captures from there.
    const auto refresh = [&]() -> QCoro::Task<> { refreshed = co_await service.refreshTokens(); };
    spawn(refresh());
    // The commit is queued only after the server has answered, so one waiting entry shows that the
    // answer is in and not yet stored.
    ASSERT_TRUE(spinUntil([&] { return chain.waitingCount() == 1; })) << "the refresh's commit waits";

    std::optional<AccountPersonaState> switched;
    // Either this or switched gets a value, so the wait further down ends on failure as well and
    // the assertion can show the reason.
    std::optional<QString> failure;
    const auto switchMode = [&]() -> QCoro::Task<> {
        try {
            switched = co_await controller().switchTo(AccountPersona::hcp);
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
    };
    spawn(switchMode());
    // The queue now holds the blocking job running, the refresh's commit first in line and the
    // switch second. Starting the switch earlier would leave their order open.
    ASSERT_TRUE(spinUntil([&] { return chain.waitingCount() == 2; }))
        << "the switch waits behind the refresh";

    // A call made while the switch waits, once the refresh has committed.
    std::optional<bool> callGotAToken;
    // Frees the queue: the blocking job ends, the refresh commits, and then the switch gets its
    // turn.
    earlierWorkDone.complete();
    ASSERT_TRUE(spinUntil([&] { return refreshed.has_value(); }));
    const auto call = [&]() -> QCoro::Task<> {
        try {
            co_await SessionGuard::runWithToken<bool>(*container, [](QString) { return succeed(); });
            callGotAToken = true;
        } catch (...) {
            // Catches everything, because an exception leaving the coroutine would leave
            // callGotAToken empty and the wait below would run until it gives up.
            callGotAToken = false;
        }
    };
    spawn(call());
    // The switch and the call may finish in either order, so both results are awaited before
    // anything is checked.
    ASSERT_TRUE(spinUntil([&] { return (switched || failure) && callGotAToken; }));
    settle();

    ASSERT_TRUE(refreshed->has_value()) << "the refresh the server answered was dropped";
    EXPECT_EQ(AuthService::accessToken(), (*refreshed)->accessToken) << "the refreshed token is in memory";
    // The switch ran after the refresh, so equality here also shows that it did not put an older
    // access token back.
    EXPECT_EQ(stored(kAccessTokenKey), (*refreshed)->accessToken) << "and in the store";
    ASSERT_TRUE(switched) << failure.value_or(QString()).toStdString();
    EXPECT_EQ(switched->activePersona, AccountPersona::hcp);
    EXPECT_EQ(switchRequests(), 1);
    EXPECT_TRUE(*callGotAToken);
    EXPECT_TRUE(authState().state().isAuthenticated());
    EXPECT_TRUE(announced.isEmpty()) << announced.join(u", ").toStdString();
    // Neither the refresh nor the switch may end the session on the server on the way to success.
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/session/revoke")), 0);
}

// Clearing does not stop at the first failure: the remaining data is deleted all the same, but the
// server is not asked and the old persona stays active.
TEST_F(PersonaSwitchTest, AClearingFailureKeepsTheSessionAndStillDeletesTheRest)
{
    signInAs(Account::administrator, kAdminAndClinical);
    placeDeviceData();
    // Matches the removal of the journal entry and no other call, so exactly one deletion fails
    // while reads and other removals work as usual.
    store->failWhen = [](const QString &call) {
        return call == QStringLiteral("remove ") + DeviceJournalStorage::storageKey;
    };

    const SwitchOutcome outcome = switchTo(AccountPersona::hcp);
    store->failWhen = {};

    EXPECT_FALSE(outcome.state);
    EXPECT_NE(outcome.kind, kBlocked);
    const AuthState after = authState().state();
    EXPECT_TRUE(after.isAuthenticated());
    EXPECT_EQ(after.personaState()->activePersona, AccountPersona::admin);
    EXPECT_FALSE(after.isPersonaSwitching());
    EXPECT_EQ(after.personaSwitchError(), kTemporarilyUnavailable);
    // Fields not named here keep their defaults, so the journal is expected to be the only thing
    // left.
    EXPECT_EQ(deviceData(), (DeviceData{.journal = true}));
    EXPECT_EQ(switchRequests(), 0);
    EXPECT_TRUE(announced.isEmpty());
}

// --- The server's answer -------------------------------------------------------------

struct AnswerCase {
    const char *name;
    // How the server's reply departs from a correct rotation. It is applied to the contract before
    // the switch is started.
    CognitoAuthContract::PersonaSwitchBend bend;
    QString message;
    // Also the expected value of reauthRequired, so the caller's flag and the actual sign-out are
    // checked to agree.
    bool signedOut;
};

void PrintTo(const AnswerCase &c, std::ostream *out)
{
    *out << c.name;
}

class PersonaSwitchAnswer : public PersonaSwitchTest, public ::testing::WithParamInterface<AnswerCase> {};

// Each case reaches the server once and comes back without a new state. What differs is whether
// the old session survives.
TEST_P(PersonaSwitchAnswer, OnlyAVerifiedRotationKeepsTheSession)
{
    const AnswerCase &c = GetParam();
    signInAs(Account::administrator, kAdminAndClinical);
    placeDeviceData();
    const AccountPersonaState old = *authState().state().personaState();
    contract->bendPersonaSwitch(c.bend);

    const SwitchOutcome outcome = switchTo(AccountPersona::hcp);

    EXPECT_FALSE(outcome.state);
    EXPECT_EQ(outcome.kind, QStringLiteral("api"));
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.reauthRequired, c.signedOut);
    EXPECT_EQ(switchRequests(), 1);
    // The device was cleared before the server was asked, whatever it answered.
    EXPECT_EQ(deviceData(), DeviceData::none());
    const AuthState after = authState().state();
    // A sign-out must be complete: state, token in memory and store are emptied together, and the
    // end of the session is announced exactly once.
    if (c.signedOut) {
        EXPECT_FALSE(after.isAuthenticated());
        EXPECT_EQ(AuthService::accessToken(), std::nullopt);
        EXPECT_TRUE(storeIsEmpty());
        // The sign-in screen replaces every route.
        EXPECT_EQ(announced, QStringList{kSessionEnded});
    } else {
        EXPECT_TRUE(after.isAuthenticated());
        // The old persona and session continue although the device data is already gone, because
        // clearing is not undone when the server refuses.
        EXPECT_EQ(after.personaState(), old);
        EXPECT_FALSE(after.isPersonaSwitching());
        EXPECT_EQ(after.personaSwitchError(), c.message);
        EXPECT_TRUE(announced.isEmpty());
    }
}

// Each of these helpers starts from a default bend and sets one field, so a failing case points to
// a single departure.
CognitoAuthContract::PersonaSwitchBend versionStep(int step)
{
    CognitoAuthContract::PersonaSwitchBend bend;
    bend.versionStep = step;
    return bend;
}
CognitoAuthContract::PersonaSwitchBend flagsAsText()
{
    CognitoAuthContract::PersonaSwitchBend bend;
    bend.flagsAsText = true;
    return bend;
}
CognitoAuthContract::PersonaSwitchBend sameSessionId()
{
    CognitoAuthContract::PersonaSwitchBend bend;
    bend.keepSessionId = true;
    return bend;
}
CognitoAuthContract::PersonaSwitchBend refusal(int status, const char *code, const char *message, bool reauth)
{
    CognitoAuthContract::PersonaSwitchBend bend;
    bend.refusal = CognitoAuthContract::PersonaSwitchRefusal{status, code, message, reauth};
    return bend;
}

// The first four replies are not refusals but break the rotation rule, so the app signs out with
// its own text. A step of 2 turns version 4 into 6 where 5 is required. The last two show the
// server's text, and the reauth flag decides: true ends the session, false keeps it.
INSTANTIATE_TEST_SUITE_P(
    Cases, PersonaSwitchAnswer,
    ::testing::Values(AnswerCase{"VersionTwoAhead", versionStep(2), kUnverified, true},
                      AnswerCase{"VersionUnchanged", versionStep(0), kUnverified, true},
                      AnswerCase{"ChangedAsText", flagsAsText(), kUnverified, true},
                      AnswerCase{"SameSessionReference", sameSessionId(), kUnverified, true},
                      AnswerCase{"ServerWantsANewSignIn",
                                 refusal(401, "account_persona_session_unavailable",
                                         "The application session is no longer valid.", true),
                                 QStringLiteral("The application session is no longer valid."), true},
                      AnswerCase{"ServerRefusesForNow",
                                 refusal(403, "account_persona_not_eligible",
                                         "The requested account mode is not available.", false),
                                 QStringLiteral("The requested account mode is not available."), false}),
    [](const auto &info) { return std::string(info.param.name); });

// --- The rotation rule ---------------------------------------------------------------

TEST(PersonaRotation, EveryPartOfTheRotationMustHold)
{
    // A correct rotation from admin to hcp: version 4 becomes 5, the session id changes, and both
    // changed and cacheResetRequired are set.
    AccountPersonaState previous;
    previous.activePersona = AccountPersona::admin;
    previous.personaVersion = 4;
    previous.npSessionId = QStringLiteral("nps_old");
    AccountPersonaState good = previous;
    good.activePersona = AccountPersona::hcp;
    good.personaVersion = 5;
    good.npSessionId = QStringLiteral("nps_new");
    good.changed = true;
    good.cacheResetRequired = true;
    // The unspoiled state has to pass first. Otherwise the rejections below could come from some
    // other field and would prove nothing.
    EXPECT_TRUE(AccountPersonaController::isVerifiedRotation(previous, good, AccountPersona::hcp));

    // Each entry damages one field and leaves the others correct, so every condition is shown to
    // be required by itself.
    const std::vector<std::pair<const char *, std::function<void(AccountPersonaState &)>>> spoilers{
        {"another persona", [](AccountPersonaState &s) { s.activePersona = AccountPersona::patient; }},
        {"version two ahead", [](AccountPersonaState &s) { s.personaVersion = 6; }},
        {"version unchanged", [](AccountPersonaState &s) { s.personaVersion = 4; }},
        {"same session", [](AccountPersonaState &s) { s.npSessionId = QStringLiteral("nps_old"); }},
        {"not changed", [](AccountPersonaState &s) { s.changed = false; }},
        {"no cache reset", [](AccountPersonaState &s) { s.cacheResetRequired = false; }},
    };
    for (const auto &[name, spoil] : spoilers) {
        // A fresh copy each time keeps one spoiler from carrying over into the next.
        AccountPersonaState next = good;
        spoil(next);
        EXPECT_FALSE(AccountPersonaController::isVerifiedRotation(previous, next, AccountPersona::hcp))
            << name;
    }
    // A version at the top of the range cannot wrap around into a match.
    previous.personaVersion = std::numeric_limits<int>::max();
    // Adding one to the largest int overflows, and where it wraps the result is the smallest int,
    // which is exactly this pair. The other fields of good are still correct, so the version alone
    // must cause the rejection.
    good.personaVersion = std::numeric_limits<int>::min();
    EXPECT_FALSE(AccountPersonaController::isVerifiedRotation(previous, good, AccountPersona::hcp));
}

} // namespace
} // namespace np::test
