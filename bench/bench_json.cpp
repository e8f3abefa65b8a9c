/*
 * Times JSON reading on generated documents at four levels: the library's parser alone, the
 * project's limited parse, and that parse followed by a strict or a lenient walk over every
 * record. Each benchmark builds its text once before its loop, so generation is not timed. The two
 * walks parse for themselves, so their times include the parse, and setting them beside parseOnly
 * at the same size shows what the reading adds. The generator and both readers share one record
 * shape and must change together.
 */
#include "foundation/json_document.h"
#include "foundation/strict_object.h"

#include <benchmark/benchmark.h>

namespace {

// A document shaped like the larger server lists: a versioned envelope around
// many small records.
QByteArray generateDocument(qsizetype targetBytes)
{
    QByteArray text = R"({"schemaVersion":"bench-document-v1","items":[)";
    // The size is checked before each record, so the text passes the target by at most one record
    // and the closing brackets; even a target of 0 gives a complete document with an empty list.
    for (int i = 0; text.size() < targetBytes; ++i) {
        if (i > 0)
            text += ',';
        const QByteArray n = QByteArray::number(i);
        // The remainder plus one keeps the version from 1 to 97, never zero, as the strict reader
        // takes it as a positive integer: i = 96 gives 97 and i = 97 gives 1.
        text += R"({"id":"item_)" + n + R"(","version":)" + QByteArray::number(i % 97 + 1)
                + R"(,"label":"Progress note for visit number )" + n
                + R"( with a longer free-text title","createdAt":"2026-03-04T05:06:07.089Z","score":)"
                + QByteArray::number(i * 0.25) + R"(,"active":)" + (i % 2 ? "true" : "false")
                + R"(,"tags":["follow-up","cardiology"],"author":{"id":"user_)" + QByteArray::number(i % 50)
                + R"(","display":"Dr. Example"}})";
    }
    text += "]}";
    return text;
}

qint64 readDocument(const QByteArray &bytes)
{
    const auto json = np::parseJsonDocument(bytes, 16 << 20);
    const np::StrictObject document(json, {"schemaVersion", "items"});
    document.schemaVersion("schemaVersion", "bench-document-v1");
    qint64 total = 0;
    // The key lists here and for the author match what the generator writes. At well over 200
    // bytes a record, the 12 MiB document stays far below the 200,000 items allowed.
    for (const auto &item : document.objectArray(
             "items", 200000, {"id", "version", "label", "createdAt", "score", "active", "tags", "author"})) {
        total += item.identifier("id").size();
        total += item.positiveInt("version");
        total += item.string("label", 200).size();
        // Adds only 0 or 1, yet the sum still depends on the converted time.
        total += item.instant("createdAt").toMSecsSinceEpoch() & 1;
        total += qint64(item.number("score"));
        total += item.boolean("active");
        total += item.stringArray("tags", 10, 40).size();
        total += item.object("author", {"id", "display"}).identifier("id").size();
    }
    return total;
}

// The same document read the way the older, lenient documents are: any key
// allowed, absent as null, text forms where those readers take them.
qint64 readDocumentLeniently(const QByteArray &bytes)
{
    constexpr qsizetype any = np::StrictObject::unlimited;
    const auto json = np::parseJsonDocument(bytes, 16 << 20);
    const auto document = np::StrictObject::lenient(json);
    qint64 total = 0;
    for (const auto &entry : document.array("items", any)) {
        const auto item = np::StrictObject::lenient(entry);
        total += item.text("id").value_or(QString()).size();
        total += item.text("version").value_or(QString()).size();
        total += item.string("label", any).size();
        total += item.optionalString("createdAt", any).value_or(QString()).size();
        total += item.optionalNumber("score").value_or(0) > 1;
        total += item.member("active").is_boolean();
        total += item.stringArray("tags", any, any).size();
        total += item.lenientObject("author").text("id").value_or(QString()).size();
        // The generator writes no "updatedAt", so the look-up has to go on to the second name.
        total += item.firstPresent({"updatedAt", "createdAt"}).has_value();
    }
    return total;
}

void parseOnly(benchmark::State &state)
{
    const QByteArray bytes = generateDocument(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(np::parseJsonDocument(bytes, 16 << 20));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
// Both sizes, 2,097,152 and 12,582,912 bytes, leave room for the generator's overshoot under the
// 16,777,216-byte parse limit.
BENCHMARK(parseOnly)->Arg(2 << 20)->Arg(12 << 20)->Unit(benchmark::kMillisecond);

// The library's own parser without our limits, as the baseline for parseOnly.
void libraryParse(benchmark::State &state)
{
    const QByteArray bytes = generateDocument(state.range(0));
    // The parsed tree is a temporary, so freeing it is timed along with building it.
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(bytes.begin(), bytes.end()));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(libraryParse)->Arg(2 << 20)->Arg(12 << 20)->Unit(benchmark::kMillisecond);

void parseAndReadStrictly(benchmark::State &state)
{
    const QByteArray bytes = generateDocument(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(readDocument(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(parseAndReadStrictly)->Arg(2 << 20)->Arg(12 << 20)->Unit(benchmark::kMillisecond);

void parseAndReadLeniently(benchmark::State &state)
{
    const QByteArray bytes = generateDocument(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(readDocumentLeniently(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(parseAndReadLeniently)->Arg(2 << 20)->Arg(12 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
