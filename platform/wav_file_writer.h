#pragma once

#include "platform/platform_export.h"

#include <QByteArrayView>
#include <QFile>
#include <QString>

namespace np {

// A PCM WAV file written as the signal arrives. The header goes first with
// both sizes zero, so a file cut short by a crash is still recognisably a
// WAV; finish() sets the sizes from what was written. The file is created
// new and readable by its owner only.
class NP_PLATFORM_EXPORT WavFileWriter {
public:
    static constexpr qint64 headerSize = 44;

    WavFileWriter() = default;
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter &) = delete;
    WavFileWriter &operator=(const WavFileWriter &) = delete;

    // Raises PlatformException when the file exists already or cannot be made.
    void open(const QString &path, int sampleRate, int channels, int bitsPerSample);
    void append(QByteArrayView pcm);
    // Sets the sizes, flushes to the disk and closes. Safe to call again.
    void finish();

    bool isOpen() const { return m_file.isOpen(); }
    qint64 dataBytes() const { return m_dataBytes; }

    // The 44-byte header for `dataBytes` of PCM; sizes beyond 32 bits are capped.
    static QByteArray header(int sampleRate, int channels, int bitsPerSample, qint64 dataBytes);

private:
    QFile m_file;
    qint64 m_dataBytes = 0;
};

} // namespace np
