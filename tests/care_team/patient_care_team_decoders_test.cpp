/*
 * Checks how JSON documents about a patient's care team are decoded into presentation types, and
 * how request structs are written out as JSON bodies. Small builders produce well-formed
 * documents, and the refusal cases start from one of these and alter it. Where only the verdict
 * matters, the decode call runs through accepted(), which turns a FormatException into false.
 * Tests that read decoded values call the decoder directly, so an unexpected refusal escapes and
 * fails them. Json is the insertion-ordered nlohmann type, which lets the request tests compare
 * whole serialized strings, key order included.
 */
#include "app/care_team/patient_care_team_decoders.h"
#include "foundation/format_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// The envelope builders below spell this value and the next again as literals. Change them
// together, or documents meant to pass are refused as belonging to another patient or
// organisation.
const QString kPatient = QStringLiteral("patient-1");
const QString kOrg = QStringLiteral("org-demo");
// The largest version expected to pass. Adding 1 gives 2^53, which still fits in qint64 but must
// be refused, so the bound comes from the decoder's rule and not from the integer type.
constexpr qint64 kMaxVersion = 9007199254740991; // 2^53 - 1

// The number appears twice, as four hex digits in the first group and as twelve decimal digits in
// the last, so uuid(42) is 0c7e002a-0000-4000-8000-000000000042. Keep n between 0 and 65535, since
// a larger one widens the first group and breaks the UUID shape. The hex digits come out in lower
// case, which the comparisons with decoded ids rely on.
std::string uuid(int n)
{
    return QStringLiteral("0c7e%1-0000-4000-8000-%2")
        .arg(n, 4, 16, QChar(u'0'))
        .arg(n, 12, 10, QChar(u'0'))
        .toStdString();
}

Json ref(int n, qint64 version = 1)
{
    // nlohmann turns a brace list into an object when each element is a two-item list led by a
    // string, and into an array otherwise. The builders here depend on that rule, and call
    // Json::array where a list must stay a list.
    return {{"id", uuid(n)}, {"version", version}};
}

// The flat envelope, with the patient and organisation at the top level. State documents, sent
// pages, search results and the chart kind of mutation answer are built on it.
Json chartEnvelope()
{
    return {{"schemaVersion", "patient-care-team-v1"},
            {"patientId", "patient-1"},
            {"organizationId", "org-demo"}};
}

// The envelope for received pages, invitation details and declines. The patient and organisation
// sit one level down under receivingChart, so a decoder expecting one envelope must refuse the
// other even though both name the same chart.
Json recipientEnvelope()
{
    return {{"schemaVersion", "patient-care-team-v1"},
            {"invitationScope", "recipient"},
            {"receivingChart", {{"patientId", "patient-1"}, {"organizationId", "org-demo"}}}};
}

// The sharing permission takes its id from 900 + n, so member(6) has membership uuid(6) and
// permission uuid(906) and the two cannot be mistaken for each other. departedAt stays null
// whatever the status, so a departed entry without a departure time is among the input that must
// pass.
Json member(int n, const char *status = "active", bool self = false)
{
    return {{"membershipId", uuid(n)},
            {"membershipVersion", 1},
            {"membershipStatus", status},
            {"joinedAt", "2026-03-01T09:00:00.000Z"},
            {"departedAt", nullptr},
            {"practitionerId", "prac-" + std::to_string(n)},
            {"displayName", "Dr. Member " + std::to_string(n)},
            {"roleId", nullptr},
            {"specialtyCode", nullptr},
            {"specialtyDisplay", "Cardiology"},
            {"organizationName", nullptr},
            {"roleCurrent", true},
            {"ownSharing", {{"permissionId", uuid(900 + n)}, {"permissionVersion", 1}, {"status", "active"}}},
            {"isSelf", self}};
}

// An active team of the clinician's, with everything present that may be.
Json stateDocument()
{
    // Tests copy and edit this document, so it has to be valid as it stands; the "as served" case
    // checks exactly that. A key added to the decoder's required set must be added here as well,
    // or the cases meant to pass start to fail.
    Json document = chartEnvelope();
    document["patient"] = {{"displayName", "Ada Example"}, {"birthDate", "1961-04-12"}};
    // The identity, alias, membership and permission are each spread over an id key and a version
    // key, and the cases below require the two halves to be present or null together. The
    // membership is uuid(3), the same as the first roster entry, yet its version is 2 here and 1
    // there: the decoder is expected to accept that difference.
    document["state"] = {
        {"canBootstrap", false},
        {"identityId", uuid(1)},
        {"identityVersion", 3},
        {"aliasId", uuid(2)},
        {"aliasVersion", 1},
        {"membershipId", uuid(3)},
        {"membershipStatus", "active"},
        {"membershipVersion", 2},
        {"permissionId", uuid(4)},
        {"permissionStatus", "active"},
        {"permissionVersion", 1},
        {"canInvite", true},
        {"canAcceptInvitation", false},
        {"canLeave", true},
        {"canRejoin", false},
        {"canWithdrawOwnSharing", true},
        {"canIncludePracticeNotes", true},
        {"practiceBasis", {{"kind", "owner"}, {"id", uuid(5)}, {"version", 1}, {"expiresAt", nullptr}}}};
    // One entry is the clinician's own, one is another active member and one has departed. The
    // visible-roster checks need this mix, because the own entry must be the single one left after
    // the clinician departs.
    document["roster"] = Json::array({member(3, "active", true), member(6), member(7, "departed")});
    document["practiceSharing"] = {
        {"permission", ref(8)}, {"status", "active"}, {"basisCurrent", true}, {"canWithdraw", true}};
    document["invitationExpiresAt"] = "2026-04-01T09:00:00.000Z";
    return document;
}

