#pragma once

#include "app/diagnostics/technical_diagnostics.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/identity/identity_registry.h"
#include "app/net/app_config.h"
#include "app/net/pinned_http_client.h"
#include "foundation/in_process_binary_messenger.h"
#include "foundation/manual_clock.h"
#include "host/native_failure_diagnostics.h"
#include "platform/app_version_info.h"
#include "platform/user_session.h"
#include "tests/support/contract_backend.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace np::test {

class FixedVersionInfo final : public AppVersionInfo {
public:
    QString appName() const override { return QStringLiteral("Nolder Parvex"); }
    QString packageName() const override { return QStringLiteral("nolderparvex"); }
    QString version() const override { return QStringLiteral("2.4.0"); }
    QString buildNumber() const override { return QStringLiteral("57"); }
};

// The diagnostics of one copy of the application, live: the real store in a
// folder of its own, the real host channel code on an in-process messenger,
// the real deny flags, delivery through the pinned client to the contract
// backend, all on a manual clock. Make one per test; it owns process-wide
// installations (clock, host channel state) until it goes.
class LiveDiagnostics {
public:
    // A folder may be given to share it with another copy.
    explicit LiveDiagnostics(ContractBackend &backend, std::optional<QString> folder = std::nullopt)
        : m_backend(backend)
    {
        clock.setNow(QDateTime(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC));
        clock.makeCurrent();
        directory = folder.value_or(m_folder.path());
        InProcessBinaryMessenger::connect(hostSide, appSide);
        SetDiagnosticsUserSid(currentUserKey());
        RegisterNativeFailureChannel(hostSide, &window);
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        AppConfig::setApiOriginForTesting(backend.origin().toString(QUrl::StripTrailingSlash));
    }

    ~LiveDiagnostics()
    {
        shutDown();
        StopNativeFailureDiagnostics();
        ShutdownNativeFailureDiagnostics();
        SetNativeFailureWorkerForTesting({});
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    LiveDiagnostics(const LiveDiagnostics &) = delete;
    LiveDiagnostics &operator=(const LiveDiagnostics &) = delete;

    // Lets the diagnostics go as the end of the process does, and lets the
    // work still waiting (a turn of the loop, a request, the lock) end before
    // the clock it waits on goes.
    void shutDown()
    {
        if (!diagnostics)
            return;
        const auto runtime = diagnostics->runtimeHandle();
        diagnostics.reset();
        m_backend.releaseHeld();
        for (int turn = 0; turn < 2000 && !runtime.expired(); ++turn) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.advance(std::chrono::milliseconds(25));
        }
    }

    // Makes the diagnostics as start-up does, without initializing them.
    void create(bool withHost = true)
    {
        // The earlier copy goes first: it uninstalls itself as it goes.
        shutDown();
        DiagnosticsRuntime::Environment environment;
        environment.clock = &clock;
        environment.timers = &clock;
        environment.identity = &identity;
        environment.savedConsent = [this] { return savedConsent; };
        environment.supportDirectory = [this]() -> std::optional<QString> { return directory; };
        environment.clientFactory = [] { return createPinnedHttpClient(); };
        environment.apiOrigin = [] { return AppConfig::apiBaseUrl(); };
        diagnostics = std::make_unique<TechnicalDiagnostics>(std::move(environment), &version,
                                                             withHost ? &appSide : nullptr);
        diagnostics->state().identityGeneration = [this] { return identity.identityGeneration(); };
    }

    // Makes and initializes them: a launch.
    void launch(bool withHost = true)
    {
        create(withHost);
        runTask(TechnicalDiagnosticsService::initialize());
    }

    // A signed-in identity whose legal coverage is confirmed; true when
    // reporting is then allowed.
    bool signIn()
    {
        identity.setUserId(QStringLiteral("user-1"));
        return runTask(TechnicalDiagnosticsService::setLegalCoverageConfirmed(identity.identityGeneration()));
    }

    DiagnosticsRuntime &runtime() { return diagnostics->runtime(); }
    const WindowsDiagnosticsStore &store() { return *runtime().store(); }

    std::optional<QString> record(const QString &operation, const QString &outcome, const QString &stage,
                                  TechnicalDiagnosticsService::RecordOptions options = {})
    {
        return runTask(TechnicalDiagnosticsService::record(operation, outcome, stage, std::move(options)));
    }
    // An autosave the server refused: admitted whenever reporting is allowed.
    std::optional<QString> recordFailure()
    {
        return record(QStringLiteral("autosave"), QStringLiteral("failed"), QStringLiteral("request"),
                      {.cause = QStringLiteral("server_rejected"), .failure = QStringLiteral("server")});
    }

    // The documents in this copy's queue file; none when there is no file.
    std::optional<nlohmann::ordered_json> queueFile()
    {
        QFile file(store().queueFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return nlohmann::ordered_json::parse(file.readAll().toStdString()).at("events");
    }

    ContractBackend &backend() { return m_backend; }

    ManualClock clock;
    QString directory;
    InProcessBinaryMessenger hostSide;
    InProcessBinaryMessenger appSide;
    QObject window;
    IdentityRegistry identity;
    FixedVersionInfo version;
    std::optional<bool> savedConsent;
    std::unique_ptr<TechnicalDiagnostics> diagnostics;

private:
    ContractBackend &m_backend;
    QTemporaryDir m_folder;
};

} // namespace np::test
