#pragma once

#include "app/net/api_request.h"
#include "app/net/http_client.h"
#include "foundation/async_value.h"
#include "foundation/provider.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>

namespace np {

class AuthState;

using FeatureFlagMap = QMap<QString, bool>;
using FeatureFlagsValue = AsyncValue<FeatureFlagMap>;

// The keys of the flags the application knows, with their built-in values.
struct FeatureFlagKeys {
    static constexpr const char *patientPortalEnabled = "patient_portal_enabled";
    static constexpr const char *patientEditsEnabled = "patient_edits_enabled";
    static constexpr const char *ccdAutogenEnabled = "ccd_autogen_enabled";
    static constexpr const char *documentSharingEnabled = "document_sharing_enabled";
    static constexpr const char *roleSwitchingEnabled = "role_switching_enabled";
    static constexpr const char *patientLinkingEnabled = "patient_linking_enabled";
    static constexpr const char *transientNoteModeEnabled = "transient_note_mode_enabled";
    static constexpr const char *dictationModeEnabled = "dictation_mode_enabled";
    static constexpr const char *problemReviewQueueFrontendPilotEnabled =
        "problem_review_queue_frontend_pilot_enabled";
    static constexpr const char *monitoringEnabled = "monitoring_enabled";
    static constexpr const char *alertingEnabled = "alerting_enabled";
};

// The eleven flags as they stand without a server.
FeatureFlagMap defaultFeatureFlags();

// The feature flags: the defaults while nobody is signed in, the server's
// values after each successful load while someone is. A load tries up to
// once per retry delay, and only failures that may pass (408, 429, 5xx,
// transport failures, time-outs) are tried again; after the last attempt the
// defaults apply. Only the newest load may change the flags.
class FeatureFlagsNotifier : public QObject, public std::enable_shared_from_this<FeatureFlagsNotifier> {
    Q_OBJECT

public:
    explicit FeatureFlagsNotifier(ProviderContainer &container, QObject *parent = nullptr);
    ~FeatureFlagsNotifier() override;

    const FeatureFlagsValue &state() const { return m_state; }
    qint64 loadGeneration() const { return m_loadGeneration; }

    static std::shared_ptr<FeatureFlagsNotifier> create(Ref &ref);

    // One attempt: its request, with the attempt's time-out, and how its
    // answer is read (a status other than 200 raises ApiException).
    static ApiRequest flagsRequest(std::chrono::milliseconds timeout);
    static FeatureFlagMap readFlags(const HttpResponse &response);
    // The defaults with every boolean member of the answer's "data" written
    // over them. Throws FormatException when the body is no JSON object.
    static FeatureFlagMap flagsFromBody(const QByteArray &body);
    // Whether a failed attempt is worth another one.
    static bool isRetryable(const std::exception_ptr &failure);

signals:
    void stateChanged();

private:
    void authStateChanged(const AuthState &next);
    void startLoad();
    // Also false once the container has dropped this notifier.
    bool isNewest(qint64 generation) const { return !m_disposed && generation == m_loadGeneration; }
    void setFlags(FeatureFlagMap flags);
    static QCoro::Task<void> runAttempts(std::weak_ptr<FeatureFlagsNotifier> notifier,
                                         ProviderContainer *container, qint64 generation);

    ProviderContainer &m_container;
    FeatureFlagsValue m_state;
    qint64 m_loadGeneration = 0;
    bool m_disposed = false;
};

extern const Provider<FeatureFlagsNotifier> featureFlagsProvider;

// The seams of the flag request, each its own provider so each can be replaced.
// The request carries the access token, so it goes over the pinned client.
extern const Provider<HttpClient> featureFlagsHttpClientProvider;
extern const Provider<QString> featureFlagsBaseUrlProvider;                              // the API origin
extern const Provider<std::chrono::milliseconds> featureFlagsRequestTimeoutProvider;     // 15 seconds
extern const Provider<QList<std::chrono::milliseconds>> featureFlagsRetryDelaysProvider; // 0, 500, 1500 ms

} // namespace np