// The status is pending and three fields hold null or demo text, so a page made of these also
// shows that expiresAt and recipientDisplayName may be null. Only the reference varies between
// entries.
Json invitation(int n, qint64 version = 1)
{
    return {{"invitation", ref(n, version)},
            {"status", "pending"},
            {"createdAt", "2026-03-01T09:00:00.000Z"},
            {"expiresAt", nullptr},
            {"inviterDisplayName", "Dr. Demo Clinician"},
            {"recipientDisplayName", nullptr},
            {"organizationName", "Northside Clinic"}};
}

Json pageDocument(Json envelope, int entries)
{
    Json document = std::move(envelope);
    // Set before the loop so that a page of zero entries would hold an empty list and not null.
    document["entries"] = Json::array();
    // Ids run from uuid(101) upwards and stay distinct, which the full page of 20 needs because a
    // repeated invitation is refused.
    for (int n = 1; n <= entries; ++n)
        document["entries"].push_back(invitation(100 + n));
    document["nextCursor"] = "o20";
    return document;
}

Json detailDocument()
{
    // The invitation is uuid(42) in version 2 and the alias is uuid(43) in version 1. The detail
    // test must ask for that same id and version to have the document accepted.
    Json document = recipientEnvelope();
    document["detail"] = {{"invitation", invitation(42, 2)},
                          {"patientDisplayName", "Hana Okoye"},
                          {"patientBirthDate", "1972-05-01"},
                          {"expectedCurrentChartAlias", ref(43)},
                          {"linkState", "currentChartNeedsConfirmation"},
                          {"canAccept", true}};
    return document;
}

Json searchDocument(int results)
{
    Json document = chartEnvelope();
    document["results"] = Json::array();
    for (int n = 1; n <= results; ++n) {
        // Each result carries one role inside an explicit array. The practitioner id ends in the
        // loop number, counted from 1, so the result at index 1 is prac-2.
        document["results"].push_back({{"practitionerId", "prac-" + std::to_string(n)},
                                       {"displayName", "Dr. Found " + std::to_string(n)},
                                       {"roles", Json::array({{{"roleId", "role-1"},
                                                               {"specialtyCode", "207Q00000X"},
                                                               {"specialtyDisplay", "Family Medicine"},
                                                               {"organizationName", nullptr}}})}});
    }
    return document;
}

// Runs a decode call and reports whether it went through. Only FormatException counts as a
// refusal; an exception of another kind passes on and fails the test, so a crash in parsing is not
// taken for a correct rejection.
bool accepted(const std::function<void()> &decode)
{
    try {
        decode();
        return true;
    } catch (const FormatException &refused) {
        // This check does not stop the helper: a refusal that carries a message still returns
        // false, but is recorded as a failure of the calling test. Decoders must therefore throw
        // without quoting the input.
        EXPECT_TRUE(refused.message().isEmpty()) << "a refusal tells nothing of the document";
        return false;
    }
}

struct Edit {
    const char *name;
    // Changes a fresh stateDocument() in place before it is decoded.
    std::function<void(Json &)> edit;
    // The expected verdict, compared with the result of the free function accepted(). The shared
    // name does no harm because the field is reached through the loop variable.
    bool accepted;
};

// A text of `units` UTF-16 code units.
std::string textOf(int units, const char *unit = "a")
{
    // The loop counts repetitions of `unit`, so the length equals `units` only for a one-unit
    // text. The four-byte UTF-8 emoji used below takes two UTF-16 units: 127 of them plus "a" make
    // 255 and pass, while 128 make 256 and fail. Both texts have 128 code points, so the pair
    // shows that the limit is not counted in code points.
    std::string text;
    for (int i = 0; i < units; ++i)
        text += unit;
    return text;
}

