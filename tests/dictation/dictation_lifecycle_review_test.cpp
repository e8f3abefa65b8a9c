/*
 * Drives the dictation controller against loopback servers through autosave, pause, resume, finish
 * and sign-off, and compares its state with what the server stored. DictationReview adds a
 * signed-in clinician to the fixture, helpers that bring the controller to a chosen status, and
 * drive, which runs an operation while due timers fire. Delays run on the manual clock: settle
 * waits for the servers without moving it, and pass moves it. A fault is queued before the call
 * that is to meet it, mostly for one request, so a retry gets the normal answer. An ASSERT in a
 * helper leaves just that helper, which is why several tests check HasFatalFailure before they go
 * on.
 */
#include "app/identity/identity_registry.h"
#include "app/net/api_exception.h"
#include "app/session/session_expired_exception.h"
#include "app/workspace/clinician_signature_preferences.h"
#include "foundation/format_exception.h"
#include "tests/dictation/dictation_lifecycle_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace np::test {
namespace {

using namespace std::chrono_literals;

// Routes are templates, and injectFault takes them with the placeholders in braces. Objects at
// namespace scope are initialised in the order they are defined within a file, so this one has to
// stay above the routes built from it.
const QString kRoute = QStringLiteral("/api/v2/encounters/{encounterId}/dictation");
const QString kDraftRoute = kRoute + QStringLiteral("/notes/{noteId}/draft");
const QString kSegmentsRoute = kRoute + QStringLiteral("/segments");
const QString kStreamRoute = kRoute + QStringLiteral("/stream-url");
const QString kSignRoute = QStringLiteral("/api/v2/pipeline/sign/{encounterId}/sign");
// Tests compare the whole ending of the note with this, so it has to match the controller's
// wording character for character.
const QString kNotice =
    QStringLiteral("Speech-recognition notice: This note was prepared with speech-recognition assistance and "
                   "reviewed by the "
                   "author before signing. Please contact the author if clarification is needed.");
// The demo draft the contract holds on enc-3: two spoken segments, text the
// clinician already edited, version 3.
const QString kDemoNote = QStringLiteral("dict-0001");
// Used to put the demo draft back after a test has signed it.
const QString kDemoText =
    QStringLiteral("Subjective: Follow-up of blood pressure. Plan: Recheck in a month.");

// How an operation ended, in one line.
std::string failureText(const std::exception_ptr &failure)
{
    // A null pointer means that the operation ended without an exception.
    if (!failure)
        return "ok";
    // The order of the handlers matters. invalid_argument derives from logic_error and would be
    // reported as a state error if it came second, and the handler for std::exception takes what
    // is left. The prefix lets a test tell a refused argument from a refused state.
    try {
        std::rethrow_exception(failure);
    } catch (const std::invalid_argument &error) {
        return std::string("argument: ") + error.what();
    } catch (const std::logic_error &error) {
        return std::string("state: ") + error.what();
    } catch (const FormatException &error) {
        return std::string("format: ") + error.what();
    } catch (const ApiException &error) {
        // The status alone is given, so expected texts look like "api: 409"; the server's code is
        // checked through the controller's state instead.
        return "api: " + std::to_string(error.statusCode());
    } catch (const std::exception &error) {
        return std::string("other: ") + error.what();
    }
}

// For calls that throw at once, such as updateAttestedText and revertCue, and so have no task to
// wait for.
std::string thrownBy(const std::function<void()> &call)
{
    try {
        call();
    } catch (...) {
        return failureText(std::current_exception());
    }
    return "ok";
}

// A task left running while the test moves the clock or the servers.
template<typename T>
class Running {
public:
    // The task is moved into a wrapper that puts its outcome into the shared state. The test can
    // then turn the event loop, move the clock or release a held answer while the operation is
    // under way, and ask done() between the steps.
    explicit Running(QCoro::Task<T> task)
        : m_state(std::make_shared<detail::RunTaskState<T>>())
        , m_frame(detail::completeInto<T>(std::move(task), m_state))
    {
    }
    bool done() const { return m_state->done; }
    std::exception_ptr failure() const { return m_state->error; }
    // Valid once done() is true and failure() is null, because the result is read without a check.
    // It does not exist for tasks that return nothing.
    T value() const requires(!std::is_void_v<T>) { return *m_state->result; }

private:
    // Has to be declared before m_frame: members are initialised in the order of declaration, and
    // m_frame's initialiser passes this one on.
    std::shared_ptr<detail::RunTaskState<T>> m_state;
    QCoro::Task<void> m_frame;
};

// The ordered type keeps the keys as they came, so a reply that is changed and written out again
// differs only where the test changed it.
nlohmann::ordered_json replyJson(const ContractReply &reply)
{
    return nlohmann::ordered_json::parse(reply.body.toStdString());
}

class DictationReview : public DictationLifecycleFixture {
protected:
    // TransitionCase stores these as plain integers, since a table outside the class cannot name
    // protected types. The constants kFresh to kSigned and kPause to kFinish repeat the order
    // given here, so a value added or moved must be matched there.
    enum class From { fresh, recovered, capturing, paused, review, recoverableError, signed_ };
    enum class Op { pause, resume, finish };

    DictationReview()
    {
        // The signed-in user is the clinician whose signature document reviewedSignature reads, so
        // both sides of a sign-off speak of the same person.
        identity.setUserId(SignatureContract::demoClinicianId());
        identity.setSessionBinding(QStringLiteral("clinician"), 1, QStringLiteral("session-1"));
    }

    // Runs an operation to its end while the loop turns and due timers fire:
    // ending a window waits a zero delay on the project's timers.
    template<typename T>
    T drive(QCoro::Task<T> task)
    {
        // Advancing by zero fires timers that are already due without letting time pass, so a
        // window can end while longer delays stay where they are. If the operation has not ended
        // when settle gives up, the helper throws instead of reading a result that is not there.
        Running<T> running(std::move(task));
        if (!settle([&] {
                clock.advance(0ms);
                return running.done();
            }))
            throw std::runtime_error("the operation did not end");
        if (running.failure())
            std::rethrow_exception(running.failure());
        // A task that returns nothing has no value() to call, so the branch must be dropped at
        // compile time.
        if constexpr (!std::is_void_v<T>)
            return running.value();
    }

