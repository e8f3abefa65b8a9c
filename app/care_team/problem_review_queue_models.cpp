/*
 * Turns the JSON of the review queue into value types, writes a review action back as JSON, and
 * supplies the labels, tones and choice lists shown with them. The readers share a few helpers:
 * member() finds a value or yields null, and the "as" functions turn it into text, a number, a
 * flag, an object or a list, falling back to a default on the wrong kind. listMember() instead
 * raises FormatException for a list of another kind. Documents passed by value are taken apart by
 * moving, so a moved part must afterwards be read from its new place. The fixed tables are built
 * on first use and then shared.
 */
#include "app/care_team/problem_review_queue_models.h"

#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/strict_object.h"

#include <QHash>

#include <cmath>
#include <limits>
#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

// Stands in for a creation time that is missing or unreadable, so those fields hold a valid
// instant and need no optional.
const QDateTime &unixEpoch()
{
    static const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    return epoch;
}

// Shared by every item without a payload of its own; never changed.
const std::shared_ptr<const Json> &emptyPayload()
{
    // Being a pointer to const, one empty object can back many items at once; a mutable one would
    // let a change to one item show in the others.
    static const std::shared_ptr<const Json> empty = std::make_shared<const Json>(Json::object());
    return empty;
}

// Missing keys and non-objects both give the static null, so lookups can be nested without checks.
// The result refers into the object passed in and must not outlive it.
const Json &member(const Json &object, const char *key)
{
    static const Json null;
    if (!object.is_object())
        return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

// Null, blank text and values without a text form all give the fallback, so a status of "  " is
// read as "pending" when that is the fallback. Other text comes back trimmed.
QString asString(const Json &value, const QString &fallback = QString())
{
    if (value.is_null())
        return fallback;
    // Text is copied directly; numbers, flags and other kinds go through textForm, whose lack of
    // an answer counts as empty.
    QString text = value.is_string() ? QString::fromStdString(value.get_ref<const std::string &>())
                                     : StrictObject::textForm(value).value_or(QString());
    text = text.trimmed();
    return text.isEmpty() ? fallback : text;
}

// Reads whole numbers, fractions and numeric text, giving the fallback for whatever does not fit
// an int; nothing wraps round.
int asInt(const Json &value, int fallback = 0)
{
    // A double holds each int exactly, so both limits compare without rounding.
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    if (value.is_number_integer()) {
        // Unsigned and signed values are fetched by their own type, since a large unsigned number
        // read as signed would turn negative. 3000000000 exceeds 2147483647 and gives the
        // fallback.
        const double wide = value.is_number_unsigned() ? static_cast<double>(value.get<quint64>())
                                                       : static_cast<double>(value.get<qint64>());
        return wide < low || wide > high ? fallback : static_cast<int>(wide);
    }
    if (value.is_number_float()) {
        // Fractions are cut towards zero, 2.9 to 2 and -2.9 to -2. The range is checked before the
        // cast because converting a double outside int is undefined behaviour.
        const double truncated = std::trunc(value.get<double>());
        return std::isfinite(truncated) && truncated >= low && truncated <= high ? static_cast<int>(truncated)
                                                                                 : fallback;
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get_ref<const std::string &>()).trimmed();
        bool ok = false;
        // Text must be a whole decimal number: "12" gives 12, but "12.5" gives the fallback,
        // although the JSON number 12.5 gives 12.
        const int parsed = text.toInt(&ok, 10);
        return ok ? parsed : fallback;
    }
    return fallback;
}

// Numbers count as true when they are not zero, text only when it is "true" or "1" after trimming
// and lowering. So the number 2 is true and the text "2" is false; null, lists and objects are
// false.
bool asBool(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_integer())
        return value.is_number_unsigned() ? value.get<quint64>() != 0 : value.get<qint64>() != 0;
    if (value.is_number_float())
        return value.get<double>() != 0.0;
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get_ref<const std::string &>()).trimmed().toLower();
        return text == u"true" || text == u"1";
    }
    return false;
}

// JSON object keys are always text, so an object is taken as it is.
Json asMap(const Json &value)
{
    // Returns a copy, which suits const documents and small parts; takeMap is the moving
    // counterpart for large ones.
    return value.is_object() ? value : Json::object();
}

// Leaves the source value null after a successful move, so the caller must not read that part of
// its document again.
Json takeMap(Json &&value)
{
    return value.is_object() ? std::move(value) : Json::object();
}

