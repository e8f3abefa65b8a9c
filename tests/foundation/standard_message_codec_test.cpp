/*
 * Pins the standard message and method codecs from three sides: values survive a round trip, the
 * encoded bytes match a fixed layout, and malformed bytes are refused with MessageCodecException.
 * Value tables drive the parameterized suites, while the single tests cover size prefixes,
 * envelopes and calls. The final test feeds the decoders truncated and random input. Byte strings
 * are written as hex and compared or decoded through QByteArray.
 */
#include "foundation/message_codec_exception.h"
#include "foundation/standard_message_codec.h"
#include "foundation/standard_method_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using np::EncodableList;
using np::EncodableMap;
using np::EncodableValue;
using np::MessageCodecException;
using np::StandardMessageCodec;
using np::StandardMethodCodec;

// Each character is one byte in UTF-8, so the length asked for is also the size written to the
// message. The tests use that to land exactly on the size limits.
QString ascii(qsizetype length)
{
    return QString(length, QLatin1Char('x'));
}

// Mixes the value types with nesting so that one sample reaches many branches. The handle needs
// more than 32 bits, and the byte array is given its length because its first byte is zero and
// would otherwise end the literal.
EncodableValue nestedSample()
{
    return EncodableMap{
        {QStringLiteral("path"), QStringLiteral("C:\\Users\\ü\\diagnostics-native-v1.marker")},
        {QStringLiteral("handle"), qint64(0x7fff'ffff'ffffLL)},
        {QStringLiteral("factor"), 1.25},
        {QStringLiteral("list"), EncodableList{nullptr, true, false, qint32(-1), 0.5, QStringLiteral("x"),
                                               EncodableList{EncodableMap{{QStringLiteral("deep"), 3.0}}}}},
        {QStringLiteral("bytes"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("empty"), EncodableMap{}},
    };
}

class CodecRoundTrip : public ::testing::TestWithParam<EncodableValue> {};

TEST_P(CodecRoundTrip, DecodesToTheSameValue)
{
    const QByteArray bytes = StandardMessageCodec::encode(GetParam());
    EXPECT_EQ(StandardMessageCodec::decode(bytes), GetParam());

    // Inside a method call and an envelope the value starts at another offset,
    // which moves the alignment of every double in it.
    const auto call = StandardMethodCodec::decodeMethodCall(
        StandardMethodCodec::encodeMethodCall({QStringLiteral("m"), GetParam()}));
    EXPECT_EQ(call.arguments, GetParam());
    const auto reply =
        StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeSuccessEnvelope(GetParam()));
    ASSERT_TRUE(reply.isSuccess());
    EXPECT_EQ(reply.value(), GetParam());
}

// The string lengths sit on both sides of each change in the size prefix: 253 and 254, then 65535
// and 65536. The integer limits cover both widths, and the list of 300 doubles needs a longer
// count as well as repeated padding.
INSTANTIATE_TEST_SUITE_P(
    Values, CodecRoundTrip,
    ::testing::Values(EncodableValue(), EncodableValue(true), EncodableValue(false),
                      EncodableValue(std::numeric_limits<qint32>::min()),
                      EncodableValue(std::numeric_limits<qint32>::max()),
                      EncodableValue(std::numeric_limits<qint64>::min()),
                      EncodableValue(std::numeric_limits<qint64>::max()), EncodableValue(-0.0),
                      EncodableValue(std::numeric_limits<double>::infinity()), EncodableValue(2.25),
                      EncodableValue(QString()), EncodableValue(QStringLiteral("Grüße 👋")),
                      EncodableValue(ascii(253)), EncodableValue(ascii(254)), EncodableValue(ascii(255)),
                      EncodableValue(ascii(65535)), EncodableValue(ascii(65536)),
                      EncodableValue(QByteArray()), EncodableValue(QByteArray(300, '\xab')),
                      EncodableValue(EncodableList{}),
                      EncodableValue(EncodableList(300, EncodableValue(1.5))), nestedSample()));

// The hex text must be lower case and without spaces, as it is compared directly with the output
// of toHex.
struct LayoutCase {
    const char *name;
    EncodableValue value;
    const char *hex;
};

class CodecLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CodecLayout, WritesTheStandardBytes)
{
    EXPECT_EQ(StandardMessageCodec::encode(GetParam().value).toHex().toStdString(), GetParam().hex);
}

