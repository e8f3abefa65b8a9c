/*
 * Runs note and patient summary exports through ExportService and checks the files left on disk,
 * what the viewer was given, the error the caller sees and the diagnostic event recorded. The
 * fixture takes the desktop platform and replaces two of its hooks: one captures the opened file,
 * the other lets a test act just before the key is read. Time comes from a manual clock, so
 * deletions fire only when a test advances it and file names can be computed in advance. Identity
 * tests change the shared registry in the middle of an export, and SummaryExport adds an in-memory
 * diagnostics queue on top of the same set-up.
 */
#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/diagnostics/technical_diagnostics_state.h"
#include "app/exports/export_cipher.h"
#include "app/exports/export_service.h"
#include "app/identity/identity_registry.h"
#include "foundation/manual_clock.h"
#include "platform/keychain_secure_store.h"
#include "platform/platform_exception.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/secret_service_probe.h"
#include "platform/standard_application_support_directory.h"
#include "tests/diagnostics/recording_fixture.h"
#include "tests/encounters/nolder_api_fixture.h"
#include "tests/support/contract_fault.h"
#include "tests/support/run_task.h"
#include "tests/support/secret_service_check.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace np {
namespace {

using np::test::spinUntil;

using namespace std::chrono_literals;
using test::runTask;

// Permission bits of the path itself: lstat doesn't follow a link, so a link can't borrow the mode
// of its target. Returns -1 on failure, which equals no real mode.
int modeOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // The mask drops the file type, so a regular file's 0100600 becomes 0600.
    return static_cast<int>(status.st_mode & 07777);
}

// A file that can't be opened reads as empty, so callers compare against content that is known not
// to be.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A download export end to end: the notes contract on loopback, the real
// Secret Service for the key, real files, and an opener that records what it
// was handed (no desktop viewer runs in a test).
class TemporaryExport : public test::NolderApiFixture {
protected:
    void SetUp() override
    {
        NolderApiFixture::SetUp();
        // A skip in the base set-up returns from that function only; without this check the lines
        // below would go on to use a session that was never set up.
        if (IsSkipped())
            return;
        const IdentityRegistry &identity = registry();
        // Copied now because tests overwrite the registry; restoreIdentity writes these values
        // back.
        signedIn = SignedIn{identity.accessToken(), identity.idToken(), identity.refreshToken(),
                            identity.userId(),      identity.persona(), identity.personaVersion(),
                            identity.sessionId()};
        service.emplace(api(), cipher, platform());
    }

    // The identity the session signed in with, back in place after a test
    // changed it; the session's stored token still serves it.
    void restoreIdentity()
    {
        registry().setTokens(signedIn.accessToken, signedIn.idToken, signedIn.refreshToken);
        registry().setUserId(signedIn.userId);
        registry().setSessionBinding(signedIn.persona, signedIn.personaVersion, signedIn.sessionId);
    }
    IdentityRegistry &registry() { return app->identity(); }

    void TearDown() override
    {
        // GoogleTest calls TearDown even after a skipped set-up, when there is nothing here to
        // undo.
        if (IsSkipped())
            return;
        // Every pending deletion fires, so no timer outlives the test.
        clock.advance(10min);
        runTask(keyStore.remove(ExportCipher::keyEntry()));
        // The service was built on the base fixture's api() and on hooks that capture this
        // fixture, so it goes before the base is torn down.
        service.reset();
        NolderApiFixture::TearDown();
    }

    // The hooks capture this fixture, so a service built from the result must not outlive it.
    ExportService::Platform platform()
    {
        ExportService::Platform platform = ExportService::desktopPlatform(opener, dialog, support);
        platform.openFile = [this](QString path) -> QCoro::Task<FileOpenResult> {
            // Path, content and mode are recorded before whileOpening runs, because that hook may
            // clean up the exports folder and delete the file.
            openedPath = path;
            openedContent = contentOf(path);
            openedMode = modeOf(path);
            if (whileOpening)
                whileOpening();
            co_return openResult;
        };
        // Keeps the desktop version, so the replacement adds a step but still returns the real
        // folder.
        const ExportService::LocateFolder locate = platform.locateExportFolder;
        // Called just before the export key is read.
        platform.locateExportFolder = [this, locate] {
            if (beforeTheKey)
                beforeTheKey();
            return locate();
        };
        return platform;
    }

