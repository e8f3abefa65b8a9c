#pragma once

#include "app/dictation/dictation_draft_open_binding.h"
#include "app/dictation/dictation_stream_session.h"
#include "app/dictation/dictation_transcript_event.h"
#include "app/encounters/note.h"
#include "app/net/api_request.h"
#include "app/session/authorized_client.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace np {

// One final result to persist as a segment of the dictation. A gap record
// stands for audio that was lost: it has no text, items or spans.
struct DictationFinalResultUpload {
    QString awsSessionId;
    QString resultId;
    qint64 sequenceNo = 0;
    qint64 startMs = 0; // on the dictation's whole timeline
    qint64 endMs = 0;
    qint64 streamStartMs = 0; // within the stream window
    qint64 streamEndMs = 0;
    QString finalText;
    QList<DictationConfidenceItem> items;
    QList<DictationPhiSpan> phiSpans;
    bool gap = false;

    // Members in the order the server reads them.
    nlohmann::ordered_json toJson() const;

    bool operator==(const DictationFinalResultUpload &) const = default;
};

// The server's count of an append: a repeated result id is a duplicate.
struct DictationAppendReceipt {
    qint64 insertedCount = 0;
    qint64 duplicateCount = 0;

    // Never fails: judging the counts is the caller's.
    static DictationAppendReceipt fromJson(const nlohmann::ordered_json &data);

    bool operator==(const DictationAppendReceipt &) const = default;
};

struct DictationDraftSaveReceipt {
    QString noteId;
    qint64 version = 0;

    // Throws FormatException "Dictation version is invalid" or "Dictation
    // draft-save response is incomplete".
    static DictationDraftSaveReceipt fromJson(const nlohmann::ordered_json &data);

    bool operator==(const DictationDraftSaveReceipt &) const = default;
};

// A persisted segment as recovery hands it back; the fields of a final
// segment of the formatter, one to one.
struct DictationRecoveredSegment {
    QString resultId;
    qint64 sequenceNo = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString finalText;
    bool gap = false;
    QList<DictationConfidenceItem> items;

    // Throws FormatException "Recovered Dictation segment is invalid" and
    // those of the confidence block.
    static DictationRecoveredSegment fromJson(const nlohmann::ordered_json &json);

    bool operator==(const DictationRecoveredSegment &) const = default;
};

struct DictationDraftRecovery {
    QString noteId;
    QString encounterId;
    QString patientId;
    bool crashBoundaryRecovered = false;
    QList<DictationRecoveredSegment> segments; // sequence numbers 0, 1, 2, ...
    std::optional<QString> draftText;
    qint64 draftVersion = 1;

    static DictationDraftRecovery fromJson(const nlohmann::ordered_json &data);

    bool operator==(const DictationDraftRecovery &) const = default;
};

// A finalized note that can take an addendum.
struct DictationRevisionTarget {
    QString id;
    qint64 version = 1;
    std::optional<QDateTime> finalizedAt;
    std::optional<QString> noteType;

    // Throws FormatException "Note is not an eligible addendum target".
    static DictationRevisionTarget fromJson(const nlohmann::ordered_json &json);

    bool operator==(const DictationRevisionTarget &) const = default;
};

// An addendum to an earlier note: its target and the clinician's summary.
struct DictationRevisionRequest {
    QString targetNoteId;
    QString reason;

    // {"type": "addendum", "targetNoteId", "reason"}, both trimmed. Throws
    // std::invalid_argument when either is blank.
    nlohmann::ordered_json toJson() const;
};

// A request of the service, for one attempt: it sends through the attempt,
// which carries the signed-in clinician's token, and gives the reply object.
using DictationRequest = AttemptBody<nlohmann::ordered_json>;
// Runs a request for the signed-in clinician and gives back its result. The
// dictation workspace supplies it (with its own currency checks); it may fail
// with SessionExpiredException.
using DictationRequestRunner = std::function<QCoro::Task<nlohmann::ordered_json>(DictationRequest request)>;

