#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
class PatientsContract;
struct ContractReply;
struct ContractRequest;

// The problem review queue of the language-processing pipeline, as a
// stateful fake over the demo clinician's patients:
//   GET  /api/v2/nlp/patients/{patientId}/problem-review-queue
//        ?status=a,b&includeDeferred=&deferredOnly=&limit=&offset=
//   GET  /api/v2/nlp/problem-review-queue/{queueItemId}
//        ?includeActionHistory=&includeRunContext=&historyLimit=&historyOffset=
//   GET  /api/v2/nlp/problem-review-queue/{queueItemId}/specificity-suggestions?mode=deterministic
//   POST /api/v2/nlp/problem-review-queue/{queueItemId}/actions
// Every route wants "Authorization: Bearer <token>" (401 otherwise) and the
// pilot's "x-np-client-surface: problem_review_queue_frontend_pilot" (400
// "CLIENT_SURFACE_REQUIRED" otherwise); a patient not assigned to the
// caller answers 403, an unknown item 404 "QUEUE_ITEM_NOT_FOUND". Answers
// are {"success": true, "data": ...}; errors {"error": {"code", "message"}}.
//
// Every patient assigned to the demo clinician when the contract is
// installed gets items "prq-<patientId>-<n>" of every status, newest first.
// "patient-1" has 32 pending items (two pages of 25; "-31" and "-32"
// deferred), and for the others "-1" is pending, "-2" pending and deferred,
// "-3" pending with a "deferred_until" but not deferred, "-4" accepted, "-5"
// rejected and "-6" superseded. The list leaves deferred items out unless
// "includeDeferred" is "true"; "deferredOnly" "true" keeps only them. Each
// patient's last item has no run context; the resolved ones carry their
// history. Suggestions depend on the item's number n: n % 4 == 0 two
// suggestions, 1 one suggestion after a deterministic fallback, 2 no
// recommendation with a reason, 3 a fallback without suggestions or reason.
//
// An action ("accept_recommendation", "accept_and_commit", "reject",
// "defer", "supersede") needs the item pending, "expectedVersion" equal to
// its "resolution_version" (409 "RESOLUTION_VERSION_CONFLICT" otherwise;
// 409 "INVALID_STATE_TRANSITION" for an item no longer pending), a reason
// for reject, supersede and defer, and for defer a "deferredUntil" instant.
// It advances the version, writes a history entry and answers
// {"idempotentReplay": false, "queueItem", "action", "commitResult"}; the
// same "requestIdempotencyKey" again replays that answer with
// "idempotentReplay" true.
//
// Control routes under "/contract-control/problem-review/":
//   POST faults, faults/clear, faults/release   as installFaultControl, for
//        the routes under "/api/v2/nlp/"
//   POST undeploy   {"routes": ["queue" | "detail" | "specificity" |
//        "actions", ...]} (every route when absent): those routes answer 404
//        "NOT_FOUND" as a backend without the workflow does: {"undeployed"}
//   POST redeploy   every route answers again: {"undeployed": []}
//   POST items/{queueItemId}/touch   another reviewer edits the item: its
//        version advances: the item
//   GET  items/{queueItemId}   the item as it stands
class ProblemReviewContract : public std::enable_shared_from_this<ProblemReviewContract> {
public:
    using Json = nlohmann::ordered_json;

    enum class Route { queue, detail, specificity, actions };

    static constexpr char clientSurface[] = "problem_review_queue_frontend_pilot";

    explicit ProblemReviewContract(std::shared_ptr<PatientsContract> patients = {});

    void install(ContractBackend &backend);
    void installControlRoutes(ContractBackend &backend);

    // A queue answer of a server that ignores the page size: `count` pending
    // items of "patient-1", each with a payload of about `payloadBytes`.
    static Json largeQueueAnswer(int count, int payloadBytes);

    static QString queuePath(const QString &patientId);
    static QString itemPath(const QString &queueItemId);

    // --- Test hooks ---------------------------------------------------------

    // Who holds a bearer token: a clinician id, or none to refuse it (401).
    // By default every non-empty token is the demo clinician's.
    void setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder);
    // Replaces the items of a patient (newest first) with these documents.
    void setItems(const QString &patientId, QList<Json> items);
    QList<Json> items(const QString &patientId) const;
    std::optional<Json> item(const QString &queueItemId) const;
    QList<Json> history(const QString &queueItemId) const;
    // The action bodies received, in order.
    QList<Json> actionsReceived() const { return m_actionsReceived; }
    // Another reviewer's edit: the item's version advances by one.
    void touch(const QString &queueItemId);
    void setDeployed(Route route, bool deployed);

private:
    struct Entry {
        QString patientId;
        Json item;
        QList<Json> history; // newest first
        std::optional<Json> runContext;
        int number = 0;
    };

    void seed(const QString &patientId);
    std::optional<ContractReply> refuse(const ContractRequest &request, Route route) const;
    Entry *entry(const QString &queueItemId);
    const Entry *entry(const QString &queueItemId) const;

    ContractReply list(const ContractRequest &request);
    ContractReply detail(const ContractRequest &request);
    ContractReply specificity(const ContractRequest &request);
    ContractReply action(const ContractRequest &request);

    std::weak_ptr<PatientsContract> m_patients;
    std::function<std::optional<QString>(const QString &)> m_tokenHolder;
    QStringList m_order; // item ids, newest first within each patient
    QMap<QString, Entry> m_entries;
    QMap<QString, Json> m_replays; // answers by idempotency key
    QSet<int> m_undeployed;        // Route values
    QList<Json> m_actionsReceived;
    int m_nextHistoryId = 1;
};

// Installs the contract and returns its state, for the test hooks.
std::shared_ptr<ProblemReviewContract>
installProblemReviewContract(ContractBackend &backend, std::shared_ptr<PatientsContract> patients);

} // namespace np::test
