// The streaming client's per-frame work, each beside a bare anchor in the
// same run ("ratio" = codec or parser time over anchor time):
// - one 3,200-byte audio chunk (100 ms of PCM16 at 16 kHz) encoded, against
//   copying the chunk into a buffer allocated once and a byte-table CRC-32
//   of the same bytes (goal: at most 1.3);
// - one 20 KiB transcript frame decoded, against the same copy and CRC of
//   its payload (goal: at most 1.3);
// - a final result of 300 items and 10 entities read into events, against
//   the project's JSON parse of the payload alone (goal: at most 2).

#include "app/dictation/aws_event_stream_codec.h"
#include "app/dictation/aws_medical_transcript_parser.h"
#include "bench/bench_timing.h"
#include "foundation/json_document.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstring>

namespace {

using np::bench::secondsOf;
using Json = nlohmann::ordered_json;

// Each timed stretch covers several operations, so the clock's own cost
// stays out of microsecond-sized figures.
constexpr int kBatch = 32;

const std::array<quint32, 256> kAnchorTable = [] {
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1U) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

quint32 anchorCrc32(const char *data, qsizetype size)
{
    quint32 crc = 0xFFFFFFFFU;
    const auto *at = reinterpret_cast<const unsigned char *>(data);
    for (qsizetype i = 0; i < size; ++i)
        crc = kAnchorTable[(crc ^ at[i]) & 0xFFU] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFU;
}

// The least any frame work can be: one copy into a buffer that already
// exists, and one checksum over the bytes.
quint32 copyAndChecksum(QByteArray &buffer, QByteArrayView bytes)
{
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    return anchorCrc32(buffer.constData(), bytes.size());
}

void put32(QByteArray &out, quint32 value)
{
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

QByteArray transcriptFrame(const QByteArray &payload)
{
    const std::pair<QByteArray, QByteArray> headers[] = {{":content-type", "application/json"},
                                                         {":event-type", "TranscriptEvent"},
                                                         {":message-type", "event"}};
    QByteArray block;
    for (const auto &[name, value] : headers) {
        block.append(char(name.size())).append(name).append(char(7));
        block.append(char(value.size() >> 8)).append(char(value.size())).append(value);
    }
    QByteArray frame;
    put32(frame, quint32(16 + block.size() + payload.size()));
    put32(frame, quint32(block.size()));
    put32(frame, np::awsEventStreamCrc32(frame));
    frame.append(block).append(payload);
    put32(frame, np::awsEventStreamCrc32(frame));
    return frame;
}

const char *const kWords[] = {"patient", "reports", "intermittent", "chest",  "pain",   "radiating",
                              "to",      "the",     "left",         "arm",    "for",    "three",
                              "days",    "with",    "mild",         "nausea", "denies", "fever",
                              "John",    "Smith",   "metoprolol",   "twenty", "five",   "milligrams",
                              "daily",   "Boston",  "follow",       "up"};

// A final dictation result as the service sends it: words with times and
// confidences, a full stop every twelfth item, entities found by time and
// by text.
QByteArray finalResultPayload(int itemCount, int entityCount)
{
    QString transcript;
    Json items = Json::array();
    std::vector<std::pair<double, double>> wordTimes;
    std::vector<QString> wordTexts;
    double time = 0;
    for (int i = 0; i < itemCount; ++i) {
        const bool stop = i % 12 == 11;
        const QString content =
            stop ? QStringLiteral(".") : QString::fromLatin1(kWords[(i * 7) % std::size(kWords)]);
        if (!stop && !transcript.isEmpty())
            transcript.append(u' ');
        transcript.append(content);
        Json item{{"Type", stop ? "punctuation" : "pronunciation"}, {"Content", content.toStdString()}};
        if (!stop) {
            item["StartTime"] = time;
            item["EndTime"] = time + 0.25;
            item["Confidence"] = 0.80 + (i % 20) / 100.0;
            wordTimes.emplace_back(time, time + 0.25);
            wordTexts.push_back(content);
            time += 0.3;
        }
        items.push_back(std::move(item));
    }
    Json entities = Json::array();
    for (int e = 0; e < entityCount; ++e) {
        const std::size_t word = std::size_t(e) * wordTexts.size() / std::size_t(entityCount);
        Json entity{{"Content", wordTexts[word].toStdString()}, {"Category", "PHI"}};
        if (e % 2 == 0) {
            entity["StartTime"] = wordTimes[word].first + 0.01;
            entity["EndTime"] = wordTimes[word].second - 0.01;
        }
        entities.push_back(std::move(entity));
    }
    const Json payload{
        {"Transcript",
         {{"Results",
           {{{"ResultId", "b7c1e0d2-5f3a-4c61-9a0e-3d2f8e6b1a47"},
             {"IsPartial", false},
             {"StartTime", 0.0},
             {"EndTime", time},
             {"Alternatives",
              {{{"Transcript", transcript.toStdString()}, {"Items", items}, {"Entities", entities}}}}}}}}}};
    return QByteArray::fromStdString(payload.dump());
}

void reportRatio(benchmark::State &state, double measured, double anchor, const char *measuredName,
                 const char *anchorName)
{
    const double runs = double(state.iterations()) * kBatch;
    state.counters[measuredName] = benchmark::Counter(measured * 1e6 / runs);
    state.counters[anchorName] = benchmark::Counter(anchor * 1e6 / runs);
    state.counters["ratio"] = benchmark::Counter(measured / anchor);
}

void encodeAudioChunkAgainstCopyAndCrc(benchmark::State &state)
{
    const np::AwsEventStreamCodec codec;
    const QByteArray chunk(3200, '\x5a');
    QByteArray buffer(chunk.size(), Qt::Uninitialized);
    double encode = 0;
    double anchor = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(copyAndChecksum(buffer, chunk));
        anchor += secondsOf(start);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(codec.encode(chunk));
        encode += secondsOf(start);
    }
    reportRatio(state, encode, anchor, "encode_us", "copy_crc_us");
    state.SetBytesProcessed(state.iterations() * kBatch * chunk.size());
}
BENCHMARK(encodeAudioChunkAgainstCopyAndCrc);

void decodeTranscriptFrameAgainstCopyAndCrc(benchmark::State &state)
{
    const np::AwsEventStreamCodec codec;
    // The largest generated result that fits, padded with white space to a
    // frame of exactly 20 KiB (the three headers take 85 bytes).
    const qsizetype payloadSize = 20 * 1024 - 16 - 85;
    int items = 100;
    while (finalResultPayload(items + 1, 10).size() <= payloadSize)
        ++items;
    const QByteArray payload = finalResultPayload(items, 10).leftJustified(payloadSize, ' ');
    const QByteArray frame = transcriptFrame(payload);
    if (frame.size() != 20 * 1024) {
        state.SkipWithError("the frame is not 20 KiB");
        return;
    }
    QByteArray buffer(payload.size(), Qt::Uninitialized);
    double decode = 0;
    double anchor = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(copyAndChecksum(buffer, payload));
        anchor += secondsOf(start);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(codec.decode(frame));
        decode += secondsOf(start);
    }
    reportRatio(state, decode, anchor, "decode_us", "copy_crc_us");
    state.SetBytesProcessed(state.iterations() * kBatch * frame.size());
}
BENCHMARK(decodeTranscriptFrameAgainstCopyAndCrc);

void finalResultIntoEventsAgainstParse(benchmark::State &state)
{
    const np::AwsEventStreamCodec codec;
    const np::AwsMedicalTranscriptParser parser;
    const QByteArray payload = finalResultPayload(300, 10);
    const np::AwsEventStreamMessage message = codec.decode(transcriptFrame(payload));
    if (parser.parse(message).value(0).items.size() != 300
        || parser.parse(message)[0].phiSpans.size() != 10) {
        state.SkipWithError("the generated result does not read as 300 items and 10 entities");
        return;
    }
    const np::JsonDocumentLimits limits{.maxBytes = 4 << 20, .maxDepth = 32, .root = np::JsonRoot::Any};
    double parse = 0;
    double json = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(np::parseJsonDocument(message.payload, limits));
        json += secondsOf(start);
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(parser.parse(message));
        parse += secondsOf(start);
    }
    state.counters["payload_bytes"] = benchmark::Counter(double(payload.size()));
    reportRatio(state, parse, json, "parse_into_events_us", "json_parse_us");
}
BENCHMARK(finalResultIntoEventsAgainstParse);

} // namespace

BENCHMARK_MAIN();
