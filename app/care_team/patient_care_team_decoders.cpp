/*
 * Turns the server's care-team JSON into the app's types and builds the JSON bodies of the
 * requests. Decoding is all or nothing: a decode function runs inside decoding(), has envelope()
 * check the exact keys, the schema version and the chart asked about, then reads the fields
 * through small checkers, and the first breach throws a FormatException without text. Fields the
 * result does not keep are mostly checked as well. exactObject or envelope must come before at(),
 * which takes the presence of a key for granted. The request bodies start from body() and write
 * ids in lower case, the form in which decoded ids are held.
 */
#include "app/care_team/patient_care_team_decoders.h"

#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"

#include <QSet>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using Keys = std::initializer_list<std::string_view>;

// The text and id limits count UTF-16 units, the cursor limit counts ASCII characters, and the
// roster, page and search limits count entries. A value equal to its limit still passes.
constexpr qsizetype kTextLimit = 255;
constexpr qsizetype kPractitionerIdLimit = 100;
constexpr qsizetype kRoleIdLimit = 36;
constexpr qsizetype kUuidLength = 36;
constexpr qsizetype kCursorLimit = 1600;
constexpr qsizetype kRosterLimit = 199;
constexpr qsizetype kPageLimit = 20;
constexpr qsizetype kSearchLimit = 20;
// 9007199254740991, the largest integer up to which a double holds every whole number exactly, so
// a version survives readers that keep numbers as doubles.
constexpr qint64 kMaxVersion = (qint64(1) << 53) - 1;

// A refused document says nothing about why: the message could otherwise
// carry a piece of it (patient data) into a log or onto a screen.
[[noreturn]] void refuse()
{
    throw FormatException(QString());
}

void check(bool condition)
{
    if (!condition)
        refuse();
}

// Exactly these keys, none missing and none extra. The bounded reader has
// already refused an object that repeats a key, so the count settles it.
const Json &exactObject(const Json &value, Keys keys)
{
    check(value.is_object() && value.size() == keys.size());
    for (const std::string_view key : keys)
        check(value.contains(key));
    return value;
}

// Looks the key up without testing that it was found; a missing key would dereference the end
// iterator. The object must have passed exactObject or envelope with this key in its list.
const Json &at(const Json &object, std::string_view key)
{
    return object.find(key).value();
}

// Text of 1 to `limit` UTF-16 code units without C0 controls or DEL,
// measured on the UTF-8 the reader validated, so long texts that are only
// checked are never copied.
const std::string &checkedText(const Json &value, qsizetype limit)
{
    check(value.is_string());
    const std::string &text = value.get_ref<const std::string &>();
    qsizetype units = 0;
    // The first byte of a character is counted and its continuation bytes are not. "é" is C3 A9
    // and counts 1; an emoji such as F0 9F 98 80 counts 2, the length QString would give it.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        check(byte >= 0x20 && byte != 0x7F);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1; // a four-byte sequence is a surrogate pair
    }
    // An empty string is refused, so a field without a value has to be written as null, and only
    // where null is allowed.
    check(units >= 1 && units <= limit);
    return text;
}

QString text(const Json &value, qsizetype limit = kTextLimit)
{
    return QString::fromStdString(checkedText(value, limit));
}

// Null becomes an empty optional. A value of another type, or an empty string, refuses the
// document and is not taken as absent.
std::optional<QString> optionalText(const Json &value, qsizetype limit = kTextLimit)
{
    if (value.is_null())
        return std::nullopt;
    return text(value, limit);
}

// For fields whose text is not kept: the same rule as optionalText, without building a QString.
void checkOptionalText(const Json &value, qsizetype limit = kTextLimit)
{
    if (!value.is_null())
        checkedText(value, limit);
}

// Takes a JSON boolean alone; 0, 1 and "true" are refused.
bool flag(const Json &value)
{
    check(value.is_boolean());
    return value.get<bool>();
}

