/*
 * Drives the one-shot audio upload from file to finished recording against a local contract
 * backend: create a session, PUT the decrypted bytes to the object store, finalize. The fixture
 * installs a keychain-backed vault and a signed-in identity, then points the static app
 * configuration at the backend, so the service under test finds its surroundings without being
 * handed them. Tests prepare a recording, bend one thing (a reply, a path, a length, the signed-in
 * account), run the upload and compare both the result and the requests the backend recorded. The
 * file name and destination checks at the end call static helpers directly and need none of that
 * setup.
 */
#include "app/ambient/recording_storage_service.h"
#include "app/ambient/recording_vault.h"
#include "app/ambient/transcription_upload_service.h"
#include "app/identity/identity_registry.h"
#include "app/net/app_config.h"
#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/manual_clock.h"
#include "platform/keychain_secure_store.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/secret_service_probe.h"
#include "tests/support/contract_backend.h"
#include "tests/support/run_task.h"
#include "tests/support/secret_service_check.h"
#include "tests/support/upload_contract.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace np {
namespace {

using test::ContractBackend;
using test::ContractFault;
using test::ContractReply;
using test::runTask;
using test::UploadContract;
using Json = nlohmann::ordered_json;

// Given both to the identity and to the upload, so the two agree until a test clears the identity.
const QString kToken = QStringLiteral("access-token-1");
// The vault's entry in the store, removed before and after a test so that no key carries over from
// one to the next.
const QString kKeyEntry = QString::fromLatin1(RecordingVault::KeyEntry);

// Members are destroyed in reverse order of declaration, so the installations go before the vault
// they refer to, and the vault before the store and root it was built on. Keep that order when
// adding members.
class LegacyUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once, which leaves vault null; TearDown relies on that.
        if (const QString reason = test::secretServiceMissingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        clock.makeCurrent();
        ASSERT_TRUE(folder.isValid());
        root = folder.filePath(QStringLiteral("recordings"));
        // The store outlives the process and process ids are reused, so a run that died may have
        // left a key under the same service name. It is removed before the vault can read it.
        runTask(store.remove(kKeyEntry));
        // The vault asks for the folder through the lambda, which reads root at the time of the
        // call; root must be set by then.
        vault = std::make_unique<RecordingVault>(store, [this] { return root; });
        vaultInstallation.emplace(*vault);
        identityInstallation.emplace(identity);
        identity.setUserId(QStringLiteral("demo-clinician"));
        identity.setTokens(SecretText(kToken), std::nullopt, std::nullopt);
        contract = test::installUploadContract(backend);
        // These two overrides are static and outlive the fixture, so TearDown has to clear them.
        // The backend presents its own certificate, which is therefore the one pinned.
        AppConfig::setApiOriginForTesting(backend.origin().toString());
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        // The call names no root folder, so it comes only after the vault that knows it is
        // installed.
        directory = runTask(RecordingStorageService::ensureEncounterDirectory(QStringLiteral("patient-1"),
                                                                              QStringLiteral("scope-1")));
    }
    void TearDown() override
    {
        // A null vault means SetUp skipped or stopped early, before it set any override.
        if (!vault)
            return;
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
        runTask(store.remove(kKeyEntry));
    }

    // A plain recording of `size` bytes in the encounter's folder.
    QString plainRecording(qsizetype size, const QString &name = {})
    {
        // The counter rises before use, so the first generated name is recording_1760000000001.wav
        // and a second recording in the same test cannot overwrite the first. A given name leaves
        // the counter alone.
        const QString path =
            directory + QLatin1Char('/')
            + (name.isEmpty() ? QStringLiteral("recording_%1.wav").arg(1760000000000LL + ++made) : name);
        QByteArray bytes(size, '\0');
        // The values run 0, 31, 62 up to 248 at index 8, then 28 at index 9. As 251 is prime the
        // pattern repeats only after 251 bytes, so shifted or swapped stretches show up in a
        // comparison, which a constant fill would hide.
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char(i * 31 % 251);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // Remembered here because the plain file itself may be gone by the time a test compares.
        plain.insert(path, bytes);
        return path;
    }
    // The same, protected at rest as a finished recording is.
    QString protectedRecording(qsizetype size = 4096)
    {
        const QString path = plainRecording(size);
        const QString protectedPath = runTask(RecordingStorageService::protectAtRest(path));
        // Filed under the protected path as well, so a test can look up the expected bytes by the
        // same path it uploads.
        plain.insert(protectedPath, plain.value(path));
        return protectedPath;
    }

