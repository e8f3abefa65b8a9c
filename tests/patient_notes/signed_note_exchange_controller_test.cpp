// The exchange controller of a signed note over a scripted gateway, on the
// manual clock; saves go through a real export service into a real folder.

#include "tests/patient_notes/signed_exchange_fixture.h"

#include "app/exports/export_service.h"
#include "app/identity/identity_registry.h"
#include "app/patient_notes/patient_notes_live_flag.h"
#include "app/patient_notes/signed_note_exchange_controller.h"
#include "foundation/format_exception.h"
#include "foundation/manual_clock.h"
#include "foundation/spawn.h"
#include "platform/file_opener.h"
#include "platform/save_file_dialog.h"
#include "platform/standard_application_support_directory.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Controller = PatientSignedNoteExchangeController;
using Format = SignedNoteExchangeFormat;

// Ends polling in two situations: the budget of checks is used up, or three transient failures
// came in a row. Polling resumes only through a manual check.
const QString kStalled =
    QStringLiteral("Preparation or the connection is taking longer. Check status to continue.");
// The fallback for a failed check that neither invalidates the controller nor carries a code with
// its own wording.
const QString kUnchecked = QStringLiteral("Exchange availability could not be checked. Try again.");

// Each test queues replies in the gateway's script, which are used up in call order, and then runs
// a controller operation to its end with run() or leaves it waiting with start(). Time passes only
// through advance(). Results are read from the controller, from the gateway's recorded calls and
// from the files in the folder.
class SignedExchangeController : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manual clock is made current before the controller exists, so that its polls wait
        // for advance() and not for real seconds.
        clock.makeCurrent();
        live.set(true);
        ExportService::Platform platform = ExportService::desktopPlatform(opener, unusedDialog, support);
        platform.pickSavePath = [this](SaveFileRequest request) -> QCoro::Task<std::optional<QString>> {
            // Counts every time a path is asked for, including cancelled ones, and puts the number
            // in the name. The first C-CDA save becomes exchange-1.xml, and a later save cannot
            // overwrite it. A count of zero shows that a download never got as far as choosing a
            // path.
            ++pickedSaves;
            std::optional<QString> chosen;
            if (!cancelSaves)
                chosen =
                    folder.filePath(QStringLiteral("exchange-%1.%2").arg(pickedSaves).arg(request.extension));
            co_return chosen;
        };
        exportService = std::make_shared<ExportService>(ExportService::prepared(platform));
        controller = std::make_unique<Controller>(exportService, gateway, exchangeIdentity(), &live);
    }
    void TearDown() override
    {
        // Calls still held are let go first, then the controller is disposed, and the last round
        // of events lets the resumed coroutines finish while the fixture's members still exist.
        gateway->release();
        controller->dispose();
        QCoreApplication::processEvents();
    }

    void run(QCoro::Task<void> task) { runTask(std::move(task)); }
    // A call the gateway holds: started, not finished.
    void start(QCoro::Task<void> task)
    {
        // Running the events once carries the task up to the point where the gateway holds it. The
        // test can then look at the controller in the middle of an operation.
        spawn(std::move(task));
        QCoreApplication::processEvents();
    }
    void advance(std::chrono::milliseconds by)
    {
        // Moving the clock makes a due poll fire, but its coroutine finishes through the event
        // loop. Without the second line a test would look at the controller before the answer was
        // handled.
        clock.advance(by);
        QCoreApplication::processEvents();
    }
    QStringList savedFiles() const { return QDir(folder.path()).entryList(QDir::Files); }

    ManualClock clock;
    // The save belongs to whoever is signed in when it begins.
    IdentityRegistry identity;
    IdentityRegistry::Installation installation{identity};
    PatientNotesLiveFlag live;
    QTemporaryDir folder;
    QTemporaryDir supportFolder;
    StandardApplicationSupportDirectory support{supportFolder.path()};
    DesktopFileOpener opener;
    class Unused final : public SaveFileDialog {
        QCoro::Task<std::optional<QString>> pickSavePath(SaveFileRequest) override { co_return std::nullopt; }
    } unusedDialog;
    int pickedSaves = 0;
    bool cancelSaves = false;
    // With an empty script this gateway's reads leave a channel preparing. The first test depends
    // on that to keep polling until the budget ends.
    std::shared_ptr<ScriptedExchangeGateway> gateway = std::make_shared<ScriptedExchangeGateway>();
    std::shared_ptr<ExportService> exportService;
    std::unique_ptr<Controller> controller;
};

