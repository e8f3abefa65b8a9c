#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace np {

class PreviousClinicalNote;

// Earlier signed notes as a list the panels can show, keyed by note id: a
// new list moves, inserts, removes and changes only the rows that differ, so
// an expanded note stays expanded when an older page arrives.
class ClinicalNotesListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the clinical reference panels")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { NoteIdRole = Qt::UserRole + 1, HeadingRole, TextRole, DateTextRole };

    struct Row {
        QString noteId;
        // The full date, " · ", the title.
        QString heading;
        QString text;
        QString dateText;
        friend bool operator==(const Row &, const Row &) = default;
    };

    explicit ClinicalNotesListModel(QObject *parent = nullptr);

    static Row rowOf(const PreviousClinicalNote &note);
    void setRows(const QList<Row> &rows);
    const QList<Row> &rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<Row> m_rows;
};

// A documented instant as the panels date things: the user's local time in
// the locale's full date format.
QString clinicalFullDate(const QDateTime &instant);

} // namespace np
