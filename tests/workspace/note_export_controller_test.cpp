// The preview and downloads of a saved note against the stateful workspace
// contract, saved through the prepared-save exporter into real files, with
// the save dialog answered by a script.

#include "tests/workspace/workspace_gateway_fixture.h"

#include "app/exports/export_service.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/note_export_controller.h"
#include "platform/private_files.h"
#include "tests/support/contract_fault.h"
#include "tests/support/run_task.h"
#include "tests/support/workspace_contract.h"
#include "tests/support/workspace_contract_detail.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {
namespace {

using Format = CanonicalExportFormat;

// openNote() dereferences the lookup of its id without a check, so both ids have to exist in the
// installed demo workspace.
const QString kDraftNote = QStringLiteral("cn-ambient-draft");
const QString kSignedNote = QStringLiteral("cn-signed");
// Faults are registered under this pattern with the placeholder left in, while exportRequests()
// sees concrete paths and can match only their ending.
const QString kExportsRoute = QStringLiteral("/api/v2/notes/{noteId}/workspace/exports");
const QString kSubjective = QStringLiteral("sections.subjective");
const QString kCouldNotOpen = QStringLiteral("The download could not be opened. Try again.");

// Each test opens a note, builds one export controller on its draft and drives it with finish().
// The fixture holds one controller at a time, and a test with several cases takes down both
// controllers at the end of each case so that the next one starts fresh.
class NoteExports : public WorkspaceGatewayTest {
public:
    void SetUp() override
    {
        WorkspaceGatewayTest::SetUp();
        // A skip inside the base SetUp() returns from that function only, so it has to be asked
        // for again here. Otherwise the rest would run on a fixture that was never built.
        if (IsSkipped())
            return;
        contract = installDemoWorkspace().workspace;
        signInClinician();
        // A fatal failure in SetUp() keeps the test body from running, so no test writes into a
        // folder that could not be created.
        ASSERT_TRUE(folder.isValid());
        // The handlers capture the fixture and not values, so a test can set chosen or
        // whilePicking after SetUp() and the next save dialog sees it.
        ExportService::Platform platform{
            [](QString) -> QCoro::Task<FileOpenResult> { co_return FileOpenResult{}; },
            [this](SaveFileRequest request) -> QCoro::Task<std::optional<QString>> {
                // The request is recorded before the hook runs and before the answer is given, so
                // a cancelled dialog counts as well.
                requests.append(request);
                // Runs between the opening of the dialog and its answer, which lets a test change
                // the draft while the clinician is still choosing.
                if (whilePicking)
                    whilePicking();
                // A copy: QCoro moves from an lvalue given to co_return.
                co_return std::optional<QString>(chosen);
            },
            [](const QString &partial, const QString &target) {
                // Real files are renamed here, so the tests can judge a download by what the
                // folder holds afterwards.
                PrivateFiles::commitByRename(partial, target);
            },
            [] { return QString(); },
        };
        exporter = std::make_shared<ExportService>(ExportService::prepared(std::move(platform)));
    }

    // Runs after a skipped SetUp() too, and after tests that reset their controllers themselves,
    // hence the null checks. The export controller goes before the draft controller it was built
    // from.
    void TearDown() override
    {
        if (controller)
            controller->dispose();
        controller.reset();
        if (draftController)
            draftController->dispose();
        draftController.reset();
        // A test that stops early at an ASSERT may leave an answer held in the backend. It is let
        // go only after both controllers are gone, so it finds no controller to reach.
        backend.releaseHeld();
        WorkspaceGatewayTest::TearDown();
    }

    // Opens the note's draft as the workspace does.
    void openNote(const QString &noteId = kDraftNote)
    {
        const Json document = *contract->draft(noteId);
        // Patient and encounter come from the note's own document, so the same helper serves the
        // draft and the signed note.
        gateway = SessionCanonicalWorkspaceGateway::create(
            *container, backend.origin(), QString::fromStdString(document.at("patientId").get<std::string>()),
            QString::fromStdString(document.at("encounterId").get<std::string>()),
            QStringLiteral("org-demo"));
        draftController = std::make_unique<CanonicalDraftController>(gateway, noteId);
        runTask(draftController->load());
        ASSERT_EQ(draftController->saveState(), DraftSaveState::saved);
    }

