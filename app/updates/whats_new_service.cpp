/*
 * Decides whether the what's-new dialog is due by comparing the running version with the one in
 * the preferences. When the two differ, shouldShow leaves the stored version alone, so it keeps
 * answering true until markSeen is called.
 */
#include "app/updates/whats_new_service.h"

#include "app/net/platform_services_provider.h"
#include "platform/app_version_info.h"
#include "platform/platform_services.h"
#include "platform/preference_store.h"

namespace np {

namespace {

// "0.11.0+57" and "0.11.0" are the same version: the build number never counts.
QString versionText(const QString &text)
{
    return text.section(QLatin1Char('+'), 0, 0).trimmed();
}

} // namespace

const QString WhatsNewService::lastSeenAppVersionKey = QStringLiteral("last_seen_app_version");

const Provider<WhatsNewService> whatsNewServiceProvider([](Ref &ref) {
    PlatformServices *services = ref.read(platformServicesProvider).get();
    return std::make_shared<WhatsNewService>(*services->preferences, services->versionInfo.get());
});

WhatsNewService::WhatsNewService(PreferenceStore &preferences, const AppVersionInfo *versionInfo)
    : m_preferences(&preferences)
    , m_versionInfo(versionInfo)
{
}

QString WhatsNewService::runningVersion() const
{
    if (m_versionInfo == nullptr)
        return {};
    try {
        return versionText(m_versionInfo->version());
    } catch (...) {
        // Empty text stands for an unknown version; shouldShow and markSeen both test for it
        // before touching the store.
        return {};
    }
}

bool WhatsNewService::shouldShow()
{
    const QString running = runningVersion();
    if (running.isEmpty())
        return false;
    const std::optional<QString> stored = m_preferences->getString(lastSeenAppVersionKey);
    // A stored "+57" has no version text and counts as none stored. Any difference shows the
    // dialog, so going back to an older version does too.
    if (stored && !versionText(*stored).isEmpty())
        return versionText(*stored) != running;
    try {
        m_preferences->setString(lastSeenAppVersionKey, running);
    } catch (...) {
        // Nothing to compare against next time either: still no dialog.
    }
    return false;
}

void WhatsNewService::markSeen()
{
    const QString running = runningVersion();
    // Storing empty text would make the next shouldShow treat the installation as fresh.
    if (!running.isEmpty())
        m_preferences->setString(lastSeenAppVersionKey, running);
}

} // namespace np
