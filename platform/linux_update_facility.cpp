/*
 * Keeps no state: each setter discards its argument and listeners are dropped, so calls may come
 * in any order without effect.
 */
#include "platform/linux_update_facility.h"

namespace np {

bool LinuxUpdateFacility::available() const
{
    return false;
}

void LinuxUpdateFacility::setFeedUrl(const QUrl &) {}

void LinuxUpdateFacility::setScheduledCheckInterval(std::chrono::seconds) {}

void LinuxUpdateFacility::setBuildVersion(const QString &) {}

void LinuxUpdateFacility::checkForUpdates() {}

void LinuxUpdateFacility::addListener(Listener) {}

} // namespace np
