#pragma once

#include "platform/keychain_secure_store.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/secret_service_probe.h"

#include <QString>

#include <memory>
#include <optional>

namespace np::test {

// The real Secret Service under the given service name, counting the writes
// that reach it: a key made twice shows as two writes.
class CountingSecretStore final : public SecureKeyValueStore {
public:
    explicit CountingSecretStore(QString service)
        : inner(std::move(service), std::make_unique<QtKeychainJobRunner>(),
                std::make_unique<DBusSecretServiceProbe>())
    {
    }

    QCoro::Task<std::optional<QString>> read(QString key) override { return inner.read(std::move(key)); }
    QCoro::Task<> write(QString key, QString value) override
    {
        ++writes;
        return inner.write(std::move(key), std::move(value));
    }
    QCoro::Task<> remove(QString key) override { return inner.remove(std::move(key)); }
    QCoro::Task<bool> containsKey(QString key) override { return inner.containsKey(std::move(key)); }

    KeychainSecureStore inner;
    int writes = 0;
};

} // namespace np::test
