/*
 * Reports how the background processing of a note stands and lets failed parts be run again. The
 * service builds the requests, and fromJson turns each answer into a task status, tolerating
 * missing or malformed fields. A provider family keeps one status per set of note arguments,
 * loaded through fetchStatus. The two free functions at the end send a rerun or a retry and then
 * invalidate that status.
 */
#include "app/notes/note_processing_status.h"

#include "app/net/api_request.h"
#include "app/session/rest_json_client.h"
#include "app/session/session_expired_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/provider_container.h"
#include "foundation/strict_object.h"

#include <cmath>
#include <limits>
#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

std::optional<QString> textOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    return StrictObject::textForm(*found);
}

// A number truncated toward zero, else its text read as an integer.
std::optional<int> countOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    if (found->is_number()) {
        // Truncating gives 2 for 2.9 and -2 for -2.9. The range check must precede the cast, since
        // converting a double that does not fit an int is undefined behaviour; 3e9 therefore gives
        // none.
        const double value = std::trunc(found->get<double>());
        if (!std::isfinite(value) || value < std::numeric_limits<int>::min()
            || value > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(value);
    }
    const std::optional<QString> text = StrictObject::textForm(*found);
    if (!text)
        return std::nullopt;
    bool ok = false;
    // Surrounding spaces are accepted, but the rest must be a whole number: " 12 " gives 12 and
    // "3.5" gives none.
    const int value = text->trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<QDateTime> localTimeOf(const Json &object, const char *key)
{
    const std::optional<QString> text = textOf(object, key);
    if (!text)
        return std::nullopt;
    const std::optional<QDateTime> parsed = tryParseLenientDateTime(*text);
    if (!parsed || !parsed->isValid())
        return std::nullopt;
    // Converted to the machine's zone, so the result no longer carries the offset the server
    // wrote.
    return parsed->toLocalTime();
}

ApiPath notePath(const QString &noteId)
{
    ApiPath path(QStringLiteral("/api/v2/notes"));
    path.id(noteId, u"note id");
    return path;
}

ApiPath dictatedNotePath(const QString &encounterId, const QString &noteId)
{
    ApiPath path(QStringLiteral("/api/v2/encounters"));
    path.id(encounterId, u"encounter id").literal(u"dictation/notes").id(noteId, u"note id");
    return path;
}

} // namespace

// Never rejects the whole answer: a value that is no object gives a default task, and each field
// is read on its own, so one bad field does not spoil the others.
NoteTaskStatus NoteTaskStatus::fromJson(const Json &json)
{
    NoteTaskStatus task;
    if (!json.is_object())
        return task;
    task.kind = textOf(json, "kind");
    if (const std::optional<QString> status = textOf(json, "status"))
        task.status = *status;
    task.nextRetryAt = localTimeOf(json, "nextRetryAt");
    task.safeErrorCode = textOf(json, "safeErrorCode");
    // A text "true" is not the server saying so.
    const auto retry = json.find("retryAvailable");
    task.retryAvailable = retry != json.end() && retry->is_boolean() && retry->get<bool>();
    task.id = textOf(json, "id").value_or(QString());
    task.attemptCount = countOf(json, "attemptCount");
    task.maxAttempts = countOf(json, "maxAttempts");
    // The choice depends on whether "completedAt" has a text form, not on whether it parses. An
    // unreadable one gives none and does not fall back to "finishedAt".
    task.completedAt =
        textOf(json, "completedAt") ? localTimeOf(json, "completedAt") : localTimeOf(json, "finishedAt");
    task.extractedFactCount = countOf(json, "extractedFactCount");
    task.committedFactCount = countOf(json, "committedFactCount");
    task.reviewQueueCount = countOf(json, "reviewQueueCount");
    return task;
}

// Matches exact words, so a status in neither this list nor isFailed counts as neither active nor
// failed.
bool NoteTaskStatus::isActive() const
{
    return status == QLatin1String("pending") || status == QLatin1String("processing")
           || status == QLatin1String("retry_wait");
}

bool NoteTaskStatus::isFailed() const
{
    return status == QLatin1String("permanently_failed");
}

// Returns copies in a fixed order, which is also the order of failedProjectionKinds. Coding is
// left out because it is optional and has its own retry.
QList<NoteTaskStatus> NoteProcessingStatus::projections() const
{
    return {ccda, fhir, rag};
}

bool NoteProcessingStatus::hasFailure() const
{
    if (coding && coding->isFailed())
        return true;
    for (const NoteTaskStatus &projection : projections()) {
        if (projection.isFailed())
            return true;
    }
    return false;
}

bool NoteProcessingStatus::hasActiveWork() const
{
    if (coding && coding->isActive())
        return true;
    for (const NoteTaskStatus &projection : projections()) {
        if (projection.isActive())
            return true;
    }
    return false;
}

// Can be empty although hasFailure is true: when only coding failed, or when a failed projection
// came without a kind to name it by.
QStringList NoteProcessingStatus::failedProjectionKinds() const
{
    QStringList kinds;
    for (const NoteTaskStatus &projection : projections()) {
        if (projection.isFailed() && projection.kind)
            kinds << *projection.kind;
    }
    return kinds;
}

const QString NoteProcessingService::rerunReason =
    QStringLiteral("Author requested retry after visible projection failure");

