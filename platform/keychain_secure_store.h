#pragma once

#include "platform/keychain_job_runner.h"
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
    KeychainSecureStore(QString service, std::unique_ptr<KeychainJobRunner> runner,
                        std::unique_ptr<SecretServiceProbe> probe,
                        std::chrono::milliseconds timeout = kDefaultTimeout);
    ~KeychainSecureStore() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    QCoro::Task<bool> containsKey(QString key) override;

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    // Runs one request within the time-out; throws SecureStoreException on
    // every answer except Ok and EntryNotFound.
    QCoro::Task<KeychainOutcome> run(KeychainRequest keychainRequest);
    // One job from the moment the keychain takes it up; none when it did
    // not answer within the time-out.
    QCoro::Task<std::optional<KeychainOutcome>> answer(KeychainRequest keychainRequest);
    QCoro::Task<SecureStoreException::Kind> classify(KeychainOutcome::Status status);

    QString m_service;
    std::unique_ptr<KeychainJobRunner> m_runner;
    std::unique_ptr<SecretServiceProbe> m_probe;
    std::chrono::milliseconds m_timeout;
    // Whose job the keychain works on; shared with the jobs' frames.
    std::shared_ptr<KeychainJobTurns> m_turns;
};

} // namespace np