// Written as plain ranges, so a byte above 0x7F, negative where char is signed, simply matches
// none of them.
bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A UUID of versions 1 to 8 and the RFC variant, in any letter case; held in
// lower case.
QString uuid(const Json &value)
{
    check(value.is_string());
    const std::string &id = value.get_ref<const std::string &>();
    // The length comes first, so that the fixed positions read below exist.
    check(qsizetype(id.size()) == kUuidLength);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23)
            check(id[i] == '-');
        else
            check(isHex(id[i]));
    }
    // Position 14 holds the version digit and position 19 the variant. In
    // 123e4567-e89b-42d3-a456-426614174000 they are 4 and a, which pass; the UUID made of zeros
    // fails at position 14.
    check(id[14] >= '1' && id[14] <= '8');
    const char variant = id[19];
    check(variant == '8' || variant == '9' || variant == 'a' || variant == 'b' || variant == 'A'
          || variant == 'B');
    // One letter case lets ids be compared as plain strings, as the duplicate test of a page and
    // the match with a requested invitation do.
    return QString::fromLatin1(id.data(), kUuidLength).toLower();
}

// A JSON integer; 1.0 is a number, not an integer.
qint64 version(const Json &value)
{
    // The JSON parser stores integers without a minus sign as unsigned, so valid versions from the
    // wire come this way. The range is checked before the cast, since a number of 2^63 or more
    // would not fit a qint64.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        check(number >= 1 && number <= std::uint64_t(kMaxVersion));
        return qint64(number);
    }
    // Negative integers from the wire arrive here and fail the lower bound, while fractions and
    // other types fail this check. Versions start at 1, so 0 is refused in both branches.
    check(value.is_number_integer());
    const auto number = value.get<std::int64_t>();
    check(number >= 1 && number <= kMaxVersion);
    return number;
}

// Both parts are required: a null id fails in uuid and a null number fails in version.
PatientCareTeamVersionedId versionedId(const Json &id, const Json &number)
{
    return {uuid(id), version(number)};
}

PatientCareTeamVersionedId reference(const Json &value)
{
    exactObject(value, {"id", "version"});
    return versionedId(at(value, "id"), at(value, "version"));
}

std::optional<PatientCareTeamVersionedId> optionalReference(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    return reference(value);
}

// An id key and a version key of one object: both null, or a reference.
std::optional<PatientCareTeamVersionedId> splitReference(const Json &object, std::string_view idKey,
                                                         std::string_view versionKey)
{
    const Json &id = at(object, idKey);
    const Json &number = at(object, versionKey);
    // With just one of the two null, control passes on to versionedId, which refuses the null
    // part. A half-written reference is thus an error and not an absent one.
    if (id.is_null() && number.is_null())
        return std::nullopt;
    return versionedId(id, number);
}

// The result is in UTC whatever the machine's time zone. parsePatientCareTeamInstant runs through
// here as well, so both ways in follow one rule.
QDateTime instant(const Json &value)
{
    check(value.is_string());
    const std::string &written = value.get_ref<const std::string &>();
    // Only the one form that prints back unchanged: milliseconds, "Z", a day
    // that exists. The proleptic calendar here has no year 0.
    const std::optional<qint64> millis = canonicalInstantMillis(written);
    check(millis.has_value() && written.compare(0, 4, "0000") != 0);
    return QDateTime::fromMSecsSinceEpoch(*millis, Qt::UTC);
}

std::optional<QDateTime> optionalInstant(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    return instant(value);
}

// Null is passed on as no date. A text that is not a real day refuses the whole document; it does
// not merely drop the date.
std::optional<QDate> birthDate(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    check(value.is_string());
    const std::optional<QDate> date =
        parsePatientCareTeamBirthDate(QString::fromStdString(value.get<std::string>()));
    check(date.has_value());
    return date;
}

