/*
 * Runs the recording storage on real files in a temporary folder: it makes encounter directories,
 * encrypts plain recordings, sweeps up what a crash left, deletes everything and reads protected
 * files back for upload. The static calls of RecordingStorageService work on the vault the fixture
 * has installed, which starts without a key. The tests then compare decrypted bytes, file modes
 * and the number of store writes. The leftover sweep runs once per vault, so a test that needs
 * another one calls startProcess first.
 */
#include "app/ambient/protected_recording_reader.h"
#include "app/ambient/recording_cipher.h"
#include "app/ambient/recording_file_exception.h"
#include "app/ambient/recording_protection.h"
#include "app/ambient/recording_storage_service.h"
#include "foundation/crypto_exception.h"
#include "foundation/digest.h"
#include "foundation/microtask.h"
#include "tests/ambient/recording_files_fixture.h"

#include <QtEndian>

#include <unistd.h>

namespace np::test {
namespace {

using RecordingStorageTest = RecordingFilesTest;

// Turns the outcome of protectAtRest into text to compare: the message of a
// RecordingFileException, or the word protected. Other exceptions are passed on to the test.
std::string protectionRefusal(const QString &path)
{
    try {
        runTask(RecordingStorageService::protectAtRest(path));
    } catch (const RecordingFileException &error) {
        return error.what();
    }
    return "protected";
}

// Sizes just below, at and just above a chunk are where a loop over chunks can drop or repeat one;
// empty audio and a partly filled third chunk are covered too.
TEST_F(RecordingStorageTest, ProtectionRoundTripsAroundTheChunkBoundaries)
{
    const QString directory = runTask(RecordingStorageService::ensureEncounterDirectory(
        QStringLiteral("patient-1"), QStringLiteral("scope")));
    const qsizetype chunk = kProtectionChunkSize;
    for (const qsizetype size : {qsizetype(0), qsizetype(1), chunk - 1, chunk, chunk + 1, 2 * chunk + 17}) {
        // The last three digits come from the size, padded with zeros, so size 1 gives
        // recording_1700000000001.wav and the number keeps its 13 digits.
        const QString plainPath =
            directory
            + QStringLiteral("/recording_1700000000%1.wav").arg(size % 1000, 3, 10, QLatin1Char('0'));
        const QByteArray plain = pattern(size);
        writeFile(plainPath, plain);

        const QString protectedPath = runTask(RecordingStorageService::protectAtRest(plainPath));
        EXPECT_EQ(protectedPath, plainPath + QStringLiteral(".enc"));
        EXPECT_FALSE(QFileInfo::exists(plainPath)) << size;
        EXPECT_EQ(modeOf(protectedPath), 0600) << size;
        const QByteArray file = readFile(protectedPath);
        // Protection adds 29 bytes whatever the length: empty audio becomes a 29-byte file, one
        // byte of audio a 30-byte file.
        ASSERT_EQ(file.size(), size + 29);
        EXPECT_TRUE(runTask(RecordingCipher::decrypt(file)) == plain) << "size " << size;
        QFile::remove(protectedPath);
    }
}

// Starts protecting three chunks and queues a microtask behind that. The microtask must run while
// the plain file still exists, so the work has to give way before it is finished.
TEST_F(RecordingStorageTest, ProtectionKeepsTheEventLoopTurning)
{
    const QString directory =
        runTask(RecordingStorageService::ensureEncounterDirectory(QStringLiteral("p"), QStringLiteral("s")));
    const QString plainPath = directory + QStringLiteral("/recording_1700000000000.wav");
    writeFile(plainPath, pattern(3 * kProtectionChunkSize));
    // With the key made beforehand, the turn of the loop seen below cannot come from waiting for
    // the key.
    runTask(RecordingCipher::ensureKey());

    auto protection = RecordingStorageService::protectAtRest(plainPath);
    bool turned = false;
    bool protectedWhenTurned = true;
    scheduleMicrotask([&] {
        turned = true;
        protectedWhenTurned = !QFileInfo::exists(plainPath);
    });
    runTask(std::move(protection));
    EXPECT_TRUE(turned);
    EXPECT_FALSE(protectedWhenTurned) << "the whole file went through in one turn";
}

TEST_F(RecordingStorageTest, ProtectionRefusesWhatIsNotAPlainRecording)
{
    const QString directory =
        runTask(RecordingStorageService::ensureEncounterDirectory(QStringLiteral("p"), QStringLiteral("s")));
    EXPECT_EQ(protectionRefusal(QString()), "Recording path unavailable");
    EXPECT_EQ(protectionRefusal(directory + QStringLiteral("/recording_1700000000000.wav")),
              "Recording file not found");

    // A link in the plain file's place is not followed: what it points at
    // is neither encrypted nor deleted.
    const QString outside = support.path() + QStringLiteral("/elsewhere.wav");
    writeFile(outside, "someone else's file");
    const QString link = directory + QStringLiteral("/recording_1700000000001.wav");
    // The link carries a valid recording name, so being a link is what gets it refused, with the
    // same message as a missing file.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(protectionRefusal(link), "Recording file not found");
    EXPECT_EQ(readFile(outside), QByteArray("someone else's file"));

    // Already protected: returned as it is, nothing touched.
    const QString done = directory + QStringLiteral("/recording_1700000000002.wav.enc");
    // No file of this name was written, which shows that the path alone decides.
    EXPECT_EQ(runTask(RecordingStorageService::protectAtRest(done)), done);
    // The count covers the refusals above too: none of them stored a key.
    EXPECT_EQ(store.writes, 0);
}

// The folder names are the first 16 hex digits of the SHA-256 of the patient and of the scope, so
// neither can be read from the path. encounterDirectory computes the same path without a task, and
// the two must agree or files would be looked for in the wrong place.
TEST_F(RecordingStorageTest, EncounterDirectoryIsTwoHashedPrivateFolders)
{
    ASSERT_TRUE(QDir().mkpath(root()));
    // The root starts out as 0755, so the 0700 expected below shows that an existing folder is
    // tightened, not just a new one created private.
    ASSERT_TRUE(QFile::setPermissions(root(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                  | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                  | QFileDevice::ExeOther));
    const QString directory = runTask(RecordingStorageService::ensureEncounterDirectory(
        QStringLiteral("patient-1"), QStringLiteral("scope-1")));
    const QString expected = root() + QLatin1Char('/') + sha256Hex("patient-1").left(16) + QLatin1Char('/')
                             + sha256Hex("scope-1").left(16);
    EXPECT_EQ(directory, expected);
    EXPECT_EQ(
        RecordingStorageService::encounterDirectory(QStringLiteral("patient-1"), QStringLiteral("scope-1")),
        expected);
    for (const QString &folder : {root(), QFileInfo(directory).path(), directory})
        EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();

    // A link where the patient folder belongs is not written through.
    const QString elsewhere = support.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString linked = root() + QLatin1Char('/') + sha256Hex("patient-2").left(16);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(linked).constData()), 0);
    EXPECT_THROW(runTask(RecordingStorageService::ensureEncounterDirectory(QStringLiteral("patient-2"),
                                                                           QStringLiteral("scope-1"))),
                 RecordingFileException);
    // The exception must come before anything is created behind the link.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

TEST_F(RecordingStorageTest, DeletingAllRecordingsRemovesTheFolderButNothingALinkPointsAt)
{
    runTask(RecordingStorageService::deleteAllLocalRecordings()); // nothing there yet
    const QString directory =
        runTask(RecordingStorageService::ensureEncounterDirectory(QStringLiteral("p"), QStringLiteral("s")));
    writeFile(directory + QStringLiteral("/recording_1700000000000.wav.enc"), "sealed");
    const QString elsewhere = support.path() + QStringLiteral("/elsewhere");
    writeFile(elsewhere + QStringLiteral("/keep.txt"), "keep");
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(),
                        QFile::encodeName(directory + QStringLiteral("/link")).constData()),
              0);

