// An 8 MiB signed PDF exported through the notes workspace gateway and saved
// by the signed-note download adapter, from the notes workspace contract on
// loopback up to the committed file (the guarded streamed request, the
// verified export, the prepared-save exporter's exclusive partial file and
// its rename), against the same steps written bare in the same run: the POST
// on a pinned client, the project's JSON parse, OpenSSL's Base64 decode, a
// re-encode compared with the received text, SHA-256, one exclusive write
// and a rename. "ratio" is the full path over the bare one.

#include "bench/bench_timing.h"
#include "bench/signed_in_clinician.h"

#include "app/exports/export_service.h"
#include "app/identity/identity_registry.h"
#include "app/net/pinned_http_client.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "app/patient_notes/signed_note_download_adapter.h"
#include "foundation/json_document.h"
#include "platform/private_files.h"
#include "tests/support/dictation_contract.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/patient_notes_contract.h"
#include "tests/support/patients_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/signature_contract.h"
#include "tests/support/workspace_contract.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using np::bench::secondsOf;
using np::test::runTask;

// 8 MiB is 8,388,608 bytes, two more than a multiple of three, so its Base64 text has 11,184,812
// characters and ends in a single "=".
constexpr qsizetype kContentSize = 8 << 20;
// Caps the received JSON, not the decoded file: at 12,582,912 bytes it leaves about 1.3 MiB beyond
// the Base64 text. A larger content size needs a larger cap, as Base64 grows by a third.
constexpr qsizetype kBodyCap = 12 << 20;
const QString kPatient = QStringLiteral("patient-1");
const QString kOrg = QStringLiteral("org-demo");
const QString kNote = QStringLiteral("cn-signed");

// Holds both ways of fetching the same note, so they share one backend and one target path. The
// save callback keeps a pointer to this object, so it must stay at its address while the adapter
// lives.
struct Session : np::bench::SignedInClinician {
    std::shared_ptr<np::test::PatientNotesContract> notes;
    std::shared_ptr<np::SessionPatientNotesWorkspaceGateway> gateway;
    std::unique_ptr<np::PatientSignedNoteDownloadAdapter> adapter;
    std::optional<np::PatientSignedNoteExportRequest> request;
    np::HttpClientPtr bareClient;
    QTemporaryDir folder;
    QString target;
    QByteArray requestBody;

    // The contracts build on one another, so each is installed after those it takes as arguments,
    // and all before sign-in. The signed note is read here once, which keeps that read out of the
    // timings.
    bool start()
    {
        prepare();
        const auto encounters = np::test::installEncountersContract(backend);
        const auto signatures = np::test::installSignatureContract(backend);
        const auto patients = np::test::installPatientsContract(backend);
        const auto workspace = np::test::installWorkspaceContract(backend, signatures, patients, encounters);
        const auto dictation = np::test::installDictationContract(backend, encounters, signatures);
        notes = np::test::installPatientNotesContract(backend, workspace, encounters, dictation);
        notes->setPdfSize(kContentSize);
        signIn();

        gateway = np::SessionPatientNotesWorkspaceGateway::create(
            *container, backend.origin(),
            container->read(np::identityRegistryProvider)->clinicalWorkspaceBinding(), [] { return true; });
        bareClient = np::PinnedHttpClient::create();
        const np::PatientSignedNoteSnapshot snapshot = runTask(gateway->readSigned(kNote, kOrg, kPatient));
        request.emplace(np::PatientSignedNoteExportRequest::fromSnapshot(
            np::PatientSignedNoteExportFormat::pdf, kOrg, snapshot));
        // Serialised once from the export request, so the bare path posts that request's body
        // without being charged for building it.
        requestBody = QByteArray::fromStdString(request->body().dump());

        target = folder.filePath(QStringLiteral("note.pdf"));
        // The save callback answers with the fixed target at once, so no time spent choosing a
        // file enters the adapter's figure.
        np::ExportService::Platform platform{
            [](QString) -> QCoro::Task<np::FileOpenResult> { co_return np::FileOpenResult{}; },
            // A copy: QCoro moves from an lvalue of another type given to co_return.
            [this](np::SaveFileRequest) -> QCoro::Task<std::optional<QString>> {
                co_return std::optional<QString>(target);
            },
            [](const QString &partial, const QString &to) { np::PrivateFiles::commitByRename(partial, to); },
            [] { return QString(); },
        };
        auto exporter = std::make_shared<np::ExportService>(np::ExportService::prepared(std::move(platform)));
        // The callback shares ownership of the gateway instead of reaching it through this object,
        // so the gateway lives at least as long as the callback.
        const auto exporting = gateway;
        adapter = std::make_unique<np::PatientSignedNoteDownloadAdapter>(
            [exporting](np::PatientSignedNoteExportRequest asked) {
                return exporting->exportSigned(asked.format(), asked.includeIdentifiers(),
                                               asked.organizationId(), asked.snapshot());
            },
            exporter);
        return true;
    }

