/*
 * Plays a patient's care team for tests, with one chart per patient id held in memory. Each care
 * team route first passes refuse and then looks up its chart. The GET routes render the chart as
 * JSON; the POST routes go through mutate, which checks the body's shape, compares the ids and
 * versions it names with the current ones, and then edits the chart. A change to a membership or
 * an invitation raises its version, so a reference read before it no longer matches and the client
 * has to read again. The constructor seeds several charts in different states.
 */
#include "tests/support/care_team_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/contract_control.h"
#include "tests/support/contract_reply.h"
#include "tests/support/contract_request.h"

#include <QUrl>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kControl = QStringLiteral("/contract-control/care-team");
const char kSchema[] = "patient-care-team-v1";
const QString kSelfId = QStringLiteral("demo-clinician");
const QString kSelfName = QStringLiteral("Dr. Demo Clinician");
const QString kClinic = QStringLiteral("Northside Clinic");
// Time stands still here: joining, leaving and inviting all use this instant, so replies can be
// compared word for word.
const QString kNow = QStringLiteral("2026-03-01T09:00:00.000Z");
const QString kExpires = QStringLiteral("2026-04-01T09:00:00.000Z");

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// An absent text is written as an explicit null, so the key stays in the reply.
Json optionalText(const std::optional<QString> &text)
{
    return text ? Json(utf8(*text)) : Json(nullptr);
}

ContractReply failure(int status, const char *code, const char *message)
{
    return ContractReply::error(status, code, message);
}

ContractReply badRequest()
{
    return failure(400, "INVALID_REQUEST", "The request is not a care team request");
}

ContractReply changed()
{
    return failure(409, "CARE_TEAM_CHANGED", "The care team has changed");
}

// A form-encoded query value: "+" is a blank, then percent-decoding.
std::optional<QString> formValue(const ContractRequest &request, const QString &key)
{
    // The items are read still encoded, because the order of decoding matters: "+" must become a
    // blank before percent-decoding turns "%2B" into a real plus. So "Rosa+Alvarez" gives "Rosa
    // Alvarez" and "a%2Bb" gives "a+b". The first item with the key wins. A missing key gives
    // nullopt, while a key with no value gives an empty text.
    for (const auto &[name, value] : request.query.queryItems(QUrl::FullyEncoded)) {
        if (QUrl::fromPercentEncoding(name.toUtf8()) == key) {
            QString raw = value;
            return QUrl::fromPercentEncoding(raw.replace(u'+', u' ').toUtf8());
        }
    }
    return std::nullopt;
}

// Equal size plus every key present means the same set of keys, as long as the caller lists no key
// twice. An extra or misspelt field therefore fails. A true result also lets the caller index
// these keys on a const object, which must not be done for a missing key.
bool hasExactly(const Json &object, std::initializer_list<std::string_view> keys)
{
    if (!object.is_object() || object.size() != keys.size())
        return false;
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

struct ChartSeed {
    const char *patientId;
    const char *displayName;
    const char *birthDate;
};

// The demo patients of the patients contract.
const ChartSeed kPatients[] = {
    {"patient-1", "Ada Example", "1961-04-12"},  {"patient-2", "Ben Sample", "1984-09-30"},
    {"patient-3", "Cleo Tester", "2001-01-05"},  {"patient-4", "Dev Archive", "1947-07-21"},
    {"patient-5", "Elena Rivera", "1978-03-14"}, {"patient-6", "Farid Okafor", "1990-11-02"},
    {"patient-7", "Gus Chen", "1955-06-18"},     {"patient-8", "Hana Okoye", "1972-05-01"},
    {"patient-9", "Ivo Nakamura", "1980-05-01"},
};

} // namespace

QString CareTeamContract::basePath(const QString &patientId)
{
    return QStringLiteral("/api/v2/notes/patient/%1/care-team").arg(patientId);
}

