/*
 * Sends the dictation requests of an encounter and turns the replies into checked records. Each
 * request method builds a path and a body, then objectAuthorized() or getListAuthorized() hands
 * the runner a callable that performs one authorized attempt. Replies are read by loose helpers
 * that fall back to a default, or by strict ones where a wrong value would do harm, and the record
 * factories throw a FormatException when a record cannot be used. The request methods share only
 * the runner; note ids, session ids and versions are carried from one call to the next by the
 * caller.
 */
#include "app/dictation/dictation_api_service.h"

#include "app/dictation/aws_medical_stream_endpoint.h"
#include "app/net/api_exception.h"
#include "app/net/api_request.h"
#include "app/session/rate_limit_monitor.h"
#include "app/session/rest_json_client.h"
#include "foundation/digest.h"
#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/json_document.h"
#include "foundation/strict_object.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// Versions travel as JSON numbers: beyond this they stop being exact.
constexpr qint64 kMaxSafeInteger = 9'007'199'254'740'991;

// Coroutine bodies take no QStringLiteral (g++ 12): the fixed texts live here.
const QString kEncounters = QStringLiteral("/api/v2/encounters");
const QString kNotes = QStringLiteral("/api/v2/notes");
const QString kPatientNotes = QStringLiteral("/api/v2/notes/patient");
const QString kPipelineSign = QStringLiteral("/api/v2/pipeline/sign");
const QString kFamiliesFallback = QStringLiteral("Failed to fetch finalized note families");
const QString kForbidden = QStringLiteral("FORBIDDEN");
const QString kFamiliesFetchFailed = QStringLiteral("NOTE_FAMILIES_FETCH_FAILED");

// Marked as not returning because callers dereference an optional right after the check that calls
// this on failure.
[[noreturn]] void formatError(const char *message)
{
    throw FormatException(QString::fromLatin1(message));
}

// A member of an object, null when the object is none or lacks it.
const Json &memberOf(const Json &object, const char *key)
{
    // Static, so that the reference handed out for an absent member stays valid after the return.
    // A result that refers to a real member lives only as long as the object it was read from.
    static const Json null;
    if (!object.is_object())
        return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

// Tells an absent key from one that is present with null, which memberOf() reports alike.
bool has(const Json &object, const char *key)
{
    return object.is_object() && object.contains(key);
}

// The record inside the "data" envelope; a "data" that is no object holds nothing.
Json dataOf(const Json &reply)
{
    const Json &data = memberOf(reply, "data");
    return data.is_object() ? data : Json::object();
}

// Any value as text: a string as it is, a number or boolean in its JSON form;
// null and absent read as empty.
QString textOf(const Json &value)
{
    return StrictObject::textForm(value).value_or(QString());
}

// The counts and positions of the server's records: a number truncated, a
// text parsed, anything else 0.
qint64 integerOf(const Json &value)
{
    // An unsigned value above the signed range is capped at the largest qint64 before the cast, as
    // it would otherwise turn negative.
    if (value.is_number_integer())
        return value.is_number_unsigned() ? static_cast<qint64>(
                   std::min<quint64>(value.get<quint64>(), std::numeric_limits<qint64>::max()))
                                          : value.get<qint64>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number))
            return 0;
        // The limits lie just inside the qint64 range of about 9.223e18, so the cast below cannot
        // overflow. Within them 3.9 becomes 3 and -3.9 becomes -3.
        if (number >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (number <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(std::trunc(number));
    }
    if (value.is_string()) {
        bool ok = false;
        // Only whole numbers parse: " 42 " gives 42, while "4.5" gives 0.
        const qint64 parsed = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? parsed : 0;
    }
    return 0;
}

// A version as the server must write it: a JSON integer (not 3.0, not "3")
// from 1 to 2^53 - 1.
std::optional<qint64> versionOf(const Json &value)
{
    if (!value.is_number_integer())
        return std::nullopt;
    // The range is checked while the value is still unsigned, so a huge number is refused and
    // cannot wrap into a negative or plausible version.
    if (value.is_number_unsigned())
        return value.get<quint64>() >= 1 && value.get<quint64>() <= static_cast<quint64>(kMaxSafeInteger)
                   ? std::optional<qint64>(static_cast<qint64>(value.get<quint64>()))
                   : std::nullopt;
    const qint64 version = value.get<qint64>();
    return version >= 1 && version <= kMaxSafeInteger ? std::optional<qint64>(version) : std::nullopt;
}