    // The artifact of the signed note's ready exchange document.
    CanonicalExchangeArtifact readyArtifact(Format format)
    {
        // Needs a note whose channel for this format is ready, because the artifact is
        // dereferenced unchecked. The snapshot comes from the workspace the draft controller has
        // loaded, so openNote() has to come first.
        const CanonicalExportSnapshot snapshot =
            CanonicalExportSnapshot::fromWorkspace(*draftController->workspace());
        const CanonicalNoteExchange exchange =
            runTask(gateway->readExchange(snapshot, published(), CanonicalExportCancellation()));
        return *exchange.channel(format).artifact();
    }

    // Replaces the controller the fixture holds. A reference returned earlier dangles after the
    // next call, whether made directly or through previewed().
    CanonicalNoteExportController &makeController(Format format = Format::preview)
    {
        std::optional<CanonicalExchangeArtifact> artifact;
        // Only an exchange format names an artifact. For the note's own formats no exchange
        // document is read and the controller gets an empty optional.
        if (isExchangeFormat(format))
            artifact = readyArtifact(format);
        controller = std::make_unique<CanonicalNoteExportController>(
            artifact, exporter, *draftController, gateway, *draftController->workspace(), format,
            [this] { return routeShowsNote; });
        return *controller;
    }

    // The task's end is not taken as the end of its effects: settle() runs before the caller
    // checks anything.
    void finish(QCoro::Task<void> task)
    {
        runTask(std::move(task));
        settle();
    }

    // A failed check here does not stop the test, since the fatal ASSERT macros cannot be used in
    // a function that returns a value.
    CanonicalNoteExportController &previewed(Format format = Format::preview)
    {
        CanonicalNoteExportController &made = makeController(format);
        finish(made.loadPreview());
        EXPECT_TRUE(made.previewText().has_value());
        return made;
    }

    // The fault is taken by value, so setting its count leaves a test's const table alone. Call it
    // after previewed(): the preview posts to the same route and would meet the fault meant for
    // the request under test.
    void inject(ContractFault fault, int times = 1)
    {
        fault.times = times;
        backend.injectFault("POST", kExportsRoute, fault);
    }

    // Counts over the backend's whole log, so a test that has already loaded a preview compares
    // against an earlier count instead of expecting a fixed number.
    int exportRequests() const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.path.endsWith(QLatin1String("/workspace/exports")) ? 1 : 0;
        return count;
    }

