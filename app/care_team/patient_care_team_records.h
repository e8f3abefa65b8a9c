#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace np {

// The care team of one chart (a patient within an organisation) as the
// signed-in clinician sees it. Every record is an immutable value read from a
// "patient-care-team-v1" document; instants are UTC, birth dates are calendar
// dates that no local zone moves.

enum class PatientCareTeamMembershipStatus { pending, active, departed };
enum class PatientCareTeamPermissionStatus { active, revoked };
enum class PatientCareTeamInvitationStatus { pending, accepted, declined, cancelled, expired };
enum class PatientCareTeamPatientLinkState { verifiedLinked, currentChartNeedsConfirmation, conflict };
enum class PatientCareTeamInvitationDirection { sent, received };

// The wire text of a value is its name; some screens show it as it stands,
// so the names are spelled exactly as the server does.
QString patientCareTeamWireName(PatientCareTeamMembershipStatus value);
QString patientCareTeamWireName(PatientCareTeamPermissionStatus value);
QString patientCareTeamWireName(PatientCareTeamInvitationStatus value);
QString patientCareTeamWireName(PatientCareTeamPatientLinkState value);
QString patientCareTeamWireName(PatientCareTeamInvitationDirection value);

// The enumeration's name, a full stop and the value's name:
// "PatientCareTeamInvitationDirection.sent".
QString patientCareTeamText(PatientCareTeamMembershipStatus value);
QString patientCareTeamText(PatientCareTeamPermissionStatus value);
QString patientCareTeamText(PatientCareTeamInvitationStatus value);
QString patientCareTeamText(PatientCareTeamPatientLinkState value);
QString patientCareTeamText(PatientCareTeamInvitationDirection value);

// Every value matched by its exact name; none for any other text.
std::optional<PatientCareTeamMembershipStatus> parsePatientCareTeamMembershipStatus(QStringView name);
std::optional<PatientCareTeamPermissionStatus> parsePatientCareTeamPermissionStatus(QStringView name);
std::optional<PatientCareTeamInvitationStatus> parsePatientCareTeamInvitationStatus(QStringView name);
std::optional<PatientCareTeamPatientLinkState> parsePatientCareTeamPatientLinkState(QStringView name);
std::optional<PatientCareTeamInvitationDirection> parsePatientCareTeamInvitationDirection(QStringView name);

// A server object and the version of it the client saw: a mutation names
// both, so the server refuses one made against a picture that has moved on.
struct PatientCareTeamVersionedId {
    QString id;         // lower-case UUID
    qint64 version = 0; // 1 to 2^53 - 1

    bool operator==(const PatientCareTeamVersionedId &) const = default;
};

struct PatientCareTeamMembership {
    PatientCareTeamVersionedId ref;
    PatientCareTeamMembershipStatus status = PatientCareTeamMembershipStatus::active;

    bool operator==(const PatientCareTeamMembership &) const = default;
};

struct PatientCareTeamOwnSharing {
    // None: the clinician has no sharing permission of their own.
    std::optional<PatientCareTeamPermissionStatus> status;

    bool operator==(const PatientCareTeamOwnSharing &) const = default;
};

// The basis on which the practice's notes may be shared; sent back as it
// came when an invitation includes them.
struct PatientCareTeamPracticeBasis {
    QString kind; // "owner", "records_administrator" or "delegation"
    QString id;   // lower-case UUID
    qint64 version = 0;
    std::optional<QDateTime> expiresAt;

    bool operator==(const PatientCareTeamPracticeBasis &) const = default;
};

struct PatientCareTeamPracticeSharing {
    PatientCareTeamVersionedId permission;
    bool basisCurrent = false;
    bool canWithdraw = false;

    bool operator==(const PatientCareTeamPracticeSharing &) const = default;
};

// One roster entry.
struct PatientCareTeamMember {
    PatientCareTeamMembershipStatus status = PatientCareTeamMembershipStatus::active;
    QString displayName;
    std::optional<QString> specialtyDisplay;
    std::optional<QString> organizationName;
    bool isSelf = false; // the signed-in clinician

    bool operator==(const PatientCareTeamMember &) const = default;
};

struct PatientCareTeamInvitation {
    PatientCareTeamVersionedId ref;
    PatientCareTeamInvitationStatus status = PatientCareTeamInvitationStatus::pending;
    std::optional<QString> inviterDisplayName;
    std::optional<QString> recipientDisplayName;
    std::optional<QString> organizationName;

    bool operator==(const PatientCareTeamInvitation &) const = default;
};

struct PatientCareTeamInvitationPage {
    PatientCareTeamInvitationDirection direction = PatientCareTeamInvitationDirection::sent;
    QList<PatientCareTeamInvitation> entries; // at most 20, ids distinct
    std::optional<QString> nextCursor;        // none: no further page

    bool operator==(const PatientCareTeamInvitationPage &) const = default;
};

struct PatientCareTeamReceivedInvitation {
    PatientCareTeamInvitation invitation;
    QString patientDisplayName;
    std::optional<QDate> patientBirthDate;
    PatientCareTeamPatientLinkState linkState = PatientCareTeamPatientLinkState::verifiedLinked;
    std::optional<PatientCareTeamVersionedId> expectedCurrentChartAlias;
    bool canAccept = false;

