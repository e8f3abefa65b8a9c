/*
 * Exercises the model behind the dictation page from opening to leaving, with the real API service
 * and audio capture running against loopback servers and a generated tone. The fixture swaps in
 * the workspace's dependencies, installs the contracts and signs in; open() then builds a page,
 * starts it and waits until it has loaded or become unavailable. Tests act on the page or its
 * lifecycle controller and check both the page's state and what reached the servers. Work that
 * waits on the manual clock has to go through drive(), which moves that clock along with real
 * time. Pages belong to the fixture and live until TearDown, which destroys them before the
 * overrides are taken back.
 */
#include "app/dictation/dictation_audio_source.h"
#include "app/dictation/dictation_encounter_workspace_model.h"
#include "app/dictation/dictation_lifecycle_controller.h"
#include "app/dictation/dictation_stream_tunnel.h"
#include "app/identity/auth_service.h"
#include "app/net/app_config.h"
#include "app/patients/patient.h"
#include "foundation/spawn.h"
#include "platform/qt_microphone_recorder.h"
#include "tests/dictation/stamped_microphone.h"
#include "tests/support/dictation_contract.h"
#include "tests/support/speech_contract.h"
#include "tests/workspace/workspace_gateway_fixture.h"

#include <QElapsedTimer>

#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

// The linker leaves out a static QML plugin that nothing refers to; these macros make the
// reference.
Q_IMPORT_QML_PLUGIN(NolderParvex_DictationPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_NotesPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)

namespace np::test {
namespace {

// Runs a task to its end and records the outcome where drive() can poll it. Both results are
// shared pointers because the coroutine may outlive a drive() that gave up waiting. The flag is
// set last, so whoever sees it set can also rely on the stored exception.
QCoro::Task<void> completeInto(QCoro::Task<void> task, std::shared_ptr<bool> done,
                               std::shared_ptr<std::exception_ptr> failure)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
}

// The dictation page of a signed-in clinician against the dictation
// contract on loopback, driven through its model as the page's QML does.
class DictationPageTest : public WorkspaceGatewayTest {
public:
    // The microphone is the generated tone, held back until a test speaks.
    std::vector<ProviderOverride> appOverrides() override
    {
        auto overrides = WorkspaceGatewayTest::appOverrides();
        // The factories read the fixture's members only when they are called, so this override can
        // be built before SetUp has created the microphone.
        overrides.push_back(dictationWorkspaceDependenciesProvider.overrideWith([this](Ref &) {
            auto dependencies = std::make_shared<DictationWorkspaceDependencies>();
            dependencies->createApi = [](DictationRequestRunner runner) {
                return std::make_shared<DictationApiService>(std::move(runner));
            };
            dependencies->audioFactory =
                [this](DictationAudioCaptureArgs args) -> std::unique_ptr<DictationCapture> {
                // Counts the captures created, so a test can tell that one start made exactly one.
                ++captures;
                // Each capture gets its own audio source, but all of them draw on the fixture's
                // one microphone.
                return std::make_unique<DictationAudioCapture>(
                    std::move(args),
                    std::make_unique<DesktopRecordDictationAudioSource>(*microphone, m_clock));
            };
            return dependencies;
        }));
        return overrides;
    }

    void SetUp() override
    {
        WorkspaceGatewayTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked here
        // before anything is built on it.
        if (IsSkipped())
            return;
        AppConfig::setApiOriginForTesting(backend.origin().toString());
        encounters = installEncountersContract(backend);
        signatures = installSignatureContract(backend);
        dictation = installDictationContract(backend, encounters, signatures);
        speech = std::make_unique<SpeechContract>(backend.identity());
        setDictationStreamTunnelPortForTesting(speech->tunnelPort());
        tone = std::make_unique<QtMicrophoneRecorder>(QtMicrophoneRecorder::Input::GeneratedTone, m_clock,
                                                      m_clock);
        microphone = std::make_unique<StampedMicrophone>(*tone);
        // Held from the start, so no audio flows unless a test lets it.
        microphone->holding = true;
        signInClinician();
    }