// Until setTokenHolder is called, any token that is not empty counts as valid. The directory has
// to be filled before the charts, because setSentInvitations draws its recipients from it.
CareTeamContract::CareTeamContract()
    : m_holds([](const QString &token) { return !token.isEmpty(); })
{
    // Numbered names give a search many hits: "result" matches all 23, while "Result 1" matches
    // just 10 to 19 because of the zero padding. With the two named clinicians the directory has
    // 25 entries.
    for (int n = 1; n <= 23; ++n) {
        m_directory.append({QStringLiteral("prac-search-%1").arg(n, 2, 10, QChar(u'0')),
                            QStringLiteral("Dr. Search Result %1").arg(n, 2, 10, QChar(u'0'))});
    }
    m_directory.append({QStringLiteral("prac-rosa-alvarez"), QStringLiteral("Dr. Rosa Alvarez")});
    m_directory.append({QStringLiteral("prac-omar-haddad"), QStringLiteral("Dr. Omar Haddad")});

    // An active team of the clinician's, with the practice's notes shared.
    {
        // Mixed versions (3, 2, 4) are deliberate material for tests: a client that assumes
        // version 1 gets a conflict on its first change.
        Chart &team = chart(QStringLiteral("patient-1"));
        team.identity = Ref{nextId(), 3};
        team.alias = Ref{nextId(), 1};
        team.self = Member{Ref{nextId(), 2},
                           QStringLiteral("active"),
                           kSelfId,
                           kSelfName,
                           QStringLiteral("Family Medicine"),
                           kClinic,
                           true,
                           kNow,
                           std::nullopt,
                           std::nullopt};
        team.permission = Ref{nextId(), 1};
        team.practicePermission = Ref{nextId(), 1};
        team.practiceBasis = Ref{nextId(), 1};
        // The three members cover the roster's cases: one who shares notes, one with neither
        // specialty nor organisation nor sharing, and one who has departed. The last field is the
        // member's sharing permission.
        team.others = {
            Member{Ref{nextId(), 1}, QStringLiteral("active"), QStringLiteral("prac-rosa-alvarez"),
                   QStringLiteral("Dr. Rosa Alvarez"), QStringLiteral("Cardiology"),
                   QStringLiteral("Heart Partners"), false, kNow, std::nullopt, Ref{nextId(), 1}},
            Member{Ref{nextId(), 4}, QStringLiteral("active"), QStringLiteral("prac-omar-haddad"),
                   QStringLiteral("Dr. Omar Haddad"), std::nullopt, std::nullopt, false, kNow, std::nullopt,
                   std::nullopt},
            Member{Ref{nextId(), 2}, QStringLiteral("departed"), QStringLiteral("prac-search-01"),
                   QStringLiteral("Dr. Search Result 01"), QStringLiteral("Dermatology"), kClinic, false,
                   kNow, kNow, std::nullopt},
        };
        // The chart exists by now, so the lookup inside the call finds this same entry and adds
        // nothing to the map while team refers to it.
        setSentInvitations(team.patientId, kSentInvitations);
    }
    // A team the clinician left and may rejoin.
    {
        Chart &team = chart(QStringLiteral("patient-3"));
        team.identity = Ref{nextId(), 2};
        team.alias = Ref{nextId(), 1};
        team.self = Member{Ref{nextId(), 5},
                           QStringLiteral("departed"),
                           kSelfId,
                           kSelfName,
                           QStringLiteral("Family Medicine"),
                           kClinic,
                           true,
                           kNow,
                           kNow,
                           std::nullopt};
        team.permission = Ref{nextId(), 2};
        // Rejoining does not touch the permission, so this team still reports a revoked one after
        // the clinician is back.
        team.permissionStatus = QStringLiteral("revoked");
        team.others = {Member{Ref{nextId(), 1}, QStringLiteral("active"), QStringLiteral("prac-rosa-alvarez"),
                              QStringLiteral("Dr. Rosa Alvarez"), QStringLiteral("Cardiology"),
                              QStringLiteral("Heart Partners"), false, kNow, std::nullopt, std::nullopt}};
    }
    // A team the clinician never belonged to.
    {
        Chart &team = chart(QStringLiteral("patient-4"));
        team.identity = Ref{nextId(), 1};
        team.alias = Ref{nextId(), 1};
        // No self member is set, so the membership and permission fields come out null and
        // canRejoin is false, although the team exists.
        team.others = {Member{Ref{nextId(), 1}, QStringLiteral("active"), QStringLiteral("prac-omar-haddad"),
                              QStringLiteral("Dr. Omar Haddad"), std::nullopt, std::nullopt, false, kNow,
                              std::nullopt, std::nullopt}};
    }
    // A team that invited the clinician, once in each link state.
    {
        Chart &team = chart(QStringLiteral("patient-8"));
        team.identity = Ref{nextId(), 1};
        team.alias = Ref{nextId(), 2};
        team.others = {Member{Ref{nextId(), 1}, QStringLiteral("active"), QStringLiteral("prac-rosa-alvarez"),
                              QStringLiteral("Dr. Rosa Alvarez"), QStringLiteral("Cardiology"),
                              QStringLiteral("Heart Partners"), false, kNow, std::nullopt, std::nullopt}};
        const QStringList states = {QStringLiteral("verifiedLinked"),
                                    QStringLiteral("currentChartNeedsConfirmation"),
                                    QStringLiteral("conflict")};
        for (const QString &linkState : states) {
            Invitation invitation;
            invitation.ref = Ref{nextId(), 1};
            invitation.recipientPractitionerId = kSelfId;
            invitation.inviter = QStringLiteral("Dr. Rosa Alvarez");
            invitation.recipient = kSelfName;
            invitation.organization = QStringLiteral("Heart Partners");
            invitation.createdAt = kNow;
            invitation.expiresAt = kExpires;
            invitation.linkState = linkState;
            // A conflict stays visible in the list and the detail, but accepting it is refused
            // with 409. The other two can be accepted, the second after the chart is confirmed.
            invitation.canAccept = linkState != QStringLiteral("conflict");
            team.received.append(invitation);
        }
    }
}

