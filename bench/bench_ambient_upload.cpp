#include "app/ambient/recording_protection.h"
#include "app/ambient/recording_vault.h"
#include "app/ambient/session_ambient_operation_gateway.h"
#include "app/identity/auth_service.h"
#include "app/net/app_config.h"
#include "bench/bench_timing.h"
#include "bench/signed_in_clinician.h"
#include "foundation/secret_text.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/run_task.h"
#include "tests/support/test_certificates.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

// The upload of a 300 MB encrypted recording through the ambient gateway
// (two passes over the decrypting stream: the checksum, then the PUT),
// against a bare QNetworkAccessManager PUT of the same plain bytes from a
// file to the same object, alternating in one loop. The contract backend
// runs as its own process (np_contract_backend beside this program), so only
// the client's memory is measured. Counters:
// - rssRiseMB: the rise of this process's peak resident memory during one
//   upload over its level before (the peak is reset first); the goal is at
//   most a tenth of the file size (rssRiseToFileSize <= 0.1);
// - uploadToBare: the upload's time against the bare PUT's (goal: <= 1.5).

namespace {

using Json = nlohmann::ordered_json;
using np::bench::secondsOf;
using np::test::runTask;

constexpr qint64 kRecordingSize = 300'000'000;
const QString kEncounter = QStringLiteral("enc-1");
const QString kPatient = QStringLiteral("patient-1");
// Hundreds of megabytes through TLS on a busy machine: well beyond the tests' deadline.
constexpr std::chrono::minutes kDeadline{10};

// The backend process, stopped also when the benchmark gives up.
QProcess *runningBackend = nullptr;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_ambient_upload: %s failed\n", what);
    if (runningBackend)
        runningBackend->kill();
    std::abort();
}

void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

// VmHWM of this process, in bytes.
qint64 peakResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    check(status.open(QIODevice::ReadOnly), "read /proc/self/status");
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    fail("find VmHWM");
}

// Starts the peak over from the resident memory of now.
void resetPeakResident()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    check(clear.open(QIODevice::WriteOnly) && clear.write("5") == 1, "reset the peak resident memory");
}

quint16 freePort()
{
    QTcpServer probe;
    check(probe.listen(QHostAddress::LocalHost, 0), "find a free port");
    return probe.serverPort();
}

