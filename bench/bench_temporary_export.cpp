#include "app/exports/export_cipher.h"
#include "app/exports/export_service.h"
#include "bench/bench_timing.h"
#include "foundation/manual_clock.h"
#include "foundation/provider_container.h"
#include "platform/secure_key_value_store.h"
#include "platform/standard_application_support_directory.h"
#include "tests/support/run_task.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// The temporary export of a 5 MiB note from the downloaded bytes up to the
// opener, against the same steps written bare with OpenSSL EVP and POSIX
// calls: one copy, encryption in place, the encrypted file written and
// flushed, read back, decrypted in place, the viewing copy written and
// flushed. Both run in turns in one loop, so a change of load on the machine
// or its disk reaches both alike; deletions run between them, outside the
// timing. The "ratio" counter is the service's time per export over the bare
// one's (the goal is at most 1.3).

namespace {

using namespace std::chrono_literals;

using np::bench::secondsOf;

constexpr qsizetype kNoteSize = 5 << 20;

// The key is read once per process; after the first export the store is
// never asked again, so a store in memory measures the same path.
class MemoryStore final : public np::SecureKeyValueStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const auto found = values.find(key);
        co_return found == values.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        values[key] = value;
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        values.erase(key);
        co_return;
    }
    QCoro::Task<bool> containsKey(QString key) override { co_return values.count(key) != 0; }

    std::map<QString, QString> values;
};

class NoDialog final : public np::SaveFileDialog {
public:
    QCoro::Task<std::optional<QString>> pickSavePath(np::SaveFileRequest) override { co_return std::nullopt; }
};

QByteArray noteBytes()
{
    QByteArray bytes(kNoteSize, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

// ---- the same steps, bare ---------------------------------------------------

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "bench_temporary_export: %s failed\n", what);
        std::abort();
    }
}

void gcm(bool encrypt, const unsigned char *key, const unsigned char *nonce, unsigned char *data, int size,
         unsigned char *tag)
{
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    check(context != nullptr, "EVP_CIPHER_CTX_new");
    int length = 0;
    check(EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, key, nonce, encrypt ? 1 : 0) == 1, "init");
    check(EVP_CipherUpdate(context, data, &length, data, size) == 1, "update");
    if (!encrypt)
        check(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1, "set tag");
    check(EVP_CipherFinal_ex(context, data + length, &length) == 1, "final");
    if (encrypt)
        check(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1, "get tag");
    EVP_CIPHER_CTX_free(context);
}

void writeNew(const std::string &path, const unsigned char *data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    check(fd >= 0, "create");
    ::close(fd);
    const int out = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    check(out >= 0, "open");
    check(::write(out, data, size) == static_cast<ssize_t>(size), "write");
    check(::fsync(out) == 0, "fsync");
    ::close(out);
}

// The steps of one export written bare, on a folder and key of their own.
class BareExport {
public:
    BareExport()
        : m_folder(QDir(m_root.path()).filePath(QStringLiteral("secure-exports")).toStdString())
    {
        check(::mkdir(m_folder.c_str(), 0700) == 0, "mkdir");
        check(RAND_bytes(m_key, sizeof m_key) == 1, "key");
    }

