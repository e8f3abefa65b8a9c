/*
 * Answers the administrator's requests to list, restrict, unrestrict and reassign practitioners'
 * access to patients. The state is a list of assignments kept as the very JSON the replies carry,
 * seeded from the patients contract when there is one. Every API handler first calls refuse(),
 * which records the audit headers and checks the caller; only then does it look up the assignment,
 * validate and change it. Restricting and unrestricting also pass the new access mode on to the
 * patients contract, which is held weakly and may be gone. Control routes let a test read and
 * clear the recorded headers.
 */
#include "tests/support/patient_access_contract.h"

#include "foundation/clock.h"
#include "foundation/iso_instant.h"
#include "tests/support/contract_backend.h"
#include "tests/support/contract_control.h"
#include "tests/support/patients_contract.h"

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

const QString kControl = QStringLiteral("/contract-control/patient-access");
// Counted after trimming. The refusal's message in refuse() spells out the same 20, so the two
// have to change together.
constexpr int kMinimumReason = 20;

// The JSON library expects UTF-8 in its strings, which is what toStdString() yields.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A missing key, a null and a value of another type all read as an empty string, so callers need
// no type check of their own. It also means that a comparison cannot tell an absent field from an
// empty one.
QString textOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Goes through Clock::current() instead of asking the system directly, so the recorded times
// follow whichever clock is current.
QString now()
{
    return formatInstantWithMillis(Clock::current().now());
}

} // namespace

QString PatientAccessContract::basePath()
{
    return QStringLiteral("/api/v2/admin/patient-access");
}

// Sets up the roles that reassign() accepts and, given a patients contract, one assignment for
// each one the demo clinician holds there. Without that contract the roles remain but the list
// starts empty, to be filled with putAssignment().
PatientAccessContract::PatientAccessContract(std::shared_ptr<PatientsContract> patients)
    : m_patients(patients)
    , m_tokenHolder([](const QString &token) -> std::optional<QString> {
        // By default any token that is not empty belongs to the one account in m_administrators,
        // so a plain signed-in request passes both the 401 and the 403 check.
        if (token.isEmpty())
            return std::nullopt;
        return QStringLiteral("demo-administrator");
    })
    , m_administrators({QStringLiteral("demo-administrator")})
{
    m_roles.insert(QStringLiteral("role-demo-clinician"),
                   {PatientsContract::demoClinicianId(), QStringLiteral("Casey"), QStringLiteral("Morgan"),
                    QStringLiteral("Family Medicine Physician")});
    m_roles.insert(QStringLiteral("role-robin-hale"),
                   {QStringLiteral("clinician-robin-hale"), QStringLiteral("Robin"), QStringLiteral("Hale"),
                    QStringLiteral("Internal Medicine Physician")});
    m_roles.insert(QStringLiteral("role-tariq-osei"),
                   {QStringLiteral("clinician-tariq-osei"), QStringLiteral("Tariq"), QStringLiteral("Osei"),
                    QStringLiteral("Nurse Practitioner")});
    if (!patients)
        return;
    for (const PatientsContract::Assignment &held : patients->assignments()) {
        if (held.clinicianId != PatientsContract::demoClinicianId())
            continue;
        // Keeps the patients contract's own assignment id, which reflectOnRoster() later uses to
        // name the same assignment there.
        m_assignments << assignmentFor(held.assignmentId, held.patientId,
                                       QStringLiteral("role-demo-clinician"), held.accessMode);
        // This patient gets a second assignment that is restricted from the start, so one list
        // shows both access modes. The cutoff and restriction times that assignmentFor() filled in
        // are overwritten with earlier ones, and a reason is added.
        if (held.patientId == QLatin1String("patient-1")) {
            Json restricted =
                assignmentFor(QStringLiteral("assign-1-robin"), held.patientId,
                              QStringLiteral("role-robin-hale"), QStringLiteral("historical-only"));
            restricted["accessCutoffAt"] = "2025-11-30T12:00:00.000Z";
            restricted["restrictionReason"] = "CARE_TEAM_CHANGE";
            restricted["restrictedAt"] = "2025-11-30T12:05:00.000Z";
            m_assignments << restricted;
        }
    }
}