// A value that is no string and a text that cannot be read both give no time. A time that was read
// is converted to UTC, so times with different offsets become comparable.
std::optional<QDateTime> dateTimeOf(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    const auto parsed = tryParseLenientDateTime(QString::fromStdString(value.get<std::string>()));
    return parsed ? std::optional<QDateTime>(parsed->toUTC()) : std::nullopt;
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// One identifier as one path segment. It is percent-encoded, so no value can
// add a segment or a query; a blank or dot segment would still reshape the
// path (".." climbs to another resource), so those are refused outright.
ApiPath &withSegment(ApiPath &path, const QString &value, const char *what)
{
    if (value.isEmpty() || value == u"." || value == u"..")
        throw std::invalid_argument(std::string("A dictation request needs a usable ") + what);
    return path.segment(value);
}

// Gives /api/v2/encounters/{encounterId}/dictation, the stem of the draft, segment and session
// requests. An unusable encounter id throws here, before anything is sent.
ApiPath dictationPath(const QString &encounterId)
{
    ApiPath path(kEncounters);
    withSegment(path, encounterId, "encounter id");
    path.literal(u"dictation");
    return path;
}

// Extends the dictation stem to sessions/{sessionId}/{action}. The action is added as a literal,
// so it must be a fixed word such as "close" and not outside input.
ApiPath sessionPath(const QString &encounterId, const QString &sessionId, QStringView action)
{
    ApiPath path = dictationPath(encounterId);
    path.literal(u"sessions");
    withSegment(path, sessionId, "session id");
    path.literal(action);
    return path;
}

// --- The two request roads ----------------------------------------------------

QCoro::Task<Json> sendForObject(AuthorizedAttempt attempt, ApiRequest request,
                                std::shared_ptr<RateLimitMonitor> monitor)
{
    // The parameters are taken by value because this coroutine may suspend here: its frame then
    // owns the monitor that is still needed to handle the response.
    const HttpResponse response = co_await attempt.send(std::move(request));
    co_return RestJsonClient::handleResponse(response, *monitor);
}

// Inside the attempt, so that a 401 reaches the runner's guard and a refusal
// that asks for legal acceptance is announced by it.
QCoro::Task<Json> requestObject(AuthorizedAttempt attempt, ApiRequest request,
                                std::shared_ptr<RateLimitMonitor> monitor)
{
    // This lambda is a plain function that returns the task of another coroutine. Were it a
    // coroutine itself, its captures would live in the lambda object and could be gone when the
    // body resumes. It copies the attempt and the request instead of moving them, so calling it
    // again still finds both intact.
    std::function<QCoro::Task<Json>()> call = [attempt, request, monitor] {
        return sendForObject(attempt, request, monitor);
    };
    co_return co_await RestJsonClient::handleRequest<Json>(std::move(call));
}

// The 502 is set here and is not the server's status: it stands for a reply that came with a 2xx
// status but did not hold a readable JSON array.
ApiException unreadableFamilies()
{
    return ApiException(502, QStringLiteral("The finalized note list could not be read."), std::nullopt,
                        QStringLiteral("NOTE_FAMILIES_INVALID_RESPONSE"));
}

// The list road differs from the object road in that the reply must be a bare JSON array, and in
// that refusals get codes of their own: FORBIDDEN is the fallback for a 403 and
// NOTE_FAMILIES_FETCH_FAILED for any other status outside 200 to 299.
QCoro::Task<Json> sendForList(AuthorizedAttempt attempt, ApiRequest request)
{
    const HttpResponse response = co_await attempt.send(std::move(request));
    if (response.status < 200 || response.status > 299) {
        ApiException::FromResponseOptions options;
        options.fallbackCode = response.status == 403 ? kForbidden : kFamiliesFetchFailed;
        options.includeBody = false;
        const ApiException refusal = ApiException::fromResponse(response, kFamiliesFallback, options);
        throw refusal;
    }
    std::optional<Json> list;
    try {
        const QString text = RestJsonClient::decodeBody(response);
        list = tryParseJsonDocument(text.toUtf8(), HttpResponse::jsonLimits);
    } catch (const FormatException &) {
        // Undecodable bytes: the same unreadable list.
    }
    // One check covers three failures: bytes that could not be decoded, text that is not JSON, and
    // JSON that is not an array. In the first two the optional is still empty.
    if (!list || !list->is_array())
        throw unreadableFamilies();
    co_return std::move(*list);
}

QCoro::Task<Json> requestList(AuthorizedAttempt attempt, ApiRequest request)
{
    std::function<QCoro::Task<Json>()> call = [attempt, request] { return sendForList(attempt, request); };
    co_return co_await RestJsonClient::handleRequest<Json>(std::move(call));
}

// --- Records --------------------------------------------------------------------

Json confidenceItemJson(const DictationConfidenceItem &item)
{
    // An unknown confidence is written as null and flagged by confidenceMissing, so it cannot be
    // mistaken for a confidence of 0. The type is left out altogether when it is not known.
    Json json = {{"startOffset", item.startOffset},
                 {"endOffset", item.endOffset},
                 {"confidence", item.confidence ? Json(*item.confidence) : Json(nullptr)}};
    if (item.type)
        json["type"] = utf8(*item.type);
    json["confidenceMissing"] = !item.confidence.has_value();
    return json;
}

// An offset must be exact: an integer, a number without a fraction, or the
// text of an integer.
std::optional<qint64> exactInteger(const Json &value)
{
    if (value.is_number_integer())
        return integerOf(value);
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound of 9.0e15 stays below 2^53, up to which a double holds every integer exactly.
        // So 12.0 passes as 12, while 12.5 and 1e16 are refused.
        if (!std::isfinite(number) || std::trunc(number) != number || std::abs(number) > 9.0e15)
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    if (value.is_string()) {
        bool ok = false;
        const qint64 parsed = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(parsed) : std::nullopt;
    }
    return std::nullopt;
}

// Rebuilds one item from a saved draft and throws on anything that does not fit, so a single bad
// item rejects the whole recovery. Unlike the loose readers it has no default for an offset.
DictationConfidenceItem recoveredConfidenceItem(const Json &json, qsizetype textLength)
{
    if (!json.is_object())
        formatError("Recovered confidence item is invalid");
    static const QStringList allowed = {QStringLiteral("startOffset"), QStringLiteral("endOffset"),
                                        QStringLiteral("confidence"), QStringLiteral("type"),
                                        QStringLiteral("confidenceMissing")};
    // An unexpected key is refused, not skipped. Of the keys let through, confidenceMissing is not
    // read: an absent or null confidence is what leaves the value unset.
    for (const auto &entry : json.items()) {
        if (!allowed.contains(QString::fromStdString(entry.key())))
            formatError("Recovered confidence item is unsafe");
    }
    const auto start = exactInteger(memberOf(json, "startOffset"));
    const auto end = exactInteger(memberOf(json, "endOffset"));
    // Offsets are half-open and count UTF-16 units, as QString does. For the 8 units of "No
    // fever", 3 to 8 is accepted, while 3 to 9 runs past the text and 3 to 3 is empty.
    if (!start || !end || *start < 0 || *start >= *end || *end > textLength)
        formatError("Recovered confidence item is invalid");
    DictationConfidenceItem item;
    item.startOffset = *start;
    item.endOffset = *end;
    // The value is read through its text form, so both 0.9 and "0.9" are accepted.
    if (const auto text = StrictObject::textForm(memberOf(json, "confidence"))) {
        bool ok = false;
        const double confidence = text->trimmed().toDouble(&ok);
        if (!ok)
            throw FormatException(QStringLiteral("Invalid number"));
        if (!std::isfinite(confidence) || confidence < 0 || confidence > 1)
            formatError("Recovered confidence item is invalid");
        item.confidence = confidence;
    }
    if (const auto type = StrictObject::textForm(memberOf(json, "type"))) {
        const QString normalized = type->trimmed().toLower();
        if (normalized != u"pronunciation" && normalized != u"punctuation")
            formatError("Recovered confidence item is invalid");
        item.type = normalized;
    }
    return item;
}

QList<DictationConfidenceItem> recoveredConfidenceItems(const Json &metadata, bool present,
                                                        qsizetype textLength)
{
    // An absent key means that there are no items, but a key that is present with null is refused
    // below as not being an object. The caller therefore passes presence separately, since
    // memberOf() returns null for both.
    if (!present)
        return {};
    if (!metadata.is_object())
        formatError("Recovered Dictation confidence is invalid");
    static const QStringList allowed = {QStringLiteral("items"), QStringLiteral("minimum"),
                                        QStringLiteral("mean"), QStringLiteral("missingCount"),
                                        QStringLiteral("totalCount")};
    for (const auto &entry : metadata.items()) {
        if (!allowed.contains(QString::fromStdString(entry.key())))
            formatError("Recovered Dictation confidence is unsafe");
    }
    // The summary keys such as mean and totalCount are allowed but not read; only the items are
    // taken over.
    if (!metadata.contains("items"))
        return {};
    const Json &items = metadata.at("items");
    if (!items.is_array())
        formatError("Recovered Dictation confidence is unsafe");
    QList<DictationConfidenceItem> parsed;
    parsed.reserve(static_cast<qsizetype>(items.size()));
    for (const Json &item : items)
        parsed.append(recoveredConfidenceItem(item, textLength));
    return parsed;
}

// Stricter than a truth test: the text "true" and the number 1 both count as false, so a flag is
// set only by a real JSON true.
bool isExactlyTrue(const Json &value)
{
    return value.is_boolean() && value.get<bool>();
}

// Newer last: by version, then by when it was finalized.
bool olderTarget(const DictationRevisionTarget &a, const DictationRevisionTarget &b)
{
    // The version decides before any date: version 3 is newer than version 2 even if it was
    // finalized earlier.
    if (a.version != b.version)
        return a.version < b.version;
    // A missing time counts as the start of 1970, so at equal versions an undated note sorts
    // before one with a later date.
    const qint64 aAt = a.finalizedAt ? a.finalizedAt->toMSecsSinceEpoch() : 0;
    const qint64 bAt = b.finalizedAt ? b.finalizedAt->toMSecsSinceEpoch() : 0;
    return aAt < bAt;
}

} // namespace