TEST(PatientCareTeamDecoders, TheStateDocumentIsAcceptedOnlyWhole)
{
    // Builds an edit that sets one key of the state object. The lambda keeps the key as a bare
    // pointer, which is fine for the string literals passed here but would dangle for a temporary
    // string. Value types matter: 1.0 is stored as a float and must be refused as a version
    // although it equals 1.
    const auto state = [](const char *key, Json value) {
        return [key, value](Json &document) { document["state"][key] = value; };
    };
    // The clinician's own entry counts towards the total, so the loop starts at 1 and roster(199)
    // adds 198 others, with ids from uuid(1001) to uuid(1198). They are distinct, which leaves the
    // size as the reason for refusing 200.
    const auto roster = [](int count) {
        return [count](Json &document) {
            document["roster"] = Json::array({member(3, "active", true)});
            for (int n = 1; n < count; ++n)
                document["roster"].push_back(member(1000 + n));
        };
    };
    // Leaves canRejoin alone, so the case that uses this has to set it. The first roster entry
    // also stays active, and the document is still expected to pass.
    const auto departed = [](Json &document) {
        document["state"]["membershipStatus"] = "departed";
        document["state"]["canInvite"] = false;
        document["state"]["canLeave"] = false;
    };
    // The cases come in pairs around a limit where there is one: 199 and 200 roster entries, 255
    // and 256 units, 2^53 - 1 and 2^53, 29 February in 2024 and in 2023. Unknown keys are refused
    // at each depth tried, even when their value is null, and a nullable key must still be
    // present. Instants need exactly three millisecond digits and a final Z; an offset of +00:00
    // is refused although it means the same time. For UUIDs, version digit 8 passes while 0 and 9
    // do not.
    const Edit edits[] = {
        {"as served", [](Json &) {}, true},
        {"another schema version", [](Json &d) { d["schemaVersion"] = "patient-care-team-v2"; }, false},
        {"another patient", [](Json &d) { d["patientId"] = "patient-2"; }, false},
        {"another organisation", [](Json &d) { d["organizationId"] = "org-other"; }, false},
        {"an extra key at the top", [](Json &d) { d["extra"] = nullptr; }, false},
        {"an extra key in the patient", [](Json &d) { d["patient"]["sex"] = "female"; }, false},
        {"an extra key in the state", state("canDance", false), false},
        {"an extra key in a roster entry", [](Json &d) { d["roster"][1]["email"] = nullptr; }, false},
        {"an extra key in its sharing", [](Json &d) { d["roster"][1]["ownSharing"]["x"] = 1; }, false},
        {"an extra key in the practice sharing", [](Json &d) { d["practiceSharing"]["x"] = 1; }, false},
        {"a null key left out", [](Json &d) { d["state"].erase("canBootstrap"); }, false},
        {"a nullable key left out", [](Json &d) { d["roster"][1].erase("departedAt"); }, false},
        {"an identity without an alias",
         [](Json &d) {
             // Both halves are cleared, so the alias is cleanly absent and the refusal comes from
             // the identity standing alone. Clearing one half would test the "half a reference"
             // rule instead.
             d["state"]["aliasId"] = nullptr;
             d["state"]["aliasVersion"] = nullptr;
         },
         false},
        {"half a reference", state("aliasVersion", nullptr), false},
        {"bootstrap beside an identity", state("canBootstrap", true), false},
        {"rejoin while active", state("canRejoin", true), false},
        {"rejoin after leaving",
         [&](Json &d) {
             // The helper is captured by reference, which holds because the table is used only
             // inside this test. The departed status has to go with canRejoin: the case before
             // this one shows the flag refused while the membership is active.
             departed(d);
             d["state"]["canRejoin"] = true;
         },
         true},
        {"a pending membership", state("membershipStatus", "pending"), false},
        {"a pending roster entry", [](Json &d) { d["roster"][1]["membershipStatus"] = "pending"; }, false},
        {"a membership without a status", state("membershipStatus", nullptr), false},
        {"a permission status without the permission",
         [](Json &d) {
             // permissionStatus stays "active" with no permission to describe, which must be
             // refused. A roster entry's ownSharing is treated differently, as a later case shows.
             d["state"]["permissionId"] = nullptr;
             d["state"]["permissionVersion"] = nullptr;
         },
         false},
        {"a revoked permission", state("permissionStatus", "revoked"), true},
        {"a flag as a number", state("canInvite", 1), false},
        {"a flag as text", state("canInvite", "true"), false},
        {"a flag as null", state("canInvite", nullptr), false},
        {"199 roster entries", roster(199), true},
        {"200 roster entries", roster(200), false},
        {"version 2^53 - 1", state("identityVersion", kMaxVersion), true},
        {"version 2^53", state("identityVersion", kMaxVersion + 1), false},
        {"version 0", state("identityVersion", 0), false},
        {"version 1.0", state("identityVersion", 1.0), false},
        {"version as text", state("identityVersion", "1"), false},
        {"UUID version digit 8", state("identityId", "0c7e0001-0000-8000-8000-000000000001"), true},
        {"UUID version digit 0", state("identityId", "0c7e0001-0000-0000-8000-000000000001"), false},
        {"UUID version digit 9", state("identityId", "0c7e0001-0000-9000-8000-000000000001"), false},
        {"UUID variant c", state("identityId", "0c7e0001-0000-4000-c000-000000000001"), false},
        {"UUID without hyphens", state("identityId", "0c7e00010000400080000000000000001"), false},
        {"a basis of another kind", [](Json &d) { d["state"]["practiceBasis"]["kind"] = "friend"; }, false},
        {"a basis with a version 1.0", [](Json &d) { d["state"]["practiceBasis"]["version"] = 1.0; }, false},
        {"practice sharing pending", [](Json &d) { d["practiceSharing"]["status"] = "pending"; }, false},
        {"no practice sharing", [](Json &d) { d["practiceSharing"] = nullptr; }, true},
        {"a name of 255 units", [](Json &d) { d["patient"]["displayName"] = textOf(255); }, true},
        {"a name of 256 units", [](Json &d) { d["patient"]["displayName"] = textOf(256); }, false},
        {"127 surrogate pairs and one more",
         [](Json &d) { d["patient"]["displayName"] = textOf(127, "\xF0\x9F\x98\x80") + "a"; }, true},
        {"128 surrogate pairs",
         [](Json &d) { d["patient"]["displayName"] = textOf(128, "\xF0\x9F\x98\x80"); }, false},
        {"an empty name", [](Json &d) { d["patient"]["displayName"] = ""; }, false},
        {"a name with a tab", [](Json &d) { d["patient"]["displayName"] = "Ada\tExample"; }, false},
        {"a name with DEL", [](Json &d) { d["patient"]["displayName"] = "Ada\x7F"; }, false},
        {"a practitioner id of 101", [](Json &d) { d["roster"][1]["practitionerId"] = textOf(101); }, false},
        {"a role id of 37", [](Json &d) { d["roster"][1]["roleId"] = textOf(37); }, false},
        {"a born date of a leap year", [](Json &d) { d["patient"]["birthDate"] = "2024-02-29"; }, true},
        {"a born date that never was", [](Json &d) { d["patient"]["birthDate"] = "2023-02-29"; }, false},
        {"a born date unpadded", [](Json &d) { d["patient"]["birthDate"] = "1961-4-12"; }, false},
        {"no born date", [](Json &d) { d["patient"]["birthDate"] = nullptr; }, true},
        {"an instant without milliseconds",
         [](Json &d) { d["invitationExpiresAt"] = "2024-01-01T00:00:00Z"; }, false},
        {"an instant of a day that never was",
         [](Json &d) { d["invitationExpiresAt"] = "2024-02-30T00:00:00.000Z"; }, false},
        {"an instant with an offset",
         [](Json &d) { d["invitationExpiresAt"] = "2024-01-01T00:00:00.000+00:00"; }, false},
        {"no invitation expiry", [](Json &d) { d["invitationExpiresAt"] = nullptr; }, false},
        {"a roster instant without milliseconds",
         [](Json &d) { d["roster"][1]["joinedAt"] = "2024-01-01T00:00:00Z"; }, false},
        {"no sharing permission, any status",
         [](Json &d) {
             // With both the id and the version null, the status is not examined, so even the
             // number 7 passes. Once a permission is present, an unknown status such as "gone" is
             // refused.
             d["roster"][1]["ownSharing"] = {
                 {"permissionId", nullptr}, {"permissionVersion", nullptr}, {"status", 7}};
         },
         true},
        {"a sharing permission of another status",
         [](Json &d) { d["roster"][1]["ownSharing"]["status"] = "gone"; }, false},
        {"a roster that is no list", [](Json &d) { d["roster"] = Json::object(); }, false},
    };
    for (const Edit &c : edits) {
        SCOPED_TRACE(c.name);
        // Built anew for each case so that edits do not pile up from one to the next.
        Json document = stateDocument();
        c.edit(document);
        EXPECT_EQ(accepted([&] { decodePatientCareTeamState(document, kPatient, kOrg); }), c.accepted);
    }

    // A chart without a team: no identity, so nothing of a membership either.
    Json fresh = stateDocument();
    // Statuses are cleared along with the ids and versions, since a status without its reference
    // is refused. The roster, the practice basis and the remaining flags keep their values, so
    // accepting this document also shows that they are not tied to having an identity.
    for (const char *key :
         {"identityId", "identityVersion", "aliasId", "aliasVersion", "membershipId", "membershipStatus",
          "membershipVersion", "permissionId", "permissionStatus", "permissionVersion"})
        fresh["state"][key] = nullptr;
    fresh["state"]["canBootstrap"] = true;
    EXPECT_TRUE(accepted([&] { decodePatientCareTeamState(fresh, kPatient, kOrg); }));
    Json rejoinWithoutTeam = fresh;
    // Rejoining needs a departed membership, and here there is none.
    rejoinWithoutTeam["state"]["canRejoin"] = true;
    EXPECT_FALSE(accepted([&] { decodePatientCareTeamState(rejoinWithoutTeam, kPatient, kOrg); }));
    Json memberWithoutTeam = fresh;
    // The membership is complete in itself, with id, version and status, so what is left to refuse
    // is that it has no identity to belong to.
    memberWithoutTeam["state"]["membershipId"] = uuid(3);
    memberWithoutTeam["state"]["membershipVersion"] = 1;
    memberWithoutTeam["state"]["membershipStatus"] = "active";
    EXPECT_FALSE(accepted([&] { decodePatientCareTeamState(memberWithoutTeam, kPatient, kOrg); }));
}

