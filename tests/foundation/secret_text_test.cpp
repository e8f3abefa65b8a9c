/*
 * Checks that a secret keeps its text in one shared buffer, hands it out only on request and
 * overwrites it before the memory goes back. To see that last step, the binary replaces array new
 * and delete, and each delete passes its block to `inspectRelease` before freeing it. A test picks
 * the block to watch through the globals below, drops the holders and then looks at the bytes that
 * were saved. Other tests count live buffers with `liveSecretsHolding`.
 */
#include "foundation/secret_text.h"

#include "tests/support/live_secrets.h"

#include <QDebug>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <ostream>
#include <type_traits>
#include <vector>

// The bytes of a secret are freed with delete[]: this binary's array
// deallocation looks at one watched block as it is handed back, which is
// the last moment its contents can be read. Array allocation is replaced
// with it, so that both sides agree on where blocks come from.
namespace {

const void *g_watchedBlock = nullptr;
std::size_t g_watchedSize = 0;
// The vector gets its memory through plain `operator new`, not the array form, so filling it
// during a release does not call back into the replaced functions.
std::vector<unsigned char> g_releasedBytes;
bool g_watchedReleased = false;

void inspectRelease(void *block)
{
    // While nothing is watched the global is null, so without the first test a `delete[]` of null
    // would count as a match.
    if (block == nullptr || block != g_watchedBlock)
        return;
    const auto *bytes = static_cast<const unsigned char *>(block);
    g_releasedBytes.assign(bytes, bytes + g_watchedSize);
    g_watchedReleased = true;
    // The address may be handed out again after this, so the watch ends here and a later block
    // cannot overwrite the saved bytes.
    g_watchedBlock = nullptr;
}

} // namespace