    LegacyAudioUpload uploadOf(const QString &file) const
    {
        // The duration of 12.5 s differs on purpose from the 13 s between start and end: the
        // finalize body then shows which of the two was sent. Both lie well above the minimum
        // length, so a test that is not about length passes that check.
        LegacyAudioUpload upload;
        upload.file = file;
        upload.accessToken = SecretText(kToken);
        upload.deviceInfo = Json{{"computerName", "desk-7"}};
        upload.durationSeconds = 12.5;
        upload.encounterId = QStringLiteral("enc-1");
        upload.startedAt = QDateTime(QDate(2026, 2, 27), QTime(8, 0), Qt::UTC);
        upload.endedAt = QDateTime(QDate(2026, 2, 27), QTime(8, 0, 13), Qt::UTC);
        upload.patientId = QStringLiteral("patient-1");
        return upload;
    }
    FinalizeUploadResult upload(const LegacyAudioUpload &upload)
    {
        // Runs the task to its end; the account change test starts the upload itself because it
        // has to act halfway.
        return runTask(TranscriptionUploadService::uploadAudioFile(upload));
    }

    QStringList requestLines() const
    {
        // Entries read like "PUT /recordings/enc-1/us-0001.wav", in order of arrival. Comparing
        // the whole list catches a missing, extra or reordered request.
        QStringList lines;
        for (const auto &request : backend.requests())
            lines << QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path;
        return lines;
    }

    // Stands two days and one hour after the start time that uploadOf sets, so the recording lies
    // in the past.
    ManualClock clock{QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC)};
    QTemporaryDir folder;
    QString root;
    QString directory;
    // The process id in the service name keeps test processes that run side by side from removing
    // each other's key.
    KeychainSecureStore store{
        QStringLiteral("NolderParvex.test.legacyUpload.%1").arg(QCoreApplication::applicationPid()),
        std::make_unique<QtKeychainJobRunner>(), std::make_unique<DBusSecretServiceProbe>()};
    std::unique_ptr<RecordingVault> vault;
    // Optional, because it can be made only once SetUp has built the vault, and a skipped test
    // never gets that far.
    std::optional<RecordingVault::Installation> vaultInstallation;
    IdentityRegistry identity;
    std::optional<IdentityRegistry::Installation> identityInstallation;
    ContractBackend backend;
    std::shared_ptr<UploadContract> contract;
    // Plain bytes by path, under the plain path and, once protected, under the protected one too.
    QMap<QString, QByteArray> plain;
    qint64 made = 0;
};

