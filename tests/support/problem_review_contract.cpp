/*
 * Acts as the server of a review queue: seed() files made-up items per patient in m_entries,
 * m_order keeps their listing order, and the handlers answer from that JSON. list(), detail(),
 * specificity() and action() start with refuse(), which settles token, deployment and client
 * header. Of these four, action() alone changes items: it moves the status, raises
 * resolution_version, prepends a history entry and keeps its answer in m_replays for a repeated
 * key. The control routes and test hooks work on the same state, so a touch() makes an action with
 * the older version fail.
 */
#include "tests/support/problem_review_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/contract_control.h"
#include "tests/support/contract_reply.h"
#include "tests/support/contract_request.h"
#include "tests/support/patients_contract.h"

#include "foundation/clock.h"
#include "foundation/iso_instant.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <string>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

const QString kNlp = QStringLiteral("/api/v2/nlp");
const QString kControl = QStringLiteral("/contract-control/problem-review");
// Items are seeded an hour apart, backwards from here.
const QDateTime kNewest = QDateTime(QDate(2026, 1, 10), QTime(9, 0), Qt::UTC);

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A missing key, a null and a value that is not a string all give an empty string, so callers
// cannot tell them from an empty text.
QString textOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return QString();
    return QString::fromStdString(found->get<std::string>());
}

std::string instant(const QDateTime &value)
{
    return utf8(formatInstantWithMillis(value));
}

struct Condition {
    const char *code;
    const char *display;
};

// Indexed modulo its size, so the order of the rows decides which condition an item shows. Adding
// or moving a row shifts the conditions of the seeded items.
constexpr std::array<Condition, 8> kConditions = {{
    {"E11.9", "Type 2 diabetes mellitus without complications"},
    {"I10", "Essential hypertension"},
    {"J45.909", "Unspecified asthma, uncomplicated"},
    {"E78.5", "Hyperlipidemia, unspecified"},
    {"M54.50", "Low back pain, unspecified"},
    {"F41.1", "Generalized anxiety disorder"},
    {"N18.30", "Chronic kidney disease, stage 3 unspecified"},
    {"K21.9", "Gastro-esophageal reflux disease without esophagitis"},
}};

// Severities and reason codes cycle with the item's index: 0 is "high", 1 "medium", 2 "low", 3
// "high" again.
constexpr std::array<const char *, 3> kSeverities = {"high", "medium", "low"};
constexpr std::array<const char *, 3> kReasonCodes = {"documented_in_note", "supported_by_labs",
                                                      "medication_implies_condition"};

ContractReply unauthorized()
{
    return ContractReply::error(401, "UNAUTHORIZED", "Authentication required");
}

ContractReply ok(Json data)
{
    return ContractReply::json(200, {{"success", true}, {"data", std::move(data)}});
}

// These names are both what the undeploy route accepts and what it reports back.
const char *routeName(ProblemReviewContract::Route route)
{
    switch (route) {
    case ProblemReviewContract::Route::queue:
        return "queue";
    case ProblemReviewContract::Route::detail:
        return "detail";
    case ProblemReviewContract::Route::specificity:
        return "specificity";
    case ProblemReviewContract::Route::actions:
        return "actions";
    }
    return "";
}

// Inverts routeName() by comparing with each route's name, case included, so the spelling is kept
// in one place. A new Route has to join this list, or its name is refused as unknown.
std::optional<ProblemReviewContract::Route> routeNamed(const std::string &name)
{
    for (const auto route :
         {ProblemReviewContract::Route::queue, ProblemReviewContract::Route::detail,
          ProblemReviewContract::Route::specificity, ProblemReviewContract::Route::actions}) {
        if (name == routeName(route))
            return route;
    }
    return std::nullopt;
}

// The boolean flag alone decides; deferred_until is not consulted. An item without the flag counts
// as not deferred.
bool isDeferred(const Json &item)
{
    const auto found = item.find("isDeferred");
    return found != item.end() && found->is_boolean() && found->get<bool>();
}

// The version is the one the action was requested against, not the one it produced: an action on
// version 1 is recorded with 1 while the item moves to 2. A null actorRole and an empty reason or
// note become JSON null rather than empty strings.
Json historyEntry(int id, const QString &actionType, const char *actorRole, const QString &before,
                  const QString &after, const QString &reasonCode, const QString &note, int version,
                  const QDateTime &at)
{
    Json entry = {{"id", utf8(QStringLiteral("prq-action-%1").arg(id))},
                  {"action_type", utf8(actionType)},
                  {"actor_user_id", "demo-clinician"},
                  {"actor_role", actorRole == nullptr ? Json() : Json(actorRole)},
                  {"before_status", utf8(before)},
                  {"after_status", utf8(after)},
                  {"reason_code", reasonCode.isEmpty() ? Json() : Json(utf8(reasonCode))},
                  {"note", note.isEmpty() ? Json() : Json(utf8(note))},
                  {"request_action_version", version},
                  {"action_payload_json", Json::object()},
                  {"result_payload_json", Json::object()},
                  {"metadata_json", Json::object()},
                  {"created_at", instant(at)}};
    return entry;
}