void *operator new[](std::size_t size)
{
    // `malloc(0)` may return null, which would look like a failed allocation, so an empty array
    // asks for one byte.
    if (void *block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete[](void *block) noexcept
{
    inspectRelease(block);
    std::free(block);
}

// The compiler may choose the sized or the unsized form, so both have to inspect the block or a
// release could go unseen.
void operator delete[](void *block, std::size_t) noexcept
{
    inspectRelease(block);
    std::free(block);
}

void operator delete[](void *block, const std::nothrow_t &) noexcept
{
    inspectRelease(block);
    std::free(block);
}

namespace np::test {
namespace {

template<typename T>
concept DebugStreamable = requires(QDebug debug, const T &value)
{
    debug << value;
};
template<typename T>
concept StdStreamable = requires(std::ostream &out, const T &value)
{
    out << value;
};

// Nothing prints a secret, and its text only comes out when asked for.
static_assert(!DebugStreamable<SecretText>);
static_assert(!StdStreamable<SecretText>);
// Conversion goes one way: plain text may silently become a secret, but getting it back takes a
// visible call.
static_assert(!std::is_convertible_v<SecretText, QString>);
static_assert(std::is_convertible_v<QString, SecretText>);

// Mixes ASCII, letters that take two bytes in UTF-8 and a symbol that needs a surrogate pair in a
// QString, so a lossy conversion would show.
const QString kToken = QStringLiteral("eyJhbGciOi.ÄÖ-токен-🔑.sig");

TEST(SecretText, KeepsTheTextAsUtf8AndGivesItBackOnlyWhenAsked)
{
    const SecretText secret(kToken);
    EXPECT_FALSE(secret.isEmpty());
    EXPECT_EQ(secret.utf8(), kToken.toUtf8());
    EXPECT_EQ(secret.reveal(), kToken);
    EXPECT_EQ(SecretText::fromUtf8(kToken.toUtf8()), secret);

    // No text is no buffer at all.
    for (const SecretText &empty : {SecretText(), SecretText(QString()), SecretText(QStringLiteral("")),
                                    SecretText::fromUtf8(QByteArray())}) {
        EXPECT_TRUE(empty.isEmpty());
        EXPECT_TRUE(empty.utf8().isEmpty());
        EXPECT_EQ(empty.reveal(), QString());
    }
}

TEST(SecretText, CopiesShareOneBufferThatGoesWithTheLastOfThem)
{
    const QString text = QStringLiteral("shared-token-4711");
    std::optional<SecretText> first = SecretText(text);
    // The pointer is used after the result of `utf8()` is gone, so it has to point into the
    // secret's own buffer.
    const char *bytes = first->utf8().data();
    EXPECT_EQ(liveSecretsHolding(text), 1);

    SecretText second = *first;
    SecretText third;
    third = second;
    EXPECT_EQ(second.utf8().data(), bytes) << "a copy must not duplicate the bytes";
    EXPECT_EQ(third.utf8().data(), bytes);
    // The helper counts buffers, not holders: three secrets hold the text here and the answer is
    // still 1.
    EXPECT_EQ(liveSecretsHolding(text), 1);

    first.reset();
    second.clear();
    EXPECT_EQ(liveSecretsHolding(text), 1) << "one holder is left";
    EXPECT_EQ(third.reveal(), text);

    third = SecretText(QStringLiteral("another-token"));
    EXPECT_EQ(liveSecretsHolding(text), 0) << "replacing the last holder drops the buffer";
    third.clear();
    EXPECT_EQ(liveSecretsHolding(QStringLiteral("another-token")), 0);
}

TEST(SecretText, TheLastReleaseWipesTheBytesBeforeTheyAreFreed)
{
    const QString text = QStringLiteral("wipe-me-0123456789");
    SecretText secret(text);
    SecretText copy = secret;
    g_watchedBlock = secret.utf8().data();
    g_watchedSize = std::size_t(secret.utf8().size());
    g_watchedReleased = false;

    secret.clear();
    EXPECT_FALSE(g_watchedReleased) << "a copy still holds the bytes";
    EXPECT_EQ(copy.reveal(), text);

    copy.clear();
    // Stops the test if the block never came back, as the saved bytes would then say nothing about
    // this secret.
    ASSERT_TRUE(g_watchedReleased);
    // The text is pure ASCII, so its 18 QString units are also 18 bytes.
    EXPECT_EQ(g_releasedBytes.size(), std::size_t(text.size()));
    EXPECT_TRUE(std::all_of(g_releasedBytes.begin(), g_releasedBytes.end(), [](unsigned char b) {
        return b == 0;
    })) << "the freed block still held the token";
    g_watchedBlock = nullptr;
}

TEST(SecretText, EqualityComparesTheTexts)
{
    const SecretText token(QStringLiteral("abcdef-123"));
    // The cases differ at either end and in length both ways, so a comparison that stops early or
    // checks only the shorter length fails one of them.
    const struct {
        const char *name;
        SecretText other;
        bool equal;
    } cases[] = {
        {"the same buffer", token, true},
        {"the same text in another buffer", SecretText(QStringLiteral("abcdef-123")), true},
        {"the last byte differs", SecretText(QStringLiteral("abcdef-124")), false},
        {"the first byte differs", SecretText(QStringLiteral("bbcdef-123")), false},
        {"a prefix", SecretText(QStringLiteral("abcdef-12")), false},
        {"longer", SecretText(QStringLiteral("abcdef-1234")), false},
        {"empty", SecretText(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(token == c.other, c.equal);
        // The operands are swapped so that the prefix and longer cases are tried from both sides.
        EXPECT_EQ(c.other == token, c.equal);
    }
    EXPECT_EQ(SecretText(), SecretText(QString()));
    // Against plain text, which is taken in the same way first.
    EXPECT_TRUE(token == QStringLiteral("abcdef-123"));
    EXPECT_TRUE(QStringLiteral("abcdef-123") == token);
    EXPECT_FALSE(token == QStringLiteral("abcdef-12"));
    // Comparing optionals of different types uses the mixed `==` of their contents when both are
    // filled; an empty one is unequal to a filled one without looking at the text.
    EXPECT_EQ(std::optional<SecretText>(token), std::optional<QString>(QStringLiteral("abcdef-123")));
    EXPECT_NE(std::optional<SecretText>(), std::optional<QString>(QStringLiteral("abcdef-123")));
}

} // namespace
} // namespace np::test