// The full path without faults. It pins the order of the three requests, what each body holds, and
// that credentials go to the API but not to the object store.
TEST_F(LegacyUploadTest, AProtectedRecordingIsRegisteredStoredAsPlainBytesAndFinalized)
{
    const QString file = protectedRecording(5000);
    const FinalizeUploadResult result = upload(uploadOf(file));

    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, std::nullopt);
    // Asserted, not just expected, because the checks below index the three requests.
    ASSERT_EQ(requestLines(), (QStringList{"POST /api/v2/upload-session", "PUT /recordings/enc-1/us-0001.wav",
                                           "POST /api/v2/upload-session/us-0001/finalize"}));
    const auto &requests = backend.requests();

    // Drops the four characters of ".enc", as the server is told the name of the plain audio:
    // recording_1760000000001.wav.enc is announced as recording_1760000000001.wav.
    const QString name = QFileInfo(file).fileName().chopped(4);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kToken.toUtf8());
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(requests[0].header("x-diagnostic-ref"), std::nullopt); // reporting is not on
    // ordered_json compares members in sequence, so this fixes the order of the fields as well as
    // their values.
    EXPECT_EQ(*requests[0].objectBody(), Json({{"encounterId", "enc-1"},
                                               {"patientId", "patient-1"},
                                               {"fileName", name.toStdString()},
                                               {"contentType", "audio/wav"}}));

    // The object store got the plain bytes, on its own host, without credentials.
    EXPECT_EQ(requests[1].header("host"), UploadContract::objectStoreHost().toUtf8());
    EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
    EXPECT_EQ(contract->objects().value(QStringLiteral("recordings/enc-1/us-0001.wav")), plain.value(file));

    // Computed here with Qt directly, so the service's helper and the finalize body are both held
    // against an independent value. It covers the plain bytes, which are what the store received,
    // not the encrypted file.
    const QString checksum =
        QString::fromLatin1(QCryptographicHash::hash(plain.value(file), QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(TranscriptionUploadService::calculateChecksum(plain.value(file)), checksum);
    // The object key and the idempotency token both carry the session id us-0001, which ties the
    // finalize request to the session created first.
    EXPECT_EQ(*requests[2].objectBody(), Json({{"encounterId", "enc-1"},
                                               {"patientId", "patient-1"},
                                               {"s3Key", "recordings/enc-1/us-0001.wav"},
                                               {"checksumSha256", checksum.toStdString()},
                                               {"startedAt", "2026-02-27T08:00:00.000Z"},
                                               {"endedAt", "2026-02-27T08:00:13.000Z"},
                                               {"durationSec", 12.5},
                                               {"deviceInfo", {{"computerName", "desk-7"}}},
                                               {"idempotencyToken", "idem-us-0001"}}));
}

// A caller may still hold the path from before the sweep. The upload has to find the encrypted
// twin of that path by itself.
TEST_F(LegacyUploadTest, APlainRecordingProtectedByTheCrashSweepIsReadFromItsEncryptedFile)
{
    const QString leftover = plainRecording(3000);
    runTask(RecordingStorageService::protectLeftoverRecordings());
    // With the plain file gone, a successful upload can only have read the encrypted one.
    ASSERT_FALSE(QFileInfo::exists(leftover));

    const FinalizeUploadResult result = upload(uploadOf(leftover));

    EXPECT_TRUE(result.success);
    // 3000 is the plain length, so the stored object was decrypted first, and the announced name
    // below is still the one the caller passed.
    EXPECT_EQ(contract->objects().value(QStringLiteral("recordings/enc-1/us-0001.wav")).size(), 3000);
    EXPECT_EQ(backend.requests()[0].objectBody()->at("fileName"),
              QFileInfo(leftover).fileName().toStdString());
}

// One fault at one step, with the outcome the caller must see.
struct StatusCase {
    const char *name;
    QByteArray method;
    QString route;
    // Called in the test body, so the fault is built there and not along with the list of cases.
    std::function<ContractFault()> fault;
    const char *message;
    // The server's requestId, where the result passes it on; nullopt where it must stay empty.
    std::optional<QString> reference;
    // Requests that reach the backend, the failing one included: 1 for the session, 2 for the
    // store, 3 for finalize.
    int requests;
};

class LegacyUploadStatuses : public LegacyUploadTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(LegacyUploadStatuses, EachFailureEndsTheUploadWithItsMessage)
{
    const StatusCase &c = GetParam();
    // Injected before the upload starts, since the session request is already the first one it can
    // hit.
    backend.injectFault(c.method, c.route, c.fault());

    const FinalizeUploadResult result = upload(uploadOf(protectedRecording()));

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, QString::fromUtf8(c.message));
    EXPECT_EQ(result.referenceId, c.reference);
    // An exact count proves two things: no later step follows a failure, and the failed request is
    // not repeated, not even after a dropped connection.
    EXPECT_EQ(int(backend.requests().size()), c.requests) << requestLines().join(u", ").toStdString();
}

// An error body with a message and a request id. The same shape is used at the session and at
// finalize, where the upload treats it differently.
ContractFault errorReply(int status, const char *message)
{
    return ContractFault::answer(ContractReply::json(
        status, {{"error", {{"code", "UPLOAD_REFUSED"}, {"message", message}, {"requestId", "req-9"}}}}));
}

ContractFault rewrittenData(Json data)
{
    // Only the body is replaced; the reply keeps its own status, so it looks like a success until
    // its data is read. The lambda holds its own copy of data because it runs later, when the
    // reply is made.
    return ContractFault::rewritten([data](ContractReply &reply) {
        reply.body = QByteArray::fromStdString(Json({{"success", true}, {"data", data}}).dump());
    });
}

// The contract's routes (its own constants are not yet made while the cases are).
const QString kSession = QStringLiteral("/api/v2/upload-session");
// Placeholders in braces stand for the parts that differ per upload, so one fault route fits any
// encounter and session.
const QString kObject = QStringLiteral("/recordings/{encounterId}/{object}");
const QString kFinalize = QStringLiteral("/api/v2/upload-session/{sessionId}/finalize");

