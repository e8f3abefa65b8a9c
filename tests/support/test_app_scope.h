#pragma once

#include "app/auth/cognito_auth_core.h"
#include "app/auth/cognito_auth_service.h"
#include "app/identity/identity_registry.h"
#include "app/net/platform_services_provider.h"
#include "foundation/provider_container.h"

#include <memory>
#include <optional>
#include <vector>

namespace np::test {

// A state container built the way the application builds its own, over the
// test's platform services (which outlive it), with its identity registry
// installed behind the static names for as long as the scope lives. The
// test's own replacements come after the platform services, so a test may
// replace those too.
class TestAppScope {
public:
    explicit TestAppScope(PlatformServices &services, std::vector<ProviderOverride> overrides = {})
    {
        overrides.insert(overrides.begin(), providePlatformServices(services));
        m_container = std::make_unique<ProviderContainer>(std::move(overrides));
        m_identity = m_container->read(identityRegistryProvider);
        m_installation.emplace(*m_identity);
    }

    ~TestAppScope()
    {
        // The container's values may still use the registry while they go.
        m_container.reset();
        m_installation.reset();
    }

    TestAppScope(const TestAppScope &) = delete;
    TestAppScope &operator=(const TestAppScope &) = delete;

    ProviderContainer &container() { return *m_container; }
    IdentityRegistry &identity() { return *m_identity; }
    const std::shared_ptr<IdentityRegistry> &sharedIdentity() { return m_identity; }
    std::shared_ptr<CognitoAuthCore> authCore() { return m_container->read(cognitoAuthCoreProvider); }
    // A new sign-in service object on the application's core, as a screen makes one.
    std::shared_ptr<CognitoAuthService> newAuthService()
    {
        return std::make_shared<CognitoAuthService>(authCore());
    }

private:
    std::unique_ptr<ProviderContainer> m_container;
    std::shared_ptr<IdentityRegistry> m_identity;
    std::optional<IdentityRegistry::Installation> m_installation;
};

} // namespace np::test
