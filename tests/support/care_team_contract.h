#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// The care team of each demo chart, as a stateful fake of the
// "patient-care-team-v1" contract:
//   GET  /api/v2/notes/patient/{patientId}/care-team?organizationId=
//   GET  .../care-team/invitations?organizationId=&direction=sent|received&cursor=
//   GET  .../care-team/invitations/{invitationId}?organizationId=&version=
//   GET  .../care-team/clinicians?organizationId=&query=   (form-encoded, "+" a blank)
//   POST .../care-team/{start|invite|cancel|accept|decline|leave|rejoin|withdraw-practice}?organizationId=
// Every route wants "Authorization: Bearer <token>" (401 otherwise) and the
// organisation "org-demo" (403 otherwise); a body that is not the
// operation's (schema version, key set) answers 400, and one naming a
// version that is no longer current 409 "CARE_TEAM_CHANGED". Errors have the
// form {"error": {"code", "message"}}.
//
// The demo charts, seen by the demo clinician ("Dr. Demo Clinician"):
//   patient-1  an active team the clinician belongs to: four roster entries
//              (one departed), the practice's sharing and basis, and
//              `kSentInvitations` sent invitations, newest first, in pages
//              of 20 (cursors "o20", "o40", ...)
//   patient-3  a team the clinician left: a departed membership that may
//              be rejoined
//   patient-4  a team the clinician never belonged to, with nothing to accept
//   patient-8  a team the clinician is invited to: three pending received
//              invitations, one in each link state ("verifiedLinked",
//              "currentChartNeedsConfirmation", "conflict"; the conflict
//              one cannot be accepted)
//   any other  no team yet: the clinician may start it
// Clinician search matches the display names of a directory of 25 clinicians
// ("Dr. Search Result 01" ... "25", and "Dr. Rosa Alvarez" and "Dr. Omar
// Haddad"), at most 20 results, case-insensitively.
//
// Mutations change the state as the server would: start makes the team
// (identity, alias, an active membership and sharing permission, all version
// 1); invite adds a pending sent invitation at the top (409
// "INVITATION_EXISTS" for a recipient already invited and pending); cancel,
// accept and decline move an invitation on and raise its version; accept
// makes the clinician an active member (the alias as the detail expects
// it); leave and rejoin keep the membership's id and raise its version;
// withdraw-practice ends the practice's sharing.
//
// Control routes under "/contract-control/care-team/":
//   POST faults, faults/clear, faults/release   as installFaultControl, for
//        the routes above
//   GET  charts/{patientId}   the chart's state document as it stands, and
//        the mutation bodies received: {"state", "received": [body, ...]}
class CareTeamContract : public std::enable_shared_from_this<CareTeamContract> {
public:
    using Json = nlohmann::ordered_json;

    static constexpr int kSentInvitations = 45;
    static constexpr int kPageSize = 20;

    static QString organizationId() { return QStringLiteral("org-demo"); }
    static QString basePath(const QString &patientId);

    CareTeamContract();

    void install(ContractBackend &backend);
    void installControlRoutes(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------

    // Who holds a bearer token: none to refuse it (401). By default every
    // non-empty token is the demo clinician's.
    void setTokenHolder(std::function<bool(const QString &token)> holds);
    // The state document of a chart as the route would answer it now.
    Json stateDocument(const QString &patientId);
    // A roster of `members` entries (the clinician first, active) whose
    // display, specialty and organisation names are `textLength` characters
    // of `fill`: a large state document.
    void setLargeRoster(const QString &patientId, int members, int textLength, QChar fill = u'x');
    // `count` sent invitations for the chart, newest first.
    void setSentInvitations(const QString &patientId, int count);
    // The mutation bodies received for a chart, in order, with the
    // operation's segment: [{"operation", "body"}].
    QList<Json> mutationsReceived(const QString &patientId) const;
    // The id and version of a chart's received or sent invitation at `index`.
    std::optional<std::pair<QString, qint64>> receivedInvitation(const QString &patientId, int index) const;
    std::optional<std::pair<QString, qint64>> sentInvitation(const QString &patientId, int index) const;

private:
    struct Ref {
        QString id;
        qint64 version = 1;
    };
    struct Member {
        Ref membership;
        QString status; // "active" or "departed"
        QString practitionerId;
        QString displayName;
        std::optional<QString> specialty;
        std::optional<QString> organization;
        bool isSelf = false;
        QString joinedAt;
        std::optional<QString> departedAt;
        std::optional<Ref> permission;
    };
    struct Invitation {
        Ref ref;
        QString status = QStringLiteral("pending");
        QString recipientPractitionerId;
        std::optional<QString> inviter;
        std::optional<QString> recipient;
        std::optional<QString> organization;
        QString createdAt;
        QString expiresAt;
        QString linkState = QStringLiteral("verifiedLinked");
        bool canAccept = true;
    };
    struct Chart {
        QString patientId;
        QString displayName;
        std::optional<QString> birthDate;
        std::optional<Ref> identity;
        std::optional<Ref> alias;
        std::optional<Member> self; // the clinician's own membership, active or departed
        std::optional<Ref> permission;
        QString permissionStatus = QStringLiteral("active");
        std::optional<Ref> practicePermission;
        std::optional<Ref> practiceBasis;
        QList<Member> others;
        QList<Invitation> sent;     // newest first
        QList<Invitation> received; // newest first
        QList<Json> mutations;
    };

    Chart &chart(const QString &patientId);
    QString nextId();
    Json envelope(const Chart &chart, bool recipient) const;
    Json invitationJson(const Invitation &invitation) const;
    Json memberJson(const Member &member) const;
    Json state(const Chart &chart) const;
    std::optional<ContractReply> refuse(const ContractRequest &request) const;

    ContractReply getState(const ContractRequest &request);
    ContractReply getPage(const ContractRequest &request);
    ContractReply getDetail(const ContractRequest &request);
    ContractReply search(const ContractRequest &request);
    ContractReply mutate(const ContractRequest &request, const QString &operation);

    std::function<bool(const QString &)> m_holds;
    QMap<QString, Chart> m_charts;
    QList<std::pair<QString, QString>> m_directory; // practitioner id, display name
    int m_nextId = 1;
};

// Installs the contract and returns its state, for the test hooks.
std::shared_ptr<CareTeamContract> installCareTeamContract(ContractBackend &backend);

} // namespace np::test