// Polling while anything is prepared: every 5 seconds, twelve checks counting
// the manual one, then the sentence that asks for a manual check; a manual
// check restarts the budget.
TEST_F(SignedExchangeController, PollsAPreparingChannelTwelveTimesCountingTheManualCheck)
{
    run(controller->refresh());
    ASSERT_EQ(gateway->count("read"), 1);
    // The refresh above was check 1, so the loop covers checks 2 to 12, which makes eleven
    // automatic ones. Each step goes to 4999 ms and sees no new read, then one millisecond further
    // and sees exactly one. The message appears at check 12 and not before.
    for (int check = 2; check <= Controller::pollLimit; ++check) {
        ASSERT_TRUE(controller->isPollScheduled()) << check;
        advance(Controller::pollInterval - std::chrono::milliseconds(1));
        ASSERT_EQ(gateway->count("read"), check - 1) << "not before 5 seconds";
        advance(std::chrono::milliseconds(1));
        ASSERT_EQ(gateway->count("read"), check);
        EXPECT_EQ(controller->message().has_value(), check == Controller::pollLimit) << check;
    }
    EXPECT_FALSE(controller->isPollScheduled());
    EXPECT_EQ(controller->message(), kStalled);
    // Three more intervals, 15 seconds, show that the timer has really ended and was not just
    // delayed.
    advance(Controller::pollInterval * 3);
    EXPECT_EQ(gateway->count("read"), Controller::pollLimit);

    run(controller->refresh());
    EXPECT_EQ(gateway->count("read"), Controller::pollLimit + 1);
    EXPECT_FALSE(controller->message());
    EXPECT_TRUE(controller->isPollScheduled()) << "a manual check starts a new budget";
}

