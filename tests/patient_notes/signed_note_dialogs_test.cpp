// The two signed-note dialogs of the notes workspace, drawn offscreen: the
// preview over its model with a download action the test holds, and
// "Clinical exchange" over a real exchange controller and a scripted gateway.

#include "tests/patient_notes/signed_exchange_fixture.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include "app/exports/export_service.h"
#include "app/patient_notes/patient_notes_live_flag.h"
#include "app/patient_notes/signed_note_exchange_controller.h"
#include "app/patient_notes/signed_note_exchange_dialog_model.h"
#include "app/patient_notes/signed_note_preview_dialog_model.h"
#include "app/workspace/signed_signature_appearance.h"
#include "foundation/manual_clock.h"
#include "foundation/spawn.h"
#include "tests/support/run_task.h"

#include <QQmlComponent>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Q_IMPORT_QML_PLUGIN refers to a statically linked QML plugin, so that the linker keeps it and it
// gets registered. Without these three, the dialogs' QML types and files could be missing when
// openDialog loads them.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientNotesPlugin)

namespace np::test {
namespace {

// Must stay the same string as kCheckBox below. press() compares with this one to pick the check
// box's own method, and it stands up here because the fixture comes before kCheckBox is declared.
const QString kCheckBoxName = QStringLiteral("patient-export-include-demographics");

using Format = SignedNoteExchangeFormat;
using DownloadFormat = PatientSignedNoteDownloadFormat;

// Holds one window and at most one preview model and one exchange controller at a time. Tests
// steer them from outside: live closes and reopens the workspace, gate holds a download back, and
// gateway plays the scripted replies. What the dialogs show is read by item name through the
// screen.
class SignedNoteDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manual clock becomes current before the screen or a model exists, so nothing under
        // test starts on another clock.
        clock.makeCurrent();
        live.set(true);
        screen = std::make_unique<WorkspaceScreen>();
        // The dialog size checked in PreviewReadsWellInEveryTheme, 1040 by 868, belongs to this
        // window size.
        screen->window.resize(1100, 900);
    }
    void TearDown() override
    {
        // Lets a download still waiting in the action run on. Its coroutine reads the fixture's
        // members after the wait, so it must resume before the fixture is gone.
        gate.cancel();
        // Lets go of replies a test left held in the current gateway before the controller is
        // disposed.
        gateway->release();
        if (screen)
            screen->close();
        // The screen goes before the models are disposed, so dispose() runs with no dialog bound
        // to them.
        screen.reset();
        if (previewModel)
            previewModel->dispose();
        if (controller)
            controller->dispose();
        // Runs whatever the steps above queued while the fixture's members still exist.
        QCoreApplication::processEvents();
    }

