#pragma once

#include <QString>

namespace np {

// The file operations under the recordings folder, on descriptors, never
// following a symbolic link at the last step. Failures raise
// RecordingFileException with a fixed sentence.
namespace recording_files {

enum class EntryType { Missing, Directory, RegularFile, Other };

// The entry's own type (a link is Other, whatever it points at).
EntryType entryType(const QString &path);

// Creates the folder when missing, with 0700; an existing one must be a real
// folder (not a link) and is narrowed to 0700.
void ensurePrivateDirectory(const QString &path);

// Narrows an existing folder or plain file to its owner (0700, 0600).
void narrowPermissions(const QString &path, bool directory);

// Sets the RIFF size and the "data" chunk's size of a WAV file from its
// length, as a recorder that was cut off never wrote them. A file that is
// not RIFF/WAVE is left as it is.
void repairWavSizes(const QString &path);

// An open plain recording, read in order.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor();
    Descriptor(Descriptor &&other) noexcept;
    Descriptor &operator=(Descriptor &&other) noexcept;
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    void close(); // raises when the close reports a failure

private:
    int m_fd = -1;
};

// None (not open) when the path does not name a plain file.
Descriptor openPlainForReading(const QString &path);
// Created or truncated, 0600, never through a link.
Descriptor createPrivateForWriting(const QString &path);

// Fills up to `size` bytes; fewer only at the end of the file.
qsizetype readUpTo(const Descriptor &file, unsigned char *data, qsizetype size);
void writeAll(const Descriptor &file, const unsigned char *data, qsizetype size);
void writeAt(const Descriptor &file, qint64 offset, const unsigned char *data, qsizetype size);
void flushToDisk(const Descriptor &file);
// Asks the disk to start writing what was just written, without waiting, so
// that the final flush finds most of the file already on its way.
void startWriteBack(const Descriptor &file, qint64 offset, qsizetype size);
// Makes a change of the folder's entries (a new file, a removed one) durable.
void flushDirectory(const QString &path);
// True when the file is gone afterwards (removed now, or not there).
bool removeFile(const QString &path);

} // namespace recording_files
} // namespace np
