#pragma once

#include "foundation/secure_buffer.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <memory>

namespace np {

// The plain bytes of a recording file: decrypted when the path ends in
// ".enc" (in any case), else the file as it is.
QCoro::Task<QByteArray> loadProtectedUploadBytes(QString path);

// The same bytes as a stream, for an upload that must not hold the whole
// recording: an ".enc" file gives a ProtectedRecordingReader, any other path
// its file opened for reading.
QCoro::Task<std::unique_ptr<QIODevice>> openProtectedUploadStream(QString path);

// Reads an encrypted recording as its plain bytes, decrypting chunk by chunk.
// Random access is limited to rewinding (reset() or seek(0)): each pass starts
// the GCM computation again. The tag is checked when a pass reaches the end,
// before its last chunk is handed out, so a reader of an altered file gets an
// error (read() returns -1) instead of the final bytes.
class ProtectedRecordingReader : public QIODevice {
    Q_OBJECT
public:
    static constexpr qsizetype ChunkSize = 256 * 1024;

    // Opens the file read-only and checks the header; the device key must be
    // held (RecordingCipher::ensureKey). FormatException on a malformed header.
    static QCoro::Task<std::unique_ptr<ProtectedRecordingReader>> open(QString path);
    ~ProtectedRecordingReader() override;

    bool isSequential() const override { return false; }
    // The plain length (the file's length less the 29-byte header).
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool reset() override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

    // A pass found the file shorter than its header promised, unreadable, or
    // not as it was sealed. Rewinding starts a new pass but never clears it:
    // such a file cannot give back what was captured, and a reader that
    // stopped half way tells the recording's fault from a connection's.
    bool foundDamage() const { return m_damaged; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    ProtectedRecordingReader(QString path, QByteArray nonce, QByteArray tag, qint64 plainSize);
    bool restart();
    bool fill();
    // The plain bytes of the chunk go; an empty one of the same size takes its place.
    void wipeChunk();

    struct Pass;
    QFile m_file;
    QByteArray m_nonce;
    QByteArray m_tag;
    qint64 m_plainSize;
    std::unique_ptr<Pass> m_pass;
    SecureBuffer m_chunk;
    qsizetype m_chunkFill = 0;
    qsizetype m_chunkRead = 0;
    qint64 m_decrypted = 0;
    bool m_failed = false;
    bool m_damaged = false;
};

} // namespace np