TEST(PatientCareTeamDecoders, TheStateBecomesThePresentation)
{
    Json document = stateDocument();
    // Upper-case hex is accepted on input and lowered during decoding, so ids can later be
    // compared as plain strings.
    document["state"]["identityId"] = "0C7E0001-0000-4000-8000-00000000000A";
    // The milliseconds are 013 so that a parser dropping the leading zero's weight, and reading
    // 130, would be caught by the comparison with 13 below.
    document["state"]["practiceBasis"]["expiresAt"] = "2026-05-01T10:11:12.013Z";
    const PatientCareTeamTabPresentation presentation = decodePatientCareTeamState(document, kPatient, kOrg);

    EXPECT_EQ(presentation.patientDisplayName, QStringLiteral("Ada Example"));
    EXPECT_EQ(presentation.patientBirthDate, QDate(1961, 4, 12));
    // ASSERT stops the test here if the value is absent, before the optional is dereferenced on
    // the next line. The same holds for the membership, basis and practice sharing below.
    ASSERT_TRUE(presentation.identity);
    EXPECT_EQ(presentation.identity->id, QStringLiteral("0c7e0001-0000-4000-8000-00000000000a"))
        << "held in lower case";
    EXPECT_EQ(presentation.identity->version, 3);
    ASSERT_TRUE(presentation.membership);
    EXPECT_EQ(presentation.membership->ref, (PatientCareTeamVersionedId{QString::fromStdString(uuid(3)), 2}));
    EXPECT_EQ(presentation.membership->status, PatientCareTeamMembershipStatus::active);
    EXPECT_EQ(presentation.ownSharing.status, PatientCareTeamPermissionStatus::active);
    ASSERT_TRUE(presentation.practiceBasis);
    EXPECT_EQ(presentation.practiceBasis->expiresAt,
              QDateTime(QDate(2026, 5, 1), QTime(10, 11, 12, 13), Qt::UTC));
    ASSERT_TRUE(presentation.practiceSharing);
    EXPECT_EQ(presentation.practiceSharing->permission.id, QString::fromStdString(uuid(8)));
    EXPECT_EQ(presentation.invitationExpiresAt, QDateTime(QDate(2026, 4, 1), QTime(9, 0), Qt::UTC));
    EXPECT_EQ(presentation.roster.size(), 3);
    // The state document has no invitation pages. The decoder must still give both pages their
    // direction and leave them empty, to be filled from page documents.
    EXPECT_EQ(presentation.sentPage.direction, PatientCareTeamInvitationDirection::sent);
    EXPECT_EQ(presentation.receivedPage.direction, PatientCareTeamInvitationDirection::received);
    EXPECT_TRUE(presentation.sentPage.entries.isEmpty() && !presentation.sentPage.nextCursor);
    EXPECT_EQ(presentation.visibleRoster(), presentation.roster) << "a member sees the whole team";

    // A clinician who left sees only their own entries.
    document["state"]["membershipStatus"] = "departed";
    // Only the state object is changed, and the own roster entry still says active. What
    // visibleRoster() shows therefore follows the decoded membership status and not the status in
    // the entry. canInvite and canLeave also stay true, which the decoder accepts beside a
    // departed membership.
    document["state"]["canRejoin"] = true;
    const PatientCareTeamTabPresentation left = decodePatientCareTeamState(document, kPatient, kOrg);
    ASSERT_EQ(left.visibleRoster().size(), 1);
    EXPECT_TRUE(left.visibleRoster().first().isSelf);
    EXPECT_EQ(left.roster.size(), 3) << "the roster itself keeps every entry";
}