// --- DictationFinalResultUpload ------------------------------------------------

nlohmann::ordered_json DictationFinalResultUpload::toJson() const
{
    Json items = Json::array();
    Json spans = Json::array();
    // A gap stands for audio without a transcript, so its items and PHI spans are not sent even if
    // they are filled: the spans become an empty array and the confidence metadata null.
    // DictationRecoveredSegment::fromJson() likewise skips the metadata of a gap.
    if (!gap) {
        for (const auto &item : this->items)
            items.push_back(confidenceItemJson(item));
        for (const auto &span : phiSpans)
            spans.push_back(span.toJson());
    }
    return {{"awsSessionId", utf8(awsSessionId)},
            {"resultId", utf8(resultId)},
            {"sequenceNo", sequenceNo},
            {"startMs", startMs},
            {"endMs", endMs},
            {"streamStartMs", streamStartMs},
            {"streamEndMs", streamEndMs},
            {"finalText", utf8(finalText)},
            {"isFinal", true},
            {"isPartial", false},
            {"confidenceMetadata", gap ? Json(nullptr) : Json{{"items", std::move(items)}}},
            {"phiSpans", std::move(spans)},
            {"gap", gap}};
}

// --- Receipts ---------------------------------------------------------------------

DictationAppendReceipt DictationAppendReceipt::fromJson(const nlohmann::ordered_json &data)
{
    // Read loosely: a count that is absent or unreadable becomes 0 and does not fail an append
    // that the server has already answered.
    return {integerOf(memberOf(data, "insertedCount")), integerOf(memberOf(data, "duplicateCount"))};
}

