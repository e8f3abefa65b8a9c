/*
 * Writes PCM samples to a new WAV file in three stages: open creates it and writes the header,
 * append adds samples and counts their bytes in m_dataBytes, and finish goes back to fill in the
 * sizes from that count. Failures are thrown as PlatformException, except from the destructor,
 * which finishes a file left open and drops the error.
 */
#include "platform/wav_file_writer.h"

#include "platform/platform_exception.h"
#include "platform/private_files.h"

#include <QtEndian>

#include <algorithm>
#include <limits>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace np {

namespace {

[[noreturn]] void fail(const char *detail)
{
    throw PlatformException(PlatformException::Kind::PlatformError, QString::fromLatin1(detail));
}

void putLe32(QByteArray &bytes, qsizetype at, quint32 value)
{
    qToLittleEndian<quint32>(value, bytes.data() + at);
}

void putLe16(QByteArray &bytes, qsizetype at, quint16 value)
{
    qToLittleEndian<quint16>(value, bytes.data() + at);
}

// Holds a size at 0 or 4294967295 where a plain cast would wrap to an unrelated number.
quint32 capped(qint64 value)
{
    return static_cast<quint32>(std::clamp<qint64>(value, 0, std::numeric_limits<quint32>::max()));
}

} // namespace

WavFileWriter::~WavFileWriter()
{
    // Destructors are noexcept by default, so an exception leaving this one would end the process.
    try {
        finish();
    } catch (...) {
        // The recorder reports failures from its own stop; a destructor only tidies up.
    }
}

QByteArray WavFileWriter::header(int sampleRate, int channels, int bitsPerSample, qint64 dataBytes)
{
    QByteArray bytes(headerSize, '\0');
    // Bytes for one sample of every channel: 2 channels of 16 bits give 4, which at 48000 Hz makes
    // 192000 bytes per second.
    const int blockAlign = channels * bitsPerSample / 8;
    bytes.replace(0, 4, "RIFF");
    // The RIFF size leaves out the first 8 bytes: 1000 bytes of samples give 1036.
    putLe32(bytes, 4, capped(dataBytes + headerSize - 8));
    bytes.replace(8, 4, "WAVE");
    bytes.replace(12, 4, "fmt ");
    // Length of the format fields that follow, offsets 20 to 35.
    putLe32(bytes, 16, 16);
    putLe16(bytes, 20, 1); // integer PCM
    putLe16(bytes, 22, static_cast<quint16>(channels));
    putLe32(bytes, 24, static_cast<quint32>(sampleRate));
    putLe32(bytes, 28, static_cast<quint32>(sampleRate * blockAlign));
    putLe16(bytes, 32, static_cast<quint16>(blockAlign));
    putLe16(bytes, 34, static_cast<quint16>(bitsPerSample));
    bytes.replace(36, 4, "data");
    putLe32(bytes, 40, capped(dataBytes));
    return bytes;
}

void WavFileWriter::open(const QString &path, int sampleRate, int channels, int bitsPerSample)
{
    if (m_file.isOpen())
        fail("The recording file is already open.");
    if (PrivateFiles::createExclusive(path) != PrivateFiles::Creation::Created)
        fail("The recording file exists already.");
    // The file exists by now, so opening it keeps the permissions it was created with.
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadWrite))
        fail("The recording file could not be opened.");
    m_dataBytes = 0;
    // For no data the header would still carry a RIFF size of 36, hence the separate zeroing
    // below.
    QByteArray start = header(sampleRate, channels, bitsPerSample, 0);
    // Zero sizes until the end: a reader of a crashed recording takes them from its length.
    putLe32(start, 4, 0);
    if (m_file.write(start) != start.size())
        fail("The recording file could not be written.");
}

void WavFileWriter::append(QByteArrayView pcm)
{
    if (!m_file.isOpen() || pcm.isEmpty())
        return;
    if (m_file.write(pcm.data(), pcm.size()) != pcm.size())
        fail("The recording file could not be written.");
    // Counted only after a complete write, so a failed append adds nothing to the sizes finish
    // records.
    m_dataBytes += pcm.size();
}

void WavFileWriter::finish()
{
    if (!m_file.isOpen())
        return;
    QByteArray sizes(4, '\0');
    // The first failure skips the remaining steps through the && chain, but the file is still
    // closed below.
    bool written = m_file.seek(4);
    putLe32(sizes, 0, capped(m_dataBytes + headerSize - 8));
    written = written && m_file.write(sizes) == 4 && m_file.seek(40);
    putLe32(sizes, 0, capped(m_dataBytes));
    written = written && m_file.write(sizes) == 4 && m_file.flush();
#ifndef Q_OS_WIN
    // flush only hands Qt's buffer to the system; fsync asks for the data to reach the disk, and
    // needs the handle while it is open.
    written = written && ::fsync(m_file.handle()) == 0;
#endif
    // Closed before the failure is thrown, so a later finish, such as the destructor's, finds
    // nothing to do.
    m_file.close();
    if (!written)
        fail("The recording file could not be completed.");
}

} // namespace np
