/*
 * Runs a signed note through the whole download: the gateway exports it, the adapter checks it,
 * and the export service writes it to a folder of the test. The fixture builds a new adapter and
 * service for each download, and its hooks change the session or the owner's state at chosen
 * moments. Alongside, the replaced array operators watch the one block that held the exported
 * bytes. The watch is set as soon as the export returns, judged when that block is released, and
 * read by the tests once the download has ended.
 */
#include "app/net/canonical_workspace_superseded.h"
#include "app/patient_notes/signed_note_download_adapter.h"
#include "foundation/format_exception.h"
#include "platform/file_opener.h"
#include "platform/standard_application_support_directory.h"
#include "tests/patient_notes/patient_notes_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

// The array allocations of this test program go through malloc, so that
// the block of one exported note can be watched being given back: whether
// it was all zeros by then. SecureBuffer holds its bytes in such an array.
namespace {

// Null means nothing is being watched. The first matching release clears it, so a later array at
// the same address is not judged.
std::atomic<const void *> watchedBlock{nullptr};
// Not atomic: it is written before the pointer is stored and read only after the exchange on that
// pointer has succeeded.
std::size_t watchedSize = 0;
// 0 while the block is held, 1 once given back zeroed, 2 given back with bytes left.
std::atomic<int> watchedVerdict{0};

// Has to run before the block is freed, since it reads the block's bytes.
void noteGivenBack(void *block) noexcept
{
    const void *expected = block;
    // Without the null check, deleting a null array while nothing is watched would match the null
    // in watchedBlock and go on to read from it. The exchange lets one release alone claim the
    // block.
    if (!block || !watchedBlock.compare_exchange_strong(expected, nullptr))
        return;
    const auto *bytes = static_cast<const unsigned char *>(block);
    // Only the exported length is checked. Three bytes 0, 0, 7 give 2; three zeros give 1.
    watchedVerdict =
        std::all_of(bytes, bytes + watchedSize, [](unsigned char byte) { return byte == 0; }) ? 1 : 2;
}

} // namespace

