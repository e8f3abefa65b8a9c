#include "app/ambient/recording_vault.h"

#include "app/ambient/recording_file_system.h"
#include "app/ambient/recording_protection.h"
#include "app/net/canonical_workspace_exception.h"
#include "app/net/platform_services_provider.h"
#include "foundation/aes_gcm.h"
#include "platform/application_support_directory.h"
#include "platform/secure_key_value_store.h"

#include <QDir>
#include <QDirIterator>

#include <optional>
#include <utility>

namespace np {

namespace {

const QString kKeyEntry = QString::fromLatin1(RecordingVault::KeyEntry);
const QString kUnavailable = QStringLiteral("AMBIENT_CAPTURE_UNAVAILABLE");
const QString kProtectedSuffix = QStringLiteral(".wav.enc");

// Any encrypted recording, at any depth and under any name: each one would
// become unreadable if the key under it were replaced.
bool anyProtectedRecordingUnder(const QString &root)
{
    QDirIterator entries(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        if (entries.next().endsWith(kProtectedSuffix))
            return true;
    }
    return false;
}

} // namespace

RecordingVault::RecordingVault(SecureKeyValueStore &store, std::function<QString()> recordingsRoot)
    : m_store(store)
    , m_recordingsRoot(std::move(recordingsRoot))
{
}

RecordingVault::~RecordingVault() = default;

QString RecordingVault::recordingsRoot() const
{
    return m_recordingsRoot();
}

const Provider<RecordingVault> recordingVaultProvider([](Ref &ref) {
    // The host's services outlive the container and so this vault.
    const std::shared_ptr<PlatformServices> services = ref.read(platformServicesProvider);
    ApplicationSupportDirectory *support = services->applicationSupportDirectory.get();
    return std::make_shared<RecordingVault>(
        *services->secureStore, [support] { return support->path() + QStringLiteral("/recordings"); });
});

QCoro::Task<void> RecordingVault::ensureKey()
{
    if (!m_key.isEmpty())
        co_return;
    // Concurrent first uses queue behind one flight; the later ones find the
    // key it left. Two keys made at once would strand the first recording.
    auto flight = m_keyFlight.enqueue([this]() -> QCoro::Task<void> { return loadKey(); });
    co_await std::move(flight);
}

QCoro::Task<void> RecordingVault::loadKey()
{
    if (!m_key.isEmpty())
        co_return;
    const QString entry = kKeyEntry;
    const std::optional<QString> stored = co_await m_store.read(entry);
    if (stored.has_value()) {
        std::optional<SecureBuffer> key = AesGcm::keyFromBase64(*stored);
        if (key.has_value()) {
            m_key = std::move(*key);
            co_return;
        }
        // A damaged value may still be the key of recordings on this device
        // (a store that mangled it on the way out); replacing it would lose
        // them for good, so it is replaced only while nothing depends on it.
        if (anyProtectedRecordingUnder(recordingsRoot()))
            throw CanonicalWorkspaceException(422, kUnavailable);
    }
    SecureBuffer fresh = AesGcm::newKey();
    const QString text = AesGcm::keyToBase64(fresh);
    co_await m_store.write(entry, text);
    m_key = std::move(fresh);
}

QCoro::Task<void> RecordingVault::protectLeftoverRecordings()
{
    if (m_swept)
        co_return;
    auto run = m_sweepFlight.enqueue([this]() -> QCoro::Task<void> { return runSweep(); });
    co_await std::move(run);
}

QCoro::Task<void> RecordingVault::runSweep()
{
    if (m_swept)
        co_return;
    const QString root = recordingsRoot();
    const QStringList leftovers = leftoverPlainRecordings(root);
    for (const QString &plain : leftovers) {
        // A recorder cut off by the crash never wrote its final sizes; a
        // player trusts them, so they are set from what reached the disk.
        recording_files::repairWavSizes(plain);
        co_await protectRecording(*this, plain);
    }
    narrowRecordingPermissions(root);
    m_swept = true;
}

} // namespace np
