#pragma once

#include "app/care_team/patient_care_team_records.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

namespace np {

// The readers and request bodies of the "patient-care-team-v1" contract.
//
// A document is accepted only whole: exact key sets at every level (a key
// whose value may be null must still be there), the schema version, the
// chart it answers for, and every value rule. Any violation raises
// FormatException with an empty message and yields nothing, so no part of a
// refused document reaches a screen. Each reader takes the parsed document
// and the patient and organisation ids of the chart the caller asked about.

inline constexpr char kPatientCareTeamSchemaVersion[] = "patient-care-team-v1";

// How an answer names the chart it is about: a clinician's own chart
// ("patientId", "organizationId"), or the chart receiving an invitation
// ("invitationScope": "recipient", "receivingChart").
enum class PatientCareTeamEnvelope { chart, recipient };

// The care-team state; both pages empty (sent and received, no cursor).
PatientCareTeamTabPresentation decodePatientCareTeamState(const nlohmann::ordered_json &document,
                                                          const QString &patientId,
                                                          const QString &organizationId);

// A page of invitations: sent pages in the chart envelope, received pages in
// the recipient envelope.
PatientCareTeamInvitationPage
decodePatientCareTeamInvitationPage(PatientCareTeamInvitationDirection direction,
                                    const nlohmann::ordered_json &document, const QString &patientId,
                                    const QString &organizationId);

// The detail of a received invitation, which must be exactly the requested
// one (id and version).
PatientCareTeamReceivedInvitation
decodePatientCareTeamReceivedDetail(const nlohmann::ordered_json &document,
                                    const PatientCareTeamVersionedId &requested, const QString &patientId,
                                    const QString &organizationId);

// At most 20 clinicians.
QList<PatientCareTeamClinicianSearchResult>
decodePatientCareTeamSearch(const nlohmann::ordered_json &document, const QString &patientId,
                            const QString &organizationId);

// The answer of a mutation: the action named and "completed" true.
void decodePatientCareTeamMutation(const nlohmann::ordered_json &document, QStringView action,
                                   PatientCareTeamEnvelope envelope, const QString &patientId,
                                   const QString &organizationId);

// Value rules the gateway also applies to what a caller hands it.
bool isPatientCareTeamCursor(QStringView text); // ^[A-Za-z0-9_-]{1,1600}$
std::optional<QDateTime> parsePatientCareTeamInstant(QStringView text);
std::optional<QDate> parsePatientCareTeamBirthDate(QStringView text);

// {"id": <lower-case id>, "version": <integer>}
nlohmann::ordered_json patientCareTeamReference(const PatientCareTeamVersionedId &reference);
// UTC with milliseconds and a final "Z", as the documents write instants.
QString patientCareTeamWireDate(const QDateTime &instant);

// The request bodies, keys in the order the server reads them.
nlohmann::ordered_json patientCareTeamStartBody();
nlohmann::ordered_json patientCareTeamInviteBody(const PatientCareTeamInviteRequest &request);
nlohmann::ordered_json patientCareTeamCancelBody(const PatientCareTeamInvitationRequest &request);
nlohmann::ordered_json patientCareTeamAcceptBody(const PatientCareTeamInvitationDecisionRequest &request);
nlohmann::ordered_json patientCareTeamDeclineBody(const PatientCareTeamInvitationDecisionRequest &request);
nlohmann::ordered_json patientCareTeamLeaveBody(const PatientCareTeamLeaveRequest &request);
nlohmann::ordered_json patientCareTeamRejoinBody(const PatientCareTeamRejoinRequest &request);
nlohmann::ordered_json
patientCareTeamWithdrawPracticeBody(const PatientCareTeamWithdrawPracticeRequest &request);

} // namespace np
