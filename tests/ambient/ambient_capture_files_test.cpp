/*
 * Checks AmbientCaptureFiles against real files on disk: who may construct it, which paths it
 * accepts, and how reading, opening for upload and deleting end. SetUp signs in a clinician and
 * derives the encounter's folder from that binding, and recording() places encrypted files there,
 * so a test can vary a file's name, place and content separately. The callback given to files()
 * says whether the encounter is still current, and a test can make it fail part-way. outcomeOf()
 * turns each ending into a string that tells a refused path, an oversized file, unreadable content
 * and a postponed deletion apart.
 */
#include "app/ambient/ambient_capture_files.h"
#include "app/ambient/ambient_recorded_audio.h"
#include "app/ambient/recording_cipher.h"
#include "app/ambient/recording_storage_service.h"
#include "app/identity/identity_registry.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "foundation/digest.h"
#include "tests/ambient/recording_files_fixture.h"

#include <functional>
#include <stdexcept>

#include <unistd.h>

namespace np::test {
namespace {

const QString kEncounter = QStringLiteral("enc-1");
const QString kPatient = QStringLiteral("patient-1");

ClinicalWorkspaceBindingPtr signIn(IdentityRegistry &registry, const QString &session,
                                   const QString &persona = QStringLiteral("hcp"))
{
    registry.setTokens(SecretText(QStringLiteral("access")), std::nullopt, std::nullopt);
    registry.setUserId(QStringLiteral("u1"));
    registry.setSessionBinding(persona, 3, session);
    return registry.clinicalWorkspaceBinding();
}

// What a call ended with: "ok", "superseded", or status and code.
template<typename Call>
std::string outcomeOf(Call call)
{
    // A type not caught here escapes and fails the test, so an unexpected error cannot pass as an
    // outcome. An error without a code gives the status and a trailing space, which matches no
    // expected string.
    try {
        call();
        return "ok";
    } catch (const CanonicalWorkspaceSuperseded &) {
        return "superseded";
    } catch (const CanonicalWorkspaceException &error) {
        return std::to_string(error.status()) + " " + error.code().value_or(QString()).toStdString();
    }
}

class AmbientCaptureFilesTest : public RecordingFilesTest {
protected:
    void SetUp() override
    {
        RecordingFilesTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be checked
        // before its setup is used.
        if (IsSkipped())
            return;
        binding = signIn(registry, QStringLiteral("s-9"));
        directory = runTask(RecordingStorageService::ensureEncounterDirectory(
            kPatient, AmbientCaptureFiles::storageScope(kEncounter, *binding)));
    }

    AmbientCaptureFiles files(std::function<bool()> stillCurrent = [] { return true; })
    {
        return AmbientCaptureFiles(kEncounter, std::move(stillCurrent), binding, kPatient);
    }
    QString recording(const QString &name, const QByteArray &plain = QByteArray("audio"))
    {
        const QString path = directory + QLatin1Char('/') + name;
        // The name is not checked, so a test can also put a well-encrypted file under a name that
        // must be refused.
        writeFile(path, runTask(RecordingCipher::encrypt(plain)));
        return path;
    }
    static AmbientRecordedAudio audioAt(const QString &path)
    {
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        return AmbientRecordedAudio(path, start, start.addSecs(60), 60000, nlohmann::ordered_json::object(),
                                    std::nullopt);
    }

