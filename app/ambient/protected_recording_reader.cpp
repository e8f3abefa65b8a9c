/*
 * Hands out the plain bytes of a recording, either whole in memory or as a seekable device that
 * decrypts in chunks. The streaming path starts in open(), which obtains the key and checks the
 * header before it builds the reader; from there QIODevice::read calls readData, which empties one
 * chunk and asks fill() for the next. restart() begins a decryption pass, and the file position,
 * the cipher state, the chunk and m_decrypted advance together through that pass. m_failed blocks
 * reading until the next restart, while m_damaged, once set, stays set.
 */
#include "app/ambient/protected_recording_reader.h"

#include "app/ambient/recording_cipher.h"
#include "app/ambient/recording_vault.h"
#include "foundation/aes_gcm.h"
#include "foundation/crypto_exception.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace np {

namespace {

const QString kUnreadable = QStringLiteral("Recording file could not be read");
const QString kAltered = QStringLiteral("Recording file failed its integrity check");

[[noreturn]] void unreadable()
{
    throw std::runtime_error(kUnreadable.toStdString());
}

bool isProtectedPath(const QString &path)
{
    return path.toLower().endsWith(QLatin1String(".enc"));
}

} // namespace

QCoro::Task<QByteArray> loadProtectedUploadBytes(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        unreadable();
    QByteArray bytes = file.readAll();
    file.close();
    if (!isProtectedPath(path))
        co_return bytes;
    co_return co_await RecordingCipher::decrypt(std::move(bytes));
}

QCoro::Task<std::unique_ptr<QIODevice>> openProtectedUploadStream(QString path)
{
    if (isProtectedPath(path)) {
        std::unique_ptr<QIODevice> reader = co_await ProtectedRecordingReader::open(path);
        co_return reader;
    }
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        unreadable();
    co_return file;
}

// The cipher state of one run over the file. It cannot step back, so restart() replaces this
// object instead of rewinding it.
struct ProtectedRecordingReader::Pass {
    AesGcm::Stream cipher;
};

QCoro::Task<std::unique_ptr<ProtectedRecordingReader>> ProtectedRecordingReader::open(QString path)
{
    // restart() takes the key synchronously and cannot wait for it, so the key has to be there
    // before the reader is built.
    co_await RecordingCipher::ensureKey();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        unreadable();
    const QByteArray header = file.read(RecordingCipher::HeaderSize);
    const qint64 total = file.size();
    file.close();
    // Passing this check means at least 29 bytes, so the plain size computed below cannot be
    // negative: a file of 1029 bytes gives 1000.
    RecordingCipher::checkHeader(header, total);
    std::unique_ptr<ProtectedRecordingReader> reader(new ProtectedRecordingReader(
        path, header.mid(RecordingCipher::NonceOffset, AesGcm::NonceSize),
        header.mid(RecordingCipher::TagOffset, AesGcm::TagSize), total - RecordingCipher::HeaderSize));
    if (!reader->m_file.open(QIODevice::ReadOnly))
        unreadable();
    // Unbuffered: the plain audio stays in the one chunk this reader wipes,
    // not in a second buffer inside QIODevice.
    reader->QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // An empty recording has no last chunk to hold back: its tag is checked here.
    if (!reader->restart())
        throw CryptoException(CryptoException::Reason::AuthenticationFailed);
    co_return reader;
}

ProtectedRecordingReader::ProtectedRecordingReader(QString path, QByteArray nonce, QByteArray tag,
                                                   qint64 plainSize)
    : m_file(path)
    , m_nonce(std::move(nonce))
    , m_tag(std::move(tag))
    , m_plainSize(plainSize)
    , m_chunk(ChunkSize)
{
}

ProtectedRecordingReader::~ProtectedRecordingReader() = default;

qint64 ProtectedRecordingReader::size() const
{
    return m_plainSize;
}

bool ProtectedRecordingReader::atEnd() const
{
    return pos() >= m_plainSize;
}

qint64 ProtectedRecordingReader::bytesAvailable() const
{
    return std::max<qint64>(0, m_plainSize - pos());
}

bool ProtectedRecordingReader::reset()
{
    return seek(0);
}