// Session and store failures give one fixed message each whatever the cause, so the 403 loses both
// its words and its req-9. Finalize is more open: it passes on the server's message and reference.
// Text that shows database internals, as in the SQLSTATE case, is swapped for a message with the
// status code, while the reference is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyUploadStatuses,
    ::testing::Values(
        StatusCase{"SessionServerError", "POST", kSession, [] { return ContractFault::status(500); },
                   "Failed to create upload session", std::nullopt, 1},
        StatusCase{"SessionForbidden", "POST", kSession,
                   [] { return errorReply(403, "You may not upload for this encounter."); },
                   "Failed to create upload session", std::nullopt, 1},
        StatusCase{"SessionNotAcknowledged", "POST", kSession,
                   [] {
                       // The status says created but the body does not acknowledge it, and the
                       // body decides.
                       return ContractFault::answer(ContractReply::json(201, {{"success", false}}));
                   },
                   "Failed to create upload session", std::nullopt, 1},
        StatusCase{"SessionUnreadable", "POST", kSession,
                   [] {
                       // A number where the session id should be text, with the other session
                       // fields gone, cannot be read as a session.
                       return rewrittenData({{"sessionId", 4}});
                   },
                   "Failed to create upload session", std::nullopt, 1},
        StatusCase{"SessionDropped", "POST", kSession, [] { return ContractFault::dropConnection(); },
                   "Failed to create upload session", std::nullopt, 1},
        StatusCase{"StoreServerError", "PUT", kObject, [] { return ContractFault::status(500); },
                   "Failed to upload file to S3", std::nullopt, 2},
        StatusCase{"StorePreconditionFailed", "PUT", kObject, [] { return ContractFault::status(412); },
                   "Failed to upload file to S3", std::nullopt, 2},
        StatusCase{"FinalizeConflictWithItsOwnWords", "POST", kFinalize,
                   [] { return errorReply(409, "The recording has not been uploaded yet."); },
                   "The recording has not been uploaded yet.", QStringLiteral("req-9"), 3},
        StatusCase{"FinalizeConflictThatLeaksInternals", "POST", kFinalize,
                   [] { return errorReply(409, "SQLSTATE 23505: duplicate key in postgres"); },
                   "Failed to finalize upload (HTTP 409)", QStringLiteral("req-9"), 3},
        StatusCase{"FinalizeBadGatewayPage", "POST", kFinalize,
                   [] {
                       // An HTML page holds neither a message nor a request id, so the result
                       // falls back on the status code and has no reference.
                       return ContractFault::answer(
                           ContractReply::text(502, "<html><body>Bad gateway</body></html>", "text/html"));
                   },
                   "Failed to finalize upload (HTTP 502)", std::nullopt, 3},
        StatusCase{"FinalizeNotAcknowledged", "POST", kFinalize,
                   [] {
                       // The message names HTTP 201 because the failure lies in the body and not
                       // in the status.
                       return ContractFault::answer(ContractReply::json(201, {{"success", false}}));
                   },
                   "Failed to finalize upload (HTTP 201)", std::nullopt, 3},
        StatusCase{"FinalizeMisshapenRecording", "POST", kFinalize,
                   [] {
                       // The recording is a string where an object is expected. This ends as a
                       // data format error, not as an HTTP one.
                       return rewrittenData({{"recording", "rec-1"}});
                   },
                   "Finalization error: Invalid data format. Please try again.", std::nullopt, 3},
        StatusCase{"FinalizeDropped", "POST", kFinalize, [] { return ContractFault::dropConnection(); },
                   "Finalization error: Network error. Please check your connection and try again.",
                   std::nullopt, 3}),
    [](const auto &info) { return std::string(info.param.name); });

// Covers two refusals that share one message: first the client rejects the address and sends
// nothing, then the store rejects a PUT that was sent.
TEST_F(LegacyUploadTest, ARefusedDestinationIsNeverSentTo)
{
    contract->setSessionShaper([](Json &session) {
        // Host and key are the right ones and only port 8443 is wrong, so the port alone must stop
        // the PUT.
        session["presignedUrl"] = "https://" + UploadContract::objectStoreHost().toStdString()
                                  + ":8443/recordings/enc-1/us-0001.wav?X-Amz-Signature=abc";
    });
    const FinalizeUploadResult result = upload(uploadOf(protectedRecording()));
    EXPECT_EQ(result.message, QStringLiteral("Failed to upload file to S3"));
    EXPECT_EQ(requestLines(), QStringList{"POST /api/v2/upload-session"});

    // Without upload headers the PUT carries the metadata's content type,
    // which the object store's policy refuses when it is not the signed one.
    contract->setSessionShaper([](Json &session) {
        // This session keeps its own address, so the upload gets as far as the store this time.
        session.erase("uploadHeaders");
        session["metadata"]["contentType"] = "audio/x-wav";
    });
    EXPECT_EQ(upload(uploadOf(protectedRecording())).message, QStringLiteral("Failed to upload file to S3"));
    // The last request is the PUT, as a failed store step is not followed by finalize.
    EXPECT_EQ(backend.requests().last().header("content-type"), "audio/x-wav");
}

