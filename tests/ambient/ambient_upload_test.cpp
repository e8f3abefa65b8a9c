/*
 * Drives recording uploads against the base fixture's backend and object store, and checks the
 * requests sent, the failures reported and the events queued. A case typically encrypts patterned
 * bytes into a temporary folder, describes them as recorded audio and hands them to a gateway,
 * which goes through create, put and finalize, or starts with resume when a receipt's session has
 * expired. Faults and session shapers must be armed before the request they are to meet. Cases
 * about a second attempt pass one journal to two gateways, so the receipt in it carries the
 * progress over, and the test derives the upload key itself to find that receipt.
 */
#include "tests/ambient/ambient_gateway_fixture.h"

#include "app/ambient/ambient_capture_draft.h"
#include "app/ambient/ambient_recording_upload.h"
#include "app/ambient/ambient_recovery_journal.h"
#include "app/ambient/device_journal_storage.h"
#include "app/ambient/recording_cipher.h"
#include "app/ambient/recording_vault.h"
#include "app/net/app_config.h"
#include "foundation/clock.h"
#include "foundation/digest.h"
#include "foundation/iso_instant.h"
#include "tests/support/memory_secure_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const QString kObjectPrefix = QStringLiteral("/recordings/");
const QString kFinalizeSuffix = QStringLiteral("/finalize");

// Turns a task with a result into one without, so a test can keep an upload in flight in a
// variable while it holds requests or moves time. The task is taken by value and so lives in this
// coroutine's frame until it ends. An exception from it passes through the co_await and is still
// there for failureOf.
template<typename T>
QCoro::Task<void> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// Uploads of recordings encrypted with a device key of the test's own, with
// the recovery journal on a store in memory.
class AmbientUpload : public AmbientGatewayTest {
public:
    // The order matters: the base fixture first, because it provides `uploads` and `backend`, then
    // the vault, which recording() needs for encrypting, then the journal storage. Each
    // installation is made from an object that must already exist.
    void SetUp() override
    {
        AmbientGatewayTest::SetUp();
        // A skip in the base SetUp does not end this function by itself. Returning here leaves the
        // vault and journal members empty, which TearDown copes with, since resetting an empty
        // optional does nothing.
        if (IsSkipped())
            return;
        ASSERT_TRUE(folder.isValid());
        // The folder is handed over as a callback on this fixture, so the vault must not be used
        // once the fixture is gone.
        vault = std::make_unique<RecordingVault>(keys, [this] { return folder.path(); });
        vaultInstallation.emplace(*vault);
        journalStorage = std::make_unique<DeviceJournalStorage>(journalStore);
        journalInstallation.emplace(*journalStorage);
        uploads->installControlRoutes(backend);
    }

    void TearDown() override
    {
        // The base fixture is taken down while the vault and the journal storage are still
        // installed, and the two installations then go in the reverse order of SetUp.
        AmbientGatewayTest::TearDown();
        journalInstallation.reset();
        vaultInstallation.reset();
    }