// Finds the patient's chart or creates it, so even a read through here leaves a chart behind. A
// patient id outside the seed table gets the name "Demo Patient" and no birth date. A fresh chart
// has no team, and its state says that one can be started.
CareTeamContract::Chart &CareTeamContract::chart(const QString &patientId)
{
    auto found = m_charts.find(patientId);
    if (found != m_charts.end())
        return *found;
    Chart fresh;
    fresh.patientId = patientId;
    fresh.displayName = QStringLiteral("Demo Patient");
    for (const ChartSeed &seed : kPatients) {
        if (patientId == QLatin1String(seed.patientId)) {
            fresh.displayName = QString::fromUtf8(seed.displayName);
            fresh.birthDate = QString::fromUtf8(seed.birthDate);
        }
    }
    return *m_charts.insert(patientId, fresh);
}

QString CareTeamContract::nextId()
{
    // Version 4, RFC variant, one per object.
    const int n = m_nextId++;
    // The counter appears twice, first as four hex digits and then as twelve decimal ones. For n =
    // 26 the result is 0c7e001a-0000-4000-8000-000000000026. The decimal part keeps its width for
    // any int, but the hex part holds four digits only up to 65535.
    return QStringLiteral("0c7e%1-0000-4000-8000-%2").arg(n, 4, 16, QChar(u'0')).arg(n, 12, 10, QChar(u'0'));
}

// An empty function is allowed: refuse then turns every request away with 401.
void CareTeamContract::setTokenHolder(std::function<bool(const QString &token)> holds)
{
    m_holds = std::move(holds);
}

// Replaces the whole list of sent invitations, newest first. With a count of 8, numbers 8, 7 and 6
// keep their initial status, 5 and 4 are declined, 3 is expired, and 2 and 1 are declined. A count
// of zero empties the list.
void CareTeamContract::setSentInvitations(const QString &patientId, int count)
{
    Chart &team = chart(patientId);
    team.sent.clear();
    for (int n = count; n >= 1; --n) {
        Invitation invitation;
        invitation.ref = Ref{nextId(), 1};
        // The modulo starts the directory again when count exceeds it: with 25 entries, invitation
        // 26 goes to the same clinician as invitation 1.
        const auto &[practitioner, name] = m_directory.at((n - 1) % m_directory.size());
        invitation.recipientPractitionerId = practitioner;
        invitation.inviter = kSelfName;
        invitation.recipient = name;
        invitation.organization = kClinic;
        invitation.createdAt = kNow;
        invitation.expiresAt = kExpires;
        // The older ones have moved on.
        if (n <= count - 3)
            invitation.status = n % 3 == 0 ? QStringLiteral("expired") : QStringLiteral("declined");
        team.sent.append(invitation);
    }
}

// Makes the roster as heavy as a test wants by putting the long text into the name, specialty and
// organisation of each member. With 200 members and a length of 100 that is 60,000 characters. An
// existing identity is kept with its version; the memberships are all new, and the invitations
// stay as they were.
void CareTeamContract::setLargeRoster(const QString &patientId, int members, int textLength, QChar fill)
{
    Chart &team = chart(patientId);
    if (!team.identity) {
        team.identity = Ref{nextId(), 1};
        team.alias = Ref{nextId(), 1};
    }
    const QString longText = QString(textLength, fill);
    team.self = Member{Ref{nextId(), 1},
                       QStringLiteral("active"),
                       kSelfId,
                       longText,
                       longText,
                       longText,
                       true,
                       kNow,
                       std::nullopt,
                       std::nullopt};
    team.permission = Ref{nextId(), 1};
    team.permissionStatus = QStringLiteral("active");
    team.others.clear();
    // Counting starts at 1 because the clinician is one of the members: 3 members means the
    // clinician plus prac-large-1 and prac-large-2.
    for (int n = 1; n < members; ++n) {
        team.others.append(Member{Ref{nextId(), 1}, QStringLiteral("active"),
                                  QStringLiteral("prac-large-%1").arg(n), longText, longText, longText, false,
                                  kNow, std::nullopt, Ref{nextId(), 1}});
    }
}

// Looks the chart up without creating it, unlike chart(), and gives an empty list for a patient
// nobody has touched.
QList<Json> CareTeamContract::mutationsReceived(const QString &patientId) const
{
    const auto found = m_charts.find(patientId);
    return found == m_charts.end() ? QList<Json>() : found->mutations;
}

// Returns a copy of the current id and version, so a later change to the invitation does not show
// in it. An unknown patient or an index outside the list gives nullopt.
std::optional<std::pair<QString, qint64>> CareTeamContract::receivedInvitation(const QString &patientId,
                                                                               int index) const
{
    const auto found = m_charts.find(patientId);
    if (found == m_charts.end() || index < 0 || index >= found->received.size())
        return std::nullopt;
    const Ref &ref = found->received.at(index).ref;
    return std::pair{ref.id, ref.version};
}