// The number modulo 4 picks one of four answers: 8 gives two suggestions, 9 one suggestion after a
// fallback, 10 no recommendation with a reason, and 11 no recommendation with a blank reason.
Json suggestionsFor(int number, const Condition &condition)
{
    const auto suggestion = [&](const char *title, const char *recommendation, const char *confidence,
                                Json dimensions, Json factRefs) {
        // The id joins the number and the title's length: for number 8, "Specify laterality" gives
        // sugg-8-18 and "Specify severity" sugg-8-16. Two titles of equal length in one answer
        // would share an id.
        return Json{
            {"id", utf8(QStringLiteral("sugg-%1-%2").arg(number).arg(QString::fromLatin1(title).size()))},
            {"title", title},
            {"recommendation", recommendation},
            {"confidence", confidence},
            {"clarificationDimensions", std::move(dimensions)},
            {"evidence", {{"factRefs", std::move(factRefs)}}},
            {"codingContext", {{"baseCode", condition.code}}}};
    };
    Json data = {{"requestedMode", "deterministic"}, {"effectiveMode", "deterministic"}};
    switch (number % 4) {
    case 0:
        data["fallbackToDeterministic"] = false;
        data["fallbackReason"] = nullptr;
        data["result"] = Json::object();
        data["result"]["outcome"] = "suggestions";
        // The first suggestion has fact references and the second an empty list, so one answer
        // shows both forms.
        data["result"]["suggestions"] =
            Json::array({suggestion("Specify laterality", "Document which side is affected.", "high",
                                    Json::array({"laterality"}), Json::array({"fact-obs-1", "fact-note-2"})),
                         suggestion("Specify severity", "Record the current severity stage.", "medium",
                                    Json::array({"severity", "stage"}), Json::array())});
        break;
    case 1:
        data["effectiveMode"] = "deterministic";
        data["fallbackToDeterministic"] = true;
        data["fallbackReason"] = "model_unavailable";
        data["result"] = Json::object();
        data["result"]["outcome"] = "suggestions";
        data["result"]["suggestions"] =
            Json::array({suggestion("Add complication detail", "State whether complications are present.",
                                    "low", Json::array({"complications"}), Json::array({"fact-lab-7"}))});
        break;
    case 2:
        data["fallbackToDeterministic"] = false;
        data["fallbackReason"] = nullptr;
        data["result"] = {{"outcome", "no_recommendation"},
                          {"reason", "Documentation is already specific."},
                          {"suggestions", Json::array()}};
        break;
    default:
        // Here the fallback is flagged while its reason is null, and the outcome's own reason is
        // an empty string.
        data["fallbackToDeterministic"] = true;
        data["fallbackReason"] = nullptr;
        data["result"] = {{"outcome", "no_recommendation"}, {"reason", ""}, {"suggestions", Json::array()}};
        break;
    }
    return data;
}

} // namespace

// The roster is read once, here, so a patient assigned later gets no seeded items. The access mode
// plays no part in the choice. Without a PatientsContract the queue starts empty and list() skips
// its roster check.
ProblemReviewContract::ProblemReviewContract(std::shared_ptr<PatientsContract> patients)
    : m_patients(patients)
    , m_tokenHolder([](const QString &token) -> std::optional<QString> {
        if (token.isEmpty())
            return std::nullopt;
        return PatientsContract::demoClinicianId();
    })
{
    if (!patients)
        return;
    for (const PatientsContract::Assignment &assignment : patients->assignments()) {
        if (assignment.clinicianId == PatientsContract::demoClinicianId())
            seed(assignment.patientId);
    }
}

