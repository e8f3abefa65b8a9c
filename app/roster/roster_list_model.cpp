#include "app/roster/roster_list_model.h"

#include <QStringList>

#include <utility>

namespace np {

namespace {

// The entry read as one: the name, its badge and the lines under it.
QString accessibleNameOf(const RosterEntry &entry)
{
    QStringList parts{entry.patient.name, entry.restrictionBadge, entry.dobLine, entry.mrnLine,
                      entry.genderLine};
    parts.removeAll(QString());
    return parts.join(QStringLiteral(", "));
}

} // namespace

int RosterListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant RosterListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_shown.size())
        return {};
    const RosterEntry &entry = entryAt(index.row());
    switch (role) {
    case PatientIdRole:
        return entry.patient.id;
    case TitleRole:
        return entry.patient.name;
    case AvatarRole:
        return entry.avatar;
    case BadgeRole:
        return entry.restrictionBadge;
    case DobLineRole:
        return entry.dobLine;
    case MrnLineRole:
        return entry.mrnLine;
    case GenderLineRole:
        return entry.genderLine;
    case AccessibleNameRole:
        return accessibleNameOf(entry);
    default:
        return {};
    }
}

QHash<int, QByteArray> RosterListModel::roleNames() const
{
    return {{PatientIdRole, "patientId"},   {TitleRole, "title"},
            {AvatarRole, "avatar"},         {BadgeRole, "badge"},
            {DobLineRole, "dobLine"},       {MrnLineRole, "mrnLine"},
            {GenderLineRole, "genderLine"}, {AccessibleNameRole, "accessibleName"}};
}

void RosterListModel::setRows(std::shared_ptr<const RosterEntries> entries, QList<int> shown)
{
    // A new filter result replaces the rows wholesale: the list draws only
    // what is in view, and matching thousands of rows one by one would cost
    // more than drawing those again.
    beginResetModel();
    m_entries = std::move(entries);
    m_shown = std::move(shown);
    endResetModel();
}

} // namespace np
