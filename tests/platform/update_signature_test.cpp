/*
 * Checks detached signatures over update content in three ways: on bytes in memory, on a file at a
 * path, and on a downloaded file checked against the key built into the program. One table of good
 * and damaged inputs drives the first two, so both must give the same verdict on each row. The
 * file checks also fix the deletion rule: a file that fails is gone afterwards, while one that
 * passes stays as it was. Signatures come from the test signing helpers, whose default key has to
 * match the build's key for the download test to pass.
 */
#include "platform/update_signature.h"

#include "tests/support/update_signing.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace np {
namespace {

using test::generateUpdateKeyPair;
using test::signUpdate;
using test::testUpdatePublicKeyBase64;

// The literal is split after \x7f because a hex escape takes in the hex digits that follow it, so
// the E of ELF would become part of the escape.
const QByteArray kUpdate = QByteArrayLiteral("NolderParvex-0.11.0.AppImage\x7f"
                                             "ELF and the rest of the installer");

// Works on its own copy, so the shared constants stay intact for the other rows; at has to be an
// index inside the data.
QByteArray withChangedByte(QByteArray data, qsizetype at)
{
    // Flipping the lowest bit always gives a different byte and keeps the length, so only the
    // content differs.
    data[at] = char(data[at] ^ 0x01);
    return data;
}

// valid has two meanings in the tests below: the verdict expected for the row, and whether a file
// with this content still exists after the check.
struct Case {
    const char *name;
    QByteArray content;   // what is checked
    QByteArray signature; // base64
    QByteArray publicKey; // base64
    bool valid;
};

std::vector<Case> cases()
{
    const QByteArray good = signUpdate(kUpdate);
    const QByteArray key = testUpdatePublicKeyBase64();
    const auto other = generateUpdateKeyPair();
    // Rows that damage a signature or key mostly decode it, change the raw bytes and encode again,
    // so the base64 stays well formed and the fault lies in the value or length itself. The rows
    // with * or % break the encoding instead. The appended '\0' row shows that a trailing zero
    // byte counts as content.
    return {
        {"signed with the test key", kUpdate, good, key, true},
        {"blanks around the base64", kUpdate, " " + good + "\n", "\t" + key + " ", true},
        {"an empty update signed", QByteArray(), signUpdate(QByteArray()), key, true},
        {"first byte changed", withChangedByte(kUpdate, 0), good, key, false},
        {"last byte changed", withChangedByte(kUpdate, kUpdate.size() - 1), good, key, false},
        {"a byte appended", kUpdate + '\0', good, key, false},
        {"another key's signature", kUpdate, signUpdate(kUpdate, other.privateKeyBase64), key, false},
        {"checked against another key", kUpdate, good, other.publicKeyBase64, false},
        {"signature one bit off", kUpdate, withChangedByte(QByteArray::fromBase64(good), 10).toBase64(), key,
         false},
        {"signature not base64", kUpdate, "not*base64!", key, false},
        {"signature with a character outside base64", kUpdate, good.left(20) + '*' + good.mid(21), key,
         false},
        {"signature too short", kUpdate, QByteArray::fromBase64(good).left(63).toBase64(), key, false},
        {"signature too long", kUpdate, (QByteArray::fromBase64(good) + 'x').toBase64(), key, false},
        {"empty signature", kUpdate, QByteArray(), key, false},
        {"key not base64", kUpdate, good, "%%%%", false},
        {"key too short", kUpdate, good, QByteArray::fromBase64(key).left(31).toBase64(), false},
        {"key too long", kUpdate, good, (QByteArray::fromBase64(key) + 'k').toBase64(), false},
        {"empty key", kUpdate, good, QByteArray(), false},
        {"the signature given as the key", kUpdate, good, good, false},
    };
}

TEST(UpdateSignature, VerifiesDataAgainstTheKey)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verifyUpdateSignature(c.content, c.signature, c.publicKey), c.valid);
    }
}

TEST(UpdateSignature, KeepsAVerifiedFileAndDeletesOneThatFails)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    int index = 0;
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        // A separate file name per row keeps the existence check from seeing what an earlier row
        // left.
        const QString path = directory.filePath(QStringLiteral("update-%1.bin").arg(index++));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(c.content), c.content.size());
        // Closing writes out what QFile still buffers; the check opens the file by its path and
        // could otherwise find it incomplete.
        file.close();

        EXPECT_EQ(verifyUpdateFile(path, c.signature, c.publicKey), c.valid);
        EXPECT_EQ(QFile::exists(path), c.valid) << "only a verified file is left";
        // A rejected file has been deleted by now, so only valid rows can be read back.
        if (c.valid) {
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), c.content) << "verifying leaves the file as it was";
        }
    }
}

// Signature and key are both good here, which leaves the absent file as the only cause of failure.
TEST(UpdateSignature, AMissingFileFails)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    EXPECT_FALSE(verifyUpdateFile(directory.filePath(QStringLiteral("missing.bin")), signUpdate(kUpdate),
                                  testUpdatePublicKeyBase64()));
}

TEST(UpdateSignature, DownloadsAreCheckedAgainstTheBuildKey)
{
    EXPECT_EQ(updatePublicKeyBase64(), testUpdatePublicKeyBase64())
        << "test builds trust the key whose private half the tests sign with";

    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    // The QFile is local to the lambda, so it is flushed and closed before the returned path is
    // used.
    const auto write = [&](const QString &name) {
        const QString path = directory.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kUpdate);
        return path;
    };
    const QString signedByUs = write(QStringLiteral("ours.bin"));
    EXPECT_TRUE(verifyDownloadedUpdate(signedByUs, signUpdate(kUpdate)));
    EXPECT_TRUE(QFile::exists(signedByUs));

    // The signature is sound for this content but made with another private key, so the built-in
    // key has to refuse it and the file has to go.
    const QString signedByOthers = write(QStringLiteral("theirs.bin"));
    EXPECT_FALSE(verifyDownloadedUpdate(signedByOthers,
                                        signUpdate(kUpdate, generateUpdateKeyPair().privateKeyBase64)));
    EXPECT_FALSE(QFile::exists(signedByOthers));
}

} // namespace
} // namespace np
