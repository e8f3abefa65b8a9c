#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>

namespace np::bench {

// A benchmark program whose paths need Qt's application object (timers,
// queued signals); `App` is the kind they need.
template<typename App = QCoreApplication>
int runInApplication(int argc, char **argv)
{
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Seconds of the steady clock since `start`: each benchmark times its full
// path and its bare anchor in the same loop and reports their ratio.
inline double secondsOf(const std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace np::bench