    // Fills `size` bytes with a repeatable sequence. The i >> 8 term shifts each block of 256 by
    // one, so byte 0 is 0 and byte 256 is 1 with seed 0, and swapped or repeated blocks would show
    // in a comparison. Another seed gives other content, hence another checksum and another upload
    // key.
    static QByteArray pattern(qsizetype size, char seed = 0)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 131 + (i >> 8) + seed) & 0xFF);
        return bytes;
    }

    // An encrypted recording of `plain` as capture leaves it.
    QString recording(const QByteArray &plain, QString name = {})
    {
        // Generated names count up, recording_1.wav.enc and then recording_2.wav.enc, so
        // recordings of one test do not overwrite each other. A name passed in is used as it
        // stands and leaves the counter alone.
        if (name.isEmpty())
            name = QStringLiteral("recording_%1.wav.enc").arg(++made);
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The content is encrypted whatever the name says, so a file called plain.wav differs from
        // an accepted one in its name alone. The file is closed when the QFile goes out of scope,
        // so the bytes are written out by the time the caller has the path.
        file.write(runTask(RecordingCipher::encrypt(plain)));
        return path;
    }

    // The 123 ms are there to be seen again: a format that drops milliseconds would fail the check
    // on startedAt.
    static QDateTime start() { return QDateTime(QDate(2026, 2, 27), QTime(8, 0, 0, 123), Qt::UTC); }

    // The end is put one second after the active time, so wall-clock length and captured length
    // differ. With 12,500 ms active, the recording runs from 08:00:00.123 to 08:00:13.623 while
    // its duration stays 12.5 s, and a mix-up of the two shows in the finalize body.
    static AmbientRecordedAudio audioOf(const QString &path, qint64 activeMs = 12'000, bool calendar = false,
                                        QDateTime startedAt = start())
    {
        return AmbientRecordedAudio(
            path, startedAt, startedAt.addMSecs(activeMs + 1'000), activeMs,
            Json{{"platform", "linux"}, {"microphone", "tone"}},
            calendar ? std::optional(CaptureCalendar::observed(startedAt.toLocalTime())) : std::nullopt);
    }

    // Builds a journal for the fixed encounter and patient, bound to whoever is signed in at the
    // moment of the call. Tests that go through two gateways make one journal and pass it to both.
    std::shared_ptr<AmbientRecoveryJournal> journal()
    {
        return std::make_shared<AmbientRecoveryJournal>(
            kAmbientEncounter, [] { return true; }, AuthService::clinicalWorkspaceBinding(), kAmbientPatient);
    }

    std::shared_ptr<SessionAmbientOperationGateway>
    uploadGateway(std::shared_ptr<AmbientRecoveryJournal> withJournal = {})
    {
        auto gateway = SessionAmbientOperationGateway::create(backendClient(), kAmbientEncounter,
                                                              std::move(withJournal));
        // The list keeps a reference of its own, so a gateway made inside a longer expression, as
        // in uploadGateway(kept)->uploadRecording(...), is not destroyed when that expression
        // ends.
        gateways.push_back(gateway);
        return gateway;
    }

    QString upload(SessionAmbientOperationGateway &gateway, const AmbientRecordedAudio &audio)
    {
        return runTask(gateway.uploadRecording(audio, kAmbientPatient));
    }

    // Runs the task to its end and sorts its failure into status, code and the superseded flag. It
    // is meant for uploads expected to fail; where success is also possible, a test calls
    // failureOf itself and looks for an empty failure first.
    static WorkspaceOutcome outcomeOf(QCoro::Task<QString> task)
    {
        return WorkspaceOutcome::of(failureOf(std::move(task)));
    }

    // The upload's requests, in order: "create", "resume", "put", "finalize".
    QStringList steps(qsizetype from = 0) const
    {
        // `from` is a request count taken earlier, so the result covers what was sent since then.
        // Requests of other kinds are passed over, and so a list that matches says nothing about
        // them; tests that mean "nothing at all was sent" compare the request counts instead.
        QStringList found;
        const auto &requests = backend.requests();
        for (qsizetype i = from; i < requests.size(); ++i) {
            const ContractRequest &request = requests[i];
            if (request.method == "PUT" && request.path.startsWith(kObjectPrefix))
                found << QStringLiteral("put");
            else if (request.path == UploadContract::sessionRoute)
                found << QStringLiteral("create");
            else if (request.path.endsWith(QStringLiteral("/resume")))
                found << QStringLiteral("resume");
            else if (request.path.endsWith(kFinalizeSuffix))
                found << QStringLiteral("finalize");
        }
        return found;
    }

    // Derives the key independently of the gateway, from the user, encounter, patient, the
    // checksum of the plain bytes (not of the encrypted file) and the audio's own data. It
    // dereferences the current workspace binding, so a user must be signed in when it is called.
    QString keyOf(const QByteArray &plain, const AmbientRecordedAudio &audio) const
    {
        return ambientUploadKey({AuthService::clinicalWorkspaceBinding()->userId(), kAmbientEncounter,
                                 kAmbientPatient, sha256Hex(plain)},
                                audio);
    }

    // Leaves the receipt an interrupted upload leaves: the session known,
    // nothing stored. Returns the upload key.
    QString interruptBeforeStoring(const std::shared_ptr<AmbientRecoveryJournal> &kept,
                                   const QByteArray &plain, const AmbientRecordedAudio &audio)
    {
        // One failing PUT is enough: the session has been created by then and the receipt is
        // already in the journal, with `uploaded` still false. The status check makes sure that
        // the upload did fail, as a completed one would leave a different receipt.
        uploads->failPuts(1);
        EXPECT_TRUE(outcomeOf(uploadGateway(kept)->uploadRecording(audio, kAmbientPatient)).status);
        return keyOf(plain, audio);
    }

    // As if the receipt's session had run out meanwhile.
    void expireReceipt(AmbientRecoveryJournal &kept, const QString &key)
    {
        // Reads the receipt, sets its expiry to 60 seconds before the current clock and writes it
        // back under the same key. Only the client's copy changes; the backend's session keeps its
        // own expiry. Without a receipt under the key, value() throws and the test fails here.
        Json receipt = runTask(kept.read(QStringLiteral("upload"), key)).value();
        receipt["session"]["expiresAt"] =
            formatInstantWithMillis(Clock::current().now().addSecs(-60)).toStdString();
        runTask(kept.write(QStringLiteral("upload"), key, receipt));
    }

    // Needs at least one created session. As it names the object of the newest one, comparing the
    // stored bytes under this key also notices when an upload went to a different object.
    QString lastObjectKey() const
    {
        return QString::fromStdString(uploads->sessions().last().document.at("s3Key").get<std::string>());
    }

    QStringList uploadEvents() const
    {
        QStringList found;
        // Reduces an event to outcome/stage/failure, for example "failed/delivery/transport", so
        // that a whole case can be compared as one string. A missing failure becomes an empty last
        // part, while a missing outcome or stage throws.
        for (const Json &event : queue.queued) {
            if (event.value("operation", std::string()) == "recording_upload")
                found << QString::fromStdString(event.at("outcome").get<std::string>() + "/"
                                                + event.at("stage").get<std::string>() + "/"
                                                + event.value("failure", std::string()));
        }
        return found;
    }

    // The declaration order is also the order of dependence. Members are destroyed in reverse, so
    // an installation goes before the object it was made from, and that object before the key or
    // journal store beneath it.
    QTemporaryDir folder;
    MemorySecureStore keys;
    MemorySecureStore journalStore;
    std::unique_ptr<RecordingVault> vault;
    std::optional<RecordingVault::Installation> vaultInstallation;
    std::unique_ptr<DeviceJournalStorage> journalStorage;
    std::optional<DeviceJournalStorage::Installation> journalInstallation;
    int made = 0;
    // The plain bytes of the recording a case uploads.
    QByteArray currentPlain;
};