DictationDraftSaveReceipt DictationDraftSaveReceipt::fromJson(const nlohmann::ordered_json &data)
{
    // The version has no fallback, unlike the counts of an append. A guessed one could be passed
    // on as the expected version of a later save and name a state the draft never had.
    const auto version = versionOf(memberOf(data, "version"));
    if (!version)
        formatError("Dictation version is invalid");
    DictationDraftSaveReceipt receipt;
    receipt.noteId = textOf(memberOf(data, "noteId"));
    receipt.version = *version;
    // savedAt is not kept; it only has to be a readable time for the reply to count as a complete
    // confirmation.
    if (receipt.noteId.isEmpty() || !dateTimeOf(memberOf(data, "savedAt")))
        formatError("Dictation draft-save response is incomplete");
    return receipt;
}

// --- Recovery ---------------------------------------------------------------------

DictationRecoveredSegment DictationRecoveredSegment::fromJson(const nlohmann::ordered_json &json)
{
    DictationRecoveredSegment segment;
    segment.finalText = textOf(memberOf(json, "finalText"));
    segment.gap = isExactlyTrue(memberOf(json, "gap"));
    segment.resultId = textOf(memberOf(json, "resultId"));
    segment.sequenceNo = integerOf(memberOf(json, "sequenceNo"));
    segment.startMs = integerOf(memberOf(json, "startMs"));
    segment.endMs = integerOf(memberOf(json, "endMs"));
    // This must come after the final text has been read, because the item offsets are checked
    // against its length.
    if (!segment.gap)
        segment.items = recoveredConfidenceItems(memberOf(json, "confidenceMetadata"),
                                                 has(json, "confidenceMetadata"), segment.finalText.size());
    // Text and gap must agree: a gap has no text and an ordinary segment has some. A segment with
    // neither text nor the gap flag is refused, so lost audio cannot pass unnoticed as an empty
    // result.
    const bool textFits = segment.gap ? segment.finalText.isEmpty() : !segment.finalText.isEmpty();
    if (segment.resultId.isEmpty() || segment.sequenceNo < 0 || segment.startMs < 0
        || segment.endMs < segment.startMs || !textFits)
        formatError("Recovered Dictation segment is invalid");
    return segment;
}

DictationDraftRecovery DictationDraftRecovery::fromJson(const nlohmann::ordered_json &data)
{
    const Json &segments = memberOf(data, "segments");
    if (!segments.is_array())
        formatError("Recovered Dictation segments are missing");
    DictationDraftRecovery recovery;
    // Segments must arrive in order and be numbered 0, 1, 2 without a break. The list 0, 2 fails
    // at its second element, and so does 0, 0, so neither a lost nor a repeated segment gets into
    // the recovered text.
    qint64 expected = 0;
    for (const Json &element : segments) {
        // An element that is no object is read as an empty one, which then fails for want of a
        // result id and is not skipped.
        DictationRecoveredSegment segment =
            DictationRecoveredSegment::fromJson(element.is_object() ? element : Json::object());
        if (segment.sequenceNo != expected)
            formatError("Recovered Dictation sequence is not contiguous");
        recovery.segments.append(std::move(segment));
        ++expected;
    }
    recovery.noteId = textOf(memberOf(data, "noteId"));
    recovery.encounterId = textOf(memberOf(data, "encounterId"));
    recovery.patientId = textOf(memberOf(data, "patientId"));
    if (recovery.noteId.isEmpty() || recovery.encounterId.isEmpty() || recovery.patientId.isEmpty())
        formatError("Recovered Dictation scope is incomplete");
    recovery.crashBoundaryRecovered = isExactlyTrue(memberOf(data, "crashBoundaryRecovered"));
    // Draft text stays unset when it is absent or null. An empty string is kept as text, so a
    // draft that was saved empty differs from one without any saved text.
    if (has(data, "draftText") && !memberOf(data, "draftText").is_null())
        recovery.draftText = textOf(memberOf(data, "draftText"));
    // Loose on purpose for this general reader: a missing or non-positive version becomes 1.
    // recoverDraft() checks the version strictly beforehand when a particular draft was asked for.
    const qint64 version = integerOf(memberOf(data, "draftVersion"));
    recovery.draftVersion = version > 0 ? version : 1;
    return recovery;
}

