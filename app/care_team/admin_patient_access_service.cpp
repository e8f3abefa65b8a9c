/*
 * Builds the admin requests that list, reassign, restrict and unrestrict clinicians' access to a
 * patient, sends them and reads the answers. Each coroutine follows the same path: a static
 * builder makes the request with its audit context, m_rest sends it, and a static reader turns the
 * JSON into assignments, except that a reassign answer is handed back unread. Builders and readers
 * share no state, so they can be used without a connection. Errors from sending or reading are not
 * caught here and reach whoever awaits the task.
 */
#include "app/care_team/admin_patient_access_service.h"

#include "foundation/ref.h"

#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

const QString kAdminPath = QStringLiteral("/api/v2/admin/patient-access");

// The member's text form: a text as it is, any other value as JSON writes
// it; none when absent or null.
std::optional<QString> textOf(const Json &object, const char *key)
{
    const auto member = object.find(key);
    if (member == object.end() || member->is_null())
        return std::nullopt;
    if (member->is_string())
        return QString::fromStdString(member->get<std::string>());
    // A number 42 becomes "42" and true becomes "true", so an id sent as a number is still usable
    // as text.
    return QString::fromStdString(member->dump());
}

// A member that must be an object when present; raises type_error otherwise.
const Json &objectOrEmpty(const Json &object, const char *key)
{
    // Static because a reference to it is returned and has to outlive the call.
    static const Json empty = Json::object();
    const auto member = object.find(key);
    if (member == object.end() || member->is_null())
        return empty;
    // Called only for its check: get_ref throws when the member is not an object. The reference
    // returned below points into the caller's JSON, which must stay alive while it is used.
    member->get_ref<const Json::object_t &>();
    return *member;
}

ApiPath assignmentPath(const QString &assignmentId, QStringView action)
{
    // The id goes through segment() and the fixed words through literal(), so a slash inside an id
    // cannot add a path level.
    ApiPath path(kAdminPath);
    path.literal(u"assignments").segment(assignmentId).literal(action);
    return path;
}

} // namespace

AdminPatientAccessAssignment AdminPatientAccessAssignment::fromJson(const Json &json)
{
    const Json &practitioner = objectOrEmpty(json, "practitioner");
    AdminPatientAccessAssignment assignment;
    assignment.id = textOf(json, "id").value_or(QString());
    assignment.practitionerRoleId = textOf(json, "practitionerRoleId").value_or(QString());
    // Each part is trimmed and then the whole, so a missing part leaves no stray space: " Ana "
    // without a family name gives "Ana".
    const QString name = (textOf(practitioner, "givenName").value_or(QString()).trimmed() + u' '
                          + textOf(practitioner, "familyName").value_or(QString()).trimmed())
                             .trimmed();
    // When both parts are blank the default "Clinician" stays.
    if (!name.isEmpty())
        assignment.practitionerName = name;
    // Unlike the name, an empty text counts as a value here and replaces the default; only an
    // absent or null member keeps it. The same holds for accessMode below.
    if (const auto display = textOf(practitioner, "nuccDisplay"))
        assignment.nuccDisplay = *display;
    if (const auto mode = textOf(json, "accessMode"))
        assignment.accessMode = *mode;
    // These three stay optional, so a caller can tell an absent value from an empty one.
    assignment.accessCutoffAt = textOf(json, "accessCutoffAt");
    assignment.restrictionReason = textOf(json, "restrictionReason");
    assignment.assignedAt = textOf(json, "assignedAt");
    return assignment;
}

AdminPatientAccessService::AdminPatientAccessService(AuthorizedClient client)
    : m_rest(std::move(client))
{
}

ApiRequest AdminPatientAccessService::fetchRequest(const QString &auditReason, const QString &auditTicket,
                                                   const QString &patientId)
{
    ApiPath path(kAdminPath);
    path.literal(u"patients").segment(patientId).literal(u"assignments");
    // The chain runs on a temporary request, so its result is moved into the return value before
    // the statement ends and the temporary is gone.
    return std::move(ApiRequest::get(path).withAuditContext(auditReason, auditTicket));
}

ApiRequest AdminPatientAccessService::reassignRequest(const QString &assignmentId, const QString &auditReason,
                                                      const QString &auditTicket,
                                                      const QString &practitionerRoleId,
                                                      const QString &relationshipCode)
{
    Json body = Json::object();
    body["practitionerRoleId"] = practitionerRoleId.toStdString();
    body["relationshipCode"] = relationshipCode.toStdString();
    return std::move(ApiRequest::post(assignmentPath(assignmentId, u"reassign"), body)
                         .withAuditContext(auditReason, auditTicket));
}