// Builds a complete queue answer of a chosen size without reading or changing the stored items.
// payloadBytes sizes the evidence text alone, so an item as a whole is larger. It must not be
// negative, since the cast to size_t would turn it into a huge reservation.
ProblemReviewContract::Json ProblemReviewContract::largeQueueAnswer(int count, int payloadBytes)
{
    Json items = Json::array();
    const std::string filler = "Patient reports intermittent symptoms; clinician notes reviewed. ";
    for (int i = 0; i < count; ++i) {
        const Condition &condition = kConditions[static_cast<std::size_t>(i) % kConditions.size()];
        std::string evidence;
        evidence.reserve(static_cast<std::size_t>(payloadBytes));
        // Stops before a whole filler would reach payloadBytes. The filler has 65 characters, so
        // 200 gives three repeats, 195 characters, and 0 gives none.
        while (evidence.size() + filler.size() < static_cast<std::size_t>(payloadBytes))
            evidence += filler;
        // The index makes the evidence of two items differ even where condition and severity
        // repeat.
        evidence += std::to_string(i);
        // Items lie one minute apart, backwards from kNewest: index 2 is created at 08:58. The
        // long long factor keeps the product from overflowing an int.
        items.push_back(
            {{"id", utf8(QStringLiteral("prq-large-%1").arg(i))},
             {"patient_id", "patient-1"},
             {"encounter_id", "enc-1"},
             {"status", "pending"},
             {"severity", kSeverities[static_cast<std::size_t>(i) % kSeverities.size()]},
             {"reason_codes", Json::array({kReasonCodes[static_cast<std::size_t>(i) % kReasonCodes.size()]})},
             {"payload_json",
              {{"conditionPayload", {{"code", condition.code}, {"display", condition.display}}},
               {"evidenceText", std::move(evidence)},
               {"factRefs", Json::array({"fact-1", "fact-2", "fact-3"})}}},
             {"deferred_until", nullptr},
             {"defer_reason_code", nullptr},
             {"resolution_version", 1},
             {"created_at", instant(kNewest.addSecs(-60LL * i))},
             {"isDeferred", false}});
    }
    // Everything is one page, with limit equal to count, which may go beyond the 100 that list()
    // allows.
    return {{"success", true},
            {"data",
             {{"items", std::move(items)},
              {"pagination", {{"total", count}, {"limit", count}, {"offset", 0}}},
              {"scope", "patient"}}}};
}

// The id goes into the path as it stands, so it has to be valid there already. The result must
// keep matching the pattern that install() registers.
QString ProblemReviewContract::queuePath(const QString &patientId)
{
    return kNlp + QStringLiteral("/patients/") + patientId + QStringLiteral("/problem-review-queue");
}

QString ProblemReviewContract::itemPath(const QString &queueItemId)
{
    return kNlp + QStringLiteral("/problem-review-queue/") + queueItemId;
}

