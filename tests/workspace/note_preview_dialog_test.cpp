// The note preview dialog, drawn offscreen over a real export controller of a
// clinician signed in through the hosted flow, against the contract backend;
// saved files go to a real folder. And the blocks its text is shown in.

#include "tests/workspace/workspace_gateway_fixture.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include "app/exports/export_service.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/note_export_controller.h"
#include "app/workspace/note_preview_dialog_model.h"
#include "app/workspace/preview_text_blocks_model.h"
#include "foundation/spawn.h"
#include "platform/file_opener.h"
#include "platform/save_file_dialog.h"
#include "platform/standard_application_support_directory.h"
#include "tests/support/contract_fault.h"
#include "tests/support/signature_documents.h"

#include <QQmlComponent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Tests first the model that cuts a preview text into blocks, driven directly, then the QML dialog
// that shows those blocks. The fixture builds a gateway, a draft controller, an export service and
// a test window in SetUp. A test makes an export controller, loads it against the backend's export
// route, opens the dialog over it, and then presses and reads items by name. Requests run
// asynchronously, so tests spin the event loop until a state is reached and redraw before looking.
// The draft is shared by a test's controllers, and signing it lasts for the rest of that test.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;
using Format = CanonicalExportFormat;

// --- The blocks of a preview text ---------------------------------------------------

QStringList blockTexts(const PreviewTextBlocksModel &model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.data(model.index(row), PreviewTextBlocksModel::TextRole).toString();
    return texts;
}

// One flag per block: false where a paragraph starts, true where a block carries on the paragraph
// of the block before it.
QList<bool> continuations(const PreviewTextBlocksModel &model)
{
    QList<bool> flags;
    for (int row = 0; row < model.rowCount(); ++row)
        flags << model.data(model.index(row), PreviewTextBlocksModel::ContinuationRole).toBool();
    return flags;
}