TEST(PatientCareTeamDecoders, PagesAreBoundToTheirDirectionsEnvelope)
{
    // The direction passed to the decoder decides which envelope it demands. These two helpers
    // differ only in that argument, so feeding one document to both shows the binding.
    const auto sent = [](Json document) {
        return accepted([&] {
            decodePatientCareTeamInvitationPage(PatientCareTeamInvitationDirection::sent, document, kPatient,
                                                kOrg);
        });
    };
    const auto received = [](Json document) {
        return accepted([&] {
            decodePatientCareTeamInvitationPage(PatientCareTeamInvitationDirection::received, document,
                                                kPatient, kOrg);
        });
    };
    const auto withCursor = [](Json cursor) {
        Json document = pageDocument(chartEnvelope(), 1);
        document["nextCursor"] = std::move(cursor);
        return document;
    };
    EXPECT_TRUE(sent(pageDocument(chartEnvelope(), 20)));
    EXPECT_FALSE(sent(pageDocument(chartEnvelope(), 21)));
    // 1599 letters and an underscore make 1600 characters, the longest cursor tried that passes;
    // 1601 is refused. An empty cursor is refused too, so null is the way to say that there is no
    // next page.
    EXPECT_TRUE(sent(withCursor(textOf(1599) + "_")));
    EXPECT_FALSE(sent(withCursor(textOf(1601))));
    EXPECT_FALSE(sent(withCursor("")));
    EXPECT_FALSE(sent(withCursor("o.20")));
    EXPECT_TRUE(sent(withCursor(nullptr)));
    Json twice = pageDocument(chartEnvelope(), 2);
    // The second entry takes the id of the first, uuid(101), but version 2. Refusing it shows that
    // duplicates are found by id alone, without regard to the version.
    twice["entries"][1]["invitation"] = ref(101, 2);
    EXPECT_FALSE(sent(twice)) << "one invitation in two versions";
    Json unknownStatus = pageDocument(chartEnvelope(), 1);
    unknownStatus["entries"][0]["status"] = "withdrawn";
    EXPECT_FALSE(sent(unknownStatus));

    EXPECT_TRUE(received(pageDocument(recipientEnvelope(), 3)));
    EXPECT_FALSE(received(pageDocument(chartEnvelope(), 3))) << "a received page in the chart envelope";
    EXPECT_FALSE(sent(pageDocument(recipientEnvelope(), 3))) << "a sent page in the recipient envelope";
    Json elsewhere = pageDocument(recipientEnvelope(), 1);
    // The nested organisation must match the requested one just as the flat one does in the chart
    // envelope.
    elsewhere["receivingChart"]["organizationId"] = "org-other";
    EXPECT_FALSE(received(elsewhere));
    Json scope = pageDocument(recipientEnvelope(), 1);
    scope["invitationScope"] = "sender";
    EXPECT_FALSE(received(scope));
    Json extra = pageDocument(recipientEnvelope(), 1);
    // The rule against unknown keys reaches into receivingChart, even for a null value.
    extra["receivingChart"]["encounterId"] = nullptr;
    EXPECT_FALSE(received(extra));

    const PatientCareTeamInvitationPage page = decodePatientCareTeamInvitationPage(
        PatientCareTeamInvitationDirection::received, pageDocument(recipientEnvelope(), 2), kPatient, kOrg);
    EXPECT_EQ(page.direction, PatientCareTeamInvitationDirection::received);
    ASSERT_EQ(page.entries.size(), 2);
    EXPECT_EQ(page.entries[0].status, PatientCareTeamInvitationStatus::pending);
    EXPECT_EQ(page.entries[0].inviterDisplayName, QStringLiteral("Dr. Demo Clinician"));
    EXPECT_FALSE(page.entries[0].recipientDisplayName);
    EXPECT_EQ(page.nextCursor, QStringLiteral("o20"));
}