    QObject *openDialog(const char *file, const QVariantMap &properties)
    {
        // Tests with a case table open one dialog after another in the same window, so the
        // previous one has to go first.
        screen->close();
        QQmlComponent component(&screen->engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/PatientNotes/")
                                                      + QLatin1String(file)));
        // EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        QVariantMap initial = properties;
        // A popup needs a parent item to find the window it opens in, so the parent is among the
        // initial properties, set before open() is called.
        initial[QStringLiteral("parent")] = QVariant::fromValue(screen->window.contentItem());
        QObject *dialog = component.createWithInitialProperties(initial);
        EXPECT_NE(dialog, nullptr) << component.errorString().toStdString();
        screen->dialog = dialog;
        QMetaObject::invokeMethod(dialog, "open");
        // opened turns true once the enter transition has ended, so the tests measure and read a
        // dialog that has stopped moving.
        EXPECT_TRUE(spinUntil([dialog] { return dialog->property("opened").toBool(); }));
        screen->draw();
        return dialog;
    }

    // --- the preview ---
    PatientSignedNotePreviewDialogModel &openPreview(PatientSignedNoteSnapshot snapshot)
    {
        // The model gets the address of live, not its value, so a test can close the workspace
        // under an open preview with live.set(false).
        previewModel = std::make_unique<PatientSignedNotePreviewDialogModel>(
            std::move(snapshot), &live,
            [this](PatientSignedNoteSnapshot, DownloadFormat format, bool includeIdentifiers,
                   std::function<bool()> isCurrent) -> QCoro::Task<PreparedExportSaveResult> {
                // Recorded before the wait, so downloads counts the actions started, whether or
                // not they finish.
                downloads.push_back({format, includeIdentifiers});
                // Takes its own handle on the current gate. Copies share one state, so when
                // finishDownload puts a new gate in place and cancels the old one, this download
                // still wakes.
                CanonicalExportCancellation waiting = gate;
                co_await waiting.cancelled();
                // Asked first after the wait, so a download abandoned meanwhile ends as
                // superseded, and neither the failure nor the save result below is reached.
                if (!isCurrent())
                    throw ExportSuperseded();
                // failDownload and saveResult are read after the wait, so a test may pick the
                // outcome while the download is already running.
                if (failDownload)
                    throw std::runtime_error("export refused");
                co_return saveResult;
            });
        openDialog("PatientSignedNotePreviewDialog.qml",
                   {{QStringLiteral("model"), QVariant::fromValue<QObject *>(previewModel.get())}});
        return *previewModel;
    }
    void finishDownload()
    {
        // The fresh gate is in place before the old one opens, so a download pressed next waits
        // again instead of meeting a gate that is already cancelled.
        CanonicalExportCancellation done = gate;
        gate = {};
        done.cancel();
        screen->draw();
    }

    // --- the exchange ---
    PatientSignedNoteExchangeController &openExchange()
    {
        // A test that wants a fresh gateway must replace the member before calling openExchange,
        // since the controller is handed the one that is current now.
        controller = std::make_unique<PatientSignedNoteExchangeController>(nullptr, gateway,
                                                                           exchangeIdentity(), &live);
        // The first status check starts here, before the dialog exists, so its reply must already
        // be in gateway->script when a test calls openExchange.
        spawn(controller->refresh());
        openDialog("PatientSignedNoteExchangeDialog.qml",
                   {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller.get())}});
        return *controller;
    }

    bool shown(const QString &name) const { return screen->shown(name); }
    QString text(const QString &name) const { return screen->text(name); }
    // False for a missing or hidden item as well as a disabled one, so EXPECT_FALSE(enabled(...))
    // does not tell these apart.
    bool enabled(const QString &name) const
    {
        const QQuickItem *item = screen->find(name);
        return item && item->isVisible() && item->isEnabled();
    }
    // Calls the control's QML method directly instead of sending a mouse event. The call therefore
    // reaches a disabled control too, which lets a test press a button again during a download and
    // see that nothing more starts.
    void press(const QString &name)
    {
        QQuickItem *item = screen->find(name);
        // A failed ASSERT leaves press() but not the test that called it, so the test's later
        // checks still run and may fail as well.
        ASSERT_NE(item, nullptr) << name.toStdString();
        QMetaObject::invokeMethod(item, name == kCheckBoxName ? "userToggle" : "press");
        // Lets work queued by the press run before the frame is drawn, so that the next check sees
        // its effect.
        QCoreApplication::processEvents();
        screen->draw();
    }

    // What each channel line shows, FHIR first: its text or its button.
    QStringList channelLines() const
    {
        // A channel adds one entry for each of its three items that is visible. Comparing the
        // whole list therefore also proves that nothing else shows: for ready and preparing, just
        // the FHIR preview button and the C-CDA text.
        QStringList lines;
        for (const QString &format : {QStringLiteral("fhir"), QStringLiteral("ccda")}) {
            for (const QString &kind :
                 {QStringLiteral("signedExchangeText-"), QStringLiteral("signedExchangePreview-"),
                  QStringLiteral("signedExchangePrepare-")}) {
                if (shown(kind + format))
                    lines << text(kind + format);
            }
        }
        return lines;
    }

    ManualClock clock;
    // Declared before the models that are given its address, so it is destroyed after them.
    PatientNotesLiveFlag live;
    std::unique_ptr<WorkspaceScreen> screen;
    std::unique_ptr<PatientSignedNotePreviewDialogModel> previewModel;
    // Format and identifier choice of each download started, in order. The list runs on across
    // openPreview calls within a test.
    std::vector<std::pair<DownloadFormat, bool>> downloads;
    // Closed until finishDownload or TearDown cancels it. Cancelling here means letting the
    // download continue, not giving it up.
    CanonicalExportCancellation gate;
    bool failDownload = false;
    PreparedExportSaveResult saveResult{PreparedExportSaveStatus::saved, QStringLiteral("/tmp/note.pdf")};
    // Set from the start, so TearDown can release it in the preview tests too, where no exchange
    // is opened.
    std::shared_ptr<ScriptedExchangeGateway> gateway = std::make_shared<ScriptedExchangeGateway>();
    std::unique_ptr<PatientSignedNoteExchangeController> controller;
};

