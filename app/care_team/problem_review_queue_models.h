#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace np {

// The documents of the problem review queue. Every reader is lenient: a
// member that is missing or of the wrong kind takes its default, so an older
// or newer backend never hides a queue item. The exceptions are the lists the
// screens walk ("items", "actionHistory", "assembledProblems",
// "suggestions"): one of another kind raises FormatException, since reading
// it as empty would show an empty queue that is not empty.
//
// Readers take their document by value; callers that no longer need it move
// it in, so that large payloads are not copied.

// One recommendation waiting for (or past) a clinician's review.
class ProblemReviewQueueItem {
public:
    ProblemReviewQueueItem();

    static ProblemReviewQueueItem fromJson(nlohmann::ordered_json json);

    const QString &id() const { return m_id; }
    const QString &patientId() const { return m_patientId; }
    const QString &encounterId() const { return m_encounterId; } // empty: none
    const QString &status() const { return m_status; }
    const QString &severity() const { return m_severity; }
    const QStringList &reasonCodes() const { return m_reasonCodes; }
    // The recommendation payload, an object (empty when the server sent none).
    const nlohmann::ordered_json &payload() const { return *m_payload; }
    const std::optional<QDateTime> &deferredUntil() const { return m_deferredUntil; }
    const QString &deferReasonCode() const { return m_deferReasonCode; } // empty: none
    int resolutionVersion() const { return m_resolutionVersion; }
    const QDateTime &createdAt() const { return m_createdAt; }
    bool isDeferred() const { return m_isDeferred; }

    // The code of the proposed condition; none when the payload names none.
    std::optional<QString> conditionCode() const;
    // The condition's display name, else the payload's, else the first
    // reason code, else "Review item".
    QString displayLabel() const;
    // Exactly "pending": a status in other letter case is not open to review.
    bool isPending() const;

private:
    QString m_id;
    QString m_patientId;
    QString m_encounterId;
    QString m_status;
    QString m_severity;
    QStringList m_reasonCodes;
    // Shared: items are copied into states and models, the payload never changes.
    std::shared_ptr<const nlohmann::ordered_json> m_payload;
    std::optional<QDateTime> m_deferredUntil;
    QString m_deferReasonCode;
    int m_resolutionVersion = 0;
    QDateTime m_createdAt;
    bool m_isDeferred = false;
};

struct ProblemReviewQueuePagination {
    int total = 0;
    int limit = 25;
    int offset = 0;

    static ProblemReviewQueuePagination fromJson(const nlohmann::ordered_json &json);
};

// The "data" of a queue page.
struct ProblemReviewQueueListResponse {
    QList<ProblemReviewQueueItem> items;
    ProblemReviewQueuePagination pagination;

    static ProblemReviewQueueListResponse fromJson(nlohmann::ordered_json json);
};

// The pipeline run that produced an item.
class ProblemReviewQueueRunContext {
public:
    static ProblemReviewQueueRunContext fromJson(const nlohmann::ordered_json &json);

    const QString &runId() const { return m_runId; }
    const QString &status() const { return m_status; }
    const QString &pipelineVersion() const { return m_pipelineVersion; }
    const QDateTime &createdAt() const { return m_createdAt; }
    const std::optional<QDateTime> &completedAt() const { return m_completedAt; }
    const nlohmann::ordered_json &decision() const { return m_decision; }

    // The text form of the decision's "disposition"; none when absent or null.
    std::optional<QString> decisionDisposition() const;
    // The text forms of the decision's "reasonCodes", empty ones dropped;
    // empty when it is not a list.
    QStringList decisionReasonCodes() const;

private:
    QString m_runId;
    QString m_status;
    QString m_pipelineVersion;
    QDateTime m_createdAt;
    std::optional<QDateTime> m_completedAt;
    nlohmann::ordered_json m_decision = nlohmann::ordered_json::object();
};

// One recorded review action.
struct ProblemReviewQueueActionHistoryItem {
    QString actionType;
    QString actorRole;  // empty: none
    QString reasonCode; // empty: none
    QDateTime createdAt;

    static ProblemReviewQueueActionHistoryItem fromJson(const nlohmann::ordered_json &json);
};

