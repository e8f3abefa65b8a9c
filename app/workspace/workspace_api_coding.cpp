/*
 * Reads a note's coding record, sends one coding operation against it, and searches a code
 * catalogue on the record's behalf. Each public method hands a shared pointer to the client to a
 * coroutine, which builds the path, awaits the common streamed request, checks the binding and the
 * client again, and only then reads the JSON. An answer has to agree with what was asked: the
 * note, the expected version, the operation, or the reference and fingerprint. Disagreement is
 * raised as a FormatException inside the readers and leaves the coroutine as a
 * CanonicalWorkspaceException with a status that depends on the request.
 */
#include "app/workspace/workspace_api.h"

#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/workspace/workspace_request.h"
#include "foundation/format_exception.h"
#include "foundation/json_document.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using Scope = CanonicalWorkspaceRequestScope;

const QString kCodingSuffix = u"/coding"_s;
const QString kOperationsSuffix = u"/coding/operations"_s;
const QString kCatalogSuffix = u"/coding/catalog-search"_s;
const QString kCodingInvalid = u"CANONICAL_CODING_RESPONSE_INVALID"_s;
const QString kInvalidResponse = u"Invalid coding response"_s;
const QString kInvalidList = u"Invalid coding list"_s;

// Used in both directions: sent as the requested limit, and the longest list accepted in the
// answer.
constexpr int kCatalogLimit = 20;
// The minimum is measured on the trimmed query, the maximum on the text as it was passed in. Two
// letters with 199 spaces around them make 201 characters and are refused, although only the two
// letters would be sent.
constexpr qsizetype kMinQuery = 2;
constexpr qsizetype kMaxQuery = 200;

// Which coding request, and so which status a refused answer becomes.
enum class CodingKind { load, operation, search };

// Signals an internal refusal. The three coroutines below catch it and throw their own typed
// exception, so this text does not travel further.
FormatException invalidResponse()
{
    return FormatException(kInvalidResponse);
}

// The coding record's own request: the guarded streamed GET or POST under
// "/coding", answered by one JSON object of at most 4 MiB.
QCoro::Task<Json> codingRequest(std::shared_ptr<CanonicalWorkspaceApi> api, QString path, CodingKind kind,
                                std::optional<QByteArray> body, ClinicalWorkspaceBindingPtr binding)
{
    CanonicalStreamedCall call;
    // The presence of a body picks the method, not its content: loading passes nullopt and becomes
    // a GET, while an empty but present body would still be a POST.
    call.request.method = body ? QByteArray("POST") : QByteArray("GET");
    call.request.path = path;
    call.request.body = body.value_or(QByteArray());
    call.request.withoutContentType()
        .withHeader("Accept", "application/json")
        .withHeader("Content-Type", "application/json")
        .withHeader("Cache-Control", "no-store");
    call.cap = CanonicalWorkspaceApi::codingCap;
    // The record is read by the caller, which checks it against the request:
    // hand the parsed document over rather than copying megabytes of it.
    std::function<Json(Json &&)> read = [](Json &&document) { return std::move(document); };
    // The last two arguments give a refused answer its status and code. An operation gets 503, a
    // load or a search 422, the same pairs the coroutines below use when the parsed document fails
    // their own checks.
    auto reading =
        Scope::guardedRead<Json>(std::move(api), std::move(binding), std::move(call), std::move(read),
                                 kind == CodingKind::operation ? 503 : 422, kCodingInvalid);
    Json document = co_await std::move(reading);
    co_return document;
}

// After the answer: first who it is for, then whether the client still runs.
void checkAfterAnswer(const CanonicalWorkspaceApi &api, const ClinicalWorkspaceBindingPtr &binding)
{
    Scope::checkBinding(api, binding);
    if (api.isClosed())
        throw CanonicalWorkspaceException(401);
}

// Parses the record and ties it to the requested note, so a well-formed record of another note is
// refused too. Call it inside a try block that catches FormatException.
CanonicalCodingWorkspace readRecord(const Json &document, const QString &noteId)
{
    CanonicalCodingWorkspace record = CanonicalCodingWorkspace::fromJson(document);
    if (record.noteId != noteId)
        throw invalidResponse();
    return record;
}