    void TearDown() override
    {
        // The pages go first, and settling then lets the work they leave behind finish while the
        // contracts and the test origins are still in place.
        pages.clear();
        settle();
        // The tunnel port and the API origin are set outside the fixture and would otherwise carry
        // over into the next test.
        setDictationStreamTunnelPortForTesting(std::nullopt);
        AppConfig::setApiOriginForTesting(std::nullopt);
        WorkspaceGatewayTest::TearDown();
    }

    DictationEncounterWorkspaceModel &open(std::optional<DictationDraftOpenBinding> binding)
    {
        // Held by pointer, so the returned reference stays valid when a later open() makes the
        // vector grow.
        pages.push_back(std::make_unique<DictationEncounterWorkspaceModel>());
        DictationEncounterWorkspaceModel &page = *pages.back();
        page.setPatient(
            QVariant::fromValue(Patient{.id = QStringLiteral("patient-3"), .name = QStringLiteral("Ada")}));
        page.setEncounterId(QStringLiteral("enc-3"));
        // Without a binding the page finds the encounter's own draft; with one it asks for that
        // draft. Either way it has to be set before start().
        if (binding)
            page.setDictationDraftBinding(QVariant::fromValue(*binding));
        page.start(*container);
        settleOpening(page);
        return page;
    }

    void settleOpening(const DictationEncounterWorkspaceModel &page)
    {
        // An unavailable page also ends the wait, since it may never finish loading.
        EXPECT_TRUE(spinUntil([&] { return !page.loading() || page.unavailable(); }));
        settle();
    }

