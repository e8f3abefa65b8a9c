/*
 * Follows the clinical binding that the identity registry publishes and keeps the one last seen
 * for comparison. Starting reads the registry and connects the callback; stopping only cuts the
 * connection, so the registry and the last binding stay readable.
 */
#include "app/patients/published_binding_watch.h"

#include "app/identity/identity_registry.h"
#include "foundation/provider_container.h"

#include <utility>

namespace np {

PublishedBindingWatch::~PublishedBindingWatch()
{
    stop();
}

void PublishedBindingWatch::start(ProviderContainer &container, QObject *context,
                                  std::function<void()> onChange)
{
    // Without this a second start would leave the earlier connection running beside the new one.
    stop();
    m_identity = container.read(identityRegistryProvider);
    m_lastSeen = m_identity->clinicalWorkspaceBinding();
    m_connection = QObject::connect(m_identity.get(), &IdentityRegistry::clinicalWorkspaceBindingChanged,
                                    context, std::move(onChange));
}

void PublishedBindingWatch::stop()
{
    QObject::disconnect(m_connection);
}

ClinicalWorkspaceBindingPtr PublishedBindingWatch::published() const
{
    return m_identity ? m_identity->clinicalWorkspaceBinding() : nullptr;
}

ClinicalWorkspaceBindingPtr PublishedBindingWatch::remember(ClinicalWorkspaceBindingPtr binding)
{
    std::swap(m_lastSeen, binding);
    return binding;
}

} // namespace np
