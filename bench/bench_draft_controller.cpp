// The price of the draft controller on a 60-field, 1 MiB draft held by the
// workspace contract on loopback:
//  - one keystroke, against the least its work can be: finding the field's
//    saved text by its path, comparing the typed text with it past any
//    white space at its ends (looked at in place, nothing copied), keeping
//    the typed text as the field's pending one and restarting one timer;
//  - an autosave through the session gateway until the controller reports
//    the draft saved, against the same PATCH sent bare on a pinned client
//    with its reply read by the draft reader.
// Both pairs run alternately in one loop; "ratio" is controller over bare.

#include "bench/bench_timing.h"
#include "bench/signed_in_clinician.h"

#include "app/identity/auth_service.h"
#include "app/net/pinned_http_client.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/draft_operation.h"
#include "app/workspace/draft_workspace.h"
#include "app/workspace/session_canonical_workspace_gateway.h"
#include "foundation/json_document.h"
#include "foundation/timer_factory.h"
#include "tests/support/draft_documents.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/patients_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/signature_contract.h"
#include "tests/support/workspace_contract.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringView>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

using np::bench::secondsOf;

using Json = nlohmann::ordered_json;
using np::test::runTask;

constexpr int kFields = 60;
constexpr int kFieldBytes = 1'048'576 / kFields;
constexpr qsizetype kBodyCap = 4'194'304;
const QString kControllerNote = QStringLiteral("bench-controller");
const QString kBareNote = QStringLiteral("bench-bare");
const QString kField = QStringLiteral("sections.section_ab");

// A clinician signed in on loopback with two copies of the large draft in
// the workspace contract: one the controller edits, one edited bare.
struct Session : np::bench::SignedInClinician {
    std::shared_ptr<np::test::WorkspaceContract> workspace;
    std::unique_ptr<np::CanonicalDraftController> draft;
    np::HttpClientPtr bareClient;
    std::optional<np::CanonicalDraftWorkspace> bareWorkspace;
    qsizetype documentBytes = 0;

    void start()
    {
        prepare();
        const auto patients = np::test::installPatientsContract(backend);
        const auto encounters = np::test::installEncountersContract(backend);
        workspace = np::test::installWorkspaceContract(backend, np::test::installSignatureContract(backend),
                                                       patients, encounters);
        const Json demo = *workspace->draft(QStringLiteral("cn-ambient-draft"));
        for (const QString &noteId : {kControllerNote, kBareNote}) {
            Json large = np::test::largeDraftDocument(kFields, kFieldBytes);
            for (const char *key : {"patientId", "encounterId", "organizationId"})
                large[key] = demo[key];
            large["noteId"] = noteId.toStdString();
            large["revision"]["noteId"] = noteId.toStdString();
            documentBytes = qsizetype(large.dump().size());
            workspace->setDraft(std::move(large));
        }

        signIn();

        auto gateway = np::SessionCanonicalWorkspaceGateway::create(
            *container, backend.origin(), QString::fromStdString(demo["patientId"].get<std::string>()),
            QString::fromStdString(demo["encounterId"].get<std::string>()),
            QString::fromStdString(demo["organizationId"].get<std::string>()));
        draft = std::make_unique<np::CanonicalDraftController>(std::move(gateway), kControllerNote);
        runTask(draft->load());
        bareClient = np::PinnedHttpClient::create();
        bareWorkspace = np::CanonicalDraftWorkspace::fromJson(*workspace->draft(kBareNote));
    }

    void stop()
    {
        draft->dispose();
        draft.reset();
        bareClient->close();
        signOff();
    }

    bool ready() const { return draft && draft->saveState() == np::DraftSaveState::saved && bareWorkspace; }