// Builds the complete JSON of an assignment, with the fields that do not apply present as null
// instead of left out. An unknown role id gives empty names, since value() falls back to a default
// Role; reassign() therefore checks the role before calling.
PatientAccessContract::Json PatientAccessContract::assignmentFor(const QString &id, const QString &patientId,
                                                                 const QString &roleId,
                                                                 const QString &mode) const
{
    const Role role = m_roles.value(roleId);
    Json assignment = {{"id", utf8(id)},
                       {"patientId", utf8(patientId)},
                       {"practitionerRoleId", utf8(roleId)},
                       {"practitioner",
                        {{"givenName", utf8(role.givenName)},
                         {"familyName", utf8(role.familyName)},
                         {"nuccDisplay", utf8(role.nuccDisplay)}}},
                       {"accessMode", utf8(mode)},
                       {"accessCutoffAt", nullptr},
                       {"restrictionReason", nullptr},
                       {"assignedAt", "2025-06-02T14:30:00.000Z"},
                       {"restrictedAt", nullptr}};
    // A restricted assignment carries a cutoff and a restriction time, so the mode and these
    // fields agree from the start; the reason stays null unless the caller sets it.
    if (mode == QLatin1String("historical-only")) {
        assignment["accessCutoffAt"] = "2026-01-31T00:00:00.000Z";
        assignment["restrictedAt"] = "2026-01-31T00:00:00.000Z";
    }
    return assignment;
}

// The contract must already be owned by a shared_ptr. Each handler captures that owner, so the
// routes keep the state alive even when the caller drops its pointer.
void PatientAccessContract::install(ContractBackend &backend)
{
    const auto self = shared_from_this();
    const QString base = basePath();
    backend.route("GET", base + QStringLiteral("/patients/{patientId}/assignments"),
                  [self](const ContractRequest &request) { return self->list(request); });
    backend.route("POST", base + QStringLiteral("/assignments/{assignmentId}/restrict"),
                  [self](const ContractRequest &request) { return self->restrict(request); });
    backend.route("POST", base + QStringLiteral("/assignments/{assignmentId}/unrestrict"),
                  [self](const ContractRequest &request) { return self->unrestrict(request); });
    backend.route("POST", base + QStringLiteral("/assignments/{assignmentId}/reassign"),
                  [self](const ContractRequest &request) { return self->reassign(request); });
}

// Registered apart from install(), so a test that drives the contract directly can do without
// them. The audit routes do not call refuse(): they need no token or audit headers, and reading
// the record adds nothing to it.
void PatientAccessContract::installControlRoutes(ContractBackend &backend)
{
    const auto self = shared_from_this();
    installFaultControl(backend, kControl, {basePath() + QStringLiteral("/")});
    backend.route("GET", kControl + QStringLiteral("/audit"), [self](const ContractRequest &) {
        // Keeps a header that was not sent (null) apart from one sent empty ("").
        const auto text = [](const std::optional<QByteArray> &value) {
            return value ? Json(value->toStdString()) : Json(nullptr);
        };
        Json received = Json::array();
        for (const AuditHeaders &entry : self->m_audit)
            received.push_back({{"method", entry.method.toStdString()},
                                {"path", utf8(entry.path)},
                                {"reason", text(entry.reason)},
                                {"ticket", text(entry.ticket)}});
        return ContractReply::json(200, {{"received", std::move(received)}});
    });
    backend.route("POST", kControl + QStringLiteral("/audit/clear"), [self](const ContractRequest &) {
        // Taken before clear(), or the reply would report 0.
        const auto cleared = self->m_audit.size();
        self->m_audit.clear();
        return ContractReply::json(200, {{"cleared", cleared}});
    });
}

