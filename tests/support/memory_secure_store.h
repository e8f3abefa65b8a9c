#pragma once

#include "platform/secure_key_value_store.h"

#include <QMap>
#include <QString>

#include <optional>

namespace np::test {

// The credential store of a machine that has one, kept in memory, for tests
// whose subject only needs somewhere to keep a value.
class MemorySecureStore : public SecureKeyValueStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const auto found = entries.constFind(key);
        co_return found == entries.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        entries.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        entries.remove(key);
        co_return;
    }
    QCoro::Task<bool> containsKey(QString key) override { co_return entries.contains(key); }

    QMap<QString, QString> entries;
};

} // namespace np::test