// Index 0 is the newest invitation. A new invite goes in at the front and shifts the others by
// one, so an index taken before it points elsewhere afterwards.
std::optional<std::pair<QString, qint64>> CareTeamContract::sentInvitation(const QString &patientId,
                                                                           int index) const
{
    const auto found = m_charts.find(patientId);
    if (found == m_charts.end() || index < 0 || index >= found->sent.size())
        return std::nullopt;
    const Ref &ref = found->sent.at(index).ref;
    return std::pair{ref.id, ref.version};
}

// There are two forms of the common header. For the recipient's side the patient and organisation
// sit inside receivingChart; otherwise they stand at the top level. A reply must use the form its
// reader expects, which is why mutate switches it for a decline.
Json CareTeamContract::envelope(const Chart &chart, bool recipient) const
{
    Json document = Json::object();
    document["schemaVersion"] = kSchema;
    if (recipient) {
        document["invitationScope"] = "recipient";
        document["receivingChart"] = {{"patientId", utf8(chart.patientId)},
                                      {"organizationId", utf8(organizationId())}};
    } else {
        document["patientId"] = utf8(chart.patientId);
        document["organizationId"] = utf8(organizationId());
    }
    return document;
}

Json CareTeamContract::invitationJson(const Invitation &invitation) const
{
    return Json{{"invitation", {{"id", utf8(invitation.ref.id)}, {"version", invitation.ref.version}}},
                {"status", utf8(invitation.status)},
                {"createdAt", utf8(invitation.createdAt)},
                {"expiresAt", utf8(invitation.expiresAt)},
                {"inviterDisplayName", optionalText(invitation.inviter)},
                {"recipientDisplayName", optionalText(invitation.recipient)},
                {"organizationName", optionalText(invitation.organization)}};
}

// A member without a permission gets the three sharing fields as null, so the keys are the same
// for everybody. The specialty code does not vary with the specialty: it is one fixed code, or
// null when the member has none.
Json CareTeamContract::memberJson(const Member &member) const
{
    Json sharing = Json::object();
    sharing["permissionId"] = member.permission ? Json(utf8(member.permission->id)) : Json(nullptr);
    sharing["permissionVersion"] = member.permission ? Json(member.permission->version) : Json(nullptr);
    sharing["status"] = member.permission ? Json("active") : Json(nullptr);
    return Json{{"membershipId", utf8(member.membership.id)},
                {"membershipVersion", member.membership.version},
                {"membershipStatus", utf8(member.status)},
                {"joinedAt", utf8(member.joinedAt)},
                {"departedAt", optionalText(member.departedAt)},
                {"practitionerId", utf8(member.practitionerId)},
                {"displayName", utf8(member.displayName)},
                {"roleId", nullptr},
                {"specialtyCode", member.specialty ? Json("207Q00000X") : Json(nullptr)},
                {"specialtyDisplay", optionalText(member.specialty)},
                {"organizationName", optionalText(member.organization)},
                {"roleCurrent", true},
                {"ownSharing", std::move(sharing)},
                {"isSelf", member.isSelf}};
}

// Derives the whole document from the chart at each call and stores nothing, so it reflects the
// latest change. The "can" flags tell the client which operations to offer, and should be kept in
// step with the checks in mutate.
Json CareTeamContract::state(const Chart &chart) const
{
    // Picks the id or the version out of an optional reference. Both become null together when
    // there is none, so the client does not see one without the other.
    const auto ref = [](const std::optional<Ref> &value, bool version) {
        if (!value)
            return Json(nullptr);
        return version ? Json(value->version) : Json(utf8(value->id));
    };
    const bool active = chart.self && chart.self->status == QLatin1String("active");
    const bool departed = chart.self && chart.self->status == QLatin1String("departed");
    const bool invited =
        std::any_of(chart.received.begin(), chart.received.end(),
                    [](const Invitation &entry) { return entry.status == QLatin1String("pending"); });
    const std::optional<Ref> membership = chart.self ? std::optional(chart.self->membership) : std::nullopt;
    // The clinician's permission is reported only along with a membership; without one, all three
    // permission fields are null.
    const std::optional<Ref> permission = chart.self ? chart.permission : std::nullopt;

    Json document = envelope(chart, false);
    document["patient"] = {{"displayName", utf8(chart.displayName)},
                           {"birthDate", optionalText(chart.birthDate)}};
    Json basis = nullptr;
    if (chart.practiceBasis) {
        basis = {{"kind", "owner"},
                 {"id", utf8(chart.practiceBasis->id)},
                 {"version", chart.practiceBasis->version},
                 {"expiresAt", nullptr}};
    }
    // For a chart without a team, canBootstrap is true and the ids are null. For the seeded
    // patient-3, the departed membership makes canRejoin true and canInvite false.
    document["state"] = {
        {"canBootstrap", !chart.identity},
        {"identityId", ref(chart.identity, false)},
        {"identityVersion", ref(chart.identity, true)},
        {"aliasId", ref(chart.alias, false)},
        {"aliasVersion", ref(chart.alias, true)},
        {"membershipId", ref(membership, false)},
        {"membershipStatus", chart.self ? Json(utf8(chart.self->status)) : Json(nullptr)},
        {"membershipVersion", ref(membership, true)},
        {"permissionId", ref(permission, false)},
        {"permissionStatus", permission ? Json(utf8(chart.permissionStatus)) : Json(nullptr)},
        {"permissionVersion", ref(permission, true)},
        {"canInvite", active},
        {"canAcceptInvitation", !active && invited},
        {"canLeave", active},
        {"canRejoin", chart.identity.has_value() && departed},
        {"canWithdrawOwnSharing", active && permission && chart.permissionStatus == QLatin1String("active")},
        {"canIncludePracticeNotes", active && chart.practiceBasis.has_value()},
        {"practiceBasis", std::move(basis)},
    };
    // The clinician comes first when there is a membership. Departed members are listed too, and
    // can be told apart by their status.
    Json roster = Json::array();
    if (chart.self)
        roster.push_back(memberJson(*chart.self));
    for (const Member &member : chart.others)
        roster.push_back(memberJson(member));
    document["roster"] = std::move(roster);
    // Null stands for no shared practice notes. The object appears while the permission exists, so
    // a withdrawal makes it vanish instead of changing its status.
    document["practiceSharing"] = nullptr;
    if (chart.practicePermission) {
        document["practiceSharing"] = {
            {"permission",
             {{"id", utf8(chart.practicePermission->id)}, {"version", chart.practicePermission->version}}},
            {"status", "active"},
            {"basisCurrent", true},
            {"canWithdraw", active}};
    }
    document["invitationExpiresAt"] = utf8(kExpires);
    return document;
}

