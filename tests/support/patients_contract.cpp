/*
 * Plays the server side of the patient endpoints for tests, holding charts, assignments, directory
 * entries and conditions in memory. A request reaches a handler through the routes set up by
 * install, and the handler first turns the bearer token into a clinician id, answering 401 when
 * there is none. Assignments then decide which charts that clinician sees, and rosterPatient joins
 * a chart with its assignment for the reply. Creating a chart or opening one from the directory
 * adds an assignment, so later searches and roster requests show it. The object must be owned by a
 * shared_ptr before install is called.
 */
#include "tests/support/patients_contract.h"

#include "tests/support/contract_backend.h"

#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <tuple>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

const QString kPatients = QStringLiteral("/api/v2/patients");
const QString kAssignments = QStringLiteral("/api/v2/patient-assignments");
const QString kDirectory = QStringLiteral("/api/v2/patient-directory");

ContractReply unauthorized()
{
    return ContractReply::error(401, "UNAUTHORIZED", "Not authenticated");
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A missing key and a value that is not a string both give a null QString, so callers can test
// isEmpty without checking the type first.
QString textOf(const Json &patient, const char *key)
{
    const auto it = patient.find(key);
    return it != patient.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                  : QString();
}

// The first name is turned into a std::string because two C strings cannot be joined with +.
// Phone, city, state and organization are the same for each patient built here.
Json demoPatient(const char *id, const char *first, const char *last, const char *dob, const char *gender,
                 const char *mrn)
{
    return {{"id", id},
            {"name", std::string(first) + " " + last},
            {"first_name", first},
            {"last_name", last},
            {"dob", dob},
            {"gender", gender},
            {"mrn", mrn},
            {"primary_phone", "555-0100"},
            {"city", "Springfield"},
            {"state", "IL"},
            {"managingOrganizationId", "org-demo"},
            {"workspaceOrganizationId", "org-demo"}};
}

// How well a patient matches a query: the share of its name the query covers.
std::optional<double> scoreOf(const Json &patient, const QString &query)
{
    const QString name = textOf(patient, "name");
    const QString mrn = textOf(patient, "mrn");
    // A match on the record number counts as much as one on the name, and letter case is ignored
    // in both.
    const bool found = name.contains(query, Qt::CaseInsensitive) || mrn.contains(query, Qt::CaseInsensitive);
    // A chart without a name is left out even if its record number matches, which also keeps the
    // division below from dividing by zero.
    if (!found || name.isEmpty())
        return std::nullopt;
    // The score compares lengths only, even when the record number matched. "ada" against "Ada
    // Example" gives 3/11, about 0.27. The cap matters for a record number query longer than the
    // name, which would otherwise score above 1.
    return std::min(1.0, double(query.size()) / double(name.size()));
}

// The names are tested one at a time, so "rivera" finds Elena Rivera but "elena rivera" does not.
// A name that is absent is skipped.
bool entryMatches(const PatientsContract::DirectoryEntry &entry, const QString &query)
{
    for (const auto &part : {entry.givenName, entry.familyName}) {
        if (part && part->contains(query, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

Json orNull(const std::optional<QString> &text)
{
    return text ? Json(utf8(*text)) : Json(nullptr);
}

} // namespace

QString PatientsContract::demoClinicianId()
{
    return QStringLiteral("demo-clinician");
}

QString PatientsContract::demoOrganizationId()
{
    return QStringLiteral("org-demo");
}

// By default a token that is not empty stands for the demo clinician, so tests need no login. The
// data below uses the same patient-N and assign-N ids that m_nextId produces later, so new
// fixtures must stay clear of the counter's range.
PatientsContract::PatientsContract()
    : m_tokenHolder([](const QString &token) -> std::optional<QString> {
        if (token.isEmpty())
            return std::nullopt;
        return demoClinicianId();
    })
{
    putPatient(demoPatient("patient-1", "Ada", "Example", "1961-04-12", "female", "NP-0001"));
    putPatient(demoPatient("patient-2", "Ben", "Sample", "1984-09-30", "male", "NP-0002"));
    putPatient(demoPatient("patient-3", "Cleo", "Tester", "2001-01-05", "female", "NP-0003"));
    putPatient(demoPatient("patient-4", "Dev", "Archive", "1947-07-21", "male", "NP-0004"));
    const QString clinician = demoClinicianId();
    assign({QStringLiteral("assign-1"), clinician, QStringLiteral("patient-1"), QStringLiteral("full")});
    assign({QStringLiteral("assign-2"), clinician, QStringLiteral("patient-2"), QStringLiteral("full")});
    assign({QStringLiteral("assign-3"), clinician, QStringLiteral("patient-3"), QStringLiteral("full")});
    // The historical-only mode makes rosterPatient add the cutoff fields to this patient; the
    // stored chart does not have them.
    assign({QStringLiteral("assign-4"), clinician, QStringLiteral("patient-4"),
            QStringLiteral("historical-only")});

    // More of the clinician's own patients, for a roster worth filtering:
    // MRNs in mixed case, a patient the clinician may not open at all
    // ("none", without being restricted otherwise), one restricted by the
    // server's flag with only a cutoff, and one known by name alone.
    putPatient(demoPatient("patient-8", "Hana", "Okoye", "1972-05-01", "female", "np-0108"));
    putPatient(demoPatient("patient-9", "Ivo", "Nakamura", "1980-05-01", "male", "Np-0109"));
    putPatient(demoPatient("patient-10", "Jun", "Moss", "1966-10-09", "male", "NP-0110"));
    // This chart has no first or last name, birth date or record number, so readers meet the
    // missing keys. Search can still find it through "name".
    putPatient({{"id", "patient-11"},
                {"name", "Walk-in Visitor"},
                {"managingOrganizationId", "org-demo"},
                {"workspaceOrganizationId", "org-demo"}});
    // The restriction is stored in the chart itself while the assignment below is "full".
    // rosterPatient leaves the cutoff alone in that mode, so this date reaches the client
    // unchanged.
    Json restricted = demoPatient("patient-12", "Lou", "Baptiste", "1999-07-04", "female", "NP-0112");
    restricted["patient_access_restricted"] = true;
    restricted["assignment_access_cutoff_at"] = "2025-11-30T12:00:00.000Z";
    putPatient(std::move(restricted));
    assign({QStringLiteral("assign-8"), clinician, QStringLiteral("patient-8"), QStringLiteral("full")});
    assign({QStringLiteral("assign-9"), clinician, QStringLiteral("patient-9"), QStringLiteral("full")});
    assign({QStringLiteral("assign-10"), clinician, QStringLiteral("patient-10"), QStringLiteral("none")});
    assign({QStringLiteral("assign-11"), clinician, QStringLiteral("patient-11"), QStringLiteral("full")});
    assign({QStringLiteral("assign-12"), clinician, QStringLiteral("patient-12"), QStringLiteral("full")});

    // These three charts get no assignment, so getPatient answers 404 for them and the roster
    // leaves them out. The directory entries below make them discoverable, and openChart then
    // assigns them.
    putPatient(demoPatient("patient-5", "Elena", "Rivera", "1978-03-14", "female", "NP-0005"));
    putPatient(demoPatient("patient-6", "Farid", "Okafor", "1990-11-02", "male", "NP-0006"));
    putPatient(demoPatient("patient-7", "Gus", "Chen", "1955-06-18", "male", "NP-0007"));
    putDirectoryEntry({QStringLiteral("dir-5005"), QStringLiteral("Elena"), QStringLiteral("Rivera"), 1978,
                       QStringLiteral("patient-5")});
    putDirectoryEntry({QStringLiteral("dir-5006"), QStringLiteral("Farid"), QStringLiteral("Okafor"), 1990,
                       QStringLiteral("patient-6")});
    // The birth year is left out although the chart has a birth date, so that discover returns a
    // null birthYear for one entry.
    putDirectoryEntry({QStringLiteral("dir-5007"), QStringLiteral("Gus"), QStringLiteral("Chen"),
                       std::nullopt, QStringLiteral("patient-7")});
}

void PatientsContract::install(ContractBackend &backend)
{
    // shared_from_this needs an existing shared_ptr owner and throws without one. The handlers
    // capture this pointer by value, so the contract lives at least as long as they do.
    const auto self = shared_from_this();
    // The search comes first: its path would otherwise read as a patient id.
    backend.route("GET", kPatients + QStringLiteral("/search"),
                  [self](const ContractRequest &request) { return self->search(request); });
    backend.route("GET", kPatients + QStringLiteral("/{patientId}"),
                  [self](const ContractRequest &request) { return self->getPatient(request); });
    backend.route("POST", kPatients,
                  [self](const ContractRequest &request) { return self->createPatient(request); });
    backend.route("POST", kPatients + QStringLiteral("/{patientId}/conditions"),
                  [self](const ContractRequest &request) { return self->createCondition(request); });
    backend.route("PATCH", kPatients + QStringLiteral("/{patientId}/conditions/{conditionId}"),
                  [self](const ContractRequest &request) { return self->updateCondition(request); });
    backend.route("GET", kAssignments + QStringLiteral("/my-patients"),
                  [self](const ContractRequest &request) { return self->myPatients(request); });
    backend.route("DELETE", kAssignments + QStringLiteral("/{assignmentId}"),
                  [self](const ContractRequest &request) { return self->deleteAssignment(request); });
    backend.route("GET", kDirectory + QStringLiteral("/discover"),
                  [self](const ContractRequest &request) { return self->discover(request); });
    backend.route("POST", kDirectory + QStringLiteral("/open-chart"),
                  [self](const ContractRequest &request) { return self->openChart(request); });
}

// Replaces the rule that maps a token to a clinician. Returning nullopt from it makes the handlers
// answer 401, and an empty function has the same effect.
void PatientsContract::setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder)
{
    m_tokenHolder = std::move(holder);
}

void PatientsContract::putPatient(nlohmann::ordered_json patient)
{
    // The chart is keyed by its own "id", so storing a second chart with the same id replaces the
    // first. A chart without a string id would land under the empty key.
    m_patients.insert(textOf(patient, "id"), std::move(patient));
}

// Returns a copy, so changing it does not touch the stored chart; use putPatient to write it back.
std::optional<nlohmann::ordered_json> PatientsContract::patient(const QString &patientId) const
{
    const auto it = m_patients.constFind(patientId);
    if (it == m_patients.constEnd())
        return std::nullopt;
    return *it;
}

void PatientsContract::assign(Assignment assignment)
{
    // Nothing checks for an existing pair of clinician and patient. A second one would show the
    // patient twice in the roster and in search, while assignmentOf would still find the first, so
    // callers keep pairs unique.
    m_assignments << std::move(assignment);
}

// Changes the assignment in place, so the next request already sees the new mode. Returns false,
// with nothing changed, when the id is unknown.
bool PatientsContract::setAccessMode(const QString &assignmentId, const QString &accessMode)
{
    for (Assignment &assignment : m_assignments) {
        if (assignment.assignmentId == assignmentId) {
            assignment.accessMode = accessMode;
            return true;
        }
    }
    return false;
}

void PatientsContract::putDirectoryEntry(DirectoryEntry entry)
{
    m_directory << std::move(entry);
}

QList<nlohmann::ordered_json> PatientsContract::conditions(const QString &patientId) const
{
    // An unknown patient, or one without conditions, gives an empty list and adds no entry to the
    // map.
    return m_conditions.value(patientId);
}

std::optional<QString> PatientsContract::holder(const ContractRequest &request) const
{
    const std::optional<QString> token = request.bearerToken();
    // The check for an empty function matters because calling one throws std::bad_function_call.
    if (!token || !m_tokenHolder)
        return std::nullopt;
    return m_tokenHolder(*token);
}

// The result points into m_assignments, so it must not be kept across a call that adds or removes
// an assignment. Null means the clinician has no assignment to the patient. The access mode plays
// no part in the lookup.
const PatientsContract::Assignment *PatientsContract::assignmentOf(const QString &clinicianId,
                                                                   const QString &patientId) const
{
    for (const Assignment &assignment : m_assignments) {
        if (assignment.clinicianId == clinicianId && assignment.patientId == patientId)
            return &assignment;
    }
    return nullptr;
}

Json PatientsContract::rosterPatient(const Assignment &assignment) const
{
    // This is a copy, so the fields added below never reach the stored chart. If the patient is
    // unknown the value is a null JSON, which the first keyed write turns into an object holding
    // only the assignment fields.
    Json patient = m_patients.value(assignment.patientId);
    patient["assignment_id"] = utf8(assignment.assignmentId);
    patient["assignment_access_mode"] = utf8(assignment.accessMode);
    // Both dates are set together and replace a cutoff the chart may already carry. Other modes
    // add no dates.
    if (assignment.accessMode == QLatin1String("historical-only")) {
        patient["assignment_access_cutoff_at"] = "2026-01-31T00:00:00.000Z";
        patient["assignment_effective_access_end"] = "2026-01-31T00:00:00.000Z";
    }
    return patient;
}

ContractReply PatientsContract::search(const ContractRequest &request)
{
    const std::optional<QString> clinician = holder(request);
    if (!clinician)
        return unauthorized();
    const QString query = request.queryValue("q").value_or(QString()).trimmed();
    bool limitOk = false;
    // A missing limit becomes an empty string, which toInt rejects, so it fails the check below
    // just like text that is not a number.
    const int limit = request.queryValue("limit").value_or(QString()).toInt(&limitOk);
    if (query.isEmpty() || !limitOk || limit < 1 || limit > 100)
        return ContractReply::error(400, "VALIDATION_ERROR",
                                    "A query and a limit from 1 to 100 are required");
    Json results = Json::array();
    // Results keep the order of the assignments; the score is reported but not used for sorting.
    // Searching "np-01" with a limit of 2 returns patient-8 and patient-9, although patient-10 and
    // patient-12 match too.
    for (const Assignment &assignment : m_assignments) {
        if (assignment.clinicianId != *clinician || int(results.size()) >= limit)
            continue;
        Json patient = rosterPatient(assignment);
        if (const auto score = scoreOf(patient, query)) {
            // The score goes onto the roster copy, so one search leaves no trace in the next.
            patient["search_score"] = *score;
            results.push_back(std::move(patient));
        }
    }
    return ContractReply::json(200, {{"success", true}, {"data", std::move(results)}});
}

ContractReply PatientsContract::getPatient(const ContractRequest &request)
{
    const std::optional<QString> clinician = holder(request);
    if (!clinician)
        return unauthorized();
    const Assignment *assignment = assignmentOf(*clinician, request.pathParameter("patientId"));
    // An unknown patient and one the clinician has no assignment to get the same answer, so the
    // reply does not reveal whether the chart exists.
    if (assignment == nullptr)
        return ContractReply::error(404, "NOT_FOUND", "Patient not found");
    return ContractReply::json(200, {{"success", true}, {"data", rosterPatient(*assignment)}});
}

ContractReply PatientsContract::createPatient(const ContractRequest &request)
{
    const std::optional<QString> clinician = holder(request);
    if (!clinician)
        return unauthorized();
    const auto body = request.objectBody();
    if (!body)
        return ContractReply::error(400, "VALIDATION_ERROR", "The patient must be a JSON object");
    // The intake sends camelCase keys; the chart is kept in the server's
    // snake_case form, under which it is also accepted.
    const auto given = [&body](const char *camel, const char *snake) {
        // The camelCase value wins if it holds more than white space; otherwise the snake_case one
        // is used. Both are trimmed, so a name of blanks counts as missing in the check below.
        const QString camelText = textOf(*body, camel).trimmed();
        return camelText.isEmpty() ? textOf(*body, snake).trimmed() : camelText;
    };
    const QString first = given("firstName", "first_name");
    const QString last = given("lastName", "last_name");
    const QString dob = given("dateOfBirth", "dob");
    if (first.isEmpty() || last.isEmpty())
        return ContractReply::error(422, "VALIDATION_ERROR", "A first and last name are required");
    // A chart with the same name and birth date is never created twice:
    // the match goes to a person for review.
    for (const Json &existing : std::as_const(m_patients)) {
        // The scan covers every stored chart, including those the clinician cannot open. Names
        // ignore case but the birth date must be the same text: "ada", "EXAMPLE" and "1961-04-12"
        // collide with patient-1. Without a birth date nothing collides.
        if (textOf(existing, "first_name").compare(first, Qt::CaseInsensitive) == 0
            && textOf(existing, "last_name").compare(last, Qt::CaseInsensitive) == 0 && !dob.isEmpty()
            && textOf(existing, "dob") == dob)
            return ContractReply::error(409, "PATIENT_MATCH_REVIEW_REQUIRED",
                                        "A chart that may belong to this patient already exists. "
                                        "It has been sent for separate review.");
    }
    // One counter serves patients, assignments and conditions, so numbers are not consecutive
    // within a kind. If it stands at 100, this chart becomes patient-100 and its assignment
    // assign-101.
    const QString id = QStringLiteral("patient-%1").arg(m_nextId++);
    Json patient = {{"id", utf8(id)},
                    {"name", utf8(first + QLatin1Char(' ') + last)},
                    {"first_name", utf8(first)},
                    {"last_name", utf8(last)}};
    // Each tuple holds the stored key, then the two names it may arrive under. Values that are
    // blank are left out rather than stored empty, and other fields of the body are not kept.
    for (const auto &[key, camel, snake] :
         {std::tuple{"dob", "dateOfBirth", "dob"}, std::tuple{"primary_phone", "phone", "primary_phone"},
          std::tuple{"email", "email", "email"}, std::tuple{"mrn", "mrn", "mrn"}}) {
        if (const QString value = given(camel, snake); !value.isEmpty())
            patient[key] = utf8(value);
    }
    patient["managingOrganizationId"] = utf8(demoOrganizationId());
    patient["workspaceOrganizationId"] = utf8(demoOrganizationId());
    // The chart must be stored before the reply is built, because rosterPatient reads it back from
    // m_patients by id.
    putPatient(patient);
    // The creating clinician's roster holds the new chart, in full.
    const Assignment assignment{QStringLiteral("assign-%1").arg(m_nextId++), *clinician, id,
                                QStringLiteral("full")};
    assign(assignment);
    return ContractReply::json(201, {{"success", true}, {"data", rosterPatient(assignment)}});
}

// Runs the checks shared by both condition handlers, in the order 401, 404, 400. A reply means
// stop and send it; nullopt means go on, and only then has body been filled.
std::optional<ContractReply> PatientsContract::refuseCondition(const ContractRequest &request,
                                                               const QString &patientId, Json &body) const
{
    const std::optional<QString> clinician = holder(request);
    if (!clinician)
        return unauthorized();
    if (assignmentOf(*clinician, patientId) == nullptr)
        return ContractReply::error(404, "NOT_FOUND", "Patient not found");
    const auto given = request.objectBody();
    if (!given)
        return ContractReply::error(400, "VALIDATION_ERROR", "The condition must be a JSON object");
    body = *given;
    return std::nullopt;
}

ContractReply PatientsContract::createCondition(const ContractRequest &request)
{
    const QString patientId = request.pathParameter("patientId");
    Json body;
    if (auto refused = refuseCondition(request, patientId, body))
        return *refused;
    Json condition = {{"id", utf8(QStringLiteral("condition-%1").arg(m_nextId++))}};
    condition.update(body);
    // The keyed access creates the patient's list on the first condition.
    m_conditions[patientId] << condition;
    return ContractReply::json(201, {{"success", true}, {"data", condition}});
}

ContractReply PatientsContract::updateCondition(const ContractRequest &request)
{
    const QString patientId = request.pathParameter("patientId");
    Json body;
    if (auto refused = refuseCondition(request, patientId, body))
        return *refused;
    const std::string conditionId = utf8(request.pathParameter("conditionId"));
    // Iterates by reference over the stored list, so the merge below changes the condition itself
    // and not a copy.
    for (Json &condition : m_conditions[patientId]) {
        if (condition["id"] == conditionId) {
            // The merge works on top-level keys: those in the body replace the stored ones, nested
            // values are replaced whole, and the rest stay. A body of only {"status": "resolved"}
            // changes just that key.
            condition.update(body);
            // Puts the id back in case the body carried another one; otherwise the condition could
            // no longer be found under its path.
            condition["id"] = conditionId;
            return ContractReply::json(200, {{"success", true}, {"data", condition}});
        }
    }
    return ContractReply::error(404, "NOT_FOUND", "Condition not found");
}

ContractReply PatientsContract::myPatients(const ContractRequest &request)
{
    const std::optional<QString> clinician = holder(request);
    if (!clinician)
        return unauthorized();
    Json data = Json::array();
    // Assignments are listed whatever their access mode, so patient-10 appears with "none" and the
    // client has to act on that label.
    for (const Assignment &assignment : m_assignments) {
        if (assignment.clinicianId == *clinician)
            data.push_back(rosterPatient(assignment));
    }
    return ContractReply::json(200, {{"success", true}, {"data", std::move(data)}});
}

ContractReply PatientsContract::deleteAssignment(const ContractRequest &request)
{
    const std::optional<QString> clinician = holder(request);
    if (!clinician)
        return unauthorized();
    const QString assignmentId = request.pathParameter("assignmentId");
    const auto it =
        std::find_if(m_assignments.begin(), m_assignments.end(), [&](const Assignment &assignment) {
            // Both the id and the clinician must match, so someone else's assignment is answered
            // like one that does not exist.
            return assignment.assignmentId == assignmentId && assignment.clinicianId == *clinician;
        });
    if (it == m_assignments.end())
        return ContractReply::error(404, "NOT_FOUND", "Assignment not found");
    // Only the link goes: the chart and its conditions stay stored. If the patient has a directory
    // entry, discover offers it to this clinician again.
    m_assignments.erase(it);
    return ContractReply::json(200, {{"success", true}});
}

ContractReply PatientsContract::discover(const ContractRequest &request)
{
    const std::optional<QString> clinician = holder(request);
    if (!clinician)
        return unauthorized();
    const QString query = request.queryValue("query").value_or(QString()).trimmed();
    bool limitOk = false;
    const int limit = request.queryValue("limit").value_or(QString()).toInt(&limitOk);
    // The limits differ from search: at least two characters, and at most 25 results.
    if (query.size() < 2 || query.size() > 100 || !limitOk || limit < 1 || limit > 25)
        return ContractReply::error(400, "VALIDATION_ERROR", "The directory query is invalid");
    Json results = Json::array();
    bool hasMore = false;
    for (const DirectoryEntry &entry : m_directory) {
        // The directory lists only patients the clinician cannot open yet.
        if (assignmentOf(*clinician, entry.patientId) != nullptr || !entryMatches(entry, query))
            continue;
        // This test comes after the filter, so hasMore is set only when one more real match
        // exists. For the demo clinician at the start, "en" matches Elena and Chen: a limit of 1
        // returns the first with hasMore true, and a limit of 2 returns both with false.
        if (int(results.size()) >= limit) {
            hasMore = true;
            break;
        }
        // Only the directory id, names and birth year go out. The patient id stays inside, and
        // openChart resolves it from the directory id.
        results.push_back({{"directoryId", utf8(entry.directoryId)},
                           {"givenName", orNull(entry.givenName)},
                           {"familyName", orNull(entry.familyName)},
                           {"birthYear", entry.birthYear ? Json(*entry.birthYear) : Json(nullptr)}});
    }
    return ContractReply::json(200, {{"results", std::move(results)}, {"hasMore", hasMore}});
}

ContractReply PatientsContract::openChart(const ContractRequest &request)
{
    const std::optional<QString> clinician = holder(request);
    if (!clinician)
        return unauthorized();
    const auto body = request.objectBody();
    // Requiring exactly three keys besides checking each one rejects a body with extra fields. A
    // missing key reads as a JSON null, which equals neither expected string.
    const bool exact = body && body->size() == 3 && body->contains("directoryId")
                       && (*body)["directoryId"].is_string()
                       && body->value("attestationVersion", Json()) == "treatment-chart-access-v1"
                       && body->value("purpose", Json()) == "treatment";
    if (!exact)
        return ContractReply::error(400, "VALIDATION_ERROR", "A treatment attestation is required");
    // Recorded before the directory lookup, so a valid attestation for an unknown entry is kept
    // too, even though the reply is 404.
    m_chartOpenings << *body;
    const QString directoryId = QString::fromStdString((*body)["directoryId"].get<std::string>());
    const auto entry =
        std::find_if(m_directory.cbegin(), m_directory.cend(),
                     [&](const DirectoryEntry &candidate) { return candidate.directoryId == directoryId; });
    if (entry == m_directory.cend())
        return ContractReply::error(404, "NOT_FOUND", "Directory entry not found");
    // An existing assignment is reused with its mode unchanged, so opening the same chart twice
    // does not add a second one.
    const Assignment *assignment = assignmentOf(*clinician, entry->patientId);
    if (assignment == nullptr) {
        assign({QStringLiteral("assign-%1").arg(m_nextId++), *clinician, entry->patientId,
                QStringLiteral("full")});
        // The pointer is taken after the append, which may move the list's elements, and the new
        // assignment is the last one.
        assignment = &m_assignments.last();
    }
    // A new id is made for each successful opening, even of a chart already assigned, so tests
    // cannot expect a fixed value.
    const QString participation = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return ContractReply::json(200, {{"schemaVersion", "treatment-chart-entry-v1"},
                                     {"patient", rosterPatient(*assignment)},
                                     {"access",
                                      {{"basis", "treatment"},
                                       {"participationId", utf8(participation)},
                                       {"organizationId", utf8(demoOrganizationId())}}}});
}

std::shared_ptr<PatientsContract> installPatientsContract(ContractBackend &backend)
{
    // Creating the object with make_shared gives install the owner it relies on. The caller may
    // drop the returned pointer, since the handlers hold their own, or keep it to change the data
    // between requests.
    auto contract = std::make_shared<PatientsContract>();
    contract->install(backend);
    return contract;
}

} // namespace np::test
