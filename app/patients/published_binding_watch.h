#pragma once

#include "app/identity/clinical_workspace_binding.h"

#include <QMetaObject>

#include <functional>
#include <memory>

class QObject;

namespace np {

class IdentityRegistry;
class ProviderContainer;

// How the patient search follows the published clinical binding: the
// registry that publishes it, the binding last seen, and a callback on
// every republication for as long as it is started.
class PublishedBindingWatch {
public:
    PublishedBindingWatch() = default;
    ~PublishedBindingWatch();
    PublishedBindingWatch(const PublishedBindingWatch &) = delete;
    PublishedBindingWatch &operator=(const PublishedBindingWatch &) = delete;

    // Takes the published binding as the last seen one; `onChange` runs on
    // `context`'s thread while `context` lives.
    void start(ProviderContainer &container, QObject *context, std::function<void()> onChange);
    void stop();

    // Null before start.
    IdentityRegistry *registry() const { return m_identity.get(); }
    const std::shared_ptr<IdentityRegistry> &sharedRegistry() const { return m_identity; }
    ClinicalWorkspaceBindingPtr published() const;
    const ClinicalWorkspaceBindingPtr &lastSeen() const { return m_lastSeen; }
    // Keeps `binding` as the last seen one and answers the one before.
    ClinicalWorkspaceBindingPtr remember(ClinicalWorkspaceBindingPtr binding);

private:
    std::shared_ptr<IdentityRegistry> m_identity;
    QMetaObject::Connection m_connection;
    ClinicalWorkspaceBindingPtr m_lastSeen;
};

} // namespace np
