#include "app/exports/export_cipher.h"
#include "app/exports/export_service.h"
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
// flushed. Deletions run between iterations, outside the timing. The
// counter exportToBare is the service's time per export over the bare one's
// (the goal is at most 1.3).

namespace {

using namespace std::chrono_literals;

constexpr qsizetype kNoteSize = 5 << 20;
double g_bareSeconds = 0;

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

void exportThroughTheService(benchmark::State &state)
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
    const QByteArray downloaded = noteBytes();
    std::chrono::duration<double> measured{0};
    for (auto _ : state) {
        QByteArray bytes = downloaded;
        bytes.detach(); // as a fresh download would be
        const auto start = std::chrono::steady_clock::now();
        // Whoever is signed in stays so: the checks cost what they cost.
        np::test::runTask(service.secureExportAndOpen(std::move(bytes), QStringLiteral("pdf"),
                                                      QStringLiteral("note-export"), [] { return true; }));
        measured += std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        clock.advance(2min); // the scheduled deletions; also a new name next time
        state.ResumeTiming();
    }
    const double perExport = measured.count() / double(state.iterations());
    if (g_bareSeconds > 0)
        state.counters["exportToBare"] = perExport / g_bareSeconds;
    state.SetBytesProcessed(state.iterations() * kNoteSize);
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

void exportBare(benchmark::State &state)
{
    QTemporaryDir root;
    const std::string folder = QDir(root.path()).filePath(QStringLiteral("secure-exports")).toStdString();
    check(::mkdir(folder.c_str(), 0700) == 0, "mkdir");
    unsigned char key[32];
    check(RAND_bytes(key, sizeof key) == 1, "key");
    const QByteArray downloaded = noteBytes();
    std::chrono::duration<double> measured{0};
    int round = 0;
    for (auto _ : state) {
        QByteArray bytes = downloaded;
        bytes.detach();
        const std::string encryptedPath = folder + "/e" + std::to_string(round) + ".pdf.enc";
        const std::string viewPath = folder + "/v" + std::to_string(round++) + ".pdf";
        const auto start = std::chrono::steady_clock::now();

        const size_t size = static_cast<size_t>(bytes.size());
        auto *blob = static_cast<unsigned char *>(std::malloc(29 + size));
        blob[0] = 1;
        check(RAND_bytes(blob + 1, 12) == 1, "nonce");
        std::memcpy(blob + 29, bytes.constData(), size);
        gcm(true, key, blob + 1, blob + 29, static_cast<int>(size), blob + 13);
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
        gcm(false, key, readBack + 1, readBack + 29, static_cast<int>(status.st_size - 29), readBack + 13);
        writeNew(viewPath, readBack + 29, static_cast<size_t>(status.st_size - 29));
        OPENSSL_cleanse(readBack, static_cast<size_t>(status.st_size));
        std::free(readBack);

        measured += std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        ::unlink(encryptedPath.c_str());
        ::unlink(viewPath.c_str());
        state.ResumeTiming();
    }
    g_bareSeconds = measured.count() / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * kNoteSize);
}

// The bare run goes first: the service's counter divides by its time.
BENCHMARK(exportBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(exportThroughTheService)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
