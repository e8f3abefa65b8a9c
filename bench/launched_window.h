#pragma once

// What the start-up and idle benchmarks share: the contract backend on the
// application's origin, and launching a program with NP_FRAME_STAMPS (see
// host/frame_stamps.h) on the test display, reading back what it stamped.
// Both need the Secret Service and the X display of the test services, and
// port 8443 under the end-to-end tests' lock.

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace np::bench {

inline QProcess *&runningBackend()
{
    static QProcess *backend = nullptr;
    return backend;
}

[[noreturn]] inline void fail(const QString &what)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(what));
    if (runningBackend())
        runningBackend()->kill();
    std::abort();
}

inline qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

inline QString besideMe(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

// What one launch stamped, in milliseconds since its start.
struct Launch {
    std::optional<double> firstFrame;
    QHash<QString, double> shown;
    std::vector<double> swaps;

    std::optional<double> shows(const QString &name) const
    {
        const auto found = shown.constFind(name);
        return found == shown.cend() ? std::nullopt : std::optional<double>(*found);
    }

    int swapsBetween(double fromMs, double toMs) const
    {
        int count = 0;
        for (const double swap : swaps)
            count += swap >= fromMs && swap < toMs ? 1 : 0;
        return count;
    }
};

inline Launch readStamps(const QString &path, qint64 startedNs)
{
    Launch launch;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return launch;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        const auto since = [&](const QByteArray &ns) { return double(ns.toLongLong() - startedNs) / 1e6; };
        if (parts.size() == 2 && parts[0] == "frame")
            launch.firstFrame = since(parts[1]);
        else if (parts.size() == 2 && parts[0] == "swap")
            launch.swaps.push_back(since(parts[1]));
        else if (parts.size() == 3 && parts[0] == "shows")
            launch.shown.insert(QString::fromUtf8(parts[1]), since(parts[2]));
    }
    return launch;
}

// The process's CPU time so far (user and system), from /proc.
inline double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read /proc/%1/stat").arg(pid));
    const QByteArray line = stat.readAll();
    // The command name may hold spaces; the fields after it are space-separated,
    // utime and stime being the 14th and 15th of the whole line.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        fail(QStringLiteral("unexpected /proc/%1/stat").arg(pid));
    static const double ticks = double(sysconf(_SC_CLK_TCK));
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / ticks;
}

struct Backend {
    static constexpr int kPort = 8443;

    QProcess process;
    QSslCertificate certificate;

    void start()
    {
        const QString certs = QStringLiteral(NP_DEV_CERT_DIR);
        QFile pem(certs + QStringLiteral("/local-backend.pem"));
        if (!pem.open(QIODevice::ReadOnly))
            fail(QStringLiteral("no development certificate in ") + certs);
        certificate = QSslCertificate(pem.readAll());
        if (qEnvironmentVariableIsEmpty("NP_TEST_DISPLAY")
            || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            fail(QStringLiteral("run me under scripts/with-test-services (see the comment at the top)"));

        runningBackend() = &process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(besideMe("np_contract_backend"),
                      {QStringLiteral("--port"), QString::number(kPort), QStringLiteral("--cert"),
                       certs + QStringLiteral("/local-backend.pem"), QStringLiteral("--key"),
                       certs + QStringLiteral("/local-backend.key")});
        if (!process.waitForStarted(10000))
            fail(QStringLiteral("np_contract_backend did not start"));
        QByteArray said;
        while (!said.contains("listening on") && process.waitForReadyRead(10000))
            said += process.readAllStandardOutput();
        if (!said.contains("listening on"))
            fail(QStringLiteral("np_contract_backend does not listen (is port 8443 taken?)"));
    }

    void stop()
    {
        process.terminate();
        process.waitForFinished(10000);
        runningBackend() = nullptr;
    }
};

// Launches programs with a stamps file each on the test display.
class StampedLaunches {
public:
    static constexpr int kShownWithinMs = 30000;

    // Starts `program` with the stamps file, waits until `done` says the
    // stamps are complete, calls `whileRunning(process, startedNs)` if given,
    // then ends it and waits for its end (the application signs out on the
    // way). Returns the stamps as they were when `done` said so, or after
    // `whileRunning` when there is one.
    template<typename Done, typename WhileRunning>
    Launch run(const QString &program, const QString &name, Done done, WhileRunning whileRunning)
    {
        const QString stamps = m_files.filePath(name + QStringLiteral(".stamps"));
        QFile::remove(stamps);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NP_FRAME_STAMPS"), stamps);
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("NP_TEST_DISPLAY"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        const qint64 startedNs = monotonicNs();
        process.start(program, {});
        if (!process.waitForStarted(10000))
            fail(program + QStringLiteral(" did not start"));
        Launch launch;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShownWithinMs);
        while (true) {
            launch = readStamps(stamps, startedNs);
            if (done(launch))
                break;
            if (process.state() == QProcess::NotRunning)
                fail(program + QStringLiteral(" ended before its frames were stamped"));
            if (std::chrono::steady_clock::now() > deadline)
                fail(program + QStringLiteral(" did not show what was waited for in time"));
            process.waitForFinished(2);
        }
        if constexpr (!std::is_same_v<WhileRunning, std::nullptr_t>) {
            whileRunning(process, startedNs);
            if (process.state() == QProcess::NotRunning)
                fail(program + QStringLiteral(" ended while it was measured"));
            launch = readStamps(stamps, startedNs);
        }
        process.terminate();
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        return launch;
    }

    template<typename Done>
    Launch run(const QString &program, const QString &name, Done done)
    {
        return run(program, name, done, nullptr);
    }

private:
    QTemporaryDir m_files;
};

} // namespace np::bench
