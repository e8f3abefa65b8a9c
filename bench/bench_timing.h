#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QString>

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

// The bare anchor's last step of a download: the bytes written to a partial
// file that is renamed to `target` once complete.
inline bool commitBare(const QString &target, const unsigned char *data, qsizetype length)
{
    const QString partial = target + QStringLiteral(".partial");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    file.write(reinterpret_cast<const char *>(data), length);
    file.close();
    return QFile::rename(partial, target);
}

} // namespace np::bench