// Fills the queue of one patient with a fixed mix of open, deferred and closed items. It builds on
// the entries already present, so the order in which patients are seeded affects conditions, dates
// and suggestions.
void ProblemReviewContract::seed(const QString &patientId)
{
    const bool large = patientId == QLatin1String("patient-1");
    // {status, deferred, deferred_until without being deferred}
    struct Plan {
        const char *status;
        bool deferred;
        bool staleDeferral;
    };
    QList<Plan> plans;
    // Gives 35 items, 33 of them not deferred, so the default page of 25 leaves a second page of
    // 8. With status=pending there are 30, and the second page has 5.
    if (large) {
        for (int i = 0; i < 30; ++i)
            plans.append({"pending", false, false});
        plans.append({"pending", true, false});
        plans.append({"pending", true, false});
        plans.append({"accepted", false, false});
        plans.append({"rejected", false, false});
        plans.append({"superseded", false, false});
    } else {
        plans = {{"pending", false, false},  {"pending", true, false},   {"pending", false, true},
                 {"accepted", false, false}, {"rejected", false, false}, {"superseded", false, false}};
    }
    // Numbers of other patients' items differ, so their suggestions do too.
    const int salt = static_cast<int>(m_entries.size());
    // With 35 entries already present, salt is 35 and the next patient's first item has number 1
    // in its id but 36 in its entry. 36 modulo 8 selects the condition at index 4, and 36 modulo 4
    // the answer with two suggestions.
    for (int i = 0; i < plans.size(); ++i) {
        const Plan &plan = plans[i];
        const int number = i + 1;
        const QString id = QStringLiteral("prq-%1-%2").arg(patientId).arg(number);
        const Condition &condition =
            kConditions[static_cast<std::size_t>((number + salt) % kConditions.size())];
        // Since salt counts the earlier entries, dates keep falling across patients: with salt 35
        // the first item dates from 35 hours before kNewest, 8 January at 22:00. Insertion order
        // is therefore newest first.
        const QDateTime created = kNewest.addSecs(-3600LL * (salt + i));
        const QString status = QString::fromLatin1(plan.status);
        // Every third number has a null encounter_id, so clients meet items with and without an
        // encounter. The fields set to null here are filled in below for deferred and closed
        // items.
        Json item = {
            {"id", utf8(id)},
            {"patient_id", utf8(patientId)},
            {"encounter_id", number % 3 == 0 ? Json() : Json("enc-1")},
            {"run_id", utf8(QStringLiteral("run-%1").arg(id))},
            {"cluster_id", utf8(QStringLiteral("cluster-%1").arg(number))},
            {"status", plan.status},
            {"severity", kSeverities[static_cast<std::size_t>(i) % kSeverities.size()]},
            {"reason_codes", Json::array({kReasonCodes[static_cast<std::size_t>(i) % kReasonCodes.size()]})},
            {"payload_json",
             {{"conditionPayload", {{"code", condition.code}, {"display", condition.display}}},
              {"source", "nlp_pipeline"}}},
            {"deferred_until", nullptr},
            {"defer_reason_code", nullptr},
            {"defer_note", nullptr},
            {"resolution_version", 1},
            {"resolved_at", nullptr},
            {"resolved_by_user_id", nullptr},
            {"superseded_by_queue_item_id", nullptr},
            {"last_action_at", nullptr},
            {"last_action_by_user_id", nullptr},
            {"created_at", instant(created)},
            {"isDeferred", plan.deferred}};
        Entry entry;
        entry.patientId = patientId;
        // Includes the salt, so that specificity(), which indexes kConditions by this number,
        // arrives at the same condition as the payload above.
        entry.number = number + salt;
        // Both cases stay "pending" and get a defer entry in their history. A deferred item runs
        // until 9 February, 30 days after kNewest; a stale one ended two days before kNewest and
        // has isDeferred false, so list() shows it among the ordinary items.
        if (plan.deferred || plan.staleDeferral) {
            item["deferred_until"] = instant(kNewest.addDays(plan.deferred ? 30 : -2));
            item["defer_reason_code"] = "awaiting_external_records";
            const QDateTime at = created.addSecs(600);
            entry.history.prepend(historyEntry(
                m_nextHistoryId++, QStringLiteral("defer"), "hcp", QStringLiteral("pending"),
                QStringLiteral("pending"), QStringLiteral("awaiting_external_records"), QString(), 1, at));
            // A fixed 2 is right because no plan is both deferred and closed: a seeded item has at
            // most one action behind it, requested against version 1.
            item["resolution_version"] = 2;
        }
        // A closed item needs its status, resolution fields and history to agree, so all are
        // derived from the one plan: the action's time, 20 minutes after creation, serves as
        // resolved_at, last_action_at and the entry's created_at.
        if (status != QLatin1String("pending")) {
            const QDateTime at = created.addSecs(1200);
            QString action = status == QLatin1String("accepted")   ? QStringLiteral("accept_and_commit")
                             : status == QLatin1String("rejected") ? QStringLiteral("reject")
                                                                   : QStringLiteral("supersede");
            // An accepted item has no reason; the empty string becomes null in historyEntry().
            const QString reason =
                status == QLatin1String("rejected")     ? QStringLiteral("insufficient_evidence")
                : status == QLatin1String("superseded") ? QStringLiteral("duplicate_in_chart")
                                                        : QString();
            // One entry without the actor's role, as older audit rows have.
            entry.history.prepend(historyEntry(m_nextHistoryId++, action,
                                               status == QLatin1String("rejected") ? nullptr : "physician",
                                               QStringLiteral("pending"), status, reason, QString(), 1, at));
            item["resolution_version"] = 2;
            item["resolved_at"] = instant(at);
            item["resolved_by_user_id"] = "demo-clinician";
            item["last_action_at"] = instant(at);
            item["last_action_by_user_id"] = "demo-clinician";
        }
        // The last item of a patient gets no run context, so detail() answers null for it even
        // when the context is asked for: number 35 for patient-1, number 6 for the others.
        if (i + 1 < plans.size()) {
            // The run starts five minutes before the item is created and ends a minute later. Even
            // numbers have a null completedAt although the status is "completed", and the
            // decision's reason codes include an empty string, so clients have to cope with both.
            entry.runContext =
                Json{{"runId", utf8(QStringLiteral("run-%1").arg(id))},
                     {"status", "completed"},
                     {"pipelineVersion", "problem-pipeline-2.4.1"},
                     {"createdAt", instant(created.addSecs(-300))},
                     {"completedAt", number % 2 == 0 ? Json() : Json(instant(created.addSecs(-240)))},
                     {"decision",
                      {{"disposition", "recommend_add"},
                       {"reasonCodes", Json::array({"documented_in_note", "", "new_onset"})}}},
                     {"assembledProblems", Json::array({{{"code", condition.code}}})},
                     {"cluster", {{"id", utf8(QStringLiteral("cluster-%1").arg(number))}}},
                     {"metrics", {{"factCount", 3}}}};
        }
        entry.item = std::move(item);
        // m_entries finds an item by id and m_order gives the listing order; an id has to be added
        // to both or removed from both. In the order alone it would read as an empty entry, in the
        // map alone it would not be listed.
        m_entries.insert(id, std::move(entry));
        m_order.append(id);
    }
}

