// A window at rest draws nothing: the real NolderParvex showing the sign-in
// page with no input, beside a bare Qt Quick window showing one text
// (bench_bare_window), launched in turn in the same loop on the same display
// against the contract backend. Each process stamps every frame it swaps to
// the file named by NP_FRAME_STAMPS (see host/frame_stamps.h). Once the page
// is shown (the "Sign In" button; the bare window's first frame) and two
// seconds have passed for what the page does on arrival (the start-up page's
// spinner fading out; the tooltip of the control under the pointer, which
// rests at the display's centre), the benchmark counts, over 3 s of wall
// time with no input:
// - app_frames / bare_frames: frames swapped; goal for the app <= 2;
// - app_cpu_pct / bare_cpu_pct: the process's CPU time (user and system,
//   /proc/PID/stat) as a percentage of one core; goal for the app <= 2;
// - app_arrival_frames / app_arrival_cpu_pct: the same over the two seconds
//   of arrival before, for what a page's arrival costs (no goal).
// Each is the median over the iterations, and the worst as *_max.
//
// The application's origin is https://127.0.0.1:8443 (a build setting), so the
// backend takes that port, as the end-to-end tests do, under their lock; it
// needs the Secret Service and the X display of the test services:
//   flock /tmp/np-e2e.lock dbus-run-session -- bash scripts/with-test-services build/ci/bin/bench_idle

#include "bench/launched_window.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <vector>

namespace {

using np::bench::besideMe;
using np::bench::fail;
using np::bench::Launch;

const QString kSignInButton = QStringLiteral("signInButton");
constexpr int kSettleMs = 2000;
constexpr int kIdleMs = 3000;

struct Idle {
    int frames = 0;
    double cpuPercent = 0;
    int arrivalFrames = 0;
    double arrivalCpuPercent = 0;
};

struct Launches : np::bench::Backend, np::bench::StampedLaunches {
    // Launches `program`, waits for `shown`, then measures kIdleMs at rest.
    template<typename Shown>
    Idle atRest(const QString &program, const QString &name, Shown shown)
    {
        double arrivalMs = 0;
        double fromMs = 0;
        double toMs = 0;
        double arrivalCpuSeconds = 0;
        double cpuSeconds = 0;
        const Launch launch = run(program, name, shown, [&](QProcess &process, qint64 startedNs) {
            const qint64 pid = process.processId();
            const double cpuArriving = np::bench::cpuSecondsOf(pid);
            arrivalMs = double(np::bench::monotonicNs() - startedNs) / 1e6;
            QThread::msleep(kSettleMs);
            const double cpuBefore = np::bench::cpuSecondsOf(pid);
            arrivalCpuSeconds = cpuBefore - cpuArriving;
            fromMs = double(np::bench::monotonicNs() - startedNs) / 1e6;
            QThread::msleep(kIdleMs);
            toMs = double(np::bench::monotonicNs() - startedNs) / 1e6;
            cpuSeconds = np::bench::cpuSecondsOf(pid) - cpuBefore;
        });
        return {launch.swapsBetween(fromMs, toMs), 100.0 * cpuSeconds * 1000.0 / (toMs - fromMs),
                launch.swapsBetween(arrivalMs, fromMs),
                100.0 * arrivalCpuSeconds * 1000.0 / (fromMs - arrivalMs)};
    }
};

Launches *launches = nullptr;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void record(benchmark::State &state, const char *prefix, const std::vector<Idle> &runs)
{
    std::vector<double> frames;
    std::vector<double> cpu;
    std::vector<double> arrivalFrames;
    std::vector<double> arrivalCpu;
    for (const Idle &run : runs) {
        frames.push_back(run.frames);
        cpu.push_back(run.cpuPercent);
        arrivalFrames.push_back(run.arrivalFrames);
        arrivalCpu.push_back(run.arrivalCpuPercent);
    }
    const QByteArray name(prefix);
    state.counters[(name + "_frames").toStdString()] = median(frames);
    state.counters[(name + "_frames_max").toStdString()] = *std::max_element(frames.begin(), frames.end());
    state.counters[(name + "_cpu_pct").toStdString()] = median(cpu);
    state.counters[(name + "_cpu_pct_max").toStdString()] = *std::max_element(cpu.begin(), cpu.end());
    state.counters[(name + "_arrival_frames").toStdString()] = median(arrivalFrames);
    state.counters[(name + "_arrival_cpu_pct").toStdString()] = median(arrivalCpu);
}

void signInPageAtRestAgainstBareWindow(benchmark::State &state)
{
    std::vector<Idle> bare;
    std::vector<Idle> app;
    for (auto _ : state) {
        bare.push_back(launches->atRest(besideMe("bench_bare_window"), QStringLiteral("bare"),
                                        [](const Launch &l) { return l.firstFrame.has_value(); }));
        app.push_back(launches->atRest(besideMe("NolderParvex"), QStringLiteral("app"),
                                       [](const Launch &l) { return l.shows(kSignInButton).has_value(); }));
    }
    record(state, "bare", bare);
    record(state, "app", app);
}
BENCHMARK(signInPageAtRestAgainstBareWindow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Launches running;
    running.start();
    launches = &running;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    launches = nullptr;
    running.stop();
    return 0;
}