CareTeamContract::Json CareTeamContract::stateDocument(const QString &patientId)
{
    return state(chart(patientId));
}

// The common gate of the care team routes: nullopt means go on, anything else is the reply to
// send. The token is checked before the organisation, so a request that fails on both gets 401.
std::optional<ContractReply> CareTeamContract::refuse(const ContractRequest &request) const
{
    const std::optional<QString> token = request.bearerToken();
    if (!token || !m_holds || !m_holds(*token))
        return failure(401, "UNAUTHORIZED", "Authentication required");
    // A request without the parameter is refused as well, because an empty optional equals no
    // text.
    if (formValue(request, QStringLiteral("organizationId")) != organizationId())
        return failure(403, "CARE_TEAM_SCOPE_DENIED", "The chart is outside your organisation");
    return std::nullopt;
}

void CareTeamContract::install(ContractBackend &backend)
{
    // The routes own the contract: the shared backend keeps no other handle on it.
    const std::shared_ptr<CareTeamContract> self = shared_from_this();
    const QString base = QStringLiteral("/api/v2/notes/patient/{patientId}/care-team");
    // Turns a member function into a route handler that holds its own shared pointer. The raw
    // pointer from get() is needed because shared_ptr has no operator for member pointers.
    const auto bind = [self](ContractReply (CareTeamContract::*method)(const ContractRequest &)) {
        return [self, method](const ContractRequest &request) { return (self.get()->*method)(request); };
    };
    backend.route("GET", base, bind(&CareTeamContract::getState));
    backend.route("GET", base + QStringLiteral("/invitations"), bind(&CareTeamContract::getPage));
    backend.route("GET", base + QStringLiteral("/invitations/{invitationId}"),
                  bind(&CareTeamContract::getDetail));
    backend.route("GET", base + QStringLiteral("/clinicians"), bind(&CareTeamContract::search));
    // The path segment is also the operation name that mutate compares with. A name added here
    // needs its own branch there, since mutate answers "completed" to a name that none of its
    // branches match.
    for (const char *operation :
         {"start", "invite", "cancel", "accept", "decline", "leave", "rejoin", "withdraw-practice"}) {
        const QString segment = QString::fromLatin1(operation);
        backend.route("POST", base + u'/' + segment, [self, segment](const ContractRequest &request) {
            return self->mutate(request, segment);
        });
    }
}

void CareTeamContract::installControlRoutes(ContractBackend &backend)
{
    const std::shared_ptr<CareTeamContract> self = shared_from_this();
    installFaultControl(backend, kControl, {QStringLiteral("/api/v2/notes/patient/")});
    // Lets a test outside the process see the chart and the changes clients asked for, in order of
    // arrival. It asks for no token or organisation, and a patient id not seen before gets a new
    // chart.
    backend.route("GET", kControl + QStringLiteral("/charts/{patientId}"),
                  [self](const ContractRequest &request) {
                      const QString patientId = request.pathParameter("patientId");
                      Json received = Json::array();
                      for (const Json &mutation : self->mutationsReceived(patientId))
                          received.push_back(mutation);
                      return ContractReply::json(
                          200, {{"state", self->stateDocument(patientId)}, {"received", received}});
                  });
}

ContractReply CareTeamContract::getState(const ContractRequest &request)
{
    if (auto refusal = refuse(request))
        return *refusal;
    return ContractReply::json(200, state(chart(request.pathParameter("patientId"))));
}