    // Runs the task while manual time passes, as the controller's waits
    // (flushes, the end of a stream) need it to. Manual time never runs ahead
    // of real time: the loopback servers answer in real time, and a loop that
    // spins faster than they answer would run out the requests' and the
    // stream's time limits on a busy machine.
    void drive(QCoro::Task<void> task)
    {
        auto done = std::make_shared<bool>(false);
        auto failure = std::make_shared<std::exception_ptr>();
        spawn(completeInto(std::move(task), done, failure));
        // The deadline only bounds a broken test.
        QElapsedTimer real;
        real.start();
        qint64 passed = 0;
        while (!*done && real.elapsed() < 15000) {
            const qint64 now = real.elapsed();
            // At most 50 ms of manual time pass per turn, and the rest of a longer stall is
            // dropped, not made up later: after a real pause of 300 ms the clock moves 50 ms and
            // the other 250 ms are forgotten.
            m_clock.advance(std::chrono::milliseconds(std::min<qint64>(now - passed, 50)));
            passed = now;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // Checked before the exception is looked at, because the failure is final only once the
        // task is done.
        ASSERT_TRUE(*done) << "the task did not finish";
        if (*failure)
            std::rethrow_exception(*failure);
    }

    int recoveries() const
    {
        int found = 0;
        for (const auto &request : backend.requests())
            found += request.path.endsWith(QStringLiteral("/recover")) ? 1 : 0;
        return found;
    }

    std::shared_ptr<EncountersContract> encounters;
    std::shared_ptr<SignatureContract> signatures;
    std::shared_ptr<DictationContract> dictation;
    std::unique_ptr<SpeechContract> speech;
    // Members are destroyed in reverse order, so the pages go first, then the microphone, then the
    // tone it was built on.
    std::unique_ptr<QtMicrophoneRecorder> tone;
    std::unique_ptr<StampedMicrophone> microphone;
    int captures = 0;
    std::vector<std::unique_ptr<DictationEncounterWorkspaceModel>> pages;
};

// The bound draft can't be recovered, so opening fails; trying again has to repeat the whole
// preparation with the same binding and may fail the same way.
TEST_F(DictationPageTest, ARefusedRecoveryShowsTheInitializationErrorAndTryAgainPreparesAgain)
{
    DictationEncounterWorkspaceModel &page = open(DictationDraftOpenBinding(QStringLiteral("dict-gone"), 4));
    EXPECT_TRUE(page.failed());
    EXPECT_FALSE(page.loading());
    EXPECT_EQ(page.controller(), nullptr) << "the failed attempt's runtime is released";
    // One opening may send more than one recovery request, so the count is taken as a measure and
    // the retry is expected to double it.
    const int first = recoveries();

    page.retry();
    // The loading phase can be too short to be seen, so a page that already reports failure is
    // accepted too.
    EXPECT_TRUE(spinUntil([&] { return page.loading(); }) || page.failed());
    settleOpening(page);
    EXPECT_TRUE(page.failed());
    EXPECT_EQ(page.controller(), nullptr);
    EXPECT_EQ(recoveries(), 2 * first) << "the same bound draft is asked for again";
}

// Both ways of losing the clinician's session have to end the page for good. A later sign-in does
// not revive it, and neither does a retry.
TEST_F(DictationPageTest, LosingTheClinicalContextMakesThePageUnavailableForGood)
{
    const struct {
        const char *name;
        std::function<void()> change;
    } cases[] = {
        {"sign-out", [] { AuthService::clearAuth(); }},
        {"persona switch",
         [] { AuthService::setSessionBinding(QStringLiteral("patient"), 9, QStringLiteral("s-other")); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The case before this one signed out or changed the persona, so each round starts with a
        // fresh sign-in.
        signInClinician();
        DictationEncounterWorkspaceModel &page = open(std::nullopt);
        ASSERT_FALSE(page.unavailable());
        c.change();
        // Checked without running events first: the page must turn unavailable within the change
        // itself, not some time later.
        EXPECT_TRUE(page.unavailable());
        EXPECT_FALSE(page.isCurrent());
        settle();
        EXPECT_EQ(page.controller(), nullptr);
        // Signing in again does not bring the page back.
        signInClinician();
        EXPECT_TRUE(page.unavailable());
        page.retry();
        settle();
        EXPECT_EQ(page.controller(), nullptr);
    }
}

// Losing the context in the middle of a dictation has to stop what is running. The page lets go of
// its controller at once, while the socket and the session's revocation reach the servers a little
// later and are waited for.
TEST_F(DictationPageTest, APersonaSwitchStopsTheMicrophoneAndRevokesTheStream)
{
    DictationEncounterWorkspaceModel &page = open(std::nullopt);
    ASSERT_NE(page.controller(), nullptr) << "the encounter's draft was recovered";
    runTask(page.controller()->start());
    ASSERT_EQ(page.controller()->state().status, DictationLifecycleStatus::capturing);
    // Capturing is reported on this side, so the test also waits for the server to see the socket;
    // otherwise the later wait for zero sockets could pass before one was open.
    ASSERT_TRUE(spinUntil([&] { return speech->openSockets() == 1; }));
    ASSERT_EQ(captures, 1);
    const QString sessionId = dictation->sessionIds().constLast();

    AuthService::setSessionBinding(QStringLiteral("patient"), 9, QStringLiteral("s-9"));
    EXPECT_TRUE(page.unavailable());
    EXPECT_EQ(page.controller(), nullptr);
    EXPECT_TRUE(spinUntil([&] { return speech->openSockets() == 0; })) << "the stream is closed";
    EXPECT_TRUE(spinUntil([&] {
        const auto session = dictation->session(sessionId);
        return session && session->state == QStringLiteral("revoked");
    })) << "the stream's session is revoked";
    EXPECT_FALSE(microphone->streamRunning()) << "the microphone is off";
}

TEST_F(DictationPageTest, LeavingWaitsForPreparationThenSavesAndCloses)
{
    // Built by hand because open() would wait for the loading to finish, and this test has to
    // leave while it is still going on.
    pages.push_back(std::make_unique<DictationEncounterWorkspaceModel>());
    DictationEncounterWorkspaceModel &page = *pages.back();
    page.setPatient(
        QVariant::fromValue(Patient{.id = QStringLiteral("patient-3"), .name = QStringLiteral("Ada")}));
    page.setEncounterId(QStringLiteral("enc-3"));
    page.start(*container);
    ASSERT_TRUE(page.loading());
    // A refused leave only sets a message and keeps the page. It does not block the next attempt,
    // which succeeds once loading is over and clears the message.
    runTask(page.leaveNow());
    EXPECT_EQ(page.leaveMessage(), DictationEncounterWorkspaceModel::leaveRefused);
    EXPECT_FALSE(page.canPop());

    settleOpening(page);
    runTask(page.leaveNow());
    EXPECT_TRUE(page.canPop()) << "nothing unsaved: the page closes";
    EXPECT_EQ(page.leaveMessage(), QString());
    EXPECT_FALSE(page.leaving());
}

// Leaving is tried in three states: while capturing it is refused, when paused with a failing save
// the page and the edit stay, and when the save works the page may close.
TEST_F(DictationPageTest, LeavingFollowsWhatTheDictationIsDoing)
{
    DictationEncounterWorkspaceModel &page = open(std::nullopt);
    ASSERT_NE(page.controller(), nullptr);
    DictationLifecycleController &controller = *page.controller();
    runTask(controller.start());
    ASSERT_EQ(controller.state().status, DictationLifecycleStatus::capturing);

    drive(page.leaveNow());
    EXPECT_EQ(page.leaveMessage(), DictationEncounterWorkspaceModel::leaveRefused) << "capturing";
    EXPECT_FALSE(page.canPop());

    // The pause flushes and ends the stream on the manual clock, so it needs drive() to move that
    // clock.
    drive(controller.pause());
    ASSERT_EQ(controller.state().status, DictationLifecycleStatus::paused);
    // The edit gives the page something to save; without it the leave would have no reason to send
    // the draft.
    controller.updateAttestedText(controller.state().noteAttested + QStringLiteral(" Edited."));
    ASSERT_TRUE(controller.state().hasUnsavedDraft);

    // A refused save keeps the page and the edit.
    backend.injectFault("PATCH",
                        QStringLiteral("/api/v2/encounters/{encounterId}/dictation/notes/{noteId}/draft"),
                        ContractFault::answer(ContractReply::error(500, "DRAFT_SAVE_FAILED", "No.")).once());
    drive(page.leaveNow());
    EXPECT_EQ(page.leaveMessage(), DictationEncounterWorkspaceModel::leaveSaveFailed);
    EXPECT_FALSE(page.canPop());
    EXPECT_TRUE(controller.state().noteAttested.endsWith(QStringLiteral(" Edited.")));

    // Then it saves, and closes.
    drive(page.leaveNow());
    EXPECT_TRUE(page.canPop());
    EXPECT_EQ(page.leaveMessage(), QString());
    EXPECT_FALSE(controller.state().hasUnsavedDraft);
}

// A sign-off is accepted only for the note this page is bound to. A refusal throws before the
// handler is called and leaves the page open and usable.
TEST_F(DictationPageTest, ASignOffNamingAnotherNoteKeepsThePage)
{
    DictationEncounterWorkspaceModel &page = open(DictationDraftOpenBinding(QStringLiteral("dict-0001"), 1));
    int handed = 0;
    page.setSignedHandler([&](QVariantMap) -> QCoro::Task<void> {
        ++handed;
        co_return;
    });
    // Another note's id, a note that is not a map, an id that is a number instead of text, and a
    // result with no note at all.
    const QVariantMap cases[] = {
        {{QStringLiteral("note"), QVariantMap{{QStringLiteral("id"), QStringLiteral("another-note")}}}},
        {{QStringLiteral("note"), QStringLiteral("dict-0001")}},
        {{QStringLiteral("note"), QVariantMap{{QStringLiteral("id"), 1}}}},
        {},
    };
    for (const QVariantMap &result : cases) {
        try {
            // Running the task brings the exception out of the coroutine, so it can be caught here
            // like one from a plain call.
            runTask(page.signedNow(result));
            ADD_FAILURE() << "accepted";
        } catch (const std::logic_error &error) {
            EXPECT_STREQ(error.what(), "Dictation sign-off context changed");
        }
    }
    EXPECT_EQ(handed, 0);
    EXPECT_FALSE(page.canPop());
    EXPECT_FALSE(page.unavailable());
}

} // namespace
} // namespace np::test
