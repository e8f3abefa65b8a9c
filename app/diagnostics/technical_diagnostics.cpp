/*
 * Builds the diagnostics runtime from the container's services and ties its installation to the
 * life of one object. The provider fills an environment with callbacks that look up settings when
 * they are called; the constructor adds a host bridge where one is needed, makes the runtime and
 * installs its state, and the destructor takes it out again.
 */
#include "app/diagnostics/technical_diagnostics.h"

#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/identity/identity_registry.h"
#include "app/net/app_config.h"
#include "app/net/pinned_http_client.h"
#include "app/net/platform_services_provider.h"
#include "platform/application_support_directory.h"
#include "platform/preference_store.h"

namespace np {

namespace {

// Only read: when no copy has written the shared consent line yet, it seeds it.
constexpr char savedConsentKey[] = "technical_diagnostics_allowed";

} // namespace

TechnicalDiagnostics::TechnicalDiagnostics(DiagnosticsRuntime::Environment environment,
                                           const AppVersionInfo *versionInfo, BinaryMessenger *hostMessenger)
{
    // A bridge already in the environment wins. Otherwise ownedBridge keeps the new one alive and
    // bridge is the plain pointer to the same object, so the two must be set together.
    if (hostMessenger != nullptr && environment.bridge == nullptr) {
        environment.ownedBridge = std::make_shared<NativeWindowsFailureBridge>(
            *hostMessenger, environment.timers != nullptr ? *environment.timers : TimerFactory::current());
        environment.bridge = environment.ownedBridge.get();
    }
    m_runtime = std::make_shared<DiagnosticsRuntime>(versionInfo, std::move(environment));
    TechnicalDiagnosticsService::install(&m_runtime->state());
}

TechnicalDiagnostics::~TechnicalDiagnostics()
{
    // Uninstall first: service calls made while the runtime shuts down then find no state instead
    // of one that is closing.
    TechnicalDiagnosticsService::install(nullptr);
    m_runtime->shutDown();
}

const Provider<TechnicalDiagnostics> technicalDiagnosticsProvider([](Ref &ref) {
    const auto services = ref.read(platformServicesProvider);
    const auto identity = ref.read(identityRegistryProvider);
    const auto host = ref.read(hostMessengerProvider);
    DiagnosticsRuntime::Environment environment;
    // The registry lives in the same container; a runtime kept past it by
    // work still waiting finds it gone.
    environment.identity = identity.get();
    // Without a preference store the answer is none, which is not the same as a saved refusal.
    environment.savedConsent = [services]() -> std::optional<bool> {
        if (!services->preferences)
            return std::nullopt;
        return services->preferences->getBool(QString::fromLatin1(savedConsentKey));
    };
    environment.supportDirectory = [services]() -> std::optional<QString> {
        if (!services->applicationSupportDirectory)
            return std::nullopt;
        const QString path = services->applicationSupportDirectory->path();
        // An empty path counts as having no directory, so users of the callback need to check only
        // for none.
        return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    };
    environment.clientFactory = [] { return PinnedHttpClient::create(); };
    environment.apiOrigin = [] { return AppConfig::apiBaseUrl(); };
    // The registry and the messenger outlive the container's values.
    return std::make_shared<TechnicalDiagnostics>(std::move(environment), services->versionInfo.get(),
                                                  host->messenger);
});

} // namespace np