// --- Revision targets -----------------------------------------------------------

DictationRevisionTarget DictationRevisionTarget::fromJson(const nlohmann::ordered_json &json)
{
    const QString id = textOf(memberOf(json, "id")).trimmed();
    const QString status = textOf(memberOf(json, "status")).trimmed().toLower();
    // Either sign is enough: the explicit flag as a real JSON true, or a primary document
    // reference that is not blank. The status must be final or amended in both cases.
    const bool eligible = isExactlyTrue(memberOf(json, "addendum_eligible"))
                          || !textOf(memberOf(json, "primary_document_reference_id")).trimmed().isEmpty();
    if (id.isEmpty() || (status != u"final" && status != u"amended") || !eligible)
        formatError("Note is not an eligible addendum target");
    DictationRevisionTarget target;
    target.id = id;
    const qint64 version = integerOf(memberOf(json, "note_version"));
    target.version = version > 0 ? version : 1;
    // signed_at is consulted only when the finalized_at key is absent. A finalized_at that is
    // present but null or unreadable leaves the time unset.
    target.finalizedAt =
        dateTimeOf(has(json, "finalized_at") ? memberOf(json, "finalized_at") : memberOf(json, "signed_at"));
    // The first label that is not blank wins, so the order of the keys is their priority. When all
    // four are blank the type keeps its default.
    for (const char *key : {"display_intent", "note_type_key", "intent", "note_type"}) {
        const QString type = textOf(memberOf(json, key)).trimmed();
        if (!type.isEmpty()) {
            target.noteType = type;
            break;
        }
    }
    return target;
}

nlohmann::ordered_json DictationRevisionRequest::toJson() const
{
    const QString target = targetNoteId.trimmed();
    const QString summary = reason.trimmed();
    // Checked after trimming, so a target or reason made of spaces is refused before a request is
    // built around it.
    if (target.isEmpty() || summary.isEmpty())
        throw std::invalid_argument("An addendum requires a finalized target note and summary");
    return {{"type", "addendum"}, {"targetNoteId", utf8(target)}, {"reason", utf8(summary)}};
}

// --- The service ------------------------------------------------------------------

DictationApiService::DictationApiService(DictationRequestRunner requestRunner)
    : m_requestRunner(std::move(requestRunner))
{
}

// Adapts an authorized client to the runner type the service expects. The client moves into the
// returned function, which thereby keeps it alive for as long as a copy of the runner exists.
DictationRequestRunner DictationApiService::guardedRunner(AuthorizedClient client)
{
    return [client = std::move(client)](DictationRequest request) {
        return client.run<nlohmann::ordered_json>(std::move(request));
    };
}

QCoro::Task<nlohmann::ordered_json> DictationApiService::postAuthorized(QString path,
                                                                        nlohmann::ordered_json body) const
{
    return objectAuthorized(ApiRequest::post(ApiPath(path), body));
}

QCoro::Task<nlohmann::ordered_json> DictationApiService::patchAuthorized(QString path,
                                                                         nlohmann::ordered_json body) const
{
    return objectAuthorized(ApiRequest::patch(ApiPath(path), body));
}

QCoro::Task<nlohmann::ordered_json> DictationApiService::objectAuthorized(ApiRequest request) const
{
    // The copy lives in the coroutine frame, so the runner remains usable while the request is
    // suspended even if this service is destroyed meanwhile.
    const DictationRequestRunner runner = m_requestRunner;
    // One monitor is made for each request and captured by the callable, so all attempts of that
    // request share it while separate requests do not.
    auto monitor = std::make_shared<RateLimitMonitor>();
    // The request is passed on by copy and not moved out of the capture, so a runner that invokes
    // the callable again sends the same complete request.
    DictationRequest call = [request = std::move(request), monitor](AuthorizedAttempt attempt) {
        return requestObject(std::move(attempt), request, monitor);
    };
    co_return co_await runner(std::move(call));
}

QCoro::Task<nlohmann::ordered_json> DictationApiService::getListAuthorized(QString path) const
{
    const DictationRequestRunner runner = m_requestRunner;
    const ApiRequest request = ApiRequest::get(ApiPath(path));
    DictationRequest call = [request](AuthorizedAttempt attempt) {
        return requestList(std::move(attempt), request);
    };
    co_return co_await runner(std::move(call));
}

