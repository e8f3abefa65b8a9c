#pragma once

#include "app/net/api_request.h"
#include "app/session/authorized_client.h"
#include "app/session/rest_json_client.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// One tie between a clinician's practitioner role and a patient, as the
// support tools see it. Every member is read leniently (its text form, a
// default when absent); only "practitioner" must be an object when present.
struct AdminPatientAccessAssignment {
    QString id;
    QString practitionerRoleId;
    QString practitionerName = QStringLiteral("Clinician");
    QString nuccDisplay = QStringLiteral("Care Team");
    QString accessMode = QStringLiteral("full");
    std::optional<QString> accessCutoffAt;
    std::optional<QString> restrictionReason;
    std::optional<QString> assignedAt;

    // The mode a chart is treated as access-restricted in.
    static constexpr char historicalOnly[] = "historical-only";

    bool isRestricted() const { return accessMode == QLatin1String(historicalOnly); }

    // Throws nlohmann's type_error when "practitioner" is present and not an
    // object: an answer of another shape than this one, shown as unexpected.
    static AdminPatientAccessAssignment fromJson(const nlohmann::ordered_json &json);
    bool operator==(const AdminPatientAccessAssignment &) const = default;
};

// The administrative REST client that corrects clinicians' access to a
// patient. Every request names the audit reason and ticket the
// administrator typed (one line each) and goes through the session's
// authorised client: one refresh and retry when the server refuses the
// token. Answers carry no "data" envelope.
//
// Failures: a status outside 200 to 299 is an ApiException of its status; a
// lost connection or a body that is no JSON object the network error
// (status 0); a member of the wrong shape nlohmann's type_error. Identifiers
// go into the path as one percent-encoded segment each, whatever they hold.
class AdminPatientAccessService {
public:
    explicit AdminPatientAccessService(AuthorizedClient client);

    // GET /api/v2/admin/patient-access/patients/{patientId}/assignments: the
    // objects of "assignments" in order, other members skipped; none when it
    // is absent.
    QCoro::Task<QList<AdminPatientAccessAssignment>>
    fetchAssignments(QString auditReason, QString auditTicket, QString patientId) const;
    // POST .../assignments/{assignmentId}/reassign: the answer as it came.
    QCoro::Task<nlohmann::ordered_json> reassignFromAssignment(QString assignmentId, QString auditReason,
                                                               QString auditTicket,
                                                               QString practitionerRoleId,
                                                               QString relationshipCode) const;
    // POST .../assignments/{assignmentId}/restrict: the answer's "assignment".
    QCoro::Task<AdminPatientAccessAssignment> restrictAssignment(QString assignmentId,
                                                                 bool allowAdminBackdate, QString auditReason,
                                                                 QString auditTicket, QString cutoffAt,
                                                                 QString reasonCode) const;
    // POST .../assignments/{assignmentId}/unrestrict with {}.
    QCoro::Task<AdminPatientAccessAssignment> unrestrictAssignment(QString assignmentId, QString auditReason,
                                                                   QString auditTicket) const;

    // The requests, as sent.
    static ApiRequest fetchRequest(const QString &auditReason, const QString &auditTicket,
                                   const QString &patientId);
    static ApiRequest reassignRequest(const QString &assignmentId, const QString &auditReason,
                                      const QString &auditTicket, const QString &practitionerRoleId,
                                      const QString &relationshipCode);
    static ApiRequest restrictRequest(const QString &assignmentId, bool allowAdminBackdate,
                                      const QString &auditReason, const QString &auditTicket,
                                      const QString &cutoffAt, const QString &reasonCode);
    static ApiRequest unrestrictRequest(const QString &assignmentId, const QString &auditReason,
                                        const QString &auditTicket);

    // The readers of the answers.
    static QList<AdminPatientAccessAssignment> readAssignments(const nlohmann::ordered_json &answer);
    // An answer without "assignment" reads as an assignment of defaults
    // (empty id): it matches none listed.
    static AdminPatientAccessAssignment readAssignment(const nlohmann::ordered_json &answer);

private:
    RestJsonClient m_rest;
};

// The service on the session's authorised client, which takes the current
// token at each attempt: the service itself holds none.
extern const Provider<AdminPatientAccessService> adminPatientAccessServiceProvider;

} // namespace np