struct Upload : np::bench::SignedInClinician {
    QTemporaryDir files;
    QProcess backendProcess;
    quint16 port = 0;
    np::test::ServerIdentity identity;
    QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-3600);
    np::test::MemorySecureStore keys;
    std::unique_ptr<np::RecordingVault> vault;
    std::optional<np::RecordingVault::Installation> installation;
    QString plainPath;
    QString encryptedPath;
    QUrl objectUrl;
    QList<std::pair<QByteArray, QByteArray>> objectHeaders;
    QNetworkAccessManager bareManager;

    void start()
    {
        prepare();
        clock.setNow(QDateTime::currentDateTimeUtc());
        identity = np::test::TestCertificates::selfSigned();
        const QString cert = files.filePath(QStringLiteral("backend.pem"));
        const QString key = files.filePath(QStringLiteral("backend.key"));
        QFile certFile(cert);
        check(certFile.open(QIODevice::WriteOnly) && certFile.write(identity.certificate.toPem()) > 0,
              "write pem");
        certFile.close();
        QFile keyFile(key);
        check(keyFile.open(QIODevice::WriteOnly) && keyFile.write(identity.key.toPem()) > 0, "write key");
        keyFile.close();

        port = freePort();
        runningBackend = &backendProcess;
        backendProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        backendProcess.start(QCoreApplication::applicationDirPath() + QStringLiteral("/np_contract_backend"),
                             {QStringLiteral("--port"), QString::number(port), QStringLiteral("--cert"), cert,
                              QStringLiteral("--key"), key});
        check(backendProcess.waitForStarted(10000), "start np_contract_backend");
        QByteArray said;
        while (!said.contains("listening on") && backendProcess.waitForReadyRead(10000))
            said += backendProcess.readAllStandardOutput();
        check(said.contains("listening on"), "wait for np_contract_backend");

        // The API and the object store are the backend process's, not the one of the fixture.
        const QString origin = QStringLiteral("https://127.0.0.1:%1").arg(port);
        np::AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{identity.certificate});
        np::AppConfig::setApiOriginForTesting(origin);
        signIn();

        vault = std::make_unique<np::RecordingVault>(keys, [this] { return files.path(); });
        installation.emplace(*vault);
        plainPath = files.filePath(QStringLiteral("recording_1760000000000.wav"));
        {
            QFile plain(plainPath);
            check(plain.open(QIODevice::WriteOnly), "create the plain recording");
            QByteArray piece(1 << 20, Qt::Uninitialized);
            for (qint64 written = 0; written < kRecordingSize; written += piece.size()) {
                for (qsizetype i = 0; i < piece.size(); ++i)
                    piece[i] = char(((written + i) * 131) >> 3);
                const qint64 size = std::min<qint64>(piece.size(), kRecordingSize - written);
                check(plain.write(piece.constData(), size) == size, "write the plain recording");
            }
        }
        // Protection removes the plain file: write the bare anchor's copy again.
        const QString anchor = files.filePath(QStringLiteral("anchor.wav"));
        check(QFile::copy(plainPath, anchor), "copy the plain recording");
        encryptedPath = runTask(np::protectRecording(*vault, plainPath), kDeadline);
        plainPath = anchor;
    }

    void stop()
    {
        installation.reset();
        signOff();
        backendProcess.terminate();
        backendProcess.waitForFinished(10000);
        runningBackend = nullptr;
    }

    np::AmbientRecordedAudio audio() const
    {
        return np::AmbientRecordedAudio(encryptedPath, started, started.addSecs(3000), 2'999'000,
                                        Json{{"platform", "linux"}}, std::nullopt);
    }

    QString throughGateway()
    {
        const auto gateway = np::SessionAmbientOperationGateway::create(
            np::AuthorizedClient(*container, np::AppConfig::apiBaseUrl()), kEncounter);
        const QString id = runTask(gateway->uploadRecording(audio(), kPatient), kDeadline);
        gateway->close();
        // The object the gateway stored, for the bare PUT to write again.
        if (objectUrl.isEmpty()) {
            const auto session = bareSession();
            objectUrl = QUrl(QString::fromStdString(session.at("presignedUrl").get<std::string>()));
            for (const auto &[name, value] : session.at("uploadHeaders").items())
                objectHeaders.append(
                    {QByteArray::fromStdString(name), QByteArray::fromStdString(value.get<std::string>())});
        }
        return id;
    }

    // A session of the bare anchor's own, through the same backend.
    Json bareSession()
    {
        QNetworkRequest request(QUrl(np::AppConfig::apiBaseUrl() + QStringLiteral("/api/v2/upload-session")));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates({identity.certificate});
        request.setSslConfiguration(ssl);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader(
            "Authorization",
            "Bearer " + np::AuthService::accessToken().value_or(np::SecretText()).reveal().toUtf8());
        const Json body{{"encounterId", "enc-1"},
                        {"patientId", "patient-1"},
                        {"fileName", "ambient.wav"},
                        {"contentType", "audio/wav"}};
        QNetworkReply *reply = bareManager.post(request, QByteArray::fromStdString(body.dump()));
        while (!reply->isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const Json answer = Json::parse(reply->readAll().toStdString());
        reply->deleteLater();
        return answer.at("data");
    }

    // The same bytes from the plain file to the same object store, bare.
    int bare()
    {
        QFile file(plainPath);
        check(file.open(QIODevice::ReadOnly), "open the plain recording");
        QUrl loopback = objectUrl;
        loopback.setHost(QStringLiteral("127.0.0.1"));
        loopback.setPort(port);
        QNetworkRequest request(loopback);
        request.setRawHeader("Host", objectUrl.host().toUtf8());
        request.setPeerVerifyName(objectUrl.host());
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates({identity.certificate});
        request.setSslConfiguration(ssl);
        for (const auto &[name, value] : objectHeaders)
            request.setRawHeader(name, value);
        QNetworkReply *reply = bareManager.put(request, &file);
        while (!reply->isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status;
    }
};

Upload *upload = nullptr;

void recordingUploadAgainstBarePut(benchmark::State &state)
{
    // The first round of each stores its object; every later PUT meets it
    // (412) after sending the whole body.
    resetPeakResident();
    const qint64 before = peakResident();
    upload->throughGateway();
    const qint64 rise = peakResident() - before;
    const int first = upload->bare();
    check(first == 200 || first == 412, "the bare PUT reaches the object store");

    double gateway = 0;
    double bare = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(upload->bare());
        bare += secondsOf(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(upload->throughGateway());
        gateway += secondsOf(start);
    }
    state.counters["fileMB"] = benchmark::Counter(double(kRecordingSize) / 1e6);
    state.counters["rssRiseMB"] = benchmark::Counter(double(rise) / 1e6);
    state.counters["rssRiseToFileSize"] = benchmark::Counter(double(rise) / double(kRecordingSize));
    state.counters["gateway_s"] = benchmark::Counter(gateway / double(state.iterations()));
    state.counters["bare_s"] = benchmark::Counter(bare / double(state.iterations()));
    state.counters["uploadToBare"] = benchmark::Counter(gateway / bare);
}
BENCHMARK(recordingUploadAgainstBarePut)->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Upload running;
    running.start();
    const auto binding = np::AuthService::clinicalWorkspaceBinding();
    if (!binding || !binding->isClinical()) {
        std::fprintf(stderr, "bench_ambient_upload: no clinical session could be set up\n");
        return 2;
    }
    upload = &running;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    upload = nullptr;
    running.stop();
    return 0;
}
