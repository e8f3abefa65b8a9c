/*
 * Plays the audit trail of the backend from one JSON document held in memory. The dashboard route
 * serves that document as it stands, and the restore route takes a record out of it, so a client
 * sees its own restore on the next read. Tests swap the document through setDashboard or, from
 * outside the process, through the control routes, which load a large dashboard or bring the demo
 * one back. Both audit routes ask for a bearer token; the control routes do not.
 */
#include "tests/support/audit_contract.h"

#include "tests/support/contract_backend.h"

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// Builds one activity row. A null description or user name becomes JSON null and the key stays;
// the test on the pointer is needed because a string cannot be built from a null pointer. The
// resource id follows from the row id: row 3 is about note 103.
Json activity(int id, int userId, const char *action, const char *description, const char *userName,
              const char *createdAt)
{
    return {{"id", id},
            {"user_id", userId},
            {"action", action},
            {"resource_type", "note"},
            {"resource_id", 100 + id},
            {"description", description ? Json(description) : Json()},
            {"metadata", {{"source", "desktop"}}},
            {"ip_address", "10.0.0.8"},
            {"user_agent", "NolderParvex/1.0"},
            {"created_at", createdAt},
            {"user_name", userName ? Json(userName) : Json()},
            {"user_email", "clinician@example.invalid"}};
}

// Builds one deleted record around a small copy of the deleted row, whose id repeats recordId.
// Table and record id together are what the restore route searches by; the record's own id plays
// no part there.
Json deletedRecord(int id, const char *table, int recordId, const char *reason, const char *deletedAt)
{
    return {{"id", id},
            {"table_name", table},
            {"record_id", recordId},
            {"deleted_data",
             {{"id", recordId}, {"title", "Follow-up visit"}, {"status", "draft"}, {"signed", false}}},
            {"deleted_by", 7},
            {"deletion_reason", reason ? Json(reason) : Json()},
            {"deleted_at", deletedAt},
            {"deleted_by_name", "Dr. Ada Byrne"},
            {"deleted_by_email", "ada@example.invalid"}};
}

// A missing token and an empty one count the same; any other text is let in.
bool authorised(const ContractRequest &request)
{
    const std::optional<QString> token = request.bearerToken();
    return token && !token->isEmpty();
}

} // namespace

QString AuditContract::dashboardPath()
{
    return QStringLiteral("/api/audit/dashboard");
}

QString AuditContract::restorePath()
{
    return QStringLiteral("/api/audit/restore");
}

AuditContract::AuditContract()
    : m_dashboard(demoDashboard())
{
}

// The counts in the summary are written by hand, so a row added to or taken from a list below
// needs its total changed too. The newest activity comes first, and the one own row repeats system
// row 3.
Json AuditContract::demoDashboard()
{
    Json system = Json::array({
        activity(3, 7, "login", "Signed in", "Dr. Ada Byrne", "2026-01-06T09:05:00Z"),
        activity(2, 9, "update", "Edited a note", "Dr. Sam Okafor", "2026-01-06T08:40:12Z"),
        activity(1, 7, "delete", nullptr, "Dr. Ada Byrne", "2026-01-05T17:30:00Z"),
    });
    Json own = Json::array({activity(3, 7, "login", "Signed in", "Dr. Ada Byrne", "2026-01-06T09:05:00Z")});
    Json deleted = Json::array({
        deletedRecord(1, "notes", 42, "Entered in error", "2026-01-05T17:30:00Z"),
        deletedRecord(2, "encounters", 17, nullptr, "2026-01-04T11:00:00Z"),
    });
    return {
        {"summary", {{"totalSystemActivities", 3}, {"totalDeletedRecords", 2}, {"totalUserActivities", 1}}},
        {"systemActivity", std::move(system)},
        {"deletedRecords", std::move(deleted)},
        {"userActivity", std::move(own)}};
}