// The record an operation produced: the direct successor of the version it
// expected, made by this very operation, or a replay of it.
void checkOperationResult(const CanonicalCodingWorkspace &record, const CanonicalCodingOperation &operation)
{
    // Both fields are optional in a record, and a plain load does not ask for them. An operation's
    // answer must carry both, and this check is what makes dereferencing replay below valid.
    if (!record.replay || !record.appliedRevisionId)
        throw invalidResponse();
    // This applies to replays as well as fresh results. With expected version 7, an answer at 7 is
    // refused; a fresh one must be exactly 8, whereas a replay may stand at 8, 11 or any later
    // version.
    if (operation.expectedCodingVersion() >= record.codingVersion)
        throw invalidResponse();
    const bool fresh = !*record.replay;
    if (fresh
        && (record.appliedRevisionId != record.codingRevisionId
            || record.codingVersion != operation.expectedCodingVersion() + 1
            || record.codingOperationId != operation.operationId()))
        throw invalidResponse();
    // The operation keeps its body as text, so it is parsed again to learn which action was sent.
    // If that fails, the answer is refused, because it cannot be compared with the request.
    const std::optional<Json> sent = tryParseJsonDocument(
        operation.body().toUtf8(), JsonDocumentLimits{.maxBytes = CanonicalWorkspaceApi::codingCap});
    if (!sent)
        throw invalidResponse();
    const auto action = sent->find("action");
    if (action == sent->end() || !action->is_object())
        throw invalidResponse();
    const auto type = action->find("type");
    // Only a fresh service_context result must show the context that was sent; a replay may
    // already be at a later version. Other action types, or an action without a type, pass without
    // this comparison.
    if (fresh && type != action->end() && *type == "service_context") {
        const auto context = action->find("context");
        if (context == action->end())
            throw invalidResponse();
        // Both sides go through the same toJson and dump. The sent context is first read into a
        // CodingServiceContext, so key order or spacing in the original body cannot cause a false
        // mismatch.
        if (record.serviceContext.toJson().dump() != CodingServiceContext::fromJson(*context).toJson().dump())
            throw invalidResponse();
    }
}

// Accepts the answer as a whole or not at all: a single bad entry discards the list. An empty
// entries array is valid and gives an empty result.
QList<CodingCatalogEntry> readCatalog(const Json &answer, const Json &reference,
                                      const CanonicalCodingWorkspace &record, CodeFamily family)
{
    const auto sentBack = answer.find("reference");
    const auto fingerprint = answer.find("sourceFingerprint");
    const auto entries = answer.find("entries");
    if (sentBack == answer.end() || fingerprint == answer.end() || entries == answer.end())
        throw invalidResponse();
    if (!sentBack->is_object() || !sameCodingReference(*sentBack, reference))
        throw invalidResponse();
    // The type is tested before get, since nlohmann reports a wrong type with its own exception,
    // which the caller's FormatException handler would not catch.
    if (!fingerprint->is_string()
        || QString::fromStdString(fingerprint->get<std::string>()) != record.sourceFingerprint)
        throw invalidResponse();
    // The status is read from the reference that was sent, which the answer has just been matched
    // against.
    const auto status = reference.find("status");
    if (status == reference.end() || *status != "available")
        throw invalidResponse();
    // A list that is too long is refused, not cut: 20 entries pass, 21 do not.
    if (!entries->is_array() || entries->size() > std::size_t(kCatalogLimit))
        throw FormatException(kInvalidList);
    const auto referenceId = reference.find("referenceId");
    const auto version = reference.find("version");
    if (referenceId == reference.end() || !referenceId->is_string() || version == reference.end()
        || !version->is_string())
        throw invalidResponse();
    const QString expectedId = QString::fromStdString(referenceId->get<std::string>());
    const QString expectedVersion = QString::fromStdString(version->get<std::string>());
    QList<CodingCatalogEntry> result;
    result.reserve(qsizetype(entries->size()));
    for (const Json &item : *entries) {
        if (!item.is_object())
            throw FormatException(kInvalidList);
        CodingCatalogEntry entry = CodingCatalogEntry::fromJson(item);
        // Every entry must belong to the requested family and to the very reference and version
        // searched, so codes from different catalogue versions cannot mix in one result.
        if (entry.family != family || entry.referenceId != expectedId
            || entry.referenceVersion != expectedVersion)
            throw invalidResponse();
        result.append(std::move(entry));
    }
    return result;
}

QCoro::Task<CanonicalCodingWorkspace> loadCodingRecord(std::shared_ptr<CanonicalWorkspaceApi> api,
                                                       QString noteId, ClinicalWorkspaceBindingPtr binding)
{
    const QString path = Scope::workspacePath(noteId, kCodingSuffix);
    // The client and binding are copied into the request, not moved, because both are needed again
    // after the await.
    auto requesting = codingRequest(api, path, CodingKind::load, std::nullopt, binding);
    const Json document = co_await std::move(requesting);
    checkAfterAnswer(*api, binding);
    std::optional<CanonicalCodingWorkspace> record;
    try {
        record.emplace(readRecord(document, noteId));
    } catch (const FormatException &) {
        record.reset();
    }
    if (!record)
        throw CanonicalWorkspaceException(422, kCodingInvalid);
    CanonicalCodingWorkspace loaded = std::move(*record);
    co_return loaded;
}

