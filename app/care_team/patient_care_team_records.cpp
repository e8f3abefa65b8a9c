/*
 * Translates the care-team enumerations to and from their wire names and picks the roster entries
 * a clinician may see. Each enumeration has one constant table, read by nameOf towards text and by
 * valueOf towards the value, so the two directions cannot drift apart. The public overloads only
 * choose the table, and the qualified text is built on top of the wire name.
 */
#include "app/care_team/patient_care_team_records.h"

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

// N must match the rows written out: a larger one leaves value-initialised pairs at the end, which
// would make empty text parse as the enumerator numbered 0.
template<typename E, std::size_t N>
using Names = std::array<std::pair<E, QStringView>, N>;

constexpr Names<PatientCareTeamMembershipStatus, 3> kMembershipStatuses{{
    {PatientCareTeamMembershipStatus::pending, u"pending"},
    {PatientCareTeamMembershipStatus::active, u"active"},
    {PatientCareTeamMembershipStatus::departed, u"departed"},
}};
constexpr Names<PatientCareTeamPermissionStatus, 2> kPermissionStatuses{{
    {PatientCareTeamPermissionStatus::active, u"active"},
    {PatientCareTeamPermissionStatus::revoked, u"revoked"},
}};
constexpr Names<PatientCareTeamInvitationStatus, 5> kInvitationStatuses{{
    {PatientCareTeamInvitationStatus::pending, u"pending"},
    {PatientCareTeamInvitationStatus::accepted, u"accepted"},
    {PatientCareTeamInvitationStatus::declined, u"declined"},
    {PatientCareTeamInvitationStatus::cancelled, u"cancelled"},
    {PatientCareTeamInvitationStatus::expired, u"expired"},
}};
// The capitals inside these names count, because valueOf compares exactly: "verifiedlinked"
// matches nothing.
constexpr Names<PatientCareTeamPatientLinkState, 3> kLinkStates{{
    {PatientCareTeamPatientLinkState::verifiedLinked, u"verifiedLinked"},
    {PatientCareTeamPatientLinkState::currentChartNeedsConfirmation, u"currentChartNeedsConfirmation"},
    {PatientCareTeamPatientLinkState::conflict, u"conflict"},
}};
constexpr Names<PatientCareTeamInvitationDirection, 2> kDirections{{
    {PatientCareTeamInvitationDirection::sent, u"sent"},
    {PatientCareTeamInvitationDirection::received, u"received"},
}};

// Scans the table in order; a value without a row gives a null string, so a new enumerator needs
// its row here as well.
template<typename E, std::size_t N>
QString nameOf(const Names<E, N> &names, E value)
{
    for (const auto &[candidate, name] : names) {
        if (candidate == value)
            return name.toString();
    }
    return QString();
}

// No trimming or case folding takes place: "Active" and " active" both give none, leaving the
// caller to decide what an unknown name means.
template<typename E, std::size_t N>
std::optional<E> valueOf(const Names<E, N> &names, QStringView text)
{
    for (const auto &[candidate, name] : names) {
        if (name == text)
            return candidate;
    }
    return std::nullopt;
}

} // namespace

// The argument's type selects the table, which matters because names such as "pending" and
// "active" occur in more than one.
QString patientCareTeamWireName(PatientCareTeamMembershipStatus value)
{
    return nameOf(kMembershipStatuses, value);
}
QString patientCareTeamWireName(PatientCareTeamPermissionStatus value)
{
    return nameOf(kPermissionStatuses, value);
}
QString patientCareTeamWireName(PatientCareTeamInvitationStatus value)
{
    return nameOf(kInvitationStatuses, value);
}
QString patientCareTeamWireName(PatientCareTeamPatientLinkState value)
{
    return nameOf(kLinkStates, value);
}
QString patientCareTeamWireName(PatientCareTeamInvitationDirection value)
{
    return nameOf(kDirections, value);
}

// For active this gives "PatientCareTeamMembershipStatus.active". The parse functions take only
// the part after the full stop.
QString patientCareTeamText(PatientCareTeamMembershipStatus value)
{
    return u"PatientCareTeamMembershipStatus."_s + patientCareTeamWireName(value);
}
QString patientCareTeamText(PatientCareTeamPermissionStatus value)
{
    return u"PatientCareTeamPermissionStatus."_s + patientCareTeamWireName(value);
}
QString patientCareTeamText(PatientCareTeamInvitationStatus value)
{
    return u"PatientCareTeamInvitationStatus."_s + patientCareTeamWireName(value);
}
QString patientCareTeamText(PatientCareTeamPatientLinkState value)
{
    return u"PatientCareTeamPatientLinkState."_s + patientCareTeamWireName(value);
}
QString patientCareTeamText(PatientCareTeamInvitationDirection value)
{
    return u"PatientCareTeamInvitationDirection."_s + patientCareTeamWireName(value);
}

// The parsers carry the type in their names because C++ cannot overload on the return type alone.
std::optional<PatientCareTeamMembershipStatus> parsePatientCareTeamMembershipStatus(QStringView name)
{
    return valueOf(kMembershipStatuses, name);
}
std::optional<PatientCareTeamPermissionStatus> parsePatientCareTeamPermissionStatus(QStringView name)
{
    return valueOf(kPermissionStatuses, name);
}
std::optional<PatientCareTeamInvitationStatus> parsePatientCareTeamInvitationStatus(QStringView name)
{
    return valueOf(kInvitationStatuses, name);
}
std::optional<PatientCareTeamPatientLinkState> parsePatientCareTeamPatientLinkState(QStringView name)
{
    return valueOf(kLinkStates, name);
}
std::optional<PatientCareTeamInvitationDirection> parsePatientCareTeamInvitationDirection(QStringView name)
{
    return valueOf(kDirections, name);
}

// Filters a copy and leaves the stored roster as it is, keeping its order. With a departed
// membership, a roster of four with one isSelf entry yields that one, and a roster with none
// yields an empty list.
QList<PatientCareTeamMember> PatientCareTeamTabPresentation::visibleRoster() const
{
    // The presence test must come first, since reading the status of an empty optional is
    // undefined. No membership at all, like a pending or active one, gives the whole roster.
    if (!membership || membership->status != PatientCareTeamMembershipStatus::departed)
        return roster;
    QList<PatientCareTeamMember> own;
    for (const PatientCareTeamMember &member : roster) {
        if (member.isSelf)
            own.append(member);
    }
    return own;
}

} // namespace np
