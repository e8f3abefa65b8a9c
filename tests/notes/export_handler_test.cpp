// The note screen's export action end to end: the export service downloads
// from the notes contract on loopback, keeps the file encrypted under the
// real Secret Service's key, and hands a plain viewing copy to the opener,
// which records it (no desktop viewer runs in a test).

#include "app/exports/export_cipher.h"
#include "app/exports/export_service.h"
#include "app/identity/identity_registry.h"
#include "app/notes/note_export_handler.h"
#include "platform/keychain_secure_store.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/secret_service_probe.h"
#include "platform/standard_application_support_directory.h"
#include "tests/notes/note_dialogs_fixture.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// The static QML plugins are imported at global scope because the macro declares the plugin's
// function, which inside np::test would be a different name and fail to link.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_NotesPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;

// Puts a real export service behind the handler and replaces only the last step, the opening of
// the file. Tests read the results from opened and openedPaths, and the notice from the call
// itself.
class NoteExportAction : public NoteDialogsFixture {
public:
    void SetUp() override
    {
        NoteDialogsFixture::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to stop by
        // itself.
        if (IsSkipped())
            return;
        ExportService::Platform platform = ExportService::desktopPlatform(opener, dialog, support);
        // The platform is changed before the service is built from it. The file is read at once,
        // so later checks do not depend on the copy still being there.
        platform.openFile = [this](QString path) -> QCoro::Task<FileOpenResult> {
            QFile file(path);
            // A file that cannot be read is recorded as empty bytes, so the comparison with the
            // expected content fails visibly.
            opened << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
            openedPaths << path;
            co_return FileOpenResult{true, {}};
        };
        service = std::make_shared<ExportService>(api(), cipher, platform);
        // The handler's client is the service's own, and the share sheet is null because these
        // tests only export.
        handler = std::make_unique<NoteExportHandler>(
            service, [this]() -> QCoro::Task<NolderApi> { co_return service->api(); },
            QStringLiteral("note-1"), screen.get(), nullptr);
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        clock.advance(10min);
        // The key sits in the desktop's Secret Service and would outlive the test process, so it
        // is removed here.
        runTask(keyStore.remove(ExportCipher::keyEntry()));
        // The handler was given a share of the service and a pointer to the screen, so it goes
        // first, and the base fixture is torn down last.
        handler.reset();
        service.reset();
        NoteDialogsFixture::TearDown();
    }

    // The expected bytes come from the same contract that serves the download. Mind the order:
    // exportBody takes identifiers before clinical, the reverse of this helper.
    QByteArray exported(const char *format, bool clinical, bool identifiers) const
    {
        return NotesApiContract::exportBody(*notes->note(QStringLiteral("note-1")),
                                            QString::fromLatin1(format), identifiers, clinical);
    }

    // Declared first so that it is destroyed last: the directory outlives the members that work
    // inside it.
    QTemporaryDir root;
    StandardApplicationSupportDirectory support{root.filePath(QStringLiteral("support"))};
    // The test has a service name of its own in the keychain, so removing its key touches no other
    // entry.
    KeychainSecureStore keyStore{QStringLiteral("NolderParvex.test.exports"),
                                 std::make_unique<QtKeychainJobRunner>(),
                                 std::make_unique<DBusSecretServiceProbe>()};
    std::shared_ptr<ExportCipher> cipher = std::make_shared<ExportCipher>(keyStore);
    DesktopFileOpener opener;
    // Answers each request for a save path with nothing, so no window waits for input.
    class NoDialog final : public SaveFileDialog {
        QCoro::Task<std::optional<QString>> pickSavePath(SaveFileRequest) override { co_return std::nullopt; }
    } dialog;
    std::shared_ptr<ExportService> service;
    std::unique_ptr<QObject> screen = std::make_unique<QObject>();
    std::unique_ptr<NoteExportHandler> handler;
    QList<QByteArray> opened;
    QStringList openedPaths;
};

TEST_F(NoteExportAction, TheOpenerGetsThePlainFileAndTheScreenSaysSo)
{
    // The attached demo note: its history starts with its content.
    const auto clinical = runTask(handler->exportNote(QStringLiteral("pdf"), true, false));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), exported("pdf", true, false));
    EXPECT_EQ(QFileInfo(openedPaths.first()).absolutePath(),
              QDir(ExportService::exportsFolderPath(support)).absolutePath());
    // The notice mentions clinical data when it was asked for; the txt export below includes
    // identifiers and its notice does not say so.
    EXPECT_EQ(clinical, (NoteActionNotice{QStringLiteral("Note exported as pdf with clinical data"), true}));

    const auto plain = runTask(handler->exportNote(QStringLiteral("txt"), false, true));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.last(), exported("txt", false, true));
    EXPECT_EQ(plain, (NoteActionNotice{QStringLiteral("Note exported as txt"), true}));
}

TEST_F(NoteExportAction, AFailedExportShowsTheFixedSentence)
{
    backend.injectFault("GET", QStringLiteral("/api/v2/notes/{noteId}/export"),
                        ContractFault::answer(ContractReply::error(500, "BOOM", "Disk on fire")).once());
    const auto notice = runTask(handler->exportNote(QStringLiteral("pdf"), false, false));
    EXPECT_TRUE(opened.isEmpty());
    // The server's own text, "Disk on fire", must not reach the notice.
    EXPECT_EQ(notice,
              (NoteActionNotice{
                  QStringLiteral("Export failed: An unexpected error occurred. Please try again."), false}));
}

TEST_F(NoteExportAction, AnExportThatEndsAfterTheScreenWentSaysNothing)
{
    backend.injectFault("GET", QStringLiteral("/api/v2/notes/{noteId}/export"), ContractFault::hold());
    bool done = false;
    std::optional<NoteActionNotice> notice;
    // The locals are passed as pointers, so they and the task must stay in scope until done is
    // set.
    auto run = [](NoteExportAction *self, QString format, bool *done,
                  std::optional<NoteActionNotice> *notice) -> QCoro::Task<void> {
        *notice = co_await self->handler->exportNote(format, false, false);
        *done = true;
    };
    auto task = run(this, QStringLiteral("pdf"), &done, &notice);
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    // Deletes the screen while the download is held, so the export finishes with nobody to tell.
    screen.reset();
    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(notice, std::nullopt);
}

TEST_F(NoteExportAction, AnExportThatEndsAfterSignOutOpensNothingAndSaysNothing)
{
    backend.injectFault("GET", QStringLiteral("/api/v2/notes/{noteId}/export"), ContractFault::hold());
    bool done = false;
    std::optional<NoteActionNotice> notice;
    auto run = [](NoteExportAction *self, QString format, bool *done,
                  std::optional<NoteActionNotice> *notice) -> QCoro::Task<void> {
        *notice = co_await self->handler->exportNote(format, false, false);
        *done = true;
    };
    auto task = run(this, QStringLiteral("pdf"), &done, &notice);
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    // Signs out in the middle of the download and leaves the screen alive, so the silence checked
    // below comes from the ended session.
    app->identity().clearAuth();
    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_TRUE(opened.isEmpty());
    // Not even the encrypted file may remain in the exports folder.
    EXPECT_TRUE(QDir(ExportService::exportsFolderPath(support)).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(notice, std::nullopt) << "the screen still there says nothing either";
}

} // namespace
} // namespace np::test