    IdentityRegistry registry;
    ClinicalWorkspaceBindingPtr binding;
    QString directory;
};

TEST_F(AmbientCaptureFilesTest, OnlyAnAcceptedClinicalEncounterGetsFiles)
{
    IdentityRegistry other;
    const ClinicalWorkspaceBindingPtr patientPersona =
        signIn(other, QStringLiteral("s-1"), QStringLiteral("patient"));
    const auto current = [] { return true; };
    // Each entry spoils one argument and keeps the others good: no binding, a patient's binding,
    // no encounter, no patient. A refusal can then be traced to that argument.
    const std::function<void()> refused[] = {
        [&] { AmbientCaptureFiles(kEncounter, current, nullptr, kPatient); },
        [&] { AmbientCaptureFiles(kEncounter, current, patientPersona, kPatient); },
        [&] { AmbientCaptureFiles(QString(), current, binding, kPatient); },
        [&] { AmbientCaptureFiles(kEncounter, current, binding, QString()); },
    };
    for (const auto &construct : refused) {
        try {
            construct();
            ADD_FAILURE() << "constructed";
        } catch (const std::invalid_argument &error) {
            EXPECT_STREQ(error.what(), "An accepted clinical encounter is required");
        }
    }
}

TEST_F(AmbientCaptureFilesTest, StorageScopeHashesTheVersionedIdentityAndEncounterAndDiffersPerSignIn)
{
    // The key writes a length before each text: "u1" has 2 characters, "s-9" and "hcp" have 3, and
    // the last 3 is the number signIn() passes. The hash below contains this key.
    ASSERT_EQ(binding->key(), QStringLiteral("2:u1:3:s-9:3:hcp:3"));
    // The hash input is compact JSON in a fixed order: version label, user, binding key,
    // encounter. Any change to it, even a space, gives another scope and puts earlier recordings
    // out of reach.
    EXPECT_EQ(AmbientCaptureFiles::storageScope(kEncounter, *binding).toStdString(),
              sha256Hex(R"(["ambient-capture-v1","u1","2:u1:3:s-9:3:hcp:3","enc-1"])").toStdString());
    IdentityRegistry later;
    const ClinicalWorkspaceBindingPtr nextSignIn = signIn(later, QStringLiteral("s-10"));
    const QString otherScope = AmbientCaptureFiles::storageScope(kEncounter, *nextSignIn);
    EXPECT_NE(otherScope, AmbientCaptureFiles::storageScope(kEncounter, *binding));
    EXPECT_NE(RecordingStorageService::encounterDirectory(kPatient, otherScope), directory);

    // What one sign-in recorded, the next one cannot reach.
    const QString path = recording(QStringLiteral("recording_1700000000000.wav.enc"));
    // The file exists, is well named and decrypts, so the refusal comes from its place: the first
    // sign-in's folder.
    AmbientCaptureFiles nextFiles(
        kEncounter, [] { return true; }, nextSignIn, kPatient);
    EXPECT_EQ(outcomeOf([&] { runTask(nextFiles.read(path)); }), "422 AMBIENT_CAPTURE_SCOPE_INVALID");
}

TEST_F(AmbientCaptureFilesTest, ReadTakesOnlyEncryptedRecordingsNamedAndPlacedAsTheirOwn)
{
    const QString sibling =
        runTask(RecordingStorageService::ensureEncounterDirectory(kPatient, QStringLiteral("other")));
    writeFile(sibling + QStringLiteral("/recording_1700000000000.wav.enc"),
              runTask(RecordingCipher::encrypt("x")));
    struct Case {
        QString path;
        const char *outcome;
    };
    // The entries run in order while the array is built, and the third reads the file the first
    // wrote. Names with 13 and 17 digits are accepted, with 3 and 18 refused; the prefix is
    // case-sensitive and .enc is required. A path through ".." is judged by where it leads. The
    // last entry names a file that does not exist and is refused like a misplaced one.
    const Case cases[] = {
        {recording(QStringLiteral("recording_1700000000000.wav.enc")), "ok"},
        {recording(QStringLiteral("recording_17000000000001234.wav.enc")), "ok"}, // 17 digits
        {directory + QStringLiteral("/../") + QFileInfo(directory).fileName()
             + QStringLiteral("/recording_1700000000000.wav.enc"),
         "ok"},
        {recording(QStringLiteral("recording_123.wav.enc")), "422 AMBIENT_CAPTURE_SCOPE_INVALID"},
        {recording(QStringLiteral("recording_170000000000012345.wav.enc")),
         "422 AMBIENT_CAPTURE_SCOPE_INVALID"},
        {recording(QStringLiteral("recording_1700000000000.wav")), "422 AMBIENT_CAPTURE_SCOPE_INVALID"},
        {recording(QStringLiteral("Recording_1700000000000.wav.enc")), "422 AMBIENT_CAPTURE_SCOPE_INVALID"},
        {sibling + QStringLiteral("/recording_1700000000000.wav.enc"), "422 AMBIENT_CAPTURE_SCOPE_INVALID"},
        {directory + QStringLiteral("/recording_1700000000009.wav.enc"), "422 AMBIENT_CAPTURE_SCOPE_INVALID"},
    };
    AmbientCaptureFiles encounterFiles = files();
    for (const Case &c : cases) {
        QByteArray plain;
        EXPECT_EQ(outcomeOf([&] { plain = runTask(encounterFiles.read(c.path)); }), c.outcome)
            << c.path.toStdString();
        if (std::string(c.outcome) == "ok") {
            EXPECT_EQ(plain, QByteArray("audio"));
        }
    }
}

TEST_F(AmbientCaptureFilesTest, ALinkAtAnyLevelOfThePathIsRefused)
{
    const QString name = QStringLiteral("recording_1700000000000.wav.enc");
    const QString patientDirectory = QFileInfo(directory).path();
    struct Level {
        const char *what;
        QString linkPath;
    };
    const Level levels[] = {
        {"recordings folder", root()},
        {"patient folder", patientDirectory},
        {"encounter folder", directory},
        {"file", directory + QLatin1Char('/') + name},
    };
    for (const Level &level : levels) {
        SCOPED_TRACE(level.what);
        runTask(RecordingStorageService::deleteAllLocalRecordings());
        const QString path = recording(name);
        // The real entry moves aside and a link to it takes its place, so
        // the path still leads to a good recording.
        const QString moved = support.path() + QStringLiteral("/moved");
        // QFile::rename does not overwrite, so `moved` has to be free again in every round; the
        // clean-up at the end of the loop sees to that.
        ASSERT_TRUE(QFile::rename(level.linkPath, moved));
        ASSERT_EQ(
            ::symlink(QFile::encodeName(moved).constData(), QFile::encodeName(level.linkPath).constData()),
            0);
        // Reading through the link gives the whole file, a 29-byte header and the 5 bytes of
        // "audio", so the refusals below are about the link and not a broken path.
        ASSERT_EQ(readFile(path).size(), 29 + 5);

        AmbientCaptureFiles encounterFiles = files();
        EXPECT_EQ(outcomeOf([&] { runTask(encounterFiles.read(path)); }),
                  "422 AMBIENT_CAPTURE_SCOPE_INVALID");
        EXPECT_EQ(outcomeOf([&] { runTask(encounterFiles.removeAcknowledged(audioAt(path))); }),
                  "422 AMBIENT_CAPTURE_SCOPE_INVALID");
        // Discarding all of the encounter's recordings passes a linked
        // recording over and refuses a linked folder on the way.
        EXPECT_EQ(outcomeOf([&] { runTask(encounterFiles.removeEncounterRecordings()); }),
                  level.linkPath == path ? "ok" : "422 AMBIENT_CAPTURE_SCOPE_INVALID");
        // exists() follows links, so this holds only if both the link and the real file behind it
        // survived the calls above.
        EXPECT_TRUE(QFileInfo::exists(path));
        QFile::remove(level.linkPath);
        if (QFileInfo(moved).isDir())
            QDir(moved).removeRecursively();
        else
            QFile::remove(moved);
        RecordingFilesTest::startProcess(); // keeps the key, drops nothing else
    }
}

TEST_F(AmbientCaptureFilesTest, ALostEncounterStopsTheWorkAtEveryCheckpoint)
{
    const QString path = recording(QStringLiteral("recording_1700000000000.wav.enc"));
    // Stop being current at the n-th look, for every look the work takes.
    for (int failAt = 1;; ++failAt) {
        int looks = 0;
        // With failAt 3 the callback answers true, true, then false from the third look on.
        // Raising failAt by one each round moves the interruption through the looks in turn.
        AmbientCaptureFiles encounterFiles = files([&] { return ++looks < failAt; });
        const std::string outcome = outcomeOf([&] { runTask(encounterFiles.read(path)); });
        // The first success means failAt has passed the last look. A read with four looks is
        // superseded in rounds 1 to 4 and succeeds in round 5, so the bound asks for at least
        // four.
        if (outcome == "ok") {
            EXPECT_GE(failAt, 5) << "read looked too rarely";
            break;
        }
        EXPECT_EQ(outcome, "superseded") << "look " << failAt;
    }
    // The file is not put back between rounds. A round stopped after the deletion leaves the next
    // one a missing file, which removal has to accept for the loop to reach "ok".
    for (int failAt = 1;; ++failAt) {
        int looks = 0;
        AmbientCaptureFiles encounterFiles = files([&] { return ++looks < failAt; });
        const std::string outcome =
            outcomeOf([&] { runTask(encounterFiles.removeAcknowledged(audioAt(path))); });
        if (outcome == "ok")
            break;
        EXPECT_EQ(outcome, "superseded") << "look " << failAt;
        // Stopped before the deletion, or after it: never an error.
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(AmbientCaptureFilesTest, ReadRefusesFilesAboveTheLimitBeforeLoadingThem)
{
    AmbientCaptureFiles encounterFiles = files();
    const QString path = directory + QStringLiteral("/recording_1700000000000.wav.enc");
    const QByteArray header = runTask(RecordingCipher::encrypt(QByteArray())).left(29);
    writeFile(path, header);
    // Sparse: the size is what counts, and the disk holds almost nothing.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), AmbientCaptureFiles::MaxProtectedFileSize), 0);
    std::unique_ptr<QIODevice> stream;
    // A file of exactly the limit is accepted. Its zero-filled body does not belong to this
    // header, so success also shows that opening does not check the content. The stream's size
    // leaves out the 29-byte header.
    EXPECT_EQ(outcomeOf([&] { stream = runTask(encounterFiles.openForUpload(path)); }), "ok");
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->size(), AmbientCaptureFiles::MaxProtectedFileSize - 29);
    stream.reset();

    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), AmbientCaptureFiles::MaxProtectedFileSize + 1),
              0);
    // One byte more and both calls refuse, with the code for size and not the one for unreadable
    // content, although this body does not match its header either.
    EXPECT_EQ(outcomeOf([&] { runTask(encounterFiles.read(path)); }), "422 AMBIENT_CAPTURE_TOO_LARGE");
    EXPECT_EQ(outcomeOf([&] { runTask(encounterFiles.openForUpload(path)); }),
              "422 AMBIENT_CAPTURE_TOO_LARGE");
}