    QString folder() { return ExportService::exportsFolderPath(support); }
    // Hidden files are included so that a leftover dot file would be noticed. A folder that
    // doesn't exist lists as empty too.
    QStringList files() { return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    ManualClock &clock = m_clock;
    QTemporaryDir root;
    // Declared after root because its path lies inside it; the store, the cipher and the service
    // follow in the order in which they depend on one another.
    StandardApplicationSupportDirectory support{root.filePath(QStringLiteral("support"))};
    KeychainSecureStore keyStore{QStringLiteral("NolderParvex.test.exports"),
                                 std::make_unique<QtKeychainJobRunner>(),
                                 std::make_unique<DBusSecretServiceProbe>()};
    std::shared_ptr<ExportCipher> cipher = std::make_shared<ExportCipher>(keyStore);
    DesktopFileOpener opener;
    // Yields no path for any request. The platform needs a dialog, but these exports go to the
    // viewer.
    class NoDialog final : public SaveFileDialog {
        QCoro::Task<std::optional<QString>> pickSavePath(SaveFileRequest) override { co_return std::nullopt; }
    } dialog;
    struct SignedIn {
        std::optional<SecretText> accessToken;
        std::optional<SecretText> idToken;
        std::optional<SecretText> refreshToken;
        std::optional<QString> userId;
        std::optional<QString> persona;
        std::optional<int> personaVersion;
        std::optional<QString> sessionId;
    } signedIn;
    std::optional<ExportService> service;
    // What the replaced opener reports, success unless a test sets a refusal.
    FileOpenResult openResult{true, {}};
    std::function<void()> beforeTheKey;
    std::function<void()> whileOpening;
    QString openedPath;
    QByteArray openedContent;
    // Starts at modeOf's failure value, so a viewer that was never called can't pass for one given
    // a private file.
    int openedMode = -1;
};

TEST_F(TemporaryExport, NoteIsKeptEncryptedBesideAPrivateViewingCopyUntilTheFirstDeletion)
{
    runTask(service->exportNote(QStringLiteral("pdf"), true, false, QStringLiteral("note-1")));

    const QString ms = QString::number(clock.now().toMSecsSinceEpoch());
    // The second part of the name is the same instant in microseconds, in hexadecimal: 1000 ms
    // would give 1000000, written f4240. The clock stands still during the export, so both parts
    // are exact.
    const QString hex = QString::number(clock.now().toMSecsSinceEpoch() * 1000, 16);
    EXPECT_EQ(QFileInfo(openedPath).fileName(), QStringLiteral("note-export-view-%1-%2.pdf").arg(ms, hex));
    EXPECT_EQ(openedContent, test::NotesApiContract::exportBody(note(), QStringLiteral("pdf"), false, true));
    EXPECT_EQ(openedMode, 0600);
    EXPECT_EQ(modeOf(folder()), 0700);

    const QString encrypted =
        QDir(folder()).filePath(QStringLiteral("note-export-encrypted-%1-%2.pdf.enc").arg(ms, hex));
    ASSERT_TRUE(QFileInfo::exists(encrypted));
    EXPECT_EQ(modeOf(encrypted), 0600);
    // The stored copy must decrypt to the very bytes the viewer got, which ties the two files
    // together.
    EXPECT_EQ(runTask(cipher->decrypt(contentOf(encrypted))).view().toByteArray(), openedContent);

    // Pins the first deletion to exactly 15 seconds: both files are there a millisecond earlier
    // and both are gone on the mark.
    clock.advance(15s - 1ms);
    EXPECT_EQ(files().size(), 2);
    clock.advance(1ms);
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(TemporaryExport, FormatsNameTheirFiles)
{
    struct Case {
        const char *format;
        const char *view;
        const char *encrypted;
    };
    const Case cases[] = {
        {"fhir", ".json", ".json.enc"}, {"ccda", ".xml", ".xml.enc"}, {"txt", ".txt", ".txt.enc"}};
    for (const Case &c : cases) {
        clock.advance(1s); // a name of its own
        runTask(service->exportNote(QString::fromLatin1(c.format), false, false, QStringLiteral("note-1")));
        const QStringList names = files().filter(QString::fromLatin1(c.view));
        EXPECT_TRUE(QFileInfo(openedPath).fileName().endsWith(QLatin1String(c.view))) << c.format;
        EXPECT_TRUE(QFileInfo(openedPath).fileName().startsWith(QLatin1String("note-export-view-")));
        // The backslash ending the literal joins the dot that starts the extension, so fhir gives
        // ^note-export-encrypted-\d+-[0-9a-f]+\.json.enc$. The anchors keep the viewing copy out
        // of the count.
        EXPECT_EQ(files()
                      .filter(QRegularExpression(QStringLiteral("^note-export-encrypted-\\d+-[0-9a-f]+\\")
                                                 + QString::fromLatin1(c.encrypted) + QLatin1Char('$')))
                      .size(),
                  1)
            << c.format;
        // Runs past the last deletion attempt, so the next format starts with an empty folder.
        clock.advance(2min);
    }
}

// Follows one export through deletion attempts at 15, 45 and 120 seconds, putting the file back
// after each of the first two.
TEST_F(TemporaryExport, LaterAttemptsDeleteWhatAViewerHeldAndNothingOutlivesTwoMinutes)
{
    // The session keeps timers of its own on the same clock.
    const std::size_t sessionTimers = clock.activeTimerCount();
    runTask(service->exportNote(QStringLiteral("txt"), false, false, QStringLiteral("note-1")));
    clock.advance(15s);
    // A viewer that held the file let it reappear under its name (as an
    // editor's save would); the later attempts still remove it.
    QFile again(openedPath);
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    again.write("still held");
    again.close();
    // 15 + 30 = 45 seconds after the export, the second attempt.
    clock.advance(30s);
    EXPECT_FALSE(QFileInfo::exists(openedPath));
    ASSERT_TRUE(again.open(QIODevice::WriteOnly));
    again.close();
    // 45 + 75 = 120 seconds, less a millisecond: the file that was put back is still there, so no
    // attempt falls between the second and the last.
    clock.advance(75s - 1ms);
    EXPECT_TRUE(QFileInfo::exists(openedPath));
    clock.advance(1ms);
    EXPECT_FALSE(QFileInfo::exists(openedPath));
    // Back at the count taken before the export, so the last attempt schedules no further one.
    EXPECT_EQ(clock.activeTimerCount(), sessionTimers);
}

TEST_F(TemporaryExport, FailuresReachTheCallerAsOneExportErrorAndTheFilesStillGo)
{
    openResult = {false, QStringLiteral("No application is set up to open this kind of file.")};
    try {
        runTask(service->exportNote(QStringLiteral("pdf"), false, false, QStringLiteral("note-1")));
        ADD_FAILURE() << "the refused open was not reported";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(
            error.what(),
            "Export failed: Failed to open file: No application is set up to open this kind of file.");
    }
    // The refusal comes after both files were written, and their deletion must not depend on the
    // viewer having started.
    EXPECT_EQ(files().size(), 2);
    clock.advance(15s);
    EXPECT_TRUE(files().isEmpty());

    // A service made this way has no API to download with, so exportNote fails with its own
    // message and api() throws instead of returning a reference.
    ExportService prepared = ExportService::prepared(platform());
    try {
        runTask(prepared.exportNote(QStringLiteral("pdf"), false, false, QStringLiteral("note-1")));
        ADD_FAILURE() << "a prepared-only service exported";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "Export failed: This exporter accepts prepared downloads only");
    }
    EXPECT_THROW(prepared.api(), std::logic_error);
}

TEST_F(TemporaryExport, ExportsFolderIsTheOwnersAlone)
{
    QDir().mkpath(folder());
    // Set explicitly because the mode mkpath gives depends on the umask; the test needs a folder
    // that others can read, to see it tightened.
    QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                        | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                        | QFileDevice::ReadOther | QFileDevice::ExeOther);
    ASSERT_EQ(modeOf(folder()), 0755);
    runTask(service->exportNote(QStringLiteral("txt"), false, false, QStringLiteral("note-1")));
    EXPECT_EQ(modeOf(folder()), 0700);

