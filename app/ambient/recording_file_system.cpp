/*
 * Wraps the POSIX file calls for recordings, turning most failures into an exception with a fixed
 * sentence; openPlainForReading and removeFile also report failure through their results. Files
 * are opened without following a link at the last step, and the open functions then check the type
 * on the descriptor itself, so the check and the later reads or writes concern the same file. To
 * make a new file durable, write it, call flushToDisk, close it, and then call flushDirectory on
 * its folder.
 */
#include "app/ambient/recording_file_system.h"

#include "app/ambient/recording_file_exception.h"
#include "platform/retry_on_interrupt.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace np::recording_files {

namespace {

#ifndef O_CLOEXEC
// Zero adds nothing when combined with the other open flags, so the calls below need no platform
// branches.
constexpr int O_CLOEXEC = 0;
#endif

[[noreturn]] void fail(const char *sentence)
{
    throw RecordingFileException(QString::fromLatin1(sentence));
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Assembled by shifts, so the result does not depend on the host's byte order: 10 00 00 00 in hex
// gives 16. Each byte is widened first, as a high byte shifted by 24 would not fit a signed int.
quint32 littleEndian32(const unsigned char *bytes)
{
    return quint32(bytes[0]) | (quint32(bytes[1]) << 8) | (quint32(bytes[2]) << 16)
           | (quint32(bytes[3]) << 24);
}

void putLittleEndian32(unsigned char *bytes, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

// WAV size fields have 32 bits, so a longer file gets the largest value instead of a wrapped,
// small one. Both callers pass sizes that are not negative.
quint32 clampedSize(qint64 size)
{
    return size > qint64(UINT32_MAX) ? UINT32_MAX : quint32(size);
}

// Makes a single read that leaves the file position alone and may return fewer bytes than asked,
// so callers compare the count with the size they need.
qsizetype readAt(const Descriptor &file, qint64 offset, unsigned char *data, qsizetype size)
{
    const ssize_t read =
        retryOnInterrupt([&] { return ::pread(file.get(), data, size_t(size), off_t(offset)); });
    if (read < 0)
        fail("Recording file could not be read");
    return qsizetype(read);
}

} // namespace

EntryType entryType(const QString &path)
{
    struct stat status {};
    if (::lstat(native(path).constData(), &status) != 0) {
        // ENOTDIR means that a parent in the path is not a folder, so nothing can exist under it.
        if (errno == ENOENT || errno == ENOTDIR)
            return EntryType::Missing;
        fail("Recording folder could not be inspected");
    }
    if (S_ISDIR(status.st_mode))
        return EntryType::Directory;
    if (S_ISREG(status.st_mode))
        return EntryType::RegularFile;
    return EntryType::Other;
}

void ensurePrivateDirectory(const QString &path)
{
    const QByteArray name = native(path);
    // Creating first and inspecting only on EEXIST leaves no gap between a check and the creation.
    // EEXIST is also reported for a plain file or a link, hence the type check that follows.
    if (::mkdir(name.constData(), 0700) == 0)
        return;
    if (errno != EEXIST)
        fail("Recording folder could not be created");
    if (entryType(path) != EntryType::Directory)
        fail("Recording folder is not a private folder");
    narrowPermissions(path, true);
}

void narrowPermissions(const QString &path, bool directory)
{
    // Through a descriptor opened without following a link, so a link
    // swapped in meanwhile is never what gets its permissions changed.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (directory ? O_DIRECTORY : 0);
    Descriptor entry(retryOnInterrupt([&] { return ::open(native(path).constData(), flags); }));
    if (!entry.isOpen())
        fail("Recording permissions could not be narrowed");
    if (::fchmod(entry.get(), directory ? 0700 : 0600) != 0)
        fail("Recording permissions could not be narrowed");
}

// With a 16-byte fmt chunk and 1000 bytes of audio, the length is 1044: the RIFF size becomes
// 1036, the walk goes from offset 12 to 36, and the data size becomes 1044 - 36 - 8 = 1000.
// Without a data chunk only the RIFF size changes.
void repairWavSizes(const QString &path)
{
    Descriptor file(
        retryOnInterrupt([&] { return ::open(native(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC); }));
    if (!file.isOpen())
        fail("Recording file not found");
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        fail("Recording file not found");
    const qint64 length = status.st_size;
    unsigned char riff[12];
    if (length < qint64(sizeof(riff)) || readAt(file, 0, riff, sizeof(riff)) != qsizetype(sizeof(riff))
        || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return;
    unsigned char size[4];
    putLittleEndian32(size, clampedSize(length - 8));
    writeAt(file, 4, size, sizeof(size));
    // Walks the chunks to the audio: a recorder may write others (fmt, LIST)
    // first, and only their own sizes say where the next one begins.
    for (qint64 offset = 12; offset + 8 <= length;) {
        unsigned char chunk[8];
        if (readAt(file, offset, chunk, sizeof(chunk)) != qsizetype(sizeof(chunk)))
            return;
        // The stored data size is ignored: everything from here to the end of the file counts as
        // audio.
        if (std::memcmp(chunk, "data", 4) == 0) {
            putLittleEndian32(size, clampedSize(length - offset - 8));
            writeAt(file, offset + 4, size, sizeof(size));
            return;
        }
        // Chunks start on even offsets, so a body of 5 bytes advances by 8 + 5 + 1 = 14. The
        // 64-bit sum cannot wrap on a huge stored size, and each step moves at least 8 bytes, so
        // the walk ends.
        const qint64 body = littleEndian32(chunk + 4);
        offset += 8 + body + (body & 1);
    }
}

// A close failure goes unreported here, since a destructor must not throw; a writer that needs to
// know calls close() first.
Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Descriptor::Descriptor(Descriptor &&other) noexcept
    : m_fd(other.m_fd)
{
    // The source gives up the descriptor, so it is closed once and not by both objects.
    other.m_fd = -1;
}

Descriptor &Descriptor::operator=(Descriptor &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void Descriptor::close()
{
    const int fd = m_fd;
    // Cleared before the close, so that when fail() throws, the destructor does not close the same
    // number again; by then it could belong to another file.
    m_fd = -1;
    if (fd >= 0 && ::close(fd) != 0)
        fail("Recording file could not be written");
}

Descriptor openPlainForReading(const QString &path)
{
    Descriptor file(retryOnInterrupt(
        [&] { return ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!file.isOpen())
        return {};
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    return file;
}

Descriptor createPrivateForWriting(const QString &path)
{
    Descriptor file(retryOnInterrupt([&] {
        return ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (!file.isOpen())
        fail("Recording file could not be written");
    // A file left from an interrupted run keeps its old mode through O_CREAT.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || ::fchmod(file.get(), 0600) != 0)
        fail("Recording file could not be written");
    return file;
}

// One read may return less than asked before the end, so the loop continues until a read returns
// zero.
qsizetype readUpTo(const Descriptor &file, unsigned char *data, qsizetype size)
{
    qsizetype filled = 0;
    while (filled < size) {
        const ssize_t read =
            retryOnInterrupt([&] { return ::read(file.get(), data + filled, size_t(size - filled)); });
        if (read < 0)
            fail("Recording file could not be read");
        if (read == 0)
            break;
        filled += read;
    }
    return filled;
}

void writeAll(const Descriptor &file, const unsigned char *data, qsizetype size)
{
    qsizetype written = 0;
    while (written < size) {
        const ssize_t wrote =
            retryOnInterrupt([&] { return ::write(file.get(), data + written, size_t(size - written)); });
        // Zero counts as a failure too, as a write that makes no progress would keep the loop
        // running forever.
        if (wrote <= 0)
            fail("Recording file could not be written");
        written += wrote;
    }
}

// Leaves the file position alone, so a size field can be filled in without disturbing sequential
// writes.
void writeAt(const Descriptor &file, qint64 offset, const unsigned char *data, qsizetype size)
{
    qsizetype written = 0;
    while (written < size) {
        const ssize_t wrote = retryOnInterrupt([&] {
            return ::pwrite(file.get(), data + written, size_t(size - written), off_t(offset + written));
        });
        if (wrote <= 0)
            fail("Recording file could not be written");
        written += wrote;
    }
}

void flushToDisk(const Descriptor &file)
{
    if (retryOnInterrupt([&] { return ::fsync(file.get()); }) != 0)
        fail("Recording file could not be written");
}

void startWriteBack(const Descriptor &file, qint64 offset, qsizetype size)
{
#ifdef Q_OS_LINUX
    // Only a hint: the flush at the end is what makes the file durable.
    ::sync_file_range(file.get(), off_t(offset), off_t(size), SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(file);
    Q_UNUSED(offset);
    Q_UNUSED(size);
#endif
}

// A file's name is an entry of its folder, and flushing the file alone does not guarantee that
// this entry reaches the disk.
void flushDirectory(const QString &path)
{
    Descriptor folder(retryOnInterrupt(
        [&] { return ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!folder.isOpen() || retryOnInterrupt([&] { return ::fsync(folder.get()); }) != 0)
        fail("Recording folder could not be written");
}

// A link is removed itself, not its target. The final look at the path can still raise when the
// entry cannot be inspected.
bool removeFile(const QString &path)
{
    const QByteArray name = native(path);
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return false;
    return entryType(path) == EntryType::Missing;
}

} // namespace np::recording_files
