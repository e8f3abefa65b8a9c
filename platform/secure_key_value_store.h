#pragma once

#include "platform/platform_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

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
};

} // namespace np