    // The check above has already run by now; only the foreign owner case is left out for an
    // ordinary user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing the folder to another owner needs the superuser";
    ASSERT_EQ(::chown(QFile::encodeName(folder()).constData(), 65534, 65534), 0);
    // The first export filled this in, which would hide whether the refused one opened anything.
    openedPath.clear();
    EXPECT_THROW(runTask(service->exportNote(QStringLiteral("txt"), false, false, QStringLiteral("note-1"))),
                 std::runtime_error);
    EXPECT_TRUE(openedPath.isEmpty());
    // Hands the folder back to the superuser, whom this half of the test runs as.
    ASSERT_EQ(::chown(QFile::encodeName(folder()).constData(), 0, 0), 0);
}

TEST_F(TemporaryExport, ExportsFolderThatIsALinkIsRefused)
{
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    // Creates only the parent, leaving the folder's own name free for the link.
    QDir().mkpath(QFileInfo(folder()).absolutePath());
    ASSERT_TRUE(QFile::link(elsewhere, folder()));
    EXPECT_THROW(runTask(service->exportNote(QStringLiteral("txt"), false, false, QStringLiteral("note-1"))),
                 std::runtime_error);
    // The refusal has to come before any write, or the export would have landed behind the link.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

// Whoever was signed in as an export began may have gone by the time its
// answer, its key or its written files are there.
struct IdentityChange {
    const char *name;
    // A plain function pointer is enough because the table's lambdas capture nothing; each gets
    // the registry to change as an argument.
    void (*apply)(IdentityRegistry &registry);
};

// Each row changes one aspect of the identity. The last two differ in whether the transition is
// still open: one begins it and leaves it so, the other begins and ends it at once, so only the
// fact that one took place can give it away.
const IdentityChange kIdentityChanges[] = {
    {"signed out", [](IdentityRegistry &registry) { registry.clearAuth(); }},
    {"another user", [](IdentityRegistry &registry) { registry.setUserId(QStringLiteral("clinician-2")); }},
    {"another session",
     [](IdentityRegistry &registry) {
         registry.setSessionBinding(QStringLiteral("hcp"), 1, QStringLiteral("session-2"));
     }},
    {"another persona",
     [](IdentityRegistry &registry) {
         registry.setSessionBinding(QStringLiteral("admin"), 2, QStringLiteral("session-1"));
     }},
    {"a persona switch under way", [](IdentityRegistry &registry) { registry.beginIdentityTransition(); }},
    {"a new sign-in generation",
     [](IdentityRegistry &registry) { registry.endIdentityTransition(registry.beginIdentityTransition()); }},
};

// Written by exportInto and polled by the test. A success leaves failure empty, so done is needed
// to tell it from an export still running.
struct ExportOutcome {
    bool done = false;
    std::optional<std::string> failure;
};

// Turns an export into one that reports its end through outcome instead of throwing, so the test
// can act while it is under way. The shared pointer is held by the coroutine itself, so the
// outcome stays valid even if a failed assertion makes the test return early.
QCoro::Task<void> exportInto(QCoro::Task<void> exporting, std::shared_ptr<ExportOutcome> outcome)
{
    try {
        co_await std::move(exporting);
    } catch (const std::exception &error) {
        outcome->failure = error.what();
    }
    outcome->done = true;
}

// Runs 18 exports, each of the 3 stages with each of the 6 identity changes, and expects the same
// error from all of them.
TEST_F(TemporaryExport, AnExportWhoseIdentityChangedWritesAndOpensNothing)
{
    enum class Stage { download, key, open };
    struct StageCase {
        const char *name;
        Stage stage;
    };
    const StageCase stages[] = {
        {"while the answer was held", Stage::download},
        {"while the key was read", Stage::key},
        {"while the viewer was started", Stage::open},
    };
    const QString route = QStringLiteral("/api/v2/notes/{noteId}/export");
    for (const StageCase &stage : stages) {
        for (const IdentityChange &change : kIdentityChanges) {
            SCOPED_TRACE(std::string(stage.name) + ", " + change.name);
            // The previous case may have left another user or an open transition, so the registry
            // is cleared before the captured identity goes back in.
            registry().clearAuth();
            restoreIdentity();
            openedPath.clear();
            beforeTheKey = nullptr;
            whileOpening = nullptr;
            // One action for all three stages; only the moment it is called differs: from a hook
            // for the key and the viewer, directly by the test for the download.
            const auto changeIdentity = [this, &change] {
                change.apply(registry());
                // The sign-out's own clean-up runs as the identity goes.
                if (!registry().isAuthenticated())
                    runTask(ExportService::cleanupAllExports(support));
            };
            if (stage.stage == Stage::key)
                beforeTheKey = changeIdentity;
            if (stage.stage == Stage::open)
                whileOpening = changeIdentity;
            // The backend keeps the answer back until releaseHeld, which leaves time to change the
            // identity between request and response.
            if (stage.stage == Stage::download)
                backend.injectFault("GET", route, test::ContractFault::hold());

            auto outcome = std::make_shared<ExportOutcome>();
            auto running = exportInto(
                service->exportNote(QStringLiteral("pdf"), false, false, QStringLiteral("note-1")), outcome);
            if (stage.stage == Stage::download) {
                // Once the backend holds the request, the export has certainly begun under the old
                // identity. Changing it sooner would test a different case.
                ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
                changeIdentity();
                backend.releaseHeld();
            }
            ASSERT_TRUE(spinUntil([&outcome] { return outcome->done; }));
            // Removes the hold so that it can't catch the next case's request.
            backend.clearFaults();

            EXPECT_EQ(outcome->failure, std::optional<std::string>("Export failed: ExportSuperseded"));
            // The clock hasn't moved since the export, so no timed deletion can account for the
            // empty folder.
            EXPECT_EQ(files(), QStringList()) << "what was written is gone at once";
            // The replaced opener records the path before it changes the identity, so in that
            // stage the path is set although the export fails.
            if (stage.stage == Stage::open)
                EXPECT_FALSE(openedPath.isEmpty()) << "the viewer had been started already";
            else
                EXPECT_TRUE(openedPath.isEmpty()) << "nothing is opened";
            clock.advance(2min);
        }
    }
    // The same export for whoever stays signed in.
    registry().clearAuth();
    restoreIdentity();
    // The last case's hook is still installed and would change the identity again.
    beforeTheKey = nullptr;
    whileOpening = nullptr;
    runTask(service->exportNote(QStringLiteral("pdf"), false, false, QStringLiteral("note-1")));
    EXPECT_FALSE(openedPath.isEmpty());
    // The control: with nobody replaced, the same call succeeds and both files stay until their
    // first deletion is due.
    EXPECT_EQ(files().size(), 2);
}

// The summary export's troubleshooting event, recorded into an in-memory
// queue while full reporting is allowed.
class SummaryExport : public TemporaryExport {
protected:
    void SetUp() override
    {
        TemporaryExport::SetUp();
        if (IsSkipped())
            return;
        // Sets up the state so that reporting is allowed by each consent answer; an empty queue in
        // a test is then due to the export and not to missing consent.
        diagnostics.initialized = true;
        diagnostics.queue = &queue;
        diagnostics.versionInfo = &version;
        diagnostics.consent.storeExists = [] { return true; };
        diagnostics.consent.reportingAllowed = [] { return true; };
        diagnostics.consent.preAuthSignInChoiceActive = [] { return false; };
        diagnostics.consent.consentAndLegalCoverageSet = [] { return true; };
        diagnostics.consent.startConsentRefresh = [] {};
        // The service keeps a pointer to this fixture's state, so TearDown has to withdraw it
        // before the members are destroyed.
        TechnicalDiagnosticsService::install(&diagnostics);
    }
    void TearDown() override
    {
        TechnicalDiagnosticsService::install(nullptr);
        TemporaryExport::TearDown();
    }

    // Reads the newest event. The queue must not be empty, so tests assert its size first.
    std::string field(const char *key) const { return queue.queued.back().at(key).get<std::string>(); }

    test::MemoryQueue queue;
    test::SetVersion version;
    // Points at queue and version, and is declared after them so that it is destroyed first.
    TechnicalDiagnosticsState diagnostics;
};

TEST_F(SummaryExport, SuccessIsRecordedWithTheReferenceTheBackendReceived)
{
    notes->addPatient(QStringLiteral("patient-2"));
    runTask(service->exportPatientSummary(QStringLiteral("pdf"), QStringLiteral("patient-2")));

    EXPECT_TRUE(QFileInfo(openedPath).fileName().startsWith(QLatin1String("patient-summary-export-view-")));
    ASSERT_EQ(queue.queued.size(), 1u);
    EXPECT_EQ(field("operation"), "export");
    EXPECT_EQ(field("outcome"), "succeeded");
    EXPECT_EQ(field("stage"), "complete");
    ASSERT_EQ(notes->diagnosticReferences().size(), 1);
    // The same reference on both sides lets a recorded event be matched with the request the
    // backend saw.
    EXPECT_EQ(field("reference"), notes->diagnosticReferences().first().toStdString());
}

TEST_F(SummaryExport, ASummaryThatArrivesAfterSignOutIsNeitherWrittenNorRecorded)
{
    notes->addPatient(QStringLiteral("patient-4"));
    backend.injectFault("GET", QStringLiteral("/api/v2/patients/patient-4/export/summary"),
                        test::ContractFault::hold());
    auto outcome = std::make_shared<ExportOutcome>();
    auto running = exportInto(
        service->exportPatientSummary(QStringLiteral("pdf"), QStringLiteral("patient-4")), outcome);
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    // Signs out and cleans up while the answer is held, in the order a sign-out would, so the
    // summary arrives with no one left to receive it.
    registry().clearAuth();
    runTask(ExportService::cleanupAllExports(support));
    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([&outcome] { return outcome->done; }));

    EXPECT_EQ(outcome->failure, std::optional<std::string>("Export failed: ExportSuperseded"));
    EXPECT_EQ(files(), QStringList());
    EXPECT_TRUE(openedPath.isEmpty());
    // Being superseded is an error for the caller but leaves no event, unlike the failures in the
    // next test.
    EXPECT_TRUE(queue.queued.empty()) << "nothing to troubleshoot, and no one to report it for";
}