TEST_F(AmbientCaptureFilesTest, UnreadableRecordingsBecomeUnavailable)
{
    AmbientCaptureFiles encounterFiles = files();
    QByteArray altered = runTask(RecordingCipher::encrypt(QByteArray("audio")));
    // The header takes bytes 0 to 28, so byte 30 is the second byte of the encrypted audio; one
    // flipped bit there must be noticed.
    altered[30] = char(altered[30] ^ 0x01);
    const QString cases[] = {
        directory + QStringLiteral("/recording_1700000000000.wav.enc"),
        directory + QStringLiteral("/recording_1700000000001.wav.enc"),
        directory + QStringLiteral("/recording_1700000000002.wav.enc"),
    };
    writeFile(cases[0], altered);
    writeFile(cases[1], altered.left(28));
    writeFile(cases[2], QByteArray(1, '\x02') + altered.mid(1));
    for (const QString &path : cases)
        EXPECT_EQ(outcomeOf([&] { runTask(encounterFiles.read(path)); }), "422 AMBIENT_CAPTURE_UNAVAILABLE")
            << path.toStdString();
}

TEST_F(AmbientCaptureFilesTest, RemovingAnAcknowledgedRecordingToleratesOneAlreadyGone)
{
    AmbientCaptureFiles encounterFiles = files();
    const QString path = recording(QStringLiteral("recording_1700000000000.wav.enc"));
    const QString kept = recording(QStringLiteral("recording_1700000000001.wav.enc"));
    EXPECT_EQ(outcomeOf([&] { runTask(encounterFiles.removeAcknowledged(audioAt(path))); }), "ok");
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo::exists(kept));
    // The file is gone by now. Repeating the removal has to succeed, since an earlier one may have
    // been interrupted just after the deletion.
    EXPECT_EQ(outcomeOf([&] { runTask(encounterFiles.removeAcknowledged(audioAt(path))); }), "ok");
    runTask(RecordingStorageService::deleteAllLocalRecordings());
    EXPECT_EQ(outcomeOf([&] { runTask(encounterFiles.removeAcknowledged(audioAt(kept))); }), "ok");

    // A deletion the disk refuses is left for later.
    const QString stuck = recording(QStringLiteral("recording_1700000000002.wav.enc"));
    // On POSIX systems deleting a file needs write permission on its folder. Read and execute
    // stay, so the recording is still found and the failure is one of deletion, reported as 503
    // and not as a 422 refusal.
    ASSERT_TRUE(QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    if (::geteuid() != 0) { // the superuser deletes regardless
        EXPECT_EQ(outcomeOf([&] { runTask(encounterFiles.removeAcknowledged(audioAt(stuck))); }),
                  "503 AMBIENT_CAPTURE_CLEANUP_PENDING");
    }
    QFile::setPermissions(directory,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace
} // namespace np::test
