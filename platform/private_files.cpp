/*
 * Makes folders and files that only their owner may use, and moves bytes in and out of them
 * through file descriptors. The functions share no state, but fit together as a save:
 * createExclusive makes an empty file, writeAll fills and flushes it, commitByRename puts it in
 * place, and removeQuietly clears a leftover. Failures surface as PlatformException through
 * fail(), except in removeQuietly. Owner and mode checks are left out on Windows.
 */
#include "platform/private_files.h"

#include "platform/platform_exception.h"
#include "platform/retry_on_interrupt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef Q_OS_WIN
#include <io.h>
#endif

namespace np {

namespace {

// The text is fixed and holds neither the path nor errno.
[[noreturn]] void fail(const char *detail)
{
    throw PlatformException(PlatformException::Kind::PlatformError, QString::fromLatin1(detail));
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// Closes on every way out, so a failed write never leaks the descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    // Gives up ownership: the destructor then sees -1 and closes nothing.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

#ifndef O_CLOEXEC
// Zero adds nothing when or-ed into the open flags, so the calls below compile unchanged where the
// platform lacks the flag.
constexpr int O_CLOEXEC = 0;
#endif
#ifndef O_NOFOLLOW
constexpr int O_NOFOLLOW = 0;
#endif

} // namespace

void PrivateFiles::createMissingDirectories(const QString &path)
{
#ifdef Q_OS_WIN
    if (!QDir().mkpath(path))
        fail("A private folder could not be created.");
#else
    // From the deepest folder that is there down to the path, so that each
    // one made gets its mode at creation and nobody may enter meanwhile.
    QStringList missing;
    QString current = QDir::cleanPath(QDir(path).absolutePath());
    for (;;) {
        struct stat status {};
        // lstat does not follow links, so even a dangling link counts as present and ends the
        // climb.
        if (::lstat(nativePath(current).constData(), &status) == 0)
            break;
        if (errno != ENOENT)
            fail("A private folder could not be inspected.");
        // Prepending puts parents first: with only /a present, /a/b/c gives /a/b, then /a/b/c.
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        // The root is its own parent; without this the loop would not end.
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString &folder : std::as_const(missing)) {
        // EEXIST is accepted because another process may have made the folder since the lstat.
        if (::mkdir(nativePath(folder).constData(), 0700) != 0 && errno != EEXIST)
            fail("A private folder could not be created.");
    }
#endif
}

void PrivateFiles::ensureDirectory(const QString &path)
{
    createMissingDirectories(path);
#ifndef Q_OS_WIN
    // Through a descriptor opened without following a link, so that what is
    // checked is what gets its mode changed.
    const QByteArray native = nativePath(QDir::cleanPath(QDir(path).absolutePath()));
    Descriptor folder(retryOnInterrupt(
        [&] { return ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (folder.get() < 0)
        fail("A private folder is not a plain folder.");
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0)
        fail("A private folder could not be inspected.");
    // Ownership is settled before the mode is touched, so another user's folder is refused even
    // when its mode is already 0700.
    if (status.st_uid != ::geteuid())
        fail("A private folder belongs to another user.");
    // The mask includes the set-id and sticky bits, so 01700 counts as wrong too; a folder already
    // at 0700 is left alone.
    if ((status.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
        fail("A private folder could not be made private.");
#endif
}

void PrivateFiles::restrictFile(const QString &path)
{
#ifndef Q_OS_WIN
    Descriptor file(retryOnInterrupt([&] {
        // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, which S_ISREG
        // then refuses.
        return ::open(nativePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }));
    if (file.get() < 0) {
        // A file that does not exist yet has nothing to restrict, so this is no error.
        if (errno == ENOENT)
            return;
        fail("A private file could not be opened.");
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        fail("A private file is not a plain file.");
    if (status.st_uid != ::geteuid())
        fail("A private file belongs to another user.");
    if ((status.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0)
        fail("A private file could not be made private.");
#else
    Q_UNUSED(path);
#endif
}

PrivateFiles::Creation PrivateFiles::createExclusive(const QString &path)
{
    const QByteArray native = nativePath(path);
    // O_EXCL makes the check and the creation one step, and a link under that name counts as
    // taken. The mode applies from the start, so the file is never open to others.
    const int fd = retryOnInterrupt(
        [&] { return ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
    if (fd < 0) {
        if (errno == EEXIST)
            return Creation::NameTaken;
        fail("A new private file could not be created.");
    }
    Descriptor descriptor(fd);
    // Released before closing, so the destructor cannot close the same number again; closed by
    // hand because the destructor would drop an error.
    if (::close(descriptor.release()) != 0)
        fail("A new private file could not be closed.");
    return Creation::Created;
}

void PrivateFiles::writeAll(const QString &path, QByteArrayView bytes)
{
    const QByteArray native = nativePath(path);
    // Neither creates nor truncates: the file must exist and should be empty, as createExclusive
    // leaves it.
    Descriptor descriptor(
        retryOnInterrupt([&] { return ::open(native.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (descriptor.get() < 0)
        fail("A private file could not be opened for writing.");
    const char *cursor = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may take only part: of 10 bytes it may accept 4, and the next round offers the
        // other 6.
        const ssize_t written =
            retryOnInterrupt([&] { return ::write(descriptor.get(), cursor, static_cast<size_t>(left)); });
        if (written < 0)
            fail("A private file could not be written.");
        cursor += written;
        left -= written;
    }
    // Flushed before the caller can rename the file into place, so the new name does not come to
    // stand for unwritten contents.
    if (retryOnInterrupt([&] { return ::fsync(descriptor.get()); }) != 0)
        fail("A private file could not be flushed.");
    if (::close(descriptor.release()) != 0)
        fail("A private file could not be closed.");
}

void PrivateFiles::readAll(const QString &path,
                           const std::function<std::span<unsigned char>(qsizetype)> &allocate)
{
    const QByteArray native = nativePath(path);
    Descriptor descriptor(
        retryOnInterrupt([&] { return ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (descriptor.get() < 0)
        fail("A private file could not be opened for reading.");
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode))
        fail("A private file could not be inspected.");
    // The caller supplies the memory, and the bytes are read straight into it with no copy kept
    // here. The span must match the file size exactly; an empty file asks for 0 and skips the
    // loop.
    const std::span<unsigned char> buffer = allocate(static_cast<qsizetype>(status.st_size));
    if (static_cast<off_t>(buffer.size()) != status.st_size)
        fail("No room was given for a private file.");
    qsizetype done = 0;
    while (done < static_cast<qsizetype>(buffer.size())) {
        const ssize_t got = retryOnInterrupt([&] {
            return ::read(descriptor.get(), buffer.data() + done, buffer.size() - static_cast<size_t>(done));
        });
        if (got < 0)
            fail("A private file could not be read.");
        // End of file before the buffer is full means the file shrank after fstat; the buffer may
        // then be partly filled when this throws.
        if (got == 0)
            fail("A private file changed while it was read.");
        done += got;
    }
}

void PrivateFiles::commitByRename(const QString &from, const QString &to)
{
    // On POSIX an existing target is replaced in one step, provided both paths are on the same
    // file system.
    if (std::rename(nativePath(from).constData(), nativePath(to).constData()) != 0)
        fail("The file could not be moved into place.");
}

// The result is ignored, so a file already gone is fine and cleanup cannot hide an earlier error.
void PrivateFiles::removeQuietly(const QString &path)
{
    ::unlink(nativePath(path).constData());
}

} // namespace np