// In "double in list" the bytes 0c 01 06 are the list tag, a count of one and the double tag. Five
// zero bytes then lead to offset 8, where the little-endian double starts. A double on its own has
// one tag byte and so gets seven. The size of "hé" is 03 because it counts UTF-8 bytes, not
// characters.
INSTANTIATE_TEST_SUITE_P(
    Values, CodecLayout,
    ::testing::Values(LayoutCase{"null", EncodableValue(), "00"}, LayoutCase{"true", true, "01"},
                      LayoutCase{"false", false, "02"}, LayoutCase{"int32", qint32(-2), "03feffffff"},
                      LayoutCase{"int64", qint64(1) << 32, "040000000001000000"},
                      // A double is padded to 8 bytes from the start of the message.
                      LayoutCase{"double", 1.0, "0600000000000000000000000000f03f"},
                      LayoutCase{"double in list", EncodableList{1.0}, "0c01060000000000000000000000f03f"},
                      LayoutCase{"string", QStringLiteral("hé"), "070368c3a9"},
                      LayoutCase{"map", EncodableMap{{QStringLiteral("a"), qint32(1)}},
                                 "0d010701610301000000"},
                      LayoutCase{"bytes", QByteArray("\x01\x02", 2), "08020102"}),
    [](const auto &info) {
        std::string name = info.param.name;
        // Test names may hold only letters, digits and underscores, so "double in list" becomes
        // "double_in_list". The cast matters because isalnum is undefined for a negative char.
        for (auto &c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(CodecSizes, UseOneThreeOrFiveBytes)
{
    // 253 (fd) is the largest size held in the single byte. From 254 on, fe announces two
    // little-endian bytes, and from 65536 on, ff announces four.
    EXPECT_EQ(StandardMessageCodec::encode(ascii(253)).left(2).toHex(), "07fd");
    EXPECT_EQ(StandardMessageCodec::encode(ascii(254)).left(4).toHex(), "07fefe00");
    EXPECT_EQ(StandardMessageCodec::encode(ascii(65535)).left(4).toHex(), "07feffff");
    EXPECT_EQ(StandardMessageCodec::encode(ascii(65536)).left(6).toHex(), "07ff00000100");
    // The six extra bytes are the type tag, the ff marker and the four-byte size.
    EXPECT_EQ(StandardMessageCodec::encode(ascii(65536)).size(), 6 + 65536);
}

TEST(MethodCodec, WritesCallsAndEnvelopesInTheStandardLayout)
{
    EXPECT_EQ(StandardMethodCodec::encodeMethodCall({QStringLiteral("listen"), {}}).toHex(),
              "07066c697374656e00");
    // The envelope's leading zero moves the double tag to offset 1, so six padding bytes are
    // enough to reach offset 8.
    EXPECT_EQ(StandardMethodCodec::encodeSuccessEnvelope(1.5).toHex(), "0006000000000000000000000000f83f");
    EXPECT_EQ(StandardMethodCodec::encodeErrorEnvelope({QStringLiteral("c"), std::nullopt, {}}).toHex(),
              "010701630000");
    // An empty reply stands for "not implemented", which is why decoding an empty array further
    // down gives that kind and not an error.
    EXPECT_TRUE(StandardMethodCodec::encodeNotImplemented().isEmpty());

    const np::MethodError error{QStringLiteral("text_scale_unavailable"),
                                QStringLiteral("System text scale is unavailable."), qint32(7)};
    const auto reply = StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeErrorEnvelope(error));
    ASSERT_EQ(reply.kind(), np::MethodReply::Kind::Error);
    EXPECT_EQ(reply.error(), error);
    EXPECT_EQ(StandardMethodCodec::decodeEnvelope({}).kind(), np::MethodReply::Kind::NotImplemented);

    // Engines that append a stack trace to error envelopes are understood.
    const auto withTrace = StandardMethodCodec::decodeEnvelope(QByteArray::fromHex("01070163000007027374"));
    // The bytes are an error envelope with code "c", a null message and null details, followed by
    // the two-character string "st" as the trace.
    ASSERT_EQ(withTrace.kind(), np::MethodReply::Kind::Error);
    EXPECT_EQ(withTrace.error().code, QStringLiteral("c"));
}

// The hex may contain spaces, since QByteArray::fromHex skips characters that are not hex digits.
struct MalformedCase {
    const char *name;
    QByteArray hex;
};

class CodecRejects : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(CodecRejects, MalformedValuesWithATypedError)
{
    EXPECT_THROW(StandardMessageCodec::decode(QByteArray::fromHex(GetParam().hex)), MessageCodecException);
}

// Each "0c01" opens a list with one element and the closing "00" is the null inside the innermost
// one. The data is complete at every depth, so a refusal can only come from the nesting limit: 64
// levels pass, 65 do not.
QByteArray deepLists(int depth)
{
    return QByteArray("0c01").repeated(depth) + "00";
}

// Sizes and counts must be checked against the bytes that remain. "070561" promises five bytes and
// holds one, and the list count case promises 2147483647 elements with one byte left. "0702c0af"
// spells a slash in two bytes, which UTF-8 forbids.
INSTANTIATE_TEST_SUITE_P(
    Messages, CodecRejects,
    ::testing::Values(MalformedCase{"empty", ""}, MalformedCase{"unknown type", "0f"},
                      MalformedCase{"large int type", "050100"},
                      MalformedCase{"int32 list type", "090100000000000000"},
                      MalformedCase{"short int32", "030100"}, MalformedCase{"short int64", "04010000000000"},
                      MalformedCase{"double without padding", "06000000"},
                      MalformedCase{"string past the end", "070561"},
                      MalformedCase{"two-byte size past the end", "07fe0001"},
                      MalformedCase{"four-byte size past the end", "07ffffffffff61"},
                      MalformedCase{"truncated size", "07fe01"}, MalformedCase{"invalid UTF-8", "0701ff"},
                      MalformedCase{"overlong UTF-8", "0702c0af"},
                      MalformedCase{"list count past the end", "0cffffffff7f00"},
                      MalformedCase{"map count past the end", "0d0500"},
                      MalformedCase{"map key not text", "0d01030100000000"},
                      MalformedCase{"map repeats a key", "0d0207016100070161 00"},
                      MalformedCase{"trailing bytes", "0000"}, MalformedCase{"too deep", deepLists(65)}),
    [](const auto &info) {
        std::string name = info.param.name;
        for (auto &c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(MethodCodecRejects, EnvelopesAndCallsOfTheWrongShape)
{
    // In order: an unknown first byte, a byte after the value, a code that is not text, a message
    // that is not text, details left out, a trace that is not text, and a success without its
    // value.
    for (const char *hex : {"02", "0000 00", "01 0301000000 00 00", "01 070163 0301000000 00", "01 070163 00",
                            "01 070163 00 00 0301000000", "00"}) {
        EXPECT_THROW(StandardMethodCodec::decodeEnvelope(QByteArray::fromHex(hex)), MessageCodecException)
            << hex;
    }
    for (const char *hex : {"", "00 00", "0301000000 00", "070161", "070161 00 00"})
        EXPECT_THROW(StandardMethodCodec::decodeMethodCall(QByteArray::fromHex(hex)), MessageCodecException)
            << hex;
    EXPECT_NO_THROW(StandardMessageCodec::decode(QByteArray::fromHex(deepLists(64))));
}

TEST(CodecRobustness, RefusesEveryTruncationAndRandomGarbageWithoutReadingPastTheEnd)
{
    const QByteArray whole = StandardMethodCodec::encodeSuccessEnvelope(nestedSample());
    // Starts at 1 because zero bytes are a valid "not implemented" reply, and stops before the
    // full size, which decodes.
    for (qsizetype length = 1; length < whole.size(); ++length) {
        // A copy of exactly `length` bytes, so a sanitizer sees any read beyond it.
        const QByteArray prefix(whole.constData(), length);
        EXPECT_THROW(StandardMethodCodec::decodeEnvelope(prefix), MessageCodecException) << length;
    }

    // The seed is fixed and the output of mt19937 is laid down by the standard, so a failing round
    // can be repeated.
    std::mt19937 random(20261214);
    int decoded = 0;
    for (int round = 0; round < 5000; ++round) {
        QByteArray garbage(qsizetype(random() % 40), Qt::Uninitialized);
        // Three quarters of the bytes are drawn from 0 to 15, where the type tags used above lie,
        // so that garbage often gets past the first tag.
        for (auto &byte : garbage)
            byte = char(random() % 16 < 12 ? random() % 16 : random());
        // Only the codec's own exception is caught. Any other type ends the test as a failure.
        try {
            StandardMessageCodec::decode(garbage);
            ++decoded;
        } catch (const MessageCodecException &) {
        }
    }
    EXPECT_LT(decoded, 5000);
}

} // namespace