// The refused paths mostly lead to something that exists, so it is the path that gets refused and
// not a failed read.
TEST_F(LegacyUploadTest, PathsOutsideTheRecordingsFolderOrThroughALinkAreRefusedBeforeReading)
{
    const QString inside = protectedRecording();
    const QString name = QFileInfo(inside).fileName();

    QFile outside(folder.filePath(name));
    // A true copy of a valid protected recording, placed beside the recordings folder: only its
    // location is wrong.
    ASSERT_TRUE(QFile::copy(inside, outside.fileName()));
    const QString linkedFile = directory + QStringLiteral("/recording_1.wav.enc");
    ASSERT_TRUE(QFile::link(outside.fileName(), linkedFile));
    // This link leads back into the recordings folder, so even a link whose target would be
    // allowed is refused.
    const QString linkedFolder = root + QStringLiteral("/linked");
    ASSERT_TRUE(QFile::link(directory, linkedFolder));
    // A folder with a recording's name, to show that the ending alone does not make a path
    // acceptable.
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("patient-x/folder.wav")));

    // The ".." entry resolves to the copy made above and the "./" entry to the valid recording, so
    // both would open if the path were simply followed.
    const QStringList refused = {
        directory + QStringLiteral("/recording_404.wav.enc"), // missing
        directory + QStringLiteral("/recording_405.wav"),     // missing, no protected twin
        outside.fileName(),                                   // outside the folder
        root + QStringLiteral("/../") + name,                 // leaves it by ".."
        directory + QStringLiteral("/./") + name,             // not a clean path
        QStringLiteral("recordings/") + name,                 // relative
        linkedFile,                                           // the file is a link
        linkedFolder + QLatin1Char('/') + name,               // a folder on the path is one
        root + QStringLiteral("/patient-x/folder.wav"),       // not a regular file
        root,                                                 // the folder itself
    };
    for (const QString &path : refused) {
        SCOPED_TRACE(path.toStdString());
        const FinalizeUploadResult result = upload(uploadOf(path));
        EXPECT_FALSE(result.success);
        // The message is the same for each reason, so it does not tell a caller whether the file
        // exists.
        EXPECT_EQ(result.message, QStringLiteral("Recording file not found"));
    }
    // Checked once after the loop, as no path in the list may cause even a session request.
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(LegacyUploadTest, ShortRecordingsAreRefusedBeforeAnyRequest)
{
    // Sizes are those of the plain recording; a case without a message is expected to succeed.
    struct Case {
        qsizetype bytes;
        std::optional<double> duration;
        std::optional<qint64> spanMs; // end minus start when no duration is given
        std::optional<QString> message;
    };
    const QString threeSeconds = QStringLiteral("Recording too short. Please record for at least 3 seconds.");
    const QString threeToFive =
        QStringLiteral("Recording too short. Please record for at least 3-5 seconds.");
    // Both limits are inclusive: 3.0 s, 3000 ms and 2048 bytes pass, while 2.9 s, 2999 ms and 2047
    // bytes do not. An end before the start, as with -5000 ms, counts as too short. The last case
    // breaks both limits and gets the message for the duration.
    const QList<Case> cases = {
        {4096, 2.9, std::nullopt, threeSeconds},  {4096, 3.0, std::nullopt, std::nullopt},
        {4096, std::nullopt, 0, threeSeconds},    {4096, std::nullopt, -5000, threeSeconds},
        {4096, std::nullopt, 2999, threeSeconds}, {4096, std::nullopt, 3000, std::nullopt},
        {2047, 10.0, std::nullopt, threeToFive},  {2048, 10.0, std::nullopt, std::nullopt},
        {1000, 1.0, std::nullopt, threeSeconds}, // the duration is judged first
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, " << c.duration.value_or(-1) << " s, "
                                        << c.spanMs.value_or(-1) << " ms");
        LegacyAudioUpload audio = uploadOf(protectedRecording(c.bytes));
        // Without a duration the service has to work it out from start and end, which is what the
        // span cases test.
        audio.durationSeconds = c.duration;
        // A span of 2999 moves the end to 08:00:02.999. Cases without one keep the 13 s from
        // uploadOf, which must not matter when a duration is given.
        if (c.spanMs)
            audio.endedAt = audio.startedAt->addMSecs(*c.spanMs);
        // The backend keeps counting through the loop, so only the difference belongs to this
        // case: 0 when refused, 3 for a complete upload.
        const qsizetype before = backend.requests().size();
        const FinalizeUploadResult result = upload(audio);
        EXPECT_EQ(result.success, !c.message);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(backend.requests().size() - before, c.message ? 0 : 3);
    }
}

