#pragma once

#include "app/ambient/capture_calendar.h"
#include "app/diagnostics/technical_diagnostics_service.h"
#include "app/net/api_request.h"
#include "app/session/authorized_client.h"
#include "app/transient/transient_api_exception.h"
#include "app/transient/transient_capture_contract.h"
#include "app/transient/transient_note_replies.h"
#include "app/transient/transient_note_session.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace np {

class IdentityRegistry;

// The client of the transient note API under /api/v2/transient-notes: notes,
// their stream windows and appended turns, generation, conversion and share
// links. It holds no note data; one instance serves one signed-in state.
//
// Requests go through the session's authorised client without the guard's
// refresh and second attempt: a refused token is this client's answer, and
// its callers decide what a 401 or 403 means. Every request is bounded by
// the pinned client's time-out (loading a note also by 20 seconds), so a
// server that never answers cannot hold a caller for good.
//
// Failures: TransientApiException for a status the operation does not
// accept (and for the client's own refusals below); the transport's errors
// (HttpTransportException) unchanged; FormatException for an accepted reply
// that is no JSON or breaks its record's rules; SessionExpiredException when
// the session ends under the call.
class TransientApiService {
public:
    // The pieces of the diagnostics service the generation events use; the
    // defaults are the application's own.
    struct Diagnostics {
        std::function<qint64()> identityEpoch;
        std::function<qint64()> reportingEpoch;
        std::function<bool()> reportingAllowed;
        std::function<std::optional<QString>()> newReference;
        // Queues one "transient_generation" event (outcome, stage, options).
        std::function<void(QString outcome, QString stage, DiagnosticRecordOptions options)> record;
    };

    static constexpr std::chrono::milliseconds kGetSessionTimeout{20'000};
    static constexpr qsizetype kMaxSegmentsPerAppend = 25;

    // `hasAccessToken`: whether the signed-in state holds a token, asked at
    // every operation; without one the operation is refused before sending.
    TransientApiService(AuthorizedClient client, std::function<bool()> hasAccessToken,
                        Diagnostics diagnostics);
    ~TransientApiService();

    TransientApiService(const TransientApiService &) = delete;
    TransientApiService &operator=(const TransientApiService &) = delete;

    // The diagnostics service of the process, with the identity epoch of
    // `identity`.
    static Diagnostics applicationDiagnostics(std::shared_ptr<IdentityRegistry> identity);

    QCoro::Task<TransientNoteSession> createSession(QString encounterType, QString noteTemplate,
                                                    QString specialty) const;
    QCoro::Task<TransientSessionListResponse> listSessions() const;
    QCoro::Task<TransientNoteSession> getSession(QString sessionId) const;
    QCoro::Task<TransientNoteSession>
    updateSession(QString sessionId, qint64 version, std::optional<QString> encounterType,
                  std::optional<QString> noteTemplate, std::optional<QString> specialty,
                  std::optional<QString> rawText, std::optional<nlohmann::ordered_json> contentJson) const;
    QCoro::Task<void> deleteSession(QString sessionId) const;

    QCoro::Task<TransientStreamWindow> issueStreamWindow(QString sessionId,
                                                         QString captureContractVersion) const;
    QCoro::Task<TransientAppendReceipt>
    appendFinalSegments(QString sessionId, QString streamSessionId,
                        QList<TransientSegmentCandidate> candidates,
                        std::optional<TransientCaptureSnapshot> captureSnapshot,
                        std::optional<CaptureCalendar> captureCalendar) const;
    QCoro::Task<void> closeStreamWindow(QString sessionId, QString streamSessionId, QString reason,
                                        qint64 activeCaptureMs,
                                        std::optional<CaptureCalendar> captureCalendar,
                                        bool revoke = false) const;

    QCoro::Task<TransientGenerationResponse>
    generate(QString sessionId, QString idempotencyKey, std::optional<QString> noteTemplate,
             std::optional<TransientCaptureSnapshot> captureSnapshot) const;
    // Starts watching a generation that is already running for a stall,
    // without a request.
    void beginGenerationObservation(const QString &sessionId) const;

    QCoro::Task<TransientConversionGrace> beginConversionGrace(QString sessionId,
                                                               QString idempotencyKey) const;
    QCoro::Task<TransientConvertResponse> convertToCanonical(QString sessionId, QString idempotencyKey,
                                                             std::optional<QString> patientId,
                                                             std::optional<nlohmann::ordered_json> newPatient,
                                                             bool receiptOnly) const;

    QCoro::Task<QList<TransientNoteShare>> listShares(QString sessionId) const;
    QCoro::Task<TransientShareCreateResponse> createShare(QString sessionId) const;
    QCoro::Task<TransientNoteShare> revokeShare(QString sessionId, QString shareId) const;

    struct GenerationDiagnostics;

private:
    void requireToken() const;

    AuthorizedClient m_client;
    std::function<bool()> m_hasAccessToken;
    // On the heap: a call still waiting when the service is replaced finishes
    // its bookkeeping on the state it started with.
    std::shared_ptr<GenerationDiagnostics> m_diagnostics;
};

// The service of the signed-in state of the moment, made again (with empty
// diagnostics) once that state has changed; callers read it at each call.
extern const Provider<TransientApiService> transientApiServiceProvider;

} // namespace np