    // A file that cannot be opened reads as empty, so a missing file and an empty one look the
    // same to the caller.
    QByteArray saved(const QString &name) const
    {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Saves the subjective text through autosave as the clinician typed it.
    void saveSubjective(const QString &text)
    {
        // The edit alone only starts the autosave delay. Advancing by the draft's own delay keeps
        // this helper right if that delay changes, and the wait then needs three things at once:
        // no work under way, a saved state and no unsaved change.
        draftController->edit(kSubjective, text);
        advance(draftController->autosaveDelay());
        EXPECT_TRUE(spinUntil([this] {
            return !draftController->isBusy() && draftController->saveState() == DraftSaveState::saved
                   && !draftController->hasUnsavedChanges();
        }));
        settle();
    }

    std::shared_ptr<WorkspaceContract> contract;
    std::shared_ptr<SessionCanonicalWorkspaceGateway> gateway;
    std::unique_ptr<CanonicalDraftController> draftController;
    // Declared after draftController, so it is also destroyed before it when the members go.
    std::unique_ptr<CanonicalNoteExportController> controller;
    std::shared_ptr<ExportService> exporter;
    QTemporaryDir folder;
    // What the clinician reads once a file went into the folder: where it went.
    QString savedHere() const
    {
        // Names the folder and not the file, in the platform's own separators, so one text fits
        // each successful download.
        return QStringLiteral("File saved to %1.").arg(QDir::toNativeSeparators(folder.path()));
    }
    // Empty means the clinician cancels the dialog.
    std::optional<QString> chosen;
    QList<SaveFileRequest> requests;
    std::function<void()> whilePicking;
    bool routeShowsNote = true;
};

TEST_F(NoteExports, APreviewShowsTheSavedNoteAndOnlyTheNotesOwnPreviewItsSignature)
{
    openNote();
    CanonicalNoteExportController &draftPreview = previewed();
    EXPECT_TRUE(draftPreview.previewText()->contains(QLatin1String("Status: draft")));
    EXPECT_FALSE(draftPreview.isSigned());
    EXPECT_EQ(draftPreview.signatureAppearance(), std::nullopt);
    EXPECT_FALSE(draftPreview.isBusy());
    EXPECT_EQ(draftPreview.statusMessage(), std::nullopt);

    // A preview loaded again replaces the first, whose bytes are wiped.
    const std::shared_ptr<CanonicalNoteExport> first = draftPreview.preview();
    // Compared only for being different after the reload; the test does not depend on how the
    // number is counted.
    const quint64 generation = draftPreview.previewGeneration();
    finish(draftPreview.loadPreview());
    // The test's own shared pointer keeps the old export alive after the controller has let go of
    // it, so that its disposal can be seen.
    EXPECT_TRUE(first->isDisposed());
    EXPECT_NE(draftPreview.preview(), first);
    EXPECT_NE(draftPreview.previewGeneration(), generation);
    draftController->dispose();
    draftController.reset();
    controller.reset();

    openNote(kSignedNote);
    CanonicalNoteExportController &signedPreview = previewed();
    EXPECT_TRUE(signedPreview.isSigned());
    ASSERT_TRUE(signedPreview.signatureAppearance().has_value());
    EXPECT_FALSE(signedPreview.signatureAppearance()->displayName.isEmpty());

    // This call destroys the controller behind signedPreview, so that reference must not be used
    // from here on.
    CanonicalNoteExportController &fhir = previewed(Format::fhir);
    EXPECT_TRUE(fhir.isExchange());
    EXPECT_TRUE(fhir.previewText()->contains(QLatin1String("\"resourceType\": \"Bundle\"")));
    EXPECT_EQ(fhir.signatureAppearance(), std::nullopt) << "an exchange document shows no signature";
    CanonicalNoteExportController &ccda = previewed(Format::ccda);
    EXPECT_TRUE(ccda.previewText()->contains(QLatin1String("<ClinicalDocument")));
}

// Whatever makes the shown version stale ends the controller, cancels the
// request under way and drops the preview; the late answer changes nothing.
TEST_F(NoteExports, WhateverMakesTheVersionStaleCancelsTheRequestUnderWay)
{
    // Each change is applied while a second preview request hangs in the backend. All four must
    // end alike: controller invalidated, request cancelled, shown preview wiped, and no message
    // left for the clinician.
    struct Case {
        const char *name;
        std::function<void()> change;
    };
    // The last one leaves the demo draft signed.
    const Case cases[] = {
        {"an unsaved change", [this] { draftController->edit(kSubjective, QStringLiteral("Worse.")); }},
        {"the draft's session ends", [this] { draftController->invalidateSession(); }},
        {"the clinician signs out", [this] { authState().logout(); }},
        {"another version of the note",
         [this] {
             // Signing elsewhere changes the note behind the draft controller's back. The load
             // that follows is what brings the new version to it.
             ASSERT_TRUE(contract->signElsewhere(kDraftNote));
             runTask(draftController->load());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The sign-out case leaves no published session behind, so the case after it has to sign
        // in again before it can open the note.
        if (!published())
            signInClinician();
        openNote();
        CanonicalNoteExportController &made = previewed();
        const std::shared_ptr<CanonicalNoteExport> shown = made.preview();
        // Holding the answer keeps the second request open, so the change is sure to fall in the
        // middle of it.
        inject(ContractFault::hold());
        // A QCoro task starts when it is called, so the request goes out without being awaited
        // here. The task is kept and run to its end further down.
        auto loading = made.loadPreview();
        ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
        ASSERT_TRUE(made.isBusy());
        // Copied before the change, since the controller may drop its own token once the run is
        // over. The copy still shows the cancellation.
        const CanonicalExportCancellation running = *made.running();
        QSignalSpy notified(&made, &CanonicalNoteExportController::changed);

        c.change();

        EXPECT_TRUE(made.isInvalidated());
        EXPECT_TRUE(running.isCancelled()) << "the request under way is cancelled";
        EXPECT_EQ(made.previewText(), std::nullopt);
        EXPECT_TRUE(shown->isDisposed());
        // At least one signal and not exactly one, because a change may notify more than once.
        EXPECT_GE(notified.size(), 1);
        // The order matters: the task has to finish while the backend still holds the answer, so
        // it is the cancellation that ends it. Only then is the answer released, to show that it
        // arrives too late to count.
        runTask(std::move(loading));
        backend.releaseHeld();
        settle();
        EXPECT_FALSE(made.isBusy()) << "the run finished";
        EXPECT_EQ(made.preview(), nullptr) << "a late answer is never kept";
        EXPECT_EQ(made.statusMessage(), std::nullopt);
        controller->dispose();
        controller.reset();
        draftController->dispose();
        draftController.reset();
    }
}

// Three outcomes are told apart. A plain failure (500, 422 or an unreadable body) leaves the
// controller current with a message to try again. A 409 makes it stale without a message, and a
// changed exchange document is flagged as well. A 403 also ends the draft controller's session.
TEST_F(NoteExports, FailuresLeaveTheControllerAsTheirKindSays)
{
    using workspace_detail::exportFailure;
    enum class Run { preview, pdf, exchange };
    struct Case {
        const char *name;
        Run run;
        ContractFault fault;
        bool invalidated;
        bool exchangeChanged;
        bool sessionEnded;
        std::optional<QString> message;
    };
    const Case cases[] = {
        {"a preview refused by the server", Run::preview,
         ContractFault::answer(exportFailure(500, "INTERNAL", "boom")), false, false, false,
         QStringLiteral("The preview could not be loaded. Try again.")},
        {"a download refused by the server", Run::pdf,
         ContractFault::answer(exportFailure(422, "NOTE_EXPORT_FAILED", "no")), false, false, false,
         QStringLiteral("The download could not be prepared. Try again.")},
        {"a preview of another version", Run::preview,
         ContractFault::answer(exportFailure(409, "CANONICAL_EXPORT_WORKSPACE_CHANGED", "changed")), true,
         false, false, std::nullopt},
        {"a changed exchange document", Run::exchange,
         ContractFault::answer(exportFailure(409, "CANONICAL_EXCHANGE_CHANGED", "changed")), true, true,
         false, std::nullopt},
        {"a refused clinician", Run::pdf, ContractFault::answer(exportFailure(403, "FORBIDDEN", "no")), true,
         false, true, std::nullopt},
        {"an answer that is no export", Run::preview, ContractFault::malformedBody(), false, false, false,
         QStringLiteral("The preview could not be loaded. Try again.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new draft controller for each case also undoes the session ended by the 403 case; the
        // case after it opens its note without signing in again.
        openNote(c.run == Run::exchange ? kSignedNote : kDraftNote);
        // A preview case starts with nothing loaded, so the failing request is its first. A
        // download case needs a preview first, because a download without one sends nothing.
        CanonicalNoteExportController &made =
            c.run == Run::preview ? makeController()
                                  : previewed(c.run == Run::exchange ? Format::fhir : Format::preview);
        const std::shared_ptr<CanonicalNoteExport> shown = made.preview();
        inject(c.fault);
        // The dialog would get a usable answer if it opened, so only the empty request list shows
        // that it never did.
        chosen = folder.filePath(QStringLiteral("failed.pdf"));
        finish(c.run == Run::preview ? made.loadPreview()
                                     : made.download(c.run == Run::exchange ? Format::fhir : Format::pdf));

        EXPECT_EQ(made.isInvalidated(), c.invalidated);
        EXPECT_EQ(made.exchangeChanged(), c.exchangeChanged);
        EXPECT_EQ(draftController->isSessionInvalidated(), c.sessionEnded);
        EXPECT_EQ(made.statusMessage(), c.message);
        EXPECT_FALSE(made.isBusy());
        EXPECT_TRUE(requests.isEmpty()) << "no save dialog for a failed export";
        // Null for the preview cases, which fail before any preview was held.
        if (shown) {
            EXPECT_EQ(shown->isDisposed(), c.invalidated)
                << "the preview lives as long as the controller is current";
        }
        controller->dispose();
        controller.reset();
        draftController->dispose();
        draftController.reset();
    }
}

TEST_F(NoteExports, APdfTheFontCannotShowAsksForTheTextDownload)
{
    openNote();
    // Saved before the controller is made, since an unsaved edit would make the exported version
    // stale.
    saveSubjective(QStringLiteral("Cough since the trip to 東京."));
    CanonicalNoteExportController &made = previewed();
    chosen = folder.filePath(QStringLiteral("note.pdf"));

    finish(made.download(Format::pdf));
    EXPECT_EQ(made.statusMessage(),
              QStringLiteral("PDF cannot display every character in this note. Download as "
                             "text to preserve the complete note."));
    // The refused PDF must leave the controller usable, because the text download below runs on
    // the same one.
    EXPECT_TRUE(made.isCurrent());

    chosen = folder.filePath(QStringLiteral("note.txt"));
    finish(made.download(Format::txt));
    EXPECT_EQ(made.statusMessage(), savedHere());
    EXPECT_TRUE(QString::fromUtf8(saved(QStringLiteral("note.txt"))).contains(QStringLiteral("東京")));
}

TEST_F(NoteExports, DownloadsAreSavedWhereTheClinicianChooses)
{
    struct Case {
        const char *name;
        Format format;
        bool identifiers;
        std::optional<QString> target; // in the folder; none: the dialog is cancelled
        std::optional<QString> message;
        QByteArray begins;
    };
    // With identifiers the second line of the text names the patient; without them the status
    // follows the title directly. Cancelling is not an error and leaves no message, whereas a
    // .docx target for a PDF is refused with one.
    const Case cases[] = {
        {"a PDF", Format::pdf, false, QStringLiteral("note.pdf"), savedHere(), "%PDF-"},
        {"the text with the patient's identity", Format::txt, true, QStringLiteral("note.txt"), savedHere(),
         "Progress note\nPatient: "},
        {"the text without it", Format::txt, false, QStringLiteral("bare.txt"), savedHere(),
         "Progress note\nStatus: "},
        {"a cancelled dialog", Format::pdf, false, std::nullopt, std::nullopt, {}},
        {"a target the format refuses", Format::pdf, false, QStringLiteral("note.docx"), kCouldNotOpen, {}},
    };
    // One controller serves all the cases, so each download also shows that the one before it,
    // even a cancelled one, left the controller able to go on.
    openNote();
    CanonicalNoteExportController &made = previewed();
    const std::shared_ptr<CanonicalNoteExport> shown = made.preview();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that the count below means one dialog per download.
        requests.clear();
        chosen = c.target ? std::optional(folder.filePath(*c.target)) : std::nullopt;

        finish(made.download(c.format, c.identifiers));

        EXPECT_TRUE(made.isCurrent());
        EXPECT_EQ(made.statusMessage(), c.message);
        ASSERT_EQ(requests.size(), 1);
        EXPECT_TRUE(requests.first().suggestedName.startsWith(QLatin1String("clinical-note")));
        if (c.target) {
            // The refused target expects an empty prefix, which matches anything. That no file was
            // written for it is shown by the folder listing after the loop.
            EXPECT_TRUE(saved(*c.target).startsWith(c.begins)) << saved(*c.target).left(40).toStdString();
        }
        EXPECT_FALSE(shown->isDisposed()) << "a download never touches the preview";
    }
    // Only the committed files: no partial file survives a refusal.
    EXPECT_EQ(
        QDir(folder.path()).entryList(QDir::Files),
        QStringList({QStringLiteral("bare.txt"), QStringLiteral("note.pdf"), QStringLiteral("note.txt")}));
}

TEST_F(NoteExports, AChangeWhileTheSaveDialogIsOpenCommitsNothing)
{
    openNote();
    CanonicalNoteExportController &made = previewed();
    chosen = folder.filePath(QStringLiteral("note.pdf"));
    // The export has already been prepared when the dialog opens, so this edit falls between
    // preparing the file and committing it. A target is still chosen, yet nothing may be written.
    whilePicking = [this] { draftController->edit(kSubjective, QStringLiteral("Typed meanwhile.")); };

    finish(made.download(Format::pdf));

    EXPECT_TRUE(made.isInvalidated());
    // Neither success nor failure is reported: the version went stale, and the controller says
    // nothing about it.
    EXPECT_EQ(made.statusMessage(), std::nullopt);
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(NoteExports, DownloadsThatDoNotBelongToThePreviewSendNothing)
{
    openNote(kSignedNote);
    CanonicalNoteExportController &note = makeController();
    finish(note.download(Format::pdf));
    // Zero can be expected outright because neither opening the note nor building a preview
    // controller asks for an export.
    EXPECT_EQ(exportRequests(), 0) << "nothing before a preview is held";

    finish(note.loadPreview());
    const int afterPreview = exportRequests();
    finish(note.download(Format::fhir));
    finish(note.download(Format::preview));
    EXPECT_EQ(exportRequests(), afterPreview) << "a note preview downloads pdf or txt only";

    CanonicalNoteExportController &fhir = previewed(Format::fhir);
    // Counted anew, because loading the FHIR preview has itself sent an export request.
    const int afterFhir = exportRequests();
    finish(fhir.download(Format::pdf));
    finish(fhir.download(Format::ccda));
    EXPECT_EQ(exportRequests(), afterFhir) << "an exchange preview downloads its own format only";
    chosen = folder.filePath(QStringLiteral("bundle.json"));
    finish(fhir.download(Format::fhir));
    // The one allowed download sends exactly one request, which also shows that the count would
    // have moved had the refused ones been sent.
    EXPECT_EQ(exportRequests(), afterFhir + 1);
    EXPECT_TRUE(saved(QStringLiteral("bundle.json")).contains("\"resourceType\": \"Bundle\""));
}

TEST_F(NoteExports, DisposalWipesThePreviewAndSilencesALateAnswer)
{
    openNote();
    CanonicalNoteExportController &made = previewed();
    const std::shared_ptr<CanonicalNoteExport> shown = made.preview();
    // Read before disposal; wiping keeps the length, so the expected content is this many zero
    // bytes.
    const qsizetype size = shown->bytes().size();
    inject(ContractFault::hold());
    auto loading = made.loadPreview();
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    const CanonicalExportCancellation running = *made.running();
    // Attached once the request is under way, so signals from its start are not counted and the
    // zero below covers disposal and the late answer.
    QSignalSpy notified(&made, &CanonicalNoteExportController::changed);

    made.dispose();
    // A second disposal must do nothing and raise no signal either.
    made.dispose();

    EXPECT_TRUE(running.isCancelled());
    EXPECT_EQ(shown->bytes(), QByteArray(size, '\0'));
    EXPECT_EQ(made.preview(), nullptr);
    runTask(std::move(loading));
    backend.releaseHeld();
    settle();
    EXPECT_EQ(notified.size(), 0) << "a disposed controller tells nobody";
    EXPECT_FALSE(made.isBusy());
}

} // namespace
} // namespace np::test
