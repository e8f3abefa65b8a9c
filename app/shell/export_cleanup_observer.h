#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

namespace np {

class AppLifecycle;
class ApplicationSupportDirectory;
class IdentityRegistry;

// Keeps decrypted exports from outliving their purpose: every one is deleted
// when nobody is signed in any more (whichever sign-out cleared the
// identity) and whenever the application leaves the foreground or ends.
class ExportCleanupObserver : public QObject {
    Q_OBJECT
public:
    // All three outlive this observer; `lifecycle` may be null.
    ExportCleanupObserver(std::shared_ptr<IdentityRegistry> identity,
                          ApplicationSupportDirectory &supportDirectory, AppLifecycle *lifecycle,
                          QObject *parent = nullptr);
    ~ExportCleanupObserver() override;

private:
    void deleteExports();

    std::shared_ptr<IdentityRegistry> m_identity;
    ApplicationSupportDirectory &m_supportDirectory;
};

} // namespace np
