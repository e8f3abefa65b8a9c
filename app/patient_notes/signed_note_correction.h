#pragma once

#include "app/net/http_client.h"
#include "app/patient_notes/patient_notes_workspace_route_args.h"
#include "app/workspace/draft_workspace.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>

namespace np {

class AuthorizedAttempt;
class ProviderContainer;

// The signed note that was marked entered in error.
struct PatientSignedNoteCorrectionResult {
    QString encounterId;
    QString noteId;
};

// Why a correction did not go through: the server's status, 400 for a
// request refused before sending, 422 for an answer that cannot be used, 0
// for a time-out or a transport failure (a refused redirect included).
class PatientSignedNoteCorrectionException : public std::exception {
public:
    explicit PatientSignedNoteCorrectionException(int status);

    int status() const { return m_status; }
    const char *what() const noexcept override;

private:
    int m_status;
};

// Marks one signed revision of a note entered in error
// (POST /api/v2/pipeline/sign/{encounterId}/enter-in-error). The whole call,
// answer included, has 30 seconds; redirects are the pinned client's guarded
// ones (same origin, at most five), so the token never leaves the origin.
class PatientSignedNoteCorrectionApi {
public:
    static constexpr std::chrono::milliseconds timeout = std::chrono::seconds(30);
    static constexpr int maxReasonLength = 1000;

    // std::invalid_argument "A supported clinical API origin is required"
    // for an origin the clinical origin rule refuses.
    explicit PatientSignedNoteCorrectionApi(const QUrl &origin);
    ~PatientSignedNoteCorrectionApi();

    // `attempt` carries the token of the guarded call it runs in.
    QCoro::Task<PatientSignedNoteCorrectionResult>
    markEnteredInError(const AuthorizedAttempt &attempt, QString contentFingerprint, QString encounterId,
                       QString noteId, qint64 noteVersion, QString reason, QString revisionId);
    // Closes the API's own pinned client.
    void close();

private:
    QUrl m_origin;
    HttpClientPtr m_client;
};

// Runs the correction for the notes workspace inside the session guard, and
// only while the workspace and the signed note are still the ones the
// clinician confirmed: std::logic_error "Patient notes workspace is
// unavailable." before the request or after the answer otherwise. No retry
// on 401.
struct PatientSignedNoteCorrectionCall {
    PatientNotesWorkspaceRouteArgs::Ptr arguments;
    QUrl baseUri;
    QString reason;
    std::function<bool()> sourceStillCurrent;
    CanonicalDraftWorkspace workspace;
};
using PatientSignedNoteCorrectionExecutor = std::function<QCoro::Task<PatientSignedNoteCorrectionResult>(
    ProviderContainer &container, PatientSignedNoteCorrectionCall call)>;
extern const Provider<PatientSignedNoteCorrectionExecutor> patientSignedNoteCorrectionExecutorProvider;

} // namespace np
