// A capture record written to a recovery journal of about 1 MiB on the real
// Secret Service (the journal's read, strict check, owner bookkeeping,
// re-encoding and write through its chain), against the same text read and
// written through the same store with one parse and one dump in between, in
// one run. "ratio" is the journal's write over the bare round trip. Run it
// under scripts/with-test-services:
//   dbus-run-session -- bash scripts/with-test-services build/ci/bin/bench_recovery_journal
#include "app/ambient/ambient_capture_draft.h"
#include "app/ambient/ambient_recovery_journal.h"
#include "app/ambient/device_journal_storage.h"
#include "app/identity/identity_registry.h"
#include "bench/bench_timing.h"
#include "foundation/json_document.h"
#include "platform/keychain_secure_store.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/secret_service_probe.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

using Json = nlohmann::ordered_json;
using np::bench::secondsOf;
using np::test::runTask;

// The padding alone comes to 127 * 8,000 = 1,016,000 characters, just over the 1,000,000 that main
// demands. Lowering either constant can make the bench stop with exit code 2.
constexpr int kReceipts = 127;
constexpr std::size_t kReceiptPadding = 8'000; // 127 receipts of about 8,200 characters: about 1 MiB

Json captureRecord()
{
    return Json::parse(R"({"version":2,"operationId":"operation-0001","recordingId":null,
        "profile":{"id":"soap","version":"2026.01.15","display":"SOAP note","loincCode":"11506-3"},
        "audio":{"path":"/data/recordings/recording_1767258000000.wav.enc",
                 "startedAt":"2026-01-01T09:00:00.000Z","endedAt":"2026-01-01T09:12:30.250Z",
                 "activeCaptureMs":700250,"deviceInfo":{"platform":"linux","hostName":"ward-3"},
                 "captureCalendar":null}})");
}

// Holds everything both timed paths share. The order of the members matters: storage is built on
// store and installation on storage, so they are made in that order and torn down in reverse. The
// journal and the draft are optional because they can only be made in start(), once the registry
// has a binding.
struct Journal {
    np::KeychainSecureStore store{QStringLiteral("NolderParvex.bench.journal"),
                                  std::make_unique<np::QtKeychainJobRunner>(),
                                  std::make_unique<np::DBusSecretServiceProbe>()};
    np::DeviceJournalStorage storage{store};
    np::DeviceJournalStorage::Installation installation{storage};
    np::IdentityRegistry registry;
    std::optional<np::AmbientRecoveryJournal> journal;
    std::optional<np::AmbientCaptureDraft> draft;

    // Signs in, seeds the store with the receipts, writes one capture record through the journal
    // and returns the length of the text then read back, or 0 if the store holds none.
    qsizetype start()
    {
        // The identity is filled in before the binding is taken from the registry, since the
        // journal and the owner of each seeded entry are both derived from that binding.
        registry.setTokens(QStringLiteral("access"), QStringLiteral("id"), QStringLiteral("refresh"));
        registry.setUserId(QStringLiteral("user-1"));
        registry.setSessionBinding(QStringLiteral("hcp"), 1, QStringLiteral("session-1"));
        const np::ClinicalWorkspaceBindingPtr binding = registry.clinicalWorkspaceBinding();
        journal.emplace(
            QStringLiteral("enc-1"), [] { return true; }, binding, QStringLiteral("patient-1"));
        draft.emplace(np::AmbientCaptureDraft::fromJson(captureRecord()));

        Json entries = Json::object();
        const std::string owner = np::AmbientRecoveryJournal::ownerOf(*binding).toStdString();
        for (int i = 0; i < kReceipts; ++i) {
            // The keys run from the journal's scope plus ":upload:r0" to ":upload:r126", so the
            // journal has to exist before this loop.
            const std::string key = journal->scope().toStdString() + ":upload:r" + std::to_string(i);
            entries[key] = {{"value", {{"uploaded", false}, {"pad", std::string(kReceiptPadding, 'p')}}},
                            {"updatedAt", "2026-01-01T09:00:00.000Z"},
                            {"owner", owner}};
        }
        const QString text = QString::fromStdString(Json{{"version", 1}, {"entries", entries}}.dump());
        // The seed goes straight into the store, past the journal. The journal's write after it
        // uses the same arguments as the timed ones, so the first timed write does not meet a
        // journal without a capture record.
        runTask(store.write(np::DeviceJournalStorage::storageKey, text));
        runTask(journal->write(QStringLiteral("capture"), QStringLiteral("active"), draft->toJson()));
        return runTask(store.read(np::DeviceJournalStorage::storageKey)).value_or(QString()).size();
    }

    void stop() { runTask(store.remove(np::DeviceJournalStorage::storageKey)); }

    // Reading and writing the same text through the store, with one parse and one dump.
    QCoro::Task<qsizetype> bareRoundTrip()
    {
        np::SecureKeyValueStore &secure = store;
        const std::optional<QString> text = co_await secure.read(np::DeviceJournalStorage::storageKey);
        // The limit is 4,194,304 bytes, about four times the seeded text.
        const Json document = np::parseJsonDocument(text.value_or(QString()).toUtf8(), 4 << 20);
        QString written = QString::fromStdString(document.dump());
        // The length is taken before the text is moved into the write, as a moved-from string no
        // longer has a dependable size.
        const qsizetype length = written.size();
        co_await secure.write(np::DeviceJournalStorage::storageKey, std::move(written));
        co_return length;
    }
};

// A registered benchmark receives only its State, so main hands over the running journal here. It
// is set only while the benchmarks run.
Journal *journal = nullptr;

void captureRecordWriteAgainstBareStoreRoundTrip(benchmark::State &state)
{
    double full = 0;
    double bare = 0;
    for (auto _ : state) {
        // Both halves go through runTask, so the cost of driving a task falls on each. The
        // journal's half also includes turning the draft into JSON.
        auto start = std::chrono::steady_clock::now();
        runTask(journal->bareRoundTrip());
        bare += secondsOf(start);

        start = std::chrono::steady_clock::now();
        runTask(journal->journal->write(QStringLiteral("capture"), QStringLiteral("active"),
                                        journal->draft->toJson()));
        full += secondsOf(start);
    }
    state.counters["journal_ms"] = benchmark::Counter(full * 1000 / double(state.iterations()));
    state.counters["bare_ms"] = benchmark::Counter(bare * 1000 / double(state.iterations()));
    // Total over total: 2 would mean that a journal write takes twice as long as the bare round
    // trip.
    state.counters["ratio"] = benchmark::Counter(full / bare);
}
// Asks for at least three seconds of measuring, so that the averages rest on more round trips.
BENCHMARK(captureRecordWriteAgainstBareStoreRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Declared after the application object, so it is destroyed first and its store and jobs never
    // outlive the application.
    Journal running;
    const qsizetype length = running.start();
    std::fprintf(stderr, "bench_recovery_journal: journal of %lld characters\n",
                 static_cast<long long>(length));
    // Refuses to measure a journal that is too short to stand for 1 MiB, such as the 0 of an
    // unreadable store, or longer than the journal's own limit. The seeded entry is removed on
    // this way out too.
    if (length < 1'000'000 || length > np::AmbientRecoveryJournal::kMaxJournalLength) {
        running.stop();
        return 2;
    }
    journal = &running;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Cleared before running is emptied and goes out of scope, so the pointer is never left
    // dangling.
    journal = nullptr;
    running.stop();
    return 0;
}