TEST(PatientCareTeamDecoders, ADetailMustBeTheInvitationAsked)
{
    // Must name the same id and version as detailDocument(), because the decoder compares both
    // with the invitation in the answer.
    const PatientCareTeamVersionedId asked{QString::fromStdString(uuid(42)), 2};
    const PatientCareTeamReceivedInvitation detail =
        decodePatientCareTeamReceivedDetail(detailDocument(), asked, kPatient, kOrg);
    EXPECT_EQ(detail.invitation.ref, asked);
    EXPECT_EQ(detail.linkState, PatientCareTeamPatientLinkState::currentChartNeedsConfirmation);
    EXPECT_EQ(detail.patientBirthDate, QDate(1972, 5, 1));
    EXPECT_EQ(detail.expectedCurrentChartAlias,
              (PatientCareTeamVersionedId{QString::fromStdString(uuid(43)), 1}));
    EXPECT_TRUE(detail.canAccept);

    const struct {
        const char *name;
        // What the caller claims to have asked for. The first two cases change only this and leave
        // the document valid, so they test the comparison and not the parsing.
        PatientCareTeamVersionedId asked;
        std::function<void(Json &)> edit;
    } refused[] = {
        {"another version", {asked.id, 3}, [](Json &) {}},
        {"another invitation", {QString::fromStdString(uuid(41)), 2}, [](Json &) {}},
        {"a link state of another name", asked, [](Json &d) { d["detail"]["linkState"] = "linked"; }},
        {"the chart envelope", asked,
         [](Json &d) {
             // Moves the untouched detail into the flat envelope, which leaves the envelope as the
             // only thing to object to.
             Json chart = chartEnvelope();
             chart["detail"] = d["detail"];
             d = chart;
         }},
        {"an extra key in the detail", asked, [](Json &d) { d["detail"]["note"] = nullptr; }},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        Json document = detailDocument();
        c.edit(document);
        EXPECT_FALSE(
            accepted([&] { decodePatientCareTeamReceivedDetail(document, c.asked, kPatient, kOrg); }));
    }
    // The alias may be null, here with a conflict that cannot be accepted. The call is made
    // outside accepted(), so a refusal would fail the test instead of passing for an absent alias.
    Json conflict = detailDocument();
    conflict["detail"]["expectedCurrentChartAlias"] = nullptr;
    conflict["detail"]["linkState"] = "conflict";
    conflict["detail"]["canAccept"] = false;
    EXPECT_FALSE(
        decodePatientCareTeamReceivedDetail(conflict, asked, kPatient, kOrg).expectedCurrentChartAlias);
}