QCoro::Task<CanonicalCodingWorkspace> applyCodingOperation(std::shared_ptr<CanonicalWorkspaceApi> api,
                                                           QString noteId, CanonicalCodingOperation operation,
                                                           ClinicalWorkspaceBindingPtr binding)
{
    // Refused before anything is sent, so a 400 here means the server has not seen the operation.
    if (operation.noteId() != noteId)
        throw CanonicalWorkspaceException(400);
    const QString path = Scope::workspacePath(noteId, kOperationsSuffix);
    auto requesting = codingRequest(api, path, CodingKind::operation, operation.body().toUtf8(), binding);
    const Json document = co_await std::move(requesting);
    checkAfterAnswer(*api, binding);
    std::optional<CanonicalCodingWorkspace> record;
    try {
        CanonicalCodingWorkspace read = readRecord(document, noteId);
        // Runs before the record is stored, so the optional is filled only when both the parsing
        // and the comparison with the operation succeed.
        checkOperationResult(read, operation);
        record.emplace(std::move(read));
    } catch (const FormatException &) {
        record.reset();
    }
    // By now the operation has been sent and answered. This exception says the answer could not be
    // accepted, not that the server left the record unchanged.
    if (!record)
        throw CanonicalWorkspaceException(503, kCodingInvalid);
    CanonicalCodingWorkspace applied = std::move(*record);
    co_return applied;
}

QCoro::Task<QList<CodingCatalogEntry>> searchCatalog(std::shared_ptr<CanonicalWorkspaceApi> api,
                                                     CanonicalCodingWorkspace record, CodeFamily family,
                                                     QString query, ClinicalWorkspaceBindingPtr binding)
{
    const QString trimmed = query.trimmed();
    if (query.size() > kMaxQuery || trimmed.size() < kMinQuery)
        throw CanonicalWorkspaceException(400);
    const QString path = Scope::workspacePath(record.noteId, kCatalogSuffix);
    std::optional<Json> reference;
    // A record that cannot supply a reference for this family ends in 422 before any request is
    // made. The reference is kept afterwards, as the answer must repeat it.
    try {
        reference.emplace(record.reference(family));
    } catch (const FormatException &) {
        reference.reset();
    }
    if (!reference)
        throw CanonicalWorkspaceException(422, kCodingInvalid);
    Json body;
    // Ties the search to the source state the record was read with; readCatalog later requires the
    // same fingerprint in the answer.
    body["expectedSourceFingerprint"] = record.sourceFingerprint.toStdString();
    body["family"] = codeFamilyName(family);
    body["reference"] = *reference;
    body["query"] = trimmed.toStdString();
    body["limit"] = kCatalogLimit;
    auto requesting =
        codingRequest(api, path, CodingKind::search, QByteArray::fromStdString(body.dump()), binding);
    const Json answer = co_await std::move(requesting);
    checkAfterAnswer(*api, binding);
    std::optional<QList<CodingCatalogEntry>> entries;
    try {
        entries.emplace(readCatalog(answer, *reference, record, family));
    } catch (const FormatException &) {
        entries.reset();
    }
    if (!entries)
        throw CanonicalWorkspaceException(422, kCodingInvalid);
    const QList<CodingCatalogEntry> found = std::move(*entries);
    co_return found;
}

} // namespace

// Not a coroutine itself: it passes shared_from_this, so the client stays alive until the task is
// done even if the caller drops its own pointer. The object must therefore be owned by a
// shared_ptr, as one from create is.
QCoro::Task<CanonicalCodingWorkspace> CanonicalWorkspaceApi::loadCoding(QString noteId,
                                                                        ClinicalWorkspaceBindingPtr binding)
{
    return loadCodingRecord(shared_from_this(), std::move(noteId), std::move(binding));
}

// The noteId is passed separately from the operation, which names its note too; the coroutine
// requires the two to be equal.
QCoro::Task<CanonicalCodingWorkspace> CanonicalWorkspaceApi::applyCoding(QString noteId,
                                                                         CanonicalCodingOperation operation,
                                                                         ClinicalWorkspaceBindingPtr binding)
{
    return applyCodingOperation(shared_from_this(), std::move(noteId), std::move(operation),
                                std::move(binding));
}

// The note, fingerprint and reference all come from the record passed in, so the search is only as
// current as that record.
QCoro::Task<QList<CodingCatalogEntry>>
CanonicalWorkspaceApi::searchCoding(CanonicalCodingWorkspace record, CodeFamily family, QString query,
                                    ClinicalWorkspaceBindingPtr binding)
{
    return searchCatalog(shared_from_this(), std::move(record), family, std::move(query), std::move(binding));
}

} // namespace np