    runTask(RecordingStorageService::deleteAllLocalRecordings());
    EXPECT_FALSE(QFileInfo::exists(root()));
    EXPECT_EQ(readFile(elsewhere + QStringLiteral("/keep.txt")), QByteArray("keep"));
}

// A WAV header as a recorder writes it before it knows the length: both
// sizes zero, optionally with a chunk before the audio.
QByteArray cutOffWav(const QByteArray &audio, bool withListChunk, quint32 writtenSizes)
{
    // RIFF with its size takes 8 bytes, the next text 8 and the format block 20, so the data chunk
    // starts at 36, its size field at 40 and the audio at 44. The 14-byte LIST chunk moves these
    // to 50, 54 and 58.
    QByteArray header("RIFF");
    header += QByteArray(4, '\0');
    header += "WAVEfmt ";
    QByteArray format(20, '\0');
    qToLittleEndian<quint32>(16, format.data());
    qToLittleEndian<quint16>(1, format.data() + 4);     // PCM
    qToLittleEndian<quint16>(1, format.data() + 6);     // mono
    qToLittleEndian<quint32>(22050, format.data() + 8); // sample rate
    // Bytes a second, 22050 samples of 2 bytes. The two fields after it are the 2 bytes of a
    // sample frame and the 16 bits of a sample.
    qToLittleEndian<quint32>(44100, format.data() + 12);
    qToLittleEndian<quint16>(2, format.data() + 16);
    qToLittleEndian<quint16>(16, format.data() + 18);
    header += format;
    if (withListChunk) {
        QByteArray list("LIST");
        QByteArray size(4, '\0');
        // The size says 5 although 6 bytes follow, since RIFF pads chunks to an even length. A
        // parser that skips just 5 would look for the data chunk one byte too early.
        qToLittleEndian<quint32>(5, size.data()); // odd: a pad byte follows
        list += size + QByteArray("INFOx") + QByteArray(1, '\0');
        header += list;
    }
    QByteArray data("data");
    data += QByteArray(4, '\0');
    header += data;
    // The sizes are filled in last, when the header is complete and the data size is its final 4
    // bytes.
    qToLittleEndian<quint32>(writtenSizes, header.data() + 4);
    qToLittleEndian<quint32>(writtenSizes, header.data() + header.size() - 4);
    return header + audio;
}