// These are the characters of base64url without padding, which need no escaping in a URL; "+", "/"
// and "=" are refused. The cursor is not decoded, only checked and passed on.
bool isCursorText(std::string_view text)
{
    if (text.empty() || qsizetype(text.size()) > kCursorLimit)
        return false;
    for (const char c : text) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                             || c == '_' || c == '-';
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<QString> cursor(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    check(value.is_string());
    const std::string &written = value.get_ref<const std::string &>();
    check(isCursorText(written));
    // The check has left ASCII alone, so the Latin-1 conversion is exact.
    return QString::fromLatin1(written.data(), qsizetype(written.size()));
}

void equalText(const Json &value, std::string_view expected)
{
    check(value.is_string() && value.get_ref<const std::string &>() == expected);
}

// An exact comparison, letter case included, unlike ids read through uuid(). The caller must pass
// the id as the server writes it.
void equalId(const Json &value, const QString &expected)
{
    check(value.is_string() && QString::fromStdString(value.get_ref<const std::string &>()) == expected);
}

// Turns a word into an enum value through the given parse function. An unknown word refuses the
// document, with no fallback value. The view handed to parse looks into a temporary string that
// ends with the call, so parse must not keep it.
template<typename E>
E member(const Json &value, std::optional<E> (*parse)(QStringView))
{
    check(value.is_string());
    const std::optional<E> parsed = parse(QString::fromStdString(value.get_ref<const std::string &>()));
    check(parsed.has_value());
    return *parsed;
}

// The server never hands out a pending membership: only active or departed.
PatientCareTeamMembershipStatus membershipStatus(const Json &value)
{
    const auto status = member(value, parsePatientCareTeamMembershipStatus);
    check(status != PatientCareTeamMembershipStatus::pending);
    return status;
}

PatientCareTeamPermissionStatus permissionStatus(const Json &value)
{
    return member(value, parsePatientCareTeamPermissionStatus);
}

// The envelope keys joined with the document's own.
std::vector<std::string_view> withEnvelope(PatientCareTeamEnvelope envelope, Keys own)
{
    std::vector<std::string_view> keys;
    // Three, because either kind adds two keys to schemaVersion. A chart document with the own key
    // "results" must therefore have exactly four keys: schemaVersion, patientId, organizationId
    // and results.
    keys.reserve(own.size() + 3);
    keys.push_back("schemaVersion");
    if (envelope == PatientCareTeamEnvelope::chart) {
        keys.push_back("patientId");
        keys.push_back("organizationId");
    } else {
        keys.push_back("invitationScope");
        keys.push_back("receivingChart");
    }
    keys.insert(keys.end(), own.begin(), own.end());
    return keys;
}

// The document's keys are exactly the envelope's and `own`, and it answers
// for the chart the caller asked about.
const Json &envelope(const Json &document, PatientCareTeamEnvelope kind, Keys own, const QString &patientId,
                     const QString &organizationId)
{
    // The key list is put together at run time and cannot be passed to exactObject, which takes an
    // initializer list, so the same test is made here on the vector.
    const std::vector<std::string_view> keys = withEnvelope(kind, own);
    check(document.is_object() && document.size() == keys.size());
    for (const std::string_view key : keys)
        check(document.contains(key));
    equalText(at(document, "schemaVersion"), kPatientCareTeamSchemaVersion);
    // A chart document names the chart at its top level, a recipient document inside
    // receivingChart. Either way an answer about another patient or organization is refused and
    // cannot be shown under the open chart.
    if (kind == PatientCareTeamEnvelope::chart) {
        equalId(at(document, "patientId"), patientId);
        equalId(at(document, "organizationId"), organizationId);
    } else {
        equalText(at(document, "invitationScope"), "recipient");
        const Json &chart = exactObject(at(document, "receivingChart"), {"patientId", "organizationId"});
        equalId(at(chart, "patientId"), patientId);
        equalId(at(chart, "organizationId"), organizationId);
    }
    return document;
}

// The size is settled here, before a caller reserves room or decodes an entry, so an overlong list
// costs no further work.
const Json &array(const Json &value, qsizetype limit)
{
    check(value.is_array() && qsizetype(value.size()) <= limit);
    return value;
}

PatientCareTeamMember rosterEntry(const Json &value)
{
    exactObject(value, {"membershipId", "membershipVersion", "membershipStatus", "joinedAt", "departedAt",
                        "practitionerId", "displayName", "roleId", "specialtyCode", "specialtyDisplay",
                        "organizationName", "roleCurrent", "ownSharing", "isSelf"});
    // Called for its checks, like the other calls below whose result is dropped: a malformed value
    // refuses the document even where the member has no field for it.
    versionedId(at(value, "membershipId"), at(value, "membershipVersion"));
    PatientCareTeamMember entry;
    entry.status = membershipStatus(at(value, "membershipStatus"));
    optionalInstant(at(value, "joinedAt"));
    optionalInstant(at(value, "departedAt"));
    checkedText(at(value, "practitionerId"), kPractitionerIdLimit);
    entry.displayName = text(at(value, "displayName"));
    checkOptionalText(at(value, "roleId"), kRoleIdLimit);
    checkOptionalText(at(value, "specialtyCode"));
    entry.specialtyDisplay = optionalText(at(value, "specialtyDisplay"));
    entry.organizationName = optionalText(at(value, "organizationName"));
    flag(at(value, "roleCurrent"));
    const Json &sharing =
        exactObject(at(value, "ownSharing"), {"permissionId", "permissionVersion", "status"});
    // Without a permission the status means nothing and is not looked at.
    if (splitReference(sharing, "permissionId", "permissionVersion"))
        permissionStatus(at(sharing, "status"));
    entry.isSelf = flag(at(value, "isSelf"));
    return entry;
}

// Shared by the invitation pages and the received detail. The two dates are checked but not kept,
// and each of the three names may be null.
PatientCareTeamInvitation invitationEntry(const Json &value)
{
    exactObject(value, {"invitation", "status", "createdAt", "expiresAt", "inviterDisplayName",
                        "recipientDisplayName", "organizationName"});
    PatientCareTeamInvitation invitation;
    invitation.ref = reference(at(value, "invitation"));
    invitation.status = member(at(value, "status"), parsePatientCareTeamInvitationStatus);
    optionalInstant(at(value, "createdAt"));
    optionalInstant(at(value, "expiresAt"));
    invitation.inviterDisplayName = optionalText(at(value, "inviterDisplayName"));
    invitation.recipientDisplayName = optionalText(at(value, "recipientDisplayName"));
    invitation.organizationName = optionalText(at(value, "organizationName"));
    return invitation;
}

std::optional<PatientCareTeamPracticeBasis> practiceBasis(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    exactObject(value, {"kind", "id", "version", "expiresAt"});
    const Json &kind = at(value, "kind");
    check(kind.is_string());
    const std::string &written = kind.get_ref<const std::string &>();
    // Only these three words pass. The word is kept as text because patientCareTeamInviteBody
    // sends it back as it is.
    check(written == "owner" || written == "records_administrator" || written == "delegation");
    const PatientCareTeamVersionedId basis = versionedId(at(value, "id"), at(value, "version"));
    // An expiry of null is kept as none, and patientCareTeamInviteBody writes it as null again.
    return PatientCareTeamPracticeBasis{QString::fromLatin1(written.data(), qsizetype(written.size())),
                                        basis.id, basis.version, optionalInstant(at(value, "expiresAt"))};
}

std::optional<PatientCareTeamPracticeSharing> practiceSharing(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    exactObject(value, {"permission", "status", "basisCurrent", "canWithdraw"});
    PatientCareTeamPracticeSharing sharing;
    sharing.permission = reference(at(value, "permission"));
    // The status must be a known word, but the result does not carry it; basisCurrent and
    // canWithdraw are what it keeps.
    permissionStatus(at(value, "status"));
    sharing.basisCurrent = flag(at(value, "basisCurrent"));
    sharing.canWithdraw = flag(at(value, "canWithdraw"));
    return sharing;
}

// Reads the fields first and then checks that they agree with each other. The presentation may be
// half filled when a check throws, which does no harm as its one caller holds it in a local that
// is lost with the exception.
void applyState(const Json &value, PatientCareTeamTabPresentation &presentation)
{
    exactObject(value,
                {"canBootstrap", "identityId", "identityVersion", "aliasId", "aliasVersion", "membershipId",
                 "membershipStatus", "membershipVersion", "permissionId", "permissionStatus",
                 "permissionVersion", "canInvite", "canAcceptInvitation", "canLeave", "canRejoin",
                 "canWithdrawOwnSharing", "canIncludePracticeNotes", "practiceBasis"});
    presentation.canBootstrap = flag(at(value, "canBootstrap"));
    presentation.identity = splitReference(value, "identityId", "identityVersion");
    presentation.alias = splitReference(value, "aliasId", "aliasVersion");
    const std::optional<PatientCareTeamVersionedId> membership =
        splitReference(value, "membershipId", "membershipVersion");
    const Json &membershipStatusValue = at(value, "membershipStatus");
    const bool hasStatus = !membershipStatusValue.is_null();
    // The active chosen for a missing status does not reach the result: with a membership present
    // the check below refuses the document, and without one the status is not used.
    const PatientCareTeamMembershipStatus status =
        hasStatus ? membershipStatus(membershipStatusValue) : PatientCareTeamMembershipStatus::active;
    const std::optional<PatientCareTeamVersionedId> permission =
        splitReference(value, "permissionId", "permissionVersion");
    const Json &permissionStatusValue = at(value, "permissionStatus");
    presentation.ownSharing.status = permissionStatusValue.is_null()
                                         ? std::nullopt
                                         : std::optional(permissionStatus(permissionStatusValue));
    presentation.canInvite = flag(at(value, "canInvite"));
    presentation.canAcceptInvitation = flag(at(value, "canAcceptInvitation"));
    presentation.canLeave = flag(at(value, "canLeave"));
    presentation.canRejoin = flag(at(value, "canRejoin"));
    presentation.canWithdrawOwnSharing = flag(at(value, "canWithdrawOwnSharing"));
    presentation.canIncludePracticeNotes = flag(at(value, "canIncludePracticeNotes"));
    presentation.practiceBasis = practiceBasis(at(value, "practiceBasis"));

    // An identity and its alias come together, and only a chart without
    // one can be started.
    check(presentation.identity.has_value() == presentation.alias.has_value());
    // With identity and alias both null, canBootstrap must be true; with both present it must be
    // false. Any other mix refuses the document.
    check(presentation.canBootstrap == !presentation.identity.has_value());
    // splitReference has already tied each id to its version. This line and the next tie the
    // status to that pair, so the three values are all present or all null.
    check(membership.has_value() == hasStatus);
    check(permission.has_value() == presentation.ownSharing.status.has_value());
    // A membership or permission has to belong to an identity. A permission without a membership
    // is let through.
    if (!presentation.identity)
        check(!membership && !permission);
    if (membership)
        presentation.membership = PatientCareTeamMembership{*membership, status};
    // Rejoining needs a team that the clinician has left.
    if (presentation.canRejoin) {
        check(presentation.identity && presentation.membership
              && presentation.membership->status == PatientCareTeamMembershipStatus::departed);
    }
}

// Runs a decoder and gives its failures one form: a refusal passes through unchanged, and an
// exception of the JSON library is replaced by a refusal, so its text does not reach the caller.
// Other exceptions, such as a failed allocation, pass as they are.
template<typename F>
auto decoding(F &&decode) -> decltype(decode())
{
    try {
        return decode();
    } catch (const FormatException &) {
        throw;
    } catch (const nlohmann::json::exception &) {
        refuse();
    }
}

} // namespace