// The backend client of live dictation. It describes each request and
// validates each reply; the runner it is given sends them, so the service
// never obtains or holds a token, and the origin is the one of the runner's
// client. It adds no retry and no time-out of its own.
//
// Failures: ApiException for every status outside 200 to 299 (fallback code
// "FORBIDDEN" for 403, else "HTTP_ERROR") and status 0
// "NETWORK_REQUEST_FAILED" for a transport failure or unreadable body;
// SessionExpiredException from the runner; FormatException for a reply that
// cannot be trusted; std::invalid_argument, before anything is sent, for a
// bad argument.
class DictationApiService {
public:
    struct SignArguments {
        QString encounterId;
        QString noteId;
        // The exact text the clinician attests and signs.
        QString noteAttested;
        qint64 signaturePreferenceVersion = -1;
        bool chartAccurate = false;
        bool applyChartUpdates = false;
        // Only for an addendum.
        std::optional<DictationRevisionRequest> revision;
    };

    explicit DictationApiService(DictationRequestRunner requestRunner);

    // The runner of a plain session: each request under the session guard,
    // with its one refresh and retry on a refused token.
    static DictationRequestRunner guardedRunner(AuthorizedClient client);

    // A new dictation draft note of the encounter; its version is the first
    // draft version.
    QCoro::Task<Note> createDraft(QString encounterId, QString patientId) const;
    // The exact draft of `binding` at its version, or (without one) the
    // encounter's current dictation draft; none when it has none.
    QCoro::Task<std::optional<DictationDraftRecovery>>
    recoverDraft(std::optional<DictationDraftOpenBinding> binding, QString encounterId) const;
    QCoro::Task<DictationStreamSession> issueStreamSession(QString encounterId, QString noteId) const;
    // The reply is not read.
    QCoro::Task<void> recordTransportEvent(QString encounterId, QString event,
                                           std::optional<qint64> latencyMs, QString noteId,
                                           std::optional<QString> safeCode, QString sessionId) const;
    QCoro::Task<DictationAppendReceipt> appendFinalResults(QString encounterId, QString noteId,
                                                           QList<DictationFinalResultUpload> results,
                                                           QString sessionId) const;
    QCoro::Task<DictationDraftSaveReceipt> saveDraftText(QString draftText, QString encounterId,
                                                         qint64 expectedVersion, QString noteId) const;
    QCoro::Task<void> closeSession(QString encounterId, QString noteId, QString sessionId) const;
    QCoro::Task<void> revokeSession(QString encounterId, QString noteId, QString reason,
                                    QString sessionId) const;
    // The newest eligible note of each of the patient's note families,
    // newest first.
    QCoro::Task<QList<DictationRevisionTarget>> fetchRevisionTargets(QString patientId) const;
    // The whole reply of the sign-off.
    QCoro::Task<nlohmann::ordered_json> sign(SignArguments arguments) const;

    // The stream window of a stream-url reply's "data". Throws
    // FormatException "Dictation stream response is incomplete" or
    // "Dictation stream parameters are unsafe".
    static DictationStreamSession streamSessionFromJson(const nlohmann::ordered_json &data);
    // The sign-off body, members in the order the server reads them.
    static nlohmann::ordered_json signBody(const SignArguments &arguments);
    // The eligible targets of a list of note families.
    static QList<DictationRevisionTarget> parseRevisionTargets(const nlohmann::ordered_json &families);
    // "progress_note" reads "Progress note"; nothing readable, "Clinical note".
    static QString humanizeNoteType(const QString &noteType);

private:
    QCoro::Task<nlohmann::ordered_json> postAuthorized(QString path, nlohmann::ordered_json body) const;
    QCoro::Task<nlohmann::ordered_json> patchAuthorized(QString path, nlohmann::ordered_json body) const;
    QCoro::Task<nlohmann::ordered_json> getListAuthorized(QString path) const;
    // One request whose answer is a JSON object, through the runner.
    QCoro::Task<nlohmann::ordered_json> objectAuthorized(ApiRequest request) const;

    DictationRequestRunner m_requestRunner;
};

} // namespace np