quint32 sizeAt(const QByteArray &bytes, qsizetype offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// Lays out three interrupted recordings among things the sweep must not touch. The recordings have
// to end up encrypted, with sizes that fit their real length and with the audio unchanged.
TEST_F(RecordingStorageTest, CrashSweepProtectsLeftoverPlainRecordingsWithTheirSizesSet)
{
    struct Leftover {
        QString path;
        QByteArray wav;
        qsizetype dataSizeOffset;
    };
    const QString first = root() + QStringLiteral("/aaaa/bbbb/recording_1700000000000.wav");
    const QString second = root() + QStringLiteral("/cccc/dddd/recording_17000000000001234.wav");
    const QString third = root() + QStringLiteral("/cccc/dddd/recording_1700000000002.wav");
    // The written sizes are 0, the largest 32-bit value and a wrong 12, so the sweep has to go by
    // the length of the file and cannot rely on one special value. The third recording is also
    // longer than one chunk.
    const QByteArray wavs[] = {cutOffWav(pattern(5000), false, 0), cutOffWav(pattern(777), true, 0xFFFFFFFF),
                               cutOffWav(pattern(kProtectionChunkSize + 3), false, 12)};
    const Leftover leftovers[] = {{first, wavs[0], 40}, {second, wavs[1], 54}, {third, wavs[2], 40}};
    for (const Leftover &leftover : leftovers)
        writeFile(leftover.path, leftover.wav);
    // A crash during an earlier protection: a partial encrypted file beside the plain one.
    writeFile(third + QStringLiteral(".enc"), "partial");
    // Not recordings, or not ours to follow: left alone.
    const QString notes = root() + QStringLiteral("/aaaa/bbbb/notes.wav");
    writeFile(notes, "not a recording");
    const QString outside = support.path() + QStringLiteral("/outside/recording_1700000000009.wav");
    writeFile(outside, cutOffWav("outside", false, 0));
    // The file behind the link has a valid recording name, so a sweep that followed the link would
    // encrypt it.
    ASSERT_EQ(::symlink(QFile::encodeName(QFileInfo(outside).path()).constData(),
                        QFile::encodeName(root() + QStringLiteral("/linked")).constData()),
              0);
    for (const QString &folder :
         {root(), root() + QStringLiteral("/aaaa"), root() + QStringLiteral("/aaaa/bbbb")})
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                      | QFileDevice::ExeOther));

    runTask(RecordingStorageService::protectLeftoverRecordings());

    for (const Leftover &leftover : leftovers) {
        SCOPED_TRACE(leftover.path.toStdString());
        EXPECT_FALSE(QFileInfo::exists(leftover.path));
        const QString sealed = leftover.path + QStringLiteral(".enc");
        EXPECT_EQ(modeOf(sealed), 0600);
        // For the third recording this works only if the partial encrypted file was replaced and
        // not taken for a finished one.
        const QByteArray wav = runTask(RecordingCipher::decrypt(readFile(sealed)));
        ASSERT_EQ(wav.size(), leftover.wav.size());
        // The first file has 5044 bytes: RIFF size 5036, data size 5044 - 40 - 4 = 5000. The
        // second has 835: RIFF size 827, data size 835 - 54 - 4 = 777.
        EXPECT_EQ(sizeAt(wav, 4), quint32(wav.size() - 8));
        EXPECT_EQ(sizeAt(wav, leftover.dataSizeOffset), quint32(wav.size() - leftover.dataSizeOffset - 4));
        EXPECT_EQ(wav.mid(leftover.dataSizeOffset + 4), leftover.wav.mid(leftover.dataSizeOffset + 4));
    }
    for (const QString &folder :
         {root(), root() + QStringLiteral("/aaaa"), root() + QStringLiteral("/aaaa/bbbb")})
        EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
    EXPECT_EQ(readFile(notes), QByteArray("not a recording"));
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral(".enc")));

    // Once per process: a later call does not walk the folder again.
    const QString later = root() + QStringLiteral("/aaaa/bbbb/recording_1700000000005.wav");
    writeFile(later, cutOffWav("later", false, 0));
    runTask(RecordingStorageService::protectLeftoverRecordings());
    EXPECT_TRUE(QFileInfo::exists(later));
    // What marks the sweep as done goes away with the old vault, so the new one sweeps again and
    // takes the file that was passed over.
    startProcess();
    runTask(RecordingStorageService::protectLeftoverRecordings());
    EXPECT_FALSE(QFileInfo::exists(later));
}