    // Turns a thrown failure into a pointer for failureText. If drive itself gives up, that shows
    // as "other: the operation did not end".
    std::exception_ptr driveFailure(QCoro::Task<void> task)
    {
        try {
            drive(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    ClinicianSignaturePreferences reviewedSignature()
    {
        // Read afresh from the server's document, so the version is the current one unless a test
        // alters its copy.
        return ClinicianSignaturePreferences::fromJson(
            signatures->document(SignatureContract::demoClinicianId()));
    }

    // The demo draft, recovered and waiting: idle with its note.
    void openDemoDraft()
    {
        makeController(QStringLiteral("enc-3"), QStringLiteral("patient-3"));
        runTask(controller->prepare());
        ASSERT_EQ(state().noteId, kDemoNote);
    }

    void reviewDemoDraft()
    {
        openDemoDraft();
        // A recovered draft has no open window to end, so runTask is enough here, where a live
        // capture needs drive.
        runTask(controller->finish());
        ASSERT_EQ(state().status, Status::review);
    }

    // Uses the server's current preferences unless others are given. The failure is returned
    // rather than thrown, so callers can compare its text and then look at the state.
    std::exception_ptr signNow(std::optional<ClinicianSignaturePreferences> preferences = std::nullopt)
    {
        return failureOf(
            controller->sign(false, true, std::nullopt, preferences.value_or(reviewedSignature())));
    }

    // A final result whose append the server stored but whose answer never
    // arrived: the capture fails closed with the local history behind.
    void failAnAppendTheServerKept()
    {
        sayFinal(QStringLiteral("r1"), 0.0, 0.5, QStringLiteral("First words."));
        // Waits until the first segment is stored and its save is over, so that the edit below
        // starts from a settled draft.
        ASSERT_TRUE(
            settle([&] { return storedResultIds(*state().noteId).size() == 1 && !state().isSavingDraft; }));
        ASSERT_TRUE(settle([&] { return state().noteAttested == QStringLiteral("First words."); }));
        controller->updateAttestedText(QStringLiteral("First words. Typed."));
        // Time passes beyond the results, so the lost stretch ends after them.
        pass(3s);
        // A rewritten answer lets the server handle the request first and only then swaps the
        // reply. The second segment is therefore stored although the client reads a 503; a plain
        // error status would not promise that.
        backend.injectFault("POST", kSegmentsRoute, ContractFault::rewritten([](ContractReply &reply) {
                                                        reply =
                                                            ContractReply::error(503, "TEMPORARY", "busy");
                                                    }).once());
        sayFinal(QStringLiteral("r2"), 0.5, 1.0, QStringLiteral("Second words."));
        ASSERT_TRUE(settle([&] { return state().status == Status::error; }));
        ASSERT_EQ(state().errorCode, QStringLiteral("DICTATION_SEGMENT_TEMPORARY"));
        // Here server and client differ: the server holds both segments, while the text on the
        // client still ends with the typed word. Resume and finish have to bring the two together.
        ASSERT_EQ(storedResultIds(*state().noteId),
                  (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
        ASSERT_EQ(state().noteAttested, QStringLiteral("First words. Typed."));
    }

    // Capture stops at the reconnect buffer's limit: 30 s of audio kept
    // while the old window would not close.
    void stopAtAnAudioGap()
    {
        startCapturing();
        // Lets the tone through to the stream. The fixture otherwise holds chunks back, and
        // without audio the buffer would never fill.
        microphone.holding = false;
        pass(1s);
        // All audio so far must have been sent, so that what piles up later belongs to the broken
        // window.
        ASSERT_TRUE(settle([&] { return capture->unsentBytes() == 0; }));
        // The old window cannot finish closing while this request is held, so no new one takes
        // over and the audio stays in the buffer.
        backend.injectFault("POST", kRoute + QStringLiteral("/sessions/{sessionId}/close"),
                            ContractFault::hold().once());
        sendException(std::nullopt);
        ASSERT_TRUE(settle([&] { return backend.heldCount() == 1; }));
        // One step of 100 ms beyond the 30 s limit.
        pass(30100ms);
        ASSERT_TRUE(settle([&] { return state().status == Status::requiresResume; }));
        backend.releaseHeld();
        ASSERT_TRUE(settle([&] { return backend.heldCount() == 0; }));
        // The one stored segment is the audio gap. The two tests that use this helper count from
        // it.
        ASSERT_EQ(dictation->draft(*state().noteId)->segments.size(), 1);
    }

    // The assertions here return to the caller rather than end the test, so the caller has to
    // check HasFatalFailure before it acts on the status.
    void reach(From from)
    {
        switch (from) {
        case From::fresh:
            makeController(QStringLiteral("enc-1"), QStringLiteral("patient-1"));
            runTask(controller->prepare());
            ASSERT_FALSE(state().noteId);
            break;
        case From::recovered:
            openDemoDraft();
            break;
        case From::capturing:
            startCapturing();
            break;
        case From::paused:
            startCapturing();
            // Pausing ends a live window, which waits on a timer, so it needs drive.
            drive(controller->pause());
            break;
        case From::review:
            reviewDemoDraft();
            break;
        case From::recoverableError:
            startCapturing();
            // The failed append turns the capture into an error that can be resumed, the one error
            // status the transition table starts from.
            backend.injectFault("POST", kSegmentsRoute, ContractFault::status(500).once());
            sayFinal(QStringLiteral("r1"), 0.0, 0.5, QStringLiteral("Hello."));
            ASSERT_TRUE(settle([&] { return state().status == Status::error; }));
            ASSERT_TRUE(state().requiresResume);
            break;
        case From::signed_:
            reviewDemoDraft();
            ASSERT_EQ(failureText(signNow()), "ok");
            break;
        }
    }

    std::exception_ptr run(Op op)
    {
        switch (op) {
        case Op::pause:
            return driveFailure(controller->pause());
        case Op::resume:
            return driveFailure(controller->resume());
        case Op::finish:
            return driveFailure(controller->finish());
        }
        // Reached only with a value outside the enumeration.
        return nullptr;
    }

    // Saves in the order in which they arrived. A save that was held or answered with a fault
    // counts as well, because the list is taken from the requests and not from what was stored. A
    // PATCH of a draft is expected to have a JSON object as its body.
    QList<nlohmann::ordered_json> draftSaves() const
    {
        QList<nlohmann::ordered_json> bodies;
        for (const ContractRequest &request : backend.requests()) {
            if (request.method == "PATCH" && request.path.endsWith(QStringLiteral("/draft")))
                bodies.append(*request.objectBody());
        }
        return bodies;
    }

    // Inside this class the name hides the fixture's server certificate, which is also called
    // identity. The registry has to be declared before the installation that refers to it; members
    // are destroyed in reverse order, so the installation goes first.
    IdentityRegistry identity;
    IdentityRegistry::Installation identityInstalled{identity};
};

// --- Autosave ---------------------------------------------------------------

TEST_F(DictationReview, AnEditDuringASaveIsSavedNextOnTheVersionTheFirstSaveReturned)
{
    openDemoDraft();
    backend.injectFault("PATCH", kDraftRoute, ContractFault::hold().once());
    controller->updateAttestedText(QStringLiteral("A"));
    EXPECT_TRUE(state().hasUnsavedDraft);
    // Autosave waits 700 ms after an edit. At 600 ms nothing may have been sent, and the 100 ms
    // passed below complete the delay.
    pass(600ms);
    EXPECT_TRUE(draftSaves().isEmpty()) << "saved before the clinician paused typing";
    pass(100ms);
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_TRUE(state().isSavingDraft);

    // Typed while the first save is held, so the text in flight is already out of date when its
    // receipt arrives.
    controller->updateAttestedText(QStringLiteral("AB"));
    backend.releaseHeld();
    // The clock does not move in this wait, so the second save follows the first receipt directly
    // instead of waiting out the typing delay again.
    ASSERT_TRUE(settle([&] { return draftSaves().size() == 2 && !state().isSavingDraft; }));
    // Longer than the autosave delay, so a needless third save would show up in the count below.
    pass(1s);

    const auto saves = draftSaves();
    ASSERT_EQ(saves.size(), 2);
    EXPECT_EQ(saves[0].at("draftText"), "A");
    // The demo draft starts at version 3. The first save expects 3 and gets 4 back, the second
    // expects 4, and the server ends at 5.
    EXPECT_EQ(saves[0].at("expectedVersion"), 3);
    EXPECT_EQ(saves[1].at("draftText"), "AB");
    EXPECT_EQ(saves[1].at("expectedVersion"), 4);
    EXPECT_FALSE(state().hasUnsavedDraft);
    EXPECT_FALSE(state().draftSaveErrorCode);
    EXPECT_EQ(dictation->draft(kDemoNote)->draftText, QStringLiteral("AB"));
    EXPECT_EQ(dictation->draft(kDemoNote)->version, 5);
}

TEST_F(DictationReview, ConcurrentSavesShareOneRequest)
{
    openDemoDraft();
    controller->updateAttestedText(QStringLiteral("Changed."));
    backend.injectFault("PATCH", kDraftRoute, ContractFault::hold().once());
    Running<void> first(controller->saveDraftNow());
    ASSERT_TRUE(backend.waitForHeld(1));
    // Nothing was edited since the first call, so this one has nothing new to send. It waits for
    // the request under way and ends with the same outcome.
    Running<void> second(controller->saveDraftNow());
    backend.releaseHeld();
    ASSERT_TRUE(settle([&] { return first.done() && second.done(); }));
    EXPECT_EQ(failureText(first.failure()), "ok");
    EXPECT_EQ(failureText(second.failure()), "ok");
    EXPECT_EQ(draftSaves().size(), 1);
}

// A null code marks an answer that counts as a successful save.
struct SaveFailureCase {
    const char *name;
    ContractFault fault;
    const char *code;
};

// Changes the data of a genuine receipt. The server has stored the save by then, and only what the
// client reads is altered.
ContractFault receiptBent(std::function<void(nlohmann::ordered_json &data)> bend)
{
    return ContractFault::rewritten([bend](ContractReply &reply) {
        nlohmann::ordered_json body = replyJson(reply);
        bend(body["data"]);
        reply.body = QByteArray::fromStdString(body.dump());
    });
}

// The shown code is the stage's prefix followed by the server's code, trimmed and in capitals, so
// " stale_text " gives DICTATION_DRAFT_STALE_TEXT. A code that is absent, generic or too long,
// like the one of 50 characters here, is replaced by the HTTP status. The saves start from version
// 3, so a receipt normally says 4; 3 is accepted too, while 5 is refused because it skips a
// version.
const SaveFailureCase kSaveFailures[] = {
    {"ConflictWithTheServersCode",
     ContractFault::answer(ContractReply::error(409, "DICTATION_VERSION_CONFLICT", "x")),
     "DICTATION_DRAFT_DICTATION_VERSION_CONFLICT"},
    {"ConflictWithoutACode", ContractFault::status(409, "{}"), "DICTATION_DRAFT_HTTP_409"},
    {"CodeInLowerCaseWithBlanks", ContractFault::answer(ContractReply::error(422, " stale_text ", "x")),
     "DICTATION_DRAFT_STALE_TEXT"},
    {"CodeLongerThanAStageAllows",
     ContractFault::answer(
         ContractReply::error(422, "A2345678901234567890123456789012345678901234567890", "x")),
     "DICTATION_DRAFT_HTTP_422"},
    {"GenericForbiddenCode", ContractFault::answer(ContractReply::error(403, "FORBIDDEN", "x")),
     "DICTATION_DRAFT_HTTP_403"},
    {"ReceiptTwoVersionsAhead", receiptBent([](auto &data) { data["version"] = 5; }),
     "DICTATION_DRAFT_RESPONSE_INVALID"},
    {"ReceiptOfTheSameVersionIsAccepted", receiptBent([](auto &data) { data["version"] = 3; }), nullptr},
    {"ReceiptOfAnotherNote", receiptBent([](auto &data) { data["noteId"] = "dict-0002"; }),
     "DICTATION_DRAFT_RESPONSE_INVALID"},
    {"ConnectionDropped", ContractFault::dropConnection(), "DICTATION_DRAFT_NETWORK_REQUEST_FAILED"},
};

class DictationSaveFailures : public DictationReview,
                              public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(DictationSaveFailures, LeaveTheTextUnsavedWithASafeCode)
{
    const auto &c = GetParam();
    openDemoDraft();
    controller->updateAttestedText(QStringLiteral("Edited."));
    // The table is const, so the fault is copied before it is limited to one request.
    backend.injectFault("PATCH", kDraftRoute, ContractFault(c.fault).once());
    const std::exception_ptr failure = failureOf(controller->saveDraftNow());
    EXPECT_FALSE(state().isSavingDraft);
    // Whatever the server answers, the clinician's text stays in the editor.
    EXPECT_EQ(state().noteAttested, QStringLiteral("Edited."));
    if (!c.code) {
        EXPECT_EQ(failureText(failure), "ok");
        EXPECT_FALSE(state().hasUnsavedDraft);
        return;
    }
    EXPECT_TRUE(failure);
    EXPECT_TRUE(state().hasUnsavedDraft);
    EXPECT_EQ(state().draftSaveErrorCode, QString::fromLatin1(c.code));
    EXPECT_EQ(state().status, Status::idle) << "a failed save is no failure of the dictation";
}

INSTANTIATE_TEST_SUITE_P(Answers, DictationSaveFailures, ::testing::ValuesIn(kSaveFailures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DictationReview, ASaveRefusedAsStaleIsRetriedOnTheSameVersion)
{
    openDemoDraft();
    controller->updateAttestedText(QStringLiteral("Edited."));
    // An empty object has no code, so the status is what appears in the error.
    backend.injectFault("PATCH", kDraftRoute, ContractFault::status(409, "{}").once());
    EXPECT_TRUE(failureOf(controller->saveDraftNow()));
    EXPECT_EQ(state().draftSaveErrorCode, QStringLiteral("DICTATION_DRAFT_HTTP_409"));

    // The next edit clears the shown failure and its autosave tries again.
    controller->updateAttestedText(QStringLiteral("Edited again."));
    EXPECT_FALSE(state().draftSaveErrorCode);
    pass(700ms);
    ASSERT_TRUE(settle([&] { return draftSaves().size() == 2 && !state().isSavingDraft; }));
    // A refused save returns no new version, so the retry still expects 3 and succeeds because the
    // server never moved on.
    EXPECT_EQ(draftSaves()[1].at("expectedVersion"), 3);
    EXPECT_FALSE(state().hasUnsavedDraft);
    EXPECT_EQ(dictation->draft(kDemoNote)->draftText, QStringLiteral("Edited again."));
}

TEST_F(DictationReview, EditsKeepTheMarksAndUndoRestoresASpokenCue)
{
    startCapturing();
    sayFinal(QStringLiteral("r1"), 0.0, 0.5, QStringLiteral("Cough."));
    sayFinal(QStringLiteral("r2"), 0.5, 1.0, QStringLiteral("Next section: follow-up plan."));
    sayFinal(QStringLiteral("r3"), 1.0, 1.5, QStringLiteral("Rest."));
    ASSERT_TRUE(
        settle([&] { return state().noteAttested == QStringLiteral("Cough.\n\nFollow Up Plan:\nRest."); }));

    // The edit adds characters ahead of the cue, so its mark has to move with the text. The revert
    // below finds it by ID and works only if the moved range still covers the heading.
    controller->updateAttestedText(QStringLiteral("Dry cough.\n\nFollow Up Plan:\nRest."));
    ASSERT_TRUE(state().formattedDraft);
    EXPECT_EQ(state().formattedDraft->text, state().noteAttested);
    // Swaps the heading and its line breaks for the words that were said. They become ordinary
    // text, joined to their neighbours by single blanks, and the edit to the first sentence stays.
    controller->revertCue(QStringLiteral("r2:cue"));
    EXPECT_EQ(state().noteAttested, QStringLiteral("Dry cough. Next section: follow-up plan. Rest."));
    EXPECT_EQ(state().formattedDraft->text, state().noteAttested);
    EXPECT_TRUE(state().hasUnsavedDraft);

    // Dictation goes on after the clinician's words.
    sayFinal(QStringLiteral("r4"), 1.5, 2.0, QStringLiteral("Fluids."));
    ASSERT_TRUE(settle([&] {
        return state().noteAttested
               == QStringLiteral("Dry cough. Next section: follow-up plan. Rest. Fluids.");
    }));
    // One autosave delay, after which the server must hold the same text as the editor.
    pass(700ms);
    ASSERT_TRUE(settle([&] { return !state().hasUnsavedDraft; }));
    EXPECT_EQ(dictation->draft(*state().noteId)->draftText, state().noteAttested);
}

// --- Pause, resume, finish --------------------------------------------------

struct TransitionCase {
    const char *name;
    // See the enumerations in DictationReview for the order behind these numbers.
    int from; // DictationReview::From
    int op;   // DictationReview::Op
    // A row sets either this or the refusal. An empty value goes with a refusal, and then the
    // status must stay as it was.
    std::optional<DictationLifecycleStatus> to;
    const char *refusal;
};

using S = DictationLifecycleStatus;
constexpr int kFresh = 0, kRecovered = 1, kCapturing = 2, kPaused = 3, kReview = 4, kError = 5, kSigned = 6;
constexpr int kPause = 0, kResume = 1, kFinish = 2;
// The prefix comes from failureText and shows that the controller refuses with a logic error that
// is not an invalid argument.
const char *const kNotCapturing = "state: Dictation is not capturing";
const char *const kNotPaused = "state: Dictation is not paused";

// The table is complete: seven starting points times three operations make 21 rows, so a new
// status or operation needs its rows too. Finish works without a capture when a recovered draft is
// there, but not on a fresh encounter that has no note. Resume takes up both a pause and a
// failure.
const TransitionCase kTransitions[] = {
    {"PauseBeforeStart", kFresh, kPause, {}, kNotCapturing},
    {"ResumeBeforeStart", kFresh, kResume, {}, kNotPaused},
    {"FinishBeforeStart", kFresh, kFinish, {}, kNotCapturing},
    {"PauseARecoveredDraft", kRecovered, kPause, {}, kNotCapturing},
    {"ResumeARecoveredDraft", kRecovered, kResume, {}, kNotPaused},
    {"FinishARecoveredDraft", kRecovered, kFinish, S::review, nullptr},
    {"PauseWhileCapturing", kCapturing, kPause, S::paused, nullptr},
    {"ResumeWhileCapturing", kCapturing, kResume, {}, kNotPaused},
    {"FinishWhileCapturing", kCapturing, kFinish, S::review, nullptr},
    {"PauseWhilePaused", kPaused, kPause, {}, kNotCapturing},
    {"ResumeWhilePaused", kPaused, kResume, S::capturing, nullptr},
    {"FinishWhilePaused", kPaused, kFinish, S::review, nullptr},
    {"PauseInReview", kReview, kPause, {}, kNotCapturing},
    {"ResumeInReview", kReview, kResume, {}, kNotPaused},
    {"FinishInReview", kReview, kFinish, {}, kNotCapturing},
    {"PauseAfterAFailure", kError, kPause, {}, kNotCapturing},
    {"ResumeAfterAFailure", kError, kResume, S::capturing, nullptr},
    {"FinishAfterAFailure", kError, kFinish, S::review, nullptr},
    {"PauseWhenSigned", kSigned, kPause, {}, kNotCapturing},
    {"ResumeWhenSigned", kSigned, kResume, {}, kNotPaused},
    {"FinishWhenSigned", kSigned, kFinish, {}, kNotCapturing},
};

class DictationTransitions : public DictationReview, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(DictationTransitions, FollowTheLifecycle)
{
    const auto &c = GetParam();
    reach(From(c.from));
    if (HasFatalFailure())
        return;
    // Copied before the operation, because state() returns a reference to the controller's own
    // state.
    const DictationLifecycleStatus before = state().status;
    const std::exception_ptr failure = run(Op(c.op));
    if (c.refusal) {
        EXPECT_EQ(failureText(failure), c.refusal);
        EXPECT_EQ(state().status, before) << "a refusal changed the status";
        return;
    }
    EXPECT_EQ(failureText(failure), "ok");
    EXPECT_EQ(state().status, *c.to) << state().errorCode.value_or(QString()).toStdString();
    EXPECT_FALSE(state().requiresResume);
    // A session ID may be present only while capturing; paused and review must have let go of it.
    EXPECT_FALSE(state().sessionId.has_value() && *c.to != S::capturing);
    if (*c.to != S::capturing) {
        // The server notices the closed socket on its own turn of the loop, a little after the
        // operation has ended.
        EXPECT_TRUE(settle([&] { return speech.openSockets() == 0; }));
        EXPECT_FALSE(state().hasUnsavedDraft) << "the draft was not saved after " << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(FromEveryStatus, DictationTransitions, ::testing::ValuesIn(kTransitions),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DictationReview, PausingWaitsForTheLastResultsAndClosesTheWindow)
{
    startCapturing();
    // Copied now, because pausing clears the ID and the session is looked up afterwards.
    const QString sessionId = *state().sessionId;
    // Without the flush the clock does not move, so the result is still waiting to be appended
    // when the pause begins. The pause has to store it before it closes the window.
    sayFinal(QStringLiteral("r1"), 0.0, 0.5, QStringLiteral("Before the pause."), false);
    drive(controller->pause());
    EXPECT_EQ(state().status, Status::paused);
    EXPECT_TRUE(sawStatus(Status::pausing));
    EXPECT_EQ(storedResultIds(*state().noteId), QStringList{QStringLiteral("r1")});
    EXPECT_EQ(session(sessionId)->state, QStringLiteral("closed"));
    EXPECT_TRUE(speech.streams().last().endOfAudio);
    EXPECT_FALSE(state().sessionId);
    EXPECT_EQ(dictation->draft(*state().noteId)->draftText, QStringLiteral("Before the pause."));
}

TEST_F(DictationReview, TwoResumesDuringOneSaveOpenOneWindow)
{
    reach(From::paused);
    // Unsaved text makes resume save before it opens a window. With that save held, the status is
    // still paused when the second resume starts, so both calls get past the first check.
    controller->updateAttestedText(QStringLiteral("Typed while paused."));
    backend.injectFault("PATCH", kDraftRoute, ContractFault::hold().once());
    Running<void> first(controller->resume());
    ASSERT_TRUE(backend.waitForHeld(1));
    Running<void> second(controller->resume());
    backend.releaseHeld();
    ASSERT_TRUE(settle([&] {
        clock.advance(0ms);
        return first.done() && second.done() && speech.openSockets() == 1;
    }));

    const QStringList outcomes{QString::fromStdString(failureText(first.failure())),
                               QString::fromStdString(failureText(second.failure()))};
    // It does not matter which call wins. The other finds after the save that the dictation is no
    // longer paused, and refuses instead of opening a second window.
    EXPECT_EQ(outcomes.count(QStringLiteral("ok")), 1) << outcomes.join(u'|').toStdString();
    EXPECT_EQ(outcomes.count(QStringLiteral("state: Dictation is not paused")), 1);
    EXPECT_EQ(state().status, Status::capturing);
    EXPECT_EQ(requestsTo(QStringLiteral("/stream-url")), 2) << "the start and one resume";
    // Both calls waited on the same save, so one request carried the typed text.
    EXPECT_EQ(draftSaves().size(), 1);
}

TEST_F(DictationReview, AStreamThatDoesNotEndWithin30SecondsFailsClosed)
{
    SpeechScript script;
    // The speech server takes the end of the audio but never closes the stream. The script has to
    // be in place before the capture opens its stream.
    script.fault = SpeechFault::noCloseAfterEnd;
    speech.setScript(script);
    startCapturing();
    const QString sessionId = *state().sessionId;
    const int sessionsBefore = dictation->sessionIds().size();

    Running<void> pausing(controller->pause());
    ASSERT_TRUE(settle([&] { return speech.streams().last().endOfAudio; }));
    // The limit is 30 s. After 29 s the pause must still be waiting, and the 2 s below take it
    // past the limit.
    pass(29s, 1s);
    EXPECT_FALSE(pausing.done());
    EXPECT_EQ(state().status, Status::pausing);
    pass(2s, 1s);
    ASSERT_TRUE(settle([&] { return pausing.done(); }));

    // The pause itself ends normally. The failure shows in the state, so a caller that only looks
    // for an exception would miss it.
    EXPECT_EQ(failureText(pausing.failure()), "ok");
    EXPECT_EQ(state().status, Status::error);
    EXPECT_EQ(state().errorCode, QStringLiteral("DICTATION_STOP_FAILED"));
    EXPECT_TRUE(state().requiresResume);
    // The session is revoked, not closed, because the end of the stream was never confirmed. The
    // reason is the error code in small letters.
    EXPECT_EQ(session(sessionId)->state, QStringLiteral("revoked"));
    EXPECT_EQ(session(sessionId)->revokeReason, QStringLiteral("dictation_stop_failed"));
    // Nothing reconnects a window that was being ended.
    pass(5s, 250ms);
    EXPECT_FALSE(sawStatus(Status::reconnecting));
    EXPECT_EQ(dictation->sessionIds().size(), sessionsBefore);
}

TEST_F(DictationReview, ResumeAfterAFailedAppendTakesTheServersHistoryAndKeepsTheEdits)
{
    startCapturing();
    failAnAppendTheServerKept();
    if (HasFatalFailure())
        return;

    // Resuming fetches the stored history first, so the second segment enters the text although
    // its append looked like a failure here. The typed word keeps its place before it.
    runTask(controller->resume());
    ASSERT_EQ(state().status, Status::capturing) << state().errorCode.value_or(QString()).toStdString();
    // The lost stretch is rendered after the durable text.
    EXPECT_TRUE(state().noteAttested.startsWith(
        QStringLiteral("First words. Typed. Second words.\n\n[Audio missing")))
        << state().noteAttested.toStdString();
    const QString window = *state().sessionId;
    // r2 is not sent again; the stretch the failed capture lost is recorded
    // in the new window.
    EXPECT_EQ(storedResultIds(*state().noteId),
              (QStringList{QStringLiteral("r1"), QStringLiteral("r2"),
                           QStringLiteral("failed-capture-gap-") + window + QStringLiteral("-2")}));

    sayFinal(QStringLiteral("r3"), 0.0, 0.5, QStringLiteral("Third."));
    // The server holds the segment before its answer reaches the draft.
    ASSERT_TRUE(settle([&] {
        // Waiting for the stored segment alone would be too early, because the text changes only
        // when the answer arrives.
        return storedResultIds(*state().noteId).size() == 4
               && state().noteAttested.endsWith(QStringLiteral("Third."));
    }));
    EXPECT_TRUE(state().noteAttested.startsWith(QStringLiteral("First words. Typed. Second words.")));
    EXPECT_TRUE(state().noteAttested.endsWith(QStringLiteral("Third.")));
}

TEST_F(DictationReview, FinishAfterAFailedAppendRecordsTheLostStretchWithoutStreaming)
{
    startCapturing();
    failAnAppendTheServerKept();
    if (HasFatalFailure())
        return;
    // Counted now so that the checks below see only what the finish adds.
    const int streams = speech.streams().size();
    const int sessions = dictation->sessionIds().size();

    runTask(controller->finish());
    EXPECT_EQ(state().status, Status::review);
    EXPECT_FALSE(state().errorCode);
    EXPECT_FALSE(state().sessionId);
    EXPECT_EQ(speech.streams().size(), streams) << "finishing opened a stream";
    // The lost stretch can only be appended within a session, so finishing opens one for it and
    // closes it again, without streaming any audio.
    ASSERT_EQ(dictation->sessionIds().size(), sessions + 1);
    // Indexes start at 0, so the old count is the index of the new session.
    const auto window = sessionAt(sessions);
    EXPECT_EQ(window->state, QStringLiteral("closed"));
    // The number at the end equals the count of segments stored before it: the two results here,
    // hence 2.
    EXPECT_EQ(storedResultIds(*state().noteId).last(),
              QStringLiteral("failed-capture-gap-") + window->sessionId + QStringLiteral("-2"));
    EXPECT_TRUE(state().noteAttested.startsWith(QStringLiteral("First words. Typed. Second words.")));
    EXPECT_TRUE(state().noteAttested.endsWith(kNotice));
}

TEST_F(DictationReview, AFinishAfterAFailureThatFailsReturnsToTheResumableFailure)
{
    startCapturing();
    failAnAppendTheServerKept();
    if (HasFatalFailure())
        return;
    // Finishing after a failure asks this route for a session in which to record the lost stretch,
    // so the fault strikes in the middle of the finish.
    backend.injectFault("POST", kStreamRoute, ContractFault::status(500).once());

    EXPECT_EQ(failureText(failureOf(controller->finish())), "api: 500");
    EXPECT_EQ(state().status, Status::error);
    EXPECT_TRUE(state().requiresResume);
    // The state keeps the code of the original failure and not that of the failed finish, which
    // reaches the caller as an exception.
    EXPECT_EQ(state().errorCode, QStringLiteral("DICTATION_SEGMENT_TEMPORARY"));

    // The fault served one request, so the same call now succeeds. This shows that the failed
    // attempt left nothing behind that blocks another.
    runTask(controller->finish());
    EXPECT_EQ(state().status, Status::review);
}

TEST_F(DictationReview, ResumeAfterAnAudioGapRecordsTheTimeStoppedAsAGap)
{
    stopAtAnAudioGap();
    if (HasFatalFailure())
        return;
    // The time stopped, which must come back as a gap of exactly 5000 ms.
    pass(5s);

    runTask(controller->resume());
    ASSERT_EQ(state().status, Status::capturing) << state().errorCode.value_or(QString()).toStdString();
    const QString window = *state().sessionId;
    const auto segments = dictation->draft(*state().noteId)->segments;
    ASSERT_EQ(segments.size(), 2);
    const qint64 stoppedAt = segments[0].at("endMs").get<qint64>();
    // One segment was stored before, the audio gap, so the number at the end is 1.
    EXPECT_EQ(segments[1].at("resultId"),
              (QStringLiteral("resume-gap-") + window + QStringLiteral("-1")).toStdString());
    EXPECT_EQ(segments[1].at("gap"), true);
    // The new gap begins where the audio gap ended, so the timeline has neither a hole nor an
    // overlap.
    EXPECT_EQ(segments[1].at("startMs"), stoppedAt);
    EXPECT_EQ(segments[1].at("endMs"), stoppedAt + 5000);
    // The elapsed time includes the stop, so results from the new window are placed after the gap.
    EXPECT_EQ(state().elapsed, std::chrono::milliseconds(stoppedAt + 5000));
}

TEST_F(DictationReview, FinishAtAnAudioGapRecordsNoResumeGap)
{
    stopAtAnAudioGap();
    if (HasFatalFailure())
        return;
    const int sessions = dictation->sessionIds().size();
    pass(5s);

    drive(controller->finish());
    EXPECT_EQ(state().status, Status::review);
    EXPECT_FALSE(state().requiresResume);
    EXPECT_EQ(dictation->draft(*state().noteId)->segments.size(), 1) << "only the audio gap itself";
    // The audio gap is already stored, so there is nothing left to record and no session is
    // opened. A finish after a failed append does need one.
    EXPECT_EQ(dictation->sessionIds().size(), sessions);
}

// --- The speech-recognition notice ------------------------------------------

struct NoticeCase {
    const char *name;
    const char *draftText;
    bool onlyGaps;
    // Every row that leaves this null must trim down to "Cough.", because the expected text is
    // built from that word.
    const char *attested; // nullptr: the draft text with the notice after a blank line
};

// Trailing blanks and line breaks are removed before the notice is added, so "Cough. \n\n " and
// "Cough." end up the same. The search for an existing notice ignores case and accepts the
// clinician's own wording after the heading. A note whose segments are all gaps contains no
// recognised speech and gets no notice.
const NoticeCase kNotices[] = {
    {"AppendedAfterABlankLine", "Cough.", false, nullptr},
    {"TrailingWhitespaceIsTrimmedFirst", "Cough. \n\n ", false, nullptr},
    {"NotWhenTheClinicianTypedItInAnyCase", "Cough.\nSPEECH-recognition Notice: mine", false,
     "Cough.\nSPEECH-recognition Notice: mine"},
    {"NotWhenEverySegmentIsAGap", "Typed by hand.", true, "Typed by hand."},
};

class DictationNotice : public DictationReview, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(DictationNotice, IsAddedOnceForReview)
{
    const auto &c = GetParam();
    auto demo = *dictation->draft(kDemoNote);
    demo.draftText = QString::fromUtf8(c.draftText);
    if (c.onlyGaps) {
        // Replaces the demo's spoken segments with a single gap: empty text, no items and the gap
        // flag set.
        demo.segments = {nlohmann::ordered_json{{"resultId", "gap-s-0"},
                                                {"sequenceNo", 0},
                                                {"startMs", 0},
                                                {"endMs", 1000},
                                                {"finalText", ""},
                                                {"gap", true},
                                                {"items", nlohmann::ordered_json::array()}}};
    }
    // The draft has to be on the server before prepare reads it.
    dictation->putDraft(demo);
    makeController(QStringLiteral("enc-3"), QStringLiteral("patient-3"));
    runTask(controller->prepare());
    runTask(controller->finish());

    ASSERT_EQ(state().status, Status::review);
    const QString expected =
        c.attested ? QString::fromUtf8(c.attested) : QStringLiteral("Cough.\n\n") + kNotice;
    EXPECT_EQ(state().noteAttested, expected);
    EXPECT_EQ(state().formattedDraft->text, expected);
    // The notice counts as saved text too, so review starts with nothing left to save.
    EXPECT_EQ(dictation->draft(kDemoNote)->draftText, expected);
    EXPECT_FALSE(state().hasUnsavedDraft);
}

INSTANTIATE_TEST_SUITE_P(Drafts, DictationNotice, ::testing::ValuesIn(kNotices),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DictationReview, TheNoticeWaitsForAFinishThatReachesReview)
{
    startCapturing();
    sayFinal(QStringLiteral("r1"), 0.0, 0.5, QStringLiteral("Hello."));
    // The stop fails closed, then the finish after the failure reaches review.
    backend.injectFault("POST", kRoute + QStringLiteral("/sessions/{sessionId}/close"),
                        ContractFault::status(500).once());
    drive(controller->finish());
    // The first finish stops here because the window could not be closed. The notice must not have
    // been added yet, or the second finish would be where a duplicate could arise.
    ASSERT_EQ(state().status, Status::error);
    drive(controller->finish());
    ASSERT_EQ(state().status, Status::review);
    EXPECT_EQ(state().noteAttested.count(QStringLiteral("Speech-recognition notice:")), 1);
    EXPECT_TRUE(state().noteAttested.startsWith(QStringLiteral("Hello.\n\n")));
}

// --- Signing ----------------------------------------------------------------

TEST_F(DictationReview, SigningSendsTheSavedTextAndChecksTheAcknowledgement)
{
    reviewDemoDraft();
    // Left unsaved on purpose: signing has to save this text first, or the server would sign the
    // older one.
    controller->updateAttestedText(state().noteAttested + QStringLiteral(" Signed as seen."));
    const auto reply = runTask(controller->sign(true, true, std::nullopt, reviewedSignature()));

    EXPECT_EQ(state().status, Status::signed_);
    EXPECT_FALSE(state().errorCode);
    // The server's reply is handed through to the caller once it has been checked.
    EXPECT_EQ(reply.at("note").at("id"), "dict-0001");
    const auto signedText = dictation->draft(kDemoNote)->draftText;
    EXPECT_EQ(signedText, state().noteAttested);
    EXPECT_TRUE(signedText->endsWith(QStringLiteral(" Signed as seen.")));
    EXPECT_EQ(dictation->draft(kDemoNote)->status, QStringLiteral("final"));
    EXPECT_TRUE(sawStatus(Status::signing));

    // The signed text is final here too.
    EXPECT_EQ(thrownBy([&] { controller->updateAttestedText(QStringLiteral("After.")); }),
              "state: A signed dictation cannot be edited");
    EXPECT_EQ(thrownBy([&] { controller->revertCue(QStringLiteral("demo-result-0:cue")); }),
              "state: A signed dictation cannot be edited");
    EXPECT_EQ(state().noteAttested, signedText);
}

struct SignFailureCase {
    const char *name;
    QString route;
    QByteArray method;
    ContractFault fault;
    // The code expected in the state once the controller is back in review.
    const char *code;
};

// Without a code the body is an empty object, and the controller has to name the failure by its
// status alone.
ContractFault signAnswer(int status, const char *code)
{
    return code ? ContractFault::answer(ContractReply::error(status, code, "Refused"))
                : ContractFault::status(status, "{}");
}

// A usable code from the server wins over the status and is shown in capitals, without a prefix.
// Generic codes and codes of the wrong shape, such as "9LIVES" with its leading digit, fall back
// to the name for the status, so 409 gives DICTATION_SIGN_CONFLICT. A status without a name of its
// own, such as 418, is shown as a number.
const SignFailureCase kSignFailures[] = {
    {"ConflictWithoutACode", kSignRoute, "POST", signAnswer(409, nullptr), "DICTATION_SIGN_CONFLICT"},
    {"ConflictWithTheServersCode", kSignRoute, "POST", signAnswer(409, "clinician_signature_changed"),
     "CLINICIAN_SIGNATURE_CHANGED"},
    {"BadRequest", kSignRoute, "POST", signAnswer(400, nullptr), "DICTATION_SIGN_REQUEST_INVALID"},
    {"Unauthorised", kSignRoute, "POST", signAnswer(401, nullptr), "DICTATION_AUTHENTICATION_REQUIRED"},
    {"ForbiddenWithTheGenericCode", kSignRoute, "POST", signAnswer(403, "FORBIDDEN"),
     "DICTATION_AUTHENTICATION_REQUIRED"},
    {"NotFound", kSignRoute, "POST", signAnswer(404, nullptr), "DICTATION_SIGN_SCOPE_NOT_FOUND"},
    {"TooLarge", kSignRoute, "POST", signAnswer(413, nullptr), "DICTATION_SIGN_REQUEST_TOO_LARGE"},
    {"Unprocessable", kSignRoute, "POST", signAnswer(422, nullptr), "DICTATION_SIGN_VALIDATION_FAILED"},
    {"Throttled", kSignRoute, "POST", signAnswer(429, nullptr), "DICTATION_SIGN_THROTTLED"},
    {"ServerFailedWithTheGenericCode", kSignRoute, "POST", signAnswer(500, "HTTP_ERROR"),
     "DICTATION_SIGN_SERVER_FAILED"},
    {"Unavailable", kSignRoute, "POST", signAnswer(503, nullptr), "DICTATION_SIGN_UNAVAILABLE"},
    {"OtherClientStatus", kSignRoute, "POST", signAnswer(418, nullptr), "DICTATION_SIGN_HTTP_418"},
    {"OtherServerStatus", kSignRoute, "POST", signAnswer(502, nullptr), "DICTATION_SIGN_HTTP_502"},
    {"CodeOfTheWrongShape", kSignRoute, "POST", signAnswer(409, "9LIVES"), "DICTATION_SIGN_CONFLICT"},
    // The client's own code of an unreadable reply passes as a server's would.
    {"UnreadableReply", kSignRoute, "POST", ContractFault::answer(ContractReply::json(200, {1, 2})),
     "NETWORK_REQUEST_FAILED"},
    {"DraftSaveFailed", kDraftRoute, "PATCH", signAnswer(409, "DICTATION_VERSION_CONFLICT"),
     "DICTATION_SIGN_DRAFT_SAVE_FAILED"},
};

class DictationSignFailures : public DictationReview,
                              public ::testing::WithParamInterface<SignFailureCase> {};

TEST_P(DictationSignFailures, ReturnToReviewWithASafeCode)
{
    const auto &c = GetParam();
    reviewDemoDraft();
    // Unsaved text makes signing send the draft first. Without it the row that fails the save
    // would never meet its fault.
    controller->updateAttestedText(state().noteAttested + QStringLiteral(" More."));
    backend.injectFault(c.method, c.route, ContractFault(c.fault).once());
    EXPECT_NE(failureText(signNow()), "ok");
    EXPECT_EQ(state().status, Status::review);
    EXPECT_EQ(state().errorCode, QString::fromLatin1(c.code));
    // These faults answer in place of the server, so even the row with status 200 leaves the note
    // unsigned there.
    EXPECT_EQ(dictation->draft(kDemoNote)->status, QStringLiteral("draft"));

    // From review the clinician may sign again.
    EXPECT_EQ(failureText(signNow()), "ok");
    EXPECT_EQ(state().status, Status::signed_);
}

INSTANTIATE_TEST_SUITE_P(Answers, DictationSignFailures, ::testing::ValuesIn(kSignFailures),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DictationReview, AnotherPreferenceVersionOnTheServerIsRefusedThere)
{
    reviewDemoDraft();
    ClinicianSignaturePreferences stale = reviewedSignature();
    // The controller sends the version it was given, and it is the server that notices the
    // difference and answers 409.
    stale.version -= 1;
    EXPECT_EQ(failureText(signNow(stale)), "api: 409");
    EXPECT_EQ(state().status, Status::review);
    EXPECT_EQ(state().errorCode, QStringLiteral("CLINICIAN_SIGNATURE_CHANGED"));
}

TEST_F(DictationReview, AnUnverifiableAcknowledgementStaysSigning)
{
    // Two ways in which a reply can fail to confirm the signature: it names another preference
    // version, or it has no appearance at all.
    for (const auto &bend : std::vector<std::function<void(nlohmann::ordered_json &)>>{
             [](auto &body) { body["signatureAppearance"]["preferenceVersion"] = 4; },
             [](auto &body) { body.erase("signatureAppearance"); },
         }) {
        reviewDemoDraft();
        // The server has signed by the time its reply is changed, so this is a successful sign-off
        // that the client cannot confirm.
        backend.injectFault("POST", kSignRoute, ContractFault::rewritten([bend](ContractReply &reply) {
                                                    auto body = replyJson(reply);
                                                    bend(body);
                                                    reply.body = QByteArray::fromStdString(body.dump());
                                                }).once());
        EXPECT_EQ(failureText(signNow()), "state: The signature acknowledgement could not be verified");
        // Unlike the refused sign-offs, this does not go back to review, from where the clinician
        // could sign a second time.
        EXPECT_EQ(state().status, Status::signing);
        EXPECT_EQ(state().errorCode, QStringLiteral("DICTATION_SIGNATURE_ACK_INVALID"));
        // Nothing starts another sign-off of a note the server may have signed.
        EXPECT_EQ(failureText(signNow()), "state: Dictation must be finished before sign-off");
        EXPECT_EQ(state().status, Status::signing);
        runTask(controller->dispose());
        controller.reset();
        // The server's note is final after the round above, so its status, text and version are
        // put back. Otherwise the next round would not find a draft to recover.
        dictation->putDraft([&] {
            auto draft = *dictation->draft(kDemoNote);
            draft.status = QStringLiteral("draft");
            draft.draftText = kDemoText;
            draft.version = 3;
            return draft;
        }());
    }
}

TEST_F(DictationReview, AReplyAfterTheClinicianChangedIsReportedAsAFailure)
{
    reviewDemoDraft();
    backend.injectFault("POST", kSignRoute, ContractFault::hold().once());
    Running<nlohmann::ordered_json> signing(controller->sign(false, true, std::nullopt, reviewedSignature()));
    ASSERT_TRUE(backend.waitForHeld(1));
    // The user changes while the sign-off is under way, so the reply belongs to someone who is no
    // longer signed in.
    identity.setUserId(QStringLiteral("another-clinician"));
    backend.releaseHeld();
    ASSERT_TRUE(settle([&] { return signing.done(); }));

    EXPECT_TRUE(failedWith<SessionExpiredException>(signing.failure()));
    // The controller returns to review as it does for a refusal, although the request did reach
    // the server.
    EXPECT_EQ(state().status, Status::review);
    EXPECT_EQ(state().errorCode, QStringLiteral("DICTATION_AUTHENTICATION_REQUIRED"));
    // The server signed all the same: the controller cannot tell.
    EXPECT_EQ(dictation->draft(kDemoNote)->status, QStringLiteral("final"));
}

TEST_F(DictationReview, SignOffIsRefusedWithoutTouchingTheState)
{
    struct Refusal {
        std::function<void()> reachIt;
        qint64 preferenceVersion;
        const char *failure;
    };
    // Each row breaks one condition. The last two pass version 3 so that the version check is not
    // what refuses them, and the last shows that a note of nothing but blanks and line breaks
    // counts as empty.
    const Refusal refusals[] = {
        {[&] { reviewDemoDraft(); }, -1, "argument: A reviewed signature preference version is required"},
        {[&] { reach(From::paused); }, 3, "state: Dictation must be finished before sign-off"},
        {[&] {
             reviewDemoDraft();
             controller->updateAttestedText(QStringLiteral(" \n\t "));
         },
         3, "state: The attested note cannot be empty"},
    };
    for (const Refusal &refusal : refusals) {
        refusal.reachIt();
        // A copy, since state() returns a reference. Comparing the whole state also shows that the
        // refused call did not start a save: the blank text of the last row is still unsaved.
        const DictationLifecycleState before = state();
        ClinicianSignaturePreferences preferences = reviewedSignature();
        preferences.version = refusal.preferenceVersion;
        EXPECT_EQ(failureText(signNow(preferences)), refusal.failure);
        EXPECT_EQ(state(), before);
        // The controller is shut down before it is dropped, and the next row makes its own.
        runTask(controller->dispose());
        controller.reset();
    }
    EXPECT_EQ(dictation->draft(kDemoNote)->status, QStringLiteral("draft"));
}

} // namespace
} // namespace np::test