PatientCareTeamTabPresentation decodePatientCareTeamState(const Json &document, const QString &patientId,
                                                          const QString &organizationId)
{
    return decoding([&] {
        // Has to come first: it proves that the keys read below with at() are there.
        envelope(document, PatientCareTeamEnvelope::chart,
                 {"patient", "state", "roster", "practiceSharing", "invitationExpiresAt"}, patientId,
                 organizationId);
        PatientCareTeamTabPresentation presentation;
        const Json &patient = exactObject(at(document, "patient"), {"displayName", "birthDate"});
        presentation.patientDisplayName = text(at(patient, "displayName"));
        presentation.patientBirthDate = birthDate(at(patient, "birthDate"));
        applyState(at(document, "state"), presentation);
        const Json &roster = array(at(document, "roster"), kRosterLimit);
        presentation.roster.reserve(qsizetype(roster.size()));
        for (const Json &entry : roster)
            presentation.roster.append(rosterEntry(entry));
        presentation.practiceSharing = practiceSharing(at(document, "practiceSharing"));
        // Required here: null is refused, unlike the dates of roster entries and invitations.
        presentation.invitationExpiresAt = instant(at(document, "invitationExpiresAt"));
        // This document carries no invitations. Both pages start with their direction, no entries
        // and no cursor; decodePatientCareTeamInvitationPage reads the real ones from documents of
        // their own.
        presentation.sentPage =
            PatientCareTeamInvitationPage{PatientCareTeamInvitationDirection::sent, {}, {}};
        presentation.receivedPage =
            PatientCareTeamInvitationPage{PatientCareTeamInvitationDirection::received, {}, {}};
        return presentation;
    });
}