QCoro::Task<Note> DictationApiService::createDraft(QString encounterId, QString patientId) const
{
    const Json body = {{"patient_id", utf8(patientId)},
                       {"encounter_id", utf8(encounterId)},
                       {"raw_text", ""},
                       {"capture_mode", "dictation"}};
    const Json reply = co_await postAuthorized(kNotes, body);
    // The note is read from the top of the reply, not from a "data" envelope as in the other
    // dictation replies.
    const Note note = Note::fromJson(reply);
    // The reply must confirm what was asked for: a note with an id, in dictation mode and still a
    // draft. Otherwise dictated text could end up in a note of another kind. Only the status is
    // compared without regard to case.
    if (note.id.isEmpty() || note.captureMode != u"dictation" || note.status.toLower() != u"draft")
        formatError("Dictation draft response is invalid");
    co_return note;
}

QCoro::Task<std::optional<DictationDraftRecovery>>
DictationApiService::recoverDraft(std::optional<DictationDraftOpenBinding> binding, QString encounterId) const
{
    ApiPath path = dictationPath(encounterId);
    Json body = Json::object();
    // A binding asks for one particular note at one particular version, through
    // notes/{noteId}/recover. Without it the path is just recover and the server chooses the
    // draft, which is why the two replies are checked differently below.
    if (binding) {
        path.literal(u"notes");
        withSegment(path, binding->noteId(), "note id");
        body["expectedVersion"] = binding->version();
    }
    path.literal(u"recover");
    const Json reply = co_await postAuthorized(path.text(), body);

    if (!binding) {
        const Json &data = memberOf(reply, "data");
        // Without a binding, null or absent data is a normal answer: there is no draft to recover.
        // Data of another wrong type becomes an empty object and fails for its missing segments.
        if (data.is_null())
            co_return std::nullopt;
        co_return DictationDraftRecovery::fromJson(data.is_object() ? data : Json::object());
    }

    // The draft asked for, exactly: another note, encounter or version than
    // the one the clinician picked must not be continued in its place.
    const Json &data = memberOf(reply, "data");
    const auto invalid = [] { formatError("Selected Dictation recovery is invalid"); };
    // Comparing JSON values demands a string with exactly the same text; an id sent as a number
    // does not match. No data at all is an error here too, since a specific draft was requested.
    if (!data.is_object() || memberOf(data, "noteId") != Json(utf8(binding->noteId()))
        || memberOf(data, "encounterId") != Json(utf8(encounterId))
        || !memberOf(data, "patientId").is_string()
        || QString::fromStdString(memberOf(data, "patientId").get<std::string>()).trimmed().isEmpty())
        invalid();
    // These checks must precede DictationDraftRecovery::fromJson(), which would turn a missing
    // version into 1 and accept absent draft text without complaint.
    const auto version = versionOf(memberOf(data, "draftVersion"));
    if (!version)
        formatError("Dictation version is invalid");
    if (*version != binding->version() || !data.contains("draftText"))
        invalid();
    const Json &draftText = data.at("draftText");
    // Null text is plausible only at version 1, for a draft whose text has not been saved yet. At
    // version 2 or later a null is refused, so it cannot be taken for a saved draft and hide lost
    // text.
    if (!(draftText.is_string() || (draftText.is_null() && *version == 1)))
        invalid();
    co_return DictationDraftRecovery::fromJson(data);
}

QCoro::Task<DictationStreamSession> DictationApiService::issueStreamSession(QString encounterId,
                                                                            QString noteId) const
{
    ApiPath path = dictationPath(encounterId);
    path.literal(u"stream-url");
    const Json body = {{"noteId", utf8(noteId)}};
    const Json reply = co_await postAuthorized(path.text(), body);
    // A reply without a usable "data" object becomes an empty object here, and
    // streamSessionFromJson() then rejects it as incomplete.
    co_return streamSessionFromJson(dataOf(reply));
}

QCoro::Task<void> DictationApiService::recordTransportEvent(QString encounterId, QString event,
                                                            std::optional<qint64> latencyMs, QString noteId,
                                                            std::optional<QString> safeCode,
                                                            QString sessionId) const
{
    const ApiPath path = sessionPath(encounterId, sessionId, u"transport-events");
    Json body = {{"noteId", utf8(noteId)}, {"event", utf8(event)}};
    // The latency and the code are left out when unknown and not sent as null. The content of the
    // reply is not used, but a failed request still throws to whoever awaits the task.
    if (latencyMs)
        body["latencyMs"] = *latencyMs;
    if (safeCode)
        body["safeCode"] = utf8(*safeCode);
    co_await postAuthorized(path.text(), std::move(body));
}

QCoro::Task<DictationAppendReceipt>
DictationApiService::appendFinalResults(QString encounterId, QString noteId,
                                        QList<DictationFinalResultUpload> results, QString sessionId) const
{
    // An empty batch is refused before any request is made. As this is a coroutine, the exception
    // reaches the caller when the task is awaited.
    if (results.isEmpty())
        throw std::invalid_argument("Invalid argument (results): must not be empty");
    ApiPath path = dictationPath(encounterId);
    path.literal(u"segments");
    Json segments = Json::array();
    for (const auto &result : results)
        segments.push_back(result.toJson());
    const Json body = {
        {"noteId", utf8(noteId)}, {"sessionId", utf8(sessionId)}, {"segments", std::move(segments)}};
    const Json reply = co_await postAuthorized(path.text(), body);
    co_return DictationAppendReceipt::fromJson(dataOf(reply));
}

