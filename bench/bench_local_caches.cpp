// The one-time rewrite of 5,000 legacy patient-portal cache keys at the first
// cache use of a run (a fresh owner over a real preference file, the key read
// from the real Secret Service), against the same key read, HMACs and
// preference rewrites (in one batch, as the migration writes them) done
// directly through the same stores, in one run.
// "ratio" is the migration over the direct work; the goal is at most 1.5.
// Run it under scripts/with-test-services:
//   dbus-run-session -- bash scripts/with-test-services build/ci/bin/bench_local_caches
#include "app/account/local_caches.h"
#include "bench/bench_timing.h"
#include "foundation/aes_gcm.h"
#include "foundation/digest.h"
#include "platform/keychain_secure_store.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/secret_service_probe.h"
#include "platform/settings_preference_store.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

using np::bench::secondsOf;
using np::test::runTask;

constexpr int kEntries = 5'000;
const QString kPrefix = QStringLiteral("patient_portal_cache_");
const QString kMarker = QStringLiteral("patient_portal_cache_key_version");

struct Caches {
    np::KeychainSecureStore store{QStringLiteral("NolderParvex.bench.caches"),
                                  std::make_unique<np::QtKeychainJobRunner>(),
                                  std::make_unique<np::DBusSecretServiceProbe>()};
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("prefs.ini"));

    void start()
    {
        const np::SecureBuffer key = np::AesGcm::newKey();
        runTask(store.write(QString::fromLatin1(np::LocalCaches::KeyEntry), np::AesGcm::keyToBase64(key)));
    }
    void stop() { runTask(store.remove(QString::fromLatin1(np::LocalCaches::KeyEntry))); }

    // The legacy entries of an older installation, written in one go.
    void plantLegacyEntries()
    {
        QFile::remove(path);
        QSettings settings(path, QSettings::IniFormat);
        for (int i = 0; i < kEntries; ++i)
            settings.setValue(kPrefix + QStringLiteral("patient-%1_profile").arg(i),
                              QStringLiteral("cached"));
        settings.sync();
    }

    // What the migration amounts to, written directly.
    QCoro::Task<void> directRewrite(np::PreferenceStore &preferences)
    {
        np::SecureKeyValueStore &secure = store;
        const QString entry = QString::fromLatin1(np::LocalCaches::KeyEntry);
        const std::optional<QString> text = co_await secure.read(entry);
        const std::optional<np::SecureBuffer> key = np::AesGcm::keyFromBase64(text.value_or(QString()));
        const QStringList keys = preferences.keys();
        np::PreferenceBatch batch(preferences);
        for (const QString &legacy : keys) {
            const qsizetype split = legacy.lastIndexOf(QLatin1Char('_'));
            const QString id = legacy.mid(kPrefix.size(), split - kPrefix.size());
            const QByteArray tag =
                np::hmacSha256(*key, (QStringLiteral("offline_cache_patient:") + id).toUtf8());
            const QString scope = QStringLiteral("h_")
                                  + QString::fromLatin1(tag.toBase64(QByteArray::Base64UrlEncoding
                                                                     | QByteArray::OmitTrailingEquals));
            preferences.setString(kPrefix + scope + legacy.mid(split), *preferences.getString(legacy));
            preferences.remove(legacy);
        }
        preferences.setString(kMarker, QStringLiteral("v2_hmac"));
        batch.commit();
    }
};

Caches *caches = nullptr;

void legacyKeyMigrationAgainstDirectRewrite(benchmark::State &state)
{
    double full = 0;
    double direct = 0;
    for (auto _ : state) {
        caches->plantLegacyEntries();
        {
            np::SettingsPreferenceStore preferences(caches->path);
            const auto start = std::chrono::steady_clock::now();
            runTask(caches->directRewrite(preferences));
            direct += secondsOf(start);
        }

        caches->plantLegacyEntries();
        {
            np::SettingsPreferenceStore preferences(caches->path);
            np::LocalCaches owner(caches->store, preferences);
            np::LocalCaches::Installation installation(owner);
            const auto start = std::chrono::steady_clock::now();
            runTask(np::OfflineCacheService::initialize());
            full += secondsOf(start);
            if (preferences.getString(kMarker) != QStringLiteral("v2_hmac")) {
                state.SkipWithError("the migration did not finish");
                return;
            }
        }
    }
    state.counters["migration_ms"] = benchmark::Counter(full * 1000 / double(state.iterations()));
    state.counters["direct_ms"] = benchmark::Counter(direct * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(full / direct);
}
BENCHMARK(legacyKeyMigrationAgainstDirectRewrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Caches running;
    running.start();
    caches = &running;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    caches = nullptr;
    running.stop();
    return 0;
}