// The "data" of an item's detail.
struct ProblemReviewQueueDetailResponse {
    ProblemReviewQueueItem queueItem;
    QList<ProblemReviewQueueActionHistoryItem> actionHistory;
    std::optional<ProblemReviewQueueRunContext> runContext;

    static ProblemReviewQueueDetailResponse fromJson(nlohmann::ordered_json json);
};

// One review action as sent.
struct ProblemReviewQueueActionRequest {
    QString actionType;
    QString requestIdempotencyKey;
    int expectedVersion = 0;
    std::optional<QString> reasonCode;
    std::optional<QString> note;
    std::optional<QDateTime> deferredUntil;

    // Keys in the order the server documents; a blank reason or note is left
    // out, the defer instant is written in UTC with "Z".
    nlohmann::ordered_json toJson() const;
};

// The "data" of an action answer. Its members are checked as the other
// documents are; the caller needs only the call to succeed.
struct ProblemReviewQueueActionResponse {
    bool idempotentReplay = false;
    std::optional<ProblemReviewQueueItem> queueItem;
    std::optional<ProblemReviewQueueActionHistoryItem> action;

    static ProblemReviewQueueActionResponse fromJson(nlohmann::ordered_json json);
};

class ProblemReviewSpecificitySuggestion {
public:
    static ProblemReviewSpecificitySuggestion fromJson(const nlohmann::ordered_json &json);

    const QString &title() const { return m_title; }
    const QString &recommendation() const { return m_recommendation; }
    const QString &confidence() const { return m_confidence; }
    const QStringList &clarificationDimensions() const { return m_clarificationDimensions; }
    const nlohmann::ordered_json &evidence() const { return m_evidence; }
    // The text forms of the evidence's "factRefs", empty ones dropped; empty
    // when it is not a list.
    QStringList evidenceFactRefs() const;

private:
    QString m_title;
    QString m_recommendation;
    QString m_confidence;
    QStringList m_clarificationDimensions;
    nlohmann::ordered_json m_evidence = nlohmann::ordered_json::object();
};

// The "data" of the deterministic specificity call.
class ProblemReviewSpecificityResponse {
public:
    static ProblemReviewSpecificityResponse fromJson(nlohmann::ordered_json json);

    bool fallbackToDeterministic() const { return m_fallbackToDeterministic; }
    const QString &fallbackReason() const { return m_fallbackReason; } // empty: none
    const QString &outcome() const { return m_outcome; }
    const QList<ProblemReviewSpecificitySuggestion> &suggestions() const { return m_suggestions; }
    const nlohmann::ordered_json &result() const { return m_result; }

    bool hasSuggestions() const { return !m_suggestions.isEmpty(); }
    // The server's reason for recommending nothing, when it gave one.
    std::optional<QString> noRecommendationReason() const;

private:
    bool m_fallbackToDeterministic = false;
    QString m_fallbackReason;
    QString m_outcome = QStringLiteral("no_recommendation");
    QList<ProblemReviewSpecificitySuggestion> m_suggestions;
    nlohmann::ordered_json m_result = nlohmann::ordered_json::object();
};

// A reason the reviewer may pick, with its label.
struct ProblemReviewReasonChoice {
    QString code;
    QString label;
};

// A defer period the reviewer may pick.
struct ProblemReviewDeferPeriod {
    int hours = 0;
    QString label;
};

// The statuses offered as filters: pending, accepted, rejected, superseded.
const QStringList &problemReviewQueueStatuses();
// The action's label; an unknown type is shown as it is.
QString problemReviewActionLabel(const QString &actionType);
// The reason's label; an unknown code is shown as it is.
QString problemReviewReasonLabel(const QString &reasonCode);
// "green", "red", "purple" or "orange" for the status in any letter case.
QString problemReviewStatusTone(const QString &status);
// Local time, "yyyy-MM-dd HH:mm".
QString formatProblemReviewDateTime(const QDateTime &instant);

// The reasons each dialog offers, the first being the initial choice.
const QList<ProblemReviewReasonChoice> &problemReviewRejectReasons();
const QList<ProblemReviewReasonChoice> &problemReviewDeferReasons();
const QList<ProblemReviewReasonChoice> &problemReviewSupersedeReasons();
// 24 hours, 72 hours, 7 days; the first is the initial choice.
const QList<ProblemReviewDeferPeriod> &problemReviewDeferPeriods();

} // namespace np
