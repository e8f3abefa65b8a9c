#include "app/shell/export_cleanup_observer.h"

#include "app/exports/temporary_exports.h"
#include "app/identity/identity_registry.h"
#include "foundation/spawn.h"
#include "platform/app_lifecycle.h"

namespace np {

ExportCleanupObserver::ExportCleanupObserver(std::shared_ptr<IdentityRegistry> identity,
                                             ApplicationSupportDirectory &supportDirectory,
                                             AppLifecycle *lifecycle, QObject *parent)
    : QObject(parent)
    , m_identity(std::move(identity))
    , m_supportDirectory(supportDirectory)
{
    // Synchronous: the identity is gone from memory inside the call that
    // cleared it, and so are the exports made for it.
    connect(m_identity.get(), &IdentityRegistry::localAuthInvalidation, this, [this] {
        if (!m_identity->isAuthenticated())
            deleteExports();
    });
    if (lifecycle != nullptr) {
        connect(lifecycle, &AppLifecycle::stateChanged, this, [this](AppLifecycle::State state) {
            if (state != AppLifecycle::State::Resumed)
                deleteExports();
        });
    }
}

ExportCleanupObserver::~ExportCleanupObserver() = default;

void ExportCleanupObserver::deleteExports()
{
    // The clean-up finishes before its first suspension and swallows its own
    // failures, which never concern the one who triggered it.
    spawn(TemporaryExports::cleanupAll(m_supportDirectory));
}

} // namespace np
