#pragma once

#include "foundation/installed.h"
#include "foundation/provider.h"
#include "foundation/secure_buffer.h"
#include "foundation/serial_queue.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace np {

class SecureKeyValueStore;

// The process-wide state behind RecordingCipher and RecordingStorageService:
// the device key (held once, in a wiped buffer), the recordings folder and the
// one crash sweep of this run. The shell creates it through its provider and
// installs it; a test installs its own.
class RecordingVault : public Installed<RecordingVault> {
public:
    static constexpr const char *KeyEntry = "recording_aes256_key_v1";

    // `recordingsRoot` resolves the recordings folder on demand (the
    // application-support directory may have to be created first).
    RecordingVault(SecureKeyValueStore &store, std::function<QString()> recordingsRoot);
    ~RecordingVault();
    RecordingVault(const RecordingVault &) = delete;
    RecordingVault &operator=(const RecordingVault &) = delete;

    QString recordingsRoot() const;

    // Reads or creates the key. Callers that arrive while a read is under
    // way wait for that same read. A stored value that is not a 32-byte
    // base64 key is replaced only while no encrypted recording exists;
    // otherwise CanonicalWorkspaceException 422 "AMBIENT_CAPTURE_UNAVAILABLE".
    QCoro::Task<void> ensureKey();
    // The held key; empty until ensureKey() has finished.
    const SecureBuffer &key() const { return m_key; }

    // The crash sweep: the first caller runs it, callers that arrive
    // meanwhile wait for its end, later ones return at once. A run that
    // failed is tried again by the next caller.
    QCoro::Task<void> protectLeftoverRecordings();

private:
    QCoro::Task<void> loadKey();
    QCoro::Task<void> runSweep();

    SecureKeyValueStore &m_store;
    std::function<QString()> m_recordingsRoot;
    SecureBuffer m_key;
    SerialQueue m_keyFlight;
    SerialQueue m_sweepFlight;
    bool m_swept = false;
};

// The application's vault, over the host's secure store and application-support directory.
extern const Provider<RecordingVault> recordingVaultProvider;

} // namespace np