QCoro::Task<DictationDraftSaveReceipt> DictationApiService::saveDraftText(QString draftText,
                                                                          QString encounterId,
                                                                          qint64 expectedVersion,
                                                                          QString noteId) const
{
    ApiPath path = dictationPath(encounterId);
    path.literal(u"notes");
    withSegment(path, noteId, "note id");
    path.literal(u"draft");
    const Json body = {{"draftText", utf8(draftText)}, {"expectedVersion", expectedVersion}};
    const Json reply = co_await patchAuthorized(path.text(), body);
    // The receipt carries the version after this save, strictly checked. It can differ from the
    // expectedVersion that was sent, so a caller that saves again should go by the receipt.
    co_return DictationDraftSaveReceipt::fromJson(dataOf(reply));
}

QCoro::Task<void> DictationApiService::closeSession(QString encounterId, QString noteId,
                                                    QString sessionId) const
{
    const ApiPath path = sessionPath(encounterId, sessionId, u"close");
    const Json body = {{"noteId", utf8(noteId)}};
    co_await postAuthorized(path.text(), body);
}

QCoro::Task<void> DictationApiService::revokeSession(QString encounterId, QString noteId, QString reason,
                                                     QString sessionId) const
{
    const ApiPath path = sessionPath(encounterId, sessionId, u"revoke");
    const Json body = {{"noteId", utf8(noteId)}, {"reason", utf8(reason)}};
    co_await postAuthorized(path.text(), body);
}

QCoro::Task<QList<DictationRevisionTarget>> DictationApiService::fetchRevisionTargets(QString patientId) const
{
    ApiPath path(kPatientNotes);
    withSegment(path, patientId, "patient id");
    path.literal(u"note-families");
    const Json families = co_await getListAuthorized(path.text());
    co_return parseRevisionTargets(families);
}

QCoro::Task<nlohmann::ordered_json> DictationApiService::sign(SignArguments arguments) const
{
    // The body is built first, so invalid arguments fail before any request is sent. The final
    // path is /api/v2/pipeline/sign/{encounterId}/sign.
    const Json body = signBody(arguments);
    ApiPath path(kPipelineSign);
    withSegment(path, arguments.encounterId, "encounter id");
    path.literal(u"sign");
    co_return co_await postAuthorized(path.text(), body);
}

nlohmann::ordered_json DictationApiService::signBody(const SignArguments &arguments)
{
    // Zero is accepted; only a negative version is refused, as a sign that no preference version
    // was supplied.
    if (arguments.signaturePreferenceVersion < 0)
        throw std::invalid_argument("A reviewed signature preference version is required");
    Json body = {{"noteId", utf8(arguments.noteId)},
                 {"signaturePreferenceVersion", arguments.signaturePreferenceVersion},
                 {"attestations", {{"noteAccurate", true}, {"chartAccurate", arguments.chartAccurate}}},
                 {"applyChartUpdates", arguments.applyChartUpdates},
                 {"push_destinations", Json::array()},
                 {"skip_auto_push", false}};
    // The key is present only for an addendum. Building it can throw as well, when the target note
    // or the reason is blank.
    if (arguments.revision)
        body["revision"] = arguments.revision->toJson();
    // The text is converted to UTF-8 once, and the same bytes are both sent and hashed. Hashing
    // another form, such as trimmed text, would give a digest that does not match noteAttested.
    const QByteArray attested = arguments.noteAttested.toUtf8();
    body["dictation_evidence"] = {{"noteAttested", attested.toStdString()},
                                  {"noteAttestedSha256", utf8(sha256Hex(attested))},
                                  {"formatterVersion", "dictation_level1_v1"},
                                  {"validationPolicySet", "dictation-v1"}};
    return body;
}