NoteProcessingService::NoteProcessingService(AuthorizedClient client)
    : m_rest(std::move(client))
{
}

// Makes the lookups in fetchStatus possible on any answer, because value() throws on JSON that is
// not an object.
Json NoteProcessingService::mapOf(const Json &value)
{
    return value.is_object() ? value : Json::object();
}

// The requests run one after the other, projections first. If either throws, the exception reaches
// the caller and no partial status is returned. The encounter id is used only for a dictated note.
QCoro::Task<NoteProcessingStatus> NoteProcessingService::fetchStatus(QString encounterId, bool dictated,
                                                                     QString noteId) const
{
    // Both paths are checked before either request goes out.
    ApiRequest projectionsRequest = ApiRequest::get(notePath(noteId).literal(u"projections/status"));
    std::optional<ApiRequest> codingRequest;
    if (dictated)
        codingRequest = ApiRequest::get(dictatedNotePath(encounterId, noteId).literal(u"coding-status"));

    // The second request is made from a copy: the service may be a temporary.
    const NoteProcessingService self = *this;
    const Json projections = co_await self.m_rest.send(std::move(projectionsRequest));
    NoteProcessingStatus status;
    if (codingRequest) {
        const Json coding = co_await self.m_rest.send(std::move(*codingRequest));
        // Once the request succeeds, coding is set even if the answer has no "data"; it then holds
        // a default task. For a note that was not dictated it stays empty.
        status.coding = NoteTaskStatus::fromJson(mapOf(mapOf(coding).value("data", Json())));
    }
    const Json data = mapOf(mapOf(projections).value("data", Json()));
    status.ccda = NoteTaskStatus::fromJson(mapOf(data.value("ccda", Json())));
    status.fhir = NoteTaskStatus::fromJson(mapOf(data.value("fhir", Json())));
    status.rag = NoteTaskStatus::fromJson(mapOf(data.value("rag", Json())));
    co_return status;
}

QCoro::Task<void> NoteProcessingService::rerunProjections(QString noteId, QStringList projectionKinds) const
{
    const ApiPath path = notePath(noteId).literal(u"projections/rerun");
    // Starts as an array so that an empty list is sent as [] and not as null.
    Json kinds = Json::array();
    for (const QString &kind : projectionKinds)
        kinds.push_back(kind.toStdString());
    Json body = Json::object();
    body["projectionKinds"] = std::move(kinds);
    body["reason"] = rerunReason.toStdString();
    co_await m_rest.send(ApiRequest::post(path, body));
}

QCoro::Task<void> NoteProcessingService::retryCoding(QString encounterId, QString noteId) const
{
    // The path goes through the encounter's dictation notes, the same base from which fetchStatus
    // reads the coding status of a dictated note.
    const ApiPath path = dictatedNotePath(encounterId, noteId).literal(u"coding-retry");
    co_await m_rest.send(ApiRequest::post(path, Json::object()));
}

const Provider<NoteProcessingService> noteProcessingServiceProvider([](Ref &ref) {
    return std::make_shared<NoteProcessingService>(*ref.read(authorizedClientProvider));
});

namespace {

// Takes both arguments by value because the coroutine can still be suspended after the lambda that
// started it has returned; references could dangle by then.
QCoro::Task<NoteProcessingStatus> loadStatus(std::shared_ptr<NoteProcessingService> service,
                                             NoteProcessingArgs args)
{
    // The frame holds the service for as long as its request runs.
    NoteProcessingStatus status = co_await service->fetchStatus(args.encounterId, args.dictated, args.noteId);
    co_return status;
}

} // namespace

const ProviderFamily<NoteProcessingArgs, NoteProcessingStatusNotifier>
    noteProcessingStatusProvider([](Ref &ref, const NoteProcessingArgs &args) {
        std::shared_ptr<NoteProcessingService> service = ref.watch(noteProcessingServiceProvider);
        // The loader captures copies, so it does not depend on the args reference, which belongs
        // to the provider's call.
        return NoteProcessingStatusNotifier::start([service, args] { return loadStatus(service, args); });
    });

QCoro::Task<void> rerunFailedNoteProjections(ProviderContainer &container, NoteProcessingArgs args,
                                             QStringList projectionKinds)
{
    // The container is used again after the wait, so it must outlive this coroutine. The shared
    // pointer below keeps the service alive through the request.
    ProviderContainer *owner = &container;
    const std::shared_ptr<NoteProcessingService> service = owner->read(noteProcessingServiceProvider);
    co_await service->rerunProjections(args.noteId, std::move(projectionKinds));
    // Reached only when the request succeeded. If it throws, the stored status is not invalidated
    // and the caller gets the exception.
    owner->invalidate(noteProcessingStatusProvider(args));
}

// The counterpart for coding, with the same demand on the container's lifetime. It needs the
// encounter id as well, which a projection rerun does not.
QCoro::Task<void> retryNoteCoding(ProviderContainer &container, NoteProcessingArgs args)
{
    ProviderContainer *owner = &container;
    const std::shared_ptr<NoteProcessingService> service = owner->read(noteProcessingServiceProvider);
    co_await service->retryCoding(args.encounterId, args.noteId);
    // Follows the wait on purpose: invalidating earlier could reload the status before the server
    // has taken the retry.
    owner->invalidate(noteProcessingStatusProvider(args));
}

} // namespace np