// Keeps the order and any duplicates but drops entries without text: ["a", null, " "] gives just
// "a". A value that is not a list gives an empty list instead of raising, unlike listMember.
QStringList asStringList(const Json &value)
{
    QStringList list;
    if (!value.is_array())
        return list;
    list.reserve(static_cast<qsizetype>(value.size()));
    for (const Json &element : value) {
        QString text = asString(element);
        if (!text.isEmpty())
            list.append(std::move(text));
    }
    return list;
}

// Absent, blank and unparseable dates all come back as none, so a caller cannot tell them apart.
std::optional<QDateTime> asDateTime(const Json &value)
{
    const QString text = asString(value);
    if (text.isEmpty())
        return std::nullopt;
    return tryParseLenientDateTime(text);
}

QDateTime asDateTimeOrEpoch(const Json &value)
{
    return asDateTime(value).value_or(unixEpoch());
}

// A list the screens walk: absent or null is empty, another kind is a
// document the client does not understand.
const Json *listMember(const Json &object, const char *key)
{
    const Json &value = member(object, key);
    if (value.is_null())
        return nullptr;
    // The key is named in the message so that a failure can be traced to one member of the
    // document.
    if (!value.is_array())
        throw FormatException(
            QStringLiteral("Problem review document: \"%1\" is not a list").arg(QString::fromLatin1(key)));
    return &value;
}

// The mutable form of listMember, letting the caller move elements out. The pointer aims into the
// object, which must stay alive and keep the member while it is used.
Json *takeListMember(Json &object, const char *key)
{
    // Called for its check alone: a value of the wrong kind raises here, before a mutable pointer
    // is handed out.
    listMember(object, key);
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

} // namespace

// Sets the same defaults fromJson uses. The payload pointer must never be null here, since
// payload() dereferences it unchecked; a moved-from item has lost its pointer and must not be
// asked for its payload.
ProblemReviewQueueItem::ProblemReviewQueueItem()
    : m_status(QStringLiteral("pending"))
    , m_severity(QStringLiteral("medium"))
    , m_payload(emptyPayload())
    , m_createdAt(unixEpoch())
{
}

ProblemReviewQueueItem ProblemReviewQueueItem::fromJson(Json json)
{
    ProblemReviewQueueItem item;
    // Anything but an object yields the default item: no id, status "pending", severity "medium",
    // version 0.
    if (!json.is_object())
        return item;
    item.m_id = asString(member(json, "id"));
    item.m_patientId = asString(member(json, "patient_id"));
    item.m_encounterId = asString(member(json, "encounter_id"));
    item.m_status = asString(member(json, "status"), QStringLiteral("pending"));
    item.m_severity = asString(member(json, "severity"), QStringLiteral("medium"));
    item.m_reasonCodes = asStringList(member(json, "reason_codes"));
    // Moving empties just this member, so the members read below are unaffected. A payload of
    // another kind is ignored and the item keeps the shared empty object.
    if (const auto payload = json.find("payload_json"); payload != json.end() && payload->is_object())
        item.m_payload = std::make_shared<const Json>(std::move(*payload));
    item.m_deferredUntil = asDateTime(member(json, "deferred_until"));
    item.m_deferReasonCode = asString(member(json, "defer_reason_code"));
    item.m_resolutionVersion = asInt(member(json, "resolution_version"));
    item.m_createdAt = asDateTimeOrEpoch(member(json, "created_at"));
    // Taken from the document as sent, not worked out from deferred_until, so the two may
    // disagree. The key is in camel case, unlike its neighbours.
    item.m_isDeferred = asBool(member(json, "isDeferred"));
    return item;
}

std::optional<QString> ProblemReviewQueueItem::conditionCode() const
{
    // asMap makes a temporary copy that member() refers into. It lives until the end of this
    // statement, and asString has copied the text by then; keeping the reference in a variable
    // would leave it dangling.
    const QString code = asString(member(asMap(member(payload(), "conditionPayload")), "code"));
    if (code.isEmpty())
        return std::nullopt;
    return code;
}

QString ProblemReviewQueueItem::displayLabel() const
{
    // No object check is needed at either level, as member() answers null for a payload part that
    // is missing or of another kind. Blank names fall through to the next choice.
    const QString condition = asString(member(member(payload(), "conditionPayload"), "display"));
    if (!condition.isEmpty())
        return condition;
    const QString display = asString(member(payload(), "display"));
    if (!display.isEmpty())
        return display;
    if (!m_reasonCodes.isEmpty())
        return m_reasonCodes.first();
    return QStringLiteral("Review item");
}

