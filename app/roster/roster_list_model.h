#pragma once

#include "app/roster/roster_entry.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace np {

// The roster's shown patients as the list draws them: positions into the
// loaded roster, which the model shares rather than copies, so a new filter
// result costs a list of numbers.
class RosterListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the roster screen")

public:
    enum Role {
        PatientIdRole = Qt::UserRole + 1,
        TitleRole,
        AvatarRole,
        BadgeRole,
        DobLineRole,
        MrnLineRole,
        GenderLineRole,
        AccessibleNameRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(std::shared_ptr<const RosterEntries> entries, QList<int> shown);
    const RosterEntry &entryAt(int row) const { return (*m_entries)[size_t(m_shown[row])]; }
    const QList<int> &shown() const { return m_shown; }

private:
    std::shared_ptr<const RosterEntries> m_entries;
    QList<int> m_shown;
};

} // namespace np