// Transient failures: three in a row stop polling; a success in between
// starts the count again; other failures do not poll at all.
TEST_F(SignedExchangeController, TransientFailuresInARowStopPollingAndOthersDoNotPoll)
{
    // One row is a script of replies and the place where polling must end. readsBeforeStop counts
    // the manual check as well, so three failures in a row give 3 and not 2.
    struct Case {
        const char *name;
        std::vector<ScriptedReply> replies;
        int readsBeforeStop;
        std::optional<QString> finalMessage;
    };
    const auto unwell = [] { return ScriptedReply::refusal(503); };
    const auto preparing = [] { return ScriptedReply::answer(exchangeStatus("preparing", "ready")); };
    const auto settled = [] { return ScriptedReply::answer(exchangeStatus("ready", "ready")); };
    // In the second row two failures are followed by a success that sets the count back to zero,
    // and then three more failures are needed: 2 + 1 + 3 = 6 reads. Statuses 0, 429, 503 and 504
    // count as transient. A 404 or a malformed reply ends after the first read with the fallback
    // text.
    const Case cases[] = {
        {"three 503 in a row", {unwell(), unwell(), unwell()}, 3, kStalled},
        {"a success in between resets",
         {unwell(), unwell(), preparing(), unwell(), unwell(), unwell()},
         6,
         kStalled},
        {"timeouts and throttling count too",
         {ScriptedReply::refusal(0), ScriptedReply::refusal(429), ScriptedReply::refusal(504)},
         3,
         kStalled},
        {"404 shows the fallback, no poll", {ScriptedReply::refusal(404)}, 1, kUnchecked},
        {"a malformed reply shows the fallback, no poll",
         {ScriptedReply{[] { throw FormatException(QStringLiteral("bad")); }}},
         1,
         kUnchecked},
        {"preparing ends", {preparing(), settled()}, 2, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gateway = std::make_shared<ScriptedExchangeGateway>();
        // A new controller for each row starts with fresh counters. The gateway is replaced first
        // because the controller takes it at construction.
        controller = std::make_unique<Controller>(exportService, gateway, exchangeIdentity(), &live);
        gateway->script.assign(c.replies.begin(), c.replies.end());
        // A spare good answer behind the row's own replies. Were polling to go on too long, it
        // would be read, the count would be one too high and the final message would be gone.
        gateway->script.push_back(settled());
        run(controller->refresh());
        // The bound keeps a controller that never stops from hanging the test. Twenty steps are
        // more than the budget of twelve checks, so it cannot cut a correct run short.
        for (int step = 0; step < 20 && controller->isPollScheduled(); ++step)
            advance(Controller::pollInterval);
        EXPECT_EQ(gateway->count("read"), c.readsBeforeStop);
        EXPECT_EQ(controller->message(), c.finalMessage);
        EXPECT_FALSE(controller->isPollScheduled());
        EXPECT_FALSE(controller->invalidated());
    }
}

// How a failure ends: a lost session, access or source invalidates; a code
// of the reason table is worded by it; anything else gets the fallback.
TEST_F(SignedExchangeController, FailuresInvalidateOrBecomeTheirReasonText)
{
    // Rows with invalidated set expect no message, since such a controller gives up its content
    // and offers nothing to retry. The other rows stay usable and explain themselves in words.
    struct Case {
        const char *name;
        ScriptedReply reply;
        bool invalidated;
        std::optional<QString> message;
    };
    // Invalidation comes from the status alone for 401 and 403, from the code for the 409, and
    // from the exception type for a superseded workspace. Three rows share status 422 and differ
    // only in the code, which shows that the code picks the sentence and that an unknown one falls
    // back.
    const Case cases[] = {
        {"exchange changed",
         ScriptedReply::refusal(409, QStringLiteral("SIGNED_NOTE_EXCHANGE_CHANGED")),
         true,
         {}},
        {"401", ScriptedReply::refusal(401), true, {}},
        {"403", ScriptedReply::refusal(403), true, {}},
        {"superseded", ScriptedReply{[] { throw CanonicalWorkspaceSuperseded(); }}, true, {}},
        {"integrity failed",
         ScriptedReply::refusal(422, QStringLiteral("SIGNED_NOTE_EXCHANGE_INTEGRITY_FAILED")), false,
         QStringLiteral("This exchange file could not be verified and is unavailable.")},
        {"C-CDA profile", ScriptedReply::refusal(422, QStringLiteral("CANONICAL_CCDA_PROFILE_UNSUPPORTED")),
         false, QStringLiteral("C-CDA is not supported for this document profile.")},
        {"an unknown code", ScriptedReply::refusal(422, QStringLiteral("SOMETHING_ELSE")), false, kUnchecked},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gateway = std::make_shared<ScriptedExchangeGateway>();
        controller = std::make_unique<Controller>(exportService, gateway, exchangeIdentity(), &live);
        // Connected before the refresh, so the notification for becoming busy and the one for the
        // result are both counted.
        QSignalSpy changed(controller.get(), &Controller::changed);
        gateway->script.push_back(c.reply);
        run(controller->refresh());
        EXPECT_EQ(controller->invalidated(), c.invalidated);
        EXPECT_EQ(controller->message(), c.message);
        EXPECT_FALSE(controller->status());
        EXPECT_FALSE(controller->busy());
        EXPECT_FALSE(controller->isPollScheduled());
        EXPECT_GE(changed.size(), 2) << "begin and end notify";
        if (c.invalidated) {
            // Asked again on purpose: the count stays at the one read from before, so invalidation
            // also blocks manual checks.
            run(controller->refresh());
            EXPECT_EQ(gateway->count("read"), 1) << "an invalidated controller does nothing";
        }
    }
}

// Preparing: only a channel that offers a new preparation, with its job,
// followed by a manual check; a failure keeps its message only until then.
TEST_F(SignedExchangeController, PreparesOnlyARetryableChannelThenChecksAgain)
{
    // The first argument is the state of the FHIR channel and the second that of the C-CDA
    // channel. Here FHIR is ready and C-CDA offers a new preparation.
    gateway->script.push_back(ScriptedReply::answer(exchangeStatus("ready", "retry_available")));
    run(controller->refresh());
    run(controller->prepare(Format::fhir));
    EXPECT_EQ(gateway->count("prepare"), 0) << "a ready channel is not prepared";

    // An empty reply is enough for prepare(), because the new state comes from the read that
    // follows. The two replies must be queued in this order, as they are used one per call.
    gateway->script.push_back({}); // the receipt
    gateway->script.push_back(ScriptedReply::answer(exchangeStatus("ready", "preparing")));
    run(controller->prepare(Format::ccda));
    ASSERT_EQ(gateway->count("prepare"), 1);
    // Call 0 is the refresh, call 1 the preparation and call 2 the check after it. The job id sent
    // is the one the last status named for the channel, not something the caller passes.
    EXPECT_EQ(gateway->calls[1].format, Format::ccda);
    EXPECT_EQ(gateway->calls[1].expectedJobId, QStringLiteral("job-7"));
    EXPECT_EQ(gateway->calls.back().kind, "read");
    EXPECT_EQ(controller->status()->channel(Format::ccda).state, SignedNoteExchangeState::preparing);
    EXPECT_TRUE(controller->isPollScheduled());

    // A refused preparation still checks; the check clears its message.
    gateway->script.clear();
    gateway->script.push_back(ScriptedReply::answer(exchangeStatus("ready", "retry_available")));
    // The poll left scheduled by the preparing channel fetches this status. It brings the channel
    // back to a state in which prepare() is allowed to send anything.
    advance(Controller::pollInterval);
    // The 500 answers the preparation and the next reply answers the check that follows it even
    // after a refusal. That successful check takes the refusal's message away.
    gateway->script.push_back(ScriptedReply::refusal(500));
    gateway->script.push_back(ScriptedReply::answer(exchangeStatus("ready", "retry_available")));
    run(controller->prepare(Format::ccda));
    EXPECT_EQ(gateway->calls.back().kind, "read");
    EXPECT_FALSE(controller->message());

    // A refusal whose check fails too leaves the check's message.
    gateway->script.push_back(ScriptedReply::refusal(500));
    gateway->script.push_back(ScriptedReply::refusal(404));
    run(controller->prepare(Format::ccda));
    EXPECT_EQ(controller->message(), kUnchecked);
}

// Preview and download: the document is shown, a fresh copy is saved, a
// cancelled save dialog leaves no message; another check drops the preview.
TEST_F(SignedExchangeController, PreviewsAndSavesAFreshCopy)
{
    gateway->script.push_back(ScriptedReply::answer(exchangeStatus("ready", "ready")));
    run(controller->refresh());
    // The download takes its format from the preview, so without one there is nothing to ask for
    // and no request goes out.
    run(controller->download());
    EXPECT_EQ(gateway->count("export"), 0) << "nothing to download before a preview";

    gateway->script.push_back(ScriptedReply::document(Format::ccda));
    run(controller->preview(Format::ccda));
    EXPECT_EQ(controller->previewFormat(), Format::ccda);
    EXPECT_EQ(controller->previewText(), QString::fromUtf8(documentBytes(Format::ccda)));

    // The download needs a document of its own in the script. It does not save the bytes it
    // fetched for the preview.
    gateway->script.push_back(ScriptedReply::document(Format::ccda));
    run(controller->download());
    EXPECT_EQ(gateway->count("export"), 2) << "a fresh copy";
    EXPECT_EQ(controller->message(), QStringLiteral("File saved."));
    // Fatal, because front() on an empty list would be invalid in the lines below.
    ASSERT_EQ(savedFiles().size(), 1);
    QFile saved(folder.filePath(savedFiles().front()));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), documentBytes(Format::ccda));
    EXPECT_TRUE(savedFiles().front().endsWith(QStringLiteral(".xml")));
    EXPECT_EQ(controller->previewFormat(), Format::ccda) << "the preview stays";

    cancelSaves = true;
    // A document is queued even though the save is cancelled, because the copy is fetched before a
    // path is asked for.
    gateway->script.push_back(ScriptedReply::document(Format::ccda));
    run(controller->download());
    EXPECT_FALSE(controller->message()) << "a cancelled save says nothing";
    EXPECT_EQ(savedFiles().size(), 1);

    // A copy of another format is no copy.
    cancelSaves = false;
    // The preview shows C-CDA and the answer is FHIR. The format is compared before the save, so
    // the wrong document reaches no file and the user gets a message instead.
    gateway->script.push_back(ScriptedReply::document(Format::fhir));
    run(controller->download());
    EXPECT_EQ(controller->message(),
              QStringLiteral("The exchange download could not be prepared. Try again."));
    EXPECT_EQ(savedFiles().size(), 1);

    // A check may bring other states than those the preview was loaded under, so format and text
    // are both dropped even when the new status is the same.
    gateway->script.push_back(ScriptedReply::answer(exchangeStatus("ready", "ready")));
    run(controller->refresh());
    EXPECT_FALSE(controller->previewFormat());
    EXPECT_FALSE(controller->previewText());
}