bool ProblemReviewQueueItem::isPending() const
{
    return m_status == u"pending";
}

ProblemReviewQueuePagination ProblemReviewQueuePagination::fromJson(const Json &json)
{
    ProblemReviewQueuePagination pagination;
    pagination.total = asInt(member(json, "total"), 0);
    // 25 replaces a limit that is missing or unreadable, matching the struct's default; a limit of
    // 0 that was sent stays 0.
    pagination.limit = asInt(member(json, "limit"), 25);
    pagination.offset = asInt(member(json, "offset"), 0);
    return pagination;
}

ProblemReviewQueueListResponse ProblemReviewQueueListResponse::fromJson(Json json)
{
    ProblemReviewQueueListResponse response;
    if (Json *items = takeListMember(json, "items")) {
        response.items.reserve(static_cast<qsizetype>(items->size()));
        // Each element is moved out, so payloads are not copied. An element that is not an object
        // still becomes a default item, which keeps the number of rows equal to what was sent.
        for (Json &element : *items)
            response.items.append(ProblemReviewQueueItem::fromJson(takeMap(std::move(element))));
    }
    response.pagination = ProblemReviewQueuePagination::fromJson(asMap(member(json, "pagination")));
    return response;
}

ProblemReviewQueueRunContext ProblemReviewQueueRunContext::fromJson(const Json &json)
{
    // The list itself is not stored; the call is here for its check, so that a value of another
    // kind raises FormatException. Dropping it as unused would lose that.
    listMember(json, "assembledProblems");
    ProblemReviewQueueRunContext context;
    context.m_runId = asString(member(json, "runId"));
    context.m_status = asString(member(json, "status"));
    context.m_pipelineVersion = asString(member(json, "pipelineVersion"));
    context.m_createdAt = asDateTimeOrEpoch(member(json, "createdAt"));
    context.m_completedAt = asDateTime(member(json, "completedAt"));
    context.m_decision = asMap(member(json, "decision"));
    return context;
}

std::optional<QString> ProblemReviewQueueRunContext::decisionDisposition() const
{
    const Json &disposition = member(m_decision, "disposition");
    if (disposition.is_null())
        return std::nullopt;
    // Text is returned untouched, neither trimmed nor replaced when blank, so an empty disposition
    // is present but empty.
    if (disposition.is_string())
        return QString::fromStdString(disposition.get_ref<const std::string &>());
    return StrictObject::textForm(disposition);
}

QStringList ProblemReviewQueueRunContext::decisionReasonCodes() const
{
    return asStringList(member(m_decision, "reasonCodes"));
}

ProblemReviewQueueActionHistoryItem ProblemReviewQueueActionHistoryItem::fromJson(const Json &json)
{
    ProblemReviewQueueActionHistoryItem entry;
    entry.actionType = asString(member(json, "action_type"));
    entry.actorRole = asString(member(json, "actor_role"));
    entry.reasonCode = asString(member(json, "reason_code"));
    entry.createdAt = asDateTimeOrEpoch(member(json, "created_at"));
    return entry;
}

ProblemReviewQueueDetailResponse ProblemReviewQueueDetailResponse::fromJson(Json json)
{
    ProblemReviewQueueDetailResponse response;
    if (const Json *history = listMember(json, "actionHistory")) {
        response.actionHistory.reserve(static_cast<qsizetype>(history->size()));
        for (const Json &entry : *history)
            response.actionHistory.append(ProblemReviewQueueActionHistoryItem::fromJson(asMap(entry)));
    }
    const Json &run = member(json, "runContext");
    // Absent or null leaves runContext unset. Any other value sets it, and one that is not an
    // object gives a context with empty texts and the epoch as creation time.
    if (!run.is_null())
        response.runContext = ProblemReviewQueueRunContext::fromJson(asMap(run));
    if (json.is_object()) {
        // Moves the item out with its payload; without this member the response keeps a default
        // item.
        if (const auto item = json.find("queueItem"); item != json.end())
            response.queueItem = ProblemReviewQueueItem::fromJson(takeMap(std::move(*item)));
    }
    return response;
}

