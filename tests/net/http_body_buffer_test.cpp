#include "app/net/http_body_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace np {
namespace {

bool allZero(const QByteArray &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return byte == 0; });
}

TEST(HttpBodyBuffer, AnAnnouncedLengthIsCollectedInPlace)
{
    HttpBodyBuffer buffer(1000, false);
    buffer.expect(300);
    buffer.keep(QByteArray(100, 'a'));
    const char *where = buffer.bytes().constData();
    buffer.keep(QByteArray(100, 'b'));
    buffer.keep(QByteArray(100, 'c'));
    EXPECT_EQ(buffer.bytes().constData(), where) << "bytes received earlier were copied again";
    EXPECT_EQ(buffer.take(), QByteArray(100, 'a') + QByteArray(100, 'b') + QByteArray(100, 'c'));

    HttpBodyBuffer capped(64, false);
    capped.expect(1'000'000'000);
    EXPECT_LT(capped.bytes().capacity(), 1000) << "a length beyond the cap reserves only the cap";
}

// A copy sharing the buffer's bytes shows what is left in the memory the
// buffer lets go of.
TEST(HttpBodyBuffer, ASensitiveBodyLeavesNoCopyBehind)
{
    HttpBodyBuffer sensitive(1 << 20, true);
    sensitive.keep("first part");
    const QByteArray beforeGrowth = sensitive.bytes();
    sensitive.keep(QByteArray(4096, 'x'));
    EXPECT_EQ(beforeGrowth.size(), 10);
    EXPECT_TRUE(allZero(beforeGrowth)) << "the buffer grown out of kept the bytes";
    EXPECT_TRUE(sensitive.bytes().startsWith("first part"));

    const QByteArray beforeDiscard = sensitive.bytes();
    sensitive.discard();
    EXPECT_EQ(sensitive.size(), 0);
    EXPECT_TRUE(allZero(beforeDiscard));

    QByteArray leftOver;
    {
        HttpBodyBuffer dropped(100, true);
        dropped.keep("never taken");
        leftOver = dropped.bytes();
    }
    EXPECT_TRUE(allZero(leftOver)) << "a failed request's body outlived it";

    HttpBodyBuffer ordinary(1 << 20, false);
    ordinary.keep("first part");
    const QByteArray kept = ordinary.bytes();
    ordinary.keep(QByteArray(4096, 'x'));
    ordinary.discard();
    EXPECT_EQ(kept, QByteArray("first part")) << "only sensitive bodies are zeroed";
}

} // namespace
} // namespace np
