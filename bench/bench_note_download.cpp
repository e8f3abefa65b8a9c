// An 8 MiB PDF downloaded through the note export controller from the
// contract backend on loopback up to the committed file (the session
// gateway, the verified export, the prepared-save exporter's exclusive
// partial file and its rename), against the same steps written bare in the
// same run: the POST on a pinned client, the project's JSON parse, OpenSSL's
// base64 decode and SHA-256, one exclusive write and a rename. "ratio" is
// the full path over the bare one.

#include "bench/bench_timing.h"
#include "bench/signed_in_clinician.h"

#include "app/exports/export_service.h"
#include "app/net/pinned_http_client.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/note_export_controller.h"
#include "app/workspace/session_canonical_workspace_gateway.h"
#include "foundation/json_document.h"
#include "platform/private_files.h"
#include "tests/support/draft_documents.h"
#include "tests/support/export_documents.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using np::bench::secondsOf;
using np::test::runTask;

constexpr qsizetype kContentSize = 8 << 20;
// Room for the whole answer, not only the file. Base64 turns each 3 bytes into 4 characters, so
// 8,388,608 bytes of content become 11,184,812 characters, which leaves about 1.4 million of the
// 12,582,912 bytes for the snapshot and the other fields. Raising kContentSize needs a higher cap
// too.
constexpr qsizetype kBodyCap = 12 << 20;
const QString kNote = QStringLiteral("note-1");
// The pattern under which the backend's routes are registered, with the id left open. kExportsPath
// is the same path with the id filled in for the bare client, so it has to change together with
// kNote.
const QString kBase = QStringLiteral("/api/v2/notes/{noteId}/workspace");
const QString kExportsPath = QStringLiteral("/api/v2/notes/note-1/workspace/exports");

// Flattens the nested draft document into the flat snapshot that the export answers and the bare
// request carry. Two fields come from the revision, and profileId is the profile's noteTypeKey.
// Since at() throws on a missing field, a changed draft document stops the bench during setup.
Json snapshotOf(const Json &draft)
{
    const Json &profile = draft.at("presentation").at("profile");
    return {{"noteId", draft.at("noteId")},
            {"patientId", draft.at("patientId")},
            {"encounterId", draft.at("encounterId")},
            {"organizationId", draft.at("organizationId")},
            {"noteVersion", draft.at("noteVersion")},
            {"revisionId", draft.at("revision").at("revisionId")},
            {"contentFingerprint", draft.at("revision").at("contentFingerprint")},
            {"status", draft.at("status")},
            {"profileId", profile.at("noteTypeKey")},
            {"profileVersion", profile.at("profileVersion")}};
}

// Holds both sides of the comparison over one signed-in backend. start() has to succeed before a
// download is run, and stop() is called once afterwards, also when start() returned false.
struct Session : np::bench::SignedInClinician {
    std::shared_ptr<np::SessionCanonicalWorkspaceGateway> gateway;
    std::unique_ptr<np::CanonicalDraftController> draft;
    std::unique_ptr<np::CanonicalNoteExportController> exports;
    np::HttpClientPtr bareClient;
    QTemporaryDir folder;
    QString target;
    QByteArray requestBody;

    // The routes are in place before signIn(), and the gateway takes its ids from the same draft
    // document that the backend serves. The export controller comes last because it needs the
    // loaded workspace. False means that the draft did not load or that the preview has no text.
    bool start()
    {
        prepare();
        const Json draftDocument = np::test::draftWorkspaceDocument();
        const Json snapshot = snapshotOf(draftDocument);
        const QByteArray draftBody = QByteArray::fromStdString(draftDocument.dump());
        const QByteArray previewBody = QByteArray::fromStdString(
            np::test::noteExportJson("preview", QByteArrayLiteral("Progress note"), snapshot).dump());
        const QByteArray pdfBody = QByteArray::fromStdString(
            np::test::noteExportJson("pdf", np::test::pdfBytes(kContentSize), snapshot, std::nullopt, false)
                .dump());
        const auto json = [](QByteArray body) {
            return np::test::ContractReply{200, {{"Content-Type", "application/json"}}, std::move(body)};
        };
        backend.route("GET", kBase,
                      [json, draftBody](const np::test::ContractRequest &) { return json(draftBody); });
        backend.route("POST", kBase + QStringLiteral("/exports"),
                      [json, previewBody, pdfBody](const np::test::ContractRequest &request) {
                          // One route serves both formats: a body containing the quoted word
                          // "preview" gets the small text export, and other bodies get the PDF.
                          // Both downloads therefore receive the same PDF bytes.
                          return json(request.body.contains("\"preview\"") ? previewBody : pdfBody);
                      });
        signIn();

        gateway = np::SessionCanonicalWorkspaceGateway::create(
            *container, backend.origin(),
            QString::fromStdString(draftDocument["patientId"].get<std::string>()),
            QString::fromStdString(draftDocument["encounterId"].get<std::string>()),
            QString::fromStdString(draftDocument["organizationId"].get<std::string>()));
        bareClient = np::PinnedHttpClient::create();
        draft = std::make_unique<np::CanonicalDraftController>(gateway, kNote);
        runTask(draft->load());
        // The controller below dereferences the workspace, so an empty one ends the setup here
        // with exports still null.
        if (!draft->workspace())
            return false;

        target = folder.filePath(QStringLiteral("note.pdf"));
        // Stands in for the desktop parts of saving. The save request is answered at once with the
        // fixed target, so no dialog waits for a user, while the commit is still a real rename on
        // disk.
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
        exports = std::make_unique<np::CanonicalNoteExportController>(
            std::nullopt, exporter, *draft, gateway, *draft->workspace(), np::CanonicalExportFormat::preview,
            [] { return true; });
        runTask(exports->loadPreview());
        // Built once, outside the timed part. It names the same snapshot as the planned answers,
        // and its format "pdf" steers the route to the large body.
        Json request = {{"workspace", snapshot}, {"format", "pdf"}, {"includeIdentifiers", false}};
        requestBody = QByteArray::fromStdString(request.dump());
        return exports->previewText().has_value();
    }