// Generates rows by arithmetic on the index, with no randomness, so two calls with the same counts
// give the same document. Zero or negative counts leave the lists empty.
Json AuditContract::largeDashboard(int activities, int deletedRecords)
{
    static const char *const actions[] = {"login", "logout", "create", "update", "delete", "view", "export"};
    Json system = Json::array();
    Json own = Json::array();
    for (int i = 0; i < activities; ++i) {
        const std::string user = "Clinician " + std::to_string(i % 40);
        const std::string description = "Opened note " + std::to_string(5000 + i) + " of the morning clinic";
        // Pads day and hour to two digits and keeps the day within 1 to 28. For i = 37 the day is
        // 37 % 28 + 1 = 10 and the hour 37 % 24 = 13, giving 2026-01-10T13:15:30Z.
        const std::string at = "2026-01-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1)
                               + "T" + (i % 24 < 10 ? "0" : "") + std::to_string(i % 24) + ":15:30Z";
        Json row = activity(i + 1, 7 + i % 40, actions[i % 7], description.c_str(), user.c_str(), at.c_str());
        // Rows 5, 15, 25 and so on have no user name, so a client meets the null case in bulk as
        // well.
        if (i % 10 == 5)
            row["user_name"] = nullptr;
        // The user's own rows are a tenth of everybody's.
        if (i % 10 == 0)
            own.push_back(row);
        // The move empties row, so the copy for the own list has to be taken before this.
        system.push_back(std::move(row));
    }
    Json deleted = Json::array();
    for (int i = 0; i < deletedRecords; ++i) {
        // The record ids run on from 10000 without repeats, so each generated record can be
        // restored by itself. The reason is null for every third record, starting with the first.
        Json record = deletedRecord(i + 1, i % 2 ? "notes" : "encounters", 10000 + i,
                                    i % 3 ? "Entered in error" : nullptr, "2026-01-03T12:00:00Z");
        Json &data = record["deleted_data"];
        data["patient_id"] = 300 + i % 50;
        // The long body gives the document most of its weight: 2,000 records carry 3.6 million
        // characters here.
        data["body"] = std::string(1800, 'x');
        data["created_at"] = "2026-01-02T08:00:00Z";
        deleted.push_back(std::move(record));
    }
    // Counted before the list is moved into the result, since a moved-from list no longer tells
    // its size. With 25 activities the rows 0, 10 and 20 qualify, so the count is 3.
    const auto ownCount = own.size();
    return {{"summary",
             {{"totalSystemActivities", activities},
              {"totalDeletedRecords", deletedRecords},
              {"totalUserActivities", ownCount}}},
            {"systemActivity", std::move(system)},
            {"deletedRecords", std::move(deleted)},
            {"userActivity", std::move(own)}};
}

void AuditContract::install(ContractBackend &backend)
{
    // Works only on an object that a shared_ptr already owns; otherwise shared_from_this throws.
    // installAuditContract takes care of that.
    const auto self = shared_from_this();
    backend.route("GET", dashboardPath(), [self](const ContractRequest &request) {
        if (!authorised(request))
            return ContractReply::json(401, {{"error", "Unauthorized"}});
        return ContractReply::json(200, self->m_dashboard);
    });
    backend.route("POST", restorePath() + QStringLiteral("/{table}/{id}"),
                  [self](const ContractRequest &request) {
                      if (!authorised(request))
                          return ContractReply::json(401, {{"error", "Unauthorized"}});
                      const std::string table = request.pathParameter("table").toStdString();
                      bool numeric = false;
                      // A failed conversion yields 0, so the flag is needed to tell the text "abc"
                      // from a real id 0. Text that is no number ends in the 404 below.
                      const qint64 id = request.pathParameter("id").toLongLong(&numeric);
                      Json &dashboard = self->m_dashboard;
                      // setDashboard may have stored anything, so the shape is tested before the
                      // list is used; a dashboard without a list of records answers 404.
                      if (numeric && dashboard.is_object() && dashboard.contains("deletedRecords")
                          && dashboard["deletedRecords"].is_array()) {
                          Json &records = dashboard["deletedRecords"];
                          for (auto it = records.begin(); it != records.end(); ++it) {
                              if (it->value("table_name", std::string()) == table
                                  && it->value("record_id", qint64(-1)) == id) {
                                  // Erasing invalidates the loop's iterator, so the handler must
                                  // return without another step of the loop. The total is taken
                                  // from the list after the erase: restoring one of the two demo
                                  // records leaves 1.
                                  records.erase(it);
                                  if (dashboard["summary"].is_object()
                                      && dashboard["summary"].contains("totalDeletedRecords"))
                                      dashboard["summary"]["totalDeletedRecords"] = records.size();
                                  return ContractReply::json(200, {{"success", true}});
                              }
                          }
                      }
                      return ContractReply::json(404, {{"error", "Deleted record not found"}});
                  });
}

std::shared_ptr<AuditContract> installAuditContract(ContractBackend &backend)
{
    auto contract = std::make_shared<AuditContract>();
    contract->install(backend);
    return contract;
}

void installAuditControl(ContractBackend &backend, const std::shared_ptr<AuditContract> &audit)
{
    // The reply carries the list sizes, so the caller can check what it should receive without
    // fetching the whole dashboard.
    backend.route("POST", QStringLiteral("/contract-control/audit/large"), [audit](const ContractRequest &) {
        audit->setDashboard(AuditContract::largeDashboard());
        const Json &dashboard = audit->dashboard();
        return ContractReply::json(200, {{"systemActivity", dashboard["systemActivity"].size()},
                                         {"deletedRecords", dashboard["deletedRecords"].size()}});
    });
    backend.route("POST", QStringLiteral("/contract-control/audit/reset"), [audit](const ContractRequest &) {
        // Building the demo document anew also brings back records that were restored in the
        // meantime.
        audit->setDashboard(AuditContract::demoDashboard());
        return ContractReply::json(200, {{"reset", true}});
    });
}

} // namespace np::test