// The function turns a token into the account id holding it, and nullopt means the token is not
// valid. An empty function makes every request end in 401.
void PatientAccessContract::setTokenHolder(std::function<std::optional<QString>(const QString &)> holder)
{
    m_tokenHolder = std::move(holder);
}

// Replaces the whole set, the default account included. A holder outside it gets 403, so an empty
// set refuses everyone with a valid token.
void PatientAccessContract::setAdministrators(QSet<QString> accountIds)
{
    m_administrators = std::move(accountIds);
}

// Returns copies in list order; changing them leaves the contract as it was. putAssignment() is
// the way to write one back.
QList<PatientAccessContract::Json> PatientAccessContract::assignments(const QString &patientId) const
{
    QList<Json> found;
    for (const Json &assignment : m_assignments) {
        if (textOf(assignment, "patientId") == patientId)
            found << assignment;
    }
    return found;
}

std::optional<PatientAccessContract::Json>
PatientAccessContract::assignment(const QString &assignmentId) const
{
    for (const Json &assignment : m_assignments) {
        if (textOf(assignment, "id") == assignmentId)
            return assignment;
    }
    return std::nullopt;
}

// Replaces the assignment with the same id in its place, or appends a new one. Assignments without
// an "id" all read as the empty id, so a second one of those replaces the first.
void PatientAccessContract::putAssignment(Json assignment)
{
    if (Json *existing = find(textOf(assignment, "id"))) {
        *existing = std::move(assignment);
        return;
    }
    m_assignments << std::move(assignment);
}

// The pointer leads into m_assignments and holds only until the list is next added to or
// reallocated, so handlers use it within one request and do not store it.
PatientAccessContract::Json *PatientAccessContract::find(const QString &assignmentId)
{
    for (Json &assignment : m_assignments) {
        if (textOf(assignment, "id") == assignmentId)
            return &assignment;
    }
    return nullptr;
}

// Turns what the path carries, an id or an MRN, into a patient id. An id the patients contract
// knows is returned at once, even if the patient has no assignment here.
std::optional<QString> PatientAccessContract::patientIdOf(const QString &idOrMrn) const
{
    const auto patients = m_patients.lock();
    if (patients) {
        if (patients->patient(idOrMrn))
            return idOrMrn;
    }
    // Otherwise the assignments decide: first by patient id, which works without a patients
    // contract, then by the MRN of the patient each one names, ignoring case, so "mrn-7" finds
    // "MRN-7". The MRN comparison reaches only patients with an assignment in this list.
    for (const Json &assignment : m_assignments) {
        const QString patientId = textOf(assignment, "patientId");
        if (patientId == idOrMrn)
            return patientId;
        if (!patients)
            continue;
        const std::optional<Json> patient = patients->patient(patientId);
        if (patient && textOf(*patient, "mrn").compare(idOrMrn, Qt::CaseInsensitive) == 0)
            return patientId;
    }
    return std::nullopt;
}