// From position 9000, seek(5000) restarts the pass, then reads and drops 4096 and 904 bytes. A
// forward seek can therefore fail on damaged data, and the position then stays where the last
// successful read ended.
bool ProtectedRecordingReader::seek(qint64 pos)
{
    if (!isOpen() || pos < 0 || pos > m_plainSize)
        return false;
    // GCM can only be followed from the start, so going back means a new
    // pass; going forward decrypts (and checks) what lies between.
    if (pos < this->pos() || m_failed) {
        if (!restart())
            return false;
        // restart() moves only the file and the cipher; the device's own position is set here,
        // once the new pass has begun.
        QIODevice::seek(0);
    }
    while (this->pos() < pos) {
        char skipped[4096];
        const qint64 read = QIODevice::read(skipped, std::min<qint64>(sizeof(skipped), pos - this->pos()));
        if (read <= 0)
            return false;
    }
    return true;
}

void ProtectedRecordingReader::wipeChunk()
{
    m_chunk.clear();
    m_chunk = SecureBuffer(ChunkSize);
}

bool ProtectedRecordingReader::restart()
{
    wipeChunk();
    // Equal fill and read marks mean a used-up chunk, so the next readData call goes to fill()
    // unless the recording is empty.
    m_chunkFill = 0;
    m_chunkRead = 0;
    m_decrypted = 0;
    m_failed = false;
    m_pass.reset();
    try {
        m_pass.reset(new Pass{
            AesGcm::Stream(AesGcm::Stream::Direction::Decrypt, RecordingVault::require().key(), m_nonce)});
    } catch (const std::exception &) {
        // No key to decrypt with: nothing is known yet about the file itself.
        setErrorString(kUnreadable);
        // m_damaged is left alone, so a missing key is not reported as damage to the file; a later
        // seek tries a new pass.
        m_failed = true;
        return false;
    }
    if (!m_file.seek(RecordingCipher::HeaderSize)) {
        setErrorString(kUnreadable);
        m_failed = m_damaged = true;
        return false;
    }
    if (m_plainSize == 0) {
        try {
            m_pass->cipher.finishDecrypt(m_tag);
        } catch (const std::exception &) {
            setErrorString(kAltered);
            m_failed = m_damaged = true;
            return false;
        }
    }
    return true;
}

bool ProtectedRecordingReader::fill()
{
    // 600,000 plain bytes arrive as chunks of 262,144, 262,144 and 75,712.
    const qsizetype wanted = qsizetype(std::min<qint64>(ChunkSize, m_plainSize - m_decrypted));
    qsizetype filled = 0;
    while (filled < wanted) {
        const qint64 read = m_file.read(reinterpret_cast<char *>(m_chunk.data()) + filled, wanted - filled);
        // The plain size came from the file's length at open, so an early end means the file has
        // become shorter since.
        if (read <= 0) {
            setErrorString(kUnreadable);
            m_failed = m_damaged = true;
            return false;
        }
        filled += qsizetype(read);
    }
    try {
        // Decrypts in place: the ciphertext just read is overwritten by its plain bytes.
        m_pass->cipher.update(std::span<unsigned char>(m_chunk.data(), size_t(filled)));
        m_decrypted += filled;
        // The last chunk is handed out only after the tag accepted the whole
        // pass: a reader of an altered file never gets its final bytes.
        if (m_decrypted == m_plainSize)
            m_pass->cipher.finishDecrypt(m_tag);
    } catch (const std::exception &) {
        wipeChunk();
        setErrorString(kAltered);
        m_failed = m_damaged = true;
        return false;
    }
    m_chunkFill = filled;
    m_chunkRead = 0;
    return true;
}

qint64 ProtectedRecordingReader::readData(char *data, qint64 maxSize)
{
    if (m_failed || !m_pass)
        return -1;
    qint64 delivered = 0;
    while (delivered < maxSize) {
        if (m_chunkRead == m_chunkFill) {
            if (m_decrypted == m_plainSize)
                break;
            // Bytes already copied are returned first; m_failed then makes the following call
            // return -1.
            if (!fill())
                return delivered > 0 ? delivered : -1;
        }
        const qint64 take = std::min<qint64>(maxSize - delivered, m_chunkFill - m_chunkRead);
        std::memcpy(data + delivered, m_chunk.data() + m_chunkRead, size_t(take));
        m_chunkRead += qsizetype(take);
        delivered += take;
    }
    return delivered;
}

qint64 ProtectedRecordingReader::writeData(const char *, qint64)
{
    return -1;
}

} // namespace np