ApiRequest AdminPatientAccessService::restrictRequest(const QString &assignmentId, bool allowAdminBackdate,
                                                      const QString &auditReason, const QString &auditTicket,
                                                      const QString &cutoffAt, const QString &reasonCode)
{
    Json body = Json::object();
    // Sent even when false, while the two texts below are left out when blank: false with a cutoff
    // of "  " and an empty reason gives {"allowAdminBackdate":false}.
    body["allowAdminBackdate"] = allowAdminBackdate;
    // Tested and sent in trimmed form, so surrounding spaces never reach the server. The text is
    // not checked to be a date.
    if (!cutoffAt.trimmed().isEmpty())
        body["cutoffAt"] = cutoffAt.trimmed().toStdString();
    if (!reasonCode.trimmed().isEmpty())
        body["reasonCode"] = reasonCode.trimmed().toStdString();
    return std::move(ApiRequest::post(assignmentPath(assignmentId, u"restrict"), body)
                         .withAuditContext(auditReason, auditTicket));
}

ApiRequest AdminPatientAccessService::unrestrictRequest(const QString &assignmentId,
                                                        const QString &auditReason,
                                                        const QString &auditTicket)
{
    return std::move(ApiRequest::post(assignmentPath(assignmentId, u"unrestrict"), Json::object())
                         .withAuditContext(auditReason, auditTicket));
}

QList<AdminPatientAccessAssignment> AdminPatientAccessService::readAssignments(const Json &answer)
{
    QList<AdminPatientAccessAssignment> assignments;
    const auto list = answer.find("assignments");
    if (list == answer.end() || list->is_null())
        return assignments;
    // get_ref throws when "assignments" is present but not an array, so a malformed answer is not
    // mistaken for an empty list.
    for (const Json &element : list->get_ref<const Json::array_t &>()) {
        // For [{"id":"a"}, 7, {"id":"b"}] the result holds a and b. An object whose "practitioner"
        // has the wrong shape still throws and ends the whole read.
        if (element.is_object())
            assignments.append(AdminPatientAccessAssignment::fromJson(element));
    }
    return assignments;
}

AdminPatientAccessAssignment AdminPatientAccessService::readAssignment(const Json &answer)
{
    return AdminPatientAccessAssignment::fromJson(objectOrEmpty(answer, "assignment"));
}

// The texts are taken by value because the coroutine may outlive the caller's strings. The service
// itself is reached through this, so it must live until the task is done.
QCoro::Task<QList<AdminPatientAccessAssignment>>
AdminPatientAccessService::fetchAssignments(QString auditReason, QString auditTicket, QString patientId) const
{
    ApiRequest request = fetchRequest(auditReason, auditTicket, patientId);
    const Json answer = co_await m_rest.send(std::move(request));
    co_return readAssignments(answer);
}

QCoro::Task<Json> AdminPatientAccessService::reassignFromAssignment(QString assignmentId, QString auditReason,
                                                                    QString auditTicket,
                                                                    QString practitionerRoleId,
                                                                    QString relationshipCode) const
{
    ApiRequest request =
        reassignRequest(assignmentId, auditReason, auditTicket, practitionerRoleId, relationshipCode);
    const Json answer = co_await m_rest.send(std::move(request));
    // The shape is not checked beyond what m_rest.send() does; a caller that needs the assignment
    // has to read it from this JSON.
    co_return answer;
}

QCoro::Task<AdminPatientAccessAssignment>
AdminPatientAccessService::restrictAssignment(QString assignmentId, bool allowAdminBackdate,
                                              QString auditReason, QString auditTicket, QString cutoffAt,
                                              QString reasonCode) const
{
    ApiRequest request =
        restrictRequest(assignmentId, allowAdminBackdate, auditReason, auditTicket, cutoffAt, reasonCode);
    const Json answer = co_await m_rest.send(std::move(request));
    co_return readAssignment(answer);
}

QCoro::Task<AdminPatientAccessAssignment>
AdminPatientAccessService::unrestrictAssignment(QString assignmentId, QString auditReason,
                                                QString auditTicket) const
{
    ApiRequest request = unrestrictRequest(assignmentId, auditReason, auditTicket);
    const Json answer = co_await m_rest.send(std::move(request));
    co_return readAssignment(answer);
}

// The client is passed by value, so the service holds its own AuthorizedClient.
const Provider<AdminPatientAccessService> adminPatientAccessServiceProvider([](Ref &ref) {
    return std::make_shared<AdminPatientAccessService>(*ref.read(authorizedClientProvider));
});

} // namespace np