PatientCareTeamInvitationPage
decodePatientCareTeamInvitationPage(PatientCareTeamInvitationDirection direction, const Json &document,
                                    const QString &patientId, const QString &organizationId)
{
    return decoding([&] {
        // The direction decides the envelope: sent invitations come as a chart document, received
        // ones as a recipient document. A page of the other kind fails on its keys.
        envelope(document,
                 direction == PatientCareTeamInvitationDirection::sent ? PatientCareTeamEnvelope::chart
                                                                       : PatientCareTeamEnvelope::recipient,
                 {"entries", "nextCursor"}, patientId, organizationId);
        PatientCareTeamInvitationPage page;
        page.direction = direction;
        const Json &entries = array(at(document, "entries"), kPageLimit);
        // Holds ids already put in lower case by uuid(), so the same id written once in capitals
        // and once in small letters is still found to be a duplicate.
        QSet<QString> ids;
        page.entries.reserve(qsizetype(entries.size()));
        for (const Json &entry : entries) {
            PatientCareTeamInvitation invitation = invitationEntry(entry);
            // One invitation twice on a page, in any version, is no page.
            check(!ids.contains(invitation.ref.id));
            ids.insert(invitation.ref.id);
            page.entries.append(std::move(invitation));
        }
        // Null means that the page names no next one; an empty string is refused.
        page.nextCursor = cursor(at(document, "nextCursor"));
        return page;
    });
}