// A shared_ptr must own the object before this call. The routes capture it strongly, so the
// contract lives as long as the backend keeps them.
void ProblemReviewContract::install(ContractBackend &backend)
{
    const auto self = shared_from_this();
    backend.route("GET", kNlp + QStringLiteral("/patients/{patientId}/problem-review-queue"),
                  [self](const ContractRequest &request) { return self->list(request); });
    backend.route("GET", kNlp + QStringLiteral("/problem-review-queue/{queueItemId}"),
                  [self](const ContractRequest &request) { return self->detail(request); });
    backend.route("GET", kNlp + QStringLiteral("/problem-review-queue/{queueItemId}/specificity-suggestions"),
                  [self](const ContractRequest &request) { return self->specificity(request); });
    backend.route("POST", kNlp + QStringLiteral("/problem-review-queue/{queueItemId}/actions"),
                  [self](const ContractRequest &request) { return self->action(request); });
}

// Registered apart from install(), for runs that steer the fake over HTTP. The routes added here
// directly do not call refuse(), so they need neither token nor client header and work while the
// API routes are undeployed.
void ProblemReviewContract::installControlRoutes(ContractBackend &backend)
{
    const auto self = shared_from_this();
    installFaultControl(backend, kControl, {kNlp + QStringLiteral("/")});
    backend.route("POST", kControl + QStringLiteral("/undeploy"), [self](const ContractRequest &request) {
        // A blank body counts as an empty object, which undeploys all four routes below; a body
        // that is present must be an object.
        const std::optional<Json> body =
            request.body.trimmed().isEmpty() ? Json::object() : request.objectBody();
        if (!body)
            return controlRefusal("the body must be an object");
        QList<Route> routes;
        const auto named = body->find("routes");
        if (named == body->end()) {
            routes = {Route::queue, Route::detail, Route::specificity, Route::actions};
        } else {
            if (!named->is_array())
                return controlRefusal("routes must be a list of queue, detail, specificity and actions");
            // All names are read before anything changes, so one unknown name refuses the request
            // and leaves the deployed routes as they were. An empty list changes nothing and just
            // reports the current state.
            for (const Json &name : *named) {
                const auto route = name.is_string() ? routeNamed(name.get<std::string>()) : std::nullopt;
                if (!route)
                    return controlRefusal("routes must be a list of queue, detail, specificity and actions");
                routes.append(*route);
            }
        }
        for (const Route route : routes)
            self->setDeployed(route, false);
        // Reports what is undeployed now, including routes from earlier calls, in the fixed order
        // of this loop rather than in the order requested.
        Json undeployed = Json::array();
        for (const Route route : {Route::queue, Route::detail, Route::specificity, Route::actions}) {
            if (self->m_undeployed.contains(static_cast<int>(route)))
                undeployed.push_back(routeName(route));
        }
        return ContractReply::json(200, {{"undeployed", std::move(undeployed)}});
    });
    backend.route("POST", kControl + QStringLiteral("/redeploy"), [self](const ContractRequest &) {
        // Brings back all routes at once; the request's body is not read.
        self->m_undeployed.clear();
        return ContractReply::json(200, {{"undeployed", Json::array()}});
    });
    backend.route("POST", kControl + QStringLiteral("/items/{queueItemId}/touch"),
                  [self](const ContractRequest &request) {
                      const QString id = request.pathParameter("queueItemId");
                      // touch() ignores an unknown id silently, so the 404 has to be decided here
                      // first.
                      if (!self->item(id))
                          return ContractReply::error(404, "QUEUE_ITEM_NOT_FOUND", "No such queue item");
                      self->touch(id);
                      // item() returns a copy, so it is read again after touch() to show the
                      // raised version.
                      return ContractReply::json(200, *self->item(id));
                  });
    backend.route("GET", kControl + QStringLiteral("/items/{queueItemId}"),
                  [self](const ContractRequest &request) {
                      const auto found = self->item(request.pathParameter("queueItemId"));
                      if (!found)
                          return ContractReply::error(404, "QUEUE_ITEM_NOT_FOUND", "No such queue item");
                      return ContractReply::json(200, *found);
                  });
}

void ProblemReviewContract::setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder)
{
    // An empty function is allowed: refuse() then answers 401 to every request.
    m_tokenHolder = std::move(holder);
}

// Replaces one patient's queue and leaves the other patients' items alone. The new items start
// without history or run context. Give each document its own text "id", since that is the key it
// is stored under.
void ProblemReviewContract::setItems(const QString &patientId, QList<Json> items)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->patientId == patientId) {
            // The key has to leave m_order before the erase, which makes the iterator invalid;
            // erase() then returns the next position.
            m_order.removeAll(it.key());
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    int number = 0;
    for (Json &document : items) {
        // Read before the document is moved into the entry below.
        const QString id = textOf(document, "id");
        Entry entry;
        entry.patientId = patientId;
        // Numbers follow the position from 0, so suggestions depend on the place in the list and
        // not on the condition in the document: the first item gets two suggestions, the second
        // one after a fallback.
        entry.number = number++;
        entry.item = std::move(document);
        m_entries.insert(id, std::move(entry));
        m_order.append(id);
    }
}