// A line holding just spaces or tabs counts as blank, so "\n \n\t\n\n" gives no blocks at all, and
// a run of blank lines separates two paragraphs like a single one. CRLF and lone CR both come out
// as \n inside a block, while spaces at the start of a line stay.
TEST(PreviewTextBlocks, SplitsTheTextIntoParagraphsAtBlankLines)
{
    struct Case {
        const char *name;
        QString text;
        QStringList blocks;
    };
    const Case cases[] = {
        {"empty", QString(), {}},
        {"only blank lines", QStringLiteral("\n \n\t\n\n"), {}},
        {"one line", QStringLiteral("Cough"), {QStringLiteral("Cough")}},
        {"paragraphs",
         QStringLiteral("Progress note\nCough.\n\nPlan\nRest."),
         {QStringLiteral("Progress note\nCough."), QStringLiteral("Plan\nRest.")}},
        {"runs of blank lines, at the ends too",
         QStringLiteral("\n\nA\n\n \n\nB\n\n"),
         {QStringLiteral("A"), QStringLiteral("B")}},
        {"CRLF line ends",
         QStringLiteral("One\r\ntwo\r\n\r\nThree\r\n"),
         {QStringLiteral("One\ntwo"), QStringLiteral("Three")}},
        {"lone CR line ends", QStringLiteral("A\rB\r\rC"), {QStringLiteral("A\nB"), QStringLiteral("C")}},
        {"indentation is kept",
         QStringLiteral("{\n  \"resourceType\": \"Bundle\"\n}"),
         {QStringLiteral("{\n  \"resourceType\": \"Bundle\"\n}")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PreviewTextBlocksModel model;
        model.setText(c.text);
        EXPECT_EQ(blockTexts(model), c.blocks);
        // The expected list is as long as the block list, so this also checks that the model
        // answers the role for every row.
        EXPECT_EQ(continuations(model), QList<bool>(c.blocks.size(), false)) << "each one a paragraph";
    }
}

// A long run of lines, or one long line, is cut without losing a character,
// and the pieces read as one paragraph.
TEST(PreviewTextBlocks, CutsLongRunsIntoGroupsThatKeepEveryCharacter)
{
    // The lines are indented so that a cut which trimmed its pieces would show up when they are
    // joined again.
    QStringList lines;
    for (int line = 0; line < 95; ++line)
        lines << QStringLiteral("  \"line\": %1,").arg(line);
    // 2000 times "word " is 10000 characters, and trimming the last space leaves 9999: 4000 + 4000
    // + 1999. Since 4000 is a multiple of 5, a cut there falls right after a space.
    const QString words = QStringLiteral("word ").repeated(2000).trimmed();
    // With no space to cut at, the pieces are simply filled to the limit: 4000 + 4000 + 1000 =
    // 9000.
    const QString unbroken(9000, QLatin1Char('x'));
    struct Case {
        const char *name;
        QString text;
        // Counted in lines when the joiner is a newline, and in characters when it is empty.
        QList<qsizetype> sizes;
        // What the cut took out between two pieces. A cut between lines drops the newline there,
        // so joining must put it back; a cut inside a line drops nothing.
        QString joiner;
    };
    const Case cases[] = {
        {"95 lines", lines.join(QLatin1Char('\n')), {40, 40, 15}, QStringLiteral("\n")},
        {"a line of words", words, {4000, 4000, 1999}, QString()},
        {"a line without a space", unbroken, {4000, 4000, 1000}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PreviewTextBlocksModel model;
        model.setText(c.text);
        const QStringList blocks = blockTexts(model);
        QList<qsizetype> sizes;
        // A block of 40 lines has 39 newlines in it, hence the + 1.
        for (const QString &block : blocks)
            sizes << (c.joiner.isEmpty() ? block.size() : block.count(QLatin1Char('\n')) + 1);
        EXPECT_EQ(sizes, c.sizes);
        // Rebuilding the exact input proves that no character was lost, doubled or trimmed at a
        // cut.
        EXPECT_EQ(blocks.join(c.joiner), c.text);
        // Each case gives three blocks, and just the first starts a paragraph, which lets the view
        // leave out a paragraph gap before the other two.
        EXPECT_EQ(continuations(model), (QList<bool>{false, true, true}));
    }
    PreviewTextBlocksModel model;
    model.setText(words);
    // The third piece is left out because it ends with the text itself, whose last space was
    // trimmed away.
    for (const QString &block : blockTexts(model).mid(0, 2))
        EXPECT_TRUE(block.endsWith(QLatin1Char(' '))) << "cut between words";
}

TEST(PreviewTextBlocks, ClearingShowsNothingAndSaysSo)
{
    PreviewTextBlocksModel model;
    // Created before the first setText, so that it sees the change from nothing to two blocks as
    // well.
    QSignalSpy count(&model, &PreviewTextBlocksModel::countChanged);
    model.setText(QStringLiteral("A\n\nB"));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(model.hasText());
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.hasText());
    // One signal for the text set and one for the clearing, not one per block.
    EXPECT_EQ(count.size(), 2);
    // Row 0 is gone by now, so the index is invalid and the model must answer with an empty
    // QVariant instead of reading past its blocks.
    EXPECT_FALSE(model.data(model.index(0), PreviewTextBlocksModel::TextRole).isValid());
}

// --- The dialog -------------------------------------------------------------------------

const QString kExportsRoute = QStringLiteral("/api/v2/notes/{noteId}/workspace/exports");

// The order matters: tests take 0 as PDF, 1 as text and 2 as the exchange file, and mid(0, 2) as
// the two downloads of a note. The common prefix "notePreviewDownload" is cut off in
// shownButtons().
const QStringList kButtons{
    QStringLiteral("notePreviewDownloadPdf"),
    QStringLiteral("notePreviewDownloadText"),
    QStringLiteral("notePreviewDownloadExchange"),
};

// A draft controller whose draft has been loaded, as a load leaves it.
class LoadedDraftController : public CanonicalDraftController {
public:
    using CanonicalDraftController::adoptWorkspace;
    using CanonicalDraftController::CanonicalDraftController;
};

// What a server renders of the note in each format.
QByteArray contentIn(const std::string &format)
{
    // The PDF is the one content here that is no text; it is asked for by a download and not shown
    // as blocks.
    if (format == "pdf")
        return pdfBytes(64);
    if (format == "fhir")
        return QByteArrayLiteral("{\n  \"resourceType\": \"Bundle\",\n  \"type\": \"document\"\n}");
    if (format == "ccda")
        return QByteArrayLiteral("<?xml version=\"1.0\"?>\n<ClinicalDocument>\n</ClinicalDocument>");
    // Serves both "preview" and "txt". Its one blank line makes two paragraphs, which is where the
    // row count of 2 in the later tests comes from.
    return QByteArrayLiteral("Progress note\nCough for three days.\n\nPlan\nRest and fluids.");
}

// Owns everything a dialog test needs. Controllers hold references to the draft controller, and
// the dialog points at a controller, so teardown runs from the screen inwards.
class NotePreviewDialog : public WorkspaceGatewayTest {
public:
    // Every export in the format asked for, of the version asked for.
    static ContractReply exportReply(const Json &body)
    {
        const std::string format = body["format"];
        std::optional<Json> artifact;
        // Reading a missing key of a const json object is not allowed, so optional keys are looked
        // up first. A key that was not sent stays nullopt, which keeps "not asked" apart from
        // "asked with false".
        if (body.contains("artifact"))
            artifact = body["artifact"];
        std::optional<bool> includeIdentifiers;
        if (body.contains("includeIdentifiers"))
            includeIdentifiers = body["includeIdentifiers"].get<bool>();
        return ContractReply::json(
            200, noteExportJson(format, contentIn(format), body["workspace"], artifact, includeIdentifiers));
    }

    void SetUp() override
    {
        WorkspaceGatewayTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so without this check the
        // rest would go on building. The members below then stay null, which TearDown allows for.
        if (IsSkipped())
            return;
        // Every export in the format asked for, of the version asked for.
        backend.route("POST", kExportsRoute, [this](const ContractRequest &request) {
            // The reply is built from the request's own body, so one route serves previews and
            // downloads in each format without setup per test.
            return answer([&request] { return exportReply(bodyOf(request)); })(request);
        });
        signInClinician();
        gateway = makeGateway();
        draftController = std::make_unique<LoadedDraftController>(gateway, kNote);
        // Must come before any export controller is made, because exportController() dereferences
        // the draft controller's current workspace.
        draftController->adoptWorkspace(draftRecord());

        // Starts from the desktop platform and swaps out the save path picker alone, so the rest
        // of the saving is the real code and no system dialog opens during a test.
        ExportService::Platform platform = ExportService::desktopPlatform(opener, unusedDialog, support);
        platform.pickSavePath = [this](SaveFileRequest request) -> QCoro::Task<std::optional<QString>> {
            // The counter gives each save a name of its own: a first save with the extension "pdf"
            // goes to note-1.pdf, a second with "txt" to note-2.txt, so no save meets an earlier
            // file.
            std::optional<QString> chosen =
                folder.filePath(QStringLiteral("note-%1.%2").arg(++saves).arg(request.extension));
            co_return chosen;
        };
        exportService = std::make_shared<ExportService>(ExportService::prepared(platform));

        screen = std::make_unique<WorkspaceScreen>();
        screen->window.resize(1100, 900);
    }

    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp, when no screen was made.
        if (screen)
            screen->close();
        // The window goes before the controllers, since a dialog in it still points at one of
        // them.
        screen.reset();
        // Lets go of requests a test left held, for instance when an assertion ended it between
        // the hold and its release.
        backend.releaseHeld();
        // Controllers are disposed while the gateway and the draft controller they refer to are
        // still alive, and destroyed only after that.
        for (const auto &controller : controllers)
            controller->dispose();
        controllers.clear();
        WorkspaceGatewayTest::TearDown();
    }

    void signTheDraft()
    {
        // Several cases of one test call this on the same draft; after the first call there is
        // nothing left to sign.
        if (draftRecord().status() == QStringLiteral("final"))
            return;
        // Changes the shared draft document, so draftRecord() gives the signed note from here on.
        // Export controllers take the workspace when they are made, so sign first and call
        // loaded() afterwards.
        draft = signedDraftDocument(draft);
        // Gives the signature a drawn image, for the case that expects the signature to be shown
        // in the preview.
        draft["signatureAppearance"]["image"] = storedSignatureImageJson(drawnSignaturePng(), 600, 200);
        draftController->adoptWorkspace(draftRecord());
    }

    CanonicalNoteExportController &exportController(Format format = Format::preview)
    {
        // Stays empty for the note's own formats; an exchange format needs the artifact it is to
        // export.
        std::optional<CanonicalExchangeArtifact> artifact;
        if (isExchangeFormat(format))
            artifact = CanonicalExchangeArtifact::fromJson(exchangeArtifactJson());
        // The vector holds pointers, so the reference returned stays good when a later call makes
        // the vector grow. A controller is bound to the workspace of this moment, and a version
        // adopted later makes its preview out of date.
        controllers.push_back(std::make_unique<CanonicalNoteExportController>(
            std::move(artifact), exportService, *draftController, gateway, *draftController->workspace(),
            format, [this] { return routeShowsNote; }));
        return *controllers.back();
    }

    // The controller's first preview, as the route starts it.
    CanonicalNoteExportController &loaded(Format format = Format::preview)
    {
        CanonicalNoteExportController &controller = exportController(format);
        spawn(controller.loadPreview());
        // Waits for the request to end, not for it to succeed: the cases with a failed or refused
        // load come through here too. Do not use this while the backend holds the request, as the
        // controller would stay busy.
        EXPECT_TRUE(spinUntil([&controller] { return !controller.isBusy(); }));
        return controller;
    }

    // The dialog over `controller`, open in the test window as the navigator would show it.
    QObject *openDialog(CanonicalNoteExportController &controller)
    {
        // A test may open several dialogs in turn; the one before is closed first so that lookups
        // by name find items of the new one.
        screen->close();
        QQmlComponent component(
            &screen->engine,
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Workspace/CanonicalNotePreviewDialog.qml")));
        // EXPECT and not ASSERT, because ASSERT can be used only in functions that return void.
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The properties are set during creation, so bindings see the controller from their first
        // evaluation. A popup made from C++ has no visual parent of its own and needs an item of
        // the window to open in.
        QObject *dialog = component.createWithInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(&controller)},
             {QStringLiteral("parent"), QVariant::fromValue(screen->window.contentItem())}});
        EXPECT_NE(dialog, nullptr) << component.errorString().toStdString();
        // view() reads the dialog from here, so this has to be set before a test asks for the view
        // model.
        screen->dialog = dialog;
        QMetaObject::invokeMethod(dialog, "open");
        // "opened" turns true once the enter transition has finished, whereas "visible" is already
        // true while it runs.
        EXPECT_TRUE(spinUntil([dialog] { return dialog->property("opened").toBool(); }));
        screen->draw();
        return dialog;
    }

    // Null while no dialog is set. Tests dereference it directly, so they call openDialog() first.
    CanonicalNotePreviewDialogModel *view() const
    {
        return screen->dialog
                   ? qvariant_cast<CanonicalNotePreviewDialogModel *>(screen->dialog->property("viewModel"))
                   : nullptr;
    }
    bool shown(const QString &name) const { return screen->shown(name); }
    QString text(const QString &name) const { return screen->text(name); }
    bool enabled(const QString &name) const
    {
        const QQuickItem *item = screen->find(name);
        // An item that is not found reads as disabled, so a test that expects "disabled" should
        // also check elsewhere that the item is there.
        return item && item->isEnabled();
    }
    void press(const QString &name)
    {
        QQuickItem *item = screen->find(name);
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_NE(item, nullptr) << name.toStdString();
        QMetaObject::invokeMethod(item, "press");
    }
    QQuickItem *checkBox() const
    {
        return screen->find(QStringLiteral("canonical-export-include-demographics"));
    }
    void toggleCheckBox()
    {
        // Goes through the item's own toggle as a user would, instead of setting "checked", so a
        // disabled box can be seen to keep its state.
        QMetaObject::invokeMethod(checkBox(), "userToggle");
        QCoreApplication::processEvents();
    }
    QStringList shownButtons() const
    {
        QStringList names;
        // Gives entries such as "Pdf=Download as PDF", so one comparison covers which buttons are
        // shown, their order and their labels.
        for (const QString &name : kButtons) {
            if (shown(name))
                names << name.mid(QStringLiteral("notePreviewDownload").size()) + QLatin1Char('=')
                             + text(name);
        }
        return names;
    }
    QList<Json> exportRequests() const
    {
        QList<Json> bodies;
        // Requests answered by a fault count too: a failed load and its repeat make two entries.
        for (const auto &request : workspaceRequestsTo("POST", kExportsPath))
            bodies << bodyOf(request);
        return bodies;
    }
    // The blocks shown, joined as the text they came from.
    QString shownText() const
    {
        CanonicalNotePreviewDialogModel *model = view();
        // Joining with one blank line gives back the source only where paragraphs are one blank
        // line apart and no block was cut, which holds for the texts of contentIn().
        return model ? blockTexts(*model->blocks()).join(QStringLiteral("\n\n")) : QString();
    }

    std::shared_ptr<SessionCanonicalWorkspaceGateway> gateway;
    std::unique_ptr<LoadedDraftController> draftController;
    std::vector<std::unique_ptr<CanonicalNoteExportController>> controllers;
    bool routeShowsNote = true;

    // Declared ahead of the support directory, whose path is made from it; members are initialised
    // in the order they are declared.
    QTemporaryDir folder;
    StandardApplicationSupportDirectory support{folder.filePath(QStringLiteral("support"))};
    DesktopFileOpener opener;
    // Fills the dialog parameter of desktopPlatform(); SetUp replaces the picker, so it is not
    // asked for a path.
    class Unused final : public SaveFileDialog {
        QCoro::Task<std::optional<QString>> pickSavePath(SaveFileRequest) override { co_return std::nullopt; }
    } unusedDialog;
    int saves = 0;
    std::shared_ptr<ExportService> exportService;
    std::unique_ptr<WorkspaceScreen> screen;
};

