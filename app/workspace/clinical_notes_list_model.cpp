/*
 * Turns previous notes into rows and updates the shown list step by step instead of resetting it.
 * setRows() matches rows by note id and sends the fitting remove, insert, move or change signal
 * around each edit, so views keep the state of rows that stay. It relies on note ids being
 * distinct within a list.
 */
#include "app/workspace/clinical_notes_list_model.h"

#include "app/encounters/clinical_note_context_page.h"

#include <QLocale>

namespace np {

QString clinicalFullDate(const QDateTime &instant)
{
    // Converted before the date is taken: 23:30 UTC is already the next day for a user at UTC+2.
    return QLocale().toString(instant.toLocalTime().date(), QLocale::LongFormat);
}

ClinicalNotesListModel::ClinicalNotesListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ClinicalNotesListModel::Row ClinicalNotesListModel::rowOf(const PreviousClinicalNote &note)
{
    const QString date = clinicalFullDate(note.documentedAt());
    return Row{note.noteId(), date + QStringLiteral(" · ") + note.title(), note.text(), date};
}

void ClinicalNotesListModel::setRows(const QList<Row> &rows)
{
    // Compared at the end, so exchanging one note for another sends no countChanged().
    const int countBefore = count();
    // Rows whose note is gone leave first, from the end so indexes hold.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        const QString &key = m_rows[i].noteId;
        const bool kept =
            std::any_of(rows.begin(), rows.end(), [&](const Row &row) { return row.noteId == key; });
        if (!kept) {
            beginRemoveRows({}, i, i);
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    // Then each wanted row in turn: in place, moved up from further down, or new.
    for (int i = 0; i < int(rows.size()); ++i) {
        // Rows before i are already final, so the search starts at i. From A, B, C to C, A: B was
        // removed above, C moves from 1 to 0, and A is then in place.
        const Row &wanted = rows[i];
        int from = -1;
        for (int j = i; j < int(m_rows.size()); ++j) {
            if (m_rows[j].noteId == wanted.noteId) {
                from = j;
                break;
            }
        }
        if (from < 0) {
            beginInsertRows({}, i, i);
            m_rows.insert(i, wanted);
            endInsertRows();
            continue;
        }
        if (from != i) {
            // The source always lies below the target here, so i is a valid destination in the
            // numbering before the move.
            beginMoveRows({}, from, from, {}, i);
            m_rows.move(from, i);
            endMoveRows();
        }
        // The same note with other content is changed in place, which keeps its row.
        if (!(m_rows[i] == wanted)) {
            m_rows[i] = wanted;
            emit dataChanged(index(i), index(i));
        }
    }
    if (count() != countBefore)
        emit countChanged();
}

int ClinicalNotesListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ClinicalNotesListModel::data(const QModelIndex &index, int role) const
{
    // Also refuses rows out of range and indexes of other models, so the access below stays within
    // the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case NoteIdRole:
        return row.noteId;
    case HeadingRole:
        return row.heading;
    case TextRole:
        return row.text;
    case DateTextRole:
        return row.dateText;
    default:
        return {};
    }
}

QHash<int, QByteArray> ClinicalNotesListModel::roleNames() const
{
    return {
        {NoteIdRole, "noteId"}, {HeadingRole, "heading"}, {TextRole, "noteText"}, {DateTextRole, "dateText"}};
}

} // namespace np