    // Copes with a start() that gave up early: exports and draft may still be null, while gateway
    // and bareClient are set before the first return and need no check.
    void stop()
    {
        if (exports)
            exports->dispose();
        if (draft)
            draft->dispose();
        // The export controller was built on the draft controller, and both on the gateway, so
        // they are released in the reverse order of their making.
        exports.reset();
        draft.reset();
        gateway->close();
        bareClient->close();
        gateway.reset();
        signOff();
    }

    // Both paths commit to the same name, so the file is removed after each download. A size check
    // then can't be satisfied by a file left from the run before.
    void clearTarget() const { QFile::remove(target); }

    // Everything the controller does, done by hand.
    QCoro::Task<qsizetype> bareDownload() const
    {
        const np::HttpClientPtr client = bareClient;
        np::HttpResponse response =
            co_await client->post(backend.url(kExportsPath), requestBody, bareWorkspaceOptions(kBodyCap));
        const Json answer =
            np::parseJsonDocument(response.body, np::JsonDocumentLimits{.maxBytes = kBodyCap});
        // A reference into the parsed answer, which avoids copying about 11 million characters. It
        // is valid only while answer lives.
        const auto &text = answer.at("contentBase64").get_ref<const std::string &>();
        // Four characters decode to three bytes, and EVP_DecodeBlock counts padding as output as
        // well. For 8 MiB of content, 11,184,812 / 4 * 3 gives 8,388,609, one byte more than the
        // content.
        std::vector<unsigned char> decoded(text.size() / 4 * 3);
        const int length = EVP_DecodeBlock(
            decoded.data(), reinterpret_cast<const unsigned char *>(text.data()), int(text.size()));
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(decoded.data(), size_t(length), digest);
        // Nothing reads the digest, so this marks it as used and keeps the hashing in the measured
        // work.
        benchmark::DoNotOptimize(digest);
        co_return np::bench::commitBare(target, decoded.data(), length) ? length : -1;
    }
};

// A registered benchmark function receives only its State, so main() hands over the prepared
// session through this pointer. It is null outside the benchmark run.
Session *session = nullptr;

void pdfDownloadThroughControllerAgainstBareSteps(benchmark::State &state)
{
    // One untimed bare download first, so that the bare side's first timed pass does not also pay
    // for opening its connection.
    runTask(session->bareDownload());
    session->clearTarget();
    double full = 0;
    double bare = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const qsizetype written = runTask(session->bareDownload());
        // The clock is read before the file is removed, so the cleanup counts for neither side.
        // The two paths alternate within an iteration, so a slow spell of the machine tends to hit
        // both.
        bare += secondsOf(start);
        session->clearTarget();
        if (written <= 0)
            state.SkipWithError("the bare download did not commit its file");

        start = std::chrono::steady_clock::now();
        runTask(session->exports->download(np::CanonicalExportFormat::pdf));
        full += secondsOf(start);
        // The message shows that the controller reported success, and the size shows that the
        // content reached the target under its final name.
        if (session->exports->statusMessage() != QStringLiteral("File saved.")
            || QFileInfo(session->target).size() < kContentSize)
            state.SkipWithError("the download did not commit its file");
        session->clearTarget();
    }
    // Sums of seconds become mean milliseconds: 0.9 s over 10 iterations gives 90. The ratio needs
    // no division by the iterations, since both sums cover the same ones: 0.9 against 0.6 gives
    // 1.5.
    state.counters["controller_ms"] = benchmark::Counter(full * 1000 / double(state.iterations()));
    state.counters["bare_ms"] = benchmark::Counter(bare * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(full / bare);
}
// The framework's own time covers whole iterations, with both downloads and the cleanup in them.
// The counters are what separates the two paths.
BENCHMARK(pdfDownloadThroughControllerAgainstBareSteps)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Declared after the application object and so destroyed before it, because the session's Qt
    // networking needs the application.
    Session running;
    // A failed setup exits with 2 before any benchmark runs, so it can't pass for a measurement.
    // stop() still releases what was made.
    if (!running.start()) {
        std::fprintf(stderr, "bench_note_download: the note preview could not be opened\n");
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