    bool operator==(const PatientCareTeamReceivedInvitation &) const = default;
};

struct PatientCareTeamClinicianRole {
    std::optional<QString> specialtyDisplay;
    std::optional<QString> organizationName;

    bool operator==(const PatientCareTeamClinicianRole &) const = default;
};

struct PatientCareTeamClinicianSearchResult {
    QString practitionerId;
    QString displayName;
    QList<PatientCareTeamClinicianRole> roles;

    bool operator==(const PatientCareTeamClinicianSearchResult &) const = default;
};

// The whole care-team picture of one chart.
struct PatientCareTeamTabPresentation {
    QString patientDisplayName;
    std::optional<QDate> patientBirthDate;
    bool canBootstrap = false; // the clinician may start this chart's care team
    std::optional<PatientCareTeamVersionedId> identity;
    std::optional<PatientCareTeamVersionedId> alias;
    std::optional<PatientCareTeamMembership> membership;
    PatientCareTeamOwnSharing ownSharing;
    std::optional<PatientCareTeamPracticeSharing> practiceSharing;
    bool canInvite = false;
    bool canAcceptInvitation = false;
    bool canLeave = false;
    bool canRejoin = false;
    bool canWithdrawOwnSharing = false;
    bool canIncludePracticeNotes = false;
    std::optional<PatientCareTeamPracticeBasis> practiceBasis;
    QDateTime invitationExpiresAt;       // the expiry the server gives an invitation sent now
    QList<PatientCareTeamMember> roster; // server order, at most 199
    PatientCareTeamInvitationPage sentPage;
    PatientCareTeamInvitationPage receivedPage{PatientCareTeamInvitationDirection::received, {}, {}};

    // A clinician who left the team sees only their own entries; everyone
    // else the whole roster.
    QList<PatientCareTeamMember> visibleRoster() const;

    bool operator==(const PatientCareTeamTabPresentation &) const = default;
};

// Requests, filled by the care-team tab and the new-encounter gate from the
// presentation they show.

struct PatientCareTeamInviteRequest {
    PatientCareTeamVersionedId identity;
    PatientCareTeamVersionedId membership;
    PatientCareTeamClinicianSearchResult recipient;
    QDateTime expiresAt;
    bool includePracticeNotes = false;
    // The presentation's basis when practice notes are included, else none.
    std::optional<PatientCareTeamPracticeBasis> practiceBasis;
};

// Cancelling a sent invitation.
struct PatientCareTeamInvitationRequest {
    PatientCareTeamVersionedId identity;
    PatientCareTeamVersionedId membership;
    PatientCareTeamVersionedId invitation;
};

// Accepting or declining a received invitation.
struct PatientCareTeamInvitationDecisionRequest {
    PatientCareTeamVersionedId invitation;
    std::optional<PatientCareTeamVersionedId> expectedCurrentChartAlias;
    bool confirmCurrentChart = false; // always false for a decline
};

struct PatientCareTeamLeaveRequest {
    PatientCareTeamVersionedId identity;
    PatientCareTeamVersionedId membership;
};

struct PatientCareTeamRejoinRequest {
    PatientCareTeamVersionedId identity;
    PatientCareTeamVersionedId membership;
};

struct PatientCareTeamWithdrawPracticeRequest {
    PatientCareTeamVersionedId identity;
    PatientCareTeamVersionedId permission;
};

// What the care-team tab may do, bound by the workspace that hosts it; the
// tab never reaches a gateway itself. Every callback is asynchronous and
// fails with the gateway's errors unchanged.
struct PatientCareTeamActions {
    std::function<QCoro::Task<PatientCareTeamTabPresentation>()> reload;
    std::function<QCoro::Task<>()> startMembership;
    std::function<QCoro::Task<QList<PatientCareTeamClinicianSearchResult>>(QString query)> searchClinicians;
    std::function<QCoro::Task<PatientCareTeamInvitationPage>(PatientCareTeamInvitationDirection direction,
                                                             std::optional<QString> cursor)>
        loadInvitationPage;
    std::function<QCoro::Task<PatientCareTeamReceivedInvitation>(PatientCareTeamVersionedId invitation)>
        loadReceivedDetail;
    std::function<QCoro::Task<>(PatientCareTeamInviteRequest request)> invite;
    std::function<QCoro::Task<>(PatientCareTeamInvitationRequest request)> cancel;
    std::function<QCoro::Task<>(PatientCareTeamInvitationDecisionRequest request)> accept;
    std::function<QCoro::Task<>(PatientCareTeamInvitationDecisionRequest request)> decline;
    std::function<QCoro::Task<>(PatientCareTeamLeaveRequest request)> leave;
    std::function<QCoro::Task<>(PatientCareTeamRejoinRequest request)> rejoin;
    std::function<QCoro::Task<>(PatientCareTeamWithdrawPracticeRequest request)> withdrawPractice;
    std::function<QCoro::Task<>()> changePatient;
};

} // namespace np
