#include "app/ambient/recording_protection.h"
#include "app/ambient/recording_storage_service.h"
#include "app/ambient/recording_vault.h"
#include "foundation/aes_gcm.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/run_task.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstring>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <span>
#include <unistd.h>

// The protection of a 300 MiB recording at the stop, each against its bare
// anchor in the same loop (the machine may be busy with other work, so each
// figure is the best of its rounds):
// - the encryption alone, as the protection runs it (AES-256-GCM in place,
//   chunk after chunk of one reused buffer), against `openssl speed -seconds
//   1 -bytes 16384 -evp aes-256-gcm` run in the same iteration: counters
//   encryptMBps and opensslMBps, and encryptToOpensslSpeed (the goal is at
//   least 0.8);
// - the whole protection (read, encrypt, write, tag into its slot, flush,
//   delete the plain file, with the event loop's turns between chunks)
//   against a bare copy of the same file through a buffer of the same size
//   (read, write, flush): counter protectionToCopy (the goal is at most 1.5).
// The plain file is written again before each, outside the timing, so both
// read from the page cache and both wait for the disk at the flush.

namespace {

constexpr qsizetype kRecordingSize = qsizetype(300) << 20;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "bench_recording_protection: %s failed\n", what);
        std::abort();
    }
}

QByteArray recordingBytes()
{
    QByteArray bytes(kRecordingSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) >> 3);
    return bytes;
}

void writePlain(const QString &path, const QByteArray &bytes)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0, "create the plain file");
    check(::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size()),
          "write the plain file");
    ::close(fd);
}

// `openssl speed` at 16 KiB for one second, in bytes per second.
double opensslSpeed()
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("speed"), QStringLiteral("-seconds"), QStringLiteral("1"),
                   QStringLiteral("-bytes"), QStringLiteral("16384"), QStringLiteral("-evp"),
                   QStringLiteral("aes-256-gcm")});
    check(openssl.waitForFinished(60000), "openssl speed");
    const QString output = QString::fromLatin1(openssl.readAllStandardOutput());
    const QRegularExpressionMatch figure =
        QRegularExpression(QStringLiteral("AES-256-GCM\\s+([0-9.]+)k")).match(output);
    check(figure.hasMatch(), "reading openssl speed's figure");
    return figure.captured(1).toDouble() * 1000.0;
}

using Clock = std::chrono::steady_clock;

void encryptionAgainstOpensslSpeed(benchmark::State &state)
{
    const np::SecureBuffer key = np::AesGcm::newKey();
    const QByteArray nonce = np::AesGcm::newNonce();
    const QByteArray recording = recordingBytes();
    np::SecureBuffer chunk(np::kProtectionChunkSize);
    std::array<unsigned char, np::AesGcm::TagSize> tag{};
    double bestOpenssl = 0;
    double bestEncryption = 0;
    for (auto _ : state) {
        bestOpenssl = std::max(bestOpenssl, opensslSpeed());
        for (int round = 0; round < 3; ++round) {
            np::AesGcm::Stream cipher(np::AesGcm::Stream::Direction::Encrypt, key, nonce);
            std::chrono::duration<double> encrypting{0};
            for (qsizetype offset = 0; offset < recording.size(); offset += chunk.size()) {
                const qsizetype size = std::min(chunk.size(), recording.size() - offset);
                // The chunk arrives as the protection's read leaves it; only
                // the encryption is timed.
                std::memcpy(chunk.data(), recording.constData() + offset, size_t(size));
                const auto start = Clock::now();
                cipher.update(std::span<unsigned char>(chunk.data(), size_t(size)));
                encrypting += Clock::now() - start;
            }
            cipher.finishEncrypt(tag);
            benchmark::DoNotOptimize(tag);
            bestEncryption = std::max(bestEncryption, double(kRecordingSize) / encrypting.count());
        }
    }
    state.counters["opensslMBps"] = bestOpenssl / 1e6;
    state.counters["encryptMBps"] = bestEncryption / 1e6;
    state.counters["encryptToOpensslSpeed"] = bestEncryption / bestOpenssl;
}

void protectionAgainstBareCopy(benchmark::State &state)
{
    QTemporaryDir root;
    // The key is read once per process; a store in memory measures the same path.
    np::test::MemorySecureStore store;
    np::RecordingVault vault(store, [&root] { return root.filePath(QStringLiteral("recordings")); });
    np::RecordingVault::Installation installation(vault);
    np::test::runTask(vault.ensureKey());
    const QString directory = np::test::runTask(np::RecordingStorageService::ensureEncounterDirectory(
        QStringLiteral("patient"), QStringLiteral("scope")));
    const QString plain = directory + QStringLiteral("/recording_1700000000000.wav");
    const QString copy = root.filePath(QStringLiteral("recording.copy"));
    const QByteArray recording = recordingBytes();
    np::SecureBuffer buffer(np::kProtectionChunkSize);
    double bestCopy = 1e9;
    double bestProtection = 1e9;
    for (auto _ : state) {
        writePlain(plain, recording);
        ::unlink(QFile::encodeName(copy).constData());
        auto start = Clock::now();
        const int in = ::open(QFile::encodeName(plain).constData(), O_RDONLY | O_CLOEXEC);
        const int out =
            ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        check(in >= 0 && out >= 0, "open");
        for (;;) {
            const ssize_t read = ::read(in, buffer.data(), size_t(buffer.size()));
            check(read >= 0, "read");
            if (read == 0)
                break;
            check(::write(out, buffer.data(), size_t(read)) == read, "write");
        }
        check(::fsync(out) == 0, "fsync");
        ::close(out);
        ::close(in);
        bestCopy = std::min(bestCopy, std::chrono::duration<double>(Clock::now() - start).count());

        ::unlink(QFile::encodeName(plain + QStringLiteral(".enc")).constData());
        start = Clock::now();
        np::test::runTask(np::RecordingStorageService::protectAtRest(plain), std::chrono::minutes(5));
        bestProtection =
            std::min(bestProtection, std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.counters["copyMs"] = bestCopy * 1e3;
    state.counters["protectionMs"] = bestProtection * 1e3;
    state.counters["protectionToCopy"] = bestProtection / bestCopy;
}

BENCHMARK(encryptionAgainstOpensslSpeed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(protectionAgainstBareCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
