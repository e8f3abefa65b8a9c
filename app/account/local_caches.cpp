/*
 * Replaces ids in cache keys with a keyed hash and removes cached entries again. The hashing key
 * is loaded or made once by LocalCaches, which must be installed first, since the services reach
 * it through require(). Each cache's initialize moves old keys with clear ids to hashed ones and
 * then writes a marker; the offline cache also evicts its restricted patients. Clearing one
 * patient means hashing the id and removing the keys that begin with that scope, while clearing a
 * whole cache needs only its prefix.
 */
#include "app/account/local_caches.h"

#include "app/net/platform_services_provider.h"
#include "foundation/aes_gcm.h"
#include "foundation/debug_print.h"
#include "foundation/digest.h"
#include "foundation/error_scope.h"
#include "foundation/format_exception.h"
#include "platform/preference_store.h"
#include "platform/secure_key_value_store.h"

#include <QStringList>

#include <algorithm>
#include <exception>
#include <optional>

namespace np {

namespace {

const QString kKeyEntry = QString::fromLatin1(LocalCaches::KeyEntry);
// An id that begins with this counts as already hashed and is not hashed again, so a raw id must
// not start with it.
const QString kHashedPrefix = QStringLiteral("h_");
// Migration runs while the stored marker differs from this text; another value here would make
// each installation scan its keys again.
const QString kMigrated = QStringLiteral("v2_hmac");
const QString kEmptyMessage = QStringLiteral("Must not be empty.");
const QString kIdentifierName = QStringLiteral("identifier");
const QString kPatientIdName = QStringLiteral("patientId");
const QString kBadKey = QStringLiteral("The stored cache key is not valid base64.");
const QString kOfflinePrefix = QString::fromLatin1(OfflineCacheService::Prefix);
const QString kOfflineDomain = QString::fromLatin1(OfflineCacheService::Domain);
const QString kOfflineMarker = QString::fromLatin1(OfflineCacheService::MarkerEntry);
const QString kRestricted = QString::fromLatin1(OfflineCacheService::RestrictedEntry);
const QString kTranscriptPrefix = QString::fromLatin1(TranscriptCacheService::Prefix);
const QString kTranscriptDomain = QString::fromLatin1(TranscriptCacheService::Domain);
const QString kTranscriptMarker = QString::fromLatin1(TranscriptCacheService::MarkerEntry);
const QStringList kTranscriptTypes = {
    QStringLiteral("narrative_sections"), QStringLiteral("narrative_full"), QStringLiteral("routed_concepts"),
    QStringLiteral("concept_decisions"),  QStringLiteral("transcripts"),    QStringLiteral("draft"),
};

std::string toStd(const QString &text)
{
    return text.toStdString();
}

// The domain is part of the hashed text, as in "offline_cache_patient:42", so one id gives
// different hashes in the two caches. The 32-byte digest becomes 43 URL-safe characters once its
// single padding sign is dropped, and '_' can be among them.
QString keyedHash(const SecureBuffer &key, const QString &domain, const QString &trimmed)
{
    const QByteArray message = (domain + QLatin1Char(':') + trimmed).toUtf8();
    return QString::fromLatin1(
        hmacSha256(key, message).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The scope of a trimmed, non-empty id: an id already hashed is kept, so a
// list of scopes can be fed back through the same path.
QString scopeOf(const SecureBuffer &key, const QString &domain, const QString &trimmed)
{
    if (trimmed.startsWith(kHashedPrefix))
        return trimmed;
    return kHashedPrefix + keyedHash(key, domain, trimmed);
}

// Parameters are taken by value because the coroutine can suspend in ensureKey, after which a
// caller's references might be gone. A hashed id returns before that, so it needs no key.
QCoro::Task<QString> hashScope(QString id, QString argumentName, QString domain)
{
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty())
        throw CacheArgumentException(argumentName, kEmptyMessage);
    if (trimmed.startsWith(kHashedPrefix))
        co_return trimmed;
    LocalCaches &caches = LocalCaches::require();
    co_await caches.ensureKey();
    co_return scopeOf(caches.key(), domain, trimmed);
}

void removeKeysStartingWith(PreferenceStore &preferences, const QString &prefix)
{
    const QStringList keys = preferences.keys();
    for (const QString &key : keys) {
        if (key.startsWith(prefix))
            preferences.remove(key);
    }
}

using Parser = std::optional<OfflineCacheService::Parsed> (*)(const QString &);

// Puts the hash in place of the id and keeps the value: "patient_portal_cache_42_profile" becomes
// the same key with "h_" and 43 characters where "42" stood. Keys already hashed are passed over.
QCoro::Task<void> migrate(QString prefix, QString marker, QString domain, Parser parse)
{
    LocalCaches &caches = LocalCaches::require();
    PreferenceStore &preferences = caches.preferences();
    if (preferences.getString(marker) == kMigrated)
        co_return;
    QList<std::pair<QString, OfflineCacheService::Parsed>> legacy;
    const QStringList keys = preferences.keys();
    for (const QString &key : keys) {
        // The marker shares the prefix and could parse as an entry: in the offline cache
        // "key_version" would split into scope "key" and type "version".
        if (!key.startsWith(prefix) || key == marker)
            continue;
        std::optional<OfflineCacheService::Parsed> parsed = parse(key);
        if (!parsed.has_value() || parsed->scope.startsWith(kHashedPrefix))
            continue;
        // A scope of blanks names nobody: there is nothing to hash, and
        // failing on it would keep the marker unwritten for good. The entry
        // stays as it is, like a key that does not parse.
        if (parsed->scope.trimmed().isEmpty())
            continue;
        legacy.append({key, std::move(*parsed)});
    }
    if (!legacy.isEmpty())
        co_await caches.ensureKey();
    // Without a wait from here on, one batch: an installation with thousands
    // of legacy entries would otherwise rewrite its whole preference file
    // twice per entry. A crash before the end leaves the old file, and the
    // migration runs again.
    PreferenceBatch batch(preferences);
    for (const auto &[key, parsed] : legacy) {
        // Read only now, since an entry may have been removed while ensureKey was waiting.
        const std::optional<QString> value = preferences.getString(key);
        if (!value.has_value())
            continue;
        // The id is trimmed as in hashScope, or the moved entry would not be found under the hash
        // made for that id later.
        preferences.setString(prefix + scopeOf(caches.key(), domain, parsed.scope.trimmed())
                                  + QLatin1Char('_') + parsed.dataType,
                              *value);
        preferences.remove(key);
    }
    // Written even when nothing was moved, so later starts skip the scan, and inside the batch, so
    // it belongs to the same commit as the moved entries.
    preferences.setString(marker, kMigrated);
    batch.commit();
}

QStringList storedRestricted(PreferenceStore &preferences)
{
    QStringList ids;
    const QStringList stored = preferences.getStringList(kRestricted).value_or(QStringList());
    for (const QString &id : stored) {
        const QString trimmed = id.trimmed();
        if (!trimmed.isEmpty())
            ids.append(trimmed);
    }
    return ids;
}

QCoro::Task<void> writeRestricted(QStringList ids)
{
    QStringList scopes;
    for (const QString &id : ids) {
        if (id.trimmed().isEmpty())
            continue;
        const QString scope = co_await hashScope(id, kPatientIdName, kOfflineDomain);
        scopes.append(scope);
    }
    // A patient given both as a raw id and as a scope ends up as the same text twice. std::unique
    // drops only neighbours, so the sort has to come first.
    std::sort(scopes.begin(), scopes.end());
    scopes.erase(std::unique(scopes.begin(), scopes.end()), scopes.end());
    LocalCaches::require().preferences().setStringList(kRestricted, scopes);
}

QCoro::Task<void> clearScope(QString patientId)
{
    const QString scope = co_await hashScope(patientId, kPatientIdName, kOfflineDomain);
    // The closing '_' ends the scope, so a longer scope that merely begins with the same text does
    // not match.
    removeKeysStartingWith(LocalCaches::require().preferences(), kOfflinePrefix + scope + QLatin1Char('_'));
}

QCoro::Task<void> evictRestricted()
{
    PreferenceStore &preferences = LocalCaches::require().preferences();
    const QStringList ids = storedRestricted(preferences);
    // Each patient is cleared on its own: one that fails writes its line and
    // the others are still evicted.
    for (const QString &id : ids)
        co_await OfflineCacheService::clearPatientCache(id);
    if (!ids.isEmpty())
        debugPrint(
            QString::fromLatin1("Evicted cached data for %1 restricted patients on startup").arg(ids.size()));
    // A list written before ids were stored hashed still names patients in
    // clear; it is rewritten once, and from then on holds only scopes.
    const bool anyClear =
        std::any_of(ids.begin(), ids.end(), [](const QString &id) { return !id.startsWith(kHashedPrefix); });
    if (anyClear)
        co_await writeRestricted(ids);
}

QCoro::Task<void> ensureOffline()
{
    if (!LocalCaches::require().offlineReady)
        co_await OfflineCacheService::initialize();
}

} // namespace

CacheArgumentException::CacheArgumentException(QString name, QString message)
    : std::invalid_argument(toStd(name + QStringLiteral(": ") + message))
    , m_name(std::move(name))
    , m_message(std::move(message))
{
}

LocalCaches::LocalCaches(SecureKeyValueStore &secrets, PreferenceStore &preferences)
    : m_secrets(secrets)
    , m_preferences(preferences)
{
}

LocalCaches::~LocalCaches() = default;

const Provider<LocalCaches> localCachesProvider([](Ref &ref) {
    // The host's services outlive the container and so this owner.
    const std::shared_ptr<PlatformServices> services = ref.read(platformServicesProvider);
    return std::make_shared<LocalCaches>(*services->secureStore, *services->preferences);
});

QCoro::Task<void> LocalCaches::ensureKey()
{
    if (!m_key.isEmpty())
        co_return;
    // The lambda is no coroutine itself; it only returns loadKey's task, so nothing depends on its
    // captures once it has returned.
    auto flight = m_keyFlight.enqueue([this]() -> QCoro::Task<void> { return loadKey(); });
    co_await std::move(flight);
}

QCoro::Task<void> LocalCaches::loadKey()
{
    // Asked again because a caller that waited in the queue may find the key loaded by the one
    // before it.
    if (!m_key.isEmpty())
        co_return;
    const QString entry = kKeyEntry;
    const std::optional<QString> stored = co_await m_secrets.read(entry);
    if (stored.has_value() && !stored->isEmpty()) {
        const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(stored->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // Text that is not base64 stops here and stays in the store. Valid base64 that gives no
        // key is removed further down and a new key takes its place.
        if (!decoded)
            throw FormatException(kBadKey);
        std::optional<SecureBuffer> key = AesGcm::keyFromBase64(*stored);
        if (key.has_value()) {
            m_key = std::move(*key);
            co_return;
        }
        co_await m_secrets.remove(entry);
    }
    SecureBuffer fresh = AesGcm::newKey();
    const QString text = AesGcm::keyToBase64(fresh);
    // The key is stored before it is used: if the write throws, m_key stays empty and no hash is
    // made with a key the next run would not have.
    co_await m_secrets.write(entry, text);
    m_key = std::move(fresh);
}

// Returns the bare hash without "h_". Text that begins with "h_" is hashed like the rest, unlike
// in hashScope.
QCoro::Task<QString> LocalCacheCipher::hashIdentifier(QString identifier, QString domain)
{
    const QString trimmed = identifier.trimmed();
    if (trimmed.isEmpty())
        throw CacheArgumentException(kIdentifierName, kEmptyMessage);
    LocalCaches &caches = LocalCaches::require();
    co_await caches.ensureKey();
    co_return keyedHash(caches.key(), domain, trimmed);
}

std::optional<OfflineCacheService::Parsed> OfflineCacheService::parseKey(const QString &key)
{
    if (!key.startsWith(kOfflinePrefix))
        return std::nullopt;
    const QString rest = key.mid(kOfflinePrefix.size());
    // Splits at the last '_', because a hashed scope can hold that sign itself: "h_ab_cd_profile"
    // gives "h_ab_cd" and "profile". The data type found this way has no '_' in it. An empty scope
    // or type is refused.
    const qsizetype split = rest.lastIndexOf(QLatin1Char('_'));
    if (split <= 0 || split == rest.size() - 1)
        return std::nullopt;
    return Parsed{rest.left(split), rest.mid(split + 1)};
}

QCoro::Task<void> OfflineCacheService::initialize()
{
    LocalCaches &caches = LocalCaches::require();
    // Set before the first wait: evictRestricted calls clearPatientCache, which awaits
    // ensureOffline, and with the flag still false that would start initialize again without end.
    caches.offlineReady = true;
    co_await migrate(kOfflinePrefix, kOfflineMarker, kOfflineDomain, &OfflineCacheService::parseKey);
    std::exception_ptr failure;
    try {
        // Migration has to come first: eviction looks for hashed scopes and would miss entries
        // still stored under a clear id. A failure here is only logged, while one in the migration
        // reaches the caller.
        co_await evictRestricted();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        debugPrint(QString::fromLatin1("Error evicting restricted patient cache on startup (%1)")
                       .arg(errorTypeName(failure)));
}

QCoro::Task<QSet<QString>> OfflineCacheService::getRestrictedPatientIds()
{
    co_await ensureOffline();
    const QStringList ids = storedRestricted(LocalCaches::require().preferences());
    co_return QSet<QString>(ids.begin(), ids.end());
}

QCoro::Task<void> OfflineCacheService::setRestrictedPatientIds(QSet<QString> ids)
{
    co_await ensureOffline();
    co_await writeRestricted(QStringList(ids.begin(), ids.end()));
}

// A failure is logged and not passed on, whereas clearAllCache throws it again. A blank id is
// ignored, where hashScope would throw.
QCoro::Task<void> OfflineCacheService::clearPatientCache(QString patientId)
{
    co_await ensureOffline();
    if (patientId.trimmed().isEmpty())
        co_return;
    std::exception_ptr failure;
    try {
        co_await clearScope(patientId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        debugPrint(QString::fromLatin1("Error clearing patient cache (%1)").arg(errorTypeName(failure)));
    else
        debugPrint(QString::fromLatin1("Cleared cache for patient data scope"));
}

QCoro::Task<void> OfflineCacheService::clearAllCache()
{
    co_await ensureOffline();
    try {
        // The version marker begins with this prefix and goes too, so the next initialize scans
        // once more and writes it again. The restricted list has another prefix and stays.
        removeKeysStartingWith(LocalCaches::require().preferences(), kOfflinePrefix);
    } catch (...) {
        debugPrint(QString::fromLatin1("Error clearing all cache (%1)")
                       .arg(errorTypeName(std::current_exception())));
        throw;
    }
    debugPrint(QString::fromLatin1("Cleared all patient portal cache"));
}

std::optional<OfflineCacheService::Parsed> TranscriptCacheService::parseKey(const QString &key)
{
    if (!key.startsWith(kTranscriptPrefix))
        return std::nullopt;
    const QString rest = key.mid(kTranscriptPrefix.size());
    // Some types contain '_' themselves, so the known types are matched as endings:
    // "7_narrative_full" gives "7" and "narrative_full", where a split at the last '_' would give
    // "7_narrative" and "full". A key with another ending does not parse.
    for (const QString &type : kTranscriptTypes) {
        if (rest.endsWith(QLatin1Char('_') + type)) {
            const QString scope = rest.left(rest.size() - type.size() - 1);
            if (scope.isEmpty())
                return std::nullopt;
            return OfflineCacheService::Parsed{scope, type};
        }
    }
    return std::nullopt;
}

QCoro::Task<void> TranscriptCacheService::initialize()
{
    LocalCaches::require().transcriptReady = true;
    co_await migrate(kTranscriptPrefix, kTranscriptMarker, kTranscriptDomain,
                     &TranscriptCacheService::parseKey);
}

QCoro::Task<void> TranscriptCacheService::clearAllCache()
{
    co_await initialize();
    removeKeysStartingWith(LocalCaches::require().preferences(), kTranscriptPrefix);
}

} // namespace np
