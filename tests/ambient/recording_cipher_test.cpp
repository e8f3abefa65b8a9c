/*
 * Checks the encrypted recording format and the handling of its key, which is kept in a secure
 * store. Encrypted files are verified both through RecordingCipher and by taking the layout apart
 * and opening it with AES-GCM directly. Restarting the process in the fixture separates what is
 * stored from what is merely remembered. The last two tests fix the rule for a damaged key: it may
 * be replaced only while no encrypted recording exists.
 */
#include "app/ambient/recording_cipher.h"
#include "app/net/canonical_workspace_exception.h"
#include "foundation/crypto_exception.h"
#include "foundation/format_exception.h"
#include "foundation/secure_random.h"
#include "tests/ambient/recording_files_fixture.h"

namespace np::test {
namespace {

using RecordingCipherTest = RecordingFilesTest;

TEST_F(RecordingCipherTest, FileIsVersionNonceTagThenCiphertextOfTheWholeInputWithoutAssociatedData)
{
    const QByteArray plain = pattern(1000);
    const QByteArray first = runTask(RecordingCipher::encrypt(plain));
    const QByteArray second = runTask(RecordingCipher::encrypt(plain));

    // The header takes 1 byte for the version, 12 for the nonce and 16 for the tag, so 1000 bytes
    // of audio become 1029.
    ASSERT_EQ(first.size(), plain.size() + 29);
    EXPECT_EQ(first.at(0), char(0x01));
    EXPECT_NE(first.mid(1, 12), second.mid(1, 12)) << "a nonce was used twice";

    // Read with nothing but the stored key and the layout: another reader of
    // the format must get the audio back.
    const QByteArray sealed = first.mid(29) + first.mid(13, 16);
    // The file stores the tag at bytes 13 to 28, before the ciphertext, while this call expects it
    // at the end; sealed joins the two parts in that order.
    const SecureBuffer opened = AesGcm::decrypt(storedKey(), first.mid(1, 12), sealed);
    EXPECT_EQ(opened.view(), plain);
    EXPECT_EQ(runTask(RecordingCipher::decrypt(second)), plain);

    // Empty input is valid and gives a file that is just the 29-byte header.
    const QByteArray empty = runTask(RecordingCipher::encrypt(QByteArray()));
    EXPECT_EQ(empty.size(), 29);
    EXPECT_TRUE(runTask(RecordingCipher::decrypt(empty)).isEmpty());
}

TEST_F(RecordingCipherTest, MalformedOrAlteredFilesAreRefused)
{
    const QByteArray file = runTask(RecordingCipher::encrypt(pattern(64)));

    // Returns the message so that the exact refusal can be compared; "accepted" makes a missing
    // refusal show up as a mismatch.
    const auto formatRefusal = [](QByteArray bytes) -> std::string {
        try {
            runTask(RecordingCipher::decrypt(std::move(bytes)));
        } catch (const FormatException &error) {
            return error.what();
        }
        return "accepted";
    };
    // 28 bytes is one short of the header, the longest input that counts as truncated.
    EXPECT_EQ(formatRefusal(file.left(28)), "Encrypted recording payload is truncated.");
    EXPECT_EQ(formatRefusal(QByteArray()), "Encrypted recording payload is truncated.");
    QByteArray version2 = file;
    version2[0] = 0x02;
    EXPECT_EQ(formatRefusal(version2), "Unsupported encrypted recording version.");

    // The positions hit each protected part: 5 lies in the nonce, 20 in the tag, 29 is the first
    // ciphertext byte and 92 the last of this 93-byte file. One flipped bit must be enough.
    for (const qsizetype flipped : {qsizetype(5), qsizetype(20), qsizetype(29), file.size() - 1}) {
        QByteArray altered = file;
        altered[flipped] = char(altered[flipped] ^ 0x10);
        try {
            runTask(RecordingCipher::decrypt(altered));
            ADD_FAILURE() << "byte " << flipped << " altered and still accepted";
        } catch (const CryptoException &error) {
            EXPECT_EQ(error.reason(), CryptoException::Reason::AuthenticationFailed);
        }
    }
}

TEST_F(RecordingCipherTest, KeyIsKeptAndReusedByTheNextProcess)
{
    const QByteArray file = runTask(RecordingCipher::encrypt(QByteArray("kept")));
    runTask(RecordingCipher::encrypt(QByteArray("again")));
    // Two encryptions cause one write: the first creates the key and the second reuses it.
    EXPECT_EQ(store.writes, 1);
    EXPECT_EQ(storedKey().size(), 32);

    startProcess();
    EXPECT_EQ(runTask(RecordingCipher::decrypt(file)), QByteArray("kept"));
    EXPECT_EQ(store.writes, 1);
}

TEST_F(RecordingCipherTest, ConcurrentFirstUsesCreateOneKey)
{
    // All start before any has the key; each would otherwise make its own.
    auto first = RecordingCipher::encrypt(QByteArray("first"));
    auto second = RecordingCipher::encrypt(QByteArray("second"));
    auto ensured = RecordingCipher::ensureKey();
    const QByteArray firstFile = runTask(std::move(first));
    const QByteArray secondFile = runTask(std::move(second));
    runTask(std::move(ensured));
    EXPECT_EQ(store.writes, 1);

    // With separate keys only one would have survived in the store, and at least one of the files
    // could not be opened after the restart.
    startProcess();
    EXPECT_EQ(runTask(RecordingCipher::decrypt(firstFile)), QByteArray("first"));
    EXPECT_EQ(runTask(RecordingCipher::decrypt(secondFile)), QByteArray("second"));
}

// The last two are valid base64 but decode to one byte less and one byte more than the 32-byte
// key.
const QString kDamagedKeys[] = {
    QString(),
    QStringLiteral("not base64 at all!"),
    QString::fromLatin1(secureRandomBytes(31).toBase64()),
    QString::fromLatin1(secureRandomBytes(33).toBase64()),
};

TEST_F(RecordingCipherTest, DamagedStoredKeyIsReplacedWhileNoRecordingDependsOnIt)
{
    // Plain leftovers and other files do not depend on the key.
    writeFile(root() + QStringLiteral("/p/s/recording_1700000000000.wav"), "plain");
    for (const QString &damaged : kDamagedKeys) {
        runTask(store.inner.write(keyEntry(), damaged));
        store.writes = 0;
        // Drops the key remembered from the previous round, so the damaged value is really read.
        startProcess();
        const QByteArray file = runTask(RecordingCipher::encrypt(QByteArray("repair")));
        EXPECT_EQ(store.writes, 1) << damaged.toStdString();
        EXPECT_EQ(storedKey().size(), 32) << damaged.toStdString();
        // Opening the file after another restart shows that the new key was stored and not just
        // held in memory.
        startProcess();
        EXPECT_EQ(runTask(RecordingCipher::decrypt(file)), QByteArray("repair"));
    }
}

TEST_F(RecordingCipherTest, DamagedStoredKeyIsKeptWhileAnEncryptedRecordingExists)
{
    // The content is no real recording, as its first byte is not the version; the file's presence
    // under this name is enough to protect the key.
    writeFile(root() + QStringLiteral("/p/s/recording_1700000000000.wav.enc"), QByteArray(40, 'x'));
    for (const QString &damaged : kDamagedKeys) {
        runTask(store.inner.write(keyEntry(), damaged));
        store.writes = 0;
        startProcess();
        try {
            runTask(RecordingCipher::encrypt(QByteArray("refused")));
            ADD_FAILURE() << "a key was made over " << damaged.toStdString();
        } catch (const CanonicalWorkspaceException &error) {
            EXPECT_EQ(error.status(), 422);
            EXPECT_EQ(error.code(), QStringLiteral("AMBIENT_CAPTURE_UNAVAILABLE"));
        }
        EXPECT_EQ(store.writes, 0);
        // The damaged value stays exactly as it was, since a new key could not open the recordings
        // made with the old one.
        EXPECT_EQ(runTask(store.inner.read(keyEntry())), std::optional<QString>(damaged));
    }
}

} // namespace
} // namespace np::test