// What each kind of preview shows once loaded, and what it shows when it
// cannot show the preview.
TEST_F(NotePreviewDialog, ShowsTheTitleBodyAndDownloadsOfEachPreview)
{
    const QString kStale = QStringLiteral("This saved note or clinical session has changed. Close the "
                                          "preview and open the current note again.");
    const QStringList draftButtons{QStringLiteral("Pdf=Download as PDF"),
                                   QStringLiteral("Text=Download as text draft")};
    using Reach = std::function<CanonicalNoteExportController &()>;
    struct Case {
        const char *name;
        // A function and not a controller, because the table is built before the loop starts.
        // Signing or injecting a fault while building it would affect the cases that run earlier.
        Reach reach;
        const char *title;
        const char *body;
        QString unavailable;
        QStringList buttons;
        bool downloadsEnabled;
        bool checkBox;
        bool signature;
        bool monospace;
    };
    // The signed cases come last: a note once signed stays signed.
    const Case cases[] = {
        {"draft note",
         [this]() -> CanonicalNoteExportController & { return loaded(); },
         "Preview draft",
         "notePreviewBlocks",
         {},
         draftButtons,
         true,
         true,
         false,
         false},
        {"failed load",
         [this]() -> CanonicalNoteExportController & {
             // The fault takes the place of the route's normal answer. loaded() waits for the
             // request to end, so clearing the fault afterwards cannot come too early, and the
             // next case is answered normally again.
             backend.injectFault("POST", kExportsRoute,
                                 ContractFault::answer(ContractReply::json(500, {{"error", "INTERNAL"}})));
             CanonicalNoteExportController &controller = loaded();
             backend.clearFaults();
             return controller;
         },
         "Preview draft",
         "notePreviewTryAgain",
         {},
         draftButtons,
         false,
         true,
         false,
         false},
        {"stale note",
         [this]() -> CanonicalNoteExportController & {
             CanonicalNoteExportController &controller = loaded();
             // Invalidated after a good load and before the dialog opens: the dialog must not show
             // the text, although a preview had been loaded.
             controller.invalidate();
             return controller;
         },
         "Note preview unavailable", "notePreviewUnavailable", kStale, draftButtons, false, true, false,
         false},
        {"signed note",
         [this]() -> CanonicalNoteExportController & {
             signTheDraft();
             return loaded();
         },
         "Preview signed note",
         "notePreviewBlocks",
         {},
         {QStringLiteral("Pdf=Download as PDF"), QStringLiteral("Text=Download as text")},
         true,
         true,
         true,
         false},
        {"FHIR document",
         [this]() -> CanonicalNoteExportController & {
             signTheDraft();
             return loaded(Format::fhir);
         },
         "Preview FHIR document",
         "notePreviewBlocks",
         {},
         {QStringLiteral("Exchange=Download as FHIR JSON")},
         true,
         false,
         false,
         true},
        {"C-CDA document",
         [this]() -> CanonicalNoteExportController & {
             signTheDraft();
             return loaded(Format::ccda);
         },
         "Preview C-CDA document",
         "notePreviewBlocks",
         {},
         {QStringLiteral("Exchange=Download as C-CDA XML")},
         true,
         false,
         false,
         true},
        {"changed exchange document",
         [this]() -> CanonicalNoteExportController & {
             signTheDraft();
             // A 409 with this error is final, so the dialog turns unavailable, while the 500 of
             // the earlier case offers to try again.
             backend.injectFault(
                 "POST", kExportsRoute,
                 ContractFault::answer(ContractReply::json(409, {{"error", "CANONICAL_EXCHANGE_CHANGED"}})));
             CanonicalNoteExportController &controller = loaded(Format::fhir);
             backend.clearFaults();
             return controller;
         },
         "Note preview unavailable",
         "notePreviewUnavailable",
         QStringLiteral(
             "This exchange file has changed. Close this preview and check export availability again."),
         {QStringLiteral("Exchange=Download as FHIR JSON")},
         false,
         false,
         false,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CanonicalNoteExportController &controller = c.reach();
        openDialog(controller);

        EXPECT_EQ(text(QStringLiteral("notePreviewTitle")), QString::fromUtf8(c.title));
        // Checks all four bodies, so exactly the expected one is visible and none of the others is
        // left beside it.
        for (const char *body :
             {"notePreviewBlocks", "notePreviewTryAgain", "notePreviewLoading", "notePreviewUnavailable"})
            EXPECT_EQ(shown(QString::fromUtf8(body)), qstrcmp(body, c.body) == 0) << body;
        if (!c.unavailable.isEmpty()) {
            EXPECT_EQ(text(QStringLiteral("notePreviewUnavailable")), c.unavailable);
        }
        EXPECT_EQ(shownButtons(), c.buttons);
        for (const QString &button : kButtons) {
            // Hidden buttons are passed over; which ones are shown was settled by the line above.
            if (shown(button)) {
                EXPECT_EQ(enabled(button), c.downloadsEnabled) << button.toStdString();
            }
        }
        EXPECT_EQ(checkBox()->isVisible(), c.checkBox);
        EXPECT_EQ(shown(QStringLiteral("notePreviewSignature")), c.signature);
        EXPECT_EQ(view()->monospace(), c.monospace);
        EXPECT_FALSE(shown(QStringLiteral("notePreviewProgress")));
        EXPECT_TRUE(enabled(QStringLiteral("notePreviewClose")));
        if (qstrcmp(c.body, "notePreviewBlocks") == 0) {
            // The expected text is picked by the controller's own format name. "preview" has no
            // branch in contentIn() and so gets the progress note.
            EXPECT_EQ(shownText(), QString::fromUtf8(contentIn(
                                       exportFormatName(controller.previewFormat()).toStdString())));
        } else {
            // Whatever replaces the text must also empty the model, not just hide the list.
            EXPECT_EQ(view()->blocks()->rowCount(), 0);
        }
        // The case name becomes part of the kept name, with spaces as dashes: "draft note" gives
        // note-preview-draft-note.
        screen->keepInFourThemes(QStringLiteral("note-preview-")
                                 + QString::fromUtf8(c.name).replace(' ', '-'));
    }
}

// A sign-out while the dialog is open takes the preview away.
TEST_F(NotePreviewDialog, TurnsUnavailableWhenTheSessionEnds)
{
    CanonicalNoteExportController &note = loaded();
    openDialog(note);
    // Makes sure the preview was there, so that its absence below is owed to the sign-out.
    ASSERT_TRUE(shown(QStringLiteral("notePreviewBlocks")));
    authState().logout();
    settle();
    screen->draw();
    EXPECT_EQ(text(QStringLiteral("notePreviewTitle")), QStringLiteral("Note preview unavailable"));
    EXPECT_TRUE(shown(QStringLiteral("notePreviewUnavailable")));
    EXPECT_EQ(view()->blocks()->rowCount(), 0);
    EXPECT_FALSE(enabled(kButtons[0]));
    EXPECT_FALSE(checkBox()->isEnabled());
}

// While the first preview loads nothing can be downloaded; a failed load
// offers the load again with the controller's message.
TEST_F(NotePreviewDialog, LoadsThePreviewAndOffersItAgainAfterAFailure)
{
    // Made without loaded(), which would wait for a request that is held on purpose.
    CanonicalNoteExportController &controller = exportController();
    backend.injectFault("POST", kExportsRoute, ContractFault::hold());
    spawn(controller.loadPreview());
    // The request has reached the backend and stays there, so the loading state cannot pass before
    // the dialog is looked at.
    ASSERT_TRUE(backend.waitForHeld(1));
    openDialog(controller);

    EXPECT_TRUE(shown(QStringLiteral("notePreviewLoading")));
    EXPECT_EQ(text(QStringLiteral("notePreviewLoading")), QStringLiteral("Preparing note preview…"));
    EXPECT_TRUE(shown(QStringLiteral("notePreviewProgress")));
    EXPECT_FALSE(enabled(kButtons[0]));
    EXPECT_FALSE(enabled(kButtons[1]));
    EXPECT_FALSE(checkBox()->isEnabled());
    screen->keepInFourThemes(QStringLiteral("note-preview-loading"));

    // Cleared before the release, so that the repeated load further down is not held as well. The
    // request already held waits for releaseHeld(), which answers it with the 500.
    backend.clearFaults();
    backend.releaseHeld(ContractReply::json(500, {{"error", "INTERNAL"}}));
    ASSERT_TRUE(spinUntil([&controller] { return !controller.isBusy(); }));
    screen->draw();
    EXPECT_TRUE(shown(QStringLiteral("notePreviewTryAgain")));
    EXPECT_EQ(text(QStringLiteral("notePreviewStatus")),
              QStringLiteral("The preview could not be loaded. Try again."));

    press(QStringLiteral("notePreviewTryAgain"));
    // Not being busy is not enough, since that is also true before the new load begins; the
    // preview is null until it succeeds.
    ASSERT_TRUE(spinUntil([&controller] { return controller.preview() != nullptr && !controller.isBusy(); }));
    screen->draw();
    EXPECT_TRUE(shown(QStringLiteral("notePreviewBlocks")));
    EXPECT_FALSE(shown(QStringLiteral("notePreviewStatus")));
    // One failed load and one repeat: opening the dialog sent no request of its own.
    EXPECT_EQ(exportRequests().size(), 2);
}

// The demographics choice starts unchecked at every opening, is locked while
// a request runs, and goes with both of the note's downloads; an exchange
// download asks for its own format alone.
TEST_F(NotePreviewDialog, DownloadsAskForTheirFormatWithTheDemographicsChoice)
{
    CanonicalNoteExportController &controller = loaded();
    QObject *dialog = openDialog(controller);
    EXPECT_FALSE(checkBox()->property("checked").toBool());
    // Ticked before the PDF is asked for, so that request must carry true.
    toggleCheckBox();
    EXPECT_TRUE(view()->includeDemographics());

    backend.injectFault("POST", kExportsRoute, ContractFault::hold());
    press(kButtons[0]);
    ASSERT_TRUE(backend.waitForHeld(1));
    screen->draw();
    EXPECT_TRUE(shown(QStringLiteral("notePreviewProgress")));
    EXPECT_TRUE(shown(QStringLiteral("notePreviewBlocks"))) << "the preview stays while a download runs";
    for (const QString &button : kButtons.mid(0, 2))
        EXPECT_FALSE(enabled(button)) << button.toStdString();
    EXPECT_FALSE(checkBox()->isEnabled());
    // A toggle on the locked box must change nothing, or the choice shown would differ from the
    // one already sent.
    toggleCheckBox();
    EXPECT_TRUE(view()->includeDemographics()) << "locked while busy";
    backend.clearFaults();
    // Without a reply of its own the held request gets the route's normal answer, so the download
    // completes and is saved.
    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([&controller] { return !controller.isBusy(); }));
    screen->draw();
    EXPECT_EQ(text(QStringLiteral("notePreviewStatus")),
              QStringLiteral("File saved to %1.").arg(QDir::toNativeSeparators(folder.path())));

    // Unticked again, so the text download must send an explicit false and not leave the key out.
    toggleCheckBox();
    press(kButtons[1]);
    ASSERT_TRUE(
        spinUntil([this, &controller] { return !controller.isBusy() && exportRequests().size() == 3; }));

    // Closed and shown again: unchecked.
    toggleCheckBox();
    // Ticked once more, as otherwise the unchecked box after reopening would prove nothing.
    ASSERT_TRUE(view()->includeDemographics());
    QMetaObject::invokeMethod(dialog, "close");
    ASSERT_TRUE(spinUntil([dialog] { return !dialog->property("visible").toBool(); }));
    // The same dialog object is opened again, so the reset has to happen on opening and cannot
    // come from a new object's defaults.
    QMetaObject::invokeMethod(dialog, "open");
    ASSERT_TRUE(spinUntil([dialog] { return dialog->property("opened").toBool(); }));
    EXPECT_FALSE(view()->includeDemographics());
    EXPECT_FALSE(checkBox()->property("checked").toBool());

    // The exchange document is loaded from a signed note, and the controller takes the workspace
    // as it is made, so signing comes first.
    signTheDraft();
    CanonicalNoteExportController &exchange = loaded(Format::ccda);
    openDialog(exchange);
    press(kButtons[2]);
    ASSERT_TRUE(spinUntil([&exchange] { return !exchange.isBusy(); }));

    const QList<Json> bodies = exportRequests();
    struct Asked {
        std::string format;
        std::optional<bool> includeIdentifiers;
    };
    // In order of sending: the first preview, the PDF with the box ticked, the text with it
    // unticked, then C-CDA twice, once for its preview and once for its download. Previews and
    // exchange requests leave includeIdentifiers out.
    const std::vector<Asked> asked{{"preview", std::nullopt},
                                   {"pdf", true},
                                   {"txt", false},
                                   {"ccda", std::nullopt},
                                   {"ccda", std::nullopt}};
    // An ASSERT, because the loop below reads bodies at each index of the expected list.
    ASSERT_EQ(bodies.size(), qsizetype(asked.size()));
    for (size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(i);
        const Json &body = bodies.at(qsizetype(i));
        EXPECT_EQ(body["format"], asked[i].format);
        std::optional<bool> includeIdentifiers;
        if (body.contains("includeIdentifiers"))
            includeIdentifiers = body["includeIdentifiers"].get<bool>();
        EXPECT_EQ(includeIdentifiers, asked[i].includeIdentifiers);
    }
}