// The second call comes while the first is still busy with a leftover of more than two chunks, and
// it is awaited first. It must not return early because a sweep has already begun: its caller
// would go on to record beside an unprotected file.
TEST_F(RecordingStorageTest, CallersDuringTheSweepWaitForItsEnd)
{
    const QString leftover = root() + QStringLiteral("/aaaa/bbbb/recording_1700000000000.wav");
    writeFile(leftover, cutOffWav(pattern(2 * kProtectionChunkSize), false, 0));
    auto launch = RecordingStorageService::protectLeftoverRecordings();
    auto captureStart = RecordingStorageService::protectLeftoverRecordings();
    runTask(std::move(captureStart));
    EXPECT_FALSE(QFileInfo::exists(leftover)) << "the capture could start before the sweep ended";
    runTask(std::move(launch));
    // The store held no key at the start, so a single write means that the two calls did not each
    // make one.
    EXPECT_EQ(store.writes, 1);
}

// Reads two and a half chunks through QIODevice in several piece sizes, again after a reset and
// from the middle, then repeats the reading on damaged copies and on a file cut short.
TEST_F(RecordingStorageTest, ProtectedStreamRereadsAndWithholdsTheEndOfAnAlteredFile)
{
    const QString directory =
        runTask(RecordingStorageService::ensureEncounterDirectory(QStringLiteral("p"), QStringLiteral("s")));
    const qsizetype chunk = ProtectedRecordingReader::ChunkSize;
    const QByteArray plain = pattern(2 * chunk + chunk / 2);
    const QString path = directory + QStringLiteral("/recording_1700000000000.wav.enc");
    writeFile(path, runTask(RecordingCipher::encrypt(plain)));

    // Returns the bytes read together with the result of the last read, which is how a failure,
    // -1, is told from a normal end.
    const auto readAll = [](QIODevice &device, qint64 piece) {
        QByteArray all;
        QByteArray buffer(piece, '\0');
        for (;;) {
            const qint64 read = device.read(buffer.data(), piece);
            if (read <= 0)
                return std::make_pair(all, read);
            all += buffer.left(read);
        }
    };
    {
        std::unique_ptr<QIODevice> stream = runTask(openProtectedUploadStream(path));
        EXPECT_FALSE(stream->isSequential());
        EXPECT_EQ(stream->size(), plain.size());
        EXPECT_TRUE(readAll(*stream, 65537).first == plain);
        EXPECT_TRUE(stream->atEnd());
        // Every pass starts over, as an upload that is sent again does.
        ASSERT_TRUE(stream->reset());
        EXPECT_TRUE(readAll(*stream, 4096).first == plain);
        // A position five bytes into the second chunk makes the reader begin inside a chunk, not
        // at the start of one.
        ASSERT_TRUE(stream->seek(chunk + 5));
        EXPECT_TRUE(readAll(*stream, 1 << 20).first == plain.mid(chunk + 5));
        EXPECT_FALSE(qobject_cast<ProtectedRecordingReader *>(stream.get())->foundDamage());
    }

    // The bytes lie near the start, a little further on and in the last half chunk. In all three
    // cases two chunks come out before the read fails, because the damage is established only at
    // the end. What was read before the -1 must therefore not be used.
    for (const qsizetype flipped : {qsizetype(20), qsizetype(29), qsizetype(29 + 2 * chunk + 1)}) {
        QByteArray altered = readFile(path);
        altered[flipped] = char(altered[flipped] ^ 0x01);
        const QString alteredPath = directory + QStringLiteral("/recording_1700000000001.wav.enc");
        writeFile(alteredPath, altered);
        std::unique_ptr<QIODevice> stream = runTask(openProtectedUploadStream(alteredPath));
        for (int pass = 0; pass < 2; ++pass) {
            const auto [delivered, last] = readAll(*stream, 100000);
            EXPECT_EQ(last, -1) << "byte " << flipped << " pass " << pass;
            EXPECT_EQ(delivered.size(), 2 * chunk) << "the last chunk went out unverified";
            // atEnd stays false, so a caller that checks it does not take the broken-off read for
            // a complete one.
            EXPECT_FALSE(stream->atEnd());
            ASSERT_TRUE(stream->reset());
            EXPECT_TRUE(qobject_cast<ProtectedRecordingReader *>(stream.get())->foundDamage())
                << "a new pass does not forget what the last one found";
        }
    }

    // Cut short after it was opened: the pass ends where the file does.
    std::unique_ptr<QIODevice> stream = runTask(openProtectedUploadStream(path));
    // The stream was opened at full length, so the missing chunk has to show as a failed read, not
    // as a shorter recording.
    ASSERT_TRUE(QFile::resize(path, QFileInfo(path).size() - chunk));
    EXPECT_EQ(readAll(*stream, 100000).second, -1);
    EXPECT_TRUE(qobject_cast<ProtectedRecordingReader *>(stream.get())->foundDamage());
}

