#pragma once

#include "app/notes/note_editor_state.h"
#include "app/session/authorized_client.h"
#include "app/session/rate_limit_monitor.h"
#include "app/session/rest_json_client.h"
#include "foundation/future_notifier.h"
#include "foundation/provider.h"
#include "foundation/provider_family.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class ProviderContainer;

// One unit of the background work that follows a signature. Read leniently:
// the server adds fields as its pipeline grows, and a card that cannot read
// a status must still say something sensible ("not queued").
struct NoteTaskStatus {
    // The projection kind a re-run names ("ccda", "fhir", "rag").
    std::optional<QString> kind{};
    QString status = QStringLiteral("not_queued");
    // Local time.
    std::optional<QDateTime> nextRetryAt{};
    std::optional<QString> safeErrorCode{};
    bool retryAvailable = false;
    QString id{};
    std::optional<int> attemptCount{};
    std::optional<int> maxAttempts{};
    // Local time.
    std::optional<QDateTime> completedAt{};
    std::optional<int> extractedFactCount{};
    std::optional<int> committedFactCount{};
    std::optional<int> reviewQueueCount{};

    // Never fails: anything but an object reads as an empty one.
    static NoteTaskStatus fromJson(const nlohmann::ordered_json &json);

    bool isActive() const; // "pending", "processing" or "retry_wait"
    bool isFailed() const; // "permanently_failed"
};

// How far the work derived from one signed note has come.
struct NoteProcessingStatus {
    NoteTaskStatus ccda{};
    NoteTaskStatus fhir{};
    NoteTaskStatus rag{};
    // Dictated notes only.
    std::optional<NoteTaskStatus> coding{};

    // ccda, fhir, rag: also the order a re-run names failed kinds in.
    QList<NoteTaskStatus> projections() const;
    bool hasFailure() const;
    bool hasActiveWork() const;
    // The kinds of the failed projections that name one, in projection order.
    QStringList failedProjectionKinds() const;
};

// The projection and coding status calls of a signed note, on the
// session's authorised client: a refused token is refreshed once. Ids must
// be identifiers: anything else is refused (FormatException) before a
// request is sent. A refusal is an ApiException of its status; a failure to
// reach the server or read its answer is the network error
// (RestJsonClient::networkError).
class NoteProcessingService {
public:
    explicit NoteProcessingService(AuthorizedClient client);

    // The projections, then (dictated notes only) the coding.
    QCoro::Task<NoteProcessingStatus> fetchStatus(QString encounterId, bool dictated, QString noteId) const;
    QCoro::Task<void> rerunProjections(QString noteId, QStringList projectionKinds) const;
    QCoro::Task<void> retryCoding(QString encounterId, QString noteId) const;

    static const QString rerunReason; // "Author requested retry after visible projection failure"

private:
    // An object as it is; anything else as an empty object.
    static nlohmann::ordered_json mapOf(const nlohmann::ordered_json &value);

    RestJsonClient m_rest;
};

using NoteProcessingStatusNotifier = FutureNotifier<NoteProcessingStatus>;

// On the application's authorised client.
extern const Provider<NoteProcessingService> noteProcessingServiceProvider;
// One status per note, fetched under the session guard; released when no
// card watches it any more. Invalidating it fetches again.
extern const ProviderFamily<NoteProcessingArgs, NoteProcessingStatusNotifier> noteProcessingStatusProvider;

// Each sends its request and, once it succeeded,
// invalidates the note's status so that its card fetches again. A failure
// reaches the caller and the status stays as it is.
QCoro::Task<void> rerunFailedNoteProjections(ProviderContainer &container, NoteProcessingArgs args,
                                             QStringList projectionKinds);
QCoro::Task<void> retryNoteCoding(ProviderContainer &container, NoteProcessingArgs args);

} // namespace np
