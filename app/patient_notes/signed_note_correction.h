#pragma once

#include "app/patient_notes/patient_notes_workspace_route_args.h"
#include "app/session/authorized_client.h"
#include "app/workspace/draft_workspace.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <string>

namespace np {

class ProviderContainer;

// The signed note that was marked entered in error.
struct PatientSignedNoteCorrectionResult {
    QString encounterId;
    QString noteId;

    bool operator==(const PatientSignedNoteCorrectionResult &other) const = default;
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
    std::string m_text;
};

// Marks one signed revision of a note entered in error
// (POST /api/v2/pipeline/sign/{encounterId}/enter-in-error), naming the
// exact revision it means. The whole call, answer included, has 30 seconds;
// redirects are the pinned client's guarded ones (same origin, at most
// five), so the token never leaves the origin.
//
// Made for one attempt of a guarded call: the attempt carries the origin,
// the client (which the API owns from then on and closes) and the token.
class PatientSignedNoteCorrectionApi {
public:
    static constexpr std::chrono::milliseconds timeout = std::chrono::seconds(30);
    static constexpr qsizetype maxReasonLength = 1000;
    // Far beyond the few small objects the answer holds.
    static constexpr qint64 responseCap = 1024 * 1024;

    // std::invalid_argument "A supported clinical API origin is required"
    // for an origin the clinical origin rule refuses, and for an attempt
    // without a client of its own.
    explicit PatientSignedNoteCorrectionApi(AuthorizedAttempt attempt);
    ~PatientSignedNoteCorrectionApi();
    PatientSignedNoteCorrectionApi(const PatientSignedNoteCorrectionApi &) = delete;
    PatientSignedNoteCorrectionApi &operator=(const PatientSignedNoteCorrectionApi &) = delete;

    // Refuses (400) without sending anything unless the ids are identifiers,
    // the version is above 0, the revision id an identifier (no "." or ":",
    // stricter than the notes documents), the fingerprint 64 lower-case hex
    // digits and the reason not blank and at most 1000 characters; the
    // reason goes out trimmed. Fails with PatientSignedNoteCorrectionException
    // only. The API must outlive the call.
    QCoro::Task<PatientSignedNoteCorrectionResult> markEnteredInError(QString contentFingerprint,
                                                                      QString encounterId, QString noteId,
                                                                      qint64 noteVersion, QString reason,
                                                                      QString revisionId);
    // Closes the API's client, ending a call in flight; idempotent.
    void close();

private:
    AuthorizedAttempt m_attempt;
};

// Runs the correction for the notes workspace inside the session guard, on
// a pinned client of its own, and only while the workspace and the signed
// note are still the ones the clinician confirmed: std::logic_error
// "Patient notes workspace is unavailable." before the request, or after
// the answer (the server has recorded the correction then; the caller
// reloads). A 401 is the call's own failure: no refresh, no second attempt.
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