// Gives the error to send, or nullopt when the request may go on. Handlers must call it first and
// exactly once, since each call adds an audit entry. The order decides which error wins: an
// unknown token is 401 even when the audit headers are missing too, and 403 comes before either
// 400.
std::optional<ContractReply> PatientAccessContract::refuse(const ContractRequest &request)
{
    // Recorded before anything is judged: what reached the server is what
    // a test asks about, refused or not.
    m_audit << AuditHeaders{request.method, request.encodedPath, request.header("x-audit-reason"),
                            request.header("x-audit-ticket")};
    const std::optional<QString> token = request.bearerToken();
    const std::optional<QString> holder = token && m_tokenHolder ? m_tokenHolder(*token) : std::nullopt;
    if (!holder)
        return ContractReply::error(401, "UNAUTHORIZED", "Authentication required");
    if (!m_administrators.contains(*holder))
        return ContractReply::error(403, "FORBIDDEN", "Support access is required");
    // Trimmed before counting, so padding does not help: a reason of 12 characters followed by 10
    // spaces counts as 12 and is refused.
    const QString reason =
        QString::fromUtf8(request.header("x-audit-reason").value_or(QByteArray())).trimmed();
    if (reason.size() < kMinimumReason)
        return ContractReply::error(400, "AUDIT_REASON_REQUIRED",
                                    "An audit reason of at least 20 characters is required");
    if (QString::fromUtf8(request.header("x-audit-ticket").value_or(QByteArray())).trimmed().isEmpty())
        return ContractReply::error(400, "AUDIT_TICKET_REQUIRED", "An audit ticket is required");
    return std::nullopt;
}

// Keeps the access mode in the patients contract equal to the one here. Call it after the
// assignment has changed, since it sends the mode it finds; with the patients contract gone it
// does nothing.
void PatientAccessContract::reflectOnRoster(const Json &assignment)
{
    if (const auto patients = m_patients.lock())
        patients->setAccessMode(textOf(assignment, "id"), textOf(assignment, "accessMode"));
}

// A known patient without assignments gets 200 and an empty list; 404 is left for an id or MRN
// that patientIdOf() cannot resolve.
ContractReply PatientAccessContract::list(const ContractRequest &request)
{
    if (auto refusal = refuse(request))
        return *refusal;
    const std::optional<QString> patientId = patientIdOf(request.pathParameter("patientId"));
    if (!patientId)
        return ContractReply::error(404, "PATIENT_NOT_FOUND", "No patient has this id or MRN");
    Json listed = Json::array();
    for (const Json &assignment : assignments(*patientId))
        listed.push_back(assignment);
    return ContractReply::json(200, {{"assignments", std::move(listed)}});
}

ContractReply PatientAccessContract::restrict(const ContractRequest &request)
{
    if (auto refusal = refuse(request))
        return *refusal;
    const std::optional<Json> body = request.objectBody();
    // Recorded once the caller has passed refuse() but before validation, so rejected bodies are
    // kept as well. A body that is no JSON object is kept as null, which leaves one entry for each
    // request that gets this far.
    m_bodies << body.value_or(Json());
    Json *assignment = find(request.pathParameter("assignmentId"));
    if (!assignment)
        return ContractReply::error(404, "ASSIGNMENT_NOT_FOUND", "No assignment has this id");
    if (!body || !body->contains("allowAdminBackdate") || !body->at("allowAdminBackdate").is_boolean())
        return ContractReply::error(400, "VALIDATION_ERROR", "allowAdminBackdate must be a boolean");
    // Restricting twice is a conflict and keeps the first cutoff and reason. Everything that can
    // fail is checked before the first field is written, so an error reply leaves the assignment
    // unchanged.
    if (textOf(*assignment, "accessMode") == QLatin1String("historical-only"))
        return ContractReply::error(409, "INVALID_STATE_TRANSITION", "The assignment is already restricted");
    // The cutoff is the present moment unless the body both allows backdating and gives one. With
    // allowAdminBackdate false, a "cutoffAt" of last year is ignored without an error; with true
    // it must parse, and is then stored in the text form it was sent in.
    QString cutoff = now();
    if (body->at("allowAdminBackdate").get<bool>() && body->contains("cutoffAt")) {
        const QString given = textOf(*body, "cutoffAt");
        if (!tryParseInstant(given))
            return ContractReply::error(400, "VALIDATION_ERROR", "cutoffAt must be an ISO-8601 instant");
        cutoff = given;
    }
    (*assignment)["accessMode"] = "historical-only";
    (*assignment)["accessCutoffAt"] = utf8(cutoff);
    // The reason code is optional and not checked against a list; absent, empty or not a string,
    // it becomes null.
    const QString reasonCode = textOf(*body, "reasonCode");
    (*assignment)["restrictionReason"] = reasonCode.isEmpty() ? Json(nullptr) : Json(utf8(reasonCode));
    (*assignment)["restrictedAt"] = utf8(now());
    reflectOnRoster(*assignment);
    return ContractReply::json(200, {{"assignment", *assignment}});
}