DictationStreamSession DictationApiService::streamSessionFromJson(const nlohmann::ordered_json &data)
{
    // Validates in two stages before any session is filled in. The first asks whether the reply is
    // complete, the second whether the endpoint and the audio parameters are the expected ones, so
    // a caller gets either a whole session or a FormatException.
    const Json &transportMember = memberOf(data, "transport");
    const Json transport = transportMember.is_object() ? transportMember : Json::object();
    const Json &urlMember = memberOf(data, "url");
    const QUrl url(urlMember.is_string() ? QString::fromStdString(urlMember.get<std::string>()) : QString(),
                   QUrl::TolerantMode);
    const Json &regionMember = memberOf(transport, "region");
    const QString region =
        regionMember.is_string() ? QString::fromStdString(regionMember.get<std::string>()) : QString();
    // Both times must be readable, but they are not compared with the current time here.
    const auto urlExpiresAt = dateTimeOf(memberOf(data, "urlExpiresAt"));
    const auto streamExpiresAt = dateTimeOf(memberOf(data, "streamExpiresAt"));
    const QString sessionId = textOf(memberOf(data, "sessionId"));
    const QString awsSessionId = textOf(memberOf(data, "awsSessionId"));

    // A URL that is absent, not a string or not of the wss scheme ends here, before the endpoint
    // check looks at it.
    if (sessionId.isEmpty() || awsSessionId.isEmpty() || url.isEmpty() || !url.isValid()
        || url.scheme() != u"wss" || !urlExpiresAt || !streamExpiresAt)
        formatError("Dictation stream response is incomplete");

    // The URL is presigned by the server: audio goes to it only when it is
    // the medical speech service of the session's region, with the encoding
    // and content identification that the capture and the segments assume.
    const Json &sampleRate = memberOf(transport, "sampleRateHz");
    // The rate is compared as a number, so 16000 and 16000.0 pass while the text "16000" does not.
    // At two bytes a sample this is the 32,000 bytes per second that the reconnect buffer uses to
    // turn bytes into time.
    if (!isTrustedAwsMedicalStreamEndpoint(url, region) || memberOf(transport, "mediaEncoding") != Json("pcm")
        || !sampleRate.is_number() || sampleRate.get<double>() != 16000.0
        || memberOf(transport, "type") != Json("DICTATION")
        || memberOf(transport, "contentIdentificationType") != Json("PHI"))
        formatError("Dictation stream parameters are unsafe");

    DictationStreamSession session;
    session.sessionId = sessionId;
    session.awsSessionId = awsSessionId;
    session.url = url;
    session.urlExpiresAt = *urlExpiresAt;
    session.streamExpiresAt = *streamExpiresAt;
    session.region = region;
    return session;
}

QList<DictationRevisionTarget>
DictationApiService::parseRevisionTargets(const nlohmann::ordered_json &families)
{
    // Reduces each family to its newest eligible note and returns those newest first. A family
    // without such a note adds nothing, and a malformed entry is passed over, so one bad record
    // does not cost the clinician the whole list.
    QList<DictationRevisionTarget> result;
    QStringList seen;
    for (const Json &family : families) {
        if (!family.is_object())
            continue;
        // The candidates point into the families document and are not copied, so they are valid
        // only while that document lives.
        QList<const Json *> candidates;
        const Json &notes = memberOf(family, "notes");
        if (notes.is_array()) {
            for (const Json &note : notes) {
                if (note.is_object())
                    candidates.append(&note);
            }
        }
        // The "current" key is read only when current_note is absent or null.
        const Json &current = memberOf(family, "current_note").is_null() ? memberOf(family, "current")
                                                                         : memberOf(family, "current_note");
        if (current.is_object())
            candidates.append(&current);

        QList<DictationRevisionTarget> targets;
        for (const Json *candidate : std::as_const(candidates)) {
            try {
                DictationRevisionTarget target = DictationRevisionTarget::fromJson(*candidate);
                // The current note usually repeats an entry of the notes list. The first one read
                // is kept, so the entry from the list takes precedence.
                const bool known =
                    std::any_of(targets.cbegin(), targets.cend(),
                                [&](const DictationRevisionTarget &t) { return t.id == target.id; });
                if (!known)
                    targets.append(std::move(target));
            } catch (const FormatException &) {
                // Not a note that can take an addendum.
            }
        }
        if (targets.isEmpty())
            continue;
        // Sorted from old to new, so the last element is the newest: versions 1, 3, 2 yield 3.
        // Because the sort is stable, the later candidate wins when version and time are equal.
        std::stable_sort(targets.begin(), targets.end(), olderTarget);
        const DictationRevisionTarget &newest = targets.last();
        // When two families share the same newest note, the second family is dropped as a whole;
        // its next older note does not take the place.
        if (seen.contains(newest.id))
            continue;
        seen.append(newest.id);
        result.append(newest);
    }
    // The arguments are swapped to put the newest first across families. Equal targets keep the
    // order in which their families came.
    std::stable_sort(
        result.begin(), result.end(),
        [](const DictationRevisionTarget &a, const DictationRevisionTarget &b) { return olderTarget(b, a); });
    return result;
}

QString DictationApiService::humanizeNoteType(const QString &noteType)
{
    static const QRegularExpression separators(QStringLiteral("[_-]+"));
    QString spaced = noteType.trimmed();
    spaced.replace(separators, QStringLiteral(" "));
    const QStringList words = spaced.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // Blank input and input made only of separators, such as "--", leave no words. Returning here
    // also guarantees that the label has a first character to capitalize below.
    if (words.isEmpty())
        return QStringLiteral("Clinical note");
    // Everything is lowered before the first letter is raised, so "progress_note" becomes
    // "Progress note" and "SOAP-note" becomes "Soap note".
    QString label = words.join(u' ').toLower();
    label[0] = label[0].toUpper();
    return label;
}

} // namespace np
