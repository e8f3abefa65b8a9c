/*
 * Checks when the draft controller and the note export controller stop being usable, and what
 * state they leave behind. The draft controller takes the published clinical binding when it is
 * built and closes its gateway when that session ends. An export controller depends on the draft
 * controller, on the document it was given and on a route callback, and is no longer current once
 * one of these stops matching. Signing in therefore has to come before either is built, except
 * where a test wants a controller that is dead from the start. The export tests put drafts in
 * place through adoptWorkspace instead of loading them.
 */
#include "tests/workspace/workspace_gateway_fixture.h"

#include "app/session/auth_session_manager.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/note_export_controller.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;
using DraftSession = WorkspaceGatewayTest;
using NoteExportSession = WorkspaceGatewayTest;

// A draft controller whose draft has been loaded, as a load leaves it.
class LoadedDraftController : public CanonicalDraftController {
public:
    using CanonicalDraftController::adoptWorkspace;
    using CanonicalDraftController::CanonicalDraftController;
};

// With no sign-in the published binding is null, and the constructor has to treat that like an
// expired session: state failed, status 401 without a code, and the gateway it was handed closed.
// No request may reach the backend on the way.
TEST_F(DraftSession, AControllerMadeWithoutAClinicalSessionIsBornEnded)
{
    const auto gateway = makeGateway();
    ASSERT_EQ(published(), nullptr);
    const CanonicalDraftController draft(gateway, kNote);

    EXPECT_EQ(draft.saveState(), DraftSaveState::failed);
    ASSERT_TRUE(draft.error().has_value());
    EXPECT_EQ(draft.error()->status(), 401);
    EXPECT_EQ(draft.error()->code(), std::nullopt);
    EXPECT_TRUE(draft.isSessionInvalidated());
    EXPECT_EQ(draft.binding(), nullptr);
    EXPECT_TRUE(gateway->isClosed()) << "the gateway is closed with the session";
    EXPECT_FALSE(draft.hasUnsavedChanges());
    EXPECT_EQ(workspaceRequests(), 0);
}

TEST_F(DraftSession, TheSessionEndsOnceAndFinishesEveryFlushWithFalse)
{
    signInClinician();
    const auto gateway = makeGateway();
    CanonicalDraftController draft(gateway, kNote);
    EXPECT_EQ(draft.saveState(), DraftSaveState::loading);
    EXPECT_EQ(draft.binding(), published());
    EXPECT_EQ(draft.autosaveDelay(), std::chrono::milliseconds(700));
    QSignalSpy notified(&draft, &CanonicalDraftController::changed);
    // Both waiters are registered while the session is alive, so ending it has to complete each of
    // them. A waiter left pending would hang whoever awaits the flush.
    const DraftFlushWaiter first = draft.addFlushWaiter();
    const DraftFlushWaiter second = draft.addFlushWaiter();
    EXPECT_FALSE(first.isComplete());

    draft.invalidateSession();

    EXPECT_EQ(notified.size(), 1);
    EXPECT_TRUE(draft.isSessionInvalidated());
    EXPECT_EQ(draft.saveState(), DraftSaveState::failed);
    ASSERT_TRUE(draft.error().has_value());
    EXPECT_EQ(draft.error()->status(), 401);
    EXPECT_TRUE(gateway->isClosed());
    EXPECT_FALSE(runTask(first.result()));
    EXPECT_FALSE(runTask(second.result()));
    EXPECT_EQ(draft.flushWaiterCount(), 0u);

    // Nothing moves it any more: not a second end, not a sign-out, not a new waiter.
    draft.invalidateSession();
    // A logout ends a live session by itself, so this is a second, independent trigger. The signal
    // count staying at 1 shows that an ended controller ignores it.
    authState().logout();
    EXPECT_EQ(notified.size(), 1) << "ended once, announced once";
    // A waiter added after the end is answered with false at once instead of waiting for a save
    // that cannot come.
    EXPECT_FALSE(runTask(draft.addFlushWaiter().result()));
    EXPECT_TRUE(WorkspaceOutcome::of(failureOf(gateway->load(kNote, draft.binding()))).superseded);
}