// The body is only recorded and has no influence on the result, so it may be missing.
ContractReply PatientAccessContract::unrestrict(const ContractRequest &request)
{
    if (auto refusal = refuse(request))
        return *refusal;
    m_bodies << request.objectBody().value_or(Json());
    Json *assignment = find(request.pathParameter("assignmentId"));
    if (!assignment)
        return ContractReply::error(404, "ASSIGNMENT_NOT_FOUND", "No assignment has this id");
    // Only a restricted assignment can be lifted. Going back to full access also clears the
    // cutoff, reason and restriction time, so nothing of the old restriction shows in later lists
    // and a new restriction starts afresh.
    if (textOf(*assignment, "accessMode") != QLatin1String("historical-only"))
        return ContractReply::error(409, "INVALID_STATE_TRANSITION", "The assignment is not restricted");
    (*assignment)["accessMode"] = "full";
    (*assignment)["accessCutoffAt"] = nullptr;
    (*assignment)["restrictionReason"] = nullptr;
    (*assignment)["restrictedAt"] = nullptr;
    reflectOnRoster(*assignment);
    return ContractReply::json(200, {{"assignment", *assignment}});
}

// Hands the patient to another practitioner role by putting a new assignment in the place of the
// old one. The old id is gone afterwards: using it again gives 404, and further changes need the
// id from the reply.
ContractReply PatientAccessContract::reassign(const ContractRequest &request)
{
    if (auto refusal = refuse(request))
        return *refusal;
    const std::optional<Json> body = request.objectBody();
    m_bodies << body.value_or(Json());
    const QString previousId = request.pathParameter("assignmentId");
    const Json *previous = find(previousId);
    if (!previous)
        return ContractReply::error(404, "ASSIGNMENT_NOT_FOUND", "No assignment has this id");
    const QString roleId = body ? textOf(*body, "practitionerRoleId") : QString();
    if (roleId.isEmpty())
        return ContractReply::error(400, "VALIDATION_ERROR", "practitionerRoleId is required");
    if (!m_roles.contains(roleId))
        return ContractReply::error(404, "PRACTITIONER_ROLE_NOT_FOUND", "No practitioner role has this id");
    // Copied out while the pointer still leads to the old assignment, which is overwritten below.
    const QString patientId = textOf(*previous, "patientId");
    // The number is used up only here, after all checks, so a failed request leaves no gap in the
    // ids. The new assignment has full access even when the old one was restricted.
    Json created = assignmentFor(QStringLiteral("assign-reassigned-%1").arg(m_nextId++), patientId, roleId,
                                 QStringLiteral("full"));
    // Replaces the fixed demo date from assignmentFor() with the time of the reassignment.
    created["assignedAt"] = utf8(now());
    // Overwrites in place, so the patient's list keeps its order and length.
    for (qsizetype i = 0; i < m_assignments.size(); ++i) {
        if (textOf(m_assignments[i], "id") == previousId) {
            m_assignments[i] = created;
            break;
        }
    }
    return ContractReply::json(200, {{"assignment", created}, {"previousAssignmentId", utf8(previousId)}});
}

// Registers the API routes only; a test that wants the audit record over HTTP calls
// installControlRoutes() on the result.
std::shared_ptr<PatientAccessContract>
installPatientAccessContract(ContractBackend &backend, std::shared_ptr<PatientsContract> patients)
{
    auto contract = std::make_shared<PatientAccessContract>(std::move(patients));
    contract->install(backend);
    return contract;
}

} // namespace np::test
