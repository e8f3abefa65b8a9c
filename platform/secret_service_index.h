#pragma once

#include "platform/platform_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace np {

// Where the keychain library keeps an entry in the Secret Service, found
// without reading (or sending) any secret: the items stored under one key of
// one service. The keychain library takes its requests one at a time, each
// several round trips long; these questions go to the Secret Service
// together, so a batch of them costs about one round trip.
class NP_PLATFORM_EXPORT SecretServiceIndex {
public:
    // The items of one key, by object path; a locked item cannot be deleted
    // without unlocking it first, which is left to the keychain library.
    struct Items {
        QStringList unlocked;
        QStringList locked;
        bool empty() const { return unlocked.isEmpty() && locked.isEmpty(); }
    };

    virtual ~SecretServiceIndex();

    // The items of each of `keys` under `service`, in the order of `keys`;
    // none when the Secret Service did not answer every question in time.
    virtual QCoro::Task<std::optional<std::vector<Items>>> find(QString service, QStringList keys,
                                                                std::chrono::milliseconds timeout) = 0;
    // Deletes unlocked items, all at once; false when any of them was not
    // deleted (an error, no answer in time, or a confirmation the service
    // would have to ask the user for).
    virtual QCoro::Task<bool> remove(QStringList items, std::chrono::milliseconds timeout) = 0;
};

// The Secret Service on the D-Bus session bus, asked the way the keychain
// library's libsecret backend stores its entries (schema "org.qt.keychain",
// the key under "user", the service under "server"). Null where the keychain
// library keeps its entries elsewhere (KWallet on a KDE desktop) or cannot
// load libsecret: there is nothing of ours in the Secret Service to find.
NP_PLATFORM_EXPORT std::unique_ptr<SecretServiceIndex> keychainSecretServiceIndex();

} // namespace np