TEST(PatientCareTeamDecoders, SearchResultsAndMutationAnswers)
{
    const auto search = [](const Json &document) {
        return accepted([&] { decodePatientCareTeamSearch(document, kPatient, kOrg); });
    };
    EXPECT_TRUE(search(searchDocument(20)));
    EXPECT_FALSE(search(searchDocument(21)));
    Json manyRoles = searchDocument(1);
    // Together with the role already there this makes 51 equal roles, so neither their number nor
    // their repetition may lead to a refusal, unlike the 20 allowed for results.
    for (int n = 0; n < 50; ++n)
        manyRoles["results"][0]["roles"].push_back(manyRoles["results"][0]["roles"][0]);
    EXPECT_TRUE(search(manyRoles)) << "roles have no bound";
    Json longId = searchDocument(1);
    longId["results"][0]["practitionerId"] = textOf(100);
    EXPECT_TRUE(search(longId));
    longId["results"][0]["practitionerId"] = textOf(101);
    EXPECT_FALSE(search(longId));
    Json roleExtra = searchDocument(1);
    roleExtra["results"][0]["roles"][0]["x"] = 1;
    EXPECT_FALSE(search(roleExtra));
    const QList<PatientCareTeamClinicianSearchResult> found =
        decodePatientCareTeamSearch(searchDocument(2), kPatient, kOrg);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[1].practitionerId, QStringLiteral("prac-2"));
    ASSERT_EQ(found[1].roles.size(), 1);
    EXPECT_EQ(found[1].roles[0].specialtyDisplay, QStringLiteral("Family Medicine"));

    // Adds the two answer keys to whichever envelope is given. `completed` is taken as Json so
    // that a case can pass the text "true", which must not count as the boolean.
    const auto answer = [](Json envelope, Json action, Json completed) {
        envelope["action"] = std::move(action);
        envelope["completed"] = std::move(completed);
        return envelope;
    };
    const struct {
        const char *name;
        Json document;
        const char *action;
        // The envelope the caller expects, which may differ from the one the document was built
        // with; the two mismatch cases rely on that. The action is likewise an expectation: the
        // names must match exactly, so "withdraw-practice" does not answer for "withdrawPractice",
        // and a completed value of false is refused.
        PatientCareTeamEnvelope envelope;
        bool accepted;
    } mutations[] = {
        {"an accept", answer(chartEnvelope(), "accept", true), "accept", PatientCareTeamEnvelope::chart,
         true},
        {"a decline", answer(recipientEnvelope(), "decline", true), "decline",
         PatientCareTeamEnvelope::recipient, true},
        {"a decline in the chart envelope", answer(chartEnvelope(), "decline", true), "decline",
         PatientCareTeamEnvelope::recipient, false},
        {"an accept in the recipient envelope", answer(recipientEnvelope(), "accept", true), "accept",
         PatientCareTeamEnvelope::chart, false},
        {"not completed", answer(chartEnvelope(), "leave", false), "leave", PatientCareTeamEnvelope::chart,
         false},
        {"completed as text", answer(chartEnvelope(), "leave", "true"), "leave",
         PatientCareTeamEnvelope::chart, false},
        {"another action", answer(chartEnvelope(), "rejoin", true), "leave", PatientCareTeamEnvelope::chart,
         false},
        {"the segment for the action", answer(chartEnvelope(), "withdraw-practice", true), "withdrawPractice",
         PatientCareTeamEnvelope::chart, false},
    };
    for (const auto &c : mutations) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(accepted([&] {
                      decodePatientCareTeamMutation(c.document, QString::fromLatin1(c.action), c.envelope,
                                                    kPatient, kOrg);
                  }),
                  c.accepted);
    }
}

