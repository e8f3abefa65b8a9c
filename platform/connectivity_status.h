#pragma once

#include "platform/platform_export.h"

#include <QList>

namespace np {

// What the system says one of its network links reaches.
enum class ConnectivityResult { none, other };

// The system's view of the network, asked when a screen needs a connection.
class NP_PLATFORM_EXPORT ConnectivityStatus {
public:
    virtual ~ConnectivityStatus();

    // One result per link the system reports; empty when it reports none.
    virtual QList<ConnectivityResult> check() = 0;

    // Offline only when the system answered and every link reaches nothing:
    // a system that cannot tell must not keep the user from trying.
    static bool isOffline(const QList<ConnectivityResult> &results);
};

// Qt's network information. With no backend on this system, or one that
// cannot tell reachability, the answer is "other": online.
class NP_PLATFORM_EXPORT QtConnectivityStatus final : public ConnectivityStatus {
public:
    QList<ConnectivityResult> check() override;
};

} // namespace np