const QString kPdf = QStringLiteral("signedNotePreviewDownloadPdf");
const QString kText = QStringLiteral("signedNotePreviewDownloadText");
const QString kCheckBox = QStringLiteral("patient-export-include-demographics");
const QString kNotice = QStringLiteral("signed-note-preview-lifecycle-notice");
const QString kDeadPreview = QStringLiteral("signedNotePreviewUnavailable");

// Lifecycle and controls are independent: a note entered in error or superseded can still be
// downloaded, while an unusable revision id kills the whole preview and leaves the close button.
TEST_F(SignedNoteDialogs, PreviewShowsTheNoteItsLifecycleAndSignature)
{
    struct Case {
        const char *name;
        bool enteredInError;
        bool superseded;
        bool appearance;
        bool validIdentity;
        // An empty title stands for a note whose lifecycle notice is hidden.
        QString title;
        QString notice;
    };
    const Case cases[] = {
        {"plain signed note", false, false, true, true, {}, {}},
        {"entered in error and superseded", true, true, false, true, QStringLiteral("Entered in error"),
         QStringLiteral(
             "This signed note was entered in error and superseded. The signed text below is preserved "
             "as a read-only historical reference and is excluded from active clinical history.")},
        {"entered in error", true, false, false, true, QStringLiteral("Entered in error"),
         QStringLiteral(
             "The signed text below is preserved as a read-only historical reference and is excluded "
             "from active clinical history.")},
        {"superseded", false, true, false, true, QStringLiteral("Superseded note"),
         QStringLiteral(
             "A newer signed note supersedes this version. The signed text below remains available as "
             "a read-only historical reference.")},
        {"invalid revision id", false, false, true, false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PatientSignedNoteSnapshot snapshot = signedSnapshot();
        snapshot.lifecycle = {c.enteredInError, c.superseded};
        // The flag and the status have to agree: the export rules refuse a note that is entered in
        // error in one and not in the other.
        if (c.enteredInError)
            snapshot.status = PatientNoteListStatus::enteredInError;
        if (c.appearance)
            snapshot.signatureAppearance =
                SignedSignatureAppearance::fromJson(signedSignatureAppearanceJson());
        // This is no identifier, so the preview is dead from the moment it opens, although the
        // workspace is live.
        if (!c.validIdentity)
            snapshot.revisionId = QStringLiteral("not a revision");
        PatientSignedNotePreviewDialogModel &model = openPreview(snapshot);
        EXPECT_EQ(screen->dialog->property("title").toString(), QStringLiteral("Preview signed note"));
        EXPECT_EQ(model.isCurrent(), c.validIdentity);
        // Exactly one of the two shows: the unavailable notice or the note's text.
        EXPECT_EQ(shown(kDeadPreview), !c.validIdentity);
        EXPECT_EQ(shown(QStringLiteral("signedNotePreviewText")), c.validIdentity);
        EXPECT_EQ(shown(kNotice), !c.title.isEmpty());
        EXPECT_EQ(text(QStringLiteral("signedNotePreviewLifecycleTitle")), c.title);
        EXPECT_EQ(text(QStringLiteral("signedNotePreviewLifecycleText")), c.notice);
        EXPECT_EQ(shown(QStringLiteral("signedNotePreviewSignature")), c.appearance && c.validIdentity);
        if (c.appearance && c.validIdentity) {
            // The frozen image itself, decoded and drawn, not its stand-in line.
            EXPECT_TRUE(shown(QStringLiteral("signatureImage")));
            EXPECT_FALSE(shown(QStringLiteral("signatureImageUnavailable")));
            // 1 is Image.Ready. The image may still be loading when the dialog has opened, so the
            // test waits for it.
            EXPECT_TRUE(spinUntil([this] {
                return screen->find(QStringLiteral("signatureImage"))->property("status").toInt() == 1;
            })) << "the image is ready";
        }
        for (const QString &control : {kPdf, kText, kCheckBox})
            EXPECT_EQ(enabled(control), c.validIdentity) << control.toStdString();
        EXPECT_TRUE(enabled(QStringLiteral("signedNotePreviewClose")));
        if (c.validIdentity)
            EXPECT_EQ(text(QStringLiteral("signedNotePreviewText")), signedSnapshot().content);
        else
            EXPECT_EQ(text(QStringLiteral("signedNotePreviewText")), QString()) << "no text once dead";
    }
}

TEST_F(SignedNoteDialogs, PreviewDownloadsOnceAtATimeAndReportsTheOutcome)
{
    openPreview(signedSnapshot());
    // Ticked before the download starts, so the true in downloads[0] shows that the choice reaches
    // the action.
    press(kCheckBox);
    EXPECT_TRUE(previewModel->includeDemographics());
    press(kPdf);
    press(kPdf);
    press(kText);
    ASSERT_EQ(downloads.size(), 1u) << "a second press is ignored while the first runs";
    EXPECT_EQ(downloads[0], std::make_pair(DownloadFormat::pdf, true));
    EXPECT_TRUE(shown(QStringLiteral("signedNotePreviewProgress")));
    for (const QString &control : {kPdf, kText, kCheckBox})
        EXPECT_FALSE(enabled(control)) << control.toStdString();
    // press() reaches the disabled box, so the unchanged value shows that the toggle itself is
    // refused and not just greyed out.
    press(kCheckBox);
    EXPECT_TRUE(previewModel->includeDemographics()) << "not changeable while a download runs";

    struct Case {
        const char *name;
        PreparedExportSaveStatus status;
        bool fail;
        QString message;
    };
    // A cancelled save is neither success nor failure and leaves no message. In the failed case
    // the status is not read, because the action throws before it returns saveResult.
    const Case cases[] = {
        {"saved", PreparedExportSaveStatus::saved, false, QStringLiteral("File saved.")},
        {"cancelled save", PreparedExportSaveStatus::cancelled, false, {}},
        {"failed", PreparedExportSaveStatus::saved, true,
         QStringLiteral("The download could not be prepared. Try again.")},
    };
    // The first case ends the PDF download that is already running; the other two start a text
    // download of their own. That gives the three entries counted at the end.
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!first)
            press(kText);
        first = false;
        saveResult.status = c.status;
        failDownload = c.fail;
        finishDownload();
        EXPECT_EQ(text(QStringLiteral("signedNotePreviewMessage")), c.message);
        EXPECT_EQ(shown(QStringLiteral("signedNotePreviewMessage")), !c.message.isEmpty());
        EXPECT_FALSE(shown(QStringLiteral("signedNotePreviewProgress")));
        // The controls come back after a failure as well, so the user can try again.
        EXPECT_TRUE(enabled(kPdf));
    }
    EXPECT_EQ(downloads.size(), 3u);
    EXPECT_EQ(downloads[1].first, DownloadFormat::text);
}

