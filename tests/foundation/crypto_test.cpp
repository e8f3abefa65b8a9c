/*
 * Checks authenticated encryption, hashing and the buffer that holds key material against fixed
 * answers and by round trip. The AES-GCM tests first pin the output to known vectors, then use
 * fresh random keys and nonces to compare the copying calls with the in-place ones, and last
 * damage one input at a time to see which reason is reported. Sealed data is laid out as
 * ciphertext followed by the tag, and the slicing in these tests depends on that order. The tests
 * share no state, so they can run in any order.
 */
#include "foundation/aes_gcm.h"
#include "foundation/crypto_exception.h"
#include "foundation/digest.h"
#include "foundation/secure_buffer.h"
#include "foundation/secure_random.h"

#include <gtest/gtest.h>

namespace {

using np::AesGcm;
using np::CryptoException;
using np::SecureBuffer;

// QByteArray::fromHex skips characters that are not hex digits, so a typo here gives a shorter key
// instead of an error.
SecureBuffer keyFromHex(const char *hex)
{
    return SecureBuffer::copyOf(QByteArray::fromHex(hex));
}

TEST(AesGcm, MatchesPublishedTestVectors)
{
    const SecureBuffer zeroKey(32);
    const QByteArray zeroNonce(12, '\0');
    // The 64 hex digits are 16 bytes of ciphertext followed by the 16-byte tag.
    EXPECT_EQ(AesGcm::encrypt(zeroKey, zeroNonce, QByteArray(16, '\0')).toHex(),
              "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    // With no plaintext the result is the tag alone, 32 hex digits.
    EXPECT_EQ(AesGcm::encrypt(zeroKey, zeroNonce, {}).toHex(), "530f8afbc74536b9a963b4f1c4cb738b");

    const auto key = keyFromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const auto nonce = QByteArray::fromHex("cafebabefacedbaddecaf888");
    // The pieces break in the middle of a byte (the first has 61 digits), which is harmless
    // because adjacent literals are joined before decoding. The result is 60 bytes, so the last
    // AES block is only partly filled.
    const auto plaintext = QByteArray::fromHex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318"
                                               "a721c3c0c95956809532fcf0e2449a6b525b16aedf5"
                                               "aa0de657ba637b39");
    const auto aad = QByteArray::fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const QByteArray sealed = AesGcm::encrypt(key, nonce, plaintext, aad);
    EXPECT_EQ(sealed.toHex(),
              "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b"
              "1056828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b");
    EXPECT_EQ(AesGcm::decrypt(key, nonce, sealed, aad).view(), plaintext);
}

TEST(AesGcm, RoundTripsInPlaceAndAsCopiesForEverySize)
{
    const auto key = AesGcm::newKey();
    // The sizes sit on both sides of the 16-byte block: nothing, one byte, one short of a block,
    // exactly one, one over, then many blocks up to 1 MiB.
    for (const qsizetype size : {0, 1, 15, 16, 17, 4096, 1 << 20}) {
        const QByteArray nonce = AesGcm::newNonce();
        const QByteArray plaintext = np::secureRandomBytes(size);
        const QByteArray sealed = AesGcm::encrypt(key, nonce, plaintext, "context");
        // This has to be an ASSERT, because first(size) and sliced(size) below need a result of at
        // least that length.
        ASSERT_EQ(sealed.size(), size + AesGcm::TagSize);
        EXPECT_EQ(AesGcm::decrypt(key, nonce, sealed, "context").view(), plaintext);

        SecureBuffer buffer = SecureBuffer::copyOf(plaintext);
        std::array<unsigned char, AesGcm::TagSize> tag{};
        // Overwrites the plaintext in the buffer with ciphertext of the same length and puts the
        // tag in a separate array. Reusing the key and nonce is deliberate here: the output can
        // match the copying call only if all inputs are the same.
        AesGcm::encryptInPlace(key, nonce, {buffer.data(), size_t(size)}, tag, "context");
        EXPECT_EQ(buffer.view(), sealed.first(size)) << "in place and copying must agree, size " << size;
        EXPECT_EQ(QByteArrayView(tag.data(), tag.size()), sealed.sliced(size));
        // Starts from the ciphertext left in the buffer by the call above, so the order of these
        // steps matters.
        AesGcm::decryptInPlace(key, nonce, {buffer.data(), size_t(size)},
                               QByteArrayView(tag.data(), tag.size()), "context");
        EXPECT_EQ(buffer.view(), plaintext);
    }
}

TEST(AesGcm, RefusesAlteredInputAndWipesWhatItDecrypted)
{
    const auto key = AesGcm::newKey();
    const QByteArray nonce = AesGcm::newNonce();
    const QByteArray plaintext("patient note that must not leak");
    const QByteArray sealed = AesGcm::encrypt(key, nonce, plaintext, "aad");

    struct Case {
        const char *name;
        std::function<void()> attempt;
        // The reason tells malformed input (wrong key, nonce or tag length) from well-formed input
        // that fails authentication.
        CryptoException::Reason reason;
    };
    QByteArray flippedCiphertext = sealed;
    // Index 3 lies in the ciphertext, which takes up the first 31 bytes of the sealed data.
    flippedCiphertext[3] = char(flippedCiphertext[3] ^ 0x01);
    QByteArray flippedTag = sealed;
    // The tag comes last, so the final byte belongs to it.
    flippedTag[sealed.size() - 1] = char(flippedTag[sealed.size() - 1] ^ 0x80);
    QByteArray otherNonce = nonce;
    otherNonce[0] = char(otherNonce[0] ^ 0x01);
    const auto otherKey = AesGcm::newKey();
    // The lambdas capture by reference and run before this function returns, so the altered copies
    // must stay unchanged until the loop is done. The truncated case keeps 10 bytes, less than a
    // 16-byte tag, and so reports InvalidTag and not AuthenticationFailed.
    const std::vector<Case> cases{
        {"ciphertext", [&] { AesGcm::decrypt(key, nonce, flippedCiphertext, "aad"); },
         CryptoException::Reason::AuthenticationFailed},
        {"tag", [&] { AesGcm::decrypt(key, nonce, flippedTag, "aad"); },
         CryptoException::Reason::AuthenticationFailed},
        {"aad", [&] { AesGcm::decrypt(key, nonce, sealed, "other"); },
         CryptoException::Reason::AuthenticationFailed},
        {"missing aad", [&] { AesGcm::decrypt(key, nonce, sealed); },
         CryptoException::Reason::AuthenticationFailed},
        {"nonce", [&] { AesGcm::decrypt(key, otherNonce, sealed, "aad"); },
         CryptoException::Reason::AuthenticationFailed},
        {"key", [&] { AesGcm::decrypt(otherKey, nonce, sealed, "aad"); },
         CryptoException::Reason::AuthenticationFailed},
        {"truncated", [&] { AesGcm::decrypt(key, nonce, sealed.first(10), "aad"); },
         CryptoException::Reason::InvalidTag},
        {"short key", [&] { AesGcm::encrypt(SecureBuffer(16), nonce, plaintext); },
         CryptoException::Reason::InvalidKey},
        {"short nonce", [&] { AesGcm::encrypt(key, nonce.first(8), plaintext); },
         CryptoException::Reason::InvalidNonce},
    };
    for (const auto &c : cases) {
        try {
            c.attempt();
            // Reached only if nothing was thrown. ADD_FAILURE does not return, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted altered " << c.name;
        } catch (const CryptoException &error) {
            EXPECT_EQ(error.reason(), c.reason) << c.name;
        }
    }

    // Only the ciphertext goes into the buffer: 31 of the 47 sealed bytes. The altered tag is
    // passed separately as the remaining 16.
    SecureBuffer buffer = SecureBuffer::copyOf(sealed.first(plaintext.size()));
    EXPECT_THROW(AesGcm::decryptInPlace(key, nonce, {buffer.data(), size_t(buffer.size())},
                                        flippedTag.sliced(plaintext.size()), "aad"),
                 CryptoException);
    // After a failed check the buffer must hold zeros, neither the decrypted text nor the
    // ciphertext, so a caller that ignores the exception finds nothing to use.
    EXPECT_EQ(buffer.view(), QByteArray(plaintext.size(), '\0'));
}

TEST(Digests, MatchKnownAnswers)
{
    EXPECT_EQ(np::sha256Hex(""),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(np::sha256Hex("abc"),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(np::sha256("abc").size(), 32);

    struct Case {
        QByteArray key;
        QByteArray message;
        const char *expected;
    };
    // The keys are 20, 4 and 131 bytes long. The last exceeds the 64-byte block of SHA-256, so
    // HMAC hashes it first.
    for (const auto &c : {
             Case{QByteArray(20, '\x0b'), "Hi There",
                  "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
             Case{"Jefe", "what do ya want for nothing?",
                  "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
             Case{QByteArray(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
                  "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
         }) {
        EXPECT_EQ(np::hmacSha256(c.key, c.message).toHex(), c.expected);
        // The overload that takes the key in a SecureBuffer must agree with the one for a plain
        // QByteArray.
        EXPECT_EQ(np::hmacSha256(SecureBuffer::copyOf(c.key), c.message).toHex(), c.expected);
    }
}

TEST(SecureBuffer, MovesWithoutCopyingAndComparesInConstantTime)
{
    SecureBuffer original = SecureBuffer::copyOf("secret-key");
    const unsigned char *storage = original.data();
    SecureBuffer moved = std::move(original);
    // The same address shows that the move handed over the storage and left no second copy of the
    // secret behind.
    EXPECT_EQ(moved.data(), storage);
    // Reading the moved-from object is intended: being empty after a move is part of what is
    // tested.
    EXPECT_TRUE(original.isEmpty());
    EXPECT_TRUE(moved.constantTimeEquals("secret-key"));
    // One wrong character at the very end, then a shorter prefix, must both compare as different.
    EXPECT_FALSE(moved.constantTimeEquals("secret-kez"));
    EXPECT_FALSE(moved.constantTimeEquals("secret"));
    moved.clear();
    EXPECT_TRUE(moved.isEmpty());
    EXPECT_EQ(np::secureRandomBuffer(48).size(), 48);
    // Two equal draws of 32 random bytes are too unlikely to make this test flaky.
    EXPECT_NE(np::secureRandomBytes(32), np::secureRandomBytes(32));
}

} // namespace