TEST_F(SummaryExport, FailuresAreRecordedByStageAndKindButNotTheServersRefusals)
{
    // One way to fail and the event expected from it. Without a fault the backend answers
    // normally, so the failure comes from the opener, after the download.
    struct Case {
        const char *name;
        std::optional<test::ContractFault> fault;
        bool openerRefuses;
        const char *stage; // nullptr: nothing recorded
        const char *failure;
        const char *cause;
    };
    const Case cases[] = {
        {"server error", test::ContractFault::status(503), false, "request", "server", "server_rejected"},
        {"dropped connection", test::ContractFault::dropConnection(), false, "request", "transport",
         "transport_unavailable"},
        {"not found", test::ContractFault::status(404), false, nullptr, nullptr, nullptr},
        {"opener refuses", std::nullopt, true, "local_save", "unexpected", "handled_error"},
    };
    notes->addPatient(QStringLiteral("patient-3"));
    const QString route = QStringLiteral("/api/v2/patients/patient-3/export/summary");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The queue and the faults outlive a case; clearing both makes the size check below count
        // this case alone.
        queue.queued.clear();
        backend.clearFaults();
        if (c.fault)
            backend.injectFault("GET", route, *c.fault);
        // Assigned for every case so that a refusal can't leak into one that expects a working
        // opener.
        openResult =
            c.openerRefuses ? FileOpenResult{false, QStringLiteral("refused")} : FileOpenResult{true, {}};
        clock.advance(1s);
        try {
            runTask(service->exportPatientSummary(QStringLiteral("pdf"), QStringLiteral("patient-3")));
            ADD_FAILURE() << "the export succeeded";
        } catch (const std::runtime_error &error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith(QLatin1String("Export failed: ")));
        }
        // Also keeps the null strings of such a case away from the comparisons below.
        if (c.stage == nullptr) {
            EXPECT_TRUE(queue.queued.empty());
            continue;
        }
        // Stops the test here if there is no event, since field() would read the back of an empty
        // queue.
        ASSERT_EQ(queue.queued.size(), 1u);
        EXPECT_EQ(field("outcome"), "failed");
        EXPECT_EQ(field("stage"), c.stage);
        EXPECT_EQ(field("failure"), c.failure);
        EXPECT_EQ(field("cause"), c.cause);
    }
}

} // namespace
} // namespace np