    void stop()
    {
        // The adapter goes first because its callback holds a share of the gateway. The gateway
        // and the client are closed before sign-off.
        adapter.reset();
        if (gateway)
            gateway->close();
        if (bareClient)
            bareClient->close();
        gateway.reset();
        signOff();
    }

    // A missing file is no error here: the result of the removal is ignored.
    void clearTarget() const { QFile::remove(target); }

    // Everything the gateway and the adapter do, done by hand.
    QCoro::Task<qsizetype> bareDownload() const
    {
        const np::HttpClientPtr client = bareClient;
        // The query spells out the value of kOrg, so the two must change together.
        const QUrl url = backend.url(
            np::test::PatientNotesContract::notePath(kPatient, kNote, QStringLiteral("/signed/exports"))
            + QStringLiteral("?organizationId=org-demo"));
        np::HttpResponse response = co_await client->post(url, requestBody, bareWorkspaceOptions(kBodyCap));
        const Json answer =
            np::parseJsonDocument(response.body, np::JsonDocumentLimits{.maxBytes = kBodyCap});
        // A reference into the parsed document avoids copying some 11 MB of text; the document
        // must outlive it.
        const auto &text = answer.at("contentBase64").get_ref<const std::string &>();
        std::vector<unsigned char> decoded(text.size() / 4 * 3);
        int length = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                     int(text.size()));
        // The decoder counts padding as zero bytes. Here 11,184,812 characters give 8,388,609
        // bytes, and the single "=" takes one off, leaving 8,388,608.
        length -=
            text.size() >= 2 && text[text.size() - 1] == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
        // Four characters for every three bytes, with spare room for the terminating zero the
        // encoder also writes.
        std::vector<unsigned char> again(decoded.size() / 3 * 4 + 8);
        const int encoded = EVP_EncodeBlock(again.data(), decoded.data(), length);
        // Decoding alone accepts some texts that are not canonical: "QR==" yields the same byte as
        // "QQ==", but encodes back to "QQ==" and so fails here.
        if (size_t(encoded) != text.size() || std::memcmp(again.data(), text.data(), text.size()) != 0)
            co_return -1;
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(decoded.data(), size_t(length), digest);
        benchmark::DoNotOptimize(digest);
        co_return np::bench::commitBare(target, decoded.data(), length) ? length : -1;
    }
};

// Set only between start and stop, since the registered benchmark function can be handed nothing
// but its state.
Session *session = nullptr;

void signedPdfThroughAdapterAgainstBareSteps(benchmark::State &state)
{
    // An untimed run first, so that the new client's first connection is not charged to the bare
    // path.
    runTask(session->bareDownload());
    session->clearTarget();
    double full = 0;
    double bare = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const qsizetype written = runTask(session->bareDownload());
        bare += secondsOf(start);
        // Without this, the bare run's file, of the very same size, could satisfy the size check
        // after the adapter's run.
        session->clearTarget();
        if (written != kContentSize)
            state.SkipWithError("the bare download did not commit its file");

        start = std::chrono::steady_clock::now();
        const np::PreparedExportSaveResult result =
            runTask(session->adapter->download(*session->request, [] { return true; }));
        // The clock stops before the checks and the removal, so neither counts towards the
        // adapter.
        full += secondsOf(start);
        if (result.status != np::PreparedExportSaveStatus::saved
            || QFileInfo(session->target).size() != kContentSize)
            state.SkipWithError("the download did not commit its file");
        session->clearTarget();
    }
    state.counters["adapter_ms"] = benchmark::Counter(full * 1000 / double(state.iterations()));
    state.counters["bare_ms"] = benchmark::Counter(bare * 1000 / double(state.iterations()));
    // The iterations cancel out: totals of 0.6 s and 0.4 s over ten turns give 60 ms, 40 ms and a
    // ratio of 1.5.
    state.counters["ratio"] = benchmark::Counter(full / bare);
}
// The library's own time column covers both paths and the clean-up together; the counters tell
// them apart.
BENCHMARK(signedPdfThroughAdapterAgainstBareSteps)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    // Declared before the session, so it is destroyed after it and Qt's event handling is there
    // throughout.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Session running;
    if (!running.start()) {
        std::fprintf(stderr, "bench_signed_note_download: the signed note could not be read\n");
        running.stop();
        return 2;
    }
    session = &running;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    session = nullptr;
    running.stop();
    return 0;
}
