/*
 * Holds the invitations of one direction as a flat Qt list model that grows a page at a time. The
 * reset method replaces everything, while append first runs the page through acceptsPage and then
 * inserts it at the end. Both keep a set of ids in step with the rows, which is what makes the
 * duplicate test a lookup instead of a scan. The row texts are worked out on request from the
 * stored entry and the direction fixed at construction.
 */
#include "app/care_team/patient_care_team_invitation_list.h"

#include <algorithm>

namespace np {

PatientCareTeamInvitationListModel::PatientCareTeamInvitationListModel(
    PatientCareTeamInvitationDirection direction, QObject *parent)
    : QAbstractListModel(parent)
    , m_direction(direction)
{
}

void PatientCareTeamInvitationListModel::reset(const QList<PatientCareTeamInvitation> &entries)
{
    beginResetModel();
    m_entries.assign(entries.begin(), entries.end());
    m_ids.clear();
    // Room for the ids of the pages "Load more" is likely to bring.
    m_ids.reserve(std::max<qsizetype>(2 * entries.size(), 64));
    for (const PatientCareTeamInvitation &entry : entries)
        m_ids.insert(entry.ref.id);
    endResetModel();
    emit countChanged();
}

bool PatientCareTeamInvitationListModel::acceptsPage(const QList<PatientCareTeamInvitation> &page) const
{
    // m_ids knows only the rows already listed, so a repeat inside the page needs this second set:
    // ids a, b, a fail at the third entry.
    QSet<QString> seen;
    seen.reserve(page.size());
    for (const PatientCareTeamInvitation &entry : page) {
        if (m_ids.contains(entry.ref.id) || seen.contains(entry.ref.id))
            return false;
        seen.insert(entry.ref.id);
    }
    return true;
}

bool PatientCareTeamInvitationListModel::append(const QList<PatientCareTeamInvitation> &page)
{
    if (!acceptsPage(page))
        return false;
    // An empty page succeeds without signals; going on would announce a last row before the first,
    // which beginInsertRows does not allow.
    if (page.isEmpty())
        return true;
    const int first = int(m_entries.size());
    // The last row is inclusive: 20 listed rows and a page of 5 announce rows 20 to 24.
    beginInsertRows({}, first, first + int(page.size()) - 1);
    m_entries.insert(m_entries.end(), page.begin(), page.end());
    for (const PatientCareTeamInvitation &entry : page)
        m_ids.insert(entry.ref.id);
    endInsertRows();
    emit countChanged();
    return true;
}

int PatientCareTeamInvitationListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row of this flat list, and rows have no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant PatientCareTeamInvitationListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const PatientCareTeamInvitation &entry = at(index.row());
    const bool received = m_direction == PatientCareTeamInvitationDirection::received;
    switch (role) {
    case InvitationIdRole:
        return entry.ref.id;
    case TitleRole:
        if (received)
            return tr("Invitation from ") + entry.inviterDisplayName.value_or(tr("a clinician"));
        return entry.recipientDisplayName.value_or(tr("Invited clinician"));
    case SubtitleRole:
        if (received)
            return entry.organizationName.value_or(tr("Care Team invitation"));
        return tr("Waiting for acceptance. Notes are not shared yet.");
    case StatusRole:
        return patientCareTeamWireName(entry.status).toLower();
    case PendingRole:
        return entry.status == PatientCareTeamInvitationStatus::pending;
    // Roles outside the five named ones, Qt::DisplayRole included, get an invalid QVariant.
    default:
        return {};
    }
}

QHash<int, QByteArray> PatientCareTeamInvitationListModel::roleNames() const
{
    return {{InvitationIdRole, "invitationId"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {StatusRole, "status"},
            {PendingRole, "pending"}};
}

} // namespace np