// Returns copies in listing order, deferred and closed items included, without the filters and
// paging of list().
QList<Json> ProblemReviewContract::items(const QString &patientId) const
{
    QList<Json> list;
    for (const QString &id : m_order) {
        const Entry &entry = m_entries[id];
        if (entry.patientId == patientId)
            list.append(entry.item);
    }
    return list;
}

std::optional<Json> ProblemReviewContract::item(const QString &queueItemId) const
{
    const Entry *found = entry(queueItemId);
    if (found == nullptr)
        return std::nullopt;
    return found->item;
}

// The newest entry comes first. An unknown id and an item without actions both give an empty list.
QList<Json> ProblemReviewContract::history(const QString &queueItemId) const
{
    const Entry *found = entry(queueItemId);
    return found == nullptr ? QList<Json>() : found->history;
}

// Raises the version and nothing else, as if someone had changed the item meanwhile: a client that
// read version 1 now sends 1 against 2 and gets RESOLUTION_VERSION_CONFLICT. A version that is
// missing or not an integer counts as 0 and becomes 1.
void ProblemReviewContract::touch(const QString &queueItemId)
{
    if (Entry *found = entry(queueItemId)) {
        Json &version = found->item["resolution_version"];
        version = (version.is_number_integer() ? version.get<int>() : 0) + 1;
    }
}

// The set holds the routes that are switched off, so a route is deployed until named here, and
// repeating a call has no further effect.
void ProblemReviewContract::setDeployed(Route route, bool deployed)
{
    if (deployed)
        m_undeployed.remove(static_cast<int>(route));
    else
        m_undeployed.insert(static_cast<int>(route));
}

// Gives a pointer into m_entries, or null for an unknown id. Use it before entries are added or
// removed, as either may invalidate it.
ProblemReviewContract::Entry *ProblemReviewContract::entry(const QString &queueItemId)
{
    const auto found = m_entries.find(queueItemId);
    return found == m_entries.end() ? nullptr : &*found;
}

const ProblemReviewContract::Entry *ProblemReviewContract::entry(const QString &queueItemId) const
{
    const auto found = m_entries.constFind(queueItemId);
    return found == m_entries.cend() ? nullptr : &*found;
}

// The order settles which refusal wins: 401 for the token, then 404 for an undeployed route, then
// 400 for the client header. The code NOT_FOUND tells a missing route from a missing item, which
// is QUEUE_ITEM_NOT_FOUND.
std::optional<ContractReply> ProblemReviewContract::refuse(const ContractRequest &request, Route route) const
{
    const std::optional<QString> token = request.bearerToken();
    if (!token || !m_tokenHolder || !m_tokenHolder(*token))
        return unauthorized();
    if (m_undeployed.contains(static_cast<int>(route)))
        return ContractReply::error(404, "NOT_FOUND", "Not found");
    if (request.header("x-np-client-surface").value_or(QByteArray()) != clientSurface)
        return ContractReply::error(400, "CLIENT_SURFACE_REQUIRED", "The client surface header is required");
    return std::nullopt;
}

ContractReply ProblemReviewContract::list(const ContractRequest &request)
{
    if (auto refusal = refuse(request, Route::queue))
        return *refusal;
    // Both dereferences rely on refuse() having just found a token and a holder. The holder is
    // asked a second time, so it must give the same answer for the same token.
    const QString clinician = *m_tokenHolder(*request.bearerToken());
    const QString patientId = request.pathParameter("patientId");
    // The roster is read on every request, so removing an assignment turns the next call into a
    // 403, and a patient nobody knows answers the same. If the PatientsContract no longer exists,
    // the check is skipped.
    if (const auto patients = m_patients.lock()) {
        const QList<PatientsContract::Assignment> assignments = patients->assignments();
        const bool assigned =
            std::any_of(assignments.begin(), assignments.end(), [&](const auto &assignment) {
                return assignment.clinicianId == clinician && assignment.patientId == patientId;
            });
        if (!assigned)
            return ContractReply::error(403, "PATIENT_ACCESS_DENIED", "Patient is not assigned to you");
    }
    const QString statusText = request.queryValue("status").value_or(QString());
    // A missing or empty filter admits every status; "pending,accepted" admits either. Names are
    // compared exactly, without trimming.
    const QStringList statuses =
        statusText.isEmpty() ? QStringList() : statusText.split(u',', Qt::SkipEmptyParts);
    // Nothing but the exact text "true" switches these on; "1" and "TRUE" count as false.
    const bool includeDeferred = request.queryValue("includeDeferred") == QStringLiteral("true");
    const bool deferredOnly = request.queryValue("deferredOnly") == QStringLiteral("true");
    bool limitOk = false;
    bool offsetOk = false;
    int limit = request.queryValue("limit").value_or(QStringLiteral("25")).toInt(&limitOk);
    int offset = request.queryValue("offset").value_or(QStringLiteral("0")).toInt(&offsetOk);
    // Text that is no int, such as "abc" or an overflowing number, is refused, as is a negative
    // offset. The limit is fitted into its range instead: 0 becomes 1 and 500 becomes 100, and the
    // answer states the fitted value.
    if (!limitOk || !offsetOk || offset < 0)
        return ContractReply::error(400, "VALIDATION_ERROR",
                                    "limit and offset must be non-negative integers");
    limit = std::clamp(limit, 1, 100);
    Json matching = Json::array();
    for (const QString &id : m_order) {
        const Entry &entry = m_entries[id];
        if (entry.patientId != patientId)
            continue;
        if (!statuses.isEmpty() && !statuses.contains(textOf(entry.item, "status")))
            continue;
        const bool deferred = isDeferred(entry.item);
        // deferredOnly outranks includeDeferred: with it the deferred items alone remain,
        // otherwise they are dropped unless includeDeferred asks for them.
        if (deferredOnly ? !deferred : (deferred && !includeDeferred))
            continue;
        matching.push_back(entry.item);
    }
    // Counted before paging, so clients can tell how much is left: 33 matches at offset 25 give a
    // page of 8 and a total of 33.
    const int total = static_cast<int>(matching.size());
    Json page = Json::array();
    // Testing total first means an offset past the end gives an empty page without computing
    // offset + limit, which could overflow for a huge offset.
    for (int i = offset; i < total && i < offset + limit; ++i)
        page.push_back(matching[static_cast<std::size_t>(i)]);
    return ok({{"items", std::move(page)},
               {"pagination", {{"total", total}, {"limit", limit}, {"offset", offset}}},
               {"scope", "patient"}});
}