void *operator new[](std::size_t size)
{
    // malloc(0) may return null, which would be taken for lack of memory here, so an empty array
    // asks for one byte.
    if (void *block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete[](void *block) noexcept
{
    noteGivenBack(block);
    std::free(block);
}

// The compiler may call either form of array delete, so both must look at the block and pair with
// malloc.
void operator delete[](void *block, std::size_t) noexcept
{
    noteGivenBack(block);
    std::free(block);
}

namespace np::test {
namespace {

// Watches the exported note's bytes from now on.
void watch(QByteArrayView bytes)
{
    // Size and verdict are set before the pointer, because storing the pointer is what starts the
    // watch. Resetting the verdict keeps an earlier case's result from passing for this one. The
    // view must start where the array starts, as release compares addresses.
    watchedSize = std::size_t(bytes.size());
    watchedVerdict = 0;
    watchedBlock = bytes.data();
}

// The order matches the verdict numbers 0, 1 and 2, which exportedBytes casts directly.
enum class Left { held, zeroed, bytes };
Left exportedBytes()
{
    return Left(watchedVerdict.load());
}

const QString kPatient = QStringLiteral("patient-1");
const QString kOrg = QStringLiteral("org-demo");

// The signed note exported through the gateway against the contract and
// saved by the real export service into the test's folder; the dialog
// stands in for the user.
class SignedNoteDownload : public PatientNotesFixture {
protected:
    void SetUp() override
    {
        PatientNotesFixture::SetUp();
        signInAs(QStringLiteral("demo-clinician"));
        gateway = PatientNotesFixture::gateway();
        snapshot = runTask(gateway->readSigned(QStringLiteral("cn-signed"), kOrg, kPatient));
    }

    std::shared_ptr<ExportService> service()
    {
        ExportService::Platform platform = ExportService::desktopPlatform(opener, unusedDialog, support);
        // Only the choice of path is replaced; the rest of the desktop platform stays. The answer
        // is read after the hook, so whatever the hook changes has happened before the path is
        // returned.
        platform.pickSavePath = [this](SaveFileRequest) -> QCoro::Task<std::optional<QString>> {
            ++dialogs;
            if (whileDialogOpen)
                whileDialogOpen();
            std::optional<QString> chosen = answer;
            co_return chosen;
        };
        return std::make_shared<ExportService>(ExportService::prepared(platform));
    }

    // Exports through the gateway, as `format` says whatever was asked.
    PatientSignedNoteDownloadAdapter
    adapter(std::optional<PatientSignedNoteExportFormat> format = std::nullopt)
    {
        // The lambda shares ownership of this gateway, so giving the member a new one later does
        // not affect an adapter already built.
        const auto exporting = gateway;
        PatientSignedNoteDownloadAdapter::ExportFunction exportFunction =
            [this, exporting,
             format](PatientSignedNoteExportRequest request) -> QCoro::Task<PatientSignedNoteExport> {
            ++exports;
            PatientSignedNoteExport exported = co_await exporting->exportSigned(
                format.value_or(request.format()), request.includeIdentifiers(), request.organizationId(),
                request.snapshot());
            // The watch is tied to this address: bytes copied into another array would not be
            // seen.
            watch(exported.bytes());
            if (afterExport)
                afterExport();
            co_return exported;
        };
        return PatientSignedNoteDownloadAdapter(std::move(exportFunction), service());
    }

    PatientSignedNoteExportRequest request(PatientSignedNoteExportFormat format) const
    {
        return PatientSignedNoteExportRequest::fromSnapshot(format, kOrg, snapshot);
    }

    QString target(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::shared_ptr<SessionPatientNotesWorkspaceGateway> gateway;
    PatientSignedNoteSnapshot snapshot;
    // Uses the inherited dir, which is built before this class's own members.
    StandardApplicationSupportDirectory support{dir.filePath(QStringLiteral("export-support"))};
    DesktopFileOpener opener;
    // Fills the dialog parameter of desktopPlatform; service() then puts its own pickSavePath in
    // place.
    class Unused final : public SaveFileDialog {
        QCoro::Task<std::optional<QString>> pickSavePath(SaveFileRequest) override { co_return std::nullopt; }
    } unusedDialog;
    // Empty stands for a cancelled dialog.
    std::optional<QString> answer;
    std::function<void()> whileDialogOpen;
    std::function<void()> afterExport;
    bool current = true;
    int dialogs = 0;
    // Never reset between cases, so a test compares it with a value taken earlier.
    int exports = 0;
};

TEST_F(SignedNoteDownload, SavesTheExportedNoteWhereTheClinicianChose)
{
    const struct {
        const char *name;
        PatientSignedNoteExportFormat format;
        const char *file;
    } cases[] = {
        {"pdf", PatientSignedNoteExportFormat::pdf, "note.pdf"},
        {"text", PatientSignedNoteExportFormat::txt, "note.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer = target(c.file);
        const PreparedExportSaveResult result =
            runTask(adapter().download(request(c.format), [this] { return current; }));
        EXPECT_EQ(result.status, PreparedExportSaveStatus::saved);
        EXPECT_EQ(result.path, *answer);
        // A verdict of held would mean that the block had still not been released after the
        // download finished.
        EXPECT_EQ(exportedBytes(), Left::zeroed);
        const QByteArray saved = contentOf(*answer);
        if (c.format == PatientSignedNoteExportFormat::pdf)
            EXPECT_TRUE(saved.startsWith("%PDF-"));
        else
            EXPECT_EQ(QString::fromUtf8(saved), snapshot.content);
    }
}

TEST_F(SignedNoteDownload, EndsWithoutAFileWhenTheExportIsWrongOrNoLongerWanted)
{
    enum class Outcome { superseded, mismatch, cancelled };
    // The expected dialog count shows how far each download got: 0 means it ended before a path
    // was asked for, 1 that it ended afterwards.
    const struct {
        const char *name;
        std::optional<PatientSignedNoteExportFormat> answered;
        std::function<void()> afterExport;
        std::function<void()> whileDialogOpen;
        bool chooses;
        Outcome outcome;
        int dialogs;
    } cases[] = {
        {"text for a pdf request", PatientSignedNoteExportFormat::txt, {}, {}, true, Outcome::mismatch, 0},
        {"owner gone during the export",
         std::nullopt,
         [this] { current = false; },
         {},
         true,
         Outcome::superseded,
         0},
        {"owner gone while the dialog is open",
         std::nullopt,
         {},
         [this] { current = false; },
         true,
         Outcome::superseded,
         1},
        {"signed out while the dialog is open",
         std::nullopt,
         {},
         [this] { signOut(); },
         true,
         Outcome::superseded,
         1},
        {"dialog cancelled", std::nullopt, {}, {}, false, Outcome::cancelled, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One case signs out, so every case begins with a fresh sign-in and gateway, while the
        // snapshot from SetUp is reused.
        signInAs(QStringLiteral("demo-clinician"));
        gateway = PatientNotesFixture::gateway();
        current = true;
        dialogs = 0;
        afterExport = c.afterExport;
        whileDialogOpen = c.whileDialogOpen;
        answer = c.chooses ? std::optional<QString>(target("refused.pdf")) : std::nullopt;
        // Hooks, answer and flag are set before this call, since the task may start running as
        // soon as it is created.
        auto downloading = adapter(c.answered).download(request(PatientSignedNoteExportFormat::pdf), [this] {
            return current;
        });
        switch (c.outcome) {
        case Outcome::mismatch:
            try {
                runTask(std::move(downloading));
                // Reached only if nothing was thrown; an exception of another type passes the
                // handler and fails the test.
                ADD_FAILURE() << "saved";
            } catch (const FormatException &refused) {
                EXPECT_EQ(refused.message(), QStringLiteral("Signed export format does not match."));
            }
            break;
        case Outcome::superseded:
            EXPECT_TRUE(failedWith<ExportSuperseded>(failureOf(std::move(downloading))));
            break;
        case Outcome::cancelled:
            EXPECT_EQ(runTask(std::move(downloading)).status, PreparedExportSaveStatus::cancelled);
            break;
        }
        EXPECT_EQ(dialogs, c.dialogs);
        // Refused and cancelled exports must be wiped just like saved ones.
        EXPECT_EQ(exportedBytes(), Left::zeroed);
        EXPECT_FALSE(QFile::exists(target("refused.pdf")));
        // The pattern begins with a dot, so on Unix such files are listed only with the Hidden
        // filter.
        EXPECT_TRUE(QDir(dir.path())
                        .entryList({QStringLiteral(".nolder-export-*")}, QDir::Files | QDir::Hidden)
                        .isEmpty());
    }

    // Not current from the start: nothing is exported.
    current = false;
    const int before = exports;
    EXPECT_TRUE(failedWith<ExportSuperseded>(failureOf(
        adapter().download(request(PatientSignedNoteExportFormat::pdf), [this] { return current; }))));
    // The counter goes up before the gateway is called, so an equal count proves the export
    // function was never entered.
    EXPECT_EQ(exports, before);
}

TEST_F(SignedNoteDownload, TheGatewaysFailuresArriveUnchanged)
{
    backend.injectFault("POST",
                        PatientNotesContract::notePath(kPatient, QStringLiteral("cn-signed"),
                                                       QStringLiteral("/signed/exports")),
                        ContractFault::status(503).once());
    answer = target("never.pdf");
    const auto failure = workspaceFailure(failureOf(
        adapter().download(request(PatientSignedNoteExportFormat::pdf), [this] { return current; })));
    // Stops the test here when there is no workspace failure, as the next line dereferences the
    // optional.
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->first, 503);
    EXPECT_EQ(dialogs, 0);
}

} // namespace
} // namespace np::test