PatientCareTeamReceivedInvitation
decodePatientCareTeamReceivedDetail(const Json &document, const PatientCareTeamVersionedId &requested,
                                    const QString &patientId, const QString &organizationId)
{
    return decoding([&] {
        envelope(document, PatientCareTeamEnvelope::recipient, {"detail"}, patientId, organizationId);
        const Json &detail =
            exactObject(at(document, "detail"), {"invitation", "patientDisplayName", "patientBirthDate",
                                                 "expectedCurrentChartAlias", "linkState", "canAccept"});
        PatientCareTeamReceivedInvitation received;
        // The decoded id is in lower case, so the test at the end lowers the requested id too. A
        // request written in capitals still matches, while version 3 in answer to a request for
        // version 2 is refused.
        received.invitation = invitationEntry(at(detail, "invitation"));
        received.patientDisplayName = text(at(detail, "patientDisplayName"));
        received.patientBirthDate = birthDate(at(detail, "patientBirthDate"));
        // Null is a valid answer and is kept as none; patientCareTeamAcceptBody writes such a
        // missing alias as null in turn.
        received.expectedCurrentChartAlias = optionalReference(at(detail, "expectedCurrentChartAlias"));
        received.linkState = member(at(detail, "linkState"), parsePatientCareTeamPatientLinkState);
        received.canAccept = flag(at(detail, "canAccept"));
        // Another version of the invitation is not the one the clinician chose.
        check(received.invitation.ref.id == requested.id.toLower()
              && received.invitation.ref.version == requested.version);
        return received;
    });
}