TEST_F(DraftSession, TheSessionFollowsItsOwnerNotTheTokenGeneration)
{
    signInClinician();
    CanonicalDraftController draft(makeGateway(), kNote);
    // Kept so that the binding after the refresh can be compared with it, and so that the next
    // persona version can be derived from it.
    const ClinicalWorkspaceBindingPtr captured = published();

    // A refreshed token publishes a newer generation of the same owner.
    ASSERT_TRUE(runTask(container->read(authSessionManagerProvider)->ensureValidToken(true)).has_value());
    // Guards the test itself: if the refresh had published no new binding, the two checks below
    // would hold without proving anything.
    ASSERT_NE(published(), captured);
    EXPECT_FALSE(draft.isSessionInvalidated());
    EXPECT_EQ(draft.currentBinding(), published());

    // Another persona version of the same clinician is another owner.
    AuthService::setSessionBinding(captured->persona(), captured->personaVersion() + 1,
                                   captured->sessionId());
    // A clinical binding is still published here, so the controller ends because the owner differs
    // and not because nobody is signed in.
    ASSERT_TRUE(published() && published()->isClinical());
    EXPECT_TRUE(draft.isSessionInvalidated());
    EXPECT_EQ(draft.currentBinding(), nullptr);

    // Signing out ends a session that was current until then.
    CanonicalDraftController later(makeGateway(), kNote);
    // This controller was built after the persona change and captured the new binding, so it
    // starts out alive while the earlier one stays ended.
    EXPECT_FALSE(later.isSessionInvalidated());
    authState().logout();
    EXPECT_TRUE(later.isSessionInvalidated());
    EXPECT_TRUE(std::dynamic_pointer_cast<SessionCanonicalWorkspaceGateway>(later.gateway())->isClosed());
}

