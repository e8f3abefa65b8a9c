#pragma once

#include "app/care_team/patient_care_team_records.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <deque>

namespace np {

// The invitations of one direction listed in the care-team tab, growing a
// page at a time. A page joins the list whole or not at all: one that
// repeats an invitation already listed (or one of its own) would show the
// same invitation twice, so it is refused. Appending inserts rows at the end
// and touches no listed row.
class PatientCareTeamInvitationListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the care-team tab")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        InvitationIdRole = Qt::UserRole + 1,
        // "Invitation from …" for a received one, the recipient for a sent one.
        TitleRole,
        SubtitleRole,
        // The status's name in lower case: "pending", "accepted", …
        StatusRole,
        PendingRole,
    };

    explicit PatientCareTeamInvitationListModel(PatientCareTeamInvitationDirection direction,
                                                QObject *parent = nullptr);

    PatientCareTeamInvitationDirection direction() const { return m_direction; }
    int count() const { return int(m_entries.size()); }
    const PatientCareTeamInvitation &at(int row) const { return m_entries.at(std::size_t(row)); }

    void reset(const QList<PatientCareTeamInvitation> &entries);
    // False, changing nothing, when an id of the page is listed already or
    // comes twice in it.
    bool append(const QList<PatientCareTeamInvitation> &page);
    bool acceptsPage(const QList<PatientCareTeamInvitation> &page) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    PatientCareTeamInvitationDirection m_direction;
    // A deque: a page appended never moves the invitations listed before it.
    std::deque<PatientCareTeamInvitation> m_entries;
    QSet<QString> m_ids;
};

} // namespace np