Json ProblemReviewQueueActionRequest::toJson() const
{
    Json json = Json::object();
    // ordered_json writes members in the order they are added, so the order of these statements is
    // the order sent.
    json["actionType"] = actionType.toStdString();
    json["requestIdempotencyKey"] = requestIdempotencyKey.toStdString();
    json["expectedVersion"] = expectedVersion;
    // Trimming decides only whether the member is sent; the text itself goes out with its
    // surrounding spaces. The note follows the same rule.
    if (reasonCode && !reasonCode->trimmed().isEmpty())
        json["reasonCode"] = reasonCode->toStdString();
    if (note && !note->trimmed().isEmpty())
        json["note"] = note->toStdString();
    // Converting first fixes the instant whatever zone the caller used: 10:00 at UTC+2 is written
    // as 08:00 UTC.
    if (deferredUntil)
        json["deferredUntil"] = formatInstantWithMillis(deferredUntil->toUTC()).toStdString();
    return json;
}

ProblemReviewQueueActionResponse ProblemReviewQueueActionResponse::fromJson(Json json)
{
    ProblemReviewQueueActionResponse response;
    response.idempotentReplay = asBool(member(json, "idempotentReplay"));
    // Unset tells the caller that no item came back, whereas an item of the wrong kind gives a
    // default one. The action below is read the same way.
    if (const Json &item = member(json, "queueItem"); !item.is_null())
        response.queueItem = ProblemReviewQueueItem::fromJson(asMap(item));
    if (const Json &action = member(json, "action"); !action.is_null())
        response.action = ProblemReviewQueueActionHistoryItem::fromJson(asMap(action));
    return response;
}

ProblemReviewSpecificitySuggestion ProblemReviewSpecificitySuggestion::fromJson(const Json &json)
{
    ProblemReviewSpecificitySuggestion suggestion;
    suggestion.m_title = asString(member(json, "title"));
    suggestion.m_recommendation = asString(member(json, "recommendation"));
    suggestion.m_confidence = asString(member(json, "confidence"));
    suggestion.m_clarificationDimensions = asStringList(member(json, "clarificationDimensions"));
    // Kept as an object whatever was sent, so evidenceFactRefs can look inside it at any time.
    suggestion.m_evidence = asMap(member(json, "evidence"));
    return suggestion;
}

QStringList ProblemReviewSpecificitySuggestion::evidenceFactRefs() const
{
    return asStringList(member(m_evidence, "factRefs"));
}

ProblemReviewSpecificityResponse ProblemReviewSpecificityResponse::fromJson(Json json)
{
    ProblemReviewSpecificityResponse response;
    response.m_fallbackToDeterministic = asBool(member(json, "fallbackToDeterministic"));
    response.m_fallbackReason = asString(member(json, "fallbackReason"));
    if (json.is_object()) {
        // The result must be moved before the suggestions and outcome are read, because both are
        // looked up in m_result; the document's own member is null from here on.
        if (const auto result = json.find("result"); result != json.end())
            response.m_result = takeMap(std::move(*result));
    }
    if (const Json *suggestions = listMember(response.m_result, "suggestions")) {
        response.m_suggestions.reserve(static_cast<qsizetype>(suggestions->size()));
        for (const Json &suggestion : *suggestions)
            response.m_suggestions.append(ProblemReviewSpecificitySuggestion::fromJson(asMap(suggestion)));
    }
    // A missing or blank outcome counts as "no_recommendation", the exact text
    // noRecommendationReason compares with. It does not depend on whether suggestions were found.
    response.m_outcome = asString(member(response.m_result, "outcome"), QStringLiteral("no_recommendation"));
    return response;
}

std::optional<QString> ProblemReviewSpecificityResponse::noRecommendationReason() const
{
    // A reason sent with any other outcome is withheld, even when the result holds one.
    if (m_outcome != u"no_recommendation")
        return std::nullopt;
    const QString reason = asString(member(m_result, "reason"));
    if (reason.isEmpty())
        return std::nullopt;
    return reason;
}

const QStringList &problemReviewQueueStatuses()
{
    static const QStringList statuses = {QStringLiteral("pending"), QStringLiteral("accepted"),
                                         QStringLiteral("rejected"), QStringLiteral("superseded")};
    return statuses;
}

