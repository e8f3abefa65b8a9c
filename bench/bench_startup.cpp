// Start-up as a person sees it, measured from process start: the real
// NolderParvex against the contract backend on loopback, beside a bare Qt
// Quick window showing one text (bench_bare_window), launched in turn in the
// same loop on the same display. Each process appends CLOCK_MONOTONIC stamps
// of its frames to the file named by NP_FRAME_STAMPS (see host/frame_stamps.h);
// times count from just before the process is started. Counters, in
// milliseconds and as ratios:
// - bare_ms: the bare window's first frame;
// - first_ms: the application's first frame, whatever it shows;
// - content_ms: its first frame with content (the wordmark and the progress
//   indicator of the start-up page, or, for an application without one, the
//   progress indicator of the start-up gate); contentToBare = content / bare,
//   goal <= 1.5;
// - signIn_ms: the frame that shows the "Sign In" button; signInToBare =
//   signIn / bare; signInToGoal = signIn / (1.5 * bare + policy), goal <= 1;
// - policy_ms: the median round trip of the client policy (GET on a fresh
//   pinned connection, TLS handshake included), which start-up waits for.
//
// The application's origin is https://127.0.0.1:8443 (a build setting), so the
// backend takes that port, as the end-to-end tests do, under their lock; it
// needs the Secret Service and the X display of the test services:
//   flock /tmp/np-e2e.lock dbus-run-session -- bash scripts/with-test-services build/ci/bin/bench_startup

#include "bench/bench_timing.h"
#include "bench/launched_window.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace {

using np::bench::besideMe;
using np::bench::fail;
using np::bench::Launch;
using np::bench::secondsOf;

const QString kOrigin = QStringLiteral("https://127.0.0.1:8443");
const QString kPolicyPath = QStringLiteral("/api/v2/client-config");
// The names of what the frames show, as the screens name their items.
const QString kStartupWordmark = QStringLiteral("startupWordmark");
const QString kStartupPageProgress = QStringLiteral("startupPageProgress");
const QString kGateProgress = QStringLiteral("startupProgress");
const QString kSignInButton = QStringLiteral("signInButton");
constexpr int kPolicyRounds = 9;

struct Startup : np::bench::Backend, np::bench::StampedLaunches {
    // One policy GET on a connection of its own, as start-up sends it.
    double policyRoundTripMs() const
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(kOrigin + kPolicyPath));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates({certificate});
        request.setSslConfiguration(ssl);
        request.setRawHeader("Accept", "application/json");
        const auto started = std::chrono::steady_clock::now();
        QNetworkReply *reply = manager.get(request);
        while (!reply->isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double ms = secondsOf(started) * 1000;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        delete reply;
        if (status != 200)
            fail(QStringLiteral("the client policy answered %1").arg(status));
        return ms;
    }
};

Startup *startup = nullptr;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The first frame with content: the start-up page's wordmark and progress
// indicator both shown, else the start-up gate's progress indicator, else
// the sign-in page itself.
std::optional<double> contentFrame(const Launch &launch)
{
    std::vector<double> candidates;
    const auto wordmark = launch.shows(kStartupWordmark);
    const auto progress = launch.shows(kStartupPageProgress);
    if (wordmark && progress)
        candidates.push_back(std::max(*wordmark, *progress));
    if (const auto gate = launch.shows(kGateProgress))
        candidates.push_back(*gate);
    if (const auto signIn = launch.shows(kSignInButton))
        candidates.push_back(*signIn);
    if (candidates.empty())
        return std::nullopt;
    return *std::min_element(candidates.begin(), candidates.end());
}

void startupAgainstBareWindow(benchmark::State &state)
{
    std::vector<double> policy;
    for (int round = 0; round < kPolicyRounds; ++round)
        policy.push_back(startup->policyRoundTripMs());
    const double policyMs = median(policy);

    std::vector<double> bare;
    std::vector<double> first;
    std::vector<double> content;
    std::vector<double> signIn;
    for (auto _ : state) {
        const Launch anchor = startup->run(besideMe("bench_bare_window"), QStringLiteral("bare"),
                                           [](const Launch &l) { return l.firstFrame.has_value(); });
        const Launch app = startup->run(besideMe("NolderParvex"), QStringLiteral("app"),
                                        [](const Launch &l) { return l.shows(kSignInButton).has_value(); });
        bare.push_back(*anchor.firstFrame);
        if (!app.firstFrame)
            fail(QStringLiteral("the application stamped no first frame"));
        first.push_back(*app.firstFrame);
        content.push_back(contentFrame(app).value_or(*app.shows(kSignInButton)));
        signIn.push_back(*app.shows(kSignInButton));
    }
    // Medians: one launch in a few meets a busy machine.
    const double bareMs = median(bare);
    const double contentMs = median(content);
    const double signInMs = median(signIn);
    state.counters["bare_ms"] = bareMs;
    state.counters["first_ms"] = median(first);
    state.counters["content_ms"] = contentMs;
    state.counters["signIn_ms"] = signInMs;
    state.counters["policy_ms"] = policyMs;
    state.counters["firstToBare"] = median(first) / bareMs;
    state.counters["contentToBare"] = contentMs / bareMs;
    state.counters["signInToBare"] = signInMs / bareMs;
    state.counters["signInToGoal"] = signInMs / (1.5 * bareMs + policyMs);
}
BENCHMARK(startupAgainstBareWindow)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Startup running;
    running.start();
    startup = &running;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    startup = nullptr;
    running.stop();
    return 0;
}