// Covers two ways to end without a preview. A channel with no document is turned away before a
// request is sent, while an answer in the wrong format is turned away after it arrives and leaves
// a message.
TEST_F(SignedExchangeController, APreviewOfAnotherFormatOrAFailedOneShowsNoPreview)
{
    gateway->script.push_back(ScriptedReply::answer(exchangeStatus("ready", "unavailable")));
    run(controller->refresh());
    run(controller->preview(Format::ccda));
    EXPECT_EQ(gateway->count("export"), 0) << "no artifact, no preview";

    gateway->script.push_back(ScriptedReply::document(Format::ccda));
    run(controller->preview(Format::fhir));
    EXPECT_FALSE(controller->previewFormat());
    EXPECT_EQ(controller->message(), QStringLiteral("The exchange preview could not be loaded. Try again."));
}

// One operation at a time; the workspace closing while a preview loads
// aborts the request and leaves nothing behind.
TEST_F(SignedExchangeController, ClosingTheWorkspaceDuringAPreviewAbortsIt)
{
    // FHIR is ready to preview while C-CDA is still being prepared, so there is a running timer
    // for the preview to stop.
    gateway->script.push_back(ScriptedReply::answer(exchangeStatus("ready", "preparing")));
    run(controller->refresh());
    ASSERT_TRUE(controller->isPollScheduled());
    // The held reply keeps the export open, which leaves the controller busy for the checks that
    // follow.
    gateway->script.push_back(ScriptedReply::document(Format::fhir).held());
    start(controller->preview(Format::fhir));
    ASSERT_EQ(gateway->held, 1);
    EXPECT_TRUE(controller->busy());
    EXPECT_FALSE(controller->isPollScheduled()) << "an operation stops the timer";

    // Both calls return without reaching the gateway. The two recorded calls are the first read
    // and the held export.
    start(controller->refresh());
    start(controller->preview(Format::fhir));
    EXPECT_EQ(gateway->calls.size(), 2u) << "ignored while busy";

    // Attached only now, so that it counts the notification caused by closing and not those from
    // starting the preview.
    QSignalSpy changed(controller.get(), &Controller::changed);
    // Lowering the flag cancels the call in flight. The events after it let the held coroutine
    // unwind, which is when the gateway's count of held calls returns to 0.
    live.set(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(gateway->calls.back().cancellation.isCancelled());
    EXPECT_EQ(gateway->held, 0) << "the request was aborted";
    EXPECT_TRUE(controller->invalidated());
    EXPECT_FALSE(controller->busy());
    EXPECT_FALSE(controller->previewFormat());
    EXPECT_FALSE(controller->status());
    EXPECT_GE(changed.size(), 1);
    // Raising the flag again does not bring the controller back, since invalidation is kept in the
    // controller and not read from the flag each time. Ten more seconds also bring no poll.
    live.set(true);
    EXPECT_TRUE(controller->invalidated()) << "for good";
    advance(Controller::pollInterval * 2);
    EXPECT_EQ(gateway->calls.size(), 2u);
}

// A save still waiting when the controller is invalidated saves nothing.
TEST_F(SignedExchangeController, InvalidatingDuringADownloadSavesNothing)
{
    gateway->script.push_back(ScriptedReply::answer(exchangeStatus("ready", "ready")));
    run(controller->refresh());
    run(controller->preview(Format::fhir));
    // The download stops while its fresh copy is still on the way, before a path has been picked.
    // Invalidating at that point must end it there, so pickedSaves stays 0.
    gateway->script.push_back(ScriptedReply::document(Format::fhir).held());
    start(controller->download());
    controller->invalidate();
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->busy());
    EXPECT_EQ(pickedSaves, 0);
    EXPECT_TRUE(savedFiles().isEmpty());
    EXPECT_FALSE(controller->message());
}

// Not current from the start: a fallen flag or a gateway no longer current.
TEST_F(SignedExchangeController, StartsInvalidatedWhenNotCurrent)
{
    // Being current needs both the flag and the gateway. The first controller is built with the
    // flag down, the second with the flag up and a gateway that is no longer current.
    live.set(false);
    Controller fallen(exportService, gateway, exchangeIdentity(), &live);
    EXPECT_TRUE(fallen.invalidated());
    live.set(true);
    gateway->current = false;
    Controller stale(exportService, gateway, exchangeIdentity(), &live);
    EXPECT_TRUE(stale.invalidated());
    // Even an explicit refresh sends nothing, so a controller that started stale cannot reach the
    // gateway.
    run(stale.refresh());
    EXPECT_EQ(gateway->count("read"), 0);
}

} // namespace
} // namespace np::test
