/*
 * Publishes one version text through a shared provider: construction queues a microtask, which
 * resolves the text, stores it and signals.
 */
#include "app/account/app_version_text.h"

#include "app/account/app_version.h"
#include "app/net/platform_services_provider.h"
#include "foundation/microtask.h"
#include "platform/app_version_info.h"
#include "platform/platform_services.h"

#include <QPointer>

namespace np {

namespace {

const QString kUnknown = QStringLiteral("unknown");

} // namespace

const Provider<AppVersionTextNotifier> appVersionTextProvider([](Ref &ref) {
    return std::make_shared<AppVersionTextNotifier>(ref.read(platformServicesProvider)->versionInfo.get());
});

AppVersionTextNotifier::AppVersionTextNotifier(const AppVersionInfo *info, QObject *parent)
    : QObject(parent)
{
    // The notifier may be destroyed before the turn comes, hence the QPointer; `info` has no such
    // guard and must live until then.
    scheduleMicrotask([self = QPointer<AppVersionTextNotifier>(this), info] {
        if (!self)
            return;
        self->m_state = resolve(info);
        emit self->stateChanged();
    });
}

QString AppVersionTextNotifier::resolve(const AppVersionInfo *info)
{
    if (info == nullptr)
        return kUnknown;
    // An exception leaving here would end the microtask before the state is set.
    try {
        return formatAppVersionFromPackageInfo(info->buildNumber(), info->version());
    } catch (...) {
        return kUnknown;
    }
}

} // namespace np
