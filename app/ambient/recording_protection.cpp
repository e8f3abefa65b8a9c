#include "app/ambient/recording_protection.h"

#include "app/ambient/recording_cipher.h"
#include "app/ambient/recording_file_exception.h"
#include "app/ambient/recording_file_system.h"
#include "app/ambient/recording_vault.h"
#include "foundation/aes_gcm.h"
#include "foundation/one_shot.h"
#include "foundation/secure_random.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>
#include <exception>
#include <span>

namespace np {

namespace {

const QString kPathUnavailable = QStringLiteral("Recording path unavailable");
const QString kFileNotFound = QStringLiteral("Recording file not found");
const QString kIncomplete = QStringLiteral("Recording protection is incomplete");
const QString kEncSuffix = QStringLiteral(".enc");
const QRegularExpression kPlainName(QStringLiteral("\\Arecording_[0-9]{13,17}\\.wav\\z"));

using recording_files::Descriptor;

} // namespace

QCoro::Task<QString> protectRecording(RecordingVault &vault, QString path)
{
    if (path.isEmpty())
        throw RecordingFileException(kPathUnavailable);
    if (path.endsWith(kEncSuffix))
        co_return path;
    Descriptor plain = recording_files::openPlainForReading(path);
    if (!plain.isOpen())
        throw RecordingFileException(kFileNotFound);
    co_await vault.ensureKey();

    const QString target = path + kEncSuffix;
    Descriptor sealed = recording_files::createPrivateForWriting(target);
    // The tag is known only at the end; its slot is written as zeros now and
    // filled in once the last chunk has gone through.
    std::array<unsigned char, RecordingCipher::HeaderSize> header{};
    header[0] = static_cast<unsigned char>(RecordingCipher::FormatVersion);
    fillSecureRandom(header.data() + RecordingCipher::NonceOffset, AesGcm::NonceSize);
    recording_files::writeAll(sealed, header.data(), qsizetype(header.size()));

    AesGcm::Stream cipher(AesGcm::Stream::Direction::Encrypt, vault.key(),
                          QByteArrayView(header.data() + RecordingCipher::NonceOffset, AesGcm::NonceSize));
    SecureBuffer chunk(kProtectionChunkSize);
    qint64 written = RecordingCipher::HeaderSize;
    for (;;) {
        const qsizetype filled = recording_files::readUpTo(plain, chunk.data(), chunk.size());
        if (filled == 0)
            break;
        cipher.update(std::span<unsigned char>(chunk.data(), size_t(filled)));
        recording_files::writeAll(sealed, chunk.data(), filled);
        // The disk writes while the next chunks are encrypted.
        recording_files::startWriteBack(sealed, written, filled);
        written += filled;
        if (filled < chunk.size())
            break;
        // No worker threads here: a turn of the event loop between chunks
        // keeps the window answering during a recording of hundreds of MiB.
        co_await laterTurn();
    }
    std::array<unsigned char, AesGcm::TagSize> tag{};
    cipher.finishEncrypt(tag);
    recording_files::writeAt(sealed, RecordingCipher::TagOffset, tag.data(), qsizetype(tag.size()));
    recording_files::flushToDisk(sealed);
    sealed.close();
    plain.close();

    // The plain audio goes only once its protected copy is on the disk.
    if (!recording_files::removeFile(path))
        throw RecordingFileException(kIncomplete);
    recording_files::flushDirectory(QFileInfo(path).absolutePath());
    co_return target;
}

bool isPlainRecordingName(const QString &name)
{
    return kPlainName.match(name).hasMatch();
}

QStringList leftoverPlainRecordings(const QString &recordingsRoot)
{
    QStringList found;
    if (recording_files::entryType(recordingsRoot) != recording_files::EntryType::Directory)
        return found;
    // Without following links: a link planted in the folder must not lead
    // the sweep to encrypt (and delete) files elsewhere.
    QDirIterator entries(recordingsRoot, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (isPlainRecordingName(entries.fileName())
            && recording_files::entryType(path) == recording_files::EntryType::RegularFile)
            found << path;
    }
    found.sort();
    return found;
}

void narrowRecordingPermissions(const QString &recordingsRoot)
{
    using recording_files::EntryType;
    // Best effort: an entry that cannot be narrowed (another owner's, gone
    // meanwhile) must not keep this run from recording; the files' content
    // is what the encryption protects.
    const auto narrow = [](const QString &path) {
        try {
            const EntryType type = recording_files::entryType(path);
            if (type == EntryType::Directory)
                recording_files::narrowPermissions(path, true);
            else if (type == EntryType::RegularFile && path.endsWith(QLatin1String(".wav.enc")))
                recording_files::narrowPermissions(path, false);
        } catch (const std::exception &) {
        }
    };
    if (recording_files::entryType(recordingsRoot) != EntryType::Directory)
        return;
    narrow(recordingsRoot);
    QDirIterator entries(recordingsRoot,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        narrow(entries.next());
}

} // namespace np
