#include "app/diagnostics/technical_diagnostics.h"

#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/identity/identity_registry.h"
#include "app/net/app_config.h"
#include "app/net/pinned_http_client.h"
#include "app/net/platform_services_provider.h"
#include "foundation/binary_messenger.h"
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
    m_state.versionInfo = versionInfo;
    if (hostMessenger != nullptr && environment.bridge == nullptr) {
        m_bridge = std::make_unique<NativeWindowsFailureBridge>(
            *hostMessenger, environment.timers != nullptr ? *environment.timers : TimerFactory::current());
        environment.bridge = m_bridge.get();
    }
    m_runtime = std::make_unique<DiagnosticsRuntime>(m_state, std::move(environment));
    TechnicalDiagnosticsService::install(&m_state);
}

TechnicalDiagnostics::~TechnicalDiagnostics()
{
    TechnicalDiagnosticsService::install(nullptr);
    m_runtime.reset();
}

const Provider<TechnicalDiagnostics> technicalDiagnosticsProvider([](Ref &ref) {
    const auto services = ref.read(platformServicesProvider);
    const auto identity = ref.read(identityRegistryProvider);
    const auto messenger = ref.read(hostMessengerProvider);
    DiagnosticsRuntime::Environment environment;
    environment.identity = identity.get();
    environment.savedConsent = [services]() -> std::optional<bool> {
        if (!services->preferences)
            return std::nullopt;
        return services->preferences->getBool(QString::fromLatin1(savedConsentKey));
    };
    environment.supportDirectory = [services]() -> std::optional<QString> {
        if (!services->applicationSupportDirectory)
            return std::nullopt;
        const QString path = services->applicationSupportDirectory->path();
        return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    };
    environment.clientFactory = [] { return PinnedHttpClient::create(); };
    environment.apiOrigin = [] { return AppConfig::apiBaseUrl(); };
    // The registry and the messenger outlive the container's values.
    return std::make_shared<TechnicalDiagnostics>(std::move(environment), services->versionInfo.get(),
                                                  messenger.get());
});

} // namespace np