// Serves one page of sent or received invitations. The cursor is "o" followed by the index of the
// next entry, so it is a position and not a snapshot: an invitation sent between two pages shifts
// the sent list by one.
ContractReply CareTeamContract::getPage(const ContractRequest &request)
{
    if (auto refusal = refuse(request))
        return *refusal;
    const Chart &team = chart(request.pathParameter("patientId"));
    const std::optional<QString> direction = formValue(request, QStringLiteral("direction"));
    // A missing direction differs from both texts and is refused like a wrong one.
    if (direction != QStringLiteral("sent") && direction != QStringLiteral("received"))
        return badRequest();
    const bool received = direction == QStringLiteral("received");
    qsizetype offset = 0;
    if (const std::optional<QString> cursor = formValue(request, QStringLiteral("cursor"))) {
        bool number = false;
        // Without the leading "o" the flag stays false, so "20" is refused like "oabc". "o0" is
        // refused too, since the first page is asked for without a cursor.
        offset = cursor->startsWith(u'o') ? cursor->mid(1).toLongLong(&number) : 0;
        if (!number || offset <= 0)
            return failure(400, "INVALID_CURSOR", "The cursor is not one of ours");
    }
    const QList<Invitation> &all = received ? team.received : team.sent;
    Json entries = Json::array();
    // An offset past the end gives an empty page and no error.
    for (qsizetype index = offset; index < all.size() && index < offset + kPageSize; ++index)
        entries.push_back(invitationJson(all.at(index)));
    Json document = envelope(team, received);
    document["entries"] = std::move(entries);
    const qsizetype next = offset + kPageSize;
    // The cursor is null when nothing follows, also when the last page is exactly full, so a
    // client does not fetch an empty page at the end.
    document["nextCursor"] = next < all.size() ? Json(utf8(QStringLiteral("o%1").arg(next))) : Json(nullptr);
    return ContractReply::json(200, document);
}

// Only received invitations have a detail; the id of a sent one gives 404.
ContractReply CareTeamContract::getDetail(const ContractRequest &request)
{
    if (auto refusal = refuse(request))
        return *refusal;
    const Chart &team = chart(request.pathParameter("patientId"));
    const QString id = request.pathParameter("invitationId");
    // The id in the path matches in either letter case. The ids in a request body are compared
    // exactly, in mutate.
    const auto found = std::find_if(team.received.begin(), team.received.end(), [&](const Invitation &entry) {
        return entry.ref.id.compare(id, Qt::CaseInsensitive) == 0;
    });
    if (found == team.received.end())
        return failure(404, "INVITATION_NOT_FOUND", "No such invitation");
    // The versions are compared as text, so "01" does not match version 1. A missing version gets
    // the same 409 as an old one.
    if (formValue(request, QStringLiteral("version")) != QString::number(found->ref.version))
        return changed();
    Json detail = Json::object();
    detail["invitation"] = invitationJson(*found);
    detail["patientDisplayName"] = utf8(team.displayName);
    detail["patientBirthDate"] = optionalText(team.birthDate);
    // This is the reference that accept expects back as expectedCurrentChartAlias. It is null in a
    // conflict or when the chart has no alias.
    detail["expectedCurrentChartAlias"] =
        team.alias && found->linkState != QLatin1String("conflict")
            ? Json{{"id", utf8(team.alias->id)}, {"version", team.alias->version}}
            : Json(nullptr);
    detail["linkState"] = utf8(found->linkState);
    // An invitation already answered keeps its detail, but can no longer be accepted.
    detail["canAccept"] = found->canAccept && found->status == QLatin1String("pending");
    Json document = envelope(team, true);
    document["detail"] = std::move(detail);
    return ContractReply::json(200, document);
}

ContractReply CareTeamContract::search(const ContractRequest &request)
{
    if (auto refusal = refuse(request))
        return *refusal;
    const Chart &team = chart(request.pathParameter("patientId"));
    const QString query = formValue(request, QStringLiteral("query")).value_or(QString());
    // Surrounding blanks are refused and not trimmed, so " Rosa" gets 400. A missing query counts
    // as empty and fails on its length.
    if (query.trimmed() != query || query.size() < 3 || query.size() > 80)
        return failure(400, "INVALID_QUERY", "The query must be 3 to 80 characters");
    Json results = Json::array();
    for (const auto &[practitioner, name] : m_directory) {
        // Stops at a page's worth of hits in directory order. Nothing in the reply tells that
        // there were more, so the client has to narrow the query.
        if (results.size() >= std::size_t(kPageSize))
            break;
        if (!name.contains(query, Qt::CaseInsensitive))
            continue;
        results.push_back({{"practitionerId", utf8(practitioner)},
                           {"displayName", utf8(name)},
                           {"roles", Json::array({{{"roleId", nullptr},
                                                   {"specialtyCode", nullptr},
                                                   {"specialtyDisplay", "Internal Medicine"},
                                                   {"organizationName", utf8(kClinic)}}})}});
    }
    Json document = envelope(team, false);
    document["results"] = std::move(results);
    return ContractReply::json(200, document);
}

