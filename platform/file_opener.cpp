/*
 * Opens a local file by running the desktop's opener program as a child process, or through
 * QDesktopServices on Windows. Off Windows the coroutine checks the file, resolves the program,
 * then waits for its start and its exit, each within its own limit. A stage that fails ends the
 * coroutine with a refusal message, and a normal exit is translated from its status.
 */
#include "platform/file_opener.h"

#include <QCoroProcess>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#ifdef Q_OS_WIN
#include <QDesktopServices>
#include <QUrl>
#endif

#include <chrono>
#include <memory>

namespace np {

namespace {

// xdg-open returns once the viewer was started; a hung opener must not hold
// the export for ever.
constexpr std::chrono::milliseconds kOpenerTimeout = std::chrono::seconds(30);

constexpr std::chrono::milliseconds kStartTimeout = std::chrono::seconds(5);

// The program's executable path, or empty when there is none.
QString resolvedProgram(const QString &program)
{
    // A name with a slash is taken as a path and not searched for in PATH; it must be an
    // executable file itself.
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable() ? program : QString();
    }
    return QStandardPaths::findExecutable(program);
}

FileOpenResult opened()
{
    return {true, QString()};
}

FileOpenResult refused(const char *message)
{
    return {false, QString::fromLatin1(message)};
}

// xdg-open's documented exit statuses.
FileOpenResult resultOfExit(int exitCode)
{
    switch (exitCode) {
    case 0:
        return opened();
    case 1:
        return refused("The opener did not accept the request.");
    case 2:
        return refused("The file to open was not found.");
    case 3:
        return refused("No application is set up to open this kind of file.");
    case 4:
        return refused("The application for this kind of file could not open it.");
    default:
        return refused("The file could not be opened.");
    }
}

} // namespace

FileOpener::~FileOpener() = default;

DesktopFileOpener::DesktopFileOpener(QString program)
    : m_program(std::move(program))
{
}

QString DesktopFileOpener::defaultProgram()
{
    return QStringLiteral("xdg-open");
}

QCoro::Task<FileOpenResult> DesktopFileOpener::open(QString path)
{
    // Symbolic links are followed, so a link to a file passes, while a folder or a missing path is
    // refused before anything starts.
    if (!QFileInfo(path).isFile())
        co_return refused("The file to open was not found.");
#ifdef Q_OS_WIN
    const QUrl url = QUrl::fromLocalFile(path);
    if (QDesktopServices::openUrl(url))
        co_return opened();
    co_return refused("The file could not be opened.");
#else
    // Owned by the coroutine frame, so the process object outlives both waits and is deleted on
    // every return.
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    const QStringList arguments{path};
    // A program that cannot start never says "started"; look for it first,
    // and bound the wait for the rest.
    const QString program = resolvedProgram(m_program);
    if (program.isEmpty())
        co_return refused("The desktop's file opener is not available.");
    process->start(program, arguments);
    auto awaitable = qCoro(*process);
    const bool started = co_await awaitable.waitForStarted(kStartTimeout);
    if (!started)
        co_return refused("The desktop's file opener is not available.");
    const bool finished = co_await awaitable.waitForFinished(kOpenerTimeout);
    if (!finished) {
        process->kill();
        // The kill takes effect asynchronously; this blocking wait, at most a second, lets the
        // process end before its QProcess is destroyed.
        process->waitForFinished(1000);
        co_return refused("The desktop's file opener did not answer.");
    }
    // After a crash the exit code has no meaning, so this must come before it is read.
    if (process->exitStatus() != QProcess::NormalExit)
        co_return refused("The desktop's file opener stopped unexpectedly.");
    const int exitCode = process->exitCode();
    co_return resultOfExit(exitCode);
#endif
}

} // namespace np
