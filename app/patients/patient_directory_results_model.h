#pragma once

#include "app/patients/keyed_list_model.h"
#include "app/patients/patient_directory_entry.h"

#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace np {

// The organisation directory's matches of the patient search as cards, in
// the server's order, and which one is being opened.
class PatientDirectoryResultsModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the patient search screen")

public:
    enum Role {
        DirectoryIdRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,
        OpeningRole,
    };

    using KeyedListModel::KeyedListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<PatientDirectoryEntry> &entries() const { return m_entries.list(); }
    void setEntries(const QList<PatientDirectoryEntry> &entries);

    // "Birth year: 1978", a line break and "Identity-only directory match";
    // the last alone without a birth year.
    static QString subtitleOf(const PatientDirectoryEntry &entry);

protected:
    QString keyAt(int row) const override;
    int openingRole() const override { return OpeningRole; }

private:
    KeyedRows<PatientDirectoryEntry> m_entries;
};

} // namespace np