// Runs every change in the same order: access, schema, record, exact body shape, current versions,
// and then the edit. Each refusal returns before anything but the record is written, so a failed
// operation leaves the team, its members and its invitations as they were.
ContractReply CareTeamContract::mutate(const ContractRequest &request, const QString &operation)
{
    if (auto refusal = refuse(request))
        return *refusal;
    Chart &team = chart(request.pathParameter("patientId"));
    const std::optional<Json> body = request.objectBody();
    if (!body || body->value("schemaVersion", Json()) != kSchema)
        return badRequest();
    // Recorded before the detailed checks, so tests also see requests that are then refused with
    // 400, 404 or 409. A body that is no object or has another schema version is not recorded.
    team.mutations.append(Json{{"operation", utf8(operation)}, {"body", *body}});

    // Tells whether a reference in the body names the current id and version. The types are tested
    // before the values are read, because reading a wrong type throws. Nothing matches an absent
    // reference: a null or malformed value simply counts as out of date.
    const auto same = [](const Json &reference, const std::optional<Ref> &current) {
        return current && hasExactly(reference, {"id", "version"}) && reference["id"].is_string()
               && QString::fromStdString(reference["id"].get<std::string>()) == current->id
               && reference["version"].is_number_integer()
               && reference["version"].get<qint64>() == current->version;
    };
    const bool active = team.self && team.self->status == QLatin1String("active");
    const std::optional<Ref> membership = team.self ? std::optional(team.self->membership) : std::nullopt;
    QString action = operation;
    bool recipient = false;

    if (operation == QLatin1String("start")) {
        // The consent must be the JSON value true; a 1 or the text "true" is refused. The shape
        // test comes first because the body is const, and a missing key must not be indexed.
        if (!hasExactly(*body, {"schemaVersion", "consentOwnSignedNotes"})
            || (*body)["consentOwnSignedNotes"] != true)
            return badRequest();
        // The state is checked after the shape, so a malformed start gets 400 even where a team
        // exists.
        if (team.identity)
            return failure(409, "CARE_TEAM_EXISTS", "The care team already exists");
        team.identity = Ref{nextId(), 1};
        team.alias = Ref{nextId(), 1};
        team.self = Member{Ref{nextId(), 1},
                           QStringLiteral("active"),
                           kSelfId,
                           kSelfName,
                           QStringLiteral("Family Medicine"),
                           kClinic,
                           true,
                           kNow,
                           std::nullopt,
                           std::nullopt};
        team.permission = Ref{nextId(), 1};
        team.permissionStatus = QStringLiteral("active");
    } else if (operation == QLatin1String("invite")) {
        if (!hasExactly(*body, {"schemaVersion", "identity", "membership", "recipientPractitionerId",
                                "expiresAt", "includePracticeNotes", "practiceBasis"})
            || !(*body)["recipientPractitionerId"].is_string() || !(*body)["expiresAt"].is_string())
            return badRequest();
        // The client must name both the team and its own membership as they are now. If either has
        // moved on, the answer is 409 and the client has to read the state again.
        if (!active || !same((*body)["identity"], team.identity) || !same((*body)["membership"], membership))
            return changed();
        const QString practitioner =
            QString::fromStdString((*body)["recipientPractitionerId"].get<std::string>());
        const auto known = std::find_if(m_directory.begin(), m_directory.end(),
                                        [&](const auto &entry) { return entry.first == practitioner; });
        if (known == m_directory.end())
            return failure(404, "CLINICIAN_NOT_FOUND", "No such clinician");
        // Only a pending invitation blocks another one; a clinician whose earlier invitation was
        // declined, expired or cancelled can be invited again.
        const bool pending = std::any_of(team.sent.begin(), team.sent.end(), [&](const Invitation &entry) {
            return entry.recipientPractitionerId == practitioner && entry.status == QLatin1String("pending");
        });
        if (pending)
            return failure(409, "INVITATION_EXISTS", "The clinician is already invited");
        Invitation invitation;
        invitation.ref = Ref{nextId(), 1};
        invitation.recipientPractitionerId = practitioner;
        invitation.inviter = kSelfName;
        invitation.recipient = known->second;
        invitation.organization = kClinic;
        invitation.createdAt = kNow;
        invitation.expiresAt = QString::fromStdString((*body)["expiresAt"].get<std::string>());
        // Goes to the front to keep the newest first, as setSentInvitations builds the list.
        team.sent.prepend(invitation);
    } else if (operation == QLatin1String("cancel")) {
        if (!hasExactly(*body, {"schemaVersion", "identity", "membership", "invitation"}))
            return badRequest();
        if (!active || !same((*body)["identity"], team.identity) || !same((*body)["membership"], membership))
            return changed();
        // Both the version and the status must fit. A second cancel with the same reference
        // therefore finds nothing and gets 409, as does an invitation that has expired.
        const auto found = std::find_if(team.sent.begin(), team.sent.end(), [&](const Invitation &entry) {
            return same((*body)["invitation"], entry.ref) && entry.status == QLatin1String("pending");
        });
        if (found == team.sent.end())
            return changed();
        found->status = QStringLiteral("cancelled");
        ++found->ref.version;
    } else if (operation == QLatin1String("accept") || operation == QLatin1String("decline")) {
        const bool accept = operation == QLatin1String("accept");
        // The two operations take different bodies: a decline needs just the invitation, and is
        // refused if it carries the fields of an accept.
        const bool shaped =
            accept ? hasExactly(*body, {"schemaVersion", "invitation", "expectedCurrentChartAlias",
                                        "confirmCurrentChart", "consentOwnSignedNotes"})
                   : hasExactly(*body, {"schemaVersion", "invitation"});
        if (!shaped)
            return badRequest();
        const auto found =
            std::find_if(team.received.begin(), team.received.end(), [&](const Invitation &entry) {
                return same((*body)["invitation"], entry.ref) && entry.status == QLatin1String("pending");
            });
        if (found == team.received.end())
            return changed();
        if (accept) {
            // A member who is already active cannot accept, which keeps the code below from
            // raising the version of a membership in use.
            if (!found->canAccept || active)
                return failure(409, "INVITATION_NOT_ACCEPTABLE", "The invitation cannot be accepted");
            // The alias may be null, but a reference that is given must be the current one.
            const Json &alias = (*body)["expectedCurrentChartAlias"];
            if (!alias.is_null() && !same(alias, team.alias))
                return changed();
            if (found->linkState == QLatin1String("currentChartNeedsConfirmation")
                && (*body)["confirmCurrentChart"] != true)
                return failure(409, "CURRENT_CHART_CONFIRMATION_REQUIRED", "Confirm the chart first");
            found->status = QStringLiteral("accepted");
            // A clinician who left earlier gets the old membership back with its id and the next
            // version; otherwise a new one starts at version 1. Either way the permission is a new
            // one, so a revoked permission is not carried over.
            if (team.self) {
                team.self->status = QStringLiteral("active");
                team.self->departedAt.reset();
                ++team.self->membership.version;
            } else {
                team.self = Member{Ref{nextId(), 1},
                                   QStringLiteral("active"),
                                   kSelfId,
                                   kSelfName,
                                   QStringLiteral("Family Medicine"),
                                   kClinic,
                                   true,
                                   kNow,
                                   std::nullopt,
                                   std::nullopt};
            }
            team.permission = Ref{nextId(), 1};
            team.permissionStatus = QStringLiteral("active");
        } else {
            found->status = QStringLiteral("declined");
            // After a decline the clinician is still outside the team, so the reply uses the
            // recipient's form of the header. An accept answers in the member's form.
            recipient = true;
        }
        ++found->ref.version;
    } else if (operation == QLatin1String("leave") || operation == QLatin1String("rejoin")) {
        const bool leave = operation == QLatin1String("leave");
        if (!hasExactly(*body, {"schemaVersion", "identity", "membership"}))
            return badRequest();
        // One comparison serves both operations: leaving needs an active membership, and rejoining
        // one that is not active. The membership check also guarantees that team.self exists,
        // because without it nothing matches, so the lines below may dereference it.
        if (!same((*body)["identity"], team.identity) || !same((*body)["membership"], membership)
            || active != leave)
            return changed();
        team.self->status = leave ? QStringLiteral("departed") : QStringLiteral("active");
        team.self->departedAt = leave ? std::optional(kNow) : std::nullopt;
        // For the seeded patient-3 a rejoin names version 5 and leaves version 6, so sending the
        // same request again gets 409.
        ++team.self->membership.version;
    } else if (operation == QLatin1String("withdraw-practice")) {
        // The reply names the action differently from the path, while the recorded mutation keeps
        // the path's spelling.
        action = QStringLiteral("withdrawPractice");
        if (!hasExactly(*body, {"schemaVersion", "identity", "permission"}))
            return badRequest();
        if (!same((*body)["identity"], team.identity)
            || !same((*body)["permission"], team.practicePermission))
            return changed();
        // The basis goes with the permission, so the next state shows practiceSharing and
        // practiceBasis as null and canIncludePracticeNotes as false.
        team.practicePermission.reset();
        team.practiceBasis.reset();
    }
    // The reply confirms the action but does not contain the new versions, so the client reads the
    // state again before its next change.
    Json document = envelope(team, recipient);
    document["action"] = utf8(action);
    document["completed"] = true;
    return ContractReply::json(200, document);
}

// Creates the contract under a shared_ptr, which install needs for shared_from_this. The caller
// may drop the result, as the routes keep the contract alive. The control routes are not part of
// this and need their own call.
std::shared_ptr<CareTeamContract> installCareTeamContract(ContractBackend &backend)
{
    auto contract = std::make_shared<CareTeamContract>();
    contract->install(backend);
    return contract;
}

} // namespace np::test