TEST_F(AmbientUpload, ARecordingIsRegisteredStoredAndFinalizedExactlyOnce)
{
    const QByteArray plain = pattern(200'000);
    const AmbientRecordedAudio audio = audioOf(recording(plain), 12'500);
    const auto gateway = uploadGateway();

    const QString recordingId = upload(*gateway, audio);
    EXPECT_EQ(recordingId, QStringLiteral("rec-us-0001"));
    EXPECT_EQ(steps(), QStringList({"create", "put", "finalize"}));
    ASSERT_EQ(uploads->objects().size(), 1);
    EXPECT_TRUE(uploads->objects().first() == plain) << "the plain bytes reach the store";

    const QString checksum = sha256Hex(plain);
    const QString key = keyOf(plain, audio);
    const auto created = requestsTo("POST", UploadContract::sessionRoute);
    ASSERT_EQ(created.size(), 1);
    // The whole body is compared, so an extra field fails as well as a missing one. The file name
    // is the fixed ambient.wav and not the local recording_1.wav.enc, and the checksum is that of
    // the plain bytes.
    EXPECT_EQ(bodyOf(created[0]), (Json{{"encounterId", "enc-1"},
                                        {"patientId", "patient-1"},
                                        {"fileName", "ambient.wav"},
                                        {"contentType", "audio/wav"},
                                        {"idempotencyToken", key.toStdString()},
                                        {"checksumSha256", checksum.toStdString()}}));

    const ContractRequest *put = nullptr;
    for (const auto &request : backend.requests())
        put = request.method == "PUT" ? &request : put;
    ASSERT_TRUE(put);
    EXPECT_EQ(put->header("content-type"), QByteArray("audio/wav"));
    // With "*" the store must refuse the PUT if the object already exists, so a repeated attempt
    // cannot overwrite stored audio. The 412 case further down relies on this.
    EXPECT_EQ(put->header("if-none-match"), QByteArray("*"));
    EXPECT_EQ(put->header("x-amz-server-side-encryption"), QByteArray("aws:kms"));
    EXPECT_FALSE(put->header("authorization")) << "no credentials travel to the object store";
    EXPECT_FALSE(put->header("cache-control"));

    const auto finalized = backend.requests().last();
    ASSERT_TRUE(finalized.path.endsWith(kFinalizeSuffix));
    const Json body = bodyOf(finalized);
    EXPECT_EQ(body.at("startedAt"), "2026-02-27T08:00:00.123Z");
    EXPECT_EQ(body.at("endedAt"), "2026-02-27T08:00:13.623Z");
    // 12,500 ms of active capture divided by 1,000. The 13.5 s between startedAt and endedAt must
    // not turn up here.
    EXPECT_EQ(body.at("durationSec"), 12.5);
    EXPECT_EQ(body.at("idempotencyToken"), key.toStdString());
    EXPECT_EQ(body.at("deviceInfo"), audio.deviceInfo());
    // audioOf() was called without a calendar, and the field must then be left out altogether, not
    // sent as null.
    EXPECT_FALSE(body.contains("captureCalendar"));
    EXPECT_EQ(body.at("languageCode"), "en-US");

    // The same recording again on the same gateway: nothing is sent.
    const auto sent = backend.requests().size();
    EXPECT_EQ(upload(*gateway, audio), recordingId);
    EXPECT_EQ(backend.requests().size(), sent);
    settle();
    // The repeat is the same event again, which the queue counts with the first.
    EXPECT_EQ(uploadEvents(), QStringList{"succeeded/complete/none"})
        << uploadEvents().join(u' ').toStdString();
}

// Walks along both sides of each limit: 3,000 to 7,200,000 ms of capture, both ends included, and
// at least 2,048 plain bytes. The encrypted file's extension is matched without regard to case.
TEST_F(AmbientUpload, TheInputRulesRefuseARecordingBeforeAnythingIsSent)
{
    struct Case {
        const char *name;
        qsizetype bytes;
        qint64 activeMs;
        QString fileName;
        QString patientId;
        bool endsBeforeStart;
        bool accepted;
    };
    // Left empty so that recording() makes up a name ending in .wav.enc.
    const QString enc;
    const QString patient = kAmbientPatient;
    const Case cases[] = {
        {"2,999 ms of capture", 4096, 2'999, enc, patient, false, false},
        {"3,000 ms of capture", 4096, 3'000, enc, patient, false, true},
        {"two hours of capture", 4096, 7'200'000, enc, patient, false, true},
        {"two hours and a millisecond", 4096, 7'200'001, enc, patient, false, false},
        {"2,047 plain bytes", 2'047, 12'000, enc, patient, false, false},
        {"2,048 plain bytes", 2'048, 12'000, enc, patient, false, true},
        {"an upper-case .ENC file", 4096, 12'000, QStringLiteral("loud.wav.ENC"), patient, false, true},
        {"a plain .wav file", 4096, 12'000, QStringLiteral("plain.wav"), patient, false, false},
        {"a patient id with a slash", 4096, 12'000, enc, QStringLiteral("patient/1"), false, false},
        {"an end before the start", 4096, 12'000, enc, patient, true, false},
    };
    const auto gateway = uploadGateway();
    char seed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one gateway, which answers a recording it has already uploaded without
        // sending anything. The growing seed gives each case content of its own, so an accepted
        // case is a real upload.
        const QString path = recording(pattern(c.bytes, ++seed), c.fileName);
        AmbientRecordedAudio audio = audioOf(path, c.activeMs);
        // The end lies one millisecond before the start while the active time stays at an allowed
        // 12,000 ms, so the order of the two instants is the only thing left to refuse.
        if (c.endsBeforeStart)
            audio = AmbientRecordedAudio(path, start(), start().addMSecs(-1), c.activeMs, audio.deviceInfo(),
                                         std::nullopt);
        const auto sent = backend.requests().size();
        auto uploading = gateway->uploadRecording(audio, c.patientId);
        if (c.accepted) {
            EXPECT_FALSE(runTask(std::move(uploading)).isEmpty());
            continue;
        }
        const auto outcome = outcomeOf(std::move(uploading));
        EXPECT_EQ(outcome.status, 422);
        EXPECT_EQ(outcome.code, QStringLiteral("AMBIENT_RECORDING_INVALID"));
        // The count is compared, not just the steps, so that no request of any kind may have gone
        // out for a refused recording.
        EXPECT_EQ(backend.requests().size(), sent);
    }
}

// The first gateway is stopped at a chosen point and closed, then a second one with the same
// journal takes over. `resumed` lists the requests the second may send: a receipt without stored
// bytes leads to put and finalize, one with stored bytes to finalize alone, and a finished one to
// nothing. An expired session puts a resume in front, whose answer decides whether the put is
// still needed.
TEST_F(AmbientUpload, AnInterruptedUploadResumesFromItsReceiptOnANewGateway)
{
    struct Case {
        const char *name;
        std::function<void(AmbientUpload &)> interrupt;
        bool expireSession;
        QStringList resumed;
        bool storedAnyway = false;
    };
    const Case cases[] = {
        {"the PUT failed", [](AmbientUpload &t) { t.uploads->failPuts(1); }, false, {"put", "finalize"}},
        {"the finalize failed",
         [](AmbientUpload &t) {
             // The PUT has succeeded by now, so the receipt records the bytes as stored, and the
             // next attempt must not send them again.
             t.backend.injectFault("POST", UploadContract::finalizeRoute, ContractFault::status(500).once());
         },
         false,
         {"finalize"}},
        {"finalized", [](AmbientUpload &) {}, false, {}},
        {"the PUT failed and the session expired",
         [](AmbientUpload &t) { t.uploads->failPuts(1); },
         true,
         {"resume", "put", "finalize"}},
        {"the PUT stored the object but its answer was lost, and the session expired",
         [](AmbientUpload &t) { t.uploads->failPuts(1); },
         true,
         {"resume", "finalize"},
         true},
    };
    char seed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray plain = pattern(8192, ++seed);
        const AmbientRecordedAudio audio = audioOf(recording(plain));
        const auto kept = journal();
        const auto first = uploadGateway(kept);
        c.interrupt(*this);
        // An empty list means that the first attempt runs to its end. Its recording id is then
        // kept, because the second gateway has to return the same one from the receipt.
        const bool finishes = c.resumed.isEmpty();
        std::optional<QString> recordingId;
        if (finishes)
            recordingId = upload(*first, audio);
        else
            EXPECT_TRUE(outcomeOf(first->uploadRecording(audio, kAmbientPatient)).status.has_value());
        first->close();
        // The failed PUT left nothing in the store, so the object is placed there by hand under
        // the session's key. For the client this looks like a PUT whose answer got lost: its
        // receipt still says not uploaded.
        if (c.storedAnyway)
            uploads->putObject(lastObjectKey(), plain);
        if (c.expireSession)
            expireReceipt(*kept, keyOf(plain, audio));

        const auto from = backend.requests().size();
        const QString resumed = upload(*uploadGateway(kept), audio);
        EXPECT_EQ(steps(from), c.resumed);
        if (recordingId) {
            EXPECT_EQ(resumed, *recordingId);
        }
        // Since lastObjectKey() follows the newest session, this also holds the resumed upload to
        // the object it started with.
        EXPECT_TRUE(uploads->objects().value(lastObjectKey()) == plain);
    }
}

// Two kinds of bad receipt are told apart. One whose own fields are of the wrong form or
// contradict each other gives 422, while a well-formed one whose session does not fit the upload
// gives 503. Neither kind falls back to a new session, which the unchanged request count shows.
TEST_F(AmbientUpload, AMalformedReceiptIsRefusedAndAnUnusableOneEndsTheUpload)
{
    struct Case {
        const char *name;
        std::function<void(Json &receipt)> bend;
        int status;
        const char *code;
    };
    const Case cases[] = {
        {"not yet stored but finalized", [](Json &r) { r["recordingId"] = "rec-1"; }, 422,
         "AMBIENT_RECOVERY_INVALID"},
        {"version 2", [](Json &r) { r["version"] = 2; }, 422, "AMBIENT_RECOVERY_INVALID"},
        {"no session object", [](Json &r) { r["session"] = "us-0001"; }, 422, "AMBIENT_RECOVERY_INVALID"},
        {"uploaded as text", [](Json &r) { r["uploaded"] = "true"; }, 422, "AMBIENT_RECOVERY_INVALID"},
        {"a recording id of the wrong form",
         [](Json &r) {
             // `uploaded` has to be set too. Otherwise the receipt would already be refused for
             // having a recording id before its bytes are stored, as in the first case, and the
             // form of the id, here with a space, would not be tested.
             r["uploaded"] = true;
             r["recordingId"] = "rec 1";
         },
         422, "AMBIENT_RECOVERY_INVALID"},
        {"a session without its key", [](Json &r) { r["session"].erase("s3Key"); }, 503,
         "AMBIENT_UPLOAD_UNAVAILABLE"},
        {"a session of another recording",
         [](Json &r) { r["session"]["idempotencyToken"] = std::string(64, 'b'); }, 503,
         "AMBIENT_UPLOAD_UNAVAILABLE"},
    };
    char seed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray plain = pattern(4096, ++seed);
        const AmbientRecordedAudio audio = audioOf(recording(plain));
        const auto kept = journal();
        const QString key = interruptBeforeStoring(kept, plain, audio);
        Json receipt = runTask(kept->read(QStringLiteral("upload"), key)).value();
        // Confirms the starting point that the cases bend: a receipt with a session and nothing
        // stored.
        EXPECT_EQ(receipt.at("uploaded"), false);
        c.bend(receipt);
        runTask(kept->write(QStringLiteral("upload"), key, receipt));

        const auto sent = backend.requests().size();
        const auto outcome = outcomeOf(uploadGateway(kept)->uploadRecording(audio, kAmbientPatient));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.code, QString::fromLatin1(c.code));
        EXPECT_EQ(backend.requests().size(), sent) << "nothing is sent on a receipt that cannot be used";
    }
}

// A resume may extend the session that the receipt names but not replace it. The cases change one
// thing each in an otherwise valid answer, and the upload must stop after the resume, before a
// byte is put.
TEST_F(AmbientUpload, AResumeMustRenewTheSameObject)
{
    struct Case {
        const char *name;
        std::function<void(Json &data)> bend;
    };
    const Case cases[] = {
        {"another object key", [](Json &d) { d["session"]["s3Key"] = "recordings/enc-1/other.wav"; }},
        {"another session", [](Json &d) { d["session"]["sessionId"] = "us-9999"; }},
        {"another uploader", [](Json &d) { d["session"]["metadata"]["userId"] = "someone-else"; }},
        {"still expired", [](Json &d) { d["session"]["expiresAt"] = "2020-01-01T00:00:00.000Z"; }},
        {"stored under another key",
         [](Json &d) {
             // Replaces the answer by the other form a resume can take, in which the object is
             // already stored. The right-hand side is built completely before the assignment, so
             // the session id can still be read from the old value.
             d = Json{{"mode", "uploaded"}, {"sessionId", d["session"]["sessionId"]}, {"s3Key", "other"}};
         }},
        {"an unknown mode", [](Json &d) { d["mode"] = "restart"; }},
    };
    char seed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray plain = pattern(4096, ++seed);
        const AmbientRecordedAudio audio = audioOf(recording(plain));
        const auto kept = journal();
        // The argument is evaluated first: the upload is interrupted, leaving its receipt, and
        // then that receipt is expired. The expiry is what makes the next attempt resume instead
        // of going straight to the put.
        expireReceipt(*kept, interruptBeforeStoring(kept, plain, audio));
        const auto gateway = uploadGateway(kept);
        // The backend handles the request as usual and only its reply is altered, so what differs
        // from a good answer is just the part the case bends.
        backend.injectFault("POST", AmbientContract::resumeRoute,
                            ContractFault::rewritten([&c](ContractReply &reply) {
                                Json body = Json::parse(reply.body.toStdString());
                                c.bend(body["data"]);
                                reply.body = QByteArray::fromStdString(body.dump());
                            }).once());
        const auto from = backend.requests().size();
        const auto outcome = outcomeOf(gateway->uploadRecording(audio, kAmbientPatient));
        EXPECT_EQ(outcome.status, 503);
        EXPECT_EQ(outcome.code, QStringLiteral("AMBIENT_OPERATION_RESPONSE_INVALID"));
        EXPECT_EQ(steps(from), QStringList{"resume"});
    }
}

TEST_F(AmbientUpload, TheObjectStoresAnswerDecidesWhetherTheBytesAreStored)
{
    struct Case {
        const char *name;
        std::function<void(AmbientUpload &)> arrange;
        std::optional<int> status; // none: the upload completes
        const char *event;
    };
    const Case cases[] = {
        {"412: a former attempt stored it",
         [](AmbientUpload &t) {
             // Stores the object at the moment the session is created, so it is there before the
             // PUT arrives and If-None-Match turns the PUT into a 412. The upload must take this
             // as stored and go on to finalize. currentPlain is a member because the functions in
             // this table receive nothing but the fixture.
             t.uploads->setSessionShaper([&t](Json &session) {
                 t.uploads->putObject(QString::fromStdString(session.at("s3Key").get<std::string>()),
                                      t.currentPlain);
             });
         },
         std::nullopt, "succeeded/complete/none"},
        {"403", [](AmbientUpload &t) { t.uploads->failPuts(1, 403); }, 503, "failed/delivery/server"},
        {"500", [](AmbientUpload &t) { t.uploads->failPuts(1, 500); }, 503, "failed/delivery/server"},
        {"a dropped connection",
         [](AmbientUpload &t) {
             // Every time: the transfer itself sends a PUT again once on a new connection.
             t.backend.injectFault("PUT", UploadContract::objectRoute, ContractFault::dropConnection());
         },
         503, "failed/delivery/transport"},
        {"a redirect is not followed",
         [](AmbientUpload &t) {
             ContractReply moved = ContractReply::text(307, {}, "text/plain");
             moved.headers.append(
                 std::pair<QByteArray, QByteArray>("Location", "https://elsewhere.example/"));
             t.backend.injectFault("PUT", UploadContract::objectRoute, ContractFault::answer(moved).once());
         },
         503, "failed/delivery/server"},
    };
    char seed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        currentPlain = pattern(4096, ++seed);
        const AmbientRecordedAudio audio = audioOf(recording(currentPlain));
        // Events gather over the whole test, so the queue is emptied for each case to be compared
        // with its own event.
        queue.queued.clear();
        c.arrange(*this);
        const auto gateway = uploadGateway();
        // failureOf is used directly because the 412 case completes, and its empty failure must be
        // told from a failure with a status.
        const auto failure = failureOf(gateway->uploadRecording(audio, kAmbientPatient));
        uploads->setSessionShaper({});
        // The dropped connection is armed without once(), so it would also hit the PUT of the next
        // case if it were not cleared here. The shaper above would likewise go on storing objects
        // ahead of later uploads.
        backend.clearFaults();
        if (c.status) {
            const auto outcome = WorkspaceOutcome::of(failure);
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_EQ(outcome.code, QStringLiteral("AMBIENT_UPLOAD_UNAVAILABLE"));
        } else {
            EXPECT_FALSE(failure);
        }
        settle();
        EXPECT_EQ(uploadEvents(), QStringList{QString::fromLatin1(c.event)})
            << uploadEvents().join(u' ').toStdString();
    }
}

// Lets the PUT hang and moves time by hand: to one second short of the stall bound, where the
// upload must still be waiting, then two seconds further, one past the bound, where it must have
// failed.
TEST_F(AmbientUpload, APutWithoutProgressFailsAfterTheStallBound)
{
    const AmbientRecordedAudio audio = audioOf(recording(pattern(100'000)));
    const auto gateway = uploadGateway();
    backend.injectFault("PUT", UploadContract::objectRoute, ContractFault::hold().once());
    auto uploading = discard(gateway->uploadRecording(audio, kAmbientPatient));
    ASSERT_TRUE(backend.waitForHeld(1)) << "the whole body went out, no answer came";

    advanceHeld(AmbientUploadBounds::stall - 1s);
    EXPECT_FALSE(uploading.isReady()) << "a waiting PUT is not failed early";
    advanceHeld(2s);
    EXPECT_TRUE(uploading.isReady());
    const auto outcome = WorkspaceOutcome::of(failureOf(std::move(uploading)));
    EXPECT_EQ(outcome.code, QStringLiteral("AMBIENT_UPLOAD_UNAVAILABLE"));
    backend.releaseHeld();
    // 300,000,000 bytes divided by 65,536 is about 4,577.6, which is rounded up to 4,578 seconds.
    EXPECT_EQ(AmbientUploadBounds::total(300'000'000), AmbientUploadBounds::stall + 4578s)
        << "a large body is allowed a second per 64 KiB beyond the stall bound";
}

// The answer to the create names where the audio goes and with which headers, and it has to be
// checked in full before the PUT. A case bends one property of the session, and the steps must end
// with the create.
TEST_F(AmbientUpload, OnlyTheBucketsOwnEndpointWithItsSignedHeadersIsApproved)
{
    const QString domain = AppConfig::s3ServiceDomain();
    const std::string host = UploadContract::objectStoreHost().toStdString();
    struct Case {
        const char *name;
        std::function<void(Json &session)> bend;
    };
    // Swaps everything in front of the object's path and keeps the path and whatever follows it,
    // so the destination host or scheme is the only difference. The URL must contain
    // "/recordings/"; if it did not, find() would return npos and substr() would throw.
    const auto url = [](const std::string &prefix) {
        return [prefix](Json &s) {
            const std::string presigned = s["presignedUrl"].get<std::string>();
            s["presignedUrl"] = prefix + presigned.substr(presigned.find("/recordings/"));
        };
    };
    const auto headers = [](Json value) { return [value](Json &s) { s["uploadHeaders"] = value; }; };
    const Case cases[] = {
        {"a path-style endpoint",
         url("https://" + UploadContract::pathStyleHost().toStdString() + "/np-recordings")},
        {"another bucket's host", url("https://other-bucket.s3.us-east-1." + domain.toStdString())},
        {"a host that only ends like the bucket's", url("https://x" + host)},
        {"user info", url("https://user@" + host)},
        {"plain HTTP", url("http://" + host)},
        {"a fragment", [](Json &s) { s["presignedUrl"] = s["presignedUrl"].get<std::string>() + "#part"; }},
        {"another object key", [](Json &s) { s["s3Key"] = "recordings/enc-1/other.wav"; }},
        {"an object URI of another bucket",
         [](Json &s) {
             std::string uri = s["s3Uri"].get<std::string>();
             s["s3Uri"] = uri.replace(0, std::string("s3://np-recordings").size(), "s3://other-bucket");
         }},
        {"a header outside the signed four",
         headers({{"Content-Type", "audio/wav"}, {"If-None-Match", "*"}, {"x-amz-acl", "public-read"}})},
        {"no if-none-match", headers({{"Content-Type", "audio/wav"}})},
        {"if-none-match other than *", headers({{"Content-Type", "audio/wav"}, {"If-None-Match", "etag"}})},
        {"another content type", headers({{"Content-Type", "audio/mpeg"}, {"If-None-Match", "*"}})},
        {"no headers", headers(Json::object())},
        {"another capture policy", [](Json &s) { s["metadata"]["capturePolicy"] = "ambient-many-v1"; }},
        {"another checksum", [](Json &s) { s["metadata"]["checksum"] = std::string(64, '0'); }},
        {"another patient", [](Json &s) { s["metadata"]["patientId"] = "patient-2"; }},
        {"an expiry that is no date", [](Json &s) { s["expiresAt"] = "soon"; }},
    };
    char seed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AmbientRecordedAudio audio = audioOf(recording(pattern(4096, ++seed)));
        uploads->setSessionShaper(c.bend);
        const auto from = backend.requests().size();
        const auto outcome = outcomeOf(uploadGateway()->uploadRecording(audio, kAmbientPatient));
        EXPECT_EQ(outcome.status, 503);
        EXPECT_EQ(outcome.code, QStringLiteral("AMBIENT_OPERATION_RESPONSE_INVALID"));
        EXPECT_EQ(steps(from), QStringList{"create"}) << "nothing goes to a destination not approved";
    }
    uploads->setSessionShaper({});

    // Upper case in the host and the headers' names is the same destination.
    const AmbientRecordedAudio audio = audioOf(recording(pattern(4096, ++seed)));
    uploads->setSessionShaper([&host](Json &s) {
        const std::string presigned = s["presignedUrl"].get<std::string>();
        s["presignedUrl"] = "https://" + QString::fromStdString(host).toUpper().toStdString()
                            + presigned.substr(presigned.find("/recordings/"));
    });
    EXPECT_FALSE(upload(*uploadGateway(), audio).isEmpty());
}

// The finalize answer is compared with what was uploaded. A well-formed answer about another user,
// encounter, object, checksum or calendar gives 409, a conflict; an id that is not even of the
// right form makes the answer itself invalid and gives 503.
TEST_F(AmbientUpload, AnAcknowledgementMustNameThisUpload)
{
    struct Case {
        const char *name;
        bool calendar;
        std::function<void(Json &recording)> bend;
        int status;
        const char *code;
    };
    const Case cases[] = {
        {"another uploader", false, [](Json &r) { r["uploader_user_id"] = "someone-else"; }, 409,
         "AMBIENT_UPLOAD_ACKNOWLEDGEMENT_MISMATCH"},
        {"another encounter", false, [](Json &r) { r["encounter_id"] = "enc-2"; }, 409,
         "AMBIENT_UPLOAD_ACKNOWLEDGEMENT_MISMATCH"},
        {"another storage URI", false, [](Json &r) { r["storage_uri"] = "s3://np-recordings/x.wav"; }, 409,
         "AMBIENT_UPLOAD_ACKNOWLEDGEMENT_MISMATCH"},
        {"another checksum", false, [](Json &r) { r["checksum_sha256"] = std::string(64, 'f'); }, 409,
         "AMBIENT_UPLOAD_ACKNOWLEDGEMENT_MISMATCH"},
        {"a calendar left out", true, [](Json &r) { r.erase("capture_calendar"); }, 409,
         "AMBIENT_UPLOAD_ACKNOWLEDGEMENT_MISMATCH"},
        {"another calendar day", true, [](Json &r) { r["capture_calendar"]["utcOffsetMinutes"] = 61; }, 409,
         "AMBIENT_UPLOAD_ACKNOWLEDGEMENT_MISMATCH"},
        {"a recording id of the wrong form", false, [](Json &r) { r["id"] = "rec/1"; }, 503,
         "AMBIENT_OPERATION_RESPONSE_INVALID"},
    };
    char seed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AmbientRecordedAudio audio = audioOf(recording(pattern(4096, ++seed)), 12'000, c.calendar);
        // The recording has been finalized on the backend when its reply is bent, so the case is
        // about the client's check and not about a refused request.
        backend.injectFault("POST", UploadContract::finalizeRoute,
                            ContractFault::rewritten([&c](ContractReply &reply) {
                                Json body = Json::parse(reply.body.toStdString());
                                c.bend(body["data"]["recording"]);
                                reply.body = QByteArray::fromStdString(body.dump());
                            }).once());
        const auto outcome = outcomeOf(uploadGateway()->uploadRecording(audio, kAmbientPatient));
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.code, QString::fromLatin1(c.code));
    }

    // Acknowledged with its calendar, a recording with one completes.
    const AmbientRecordedAudio audio = audioOf(recording(pattern(4096, ++seed)), 12'000, true);
    EXPECT_FALSE(upload(*uploadGateway(), audio).isEmpty());
    EXPECT_EQ(bodyOf(backend.requests().last()).at("captureCalendar"), audio.captureCalendar()->toJson());
}

// The upload reads the file twice, first for the checksum that the create carries and then for the
// body of the PUT. Holding the create opens a gap between the two passes, in which the file is
// changed.
TEST_F(AmbientUpload, AFileAlteredBetweenThePassesNeverCompletesItsPutAndIsRefusedForGood)
{
    const QByteArray plain = pattern(600'000);
    const QString path = recording(plain);
    const auto gateway = uploadGateway();
    backend.injectFault("POST", UploadContract::sessionRoute, ContractFault::hold().once());
    auto uploading = discard(gateway->uploadRecording(audioOf(path), kAmbientPatient));
    ASSERT_TRUE(backend.waitForHeld(1)) << "the first pass is done";
    {
        // One flipped byte in the last chunk: only the tag at the end can tell.
        QFile file(path);
        // The QFile is confined to this block because its destructor flushes and closes it. The
        // altered byte must be on disk before releaseHeld() lets the second pass begin.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(file.size() - 10));
        // peek() leaves the position where it is, so the write that follows replaces this same
        // byte and the file keeps its length.
        const char byte = file.peek(1).at(0);
        file.write(QByteArray(1, char(byte ^ 0x01)));
    }
    backend.releaseHeld();
    // The recording's fault, not the connection's: no attempt will deliver it.
    const auto outcome = WorkspaceOutcome::of(failureOf(std::move(uploading)));
    EXPECT_EQ(outcome.status, 422);
    EXPECT_EQ(outcome.code, QStringLiteral("AMBIENT_CAPTURE_UNAVAILABLE"));
    EXPECT_TRUE(uploads->objects().isEmpty()) << "the object store never got the whole body";
    // With no finalize sent, the session never turns into a recording.
    EXPECT_EQ(steps().count(QStringLiteral("finalize")), 0);
    settle();
    EXPECT_TRUE(uploadEvents().isEmpty()) << "no delivery failure to report";

    // Damaged before the upload: found in the first pass, nothing is sent.
    const auto sent = backend.requests().size();
    const auto again = outcomeOf(uploadGateway()->uploadRecording(audioOf(path), kAmbientPatient));
    EXPECT_EQ(again.status, 422);
    EXPECT_EQ(again.code, QStringLiteral("AMBIENT_CAPTURE_UNAVAILABLE"));
    EXPECT_EQ(backend.requests().size(), sent);
}

// The PUT is held, the user signs out, and the PUT is then released. The upload has to end as
// superseded, not as a delivery failure, and leave its receipt in place.
TEST_F(AmbientUpload, SignOutDuringThePutEndsTheUploadAndKeepsItsReceipt)
{
    const QByteArray plain = pattern(8192);
    const AmbientRecordedAudio audio = audioOf(recording(plain));
    // Computed ahead of the sign-out, because keyOf() reads the binding of the signed-in user.
    const QString key = keyOf(plain, audio);
    const auto kept = journal();
    const auto gateway = uploadGateway(kept);
    backend.injectFault("PUT", UploadContract::objectRoute, ContractFault::hold().once());
    auto uploading = discard(gateway->uploadRecording(audio, kAmbientPatient));
    ASSERT_TRUE(backend.waitForHeld(1));
    // The receipt is already there while the PUT is unanswered, so it is written before the bytes
    // are sent, and an application that stops at this point can still resume. It is read before
    // the sign-out; afterwards the test looks into the raw store instead of asking the journal.
    const std::optional<Json> receipt = runTask(kept->read(QStringLiteral("upload"), key));
    authState().logout();
    backend.releaseHeld();
    EXPECT_TRUE(WorkspaceOutcome::of(failureOf(std::move(uploading))).superseded);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->at("uploaded"), false);
    EXPECT_EQ(receipt->at("session").at("idempotencyToken"), key.toStdString());
    EXPECT_TRUE(journalStore.entries.value(DeviceJournalStorage::storageKey).contains(key))
        << "the receipt stays for the next attempt";
    settle();
    EXPECT_TRUE(uploadEvents().isEmpty()) << "no event for a clinician who left";
}

// The upload key depends on the audio's data, so a capture record written to JSON and read back
// must give the same key. If the start lost its milliseconds or changed its form on the way, the
// receipt would not be found and a second session would be created.
TEST_F(AmbientUpload, AKeyRecomputedFromTheCaptureRecordFindsTheFirstUpload)
{
    // Written in a zone of its own, with milliseconds: the record keeps the
    // instant in the one UTC form the key uses.
    const QDateTime local(QDate(2026, 2, 27), QTime(9, 30, 0, 45), QTimeZone(3600 * 2));
    const QByteArray plain = pattern(8192);
    const AmbientRecordedAudio audio = audioOf(recording(plain), 12'000, true, local);
    const AmbientCaptureDraft draft(
        kOperationId,
        CanonicalNoteProfile(QStringLiteral("progress-note"), QStringLiteral("2026.01.15"),
                             QStringLiteral("Progress note"), QStringLiteral("11506-3")),
        audio);
    const auto kept = journal();
    interruptBeforeStoring(kept, plain, audio);

    const AmbientCaptureDraft reopened = AmbientCaptureDraft::fromJson(draft.toJson());
    EXPECT_EQ(keyOf(plain, reopened.audio()), keyOf(plain, audio));
    const auto from = backend.requests().size();
    EXPECT_FALSE(upload(*uploadGateway(kept), reopened.audio()).isEmpty());
    EXPECT_EQ(steps(from), QStringList({"put", "finalize"})) << "never a second upload session";
    EXPECT_EQ(uploads->sessions().size(), 1);
    EXPECT_EQ(bodyOf(backend.requests().last()).at("startedAt"), "2026-02-27T07:30:00.045Z");
}

// Covers the same faults as above when they are set over HTTP, for an application running outside
// the test's process.
TEST_F(AmbientUpload, TheControlRoutesFailPutsAndExpireSessionsForARunningApplication)
{
    const QByteArray plain = pattern(8192);
    const AmbientRecordedAudio audio = audioOf(recording(plain));
    const auto kept = journal();
    const auto [failing, failed] = call("POST", QStringLiteral("/contract-control/uploads/put-failures"),
                                        {{"times", 2}, {"status", 503}});
    ASSERT_EQ(failing, 200);
    // Two attempts use up the two failures asked for. The first creates the session, and the
    // second finds it in the journal's receipt.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(outcomeOf(uploadGateway(kept)->uploadRecording(audio, kAmbientPatient)).status, 503);
    EXPECT_TRUE(uploads->objects().isEmpty());

    ASSERT_EQ(call("POST", QStringLiteral("/contract-control/uploads/expire-sessions"), Json::object()).first,
              200);
    // The expiry is changed in the backend's sessions, the opposite of expireReceipt(), which
    // changes the client's receipt and leaves the backend alone.
    const Json issued = uploads->sessions().last().document;
    EXPECT_LT(tryParseInstant(QString::fromStdString(issued.at("expiresAt").get<std::string>())).value(),
              Clock::current().now());
    // The session the client holds is still valid by its own clock: the next
    // attempt stores the bytes without a resume.
    const auto from = backend.requests().size();
    EXPECT_FALSE(upload(*uploadGateway(kept), audio).isEmpty());
    EXPECT_EQ(steps(from), QStringList({"put", "finalize"}));
    // A request that gives a status but no number of times is refused with 400.
    EXPECT_EQ(call("POST", QStringLiteral("/contract-control/uploads/put-failures"), {{"status", 503}}).first,
              400);
}

} // namespace
} // namespace np::test
