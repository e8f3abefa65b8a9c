/*
 * Keeps a note's generation and conversion keys in the secure store, under a separate prefix for
 * each kind so that they cannot overwrite each other. Both reads share one helper that turns a
 * failure into "no key"; writes and removals hand back the store's own task, so its failure
 * reaches whoever awaits it. Nothing is cached here: every call goes to the store.
 */
#include "app/transient/transient_idempotency_key_store.h"

#include "app/net/platform_services_provider.h"
#include "platform/platform_services.h"
#include "platform/secure_key_value_store.h"

#include <stdexcept>

namespace np {

TransientIdempotencyKeyStore::~TransientIdempotencyKeyStore() = default;

SecureTransientIdempotencyKeyStore::SecureTransientIdempotencyKeyStore(SecureKeyValueStore &store)
    : m_store(&store)
{
}

QString SecureTransientIdempotencyKeyStore::generationStorageKey(const QString &sessionId)
{
    return QStringLiteral("transient_generation_key_") + sessionId;
}

QString SecureTransientIdempotencyKeyStore::conversionStorageKey(const QString &sessionId)
{
    return QStringLiteral("transient_conversion_key_") + sessionId;
}

// The storage key is taken by value so that the coroutine owns it: the callers return the task at
// once, and their temporaries are gone while it still waits.
QCoro::Task<std::optional<QString>> SecureTransientIdempotencyKeyStore::readKey(QString storageKey)
{
    SecureKeyValueStore &store = *m_store;
    std::optional<QString> stored;
    try {
        // Inside the try as well, so an exception from starting the read counts as "no key" just
        // like one raised while waiting.
        QCoro::Task<std::optional<QString>> reading = store.read(storageKey);
        stored = co_await std::move(reading);
    } catch (...) {
        co_return std::nullopt;
    }
    co_return stored;
}

QCoro::Task<std::optional<QString>> SecureTransientIdempotencyKeyStore::readGeneration(QString sessionId)
{
    return readKey(generationStorageKey(sessionId));
}

QCoro::Task<> SecureTransientIdempotencyKeyStore::writeGeneration(QString sessionId, QString key)
{
    return m_store->write(generationStorageKey(sessionId), std::move(key));
}

QCoro::Task<> SecureTransientIdempotencyKeyStore::deleteGeneration(QString sessionId)
{
    return m_store->remove(generationStorageKey(sessionId));
}

QCoro::Task<std::optional<QString>> SecureTransientIdempotencyKeyStore::readConversion(QString sessionId)
{
    return readKey(conversionStorageKey(sessionId));
}

QCoro::Task<> SecureTransientIdempotencyKeyStore::writeConversion(QString sessionId, QString key)
{
    return m_store->write(conversionStorageKey(sessionId), std::move(key));
}

QCoro::Task<> SecureTransientIdempotencyKeyStore::deleteConversion(QString sessionId)
{
    return m_store->remove(conversionStorageKey(sessionId));
}

// A missing secure store is refused here, before the dereference below would turn it into a null
// reference.
const Provider<TransientIdempotencyKeyStore> transientIdempotencyKeyStoreProvider([](Ref &ref) {
    const auto services = ref.watch(platformServicesProvider);
    if (!services->secureStore)
        throw std::logic_error("the platform services lack a credential store");
    return std::make_shared<SecureTransientIdempotencyKeyStore>(*services->secureStore);
});

} // namespace np
