/*
 * Runs the export service's save of a prepared note against a real temporary folder, with the
 * dialog replaced and the commit step wrapped by the fixture. A test sets the answer and hooks,
 * and the service then asks whether the work is still current, opens the dialog, asks again,
 * writes a partial file, asks a third time and commits. The hooks change state between those
 * steps, so each test can stop a save at a chosen point. What is checked afterwards is the result
 * or exception, plus the files left in the folder. The clock is manual, so the names built from
 * the time can be computed exactly.
 */
#include "app/exports/export_service.h"
#include "app/identity/identity_registry.h"
#include "foundation/manual_clock.h"
#include "platform/platform_exception.h"
#include "platform/standard_application_support_directory.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <sys/stat.h>

namespace np {
namespace {

using test::runTask;

// Saving a prepared export into a real folder. The dialog stands in for the
// user: it answers with a path (or none), and may change what is current
// while it is open.
class PreparedSave : public ::testing::Test {
protected:
    PreparedSave()
    {
        // Makes the fixed time the process-wide one, so names the service derives from the clock
        // match those the tests work out.
        clock.makeCurrent();
        signIn();
    }

    // Also called after clearAuth() to bring back the same starting identity between rounds of one
    // test.
    void signIn()
    {
        registry.setTokens(SecretText(QStringLiteral("access")), std::nullopt,
                           SecretText(QStringLiteral("refresh")));
        registry.setUserId(QStringLiteral("clinician-1"));
        registry.setSessionBinding(QStringLiteral("hcp"), 1, QStringLiteral("session-1"));
    }

    ExportService service()
    {
        // The real platform needs some dialog, but unusedDialog is not reached because
        // pickSavePath is replaced just below.
        ExportService::Platform platform = ExportService::desktopPlatform(opener, unusedDialog, support);
        platform.pickSavePath = [this](SaveFileRequest request) -> QCoro::Task<std::optional<QString>> {
            // Counted before the hook or a failure, so a dialog that throws still counts as shown.
            ++dialogs;
            lastRequest = request;
            if (whileDialogOpen)
                whileDialogOpen();
            if (dialogFails)
                throw PlatformException(PlatformException::Kind::PlatformError, QStringLiteral("no dialog"));
            // Read only after whileDialogOpen has run, so a hook may still change the answer.
            std::optional<QString> chosen = answer;
            co_return chosen;
        };
        // Wraps the real commit. The folder is listed while the partial still exists, which is the
        // one moment its name can be seen from outside.
        platform.commitPartial = [this](const QString &partial, const QString &target) {
            partialsSeen =
                QDir(root.path()).entryList({QStringLiteral(".nolder-export-*")}, QDir::Files | QDir::Hidden);
            if (beforeCommit)
                beforeCommit();
            // The real rename still does the work, so its failure reaches the service as it would
            // in the application.
            ExportService::desktopPlatform(opener, unusedDialog, support).commitPartial(partial, target);
        };
        return ExportService::prepared(platform);
    }

    // Each call builds a new service, and runTask finishes the coroutine before the local exporter
    // goes away. The currency test reads the fixture's flag each time it is asked, so a hook can
    // flip it midway.
    PreparedExportSaveResult save(QByteArray bytes, const char *format = "pdf")
    {
        ExportService exporter = service();
        return runTask(exporter.savePreparedNote(std::move(bytes), QString::fromLatin1(format),
                                                 [this] { return current; }));
    }