TEST_F(DraftSession, OperationIdsAreUnpaddedBase64UrlOf24Bytes)
{
    // 24 bytes are 192 bits, and at 6 bits a character that gives exactly 32 characters. As 24 is
    // a multiple of 3, no "=" padding arises, and "-" and "_" replace the "+" and "/" of plain
    // Base64.
    const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{32}$"));
    const QString first = CanonicalDraftController::newOperationId();
    EXPECT_TRUE(shape.match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(CanonicalDraftController::newOperationId(), first);
}

// The preview of the saved draft of a signed-in clinician.
class NoteExportControllers : public WorkspaceGatewayTest {
public:
    void SetUp() override
    {
        WorkspaceGatewayTest::SetUp();
        // A skip in the base SetUp returns to this function without stopping it, so it has to
        // leave by itself before using a fixture that was not set up.
        if (IsSkipped())
            return;
        // Must precede the draft controller, which would otherwise be born ended and make every
        // export controller built on it invalid.
        signInClinician();
        gateway = makeGateway();
        draftController = std::make_unique<LoadedDraftController>(gateway, kNote);
        draftController->adoptWorkspace(draftRecord());
    }

    std::unique_ptr<CanonicalNoteExportController>
    exportController(CanonicalExportFormat format = CanonicalExportFormat::preview,
                     std::optional<CanonicalExchangeArtifact> artifact = std::nullopt,
                     std::optional<CanonicalDraftWorkspace> document = std::nullopt)
    {
        // The draft's own document unless told otherwise; an ended session holds none.
        if (!document)
            document = draftController->workspace() ? *draftController->workspace() : draftRecord();
        // The controller receives the draft controller by reference, so it must not outlive the
        // fixture. The callback reads routeShowsNote when it is called, which lets a test flip the
        // flag later.
        return std::make_unique<CanonicalNoteExportController>(std::move(artifact), nullptr, *draftController,
                                                               gateway, *document, format,
                                                               [this] { return routeShowsNote; });
    }

    // Builds a preview that matches the draft as it stands now. It dereferences the workspace, so
    // call it only while the draft controller holds one. The shared pointer lets a test inspect
    // the preview after the controller has let go of it.
    std::shared_ptr<CanonicalNoteExport> loadedPreview() const
    {
        const CanonicalExportSnapshot shown =
            CanonicalExportSnapshot::fromWorkspace(*draftController->workspace());
        return std::make_shared<CanonicalNoteExport>(
            CanonicalNoteExport::fromJson(noteExportJson("preview", previewBytes, shown.workspace()), shown,
                                          CanonicalExportFormat::preview));
    }

    std::shared_ptr<SessionCanonicalWorkspaceGateway> gateway;
    std::unique_ptr<LoadedDraftController> draftController;
    bool routeShowsNote = true;
};

TEST_F(NoteExportControllers, AreValidOnlyForTheSavedVersionAndAFittingFormat)
{
    const CanonicalExchangeArtifact artifact = CanonicalExchangeArtifact::fromJson(exchangeArtifactJson());
    // The loaded draft is at note version 3, so a document saying 2 describes the same note in a
    // version that is not the saved one.
    Json otherVersion = draft;
    otherVersion["noteVersion"] = 2;
    struct Case {
        const char *name;
        CanonicalExportFormat format;
        std::optional<CanonicalExchangeArtifact> artifact;
        std::optional<Json> document;
        bool current;
    };
    const Case cases[] = {
        {"note preview", CanonicalExportFormat::preview, std::nullopt, std::nullopt, true},
        {"note preview with an artifact", CanonicalExportFormat::preview, artifact, std::nullopt, false},
        {"pdf is no preview", CanonicalExportFormat::pdf, std::nullopt, std::nullopt, false},
        {"txt is no preview", CanonicalExportFormat::txt, std::nullopt, std::nullopt, false},
        {"exchange preview of an unsigned draft", CanonicalExportFormat::fhir, artifact, std::nullopt, false},
        {"another version of the note", CanonicalExportFormat::preview, std::nullopt, otherVersion, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto controller = exportController(
            c.format, c.artifact,
            c.document ? std::optional(CanonicalDraftWorkspace::fromJson(*c.document)) : std::nullopt);
        EXPECT_EQ(controller->isCurrent(), c.current);
        // An unfit controller is already invalidated when its constructor returns; it does not
        // wait for a first request to find out.
        EXPECT_EQ(controller->isInvalidated(), !c.current);
    }

    // An exchange preview needs a signed note and its artifact.
    draftController->adoptWorkspace(CanonicalDraftWorkspace::fromJson(signedDraftDocument(draft)));
    // exportController takes its document from the draft controller, which now holds the signed
    // note. The fhir case that failed in the table passes here with the same artifact, so the
    // signature makes the difference.
    EXPECT_TRUE(exportController(CanonicalExportFormat::fhir, artifact)->isCurrent());
    EXPECT_TRUE(exportController(CanonicalExportFormat::ccda, artifact)->isCurrent());
    EXPECT_FALSE(exportController(CanonicalExportFormat::ccda)->isCurrent());

    routeShowsNote = false;
    EXPECT_FALSE(exportController()->isCurrent()) << "the route no longer shows the note";
}

TEST_F(NoteExportControllers, InvalidatingCancelsTheRequestAndWipesThePreviewOnce)
{
    const auto controller = exportController();
    ASSERT_TRUE(controller->isCurrent());
    const auto preview = loadedPreview();
    controller->keepPreview(preview);
    // beginRequest hands out the cancellation of the request it starts, and nothing while one is
    // running or after invalidation.
    const std::optional<CanonicalExportCancellation> running = controller->beginRequest();
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(controller->beginRequest().has_value()) << "one request at a time";
    QSignalSpy notified(controller.get(), &CanonicalNoteExportController::changed);

    controller->invalidate();

    EXPECT_EQ(notified.size(), 1);
    EXPECT_TRUE(running->isCancelled());
    EXPECT_TRUE(preview->isDisposed());
    // The wipe overwrites the buffer and keeps its length: the 35 bytes of the preview text become
    // 35 zero bytes, not an empty array.
    EXPECT_EQ(preview->bytes(), QByteArray(previewBytes.size(), '\0')) << "the note's bytes are zeroed";
    EXPECT_EQ(controller->preview(), nullptr);
    EXPECT_EQ(controller->statusMessage(), std::nullopt);
    EXPECT_FALSE(controller->isCurrent());

    controller->invalidate();
    EXPECT_EQ(notified.size(), 1) << "invalidated once";
    EXPECT_FALSE(controller->beginRequest().has_value());
}

// Whatever makes the shown version stale ends the controller by itself.
TEST_F(NoteExportControllers, AStaleDraftOrAnotherOwnerInvalidatesIt)
{
    const auto byDraft = exportController();
    const auto preview = loadedPreview();
    byDraft->keepPreview(preview);
    // Adopting the successor is all the test does; the controller has to notice the change through
    // the draft controller, without a call to invalidate.
    draftController->adoptWorkspace(CanonicalDraftWorkspace::fromJson(billingSuccessorDocument(draft)));
    EXPECT_TRUE(byDraft->isInvalidated()) << "the draft was saved again";
    EXPECT_TRUE(preview->isDisposed());

    // Built after the successor was adopted, so its document is the newer one and it starts out
    // current.
    const auto byOwner = exportController();
    ASSERT_TRUE(byOwner->isCurrent());
    const auto running = byOwner->beginRequest();
    QSignalSpy notified(byOwner.get(), &CanonicalNoteExportController::changed);
    authState().logout();
    EXPECT_TRUE(byOwner->isInvalidated());
    EXPECT_TRUE(running->isCancelled());
    // Asks for at least one signal, because the rule is that observers hear of the end and not how
    // often.
    EXPECT_GE(notified.size(), 1);

    // The draft session has ended by now and holds no workspace, so exportController falls back to
    // draftRecord(). Disposing twice must be harmless.
    const auto disposed = exportController();
    disposed->dispose();
    disposed->dispose();
    EXPECT_TRUE(disposed->isDisposed());
    EXPECT_FALSE(disposed->isCurrent());
}

} // namespace
} // namespace np::test