    // Typed, then saved by the autosave.
    void autosave(const QString &text)
    {
        draft->edit(kField, text);
        clock.advance(draft->autosaveDelay());
        while (draft->hasUnsavedChanges() || draft->saveState() != np::DraftSaveState::saved) {
            if (draft->saveState() == np::DraftSaveState::failed)
                throw std::runtime_error("the autosave failed");
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    // The same edit operation sent without the controller and the gateway.
    QCoro::Task<void> bare(QString text)
    {
        const np::HttpClientPtr client = bareClient;
        const np::CanonicalDraftOperation operation(
            *bareWorkspace, np::CanonicalDraftOperation::editAction({{kField, text}}));
        np::HttpRequestOptions options;
        options.headers = {
            {"Authorization",
             "Bearer " + np::AuthService::accessToken().value_or(np::SecretText()).reveal().toUtf8()},
            {"Accept", "application/json"},
            {"Content-Type", "application/json"},
            {"Cache-Control", "no-store"}};
        options.bodyCap = kBodyCap;
        options.followRedirects = false;
        const QUrl url =
            backend.url(QStringLiteral("/api/v2/notes/") + kBareNote + QStringLiteral("/workspace"));
        const np::HttpResponse response = co_await client->patch(url, operation.body(), options);
        bareWorkspace = np::CanonicalDraftWorkspace::fromJson(
            np::parseJsonDocument(response.body, np::JsonDocumentLimits{.maxBytes = kBodyCap}));
    }
};

Session *session = nullptr;

// The texts a clinician types into the field: its saved text, one more letter at a time.
QList<QString> keystrokes(const QString &saved, int count)
{
    QList<QString> texts;
    QString text = saved;
    for (int i = 0; i < count; ++i) {
        text.append(QLatin1Char('a' + i % 26));
        texts.append(text);
    }
    return texts;
}

void keystrokeAgainstItsBareWork(benchmark::State &state)
{
    np::CanonicalDraftController &draft = *session->draft;
    const QString saved = draft.textFor(kField);
    const QList<QString> texts = keystrokes(saved, 64);
    // The anchor: what one keystroke has to do at the least. The editor
    // hands over the field's whole text, shared, so nothing of it needs
    // copying; whether it differs from the saved text is told past the
    // white space at its ends without cutting it off.
    const QList<np::CanonicalClinicalField> &fields = draft.workspace()->fields();
    QHash<QString, qsizetype> index;
    for (qsizetype i = 0; i < fields.size(); ++i)
        index.insert(fields.at(i).path, i);
    QHash<QString, QString> pending;
    const std::unique_ptr<np::Timer> timer =
        np::TimerFactory::current().createTimer(np::TimerMode::SingleShot, [] {});
    double controller = 0;
    double bare = 0;
    qsizetype next = 0;
    const auto timeBare = [&](const QString &text) {
        const auto start = std::chrono::steady_clock::now();
        const QString &savedText = fields.at(index.value(kField)).text;
        if (QStringView(text).trimmed() == savedText)
            pending.remove(kField);
        else
            pending.insert(kField, text);
        timer->start(std::chrono::milliseconds(700));
        bare += secondsOf(start);
    };
    const auto timeController = [&](const QString &text) {
        const auto start = std::chrono::steady_clock::now();
        draft.edit(kField, text);
        controller += secondsOf(start);
    };
    // Whichever reads a text first finds it colder, so the two take turns.
    bool bareFirst = true;
    for (auto _ : state) {
        const QString &text = texts.at(next++ % texts.size());
        if (bareFirst) {
            timeBare(text);
            timeController(text);
        } else {
            timeController(text);
            timeBare(text);
        }
        bareFirst = !bareFirst;
    }
    // Back to the saved text: nothing is left to save.
    draft.edit(kField, saved);
    state.counters["field_chars"] = benchmark::Counter(double(saved.size()));
    state.counters["edit_us"] = benchmark::Counter(controller * 1e6 / double(state.iterations()));
    state.counters["bare_us"] = benchmark::Counter(bare * 1e6 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(controller / bare);
}
BENCHMARK(keystrokeAgainstItsBareWork)->MinTime(1.0);

void autosaveAgainstBarePatch(benchmark::State &state)
{
    double controller = 0;
    double bare = 0;
    int round = 0;
    for (auto _ : state) {
        const QString text = QStringLiteral("Saved round ") + QString::number(++round);
        auto start = std::chrono::steady_clock::now();
        runTask(session->bare(text));
        bare += secondsOf(start);
        start = std::chrono::steady_clock::now();
        session->autosave(text);
        controller += secondsOf(start);
    }
    state.counters["document_bytes"] = benchmark::Counter(double(session->documentBytes));
    state.counters["autosave_ms"] = benchmark::Counter(controller * 1000 / double(state.iterations()));
    state.counters["bare_ms"] = benchmark::Counter(bare * 1000 / double(state.iterations()));
    state.counters["ratio"] = benchmark::Counter(controller / bare);
}
BENCHMARK(autosaveAgainstBarePatch)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Session running;
    running.start();
    if (!running.ready()) {
        std::fprintf(stderr, "bench_draft_controller: the large draft could not be loaded\n");
        return 2;
    }
    session = &running;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    session = nullptr;
    running.stop();
    return 0;
}