QList<PatientCareTeamClinicianSearchResult>
decodePatientCareTeamSearch(const Json &document, const QString &patientId, const QString &organizationId)
{
    return decoding([&] {
        envelope(document, PatientCareTeamEnvelope::chart, {"results"}, patientId, organizationId);
        const Json &results = array(at(document, "results"), kSearchLimit);
        QList<PatientCareTeamClinicianSearchResult> found;
        found.reserve(qsizetype(results.size()));
        for (const Json &value : results) {
            exactObject(value, {"practitionerId", "displayName", "roles"});
            PatientCareTeamClinicianSearchResult result;
            result.practitionerId = text(at(value, "practitionerId"), kPractitionerIdLimit);
            result.displayName = text(at(value, "displayName"));
            const Json &roles = at(value, "roles");
            // The roles have no limit on their number, and an empty array is accepted: the
            // clinician is then found without roles.
            check(roles.is_array());
            for (const Json &role : roles) {
                exactObject(role, {"roleId", "specialtyCode", "specialtyDisplay", "organizationName"});
                // The role id and the specialty code are checked and dropped; a found role keeps
                // its specialty and organization names, either of which may be missing.
                checkOptionalText(at(role, "roleId"), kRoleIdLimit);
                checkOptionalText(at(role, "specialtyCode"));
                result.roles.append(
                    {optionalText(at(role, "specialtyDisplay")), optionalText(at(role, "organizationName"))});
            }
            found.append(std::move(result));
        }
        return found;
    });
}

// Has no result: returning normally means that the server confirmed the action, and anything else
// is thrown. The caller names the envelope, since an action may be answered for a chart or for a
// recipient.
void decodePatientCareTeamMutation(const Json &document, QStringView action, PatientCareTeamEnvelope kind,
                                   const QString &patientId, const QString &organizationId)
{
    decoding([&] {
        envelope(document, kind, {"action", "completed"}, patientId, organizationId);
        const Json &named = at(document, "action");
        // The answer must name the very action that was sent, so a reply to another one is not
        // taken for this one's success.
        check(named.is_string() && QString::fromStdString(named.get_ref<const std::string &>()) == action);
        const Json &completed = at(document, "completed");
        // completed must be true. A false is refused like a malformed document, so the caller
        // cannot tell the two apart.
        check(completed.is_boolean() && completed.get<bool>());
        return 0;
    });
}

bool isPatientCareTeamCursor(QStringView text)
{
    // Tested first, so an overlong text is neither scanned nor converted.
    if (text.isEmpty() || text.size() > kCursorLimit)
        return false;
    // Once this loop has passed, the text is plain ASCII and the Latin-1 conversion below changes
    // nothing. isCursorText then applies the rule that cursors from the server meet.
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return false;
    }
    return isCursorText(text.toLatin1().toStdString());
}

// Wraps the text in a JSON string in order to reuse instant(), and turns its refusal into an empty
// result, so bad input does not throw here.
std::optional<QDateTime> parsePatientCareTeamInstant(QStringView text)
{
    try {
        return instant(Json(text.toString().toStdString()));
    } catch (const FormatException &) {
        return std::nullopt;
    }
}

std::optional<QDate> parsePatientCareTeamBirthDate(QStringView text)
{
    // Ten ASCII characters that print back unchanged: no other separators,
    // no signs, no day that does not exist.
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-')
        return std::nullopt;
    // Compares with the ASCII digits directly, so digits of other scripts, which a general digit
    // test would accept, are turned away.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i != 4 && i != 7 && (text[i] < u'0' || text[i] > u'9'))
            return std::nullopt;
    }
    // The shape alone is not enough: "2024-02-30" has the right characters but is no valid date
    // and is refused, while "2024-02-29" prints back the same and is returned.
    const QDate date = QDate::fromString(text.toString(), Qt::ISODate);
    if (!date.isValid() || date.toString(Qt::ISODate) != text)
        return std::nullopt;
    return date;
}

// Writes the id in lower case, as uuid() holds it, because a reference built elsewhere may use
// capitals. Nothing is checked on the way out: a bad id or version is sent as it stands.
Json patientCareTeamReference(const PatientCareTeamVersionedId &reference)
{
    Json object = Json::object();
    object["id"] = reference.id.toLower().toStdString();
    object["version"] = reference.version;
    return object;
}

// The dates in the request bodies below go through here, so they share one written form.
QString patientCareTeamWireDate(const QDateTime &instant)
{
    return formatInstantWithMillis(instant);
}

