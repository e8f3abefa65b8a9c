#pragma once

#include "platform/keychain_job_runner.h"
#include "platform/secret_service_index.h"
#include "platform/secret_service_probe.h"
#include "platform/secure_key_value_store.h"
#include "platform/secure_store_exception.h"

#include <chrono>
#include <memory>

namespace np {

class KeychainJobTurns;

// The credential store through QtKeychain. Every call is bounded by a
// time-out, because a keychain backend can hang without ever answering; a
// call that runs out of time fails, and its late answer is dropped.
class NP_PLATFORM_EXPORT KeychainSecureStore : public SecureKeyValueStore {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};
    static const QString kDefaultService;

    KeychainSecureStore();
    // With an index, batches ask it where their entries are first, and only
    // go to the keychain for the entries it finds.
    KeychainSecureStore(QString service, std::unique_ptr<KeychainJobRunner> runner,
                        std::unique_ptr<SecretServiceProbe> probe,
                        std::chrono::milliseconds timeout = kDefaultTimeout,
                        std::unique_ptr<SecretServiceIndex> index = nullptr);
    ~KeychainSecureStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<bool> containsKey(QString key) override;
    // A batch holds the store's turn from start to end, so it is ordered with
    // the store's other requests as one request would be. The index answers
    // for every key at once; keys it finds no entry for are absent (read)
    // or already gone (remove) without a keychain request. Without an index,
    // or when it does not answer, the keychain is asked one key at a time.
    QCoro::Task<std::vector<std::optional<QString>>> readMany(QStringList keys) override;
    QCoro::Task<> removeMany(QStringList keys) override;

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    // Runs one request within the time-out, in its turn; throws
    // SecureStoreException on every answer except Ok and EntryNotFound.
    QCoro::Task<KeychainOutcome> run(KeychainRequest keychainRequest);
    // The same for a caller that holds the turn.
    QCoro::Task<KeychainOutcome> runInTurn(KeychainRequest keychainRequest);
    QCoro::Task<std::optional<QString>> readInTurn(QString key);
    // Where the index finds each of `keys`, in their order; none without an
    // index or an answer that fits.
    QCoro::Task<std::optional<std::vector<SecretServiceIndex::Items>>> locate(QStringList keys) const;
    // An answer as the caller sees it: thrown unless Ok or EntryNotFound.
    QCoro::Task<KeychainOutcome> settle(std::optional<KeychainOutcome> answered);
    // One job from the moment the keychain takes it up; none when it did
    // not answer within the time-out.
    QCoro::Task<std::optional<KeychainOutcome>> answer(KeychainRequest keychainRequest);
    QCoro::Task<SecureStoreException::Kind> classify(KeychainOutcome::Status status);

    QString m_service;
    std::unique_ptr<KeychainJobRunner> m_runner;
    std::unique_ptr<SecretServiceProbe> m_probe;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<SecretServiceIndex> m_index;
    // Whose job the keychain works on; shared with the jobs' frames.
    std::shared_ptr<KeychainJobTurns> m_turns;
};

} // namespace np