    QString target(const char *name) const { return root.filePath(QString::fromLatin1(name)); }
    // The names begin with a dot, so the Hidden filter is needed; without it the list would be
    // empty on Unix and prove nothing.
    QStringList leftovers() const
    {
        return QDir(root.path()).entryList({QStringLiteral(".nolder-export-*")}, QDir::Files | QDir::Hidden);
    }
    // An unreadable or absent file gives an empty array, so comparing with non-empty content also
    // proves the file exists.
    static QByteArray contentOf(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    ManualClock clock{QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC)};
    IdentityRegistry registry;
    // Holds a reference to registry, so it must be declared after it and is destroyed before it.
    IdentityRegistry::Installation installation{registry};
    QTemporaryDir root;
    // Built from root's path, so root must be declared first.
    StandardApplicationSupportDirectory support{root.filePath(QStringLiteral("support"))};
    DesktopFileOpener opener;
    class Unused final : public SaveFileDialog {
        QCoro::Task<std::optional<QString>> pickSavePath(SaveFileRequest) override { co_return std::nullopt; }
    } unusedDialog;

    // An empty value stands for a dismissed dialog.
    std::optional<QString> answer;
    bool dialogFails = false;
    bool current = true;
    std::function<void()> whileDialogOpen;
    std::function<void()> beforeCommit;
    int dialogs = 0;
    SaveFileRequest lastRequest;
    // Replaced at each commit; a save that stops earlier leaves the previous list in place.
    QStringList partialsSeen;
};

TEST_F(PreparedSave, SavesThroughAPartialFileOntoTheChosenTarget)
{
    answer = target("visit.pdf");
    const QByteArray bytes("%PDF-1.7 signed note");
    const PreparedExportSaveResult result = save(bytes);

    EXPECT_EQ(result.status, PreparedExportSaveStatus::saved);
    EXPECT_EQ(result.path, *answer);
    EXPECT_EQ(contentOf(*answer), bytes);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(*answer).constData(), &status), 0);
    // The mask keeps the set-id and sticky bits too, so a match means exactly owner read and write
    // and nothing else.
    EXPECT_EQ(status.st_mode & 07777, 0600u); // a clinical note is its owner's alone
    // The clock's milliseconds times 1000, in base 16. The same text appears in both the partial
    // name and the suggested name.
    const QString hex = QString::number(clock.now().toMSecsSinceEpoch() * 1000, 16);
    // The suffix 0 is the first attempt; it rises only when a name is already taken.
    EXPECT_EQ(partialsSeen, QStringList{QStringLiteral(".nolder-export-%1-0.partial").arg(hex)});
    EXPECT_TRUE(leftovers().isEmpty());

    EXPECT_EQ(lastRequest.title, QStringLiteral("Save clinical note"));
    EXPECT_EQ(
        lastRequest.suggestedName,
        QStringLiteral("clinical-note-%1-%2.pdf").arg(QString::number(clock.now().toMSecsSinceEpoch()), hex));
    EXPECT_EQ(lastRequest.extension, QStringLiteral("pdf"));
}

TEST_F(PreparedSave, AnExistingTargetTheUserConfirmedIsReplaced)
{
    answer = target("visit.txt");
    QFile old(*answer);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Longer than the new content on purpose: writing "new" over it in place without truncating
    // would leave "er and longer content" behind.
    old.write("older and longer content");
    old.close();
    EXPECT_EQ(save("new", "txt").status, PreparedExportSaveStatus::saved);
    EXPECT_EQ(contentOf(*answer), QByteArray("new"));
}

TEST_F(PreparedSave, RefusedInputShowsNoDialog)
{
    struct Case {
        qsizetype size;
        const char *format;
    };
    // An empty note and one byte over the limit are refused. Format names are case sensitive, and
    // "xml" is refused because it is the extension of the "ccda" format and not a format itself.
    const Case refused[] = {
        {0, "pdf"}, {ExportService::kMaxPreparedSize + 1, "pdf"}, {10, "PDF"}, {10, "docx"}, {10, "xml"}};
    for (const Case &c : refused) {
        EXPECT_THROW(save(QByteArray(c.size, 'x'), c.format), PreparedExportUnavailable)
            << c.format << " " << c.size;
    }
    // Size and format are therefore checked before the user is asked for anything.
    EXPECT_EQ(dialogs, 0);

    // The limit itself is allowed, and the "fhir" format is saved with the json extension.
    answer = target("largest.json");
    EXPECT_EQ(save(QByteArray(ExportService::kMaxPreparedSize, 'x'), "fhir").status,
              PreparedExportSaveStatus::saved);
    EXPECT_EQ(lastRequest.extension, QStringLiteral("json"));
}