ContractReply ProblemReviewContract::detail(const ContractRequest &request)
{
    if (auto refusal = refuse(request, Route::detail))
        return *refusal;
    const Entry *found = entry(request.pathParameter("queueItemId"));
    if (found == nullptr)
        return ContractReply::error(404, "QUEUE_ITEM_NOT_FOUND", "Queue item not found");
    // Unlike in list(), unreadable numbers are not refused: toInt() gives 0, so historyLimit=abc
    // yields an empty history. A missing value means 50.
    const int historyLimit =
        std::clamp(request.queryValue("historyLimit").value_or(QStringLiteral("50")).toInt(), 0, 200);
    const int historyOffset =
        std::max(0, request.queryValue("historyOffset").value_or(QStringLiteral("0")).toInt());
    Json history = Json::array();
    if (request.queryValue("includeActionHistory") == QStringLiteral("true")) {
        // The stored history is newest first, so offset 0 starts with the latest action.
        for (int i = historyOffset; i < found->history.size() && i < historyOffset + historyLimit; ++i)
            history.push_back(found->history[i]);
    }
    // Stays null both when the context was not asked for and when the item has none.
    Json run = nullptr;
    if (request.queryValue("includeRunContext") == QStringLiteral("true") && found->runContext)
        run = *found->runContext;
    return ok(
        {{"queueItem", found->item}, {"actionHistory", std::move(history)}, {"runContext", std::move(run)}});
}

ContractReply ProblemReviewContract::specificity(const ContractRequest &request)
{
    if (auto refusal = refuse(request, Route::specificity))
        return *refusal;
    const Entry *found = entry(request.pathParameter("queueItemId"));
    if (found == nullptr)
        return ContractReply::error(404, "QUEUE_ITEM_NOT_FOUND", "Queue item not found");
    // A missing mode is refused too, since an empty optional is unequal to the text.
    if (request.queryValue("mode") != QStringLiteral("deterministic"))
        return ContractReply::error(400, "UNSUPPORTED_MODE", "Only deterministic mode is available");
    return ok(suggestionsFor(found->number,
                             kConditions[static_cast<std::size_t>(found->number) % kConditions.size()]));
}