QString problemReviewActionLabel(const QString &actionType)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("accept_recommendation"), QStringLiteral("Accept Recommendation")},
        {QStringLiteral("accept_and_commit"), QStringLiteral("Accept & Commit to Chart")},
        {QStringLiteral("reject"), QStringLiteral("Reject Recommendation")},
        {QStringLiteral("supersede"), QStringLiteral("Mark as Superseded")},
        {QStringLiteral("defer"), QStringLiteral("Defer Review")},
    };
    return labels.value(actionType, actionType);
}

// Holds a label for each code in the reject, defer and supersede lists below. A code added there
// without an entry here would appear to the reviewer as its raw text.
QString problemReviewReasonLabel(const QString &reasonCode)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("insufficient_evidence"), QStringLiteral("Insufficient evidence")},
        {QStringLiteral("not_clinically_relevant"), QStringLiteral("Not clinically relevant")},
        {QStringLiteral("duplicate_of_existing_condition"),
         QStringLiteral("Duplicate of existing condition")},
        {QStringLiteral("entered_in_error"), QStringLiteral("Entered in error")},
        {QStringLiteral("awaiting_clinician_context"), QStringLiteral("Awaiting clinician context")},
        {QStringLiteral("awaiting_external_records"), QStringLiteral("Awaiting external records")},
        {QStringLiteral("awaiting_follow_up_visit"), QStringLiteral("Awaiting follow-up visit")},
        {QStringLiteral("timeboxed_review_backlog"), QStringLiteral("Timeboxed review backlog")},
        {QStringLiteral("duplicate_in_chart"), QStringLiteral("Duplicate in chart")},
        {QStringLiteral("obsolete_after_new_evidence"), QStringLiteral("Obsolete after new evidence")},
        {QStringLiteral("covered_by_manual_problem_entry"),
         QStringLiteral("Covered by manual problem entry")},
        {QStringLiteral("other"), QStringLiteral("Other")},
    };
    return labels.value(reasonCode, reasonCode);
}

// "pending" and unknown statuses share orange. Letter case is ignored here but not in isPending(),
// so "Pending" is orange yet not open to review.
QString problemReviewStatusTone(const QString &status)
{
    const QString lower = status.toLower();
    if (lower == u"accepted")
        return QStringLiteral("green");
    if (lower == u"rejected")
        return QStringLiteral("red");
    if (lower == u"superseded")
        return QStringLiteral("purple");
    return QStringLiteral("orange");
}

// The epoch used for a missing creation time is shown like any other instant, moved to local time:
// at UTC-5 it reads "1969-12-31 19:00".
QString formatProblemReviewDateTime(const QDateTime &instant)
{
    return instant.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

namespace {

// Pairs each code with its label and keeps the given order, which matters because the first entry
// is a dialog's initial choice.
QList<ProblemReviewReasonChoice> choices(std::initializer_list<const char *> codes)
{
    QList<ProblemReviewReasonChoice> list;
    for (const char *code : codes) {
        const QString text = QString::fromLatin1(code);
        list.append({text, problemReviewReasonLabel(text)});
    }
    return list;
}

} // namespace

const QList<ProblemReviewReasonChoice> &problemReviewRejectReasons()
{
    static const QList<ProblemReviewReasonChoice> reasons =
        choices({"insufficient_evidence", "not_clinically_relevant", "duplicate_of_existing_condition",
                 "entered_in_error", "other"});
    return reasons;
}

const QList<ProblemReviewReasonChoice> &problemReviewDeferReasons()
{
    static const QList<ProblemReviewReasonChoice> reasons =
        choices({"awaiting_clinician_context", "awaiting_external_records", "awaiting_follow_up_visit",
                 "timeboxed_review_backlog", "other"});
    return reasons;
}

const QList<ProblemReviewReasonChoice> &problemReviewSupersedeReasons()
{
    static const QList<ProblemReviewReasonChoice> reasons = choices(
        {"duplicate_in_chart", "obsolete_after_new_evidence", "covered_by_manual_problem_entry", "other"});
    return reasons;
}

const QList<ProblemReviewDeferPeriod> &problemReviewDeferPeriods()
{
    // The hours are what counts and the label is only text, so both must be changed together: 168
    // is 7 times 24.
    static const QList<ProblemReviewDeferPeriod> periods = {
        {24, QStringLiteral("24 hours")},
        {72, QStringLiteral("72 hours")},
        {168, QStringLiteral("7 days")},
    };
    return periods;
}

} // namespace np