// One changed byte must make decryption fail as a whole; no part of the audio may be sent.
TEST_F(LegacyUploadTest, ARecordingThatCannotBeDecryptedGivesASanitizedError)
{
    const QString file = protectedRecording();
    QFile tampered(file);
    ASSERT_TRUE(tampered.open(QIODevice::ReadWrite));
    // Flip bits of the last byte: writing a fixed value would leave the file
    // unchanged whenever the ciphertext already ended in it.
    tampered.seek(tampered.size() - 1);
    const char last = tampered.read(1).at(0);
    // The read moved the position past the last byte, so without this seek the write would append
    // one instead.
    tampered.seek(tampered.size() - 1);
    tampered.write(QByteArray(1, char(last ^ 0x5a)));
    // Closing flushes the change to disk before the upload opens the file on its own.
    tampered.close();

    const FinalizeUploadResult result = upload(uploadOf(file));
    EXPECT_FALSE(result.success);
    ASSERT_TRUE(result.message);
    EXPECT_TRUE(result.message->startsWith(QStringLiteral("Upload error: ")))
        << result.message->toStdString();
    // The path names the patient's folder layout, so it must not reach a message shown to the
    // user.
    EXPECT_FALSE(result.message->contains(file));
    EXPECT_TRUE(backend.requests().isEmpty());
}

// The parameter is the index of the step during which the account changes: 0 session, 1 store, 2
// finalize.
class LegacyUploadIdentityChange : public LegacyUploadTest, public ::testing::WithParamInterface<int> {};

TEST_P(LegacyUploadIdentityChange, NothingMoreIsSentOnceTheAccountChanged)
{
    const QList<std::pair<QByteArray, QString>> routes = {
        {"POST", kSession}, {"PUT", kObject}, {"POST", kFinalize}};
    const auto &[method, route] = routes[GetParam()];
    // A held request has arrived but gets no answer until released, which leaves a window to
    // change the account in.
    backend.injectFault(method, route, ContractFault::hold());

    // A named variable, so that the input outlives the upload while it is pending.
    const LegacyAudioUpload audio = uploadOf(protectedRecording());
    // Kept as a pending task. Running it to its end here would never return, as its request is
    // being held.
    auto uploading = TranscriptionUploadService::uploadAudioFile(audio);
    ASSERT_TRUE(backend.waitForHeld(1));
    // Must come before the release, so that the answer finds the account already gone.
    identity.clearAuth();
    backend.releaseHeld();
    const FinalizeUploadResult result = runTask(std::move(uploading));

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, QStringLiteral("Upload stopped: the signed-in account changed."));
    // The held request is the last one: index 0 gives 1 request, 1 gives 2 and 2 gives 3. In the
    // last case finalize was already sent, and the upload still reports that it stopped.
    EXPECT_EQ(int(backend.requests().size()), GetParam() + 1);
}

INSTANTIATE_TEST_SUITE_P(WhileWaitingFor, LegacyUploadIdentityChange, ::testing::Values(0, 1, 2),
                         [](const auto &info) {
                             // Indexed by the parameter, so a further value in the list above
                             // needs a name here.
                             return std::string(std::array{"Session", "Store", "Finalize"}[info.param]);
                         });

TEST(LegacyUploadFileName, IsTheLastSegmentWithoutEncEndingInWav)
{
    // Both kinds of slash split the path. A final ".enc" is removed only in lower case, while
    // ".wav" is recognised in either case; a name without it gets ".wav" appended. So visit.enc
    // becomes visit.wav, but visit.ENC becomes visit.ENC.wav.
    const QList<std::pair<QString, QString>> cases = {
        {QStringLiteral("C:\\Users\\dr\\recordings\\visit.wav.enc"), QStringLiteral("visit.wav")},
        {QStringLiteral("/data/recordings//p/s/recording_1.wav.enc"), QStringLiteral("recording_1.wav")},
        {QStringLiteral("/r/visit.enc"), QStringLiteral("visit.wav")},
        {QStringLiteral("/r/VISIT.WAV"), QStringLiteral("VISIT.WAV")},
        {QStringLiteral("/r/visit.ENC"), QStringLiteral("visit.ENC.wav")},
        {QStringLiteral("C:/mixed\\\\/visit.m4a"), QStringLiteral("visit.m4a.wav")},
    };
    for (const auto &[path, name] : cases)
        EXPECT_EQ(TranscriptionUploadService::uploadFileName(path), name) << path.toStdString();
}