// The workspace closing turns the preview into a fixed notice for good, and
// the download it had started applies nothing.
TEST_F(SignedNoteDialogs, PreviewGoesDeadWhenTheWorkspaceCloses)
{
    openPreview(signedSnapshot());
    // This download is still waiting at the gate when the workspace closes on the next line.
    press(kPdf);
    live.set(false);
    screen->draw();
    EXPECT_TRUE(previewModel->stale());
    EXPECT_TRUE(shown(kDeadPreview));
    EXPECT_EQ(
        text(kDeadPreview),
        QStringLiteral("This note preview is no longer available. Close it and reopen the current note."));
    EXPECT_FALSE(shown(QStringLiteral("signedNotePreviewProgress")));
    EXPECT_FALSE(shown(QStringLiteral("signedNotePreviewText")));
    for (const QString &control : {kPdf, kText, kCheckBox})
        EXPECT_FALSE(enabled(control)) << control.toStdString();
    EXPECT_TRUE(enabled(QStringLiteral("signedNotePreviewClose")));

    // saveResult still says saved, so a result that was applied would show "File saved." here.
    finishDownload();
    EXPECT_EQ(text(QStringLiteral("signedNotePreviewMessage")), QString())
        << "the late result applies nothing";
    live.set(true);
    screen->draw();
    EXPECT_TRUE(shown(kDeadPreview)) << "stale is for good";
    // A live workspace does not revive this model: the press adds no second download.
    press(kPdf);
    EXPECT_EQ(downloads.size(), 1u);

    // Closing the dialog during a download abandons it too.
    live.set(true);
    openPreview(signedSnapshot());
    press(kText);
    // Disposing plays the part of the closing dialog. The result that arrives afterwards must
    // leave the model's message empty.
    previewModel->dispose();
    finishDownload();
    EXPECT_EQ(previewModel->message(), QString());
}