namespace {

// The common start of the request bodies. It uses the same schema constant that envelope() demands
// of answers, so changing the constant moves both directions together. Keys keep the order in
// which they are added.
Json body()
{
    Json object = Json::object();
    object["schemaVersion"] = kPatientCareTeamSchemaVersion;
    return object;
}

// A missing reference is written as null; the key itself stays in the body.
Json optionalReferenceJson(const std::optional<PatientCareTeamVersionedId> &reference)
{
    return reference ? patientCareTeamReference(*reference) : Json(nullptr);
}

} // namespace

// The consent is a constant and not an argument: building this body already states it, so the
// clinician must have given it by then.
Json patientCareTeamStartBody()
{
    Json object = body();
    object["consentOwnSignedNotes"] = true;
    return object;
}

// The expiry is required, the practice basis is not. Whether includePracticeNotes and the basis
// fit together is not checked here.
Json patientCareTeamInviteBody(const PatientCareTeamInviteRequest &request)
{
    Json object = body();
    object["identity"] = patientCareTeamReference(request.identity);
    object["membership"] = patientCareTeamReference(request.membership);
    object["recipientPractitionerId"] = request.recipient.practitionerId.toStdString();
    object["expiresAt"] = patientCareTeamWireDate(request.expiresAt).toStdString();
    object["includePracticeNotes"] = request.includePracticeNotes;
    // The basis goes back with the kind, id, version and expiry it holds. Without one the key is
    // still written, as null.
    if (request.practiceBasis) {
        const PatientCareTeamPracticeBasis &basis = *request.practiceBasis;
        Json written = Json::object();
        written["kind"] = basis.kind.toStdString();
        written["id"] = basis.id.toLower().toStdString();
        written["version"] = basis.version;
        written["expiresAt"] =
            basis.expiresAt ? Json(patientCareTeamWireDate(*basis.expiresAt).toStdString()) : Json(nullptr);
        object["practiceBasis"] = std::move(written);
    } else {
        object["practiceBasis"] = nullptr;
    }
    return object;
}

// Names identity, membership and invitation, each with the version the caller holds, which may be
// older than the server's.
Json patientCareTeamCancelBody(const PatientCareTeamInvitationRequest &request)
{
    Json object = body();
    object["identity"] = patientCareTeamReference(request.identity);
    object["membership"] = patientCareTeamReference(request.membership);
    object["invitation"] = patientCareTeamReference(request.invitation);
    return object;
}

// The alias the clinician expects is sent as null when there is none, and the confirmation is
// passed on as the caller set it. The consent is fixed at true, as in the start body.
Json patientCareTeamAcceptBody(const PatientCareTeamInvitationDecisionRequest &request)
{
    Json object = body();
    object["invitation"] = patientCareTeamReference(request.invitation);
    object["expectedCurrentChartAlias"] = optionalReferenceJson(request.expectedCurrentChartAlias);
    object["confirmCurrentChart"] = request.confirmCurrentChart;
    object["consentOwnSignedNotes"] = true;
    return object;
}

// Takes the same request type as accepting but sends the invitation alone; the alias and the
// confirmation it may hold are left out.
Json patientCareTeamDeclineBody(const PatientCareTeamInvitationDecisionRequest &request)
{
    Json object = body();
    object["invitation"] = patientCareTeamReference(request.invitation);
    return object;
}

// Has the same keys as the rejoin body below, so the body alone does not tell leaving from
// rejoining.
Json patientCareTeamLeaveBody(const PatientCareTeamLeaveRequest &request)
{
    Json object = body();
    object["identity"] = patientCareTeamReference(request.identity);
    object["membership"] = patientCareTeamReference(request.membership);
    return object;
}

Json patientCareTeamRejoinBody(const PatientCareTeamRejoinRequest &request)
{
    Json object = body();
    object["identity"] = patientCareTeamReference(request.identity);
    object["membership"] = patientCareTeamReference(request.membership);
    return object;
}

// Names the practice's permission in place of a membership, as it is the sharing that ends and not
// a place on the team.
Json patientCareTeamWithdrawPracticeBody(const PatientCareTeamWithdrawPracticeRequest &request)
{
    Json object = body();
    object["identity"] = patientCareTeamReference(request.identity);
    object["permission"] = patientCareTeamReference(request.permission);
    return object;
}

} // namespace np