TEST_F(PreparedSave, ChosenPathMustKeepTheExtension)
{
    struct Case {
        const char *name;
        const char *format;
        bool accepted;
    };
    // Only the last suffix counts, so "visit.pdf.txt" is a txt file, and letter case is ignored.
    // The suffix must be the format's extension and not its name: "ccda" takes .xml and refuses
    // .ccda.
    const Case cases[] = {{"visit.pdf.txt", "pdf", false},
                          {"visit.PDF", "pdf", true},
                          {"visit", "txt", false},
                          {"visit.xml", "ccda", true},
                          {"visit.ccda", "ccda", false}};
    for (const Case &c : cases) {
        answer = target(c.name);
        if (c.accepted) {
            EXPECT_EQ(save("note", c.format).status, PreparedExportSaveStatus::saved) << c.name;
            EXPECT_TRUE(QFileInfo::exists(*answer)) << c.name;
        } else {
            EXPECT_THROW(save("note", c.format), PreparedExportUnavailable) << c.name;
            EXPECT_FALSE(QFileInfo::exists(*answer)) << c.name;
        }
    }
    // A path of blanks is an error, unlike a missing path, which means the user cancelled.
    answer = QStringLiteral("   ");
    EXPECT_THROW(save("note"), PreparedExportUnavailable);
    answer = target("missing-folder/visit.pdf");
    EXPECT_THROW(save("note"), PreparedExportUnavailable);
    // The platform's own exception is turned into PreparedExportUnavailable, so callers have one
    // type to handle.
    dialogFails = true;
    EXPECT_THROW(save("note"), PreparedExportUnavailable);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(PreparedSave, DismissedDialogSavesNothing)
{
    answer.reset();
    const PreparedExportSaveResult result = save("note");
    EXPECT_EQ(result.status, PreparedExportSaveStatus::cancelled);
    EXPECT_FALSE(result.path);
    // Lists every file, not just partials, so a stray target would show up as well.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(PreparedSave, WorkThatStopsBeingCurrentNeverCommits)
{
    answer = target("visit.pdf");
    QFile existing(*answer);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("untouched");
    existing.close();

    // Stale before it starts: the first question already fails, so no dialog opens.
    current = false;
    EXPECT_THROW(save("note"), ExportSuperseded);
    EXPECT_EQ(dialogs, 0);

    current = true;
    // The flag flips while the user is choosing, so the service has to ask again once the dialog
    // has closed.
    whileDialogOpen = [this] { current = false; };
    EXPECT_THROW(save("note"), ExportSuperseded);
    EXPECT_TRUE(leftovers().isEmpty());

    // After the write, before the rename: the partial goes, the target stays.
    whileDialogOpen = nullptr;
    current = true;
    bool wroteBeforeTurn = false;
    // Calls the service directly because save() always passes the fixture's flag, and this case
    // must count the questions.
    ExportService exporter = service();
    int asked = 0;
    EXPECT_THROW(runTask(exporter.savePreparedNote(QByteArray("note"), QStringLiteral("pdf"),
                                                   [&] {
                                                       // Overwritten at each question, so the value that
                                                       // remains is from the third one, when the partial is
                                                       // already on disk.
                                                       wroteBeforeTurn = !leftovers().isEmpty();
                                                       // True before the dialog and before the write, then
                                                       // false before the commit.
                                                       return ++asked < 3;
                                                   })),
                 ExportSuperseded);
    EXPECT_TRUE(wroteBeforeTurn);
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(contentOf(*answer), QByteArray("untouched"));
}

// Whatever the caller's own test says: a save begun for one identity never
// commits for another.
TEST_F(PreparedSave, ASaveWhoseIdentityChangedNeverCommits)
{
    struct Change {
        const char *name;
        void (*apply)(IdentityRegistry &registry);
    };
    const Change changes[] = {
        {"signed out", [](IdentityRegistry &registry) { registry.clearAuth(); }},
        {"another persona",
         [](IdentityRegistry &registry) {
             registry.setSessionBinding(QStringLiteral("admin"), 2, QStringLiteral("session-1"));
         }},
        {"a new sign-in generation",
         [](IdentityRegistry &registry) {
             // Begins and ends a transition without setting a new user or tokens; that alone must
             // supersede the save.
             registry.endIdentityTransition(registry.beginIdentityTransition());
         }},
    };
    answer = target("visit.pdf");
    for (const Change &change : changes) {
        for (const bool whileWriting : {false, true}) {
            SCOPED_TRACE(std::string(change.name) + (whileWriting ? ", while writing" : ", while choosing"));
            // Undoes the previous round's change, so each one starts from the same identity.
            registry.clearAuth();
            signIn();
            const auto apply = [this, &change] { change.apply(registry); };
            // Only one trigger is armed per round: the dialog hook here, or the second question
            // below.
            whileDialogOpen = whileWriting ? std::function<void()>() : std::function<void()>(apply);
            // The caller's own test, still true throughout; asked a second
            // time after the dialog, just before the partial file is written.
            ExportService exporter = service();
            int asked = 0;
            const auto current = [&] {
                // Changes the identity yet still answers true, so the exception can only come from
                // the service's own comparison of identities.
                if (whileWriting && ++asked == 2)
                    apply();
                return true;
            };
            EXPECT_THROW(
                runTask(exporter.savePreparedNote(QByteArray("note"), QStringLiteral("pdf"), current)),
                ExportSuperseded);
            EXPECT_FALSE(QFileInfo::exists(*answer));
            EXPECT_TRUE(leftovers().isEmpty());
        }
    }
}

TEST_F(PreparedSave, TakenPartialNamesAreSkippedAndNeverReused)
{
    answer = target("visit.pdf");
    const QString hex = QString::number(clock.now().toMSecsSinceEpoch() * 1000, 16);
    auto occupy = [&](int upTo) {
        for (int i = 0; i < upTo; ++i) {
            QFile taken(root.filePath(QStringLiteral(".nolder-export-%1-%2.partial").arg(hex).arg(i)));
            ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
            taken.write("someone else's");
        }
    };
    // Takes suffixes 0 to 6, so the save has to go on to 7.
    occupy(7);
    EXPECT_EQ(save("note").status, PreparedExportSaveStatus::saved);
    EXPECT_EQ(partialsSeen.filter(QStringLiteral("-7.partial")).size(), 1);
    EXPECT_EQ(leftovers().size(), 7);
    EXPECT_EQ(contentOf(root.filePath(QStringLiteral(".nolder-export-%1-0.partial").arg(hex))),
              QByteArray("someone else's"));

    // Suffix 7 is free again because the first save renamed its partial to the target. With 0 to 7
    // all taken the service gives up, so it tries eight names and starts from 0 for each new
    // service.
    occupy(8);
    // Removes the first save's result, so the check below can tell that the failed save wrote no
    // target.
    QFile::remove(*answer);
    EXPECT_THROW(save("note"), PreparedExportUnavailable);
    EXPECT_FALSE(QFileInfo::exists(*answer));
    EXPECT_EQ(leftovers().size(), 8);
}

TEST_F(PreparedSave, AFailedCommitLeavesNoPartialBehind)
{
    answer = target("visit.pdf");
    beforeCommit = [this] { QDir().mkpath(*answer); }; // a folder now holds the name: rename fails
    EXPECT_THROW(save("note"), PreparedExportUnavailable);
    EXPECT_TRUE(leftovers().isEmpty());
}

} // namespace
} // namespace np
