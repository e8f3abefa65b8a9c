#pragma once

#include "foundation/provider.h"

#include <QString>

namespace np {

class AppVersionInfo;
class PreferenceStore;

// Remembers the last version the user was shown the release notes for, so
// that the what's-new dialog appears once after each change of version and
// never after a fresh installation. Only the version text counts: a new build
// of the same version shows nothing.
class WhatsNewService {
public:
    static const QString lastSeenAppVersionKey; // "last_seen_app_version"

    // Both are borrowed and must outlive the service; `versionInfo` may be null.
    WhatsNewService(PreferenceStore &preferences, const AppVersionInfo *versionInfo);

    // True exactly when a version was stored before and differs from the
    // running one. With none stored, the running version is stored and the
    // answer is false. A running version that cannot be read, or a store
    // that cannot be written, answers false.
    bool shouldShow();
    // Stores the running version. Throws PlatformException when it could not
    // be saved; does nothing when the running version cannot be read.
    void markSeen();

    // The running version without its build number; empty when the platform
    // cannot say.
    QString runningVersion() const;

private:
    PreferenceStore *m_preferences;
    const AppVersionInfo *m_versionInfo;
};

extern const Provider<WhatsNewService> whatsNewServiceProvider;

} // namespace np