// The key, the object URI and the presigned address each name the target, and a case is approved
// only if they agree.
struct DestinationCase {
    const char *name;
    // Holds the word DOMAIN where the configured S3 domain is filled in when the test runs.
    const char *presigned;
    const char *objectUri;
    const char *key;
    UploadSession::Headers headers;
    bool approved;
};

// The default headers of a case, so one that leaves them out differs only in its address, URI or
// key.
const UploadSession::Headers kSigned = {{"Content-Type", "audio/wav"}, {"If-None-Match", "*"}};

DestinationCase accepted(const char *name, const char *presigned, const char *objectUri, const char *key,
                         UploadSession::Headers headers = kSigned)
{
    return {name, presigned, objectUri, key, std::move(headers), true};
}
DestinationCase refused(const char *name, const char *presigned, const char *objectUri, const char *key,
                        UploadSession::Headers headers = kSigned)
{
    return {name, presigned, objectUri, key, std::move(headers), false};
}

// Needs no keychain or backend, so these cases run even where the upload tests are skipped.
class UploadDestinationPolicy : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(UploadDestinationPolicy, AcceptsOnlyTheBucketsOwnEndpointForTheKeyWithSignedHeaders)
{
    const DestinationCase &c = GetParam();
    const QString domain = AppConfig::s3ServiceDomain();
    const QString presigned = QString::fromUtf8(c.presigned).replace(QStringLiteral("DOMAIN"), domain);
    // Wrapped once so that both branches make the identical call and differ only in what they
    // expect.
    const auto approve = [&] {
        return TranscriptionUploadService::approvedS3UploadUri(
            QString::fromUtf8(c.key), QString::fromUtf8(c.objectUri), c.headers, presigned);
    };
    if (c.approved) {
        // Compared as QUrl, which lowers the case of the host; that is how the case with
        // NP-Recs.S3 can match.
        EXPECT_EQ(approve(), QUrl(presigned)) << presigned.toStdString();
    } else {
        try {
            approve();
            // Reached only if nothing was thrown. Without it, an approved bad address would pass
            // unnoticed.
            ADD_FAILURE() << "approved " << presigned.toStdString();
        } catch (const FormatException &refusal) {
            EXPECT_EQ(refusal.message(), QStringLiteral("Unsupported upload destination or headers"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadDestinationPolicy,
    ::testing::Values(
        accepted("VirtualHostedWithRegion", "https://np-recs.s3.us-east-1.DOMAIN/a/b.wav?X-Amz-Signature=1",
                 "s3://np-recs/a/b.wav", "a/b.wav"),
        accepted("VirtualHostedWithoutRegion", "https://np-recs.s3.DOMAIN/a/b.wav", "s3://np-recs/a/b.wav",
                 "a/b.wav"),
        accepted("GovRegionAndDottedBucket", "https://np.recs.s3.us-gov-west-1.DOMAIN/b.wav",
                 "s3://np.recs/b.wav", "b.wav"),
        accepted("PathStyle", "https://s3.eu-west-2.DOMAIN/np-recs/a/b.wav", "s3://np-recs/a/b.wav",
                 "a/b.wav"),
        accepted("ExplicitPort443", "https://np-recs.s3.DOMAIN:443/b.wav", "s3://np-recs/b.wav", "b.wav"),
        accepted("HostCaseIsNormalised", "https://NP-Recs.S3.DOMAIN/b.wav", "s3://np-recs/b.wav", "b.wav"),
        accepted("KmsEncryptionAndChecksum", "https://np-recs.s3.DOMAIN/b.wav", "s3://np-recs/b.wav", "b.wav",
                 {{"content-type", "audio/wav"},
                  {"x-amz-server-side-encryption", "aws:kms"},
                  {"x-amz-server-side-encryption-aws-kms-key-id", "key-1"},
                  {"x-amz-checksum-sha256", "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="}}),
        refused("Port8443", "https://np-recs.s3.DOMAIN:8443/b.wav", "s3://np-recs/b.wav", "b.wav"),
        refused("PlainHttp", "http://np-recs.s3.DOMAIN/b.wav", "s3://np-recs/b.wav", "b.wav"),
        refused("UserInfo", "https://u:p@np-recs.s3.DOMAIN/b.wav", "s3://np-recs/b.wav", "b.wav"),
        refused("Fragment", "https://np-recs.s3.DOMAIN/b.wav#x", "s3://np-recs/b.wav", "b.wav"),
        refused("AnotherBucketsHost", "https://other.s3.DOMAIN/b.wav", "s3://np-recs/b.wav", "b.wav"),
        refused("AnotherDomain", "https://np-recs.s3.example.com/b.wav", "s3://np-recs/b.wav", "b.wav"),
        refused("BucketSuffixTrick", "https://np-recs.s3.DOMAIN.evil.test/b.wav", "s3://np-recs/b.wav",
                "b.wav"),
        refused("RegionOfTwoDigits", "https://np-recs.s3.us-east-12.DOMAIN/b.wav", "s3://np-recs/b.wav",
                "b.wav"),
        refused("IpLikeBucket", "https://10.0.0.1.s3.DOMAIN/b.wav", "s3://10.0.0.1/b.wav", "b.wav"),
        refused("DoubleDotBucket", "https://np..recs.s3.DOMAIN/b.wav", "s3://np..recs/b.wav", "b.wav"),
        refused("ShortBucket", "https://ab.s3.DOMAIN/b.wav", "s3://ab/b.wav", "b.wav"),
        refused("DotDotSegment", "https://np-recs.s3.DOMAIN/a/../b.wav", "s3://np-recs/a/../b.wav",
                "a/../b.wav"),
        refused("EmptySegment", "https://np-recs.s3.DOMAIN/a//b.wav", "s3://np-recs/a//b.wav", "a//b.wav"),
        refused("DotSegment", "https://np-recs.s3.DOMAIN/./b.wav", "s3://np-recs/./b.wav", "./b.wav"),
        refused("KeyNotThePresignedPath", "https://np-recs.s3.DOMAIN/c.wav", "s3://np-recs/b.wav", "b.wav"),
        refused("KeyNotTheObjectPath", "https://np-recs.s3.DOMAIN/b.wav", "s3://np-recs/c.wav", "b.wav"),
        refused("PathStyleWithoutBucket", "https://s3.DOMAIN/b.wav", "s3://np-recs/b.wav", "b.wav"),
        refused("ObjectUriWithQuery", "https://np-recs.s3.DOMAIN/b.wav", "s3://np-recs/b.wav?v=1", "b.wav"),
        refused("ObjectUriNotS3", "https://np-recs.s3.DOMAIN/b.wav", "https://np-recs/b.wav", "b.wav"),
        refused("Aes256Encryption", "https://np-recs.s3.DOMAIN/b.wav", "s3://np-recs/b.wav", "b.wav",
                {{"Content-Type", "audio/wav"}, {"x-amz-server-side-encryption", "AES256"}}),
        refused("MissingContentType", "https://np-recs.s3.DOMAIN/b.wav", "s3://np-recs/b.wav", "b.wav",
                {{"If-None-Match", "*"}}),
        refused("NoHeaders", "https://np-recs.s3.DOMAIN/b.wav", "s3://np-recs/b.wav", "b.wav", {}),
        refused("UnsignedHeader", "https://np-recs.s3.DOMAIN/b.wav", "s3://np-recs/b.wav", "b.wav",
                {{"Content-Type", "audio/wav"}, {"Authorization", "Bearer x"}}),
        refused("RepeatedHeaderInAnotherCase", "https://np-recs.s3.DOMAIN/b.wav", "s3://np-recs/b.wav",
                "b.wav", {{"Content-Type", "audio/wav"}, {"content-type", "audio/wav"}}),
        refused("ConditionOtherThanNewObject", "https://np-recs.s3.DOMAIN/b.wav", "s3://np-recs/b.wav",
                "b.wav", {{"Content-Type", "audio/wav"}, {"If-None-Match", "\"etag\""}}),
        refused("ControlCharacterInAValue", "https://np-recs.s3.DOMAIN/b.wav", "s3://np-recs/b.wav", "b.wav",
                {{"Content-Type", "audio/wav\r\nX-Evil: 1"}}),
        refused("ChecksumOfTheWrongLength", "https://np-recs.s3.DOMAIN/b.wav", "s3://np-recs/b.wav", "b.wav",
                {{"Content-Type", "audio/wav"}, {"x-amz-checksum-sha256", "AAAA"}})),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace np