// Checks run from the request's form to the item's state, and the first write comes after the last
// refusal, so a refused action leaves the item, its history and the replays untouched.
ContractReply ProblemReviewContract::action(const ContractRequest &request)
{
    if (auto refusal = refuse(request, Route::actions))
        return *refusal;
    Entry *found = entry(request.pathParameter("queueItemId"));
    if (found == nullptr)
        return ContractReply::error(404, "QUEUE_ITEM_NOT_FOUND", "Queue item not found");
    const std::optional<Json> body = request.objectBody();
    if (!body)
        return ContractReply::error(400, "VALIDATION_ERROR", "The body must be a JSON object");
    // Recorded before validation, so actions refused from here on are in the list too, as are
    // replays.
    m_actionsReceived.append(*body);
    const QString type = textOf(*body, "actionType");
    const QString key = textOf(*body, "requestIdempotencyKey");
    const auto version = body->find("expectedVersion");
    static const QStringList types = {QStringLiteral("accept_recommendation"),
                                      QStringLiteral("accept_and_commit"), QStringLiteral("reject"),
                                      QStringLiteral("defer"), QStringLiteral("supersede")};
    if (!types.contains(type))
        return ContractReply::error(400, "INVALID_ACTION_TYPE", "Unknown action type");
    if (key.trimmed().isEmpty() || version == body->end() || !version->is_number_integer())
        return ContractReply::error(400, "VALIDATION_ERROR",
                                    "requestIdempotencyKey and an integer expectedVersion are required");
    // Must come before the status and version checks: the first call may have closed the item and
    // did raise its version, so a retry would otherwise get a 409. The key alone is compared, and
    // the flag is set on a copy.
    if (const auto replay = m_replays.constFind(key); replay != m_replays.cend()) {
        Json data = *replay;
        data["idempotentReplay"] = true;
        return ok(std::move(data));
    }
    Json &item = found->item;
    const QString before = textOf(item, "status");
    // Deferring keeps an item pending, so a deferred item can still be accepted, rejected or
    // deferred again. Status is tested before version, so a closed item gives this error even if
    // the version is old too.
    if (before != QLatin1String("pending"))
        return ContractReply::error(409, "INVALID_STATE_TRANSITION", "The queue item is no longer pending");
    const int current = item.value("resolution_version", 0);
    if (version->get<int>() != current)
        return ContractReply::error(409, "RESOLUTION_VERSION_CONFLICT", "The queue item has changed");
    const QString reason = textOf(*body, "reasonCode").trimmed();
    const QString note = textOf(*body, "note");
    const bool needsReason = type == QLatin1String("reject") || type == QLatin1String("supersede")
                             || type == QLatin1String("defer");
    // The reason was trimmed above, so blanks alone do not satisfy this. Both accept actions work
    // without one.
    if (needsReason && reason.isEmpty())
        return ContractReply::error(400, "REASON_REQUIRED", "A reason code is required for this action");
    std::optional<QDateTime> until;
    if (type == QLatin1String("defer")) {
        until = tryParseInstant(textOf(*body, "deferredUntil"));
        if (!until)
            return ContractReply::error(400, "VALIDATION_ERROR", "deferredUntil must be an instant in UTC");
    }
    const QDateTime now = Clock::current().now().toUTC();
    // Defer matches no branch and so keeps the status. The prefix "accept" covers
    // accept_recommendation and accept_and_commit alike.
    QString after = before;
    if (type.startsWith(QLatin1String("accept")))
        after = QStringLiteral("accepted");
    else if (type == QLatin1String("reject"))
        after = QStringLiteral("rejected");
    else if (type == QLatin1String("supersede"))
        after = QStringLiteral("superseded");
    item["status"] = utf8(after);
    item["resolution_version"] = current + 1;
    item["last_action_at"] = instant(now);
    item["last_action_by_user_id"] = "demo-clinician";
    // until is set for defer alone, so it separates postponing from closing.
    if (until) {
        item["isDeferred"] = true;
        item["deferred_until"] = instant(*until);
        item["defer_reason_code"] = utf8(reason);
        item["defer_note"] = note.isEmpty() ? Json() : Json(utf8(note));
    } else {
        // Clearing the flag makes a formerly deferred item visible in the default list again. Its
        // deferred_until, reason and note stay as they were.
        item["isDeferred"] = false;
        item["resolved_at"] = instant(now);
        item["resolved_by_user_id"] = "demo-clinician";
    }
    // Takes current, the version before the raise: an action on version 1 is recorded with 1 while
    // the item now has 2.
    Json entry = historyEntry(m_nextHistoryId++, type, "hcp", before, after, reason, note, current, now);
    found->history.prepend(entry);
    // The item is copied into the answer, so a replay shows it as it was right after this action,
    // even if touch() or a later action has changed it since. The commit result is an empty object
    // except for accept_and_commit.
    Json data = {{"idempotentReplay", false},
                 {"queueItem", item},
                 {"action", std::move(entry)},
                 {"commitResult", type == QLatin1String("accept_and_commit")
                                      ? Json{{"committed", true}, {"conditionId", "cond-from-review"}}
                                      : Json::object()}};
    // Stored once the action has succeeded, and before data is moved away. A refused request does
    // not use up its key, so it can be corrected and sent again with the same one.
    m_replays.insert(key, data);
    return ok(std::move(data));
}

std::shared_ptr<ProblemReviewContract>
installProblemReviewContract(ContractBackend &backend, std::shared_ptr<PatientsContract> patients)
{
    // The contract keeps a weak reference to patients, so something else has to keep that object
    // alive for the roster check in list(). The control routes are not registered here; they need
    // their own call to installControlRoutes().
    auto contract = std::make_shared<ProblemReviewContract>(std::move(patients));
    contract->install(backend);
    return contract;
}

} // namespace np::test
