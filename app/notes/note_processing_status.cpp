#include "app/notes/note_processing_status.h"

#include "app/net/api_request.h"
#include "app/net/app_config.h"
#include "app/session/session_guard_impl.h"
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
    task.completedAt =
        textOf(json, "completedAt") ? localTimeOf(json, "completedAt") : localTimeOf(json, "finishedAt");
    task.extractedFactCount = countOf(json, "extractedFactCount");
    task.committedFactCount = countOf(json, "committedFactCount");
    task.reviewQueueCount = countOf(json, "reviewQueueCount");
    return task;
}

bool NoteTaskStatus::isActive() const
{
    return status == QLatin1String("pending") || status == QLatin1String("processing")
           || status == QLatin1String("retry_wait");
}

bool NoteTaskStatus::isFailed() const
{
    return status == QLatin1String("permanently_failed");
}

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

NoteProcessingService::NoteProcessingService(QString baseUrl, std::optional<SecretText> accessToken)
    : BaseService(std::move(baseUrl), std::move(accessToken))
{
}

NoteProcessingService::NoteProcessingService(QString baseUrl, std::optional<SecretText> accessToken,
                                             HttpClientPtr client)
    : BaseService(std::move(baseUrl), std::move(accessToken), std::move(client))
{
}

Json NoteProcessingService::mapOf(const Json &value)
{
    return value.is_object() ? value : Json::object();
}

QCoro::Task<NoteProcessingStatus> NoteProcessingService::fetchStatus(QString encounterId, bool dictated,
                                                                     QString noteId)
{
    // Both paths are checked before either request goes out.
    const QString projectionsPath = notePath(noteId).literal(u"projections/status").text();
    std::optional<QString> codingPath;
    if (dictated)
        codingPath = dictatedNotePath(encounterId, noteId).literal(u"coding-status").text();

    const Json projections = co_await get(projectionsPath);
    NoteProcessingStatus status;
    if (codingPath) {
        const Json coding = co_await get(*codingPath);
        status.coding = NoteTaskStatus::fromJson(mapOf(mapOf(coding).value("data", Json())));
    }
    const Json data = mapOf(mapOf(projections).value("data", Json()));
    status.ccda = NoteTaskStatus::fromJson(mapOf(data.value("ccda", Json())));
    status.fhir = NoteTaskStatus::fromJson(mapOf(data.value("fhir", Json())));
    status.rag = NoteTaskStatus::fromJson(mapOf(data.value("rag", Json())));
    co_return status;
}

QCoro::Task<void> NoteProcessingService::rerunProjections(QString noteId, QStringList projectionKinds)
{
    const QString path = notePath(noteId).literal(u"projections/rerun").text();
    Json kinds = Json::array();
    for (const QString &kind : projectionKinds)
        kinds.push_back(kind.toStdString());
    Json body = Json::object();
    body["projectionKinds"] = std::move(kinds);
    body["reason"] = rerunReason.toStdString();
    co_await post(path, std::move(body));
}

QCoro::Task<void> NoteProcessingService::retryCoding(QString encounterId, QString noteId)
{
    const QString path = dictatedNotePath(encounterId, noteId).literal(u"coding-retry").text();
    co_await post(path, Json::object());
}

const Provider<QString> noteProcessingBaseUrlProvider([](Ref &) { return AppConfig::apiBaseUrl(); });

const Provider<NoteProcessingServiceFactory> noteProcessingServiceFactoryProvider([](Ref &) {
    return NoteProcessingServiceFactory([](const QString &baseUrl, const QString &token) {
        return std::make_unique<NoteProcessingService>(baseUrl, SecretText(token));
    });
});

namespace {

using Factory = std::shared_ptr<NoteProcessingServiceFactory>;

QCoro::Task<NoteProcessingStatus> fetchWithToken(Factory factory, QString baseUrl, NoteProcessingArgs args,
                                                 QString token)
{
    // The service outlives its request: the frame holds it.
    const std::unique_ptr<NoteProcessingService> service = (*factory)(baseUrl, token);
    NoteProcessingStatus status = co_await service->fetchStatus(args.encounterId, args.dictated, args.noteId);
    co_return status;
}

QCoro::Task<void> rerunWithToken(Factory factory, QString baseUrl, QString noteId, QStringList kinds,
                                 QString token)
{
    const std::unique_ptr<NoteProcessingService> service = (*factory)(baseUrl, token);
    co_await service->rerunProjections(std::move(noteId), std::move(kinds));
}

QCoro::Task<void> retryWithToken(Factory factory, QString baseUrl, NoteProcessingArgs args, QString token)
{
    const std::unique_ptr<NoteProcessingService> service = (*factory)(baseUrl, token);
    co_await service->retryCoding(args.encounterId, args.noteId);
}

QCoro::Task<NoteProcessingStatus> loadStatus(ProviderContainer *container, Factory factory, QString baseUrl,
                                             NoteProcessingArgs args)
{
    SessionGuard::Call<NoteProcessingStatus> call = [factory, baseUrl, args](QString token) {
        return fetchWithToken(factory, baseUrl, args, std::move(token));
    };
    NoteProcessingStatus status = co_await SessionGuard::runWithToken(*container, std::move(call));
    co_return status;
}

} // namespace

const ProviderFamily<NoteProcessingArgs, NoteProcessingStatusNotifier>
    noteProcessingStatusProvider([](Ref &ref, const NoteProcessingArgs &args) {
        const QString baseUrl = *ref.watch(noteProcessingBaseUrlProvider);
        Factory factory = ref.read(noteProcessingServiceFactoryProvider);
        ProviderContainer *container = &ref.container();
        return NoteProcessingStatusNotifier::start(
            [container, factory, baseUrl, args] { return loadStatus(container, factory, baseUrl, args); });
    });

QCoro::Task<void> rerunFailedNoteProjections(ProviderContainer &container, NoteProcessingArgs args,
                                             QStringList projectionKinds)
{
    ProviderContainer *owner = &container;
    const QString baseUrl = *owner->read(noteProcessingBaseUrlProvider);
    Factory factory = owner->read(noteProcessingServiceFactoryProvider);
    const QString noteId = args.noteId;
    SessionGuard::Call<void> call = [factory, baseUrl, noteId, projectionKinds](QString token) {
        return rerunWithToken(factory, baseUrl, noteId, projectionKinds, std::move(token));
    };
    co_await SessionGuard::runWithToken(*owner, std::move(call));
    owner->invalidate(noteProcessingStatusProvider(args));
}

QCoro::Task<void> retryNoteCoding(ProviderContainer &container, NoteProcessingArgs args)
{
    ProviderContainer *owner = &container;
    const QString baseUrl = *owner->read(noteProcessingBaseUrlProvider);
    Factory factory = owner->read(noteProcessingServiceFactoryProvider);
    SessionGuard::Call<void> call = [factory, baseUrl, args](QString token) {
        return retryWithToken(factory, baseUrl, args, std::move(token));
    };
    co_await SessionGuard::runWithToken(*owner, std::move(call));
    owner->invalidate(noteProcessingStatusProvider(args));
}

} // namespace np
