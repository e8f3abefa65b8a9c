#pragma once

#include "foundation/installed.h"
#include "foundation/provider.h"
#include "foundation/secure_buffer.h"
#include "foundation/serial_queue.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <stdexcept>

namespace np {

class PreferenceStore;
class SecureKeyValueStore;

// A caller passed an unusable argument; `name` is the argument's name.
class CacheArgumentException : public std::invalid_argument {
public:
    CacheArgumentException(QString name, QString message);
    QString name() const { return m_name; }
    QString message() const { return m_message; }

private:
    QString m_name;
    QString m_message;
};

// The process-wide owner behind LocalCacheCipher and the cache services: the
// installation's hashing key (read or created once) and the preference store
// the caches live in. The shell creates it through its provider and installs
// it; a test installs its own.
class LocalCaches : public Installed<LocalCaches> {
public:
    static constexpr const char *KeyEntry = "local_cache_aes256_key_v1";

    LocalCaches(SecureKeyValueStore &secrets, PreferenceStore &preferences);
    ~LocalCaches();
    LocalCaches(const LocalCaches &) = delete;
    LocalCaches &operator=(const LocalCaches &) = delete;

    // Overlapping first uses wait for one flight: two keys made at once
    // would leave hashes that no later run can reproduce.
    QCoro::Task<void> ensureKey();
    const SecureBuffer &key() const { return m_key; }
    PreferenceStore &preferences() { return m_preferences; }

    bool offlineReady = false;
    bool transcriptReady = false;

private:
    QCoro::Task<void> loadKey();

    SecureKeyValueStore &m_secrets;
    PreferenceStore &m_preferences;
    SecureBuffer m_key;
    SerialQueue m_keyFlight;
};

extern const Provider<LocalCaches> localCachesProvider;

class LocalCacheCipher {
public:
    LocalCacheCipher() = delete;
    // CacheArgumentException "identifier" for an empty (trimmed) identifier.
    static QCoro::Task<QString> hashIdentifier(QString identifier, QString domain);
};

class OfflineCacheService {
public:
    static constexpr const char *Prefix = "patient_portal_cache_";
    static constexpr const char *Domain = "offline_cache_patient";
    static constexpr const char *RestrictedEntry = "patient_portal_restricted_patient_ids";
    static constexpr const char *MarkerEntry = "patient_portal_cache_key_version";

    OfflineCacheService() = delete;
    struct Parsed {
        QString scope;
        QString dataType;
    };
    static std::optional<Parsed> parseKey(const QString &key);

    static QCoro::Task<void> initialize();
    // The stored ids are hashed scopes: the list never names a patient.
    static QCoro::Task<QSet<QString>> getRestrictedPatientIds();
    static QCoro::Task<void> setRestrictedPatientIds(QSet<QString> ids);
    static QCoro::Task<void> clearPatientCache(QString patientId);
    static QCoro::Task<void> clearAllCache();
};

class TranscriptCacheService {
public:
    static constexpr const char *Prefix = "transcript_cache_";
    static constexpr const char *Domain = "transcript_cache_encounter";
    static constexpr const char *MarkerEntry = "transcript_cache_key_version";

    TranscriptCacheService() = delete;
    static std::optional<OfflineCacheService::Parsed> parseKey(const QString &key);

    static QCoro::Task<void> initialize();
    static QCoro::Task<void> clearAllCache();
};

} // namespace np