TEST(PatientCareTeamDecoders, RequestBodiesKeepTheServersKeyOrder)
{
    // Given in upper case while id1 below is lower case, so the body builders must lower ids
    // themselves. Caller-made structs have not passed through a decoder that would have done it.
    const PatientCareTeamVersionedId identity{QStringLiteral("0C7E0001-0000-4000-8000-000000000001"), 3};
    const PatientCareTeamVersionedId membership{QString::fromStdString(uuid(2)), 2};
    const PatientCareTeamVersionedId other{QString::fromStdString(uuid(9)), 5};
    // Five milliseconds must be written as .005Z, padded to three digits, which is the form the
    // decoders require of instants.
    const QDateTime expires(QDate(2026, 4, 1), QTime(9, 0, 0, 5), Qt::UTC);
    PatientCareTeamInviteRequest invite{identity,
                                        membership,
                                        {QStringLiteral("prac-7"), QStringLiteral("Dr. Seven"), {}},
                                        expires,
                                        true,
                                        PatientCareTeamPracticeBasis{QStringLiteral("delegation"),
                                                                     QString::fromStdString(uuid(5)), 4,
                                                                     std::nullopt}};
    // Copied before the changes so that `invite` keeps its basis for the other case. With the
    // basis reset the body must still contain "practiceBasis":null, since the key is not left out.
    PatientCareTeamInviteRequest plainInvite = invite;
    plainInvite.includePracticeNotes = false;
    plainInvite.practiceBasis.reset();
    const std::string id1 = "\"0c7e0001-0000-4000-8000-000000000001\"";
    const std::string schema = "{\"schemaVersion\":\"patient-care-team-v1\"";
    // Leave and rejoin expect identical bodies, so the body alone does not tell which action is
    // meant. Decline is built from the same three values as accept but sends only the invitation,
    // dropping the alias and the confirmation. The recipient's display name is not sent in an
    // invite either.
    const struct {
        const char *name;
        Json body;
        std::string expected;
    } cases[] = {
        {"start", patientCareTeamStartBody(), schema + ",\"consentOwnSignedNotes\":true}"},
        {"invite", patientCareTeamInviteBody(invite),
         schema + ",\"identity\":{\"id\":" + id1 + ",\"version\":3},\"membership\":{\"id\":\"" + uuid(2)
             + "\",\"version\":2},\"recipientPractitionerId\":\"prac-7\",\"expiresAt\":\"2026-04-01T09:00:00."
               "005Z\","
               "\"includePracticeNotes\":true,\"practiceBasis\":{\"kind\":\"delegation\",\"id\":\""
             + uuid(5) + "\",\"version\":4,\"expiresAt\":null}}"},
        {"invite without practice notes", patientCareTeamInviteBody(plainInvite),
         schema + ",\"identity\":{\"id\":" + id1 + ",\"version\":3},\"membership\":{\"id\":\"" + uuid(2)
             + "\",\"version\":2},\"recipientPractitionerId\":\"prac-7\",\"expiresAt\":\"2026-04-01T09:00:00."
               "005Z\","
               "\"includePracticeNotes\":false,\"practiceBasis\":null}"},
        {"cancel", patientCareTeamCancelBody({identity, membership, other}),
         schema + ",\"identity\":{\"id\":" + id1 + ",\"version\":3},\"membership\":{\"id\":\"" + uuid(2)
             + "\",\"version\":2},\"invitation\":{\"id\":\"" + uuid(9) + "\",\"version\":5}}"},
        {"accept", patientCareTeamAcceptBody({other, membership, true}),
         schema + ",\"invitation\":{\"id\":\"" + uuid(9)
             + "\",\"version\":5},\"expectedCurrentChartAlias\":{\"id\":\"" + uuid(2)
             + "\",\"version\":2},\"confirmCurrentChart\":true,\"consentOwnSignedNotes\":true}"},
        {"accept without an alias", patientCareTeamAcceptBody({other, std::nullopt, false}),
         schema + ",\"invitation\":{\"id\":\"" + uuid(9)
             + "\",\"version\":5},\"expectedCurrentChartAlias\":null,\"confirmCurrentChart\":false,"
               "\"consentOwnSignedNotes\":true}"},
        {"decline", patientCareTeamDeclineBody({other, membership, false}),
         schema + ",\"invitation\":{\"id\":\"" + uuid(9) + "\",\"version\":5}}"},
        {"leave", patientCareTeamLeaveBody({identity, membership}),
         schema + ",\"identity\":{\"id\":" + id1 + ",\"version\":3},\"membership\":{\"id\":\"" + uuid(2)
             + "\",\"version\":2}}"},
        {"rejoin", patientCareTeamRejoinBody({identity, membership}),
         schema + ",\"identity\":{\"id\":" + id1 + ",\"version\":3},\"membership\":{\"id\":\"" + uuid(2)
             + "\",\"version\":2}}"},
        {"withdraw practice", patientCareTeamWithdrawPracticeBody({identity, other}),
         schema + ",\"identity\":{\"id\":" + id1 + ",\"version\":3},\"permission\":{\"id\":\"" + uuid(9)
             + "\",\"version\":5}}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // dump() without arguments writes no spaces or line breaks and follows insertion order, so
        // reordering the assignments in a body builder fails here even if the content is the same.
        EXPECT_EQ(c.body.dump(), c.expected);
    }
}

TEST(PatientCareTeamDecoders, EnumerationsAreMatchedByName)
{
    // The text form carries the type name before the value, while the parser below takes the bare
    // value name. The two are not inverses, so this text cannot be fed back to the parser.
    EXPECT_EQ(patientCareTeamText(PatientCareTeamInvitationDirection::sent),
              QStringLiteral("PatientCareTeamInvitationDirection.sent"));
    EXPECT_EQ(patientCareTeamText(PatientCareTeamPatientLinkState::currentChartNeedsConfirmation),
              QStringLiteral("PatientCareTeamPatientLinkState.currentChartNeedsConfirmation"));
    EXPECT_EQ(parsePatientCareTeamInvitationStatus(u"cancelled"), PatientCareTeamInvitationStatus::cancelled);
    // Matching respects case and does not accept a number in place of a name; both give an empty
    // result and not an exception.
    EXPECT_FALSE(parsePatientCareTeamInvitationStatus(u"Cancelled"));
    EXPECT_FALSE(parsePatientCareTeamInvitationStatus(u"1"));
}

} // namespace
} // namespace np::test
