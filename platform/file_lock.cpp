#include "platform/file_lock.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace np {

HeldFileLock::HeldFileLock(int descriptor)
    : m_descriptor(descriptor)
{
}

HeldFileLock::HeldFileLock(HeldFileLock &&other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
{
}

HeldFileLock &HeldFileLock::operator=(HeldFileLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

HeldFileLock::~HeldFileLock()
{
    release();
}

void HeldFileLock::release() noexcept
{
    if (m_descriptor < 0) {
        return;
    }
    // Failures here cannot be acted on: closing the descriptor drops the lock
    // in any case.
    ::flock(m_descriptor, LOCK_UN);
    ::close(m_descriptor);
    m_descriptor = -1;
}

std::optional<HeldFileLock> HeldFileLock::tryTake(const QString &path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    if (nativePath.isEmpty()) {
        return std::nullopt;
    }
    int descriptor = -1;
    do {
        descriptor = ::open(nativePath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) {
        return std::nullopt;
    }
    // A lock file an earlier run left with a wider mode is narrowed too. It
    // holds nothing, so one that cannot be narrowed still serves as a lock.
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && (status.st_mode & 07777) != 0600) {
        (void)::fchmod(descriptor, 0600);
    }
    int locked = -1;
    do {
        locked = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(descriptor);
        return std::nullopt;
    }
    return HeldFileLock(descriptor);
}

} // namespace np
