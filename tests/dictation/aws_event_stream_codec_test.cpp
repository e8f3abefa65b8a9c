/*
 * Checks the AWS EventStream codec against frames built independently by RawEventFrame and
 * checksums from referenceCrc32, so an error shared by encode and decode can't hide itself. Valid
 * frames are compared byte for byte and decoded back, and the size limits are probed at the last
 * accepted byte and the first refused one. Damaged frames come from a table: each starts as a
 * valid audio event, is altered, and goes through decodeOutcome, which turns the result into text.
 * The exact error messages matter, because they reveal the order in which decode runs its checks.
 */
#include "app/dictation/aws_event_stream_codec.h"
#include "foundation/format_exception.h"
#include "tests/dictation/event_stream_frames.h"

#include <gtest/gtest.h>

#include <functional>

namespace np {
namespace {

using test::audioEventHeaders;
using test::RawEventFrame;
using test::RawEventHeader;
using test::referenceCrc32;

// One const instance serves all the tests, so encode, encodeEndEvent and decode have to stay
// const.
const AwsEventStreamCodec codec;

// "accepted", or the message of the format error.
std::string decodeOutcome(const QByteArray &frame)
{
    // Only FormatException becomes text. An exception of another type escapes and fails the test
    // instead of passing for a refusal.
    try {
        codec.decode(frame);
        return "accepted";
    } catch (const FormatException &error) {
        return error.what();
    }
}

QByteArray patternBytes(qsizetype size)
{
    // The buffer starts uninitialized, so the loop has to write every byte. The values run 7, 138,
    // 18 and so on, and repeat only after 251 bytes, which doesn't line up with power-of-two block
    // sizes.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + 7) % 251);
    return bytes;
}

TEST(AwsEventStreamCrc32, MatchesTheZlibChecksum)
{
    // 0xCBF43926 is the published check value of CRC-32 for these nine digits.
    EXPECT_EQ(awsEventStreamCrc32("123456789"), 0xCBF43926U);
    EXPECT_EQ(awsEventStreamCrc32({}), 0U);
    // The odd sizes 1, 7 and 4099 leave a remainder for an implementation that works through
    // several bytes at a time.
    for (const qsizetype size : {1, 7, 256, 4099}) {
        const QByteArray bytes = patternBytes(size);
        EXPECT_EQ(awsEventStreamCrc32(bytes), referenceCrc32(bytes)) << size;
    }
}

TEST(AwsEventStreamCodec, AudioEventIsTheChunkBehindThreeHeaders)
{
    const QByteArray chunk = patternBytes(3200);
    const QByteArray frame = codec.encode(chunk);
    EXPECT_EQ(frame.size(), 3200 + 104);
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(frame, (RawEventFrame{audioEventHeaders(), chunk}.bytes()));

    const AwsEventStreamMessage message = codec.decode(frame);
    EXPECT_EQ(message.payload, chunk);
    EXPECT_EQ(message.eventType(), QStringLiteral("AudioEvent"));
}

TEST(AwsEventStreamCodec, EndOfAudioIsAnEmptyAudioEventOf104Bytes)
{
    const QByteArray frame = codec.encodeEndEvent();
    // With no payload, what remains is 88 bytes of headers plus 16 of framing: a 12-byte prelude
    // and the 4-byte message checksum.
    EXPECT_EQ(frame.size(), 104);
    EXPECT_EQ(frame, (RawEventFrame{audioEventHeaders(), {}}.bytes()));

    const AwsEventStreamMessage message = codec.decode(frame);
    const QList<std::pair<QString, QString>> expected{{":content-type", "application/octet-stream"},
                                                      {":event-type", "AudioEvent"},
                                                      {":message-type", "event"}};
    EXPECT_EQ(message.headers, expected);
    EXPECT_TRUE(message.payload.isEmpty());
}

TEST(AwsEventStreamCodec, DecodesHeadersInFrameOrderWithUtf8Values)
{
    // These 12 characters take 17 bytes in UTF-8, so a value length counted in characters would
    // cut the text short.
    const QByteArray value = QStringLiteral("Ångström – µ").toUtf8();
    const QByteArray frame =
        RawEventFrame{
            {{":message-type", "exception"}, {":exception-type", "BadRequestException"}, {"x-note", value}},
            "{\"Message\":\"no\"}"}
            .bytes();
    const AwsEventStreamMessage message = codec.decode(frame);
    // ASSERT stops the test here on a wrong count, before the indexing below could run past the
    // list.
    ASSERT_EQ(message.headers.size(), 3);
    EXPECT_EQ(message.headers[0].first, QStringLiteral(":message-type"));
    EXPECT_EQ(message.headers[2].second, QStringLiteral("Ångström – µ"));
    EXPECT_EQ(message.exceptionType(), QStringLiteral("BadRequestException"));
    EXPECT_EQ(message.payload, QByteArray("{\"Message\":\"no\"}"));
}

TEST(AwsEventStreamCodec, FrameSizeLimitIsFourMiBBothWays)
{
    // The largest chunk makes a frame of exactly 4 MiB.
    const QByteArray largest = codec.encode(QByteArray(4194200, 'p'));
    // 4194200 bytes of audio plus the fixed 104 give 4194304, so one more byte of audio has to be
    // refused.
    EXPECT_EQ(largest.size(), 4194304);
    EXPECT_EQ(codec.decode(largest).payload.size(), 4194200);
    try {
        codec.encode(QByteArray(4194201, 'p'));
        ADD_FAILURE() << "a chunk one byte too large was encoded";
    } catch (const FormatException &error) {
        EXPECT_STREQ(error.what(), "AWS EventStream message is too large");
    }

    // Built independently, so the read limit is not just the write limit.
    const QByteArray exact = RawEventFrame{audioEventHeaders(), QByteArray(4194304 - 104, 'p')}.bytes();
    ASSERT_EQ(exact.size(), 4194304);
    EXPECT_EQ(decodeOutcome(exact), "accepted");
    const QByteArray over = RawEventFrame{audioEventHeaders(), QByteArray(4194304 - 103, 'p')}.bytes();
    EXPECT_EQ(decodeOutcome(over), "Invalid AWS EventStream message length");
}

TEST(AwsEventStreamCodec, HeadersLimitIs131072Bytes)
{
    // Two headers of 65,540 and 65,532 bytes: exactly the limit.
    RawEventFrame frame{{{"a", QByteArray(65535, 'v')}, {"b", QByteArray(65527, 'w')}}, "x"};
    // A header costs 4 bytes besides its name and value: name length, type and a two-byte value
    // length. So 4 + 1 + 65535 is 65540, and 65535 is also the longest value that length field can
    // state.
    EXPECT_EQ(decodeOutcome(frame.bytes()), "accepted");

    // One more byte makes 131073 bytes of headers. The frame is still far below 4 MiB, so the
    // refusal comes from the headers limit.
    frame.headers[1].value.append('w');
    EXPECT_EQ(decodeOutcome(frame.bytes()), "Invalid AWS EventStream prelude");
}

// A named way to damage a frame and the exact message decode must give for it. The name becomes
// part of the test's name, so it must be unique and made of letters and digits. The frame is a
// function so that it is built when its test runs, not during static initialization.
struct DecodeFault {
    const char *name;
    std::function<QByteArray()> frame;
    const char *message;
};

// One field changed from a valid audio event each; where several are wrong
// at once, the message shows which check runs first.
QByteArray withChange(const std::function<void(RawEventFrame &)> &change)
{
    // Checksums that the change leaves alone are computed to match the altered frame, which lets a
    // wrong headersLength get past them to the header checks.
    RawEventFrame frame{audioEventHeaders(), "pcm-bytes"};
    change(frame);
    return frame.bytes();
}

QByteArray flipped(QByteArray bytes, qsizetype at)
{
    // A negative position counts from the end, so -1 is the last byte of the message checksum.
    // Flipping one bit guarantees that the byte really changes.
    bytes[at < 0 ? bytes.size() + at : at] ^= 0x01;
    return bytes;
}

// The three audio headers take 41, 25 and 22 bytes.
constexpr quint32 kHeadersBlock = 88;
constexpr quint32 kValidTotal = 16 + kHeadersBlock + 9;

// Rows follow the order of decode's checks: lengths, prelude checksum, message checksum, then
// headers. HeadersReachIntoMessageChecksum claims 98 bytes where 113 - 16 leaves 97.
// NameRunsPastHeaders claims a 20-byte name with 21 bytes left; that is refused as a name because
// the type and value length must fit behind it. RepeatedNameWithValueNotUtf8 shows that duplicates
// are refused before the value's text is examined.
const DecodeFault kDecodeFaults[] = {
    {"FifteenBytes", [] { return withChange([](auto &) {}).left(15); },
     "Invalid AWS EventStream message length"},
    {"TotalLengthOneMore", [] { return withChange([](auto &f) { f.totalLength = kValidTotal + 1; }); },
     "Invalid AWS EventStream prelude"},
    {"TotalLengthOneLessWithBothChecksumsWrong",
     [] {
         // Both checksums are wrong too, yet the prelude message is expected: the stated length is
         // compared with the real size before any checksum.
         return withChange([](auto &f) {
             f.totalLength = kValidTotal - 1;
             f.preludeCrc = 0;
             f.messageCrc = 0;
         });
     },
     "Invalid AWS EventStream prelude"},
    {"HeadersReachIntoMessageChecksum",
     [] { return withChange([](auto &f) { f.headersLength = kHeadersBlock + 9 + 1; }); },
     "Invalid AWS EventStream prelude"},
    {"HeadersLengthAboveLimit", [] { return withChange([](auto &f) { f.headersLength = 131073; }); },
     "Invalid AWS EventStream prelude"},
    {"PreludeChecksumWrongAndMessageChecksumWrong",
     [] {
         return withChange([](auto &f) {
             f.preludeCrc = 0x12345678;
             f.messageCrc = 0;
         });
     },
     "AWS EventStream prelude CRC mismatch"},
    {"LastByteWrong", [] { return flipped(withChange([](auto &) {}), -1); },
     "AWS EventStream message CRC mismatch"},
    {"PayloadChangedUnderItsChecksum", [] { return flipped(withChange([](auto &) {}), 12 + kHeadersBlock); },
     "AWS EventStream message CRC mismatch"},
    {"BadHeaderTypeUnderWrongChecksum",
     [] {
         // Type 6 would be refused by itself. The checksum message shows that headers aren't
         // parsed until the whole frame has been verified.
         return withChange([](auto &f) {
             f.headers[0].type = 6;
             f.messageCrc = 0;
         });
     },
     "AWS EventStream message CRC mismatch"},
    {"EmptyHeaderName", [] { return withChange([](auto &f) {
                                 f.headers.prepend({"", "x"});
                             }); },
     "Invalid AWS EventStream header name"},
    {"NameRunsPastHeaders", [] { return withChange([](auto &f) { f.headers[2].nameLength = 20; }); },
     "Invalid AWS EventStream header name"},
    {"NameNotUtf8", [] { return withChange([](auto &f) { f.headers[1].name = "\xC3\x28"; }); },
     "AWS EventStream header is not valid UTF-8"},
    {"TypeSix", [] { return withChange([](auto &f) { f.headers[1].type = 6; }); },
     "Unsupported AWS EventStream header type 6"},
    {"TypeTwoHundredFiftyFive", [] { return withChange([](auto &f) { f.headers[0].type = 255; }); },
     "Unsupported AWS EventStream header type 255"},
    {"ValueRunsPastHeaders", [] { return withChange([](auto &f) { f.headers[2].valueLength = 6; }); },
     "Invalid AWS EventStream header value"},
    {"HeadersLengthCutsTheLastValue",
     [] { return withChange([](auto &f) { f.headersLength = kHeadersBlock - 1; }); },
     "Invalid AWS EventStream header value"},
    {"RepeatedName",
     [] { return withChange([](auto &f) { f.headers.append(RawEventHeader(":event-type", "Other")); }); },
     "Invalid AWS EventStream header value"},
    {"RepeatedNameWithValueNotUtf8",
     [] { return withChange([](auto &f) { f.headers.append(RawEventHeader(":event-type", "\xFF")); }); },
     "Invalid AWS EventStream header value"},
    {"ValueNotUtf8", [] { return withChange([](auto &f) { f.headers[1].value = "Audio\xED\xA0\x80"; }); },
     "AWS EventStream header is not valid UTF-8"},
};

class AwsEventStreamDecodeFault : public ::testing::TestWithParam<DecodeFault> {};

TEST_P(AwsEventStreamDecodeFault, IsRefusedWithItsMessage)
{
    EXPECT_EQ(decodeOutcome(GetParam().frame()), GetParam().message);
}

// The generator labels each case with its row's name instead of an index, so a failure points
// straight to the row.
INSTANTIATE_TEST_SUITE_P(Frames, AwsEventStreamDecodeFault, ::testing::ValuesIn(kDecodeFaults),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AwsEventStreamMessage, ExceptionTypeComesFromItsHeaderOrAnExceptionsEventType)
{
    struct Case {
        QList<std::pair<QString, QString>> headers;
        std::optional<QString> expected;
    };
    // An :exception-type header wins over :event-type and counts even when the message type is
    // "event". Without it, :event-type is used only if the message type is "exception".
    const Case cases[] = {
        {{{":message-type", "exception"}, {":exception-type", "BadRequestException"}, {":event-type", "X"}},
         QStringLiteral("BadRequestException")},
        {{{":message-type", "exception"}, {":event-type", "LimitExceededException"}},
         QStringLiteral("LimitExceededException")},
        {{{":message-type", "event"}, {":exception-type", "InternalFailureException"}},
         QStringLiteral("InternalFailureException")},
        {{{":message-type", "event"}, {":event-type", "TranscriptEvent"}}, std::nullopt},
        {{{":message-type", "exception"}}, std::nullopt},
    };
    for (const auto &c : cases) {
        const AwsEventStreamMessage message{c.headers, {}};
        EXPECT_EQ(message.exceptionType(), c.expected);
    }
    const AwsEventStreamMessage message{{{":event-type", "TranscriptEvent"}}, {}};
    EXPECT_EQ(message.header(u":Event-Type"), std::nullopt); // names are matched exactly
    EXPECT_EQ(message.messageType(), std::nullopt);
}

} // namespace
} // namespace np