TEST_F(SignedNoteDialogs, PreviewReadsWellInEveryTheme)
{
    PatientSignedNoteSnapshot snapshot = signedSnapshot();
    // With the notice and the signature both set, the pictures include the parts that a plain note
    // does not show.
    snapshot.lifecycle.superseded = true;
    snapshot.signatureAppearance = SignedSignatureAppearance::fromJson(signedSignatureAppearanceJson());
    openPreview(snapshot);
    EXPECT_EQ(screen->dialog->property("width").toReal(), 1040);
    EXPECT_EQ(screen->dialog->property("height").toReal(), 868);
    screen->keepInFourThemes(QStringLiteral("signed-note-preview"));
    // The same open dialog, now stale, is kept a second time under another name.
    live.set(false);
    screen->keepInFourThemes(QStringLiteral("signed-note-preview-dead"));
}

// The note fills the dialog between its header and the demographics choice,
// which stays in view just above the downloads however long the note; a
// dialog too short for both scrolls the choice with the note. Either way
// the keyboard's cursor is followed through the text.
TEST_F(SignedNoteDialogs, PreviewKeepsTheChoiceAboveTheDownloadsAndScrollsTheNote)
{
    struct Case {
        const char *name;
        QSize window;
        int lines;
        bool choiceInView; // kept below the note, outside its scroll area
    };
    // Three lines fit the body without scrolling and 120 do not. At 480 by 360 there is no room to
    // keep the choice outside the note's scroll area, so the compact footer takes it.
    const Case cases[] = {
        {"short note, large window", {1100, 900}, 3, true},
        {"long note, large window", {1100, 900}, 120, true},
        {"long note, small window", {640, 520}, 120, true},
        {"long note, short window", {480, 360}, 120, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Resized before the preview opens, so that the dialog is laid out for this size from the
        // start.
        screen->window.resize(c.window);
        PatientSignedNoteSnapshot snapshot = signedSnapshot();
        QStringList lines;
        for (int line = 1; line <= c.lines; ++line)
            lines << QStringLiteral("Line %1 of the signed note.").arg(line);
        snapshot.content = lines.join(QLatin1Char('\n'));
        snapshot.signatureAppearance = SignedSignatureAppearance::fromJson(signedSignatureAppearanceJson());
        openPreview(snapshot);
        screen->draw();

        // Scene coordinates make items at different depths comparable. A missing item gives an
        // empty rectangle, which QRectF::contains does not accept, so the contains checks below
        // fail for it.
        const auto sceneRect = [this](const QString &name) {
            QQuickItem *item = screen->find(name);
            return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
        };
        auto *body =
            qobject_cast<QQuickItem *>(screen->dialog->property("bodyScrollView").value<QObject *>());
        ASSERT_NE(body, nullptr);
        const QRectF bodyRect = body->mapRectToScene(QRectF(0, 0, body->width(), body->height()));
        const QRectF choice = sceneRect(kCheckBox);
        const QRectF pdf = sceneRect(kPdf);
        // Half a pixel of slack on each side, for edges that fall between whole pixels.
        const QRectF dialogRect =
            sceneRect(QStringLiteral("signedNotePreviewPanel")).adjusted(-0.5, -0.5, 0.5, 0.5);
        EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(c.window)).contains(dialogRect)) << "fits the window";
        EXPECT_TRUE(dialogRect.contains(pdf)) << "the downloads are always in view";
        EXPECT_TRUE(enabled(kCheckBox));

        auto *flickable = body->property("flickable").value<QObject *>();
        ASSERT_NE(flickable, nullptr);
        const qreal contentHeight = flickable->property("contentHeight").toReal();
        // Checked both ways: the 120 lines must overflow the body and the three must not.
        EXPECT_EQ(contentHeight > body->height(), c.lines > 3) << "only a long note scrolls";
        if (c.choiceInView) {
            EXPECT_FALSE(screen->find(QStringLiteral("signedNotePreviewCompactFooter"))->isVisible());
            EXPECT_GE(choice.top(), bodyRect.bottom()) << "below the note, not inside it";
            EXPECT_LE(choice.bottom(), pdf.top());
            EXPECT_LT(pdf.top() - choice.bottom(), 3 * Theme::kSpacingLarge) << "just above the downloads";
            EXPECT_TRUE(dialogRect.contains(choice));
            // The note reaches down to the choice, even a short one.
            EXPECT_LT(choice.top() - bodyRect.bottom(), 2 * Theme::kSpacingLarge + 2);
        } else {
            EXPECT_TRUE(screen->find(QStringLiteral("signedNotePreviewCompactFooter"))->isVisible());
            // Here the choice scrolls with the note and may lie outside the visible body, so its
            // top is just bounded: at most one content height below the body's bottom edge.
            EXPECT_LE(choice.top(), bodyRect.bottom() + contentHeight) << "at the end of the note";
        }

        if (c.lines > 3) {
            // The keyboard at the end of the text brings it into view.
            QQuickItem *text = screen->find(QStringLiteral("signedNotePreviewText"));
            // An item gets active focus only within a window that has focus itself, so the window
            // is activated first.
            screen->window.requestActivate();
            text->forceActiveFocus(Qt::TabFocusReason);
            screen->draw();
            ASSERT_TRUE(text->hasActiveFocus());
            // The end of 120 lines lies below the visible part, so the view has to scroll for the
            // cursor to be seen.
            text->setProperty("cursorPosition", text->property("length"));
            screen->draw();
            const qreal scrolled = flickable->property("contentY").toReal();
            EXPECT_GT(scrolled, 0) << "the note scrolled to the cursor";
            // cursorRectangle is in the text item's own coordinates, and that item moves as the
            // note scrolls, so it is mapped to the scene like bodyRect.
            const QRectF cursor = text->mapRectToScene(text->property("cursorRectangle").toRectF());
            EXPECT_TRUE(bodyRect.adjusted(-1, -1, 1, 1).contains(cursor)) << "the cursor is in view";
        }
        // The name carries the window size alone, which is enough because each size has one long
        // case.
        if (c.lines > 3)
            screen->keepInFourThemes(
                QStringLiteral("signed-note-preview-%1x%2").arg(c.window.width()).arg(c.window.height()));
        previewModel->dispose();
    }
}

