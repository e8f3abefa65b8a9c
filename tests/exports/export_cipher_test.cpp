/*
 * Exercises ExportCipher against a real credential store, so the tests cover both the layout of
 * the encrypted blob and the life of the key behind it. Each test encrypts through a counting
 * wrapper around the store, then checks the blob, the stored entry and the number of writes. A
 * second ExportCipher on the same store stands in for a later process, since it starts without the
 * first one's cached key. The key entry is removed before and after each test, so a key made by
 * one test can't satisfy the next.
 */
#include "app/exports/export_cipher.h"
#include "foundation/crypto_exception.h"
#include "foundation/format_exception.h"
#include "foundation/secure_random.h"
#include "tests/support/counting_secret_store.h"
#include "tests/support/run_task.h"
#include "tests/support/secret_service_check.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <memory>
#include <string>

namespace np {
namespace {

using test::runTask;

class ExportCipherOnSecretService : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString reason = test::secretServiceMissingReason(); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        runTask(store.remove(ExportCipher::keyEntry()));
    }
    void TearDown() override { runTask(store.remove(ExportCipher::keyEntry())); }

    std::optional<QString> storedKey() { return runTask(store.inner.read(ExportCipher::keyEntry())); }
    static QByteArray bytesOf(const SecureBuffer &buffer) { return buffer.view().toByteArray(); }

    test::CountingSecretStore store{QStringLiteral("NolderParvex.test.exports")};
};

TEST_F(ExportCipherOnSecretService, BlobIsVersionNonceTagThenCiphertextWithAFreshNonceEachTime)
{
    ExportCipher cipher(store);
    const QByteArray plain("clinical note text");
    const QByteArray first = bytesOf(runTask(cipher.encrypt(plain)));
    const QByteArray second = bytesOf(runTask(cipher.encrypt(plain)));

    // The header is 29 bytes, so these 18 bytes of text give a 47-byte blob.
    ASSERT_EQ(first.size(), ExportCipher::kHeaderSize + plain.size());
    EXPECT_EQ(static_cast<unsigned char>(first[0]), 0x01);
    EXPECT_NE(first.mid(1, 12), second.mid(1, 12));
    EXPECT_NE(first, second);
    EXPECT_EQ(bytesOf(runTask(cipher.decrypt(first))), plain);
    EXPECT_EQ(bytesOf(runTask(cipher.decrypt(second))), plain);

    // The shortest blob: no plaintext, still authenticated.
    const QByteArray empty = bytesOf(runTask(cipher.encrypt(QByteArrayView())));
    // 29 is 1 version byte, 12 nonce bytes and 16 tag bytes, with no ciphertext after them.
    EXPECT_EQ(empty.size(), 29);
    EXPECT_TRUE(runTask(cipher.decrypt(empty)).isEmpty());
}

TEST_F(ExportCipherOnSecretService, DecryptRefusesShortForeignAndTamperedBlobs)
{
    ExportCipher cipher(store);
    const QByteArray blob = bytesOf(runTask(cipher.encrypt(QByteArrayView("summary"))));

    QByteArray wrongVersion = blob;
    wrongVersion[0] = 0x02;
    try {
        // 28 is one byte less than the header, the longest input that must count as truncated.
        runTask(cipher.decrypt(blob.left(28)));
        ADD_FAILURE() << "a 28-byte blob was accepted";
    } catch (const FormatException &error) {
        EXPECT_STREQ(error.what(), "Encrypted export payload is truncated.");
    }
    try {
        runTask(cipher.decrypt(wrongVersion));
        ADD_FAILURE() << "version 2 was accepted";
    } catch (const FormatException &error) {
        EXPECT_STREQ(error.what(), "Unsupported encrypted export version.");
    }
    // In this 36-byte blob the nonce is bytes 1 to 12, the tag 13 to 28 and the ciphertext 29 to
    // 35, so the offsets 5, 20 and 35 hit one part each.
    for (const qsizetype flipped : {qsizetype(5), qsizetype(20), blob.size() - 1}) { // nonce, tag, ciphertext
        QByteArray tampered = blob;
        // XOR with 1 changes the byte whatever its value, so the copy can't equal the original.
        tampered[flipped] = static_cast<char>(tampered[flipped] ^ 0x01);
        EXPECT_THROW(runTask(cipher.decrypt(tampered)), CryptoException) << "byte " << flipped;
    }
}

TEST_F(ExportCipherOnSecretService, KeyIsKeptInTheCredentialStoreAndReusedByTheNextProcess)
{
    QByteArray blob;
    {
        ExportCipher cipher(store);
        blob = bytesOf(runTask(cipher.encrypt(QByteArrayView("kept"))));
        runTask(cipher.encrypt(QByteArrayView("again"))); // the cached key: no second read or write
    }
    EXPECT_EQ(store.writes, 1);
    const std::optional<QString> stored = storedKey();
    ASSERT_TRUE(stored);
    EXPECT_EQ(QByteArray::fromBase64(stored->toLatin1()).size(), 32);

    ExportCipher nextProcess(store);
    // The blob opens only if this instance finds the first one's key in the store.
    EXPECT_EQ(bytesOf(runTask(nextProcess.decrypt(blob))), QByteArray("kept"));
    EXPECT_EQ(store.writes, 1);
}

TEST_F(ExportCipherOnSecretService, UnusableStoredKeyIsReplacedByANewOne)
{
    // The last two decode properly but are one byte short of and one byte over the 32 a key needs.
    const QString cases[] = {
        QString(),
        QStringLiteral("not base64 at all!"),
        QString::fromLatin1(secureRandomBytes(31).toBase64()),
        QString::fromLatin1(secureRandomBytes(33).toBase64()),
    };
    for (const QString &bad : cases) {
        runTask(store.inner.write(ExportCipher::keyEntry(), bad));
        // The count would otherwise carry over the replacement made for the previous case.
        store.writes = 0;
        ExportCipher cipher(store);
        const QByteArray blob = bytesOf(runTask(cipher.encrypt(QByteArrayView("repair"))));
        const std::optional<QString> stored = storedKey();
        ASSERT_TRUE(stored);
        EXPECT_NE(*stored, bad);
        EXPECT_EQ(QByteArray::fromBase64(stored->toLatin1()).size(), 32) << bad.toStdString();
        EXPECT_EQ(store.writes, 1);
        // A new instance has to read the stored key, so this shows the blob was made with the key
        // that was saved.
        EXPECT_EQ(bytesOf(runTask(ExportCipher(store).decrypt(blob))), QByteArray("repair"));
    }
}

TEST_F(ExportCipherOnSecretService, ConcurrentFirstUsesShareOneKey)
{
    ExportCipher cipher(store);
    // Both start before either has the key; each would otherwise make its own.
    auto first = cipher.encrypt(QByteArrayView("first export"));
    auto second = cipher.encrypt(QByteArrayView("second export"));
    const QByteArray firstBlob = bytesOf(runTask(std::move(first)));
    const QByteArray secondBlob = bytesOf(runTask(std::move(second)));

    EXPECT_EQ(store.writes, 1);
    ExportCipher nextProcess(store);
    EXPECT_EQ(bytesOf(runTask(nextProcess.decrypt(firstBlob))), QByteArray("first export"));
    // Had the two calls used different keys, only one could be in the store and the other blob
    // would fail authentication here.
    EXPECT_EQ(bytesOf(runTask(nextProcess.decrypt(secondBlob))), QByteArray("second export"));
}

} // namespace
} // namespace np