// The ending of the path decides, in upper or lower case: .ENC is decrypted, while a path without
// it is passed through byte for byte, both whole and as a stream.
TEST_F(RecordingStorageTest, UploadBytesAreDecryptedOnlyForEncryptedPaths)
{
    const QString directory =
        runTask(RecordingStorageService::ensureEncounterDirectory(QStringLiteral("p"), QStringLiteral("s")));
    const QString upper = directory + QStringLiteral("/recording_1700000000000.WAV.ENC");
    writeFile(upper, runTask(RecordingCipher::encrypt(QByteArray("audio"))));
    EXPECT_EQ(runTask(loadProtectedUploadBytes(upper)), QByteArray("audio"));
    const QString plain = directory + QStringLiteral("/legacy.wav");
    writeFile(plain, "as it is");
    EXPECT_EQ(runTask(loadProtectedUploadBytes(plain)), QByteArray("as it is"));
    EXPECT_EQ(runTask(openProtectedUploadStream(plain))->readAll(), QByteArray("as it is"));

    // Empty audio has no last chunk to hold back: its tag is checked on opening.
    const QString empty = directory + QStringLiteral("/recording_1700000000001.wav.enc");
    QByteArray emptyFile = runTask(RecordingCipher::encrypt(QByteArray()));
    writeFile(empty, emptyFile);
    EXPECT_EQ(runTask(openProtectedUploadStream(empty))->size(), 0);
    // With audio present, a damaged file still opens and fails at its last read. With none, no
    // read would report the damage, so opening has to throw.
    emptyFile[15] = char(emptyFile[15] ^ 0x01);
    writeFile(empty, emptyFile);
    EXPECT_THROW(runTask(openProtectedUploadStream(empty)), CryptoException);
}

} // namespace
} // namespace np::test
