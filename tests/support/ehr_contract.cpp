/*
 * Answers the EHR push routes from state held in memory. install() binds the routes to member
 * functions, which check for a bearer token before anything else. A push is validated in full
 * against the destinations, then stored as delivery rows under its note, and the push-status route
 * reads those rows back. Tests can replace the destinations and the rows between requests.
 */
#include "tests/support/ehr_contract.h"

#include "tests/support/contract_backend.h"

#include <QDateTime>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// Only a missing token is refused; whose token it is makes no difference here. Handlers return the
// reply when there is one and go on otherwise.
std::optional<ContractReply> refuse(const ContractRequest &request)
{
    if (!request.bearerToken())
        return ContractReply::error(401, "UNAUTHORIZED", "Not authenticated");
    return std::nullopt;
}

// A missing key or a value that is not a string gives an empty string, so a malformed destination
// simply fails the comparisons with "active" and "executed".
QString lowerText(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string()
               ? QString::fromStdString(found->get<std::string>()).toLower()
               : QString();
}

} // namespace

// Only "dest-epic" can be pushed to. The other two each fail one condition: "dest-cerner" the
// agreement, "dest-legacy" the status.
EhrContract::EhrContract()
    : m_destinations(Json::array({destination("dest-epic", "Epic Production", "active", "executed"),
                                  destination("dest-cerner", "Cerner Sandbox", "active", "pending"),
                                  destination("dest-legacy", "Legacy Interface", "inactive", "executed")}))
    , m_bindings(Json::array({{{"id", "binding-1"}, {"destination_id", "dest-epic"}, {"status", "active"}}}))
{
}

void EhrContract::install(ContractBackend &backend)
{
    // Needs an object already owned by a shared_ptr, otherwise this throws. Each handler holds its
    // own reference, so the contract lives as long as a handler does.
    const auto self = shared_from_this();
    auto bind = [self](ContractReply (EhrContract::*member)(const ContractRequest &)) {
        return [self, member](const ContractRequest &request) { return ((*self).*member)(request); };
    };
    backend.route("GET", QStringLiteral("/api/v2/ehr-destinations"), bind(&EhrContract::listDestinations));
    backend.route("GET", QStringLiteral("/api/v2/ehr-bindings"), bind(&EhrContract::listBindings));
    backend.route("GET", QStringLiteral("/api/v2/notes/{noteId}/push-status"),
                  bind(&EhrContract::pushStatus));
    backend.route("POST", QStringLiteral("/api/v2/notes/{noteId}/push"), bind(&EhrContract::push));
}

Json EhrContract::destination(const char *id, const char *name, const char *status, const char *baaStatus)
{
    return {{"id", id}, {"name", name}, {"status", status}, {"baa_status", baaStatus}};
}

Json EhrContract::delivery(const char *destinationId, const char *status, const char *updatedAt)
{
    Json document = {
        {"destination_id", destinationId}, {"status", status}, {"attempt_count", 1}, {"max_attempts", 5}};
    // Without a time the key is left out, not written as null.
    if (updatedAt)
        document["updated_at"] = updatedAt;
    return document;
}

// Ids and states compare without regard to case. The first destination with the id decides, even
// if a later one with the same id would qualify; an unknown id is refused. Bindings play no part.
bool EhrContract::acceptsPush(const QString &destinationId) const
{
    for (const Json &destination : m_destinations) {
        if (lowerText(destination, "id") == destinationId.toLower())
            return lowerText(destination, "status") == QLatin1String("active")
                   && lowerText(destination, "baa_status") == QLatin1String("executed");
    }
    return false;
}

ContractReply EhrContract::listDestinations(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    return ContractReply::json(200, {{"items", m_destinations}});
}

ContractReply EhrContract::listBindings(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    return ContractReply::json(200, {{"items", m_bindings}});
}

ContractReply EhrContract::pushStatus(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    // A note that was never pushed gets 200 with an empty list, not an error.
    return ContractReply::json(200, {{"items", deliveries(request.pathParameter("noteId"))}});
}

ContractReply EhrContract::push(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const std::optional<Json> body = request.objectBody();
    // Exactly two keys are accepted, and "skip_auto_push" must be true itself. The contains()
    // checks come before at(), which throws on a missing key.
    if (!body || body->size() != 2 || !body->contains("push_destinations")
        || !body->contains("skip_auto_push") || !body->at("push_destinations").is_array()
        || body->at("push_destinations").empty() || body->at("skip_auto_push") != Json(true))
        return ContractReply::error(400, "VALIDATION_ERROR",
                                    "push_destinations and skip_auto_push are required");
    // All ids are checked before anything is stored. With "dest-epic" and "dest-cerner" the reply
    // is 422 and neither gets a row.
    for (const Json &id : body->at("push_destinations")) {
        if (!id.is_string() || !acceptsPush(QString::fromStdString(id.get<std::string>())))
            return ContractReply::error(422, "DESTINATION_NOT_ELIGIBLE",
                                        "The destination is not active or has no executed agreement");
    }
    const QString noteId = request.pathParameter("noteId");
    Json list = deliveries(noteId);
    // Later pushes are later in time, so the newest delivery decides a row.
    const QDateTime at = QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC).addSecs(60 * ++m_pushes);
    // The rows of one push share one time: 10:01 for the first push, 10:02 for the second, counted
    // across all notes. An id listed twice gets two rows, spelled as sent.
    for (const Json &id : body->at("push_destinations")) {
        // The class name is needed because the local variable hides the function.
        Json delivery = EhrContract::delivery(id.get<std::string>().c_str(), "pending");
        // Replaces the builder's 1, as nothing has been attempted yet. The row stays pending until
        // a test sets the note's deliveries.
        delivery["attempt_count"] = 0;
        delivery["updated_at"] = at.toString(Qt::ISODateWithMs).toStdString();
        list.push_back(std::move(delivery));
    }
    m_deliveries.insert(noteId, std::move(list));
    m_accepted.append(*body);
    return ContractReply::json(202, {{"accepted", true}});
}

// Creates the shared_ptr before install(), which depends on it. The caller uses the result to
// reach the test hooks.
std::shared_ptr<EhrContract> installEhrContract(ContractBackend &backend)
{
    auto contract = std::make_shared<EhrContract>();
    contract->install(backend);
    return contract;
}

} // namespace np::test
