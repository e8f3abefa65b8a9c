#pragma once

#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace np {

class SecureKeyValueStore;

// The idempotency keys of a note's draft generation and of its conversion,
// kept across restarts so that a request sent before one is repeated under
// the same key after it.
class TransientIdempotencyKeyStore {
public:
    virtual ~TransientIdempotencyKeyStore();

    virtual QCoro::Task<std::optional<QString>> readGeneration(QString sessionId) = 0;
    virtual QCoro::Task<> writeGeneration(QString sessionId, QString key) = 0;
    virtual QCoro::Task<> deleteGeneration(QString sessionId) = 0;

    virtual QCoro::Task<std::optional<QString>> readConversion(QString sessionId) = 0;
    virtual QCoro::Task<> writeConversion(QString sessionId, QString key) = 0;
    virtual QCoro::Task<> deleteConversion(QString sessionId) = 0;
};

// The keys in the operating system's credential store, under
// "transient_generation_key_" and "transient_conversion_key_" followed by the
// note's id. A read the store fails counts as no key: the caller then makes a
// fresh one, which the server treats as a new request at worst. Writes and
// removals raise the store's failure.
class SecureTransientIdempotencyKeyStore final : public TransientIdempotencyKeyStore {
public:
    // The store outlives this object.
    explicit SecureTransientIdempotencyKeyStore(SecureKeyValueStore &store);

    QCoro::Task<std::optional<QString>> readGeneration(QString sessionId) override;
    QCoro::Task<> writeGeneration(QString sessionId, QString key) override;
    QCoro::Task<> deleteGeneration(QString sessionId) override;

    QCoro::Task<std::optional<QString>> readConversion(QString sessionId) override;
    QCoro::Task<> writeConversion(QString sessionId, QString key) override;
    QCoro::Task<> deleteConversion(QString sessionId) override;

    static QString generationStorageKey(const QString &sessionId);
    static QString conversionStorageKey(const QString &sessionId);

private:
    QCoro::Task<std::optional<QString>> readKey(QString storageKey);

    SecureKeyValueStore *m_store;
};

extern const Provider<TransientIdempotencyKeyStore> transientIdempotencyKeyStoreProvider;

} // namespace np
