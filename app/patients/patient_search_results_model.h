#pragma once

#include "app/patients/keyed_list_model.h"
#include "app/patients/patient.h"

#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace np {

// The authorised charts of the patient search as cards: what each card
// shows, in result order, and which one is being opened.
class PatientSearchResultsModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the patient search screen")

public:
    enum Role {
        PatientIdRole = Qt::UserRole + 1,
        TitleRole,
        AvatarRole,
        DobRole,
        GenderRole,
        PhoneRole,
        EmailRole,
        RelevanceRole,
        OpeningRole,
    };

    using KeyedListModel::KeyedListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Patient> &patients() const { return m_patients.list(); }
    void setPatients(const QList<Patient> &patients);

    // The card's title: the name, else the name parts.
    static QString titleOf(const Patient &patient);
    // The title's first character in upper case, or "?".
    static QString avatarOf(const QString &title);
    // "Relevance: 87.5%": the score taken from 100; empty without a score.
    static QString relevanceOf(const Patient &patient);

protected:
    QString keyAt(int row) const override;
    int openingRole() const override { return OpeningRole; }

private:
    KeyedRows<Patient> m_patients;
};

} // namespace np
