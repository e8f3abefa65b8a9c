#include "platform/diagnostics_deny_signal.h"

#include "platform/retry_on_interrupt.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace np {

namespace {

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

bool belongsToUserAlone(const struct stat &status)
{
    return status.st_uid == ::geteuid() && (status.st_mode & kWritableByOthers) == 0;
}

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// A descriptor for the path (relative to the folder `at`) when it is of the
// given kind and the user's alone; -1 otherwise.
int openUserOnly(int at, const QByteArray &path, int flags, mode_t kind)
{
    const int descriptor =
        retryOnInterrupt([&] { return ::openat(at, path.constData(), flags | O_CLOEXEC, 0600); });
    if (descriptor < 0) {
        return -1;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || (status.st_mode & S_IFMT) != kind
        || !belongsToUserAlone(status)) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

} // namespace

QString diagnosticsDenyFlagName(const QString &userKey, const QString &epoch)
{
    return QStringLiteral("NolderParvex.DiagnosticsDeny.") + userKey + QLatin1Char('.') + epoch;
}

DiagnosticsDenySignals::DiagnosticsDenySignals(QString folder)
    : m_folder(std::move(folder))
{
}

DiagnosticsDenySignals::~DiagnosticsDenySignals()
{
    const std::lock_guard lock(m_mutex);
    for (const auto &[handle, descriptor] : m_descriptors) {
        ::close(descriptor);
    }
}

QString DiagnosticsDenySignals::userRuntimeFolder()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR");
}

DiagnosticsDenySignals &DiagnosticsDenySignals::forThisProcess()
{
    // Like a kernel handle table, it lasts as long as the process.
    static DiagnosticsDenySignals flags(userRuntimeFolder());
    return flags;
}

DiagnosticsDenySignals::Handle DiagnosticsDenySignals::open(const QString &name)
{
    if (m_folder.isEmpty() || !isPlainFileName(name)) {
        return 0;
    }
    // The folder is opened once and the flag is found through it, so the
    // folder checked is the folder used even if the path is swapped meanwhile.
    const int folder = openUserOnly(AT_FDCWD, QFile::encodeName(m_folder), O_RDONLY | O_DIRECTORY, S_IFDIR);
    if (folder < 0) {
        return 0;
    }
    const int descriptor =
        openUserOnly(folder, QFile::encodeName(name), O_RDWR | O_CREAT | O_NOFOLLOW, S_IFREG);
    ::close(folder);
    if (descriptor < 0) {
        return 0;
    }
    if (retryOnInterrupt([&] { return ::flock(descriptor, LOCK_EX | LOCK_NB); }) == 0) {
        // Nobody else holds the flag: what it says was left by copies that
        // have ended. Turning the lock into a shared one is not atomic, but
        // an opener that slips in between only finds nobody and clears again.
        const bool cleared = ::ftruncate(descriptor, 0) == 0;
        if (!cleared || retryOnInterrupt([&] { return ::flock(descriptor, LOCK_SH); }) != 0) {
            ::close(descriptor);
            return 0;
        }
    } else {
        // Others hold it, so its state stands. Waiting is short: an exclusive
        // holder only clears the file before it shares the lock.
        if (errno != EWOULDBLOCK || retryOnInterrupt([&] { return ::flock(descriptor, LOCK_SH); }) != 0) {
            ::close(descriptor);
            return 0;
        }
    }
    const std::lock_guard lock(m_mutex);
    const Handle handle = ++m_lastHandle;
    m_descriptors.emplace(handle, descriptor);
    return handle;
}

int DiagnosticsDenySignals::descriptorOf(Handle handle) const
{
    const auto found = m_descriptors.find(handle);
    return found == m_descriptors.end() ? -1 : found->second;
}

bool DiagnosticsDenySignals::isSet(Handle handle) const
{
    const std::lock_guard lock(m_mutex);
    const int descriptor = descriptorOf(handle);
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
        return true;
    }
    return status.st_size != 0;
}

bool DiagnosticsDenySignals::set(Handle handle)
{
    {
        const std::lock_guard lock(m_mutex);
        const int descriptor = descriptorOf(handle);
        if (descriptor < 0 || retryOnInterrupt([&] { return ::ftruncate(descriptor, 1); }) != 0) {
            return false;
        }
    }
    return isSet(handle);
}

bool DiagnosticsDenySignals::reset(Handle handle)
{
    {
        const std::lock_guard lock(m_mutex);
        const int descriptor = descriptorOf(handle);
        if (descriptor < 0 || retryOnInterrupt([&] { return ::ftruncate(descriptor, 0); }) != 0) {
            return false;
        }
    }
    return !isSet(handle);
}

void DiagnosticsDenySignals::close(Handle handle)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_descriptors.find(handle);
    if (found == m_descriptors.end()) {
        return;
    }
    ::close(found->second);
    m_descriptors.erase(found);
}

} // namespace np
