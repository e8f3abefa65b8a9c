#pragma once

#include "platform/platform_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <QStringList>

#include <optional>
#include <vector>

namespace np {

// The operating system's credential store as text values under text keys.
// Every operation either completes or fails with SecureStoreException; an
// absent entry is an answer, not a failure.
class NP_PLATFORM_EXPORT SecureKeyValueStore {
public:
    virtual ~SecureKeyValueStore();

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing an entry that is not there succeeds.
    virtual QCoro::Task<> remove(QString key) = 0;
    virtual QCoro::Task<bool> containsKey(QString key) = 0;

    // Several entries in one request: the values of `keys`, in their order.
    // A store that can answer them together does; by default they are read
    // one after another. Fails as the single reads do.
    virtual QCoro::Task<std::vector<std::optional<QString>>> readMany(QStringList keys);
    // Removes several entries in one request, together where the store can;
    // by default one after another, in order. Fails as the single removals
    // do; entries removed before a failure stay removed.
    virtual QCoro::Task<> removeMany(QStringList keys);
};

} // namespace np