// The text is decoded once per preview, not on every notification, and it
// goes as soon as the draft moves on or the dialog closes.
TEST_F(NotePreviewDialog, HoldsTheTextOncePerPreviewAndDropsIt)
{
    CanonicalNoteExportController &controller = loaded();
    QObject *dialog = openDialog(controller);
    // The same model is watched through closing and reopening, so the pointer is taken once, and
    // the spy on it sees later resets too.
    PreviewTextBlocksModel *blocks = view()->blocks();
    ASSERT_EQ(blocks->rowCount(), 2);
    QSignalSpy resets(blocks, &QAbstractItemModel::modelReset);
    QSignalSpy notified(&controller, &CanonicalNoteExportController::changed);

    press(kButtons[1]);
    ASSERT_TRUE(spinUntil([&controller] { return !controller.isBusy(); }));
    // Shows that the controller did notify during the download; without that, the zero resets
    // checked next would mean nothing.
    EXPECT_GE(notified.size(), 2);
    EXPECT_EQ(resets.size(), 0) << "a download leaves the text shown as it was";

    QMetaObject::invokeMethod(dialog, "close");
    ASSERT_TRUE(spinUntil([dialog] { return !dialog->property("visible").toBool(); }));
    EXPECT_EQ(blocks->rowCount(), 0) << "a closed dialog holds no text";
    QMetaObject::invokeMethod(dialog, "open");
    ASSERT_TRUE(spinUntil([dialog] { return dialog->property("opened").toBool(); }));
    // Reopening fills the blocks again, though the test starts no new load.
    EXPECT_EQ(blocks->rowCount(), 2);

    // Typing in the draft saves another version.
    draftController->adoptWorkspace(CanonicalDraftWorkspace::fromJson(billingSuccessorDocument(draft)));
    screen->draw();
    // The controller belongs to the earlier version, so adopting a successor empties the text
    // while the dialog is still open.
    EXPECT_EQ(blocks->rowCount(), 0);
    EXPECT_FALSE(blocks->hasText());
    EXPECT_EQ(text(QStringLiteral("notePreviewTitle")), QStringLiteral("Note preview unavailable"));
    for (const QString &button : kButtons.mid(0, 2))
        EXPECT_FALSE(enabled(button)) << button.toStdString();
    EXPECT_FALSE(checkBox()->isEnabled());
    // Closing has to stay possible when everything else is locked, as it is the one way out of an
    // unavailable preview.
    EXPECT_TRUE(enabled(QStringLiteral("notePreviewClose")));
}

} // namespace
} // namespace np::test