// --- Clinical exchange ---

TEST_F(SignedNoteDialogs, ExchangeShowsEachChannelByItsState)
{
    struct Case {
        const char *name;
        // No value means the status reply is held back, so the dialog is seen while its first
        // check is still running.
        std::optional<std::pair<std::string, std::string>> states;
        QStringList lines;
    };
    const Case cases[] = {
        {"no status yet",
         std::nullopt,
         {QStringLiteral("Checking FHIR availability…"), QStringLiteral("Checking C-CDA availability…")}},
        {"ready and preparing",
         std::make_pair("ready", "preparing"),
         {QStringLiteral("Preview FHIR document"), QStringLiteral("C-CDA export is being prepared.")}},
        {"retry and unavailable",
         std::make_pair("retry_available", "unavailable"),
         {QStringLiteral("Prepare FHIR export"),
          QStringLiteral("C-CDA: Clinical exchange is not available for this signed note.")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own gateway, so a reply of the previous case cannot be taken for this
        // one.
        gateway = std::make_shared<ScriptedExchangeGateway>();
        // The held reply says ready for both channels, yet the dialog must go on showing that it
        // is checking until the reply is released.
        if (c.states)
            gateway->script.push_back(
                ScriptedReply::answer(exchangeStatus(c.states->first, c.states->second)));
        else
            gateway->script.push_back(ScriptedReply::answer(exchangeStatus("ready", "ready")).held());
        openExchange();
        screen->draw();
        EXPECT_EQ(screen->dialog->property("title").toString(), QStringLiteral("Clinical exchange"));
        EXPECT_EQ(channelLines(), c.lines);
        EXPECT_EQ(shown(QStringLiteral("signedExchangeProgress")), !c.states.has_value());
        EXPECT_EQ(enabled(QStringLiteral("signedExchangeCheckStatus")), c.states.has_value())
            << "disabled while a check runs";
        EXPECT_FALSE(shown(QStringLiteral("signedExchangeDownload")));
        if (c.states && c.states->first == "retry_available")
            screen->keepInFourThemes(QStringLiteral("signed-exchange-channels"));
        // Frees the held reply of the first case before the next one replaces the gateway and the
        // controller.
        gateway->release();
    }
}

// Opens a C-CDA document, then starts a status check and sees the document and its download button
// go at once, before the check has an answer.
TEST_F(SignedNoteDialogs, ExchangePreviewsADocumentAndCheckingStatusRemovesIt)
{
    // Meant for the check that openExchange starts; the document reply is added afterwards, for
    // the press.
    gateway->script.push_back(ScriptedReply::answer(exchangeStatus("ready", "ready")));
    openExchange();
    gateway->script.push_back(ScriptedReply::document(Format::ccda));
    press(QStringLiteral("signedExchangePreview-ccda"));
    EXPECT_EQ(text(QStringLiteral("signedExchangePreviewHeading")), QStringLiteral("Preview C-CDA document"));
    EXPECT_EQ(text(QStringLiteral("signed-exchange-preview")),
              QString::fromUtf8(documentBytes(Format::ccda)));
    EXPECT_TRUE(
        screen->find(QStringLiteral("signed-exchange-preview"))->property("selectByKeyboard").toBool());
    EXPECT_EQ(text(QStringLiteral("signedExchangeDownload")), QStringLiteral("Download as C-CDA XML"));
    EXPECT_TRUE(enabled(QStringLiteral("signedExchangeDownload")));
    screen->keepInFourThemes(QStringLiteral("signed-exchange-preview"));

    // Held, so the next checks look at the dialog while the status check is still running.
    gateway->script.push_back(ScriptedReply::answer(exchangeStatus("ready", "ready")).held());
    press(QStringLiteral("signedExchangeCheckStatus"));
    EXPECT_FALSE(shown(QStringLiteral("signed-exchange-preview")));
    EXPECT_FALSE(shown(QStringLiteral("signedExchangeDownload")));
    EXPECT_FALSE(enabled(QStringLiteral("signedExchangePreview-fhir"))) << "disabled while a check runs";
    gateway->release();
    screen->draw();
    EXPECT_TRUE(enabled(QStringLiteral("signedExchangePreview-fhir")));
}

// Covers two ways an exchange ends. When the workspace closes, the dialog stays open with a notice
// and its close button; when the user closes the dialog, the controller is invalidated and its
// poll stops.
TEST_F(SignedNoteDialogs, ExchangeGoesDeadWhenTheWorkspaceClosesAndClosingInvalidates)
{
    const QString kChanged =
        QStringLiteral("This signed note or clinical session has changed. Close Clinical "
                       "exchange and open the current note again.");
    gateway->script.push_back(ScriptedReply::answer(exchangeStatus("ready", "ready")));
    openExchange();
    // The held document is still on its way when the workspace closes, so the progress line has to
    // go although no reply arrived.
    gateway->script.push_back(ScriptedReply::document(Format::fhir).held());
    press(QStringLiteral("signedExchangePreview-fhir"));
    live.set(false);
    screen->draw();
    EXPECT_TRUE(shown(QStringLiteral("signedExchangeInvalidated")));
    EXPECT_EQ(text(QStringLiteral("signedExchangeInvalidated")), kChanged);
    EXPECT_FALSE(shown(QStringLiteral("signedExchangeCheckStatus")));
    EXPECT_FALSE(shown(QStringLiteral("signedExchangeProgress")));
    EXPECT_FALSE(shown(QStringLiteral("signed-exchange-preview")));
    EXPECT_TRUE(enabled(QStringLiteral("signedExchangeClose")));
    screen->keepInFourThemes(QStringLiteral("signed-exchange-dead"));

    live.set(true);
    gateway = std::make_shared<ScriptedExchangeGateway>();
    // With channels still being prepared the controller schedules another status check by itself,
    // which gives closing the dialog something to stop.
    gateway->script.push_back(ScriptedReply::answer(exchangeStatus("preparing", "preparing")));
    PatientSignedNoteExchangeController &opened = openExchange();
    ASSERT_TRUE(opened.isPollScheduled());
    press(QStringLiteral("signedExchangeClose"));
    EXPECT_TRUE(opened.invalidated());
    EXPECT_FALSE(opened.isPollScheduled());
    QObject *dialog = screen->dialog;
    EXPECT_TRUE(spinUntil([dialog] { return !dialog->property("visible").toBool(); }))
        << "closes once its exit transition ends";
}

} // namespace
} // namespace np::test
