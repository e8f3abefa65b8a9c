/*
 * Turns Qt's reachability into a list of one entry for isOffline() to judge. Only a definite
 * Disconnected becomes none, so unknown reachability counts as online.
 */
#include "platform/connectivity_status.h"

#include <QNetworkInformation>

#include <algorithm>

namespace np {

ConnectivityStatus::~ConnectivityStatus() = default;

// An empty list also gives true, since all_of holds when there is nothing to test.
bool ConnectivityStatus::isOffline(const QList<ConnectivityResult> &results)
{
    return std::all_of(results.cbegin(), results.cend(),
                       [](ConnectivityResult result) { return result == ConnectivityResult::none; });
}

QList<ConnectivityResult> QtConnectivityStatus::check()
{
    QNetworkInformation *information = QNetworkInformation::instance();
    // instance() stays null until a backend is loaded, so it is asked again after loading.
    if (information == nullptr
        && QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        information = QNetworkInformation::instance();
    if (information == nullptr || !information->supports(QNetworkInformation::Feature::Reachability))
        return {ConnectivityResult::other};
    if (information->reachability() == QNetworkInformation::Reachability::Disconnected)
        return {ConnectivityResult::none};
    return {ConnectivityResult::other};
}

} // namespace np
