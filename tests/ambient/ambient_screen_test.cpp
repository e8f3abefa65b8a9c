// The ambient encounter page: what it says and offers for each moment of an
// encounter, read from snapshots of the encounter as the controller reports
// them, and the page itself drawn offscreen in the four themes.

#include "app/ambient/ambient_encounter_screen_model.h"
#include "app/ui/app_navigator.h"
#include "foundation/microtask.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

// Hand-built encounter snapshots go into the screen model through show(), and the texts, icons and
// flags it derives from them are compared with tables of expected values. The first group of tests
// runs the model alone. The second loads the QML page, finds the model inside it, and checks the
// visible controls and what the page asks of a host that only takes notes. Some effects arrive
// later than the call that causes them, so page tests turn the event loop with drain() or
// soonTrue() before judging those. The imports pull in the statically linked QML plugins, which
// the linker could otherwise drop.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_AmbientPlugin)

namespace np::test {
namespace {

using Encounter = AmbientEncounterState;
using Capture = AmbientCaptureState;
using Processing = AmbientProcessingState;
using Snapshot = AmbientEncounterSnapshot;

// Default note id of draftReady(); the host must get exactly this id back when the draft opens.
const QString kNote = QStringLiteral("cn-ambient-draft");

// Delivers what is already posted, then goes round again, because a handler run in one turn may
// post the next step of the same work. It does not wait for time to pass, so anything that runs on
// frames or timers needs soonTrue() instead.
void drain()
{
    for (int turn = 0; turn < 4; ++turn) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::processEvents();
    }
}

// A popup opens and closes through transitions of the style's, which run on frames.
bool soonTrue(const std::function<bool()> &opened)
{
    // The condition is tested before the first wait, so something already true returns at once
    // without running any events.
    QElapsedTimer timer;
    timer.start();
    while (!opened()) {
        // After ten seconds the wait gives up and returns false, so a popup that never opens shows
        // as a failed expectation and not as a hanging test.
        if (timer.elapsed() > 10'000)
            return false;
        // The 20 ms cap brings control back to the condition and the deadline even while new
        // events keep arriving.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Base of the other snapshot helpers: only the state is set and the remaining fields keep their
// defaults, so a test has to grant permissions such as canRecover itself.
Snapshot encounterIn(Encounter state)
{
    Snapshot snapshot;
    snapshot.state = state;
    return snapshot;
}

// The default of 5000 ms lies above the three seconds from which Finish recording is enabled, so
// tests that are not about time get a usable button. Pass a smaller value to get the disabled one.
Snapshot recording(Capture capture, qint64 activeMs = 5000)
{
    Snapshot snapshot = encounterIn(Encounter::capturing);
    snapshot.capture = capture;
    snapshot.activeCaptureMs = activeMs;
    // The busy flag follows from the capture state: the four in-between states are busy, while
    // recording, paused, ready and needsAttention are not. Deriving it here keeps a test from
    // building a snapshot that contradicts itself.
    snapshot.captureBusy = capture == Capture::starting || capture == Capture::pausing
                           || capture == Capture::resuming || capture == Capture::finishing;
    return snapshot;
}

// Without a second argument the snapshot carries an operation with default fields; passing
// std::nullopt means that there is no operation at all. The tests use both, since the model has to
// cope with a missing one.
Snapshot processing(Processing state, std::optional<Snapshot::Operation> operation = Snapshot::Operation{})
{
    Snapshot snapshot = encounterIn(Encounter::processing);
    // Processing snapshots may be left by default. A test of the guarded case sets canLeave back
    // to false afterwards.
    snapshot.canLeave = true;
    snapshot.processing = state;
    snapshot.operation = std::move(operation);
    return snapshot;
}

// Sets everything the automatic opening is shown to need: the processing state and the stage are
// both ready, a note id is present, and canLeave comes from processing().
Snapshot draftReady(const QString &noteId = kNote)
{
    Snapshot::Operation operation;
    operation.stage = AmbientOperationStage::ready;
    operation.noteId = noteId;
    return processing(Processing::ready, operation);
}

// The route's side of the page: counts what the page asks of it.
class RecordingHost : public QObject, public AmbientEncounterHost {
public:
    // The co_return makes this a coroutine although it awaits nothing, so the exception is kept in
    // the task and comes out where the task is awaited, as a failed navigation would.
    QCoro::Task<void> openDraft(QString noteId) override
    {
        // Noted before the throw, so a failed attempt counts as well. That is how the tests tell a
        // failed opening from one that was never tried.
        opened << noteId;
        if (failOpening)
            throw std::runtime_error("navigation failed");
        co_return;
    }
    // Only counts: the page stays loaded, so a test can go on and check what happens next.
    void leaveEncounter() override { ++leaves; }

    QStringList opened;
    int leaves = 0;
    // Read at each call, so a test can let the first opening fail and a later one succeed on the
    // same page.
    bool failOpening = false;
};

// An empty title and text are expectations too: in those states the model must report no status.
// Capturing and recorded share one view, and the processing state is left to the tests below,
// where the operation also decides the text.
TEST(AmbientScreenModel, EachEncounterStateHasItsViewAndStatusTexts)
{
    struct Case {
        Encounter state;
        const char *view;
        const char *title;
        const char *text;
    } const cases[] = {
        {Encounter::loading, "preparing", "Preparing encounter",
         "Checking your access and any work already in progress."},
        {Encounter::setup, "setup", "", ""},
        {Encounter::capturing, "recording", "", ""},
        {Encounter::recorded, "recording", "", ""},
        {Encounter::uploading, "uploading", "Uploading recording",
         "Keep this window open until the upload is acknowledged."},
        {Encounter::needsAttention, "attention", "", ""},
        {Encounter::closed, "closed", "Reopen the encounter",
         "Your session or access changed. Open this encounter again from the patient chart."},
    };
    // One model goes through all the cases, so a text left over from the state before would be
    // caught: the uploading title must be gone when needsAttention follows.
    AmbientEncounterScreenModel model;
    for (const Case &c : cases) {
        model.show(encounterIn(c.state));
        EXPECT_EQ(model.view(), QLatin1String(c.view)) << toString(c.state).toStdString();
        EXPECT_EQ(model.statusTitle(), QString::fromUtf8(c.title)) << c.view;
        EXPECT_EQ(model.statusText(), QString::fromUtf8(c.text)) << c.view;
    }
}

// Minutes are not carried over into hours: 3'665'000 ms is 3665 s, or 61 minutes and 5 seconds,
// shown as 61:05. Part seconds are cut off, not rounded, so 59'999 ms is still 00:59, and a
// negative time shows as 00:00.
TEST(AmbientScreenModel, ActiveCaptureTimeIsWholeMinutesAndSeconds)
{
    struct Case {
        qint64 ms;
        const char *shown;
    } const cases[] = {
        {0, "00:00"},         {9'500, "00:09"},      {59'999, "00:59"}, {60'000, "01:00"},
        {3'665'000, "61:05"}, {7'200'000, "120:00"}, {-5, "00:00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatActiveCaptureTime(c.ms), QLatin1String(c.shown)) << c.ms;
}

// The two cases around three seconds fix the limit as inclusive: at 2'999 ms Finish recording is
// disabled, at 3'000 ms it is enabled. Pause has no such limit. Nor do the retry actions, which
// are enabled at 1'000 ms and at 0 ms.
TEST(AmbientScreenModel, RecordingViewFollowsTheCapture)
{
    struct Case {
        const char *name;
        Snapshot snapshot;
        const char *heading;
        const char *icon;
        bool live;
        bool pauseShown;
        // Compared only where pauseShown is true; in the other rows the value is a filler.
        bool pauseEnabled;
        const char *mainText;
        const char *mainIcon;
        bool mainEnabled;
        const char *note;
    };
    // Differs from the saved case in this one flag, which changes the heading alone; the icon, the
    // button and the note stay the same.
    Snapshot limit = recording(Capture::ready);
    limit.limitReached = true;
    // Same capture state as the failed save. The flag decides between Try microphone again and
    // Retry save, and picks the note to match.
    Snapshot microphone = recording(Capture::needsAttention, 0);
    microphone.microphoneNeverStarted = true;
    const char *saved = "Recording has stopped and is saved. Continue to create your draft.";
    const Case cases[] = {
        {"recording", recording(Capture::recording), "Recording", "mic", true, true, true, "Finish recording",
         "stop", true, ""},
        {"the first three seconds", recording(Capture::recording, 2'999), "Recording", "mic", true, true,
         true, "Finish recording", "stop", false, ""},
        {"three seconds", recording(Capture::recording, 3'000), "Recording", "mic", true, true, true,
         "Finish recording", "stop", true, ""},
        {"paused", recording(Capture::paused), "Recording paused", "pause_circle", false, true, true,
         "Finish recording", "stop", true, ""},
        {"starting", recording(Capture::starting, 0), "Preparing recording", "hourglass_empty", false, true,
         false, "Finish recording", "stop", false, ""},
        {"pausing", recording(Capture::pausing), "Preparing recording", "hourglass_empty", false, true, false,
         "Finish recording", "stop", false, ""},
        {"resuming", recording(Capture::resuming), "Preparing recording", "hourglass_empty", false, true,
         false, "Finish recording", "stop", false, ""},
        {"finishing", recording(Capture::finishing), "Saving recording", "hourglass_empty", false, true,
         false, "Finish recording", "stop", false, ""},
        {"saved", recording(Capture::ready), "Recording saved", "check_circle", false, false, false,
         "Create draft", "arrow_forward", true, saved},
        {"at the two-hour limit", limit, "Recording limit reached", "check_circle", false, false, false,
         "Create draft", "arrow_forward", true, saved},
        {"a save that failed, short", recording(Capture::needsAttention, 1'000), "Recording needs attention",
         "mic", false, false, false, "Retry save", "stop", true,
         "The recording could not be safely completed. Try saving it again before leaving."},
        {"a microphone that never started", microphone, "Recording needs attention", "mic", false, false,
         false, "Try microphone again", "stop", true,
         "The microphone could not start. Check its permission or connection and try again."},
    };
    AmbientEncounterScreenModel model;
    for (const Case &c : cases) {
        model.show(c.snapshot);
        EXPECT_EQ(model.view(), QStringLiteral("recording")) << c.name;
        EXPECT_EQ(model.recordingHeading(), QLatin1String(c.heading)) << c.name;
        EXPECT_EQ(model.recordingIcon(), QLatin1String(c.icon)) << c.name;
        EXPECT_EQ(model.recordingLive(), c.live) << c.name;
        EXPECT_EQ(model.showsPause(), c.pauseShown) << c.name;
        // A hidden button's enabled state means nothing to the user, so it is left out of the
        // comparison.
        if (c.pauseShown) {
            EXPECT_EQ(model.pauseEnabled(), c.pauseEnabled) << c.name;
        }
        EXPECT_EQ(model.mainActionText(), QLatin1String(c.mainText)) << c.name;
        EXPECT_EQ(model.mainActionIcon(), QLatin1String(c.mainIcon)) << c.name;
        EXPECT_EQ(model.mainActionEnabled(), c.mainEnabled) << c.name;
        EXPECT_EQ(model.recordingNote(), QLatin1String(c.note)) << c.name;
    }
    // The table has no column for paused(), so it is checked here on its own.
    model.show(recording(Capture::paused));
    EXPECT_TRUE(model.paused()) << "the pause button turns into Resume";
}

// While processing still runs, a stage of ready gets the same general title as no operation at
// all: the draft counts as ready only when the processing state says so.
TEST(AmbientScreenModel, ARunningOperationShowsItsStageOrThatTheConnectionNeedsAttention)
{
    struct Case {
        std::optional<AmbientOperationStage> stage;
        const char *title;
    } const cases[] = {
        {AmbientOperationStage::transcription, "Preparing source information"},
        {AmbientOperationStage::grounding, "Preparing clinical context"},
        {AmbientOperationStage::privacy, "Protecting clinical information"},
        {AmbientOperationStage::generation, "Preparing your draft"},
        {AmbientOperationStage::validation, "Checking the draft"},
        {AmbientOperationStage::saving, "Saving your draft"},
        {AmbientOperationStage::ready, "Preparing your draft"},
        {std::nullopt, "Preparing your draft"},
    };
    AmbientEncounterScreenModel model;
    for (const Case &c : cases) {
        // Starts with no operation, so the std::nullopt row really tests an absent one and not one
        // with a default stage.
        Snapshot running = processing(Processing::processing, std::nullopt);
        if (c.stage) {
            // The optional has to hold an operation before its stage can be written; going through
            // an empty one is undefined behaviour.
            running.operation.emplace();
            running.operation->stage = *c.stage;
        }
        model.show(running);
        EXPECT_EQ(model.processingView(), QStringLiteral("status"));
        EXPECT_EQ(model.statusTitle(), QLatin1String(c.title));
        EXPECT_EQ(model.statusText(),
                  QStringLiteral("You can leave this screen and return to the encounter. The "
                                 "completed draft will be available in Open Items."));
        EXPECT_TRUE(model.showsReturnToChart()) << "Continue in background";
        EXPECT_FALSE(model.showsReconnect());
    }

    // The operation is still there, but the lost connection takes over the title and text from its
    // stage. With canReconnect granted and canLeave withdrawn, the offer turns round: Reconnect
    // appears and the way back to the chart goes.
    Snapshot lost = processing(Processing::connectionRequired);
    lost.canReconnect = true;
    lost.canLeave = false;
    model.show(lost);
    EXPECT_EQ(model.statusTitle(), QStringLiteral("Connection needs attention"));
    EXPECT_EQ(model.statusText(), QStringLiteral("Your work is retained. Reconnect to check its progress."));
    EXPECT_TRUE(model.showsReconnect());
    EXPECT_FALSE(model.showsReturnToChart());
}

// The message for an invalid source has two parts with a blank line between them: a sentence
// chosen by the reason code, then what can be done next. An unknown code and a missing one share
// the same general sentence, so a new reason still gives a readable message.
TEST(AmbientScreenModel, AStoppedOperationExplainsWhyAndOffersTheMatchingRecovery)
{
    const QString noRecheck =
        QStringLiteral("Check saved work for an updated status, or return to the chart.");
    struct Case {
        const char *reason;
        const char *sentence;
    } const reasons[] = {
        {"recording_binding_invalid", "The saved recording could not be matched to this encounter."},
        {"transcript_evidence_invalid",
         "The saved transcript and its supporting evidence could not be verified."},
        {"capture_calendar_invalid", "The recording’s date and time information could not be verified."},
        {"encounter_binding_invalid", "The encounter information could not be verified."},
        {"history_binding_invalid", "The saved history and its source records could not be verified."},
        {"source_binding_invalid", "The saved source information could not be verified."},
        {"something_new", "The saved source information could not be used to create a draft."},
        {nullptr, "The saved source information could not be used to create a draft."},
    };
    AmbientEncounterScreenModel model;
    for (const Case &c : reasons) {
        // A new operation for each case, so a reason code cannot carry over into the nullptr row.
        // Rechecking is not granted here, which is why each message ends with noRecheck.
        Snapshot::Operation operation;
        operation.errorCode = QStringLiteral("AMBIENT_SOURCE_INVALID");
        if (c.reason != nullptr)
            operation.reasonCode = QString::fromLatin1(c.reason);
        model.show(processing(Processing::needsAttention, operation));
        EXPECT_EQ(model.processingView(), QStringLiteral("attention"));
        // Read as UTF-8 because one sentence contains a typographic apostrophe, which would come
        // out garbled if taken as Latin-1.
        EXPECT_EQ(model.processingMessage(),
                  QString::fromUtf8(c.sentence) + QStringLiteral("\n\n") + noRecheck)
            << (c.reason ? c.reason : "none");
    }

    // Each row gives the flags and error code the controller might report, with the one message
    // and button that must follow. Only the first row allows rechecking, and its second paragraph
    // changes to say so.
    struct Recovery {
        const char *name;
        bool revalidate;
        bool inference;
        const char *error;
        const char *message;
        const char *button;
    } const recoveries[] = {
        {"sources to recheck", true, false, "AMBIENT_SOURCE_INVALID",
         "The saved source information could not be verified.\n\nRecheck the saved sources before retrying.",
         "Recheck sources and retry"},
        {"a new inference", false, true, "AMBIENT_OUTPUT_INVALID",
         "The previous generation did not produce a valid saved draft. Continuing will generate a new "
         "result.",
         "Generate a new result"},
        {"a plain retry", false, false, "AMBIENT_PROCESSING_FAILED",
         "Processing stopped before the draft was ready. Review the issue or retry the saved work.",
         "Retry saved work"},
    };
    for (const Recovery &c : recoveries) {
        Snapshot::Operation operation;
        operation.errorCode = QString::fromLatin1(c.error);
        // All three rows carry this reason, yet only the source error mentions it; for the other
        // two errors the message must ignore it.
        operation.reasonCode = QStringLiteral("source_binding_invalid");
        operation.canRevalidateSources = c.revalidate;
        operation.needsInferenceConfirmation = c.inference;
        // The model hands the reference on unchanged; the words "Support reference:" before it
        // appear only in the page.
        operation.supportReference = QStringLiteral("0123456789abcdef0123456789abcdef");
        Snapshot snapshot = processing(Processing::needsAttention, operation);
        snapshot.canRecover = true;
        snapshot.canCheckSavedWork = true;
        model.show(snapshot);
        EXPECT_EQ(model.processingMessage(), QString::fromUtf8(c.message)) << c.name;
        EXPECT_EQ(model.recoverText(), QLatin1String(c.button)) << c.name;
        EXPECT_EQ(model.supportReference(), QStringLiteral("0123456789abcdef0123456789abcdef")) << c.name;
        EXPECT_TRUE(model.showsCheckSavedWork()) << c.name;

        // Only this permission changes, while the operation keeps its flags. So an operation that
        // could be rechecked or generated again is not enough to bring up the button.
        snapshot.canRecover = false;
        model.show(snapshot);
        EXPECT_TRUE(model.recoverText().isEmpty())
            << c.name << ": no recovery without the controller's leave";
    }
}

// The statuses sit on both sides of the rule: 499 is permanent and 500 transient, and among the
// 4xx codes listed only 408, 425 and 429 may be tried again. Status 0 is transient but a missing
// status is permanent, so the two must not be merged.
TEST(AmbientScreenModel, OnlyATransientErrorOffersTryAgainAndAKeptRecordingCanBeDiscarded)
{
    const QString transient =
        QStringLiteral("Your recording is retained. Check the connection and try again.");
    const QString permanent =
        QStringLiteral("Check this encounter and its selected profile before continuing. "
                       "No replacement draft has been created.");
    struct Case {
        std::optional<int> status;
        bool tryAgain;
    } const cases[] = {
        {0, true},    {408, true},  {425, true},  {429, true},  {500, true},  {503, true},
        {400, false}, {403, false}, {409, false}, {422, false}, {499, false}, {std::nullopt, false},
    };
    AmbientEncounterScreenModel model;
    for (const Case &c : cases) {
        Snapshot snapshot = encounterIn(Encounter::needsAttention);
        snapshot.errorStatus = c.status;
        model.show(snapshot);
        const std::string name = c.status ? std::to_string(*c.status) : "none";
        EXPECT_EQ(model.showsTryAgain(), c.tryAgain) << name;
        EXPECT_EQ(model.attentionText(), c.tryAgain ? transient : permanent) << name;
        EXPECT_FALSE(model.showsDiscard()) << name << ": nothing kept to discard";
    }

    // A 503 would offer Try again, as the table shows, so the button is disabled here by busy and
    // not by the status.
    Snapshot busy = encounterIn(Encounter::needsAttention);
    busy.errorStatus = 503;
    busy.busy = true;
    model.show(busy);
    EXPECT_FALSE(model.tryAgainEnabled());

    // A permanent error with a kept recording: nothing to try again, but Discard is offered.
    // Offering it does not yet ask the question; that takes askDiscard().
    Snapshot stuck = encounterIn(Encounter::needsAttention);
    stuck.errorStatus = 409;
    stuck.canDiscardRecording = true;
    model.show(stuck);
    EXPECT_TRUE(model.showsDiscard());
    EXPECT_FALSE(model.discardConfirming());
    model.askDiscard();
    EXPECT_TRUE(model.discardConfirming());
    model.cancelDiscard();
    EXPECT_FALSE(model.discardConfirming()) << "Cancel keeps the recording";

    // The question is put once more so that it is still open when the state changes. Otherwise the
    // check after it would pass without proving anything.
    model.askDiscard();
    model.show(encounterIn(Encounter::setup));
    EXPECT_FALSE(model.discardConfirming()) << "the question goes with the recording it was about";
    model.show(stuck);
    EXPECT_FALSE(model.discardConfirming()) << "and does not come back by itself";
}

// Gives each test its own page, navigator and host, so counts start at zero and the automatic
// opening has not been used. The tests reach the page's model through open().
class AmbientScreenPage : public ::testing::Test {
public:
    void SetUp() override
    {
        // Needs the screen's engine, and gets no routes: the tests read only its snack bar, and
        // leaving goes to the host.
        navigator = std::make_unique<AppNavigator>(&screen.engine, std::vector<RouteDefinition>{});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        // Done before any page is opened, so the page finds the navigator when it has a message to
        // show.
        setAppNavigatorKey(navigator.get());
    }
    void TearDown() override
    {
        // The order matters: the page closes while navigator and host still exist, then the key is
        // cleared, and only then is the navigator destroyed. Turned round, the key would for a
        // moment point to a deleted object.
        screen.close();
        setAppNavigatorKey(nullptr);
        navigator.reset();
    }

    // Loads the page and returns the model that the page itself holds, so each show() runs through
    // the real bindings to the controls. The default width is narrow; pass a larger one to test
    // the limit on the column.
    AmbientEncounterScreenModel &open(int width = 480)
    {
        screen.window.resize(width, 1400);
        QQuickItem *page = screen.open("AmbientEncounterWorkspaceScreen.qml",
                                       {{QStringLiteral("host"), QVariant::fromValue<QObject *>(&host)},
                                        {QStringLiteral("patientName"), QStringLiteral("Ada Example")}},
                                       "Ambient");
        EXPECT_NE(page, nullptr);
        // The page is given the window's height by hand, so its layout has the full 1400 to work
        // with.
        page->setHeight(screen.window.height());
        auto *model = qobject_cast<AmbientEncounterScreenModel *>(
            findNamed(page, QStringLiteral("ambientEncounterScreenModel")));
        EXPECT_NE(model, nullptr);
        return *model;
    }

    // QQuickItem reports an item as disabled when a parent is disabled, so this is what the user
    // would meet. An item that is not found counts as disabled too; check with shown() or find()
    // where its presence matters.
    bool enabled(const QString &name) const
    {
        const QQuickItem *item = screen.find(name);
        return item && item->isEnabled();
    }

    WorkspaceScreen screen;
    std::unique_ptr<AppNavigator> navigator;
    RecordingHost host;
};

// The failed attempt uses up the one automatic opening, so an error cannot make the page try again
// with each new snapshot. After that only openDraft() opens the draft.
TEST_F(AmbientScreenPage, TheDraftOpensByItselfOnceAndAFailedOpeningLeavesTheButton)
{
    AmbientEncounterScreenModel &model = open();
    // Set before show(), because the snapshot alone starts the opening.
    host.failOpening = true;
    model.show(draftReady());
    EXPECT_TRUE(host.opened.isEmpty()) << "after the current frame, not inside the notification";
    drain();
    EXPECT_EQ(host.opened, QStringList{kNote});
    EXPECT_TRUE(screen.shown(QStringLiteral("ambientOpenDraft")));
    EXPECT_TRUE(enabled(QStringLiteral("ambientOpenDraft"))) << "a failed opening leaves Open draft";
    EXPECT_EQ(screen.text(QStringLiteral("ambientOpenDraft")), QStringLiteral("Open draft"));

    model.show(draftReady());
    drain();
    EXPECT_EQ(host.opened.size(), 1) << "the automatic opening happens once per page";

    host.failOpening = false;
    model.openDraft();
    drain();
    EXPECT_EQ(host.opened.size(), 2) << "the button still opens it";

    // The draft is ready but may not be left for. The button is disabled, and the direct call
    // below shows that the model refuses as well and does not rely on the button.
    Snapshot waiting = draftReady();
    waiting.canLeave = false;
    model.show(waiting);
    EXPECT_FALSE(enabled(QStringLiteral("ambientOpenDraft")));
    model.openDraft();
    drain();
    EXPECT_EQ(host.opened.size(), 2) << "not while the encounter cannot be left";
}

TEST_F(AmbientScreenPage, ADraftNotYetReadyOrAnEncounterThatCannotBeLeftIsNotOpenedByItself)
{
    AmbientEncounterScreenModel &model = open();
    // Has a draft but no permission to leave, so it lacks just one of the conditions for opening.
    Snapshot recordingStill = draftReady();
    recordingStill.canLeave = false;
    model.show(recordingStill);
    // Follows without a turn of the event loop in between, so an opening put off by the first
    // snapshot would show up in the drain below.
    model.show(processing(Processing::processing));
    drain();
    EXPECT_TRUE(host.opened.isEmpty());
    // The one automatic opening must not be used up by snapshots that were not allowed to open, or
    // the ready draft below would wait for the button.
    EXPECT_FALSE(model.autoOpened());

    model.show(draftReady());
    drain();
    EXPECT_EQ(host.opened, QStringList{kNote}) << "once it is ready and may be left";
}

TEST_F(AmbientScreenPage, LeavingWhileWorkWouldBeLostShowsWhyAndKeepsThePage)
{
    AmbientEncounterScreenModel &model = open();
    struct Case {
        const char *name;
        Snapshot snapshot;
        // Whether Back may leave in this state; the host's count and the snack bar text are both
        // expected from it.
        bool leaves;
    };
    Snapshot runningOnServer = processing(Processing::processing);
    const Case cases[] = {
        {"recording", recording(Capture::recording), false},
        {"uploading", encounterIn(Encounter::uploading), false},
        {"processing on the server", runningOnServer, true},
        {"closed", encounterIn(Encounter::closed), true},
    };
    for (const Case &c : cases) {
        // The message and the count would otherwise carry over from the case before, and a state
        // that may be left expects an empty snack bar.
        navigator->hideSnackBar();
        host.leaves = 0;
        model.show(c.snapshot);
        EXPECT_EQ(model.canPop(), c.leaves) << c.name;
        QQuickItem *back = screen.find(QStringLiteral("ambientBack"));
        ASSERT_NE(back, nullptr);
        // Emits the control's signal by name, which runs the page's own handler without aiming a
        // mouse click at it.
        QMetaObject::invokeMethod(back, "activated");
        EXPECT_EQ(host.leaves, c.leaves ? 1 : 0) << c.name;
        EXPECT_EQ(navigator->snackBarText(),
                  c.leaves ? QString()
                           : QStringLiteral("Finish recording and save it before leaving this encounter."))
            << c.name;
    }
}

// One page goes through the views in turn, so each step also shows that the view before has given
// way. Visible state is read after draw(), once the layout has caught up with the snapshot.
TEST_F(AmbientScreenPage, EachViewShowsItsControlsWithinTheWidthInEveryTheme)
{
    AmbientEncounterScreenModel &model = open(1400);
    const QQuickItem *column = screen.find(QStringLiteral("ambientColumn"));
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->width(), 880) << "a wide window keeps the page to its reading width";

    Snapshot setup = encounterIn(Encounter::setup);
    setup.profileNames = {QStringLiteral("Progress note"), QStringLiteral("Consultation")};
    // Counts from zero, so this picks Consultation.
    setup.selectedProfile = 1;
    model.show(setup);
    screen.draw();
    EXPECT_TRUE(screen.shown(QStringLiteral("ambientSetupView")));
    EXPECT_TRUE(enabled(QStringLiteral("ambientStartRecording")));
    EXPECT_TRUE(screen.shown(QStringLiteral("ambientFootnote")));
    EXPECT_EQ(screen.text(QStringLiteral("ambientPatientName")), QStringLiteral("Ada Example"));
    screen.keepInFourThemes(QStringLiteral("ambient-setup"));
    // The same snapshot with only busy changed, so nothing else can be what disables the button.
    setup.busy = true;
    model.show(setup);
    EXPECT_FALSE(enabled(QStringLiteral("ambientStartRecording"))) << "not while the controller is busy";

    model.show(recording(Capture::recording, 3'665'000));
    screen.draw();
    EXPECT_TRUE(screen.shown(QStringLiteral("ambientRecordingView")));
    EXPECT_FALSE(screen.shown(QStringLiteral("ambientSetupView")));
    EXPECT_EQ(screen.text(QStringLiteral("ambientCaptureTime")), QStringLiteral("61:05"));
    EXPECT_EQ(screen.text(QStringLiteral("ambientPause")), QStringLiteral("Pause"));
    EXPECT_EQ(screen.text(QStringLiteral("ambientMainAction")), QStringLiteral("Finish recording"));
    screen.keepInFourThemes(QStringLiteral("ambient-recording"));

    // Has the right to recheck and a reason code, so the page shows its longest form: message,
    // support reference, recovery, check and return.
    Snapshot::Operation stopped;
    stopped.errorCode = QStringLiteral("AMBIENT_SOURCE_INVALID");
    stopped.reasonCode = QStringLiteral("capture_calendar_invalid");
    stopped.canRevalidateSources = true;
    stopped.supportReference = QStringLiteral("0123456789abcdef0123456789abcdef");
    Snapshot attention = processing(Processing::needsAttention, stopped);
    attention.canRecover = true;
    attention.canCheckSavedWork = true;
    model.show(attention);
    screen.draw();
    EXPECT_TRUE(screen.shown(QStringLiteral("ambientDraftAttentionView")));
    EXPECT_EQ(screen.text(QStringLiteral("ambientSupportReference")),
              QStringLiteral("Support reference: 0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(screen.text(QStringLiteral("ambientRecover")), QStringLiteral("Recheck sources and retry"));
    EXPECT_TRUE(screen.shown(QStringLiteral("ambientCheckSavedWork")));
    EXPECT_TRUE(screen.shown(QStringLiteral("ambientReturnToChart")));
    screen.keepInFourThemes(QStringLiteral("ambient-draft-attention"));

    Snapshot stuck = encounterIn(Encounter::needsAttention);
    stuck.errorStatus = 422;
    stuck.canDiscardRecording = true;
    model.show(stuck);
    screen.draw();
    EXPECT_TRUE(screen.shown(QStringLiteral("ambientAttentionView")));
    EXPECT_FALSE(screen.shown(QStringLiteral("ambientTryAgain"))) << "a 422 is not tried again";
    EXPECT_TRUE(screen.shown(QStringLiteral("ambientDiscard")));
    screen.keepInFourThemes(QStringLiteral("ambient-attention"));

    model.askDiscard();
    // The dialog is a popup and not an item in the page, so it is looked up as a plain object and
    // read through its properties.
    auto *dialog = findNamed(screen.root, QStringLiteral("ambientDiscardDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(soonTrue([dialog] { return dialog->property("opened").toBool(); }))
        << "the question opens over the page";
    screen.draw();
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Discard this recording?"));
    // Set while the dialog's own controls are looked up, and cleared again once it has been
    // answered.
    screen.dialog = dialog;
    EXPECT_TRUE(screen.shown(QStringLiteral("ambientDiscardDialogTitle")))
        << "the question is read out first";
    EXPECT_EQ(screen.text(QStringLiteral("ambientDiscardMessage")),
              QStringLiteral("It will be deleted from this device and cannot be recovered."));
    EXPECT_EQ(screen.text(QStringLiteral("ambientDiscardCancel")), QStringLiteral("Cancel"));
    EXPECT_EQ(screen.text(QStringLiteral("ambientDiscardConfirm")), QStringLiteral("Discard"));
    EXPECT_TRUE(screen.find(QStringLiteral("ambientDiscardCancel"))->hasActiveFocus())
        << "the keyboard starts on the safe answer";
    screen.keepInFourThemes(QStringLiteral("ambient-discard-dialog"));
    QMetaObject::invokeMethod(screen.find(QStringLiteral("ambientDiscardCancel")), "clicked");
    EXPECT_FALSE(model.discardConfirming());
    screen.dialog = nullptr;
    screen.draw();
    // No waiting is needed: a popup stops being "opened" as soon as its closing transition starts,
    // though it may stay visible a little longer.
    EXPECT_FALSE(dialog->property("opened").toBool()) << "Cancel closes the question";

    model.show(encounterIn(Encounter::closed));
    screen.draw();
    EXPECT_TRUE(screen.shown(QStringLiteral("ambientClosedView")));
    // Once access has changed, the patient's name must no longer be on the page.
    EXPECT_FALSE(screen.shown(QStringLiteral("ambientPatientName")));
    EXPECT_FALSE(screen.shown(QStringLiteral("ambientFootnote")));
    QMetaObject::invokeMethod(screen.find(QStringLiteral("ambientReturn")), "clicked");
    EXPECT_EQ(host.leaves, 1) << "Return runs the leave action";
}

TEST_F(AmbientScreenPage, TheKeyboardAloneReachesTheDiscardQuestionAndTheBackKeyIsGuarded)
{
    AmbientEncounterScreenModel &model = open();
    Snapshot stuck = encounterIn(Encounter::needsAttention);
    stuck.errorStatus = 409;
    stuck.canDiscardRecording = true;
    model.show(stuck);
    // Items get active focus only in an active window; without this the key presses below would
    // reach nothing.
    screen.window.requestActivate();
    screen.draw();

    QQuickItem *discard = screen.find(QStringLiteral("ambientDiscard"));
    ASSERT_NE(discard, nullptr);
    // Stops as soon as the button has focus. The limit of twelve ends the loop if Tab never gets
    // there, and the assertion after it reports that.
    for (int tab = 0; tab < 12 && !discard->hasActiveFocus(); ++tab)
        QTest::keyClick(&screen.window, Qt::Key_Tab);
    ASSERT_TRUE(discard->hasActiveFocus()) << "Tab reaches Discard recording";
    QTest::keyClick(&screen.window, Qt::Key_Space);
    EXPECT_TRUE(model.discardConfirming()) << "Space asks the question";
    auto *dialog = findNamed(screen.root, QStringLiteral("ambientDiscardDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(soonTrue([dialog] { return dialog->property("opened").toBool(); }));
    QTest::keyClick(&screen.window, Qt::Key_Escape);
    EXPECT_FALSE(model.discardConfirming()) << "Escape cancels, keeping the recording";
    // Waits for "visible" and not "opened", because the popup is gone only when its closing
    // transition has ended. The next view can then take the keyboard without the dialog in its
    // way.
    EXPECT_TRUE(soonTrue([dialog] { return !dialog->property("visible").toBool(); }));

    // At the default 5000 ms Finish recording is already enabled, so it can take the focus
    // straight away.
    model.show(recording(Capture::recording));
    QQuickItem *finish = screen.find(QStringLiteral("ambientMainAction"));
    ASSERT_NE(finish, nullptr);
    EXPECT_TRUE(soonTrue([finish] { return finish->hasActiveFocus(); }))
        << "the keyboard moves on to the recording's own action, not left on the hidden view";
    // Alt with the left arrow is the back key here; it must be held to the same rule as the Back
    // control.
    QTest::keyClick(&screen.window, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(host.leaves, 0) << "the back key does not leave a recording";
    EXPECT_EQ(navigator->snackBarText(),
              QStringLiteral("Finish recording and save it before leaving this encounter."));
    // processing() sets canLeave, so the same key that was refused a moment ago now goes through.
    model.show(processing(Processing::processing));
    QTest::keyClick(&screen.window, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(host.leaves, 1) << "once the server has the work, it leaves at once";
}

TEST_F(AmbientScreenPage, StartingARecordingHandsTheKeyboardToItsControlsOnceTheyCanBeUsed)
{
    AmbientEncounterScreenModel &model = open();
    Snapshot setup = encounterIn(Encounter::setup);
    setup.profileNames = {QStringLiteral("Progress note")};
    setup.selectedProfile = 0;
    model.show(setup);
    screen.window.requestActivate();
    screen.draw();
    QQuickItem *start = screen.find(QStringLiteral("ambientStartRecording"));
    ASSERT_NE(start, nullptr);
    // Focus is placed directly, with the reason Tab would give, so the test does not depend on how
    // many controls come before the button.
    start->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(start->hasActiveFocus());

    // While starting, both Pause and Finish recording are disabled, so the focus has nowhere to go
    // yet and the page has to hand it over later.
    model.show(recording(Capture::starting, 0));
    screen.draw();
    // At 1'000 ms Finish recording is still below its three seconds, which leaves Pause as the
    // control to focus. At 5000 ms, as in the test above, the focus goes to the main action.
    model.show(recording(Capture::recording, 1'000));
    QQuickItem *pause = screen.find(QStringLiteral("ambientPause"));
    ASSERT_NE(pause, nullptr);
    EXPECT_TRUE(soonTrue([pause] { return pause->hasActiveFocus(); }))
        << "Pause is the first control the recording can use";
}

} // namespace
} // namespace np::test