    // Timed from the downloaded bytes to the flushed viewing copy.
    double run(QByteArray bytes)
    {
        const std::string encryptedPath = m_folder + "/e" + std::to_string(m_round) + ".pdf.enc";
        const std::string viewPath = m_folder + "/v" + std::to_string(m_round++) + ".pdf";
        const auto start = std::chrono::steady_clock::now();

        const size_t size = static_cast<size_t>(bytes.size());
        auto *blob = static_cast<unsigned char *>(std::malloc(29 + size));
        blob[0] = 1;
        check(RAND_bytes(blob + 1, 12) == 1, "nonce");
        std::memcpy(blob + 29, bytes.constData(), size);
        gcm(true, m_key, blob + 1, blob + 29, static_cast<int>(size), blob + 13);
        OPENSSL_cleanse(bytes.data(), size);
        writeNew(encryptedPath, blob, 29 + size);
        OPENSSL_cleanse(blob, 29 + size);
        std::free(blob);

        const int in = ::open(encryptedPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        check(in >= 0, "open for reading");
        struct stat status {};
        check(::fstat(in, &status) == 0, "fstat");
        auto *readBack = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(status.st_size)));
        check(::read(in, readBack, static_cast<size_t>(status.st_size)) == status.st_size, "read");
        ::close(in);
        gcm(false, m_key, readBack + 1, readBack + 29, static_cast<int>(status.st_size - 29), readBack + 13);
        writeNew(viewPath, readBack + 29, static_cast<size_t>(status.st_size - 29));
        OPENSSL_cleanse(readBack, static_cast<size_t>(status.st_size));
        std::free(readBack);

        const double seconds = secondsOf(start);
        ::unlink(encryptedPath.c_str());
        ::unlink(viewPath.c_str());
        return seconds;
    }

private:
    QTemporaryDir m_root;
    std::string m_folder;
    unsigned char m_key[32];
    int m_round = 0;
};

// ---- both, in one run -------------------------------------------------------

void exportAgainstBareSteps(benchmark::State &state)
{
    np::ManualClock clock;
    clock.makeCurrent();
    QTemporaryDir root;
    np::StandardApplicationSupportDirectory support(root.filePath(QStringLiteral("support")));
    MemoryStore store;
    auto cipher = std::make_shared<np::ExportCipher>(store);
    np::DesktopFileOpener opener;
    NoDialog dialog;
    np::ExportService::Platform platform = np::ExportService::desktopPlatform(opener, dialog, support);
    platform.openFile = [](QString) -> QCoro::Task<np::FileOpenResult> {
        co_return np::FileOpenResult{true, {}};
    };
    // Nothing is downloaded here: the client only completes the service.
    np::ProviderContainer container;
    np::ExportService service(
        np::NolderApi(np::AuthorizedClient(container, QStringLiteral("https://127.0.0.1"))), cipher,
        platform);
    BareExport bare;
    const QByteArray downloaded = noteBytes();
    // Each side gets a fresh copy, as a fresh download would be.
    const auto fresh = [&downloaded] {
        QByteArray bytes = downloaded;
        bytes.detach();
        return bytes;
    };
    double exported = 0;
    double bareSeconds = 0;
    const auto timeService = [&] {
        QByteArray bytes = fresh();
        const auto start = std::chrono::steady_clock::now();
        // Whoever is signed in stays so: the checks cost what they cost.
        np::test::runTask(service.secureExportAndOpen(std::move(bytes), QStringLiteral("pdf"),
                                                      QStringLiteral("note-export"), [] { return true; }));
        exported += secondsOf(start);
        clock.advance(2min); // the scheduled deletions; also a new name next time
    };
    const auto timeBare = [&] { bareSeconds += bare.run(fresh()); };
    // The service makes its key on the first export: that is done before
    // timing starts, and the bare side gets the same first round.
    timeService();
    timeBare();
    exported = 0;
    bareSeconds = 0;
    // The disk still writes back what the last one flushed, so the two take
    // turns going first.
    bool serviceFirst = true;
    for (auto _ : state) {
        if (serviceFirst) {
            timeService();
            timeBare();
        } else {
            timeBare();
            timeService();
        }
        serviceFirst = !serviceFirst;
    }
    const double iterations = double(state.iterations());
    state.counters["export_ms"] = benchmark::Counter(exported * 1000 / iterations);
    state.counters["bare_ms"] = benchmark::Counter(bareSeconds * 1000 / iterations);
    state.counters["ratio"] = benchmark::Counter(exported / bareSeconds);
    state.SetBytesProcessed(state.iterations() * kNoteSize);
}
BENCHMARK(exportAgainstBareSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
