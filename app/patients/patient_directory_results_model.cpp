/*
 * Presents the directory matches as a flat list of rows for QML. Titles and subtitles are worked
 * out from the entry whenever data() is asked, and a new answer is merged into the rows by
 * directoryId, the same key that keyAt reports.
 */
#include "app/patients/patient_directory_results_model.h"

namespace np {

int PatientDirectoryResultsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has rows only under the invalid root index; a row has no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant PatientDirectoryResultsModel::data(const QModelIndex &index, int role) const
{
    // A valid index has no negative row, so only the upper bound is left to test, for instance for
    // an index kept from a longer list.
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const PatientDirectoryEntry &entry = m_entries[index.row()];
    switch (role) {
    case DirectoryIdRole:
        return entry.directoryId;
    case Qt::DisplayRole:
    case TitleRole:
        return entry.displayName();
    case SubtitleRole:
        return subtitleOf(entry);
    case OpeningRole:
        // The entry does not hold this state; it is asked for by key, not by row number.
        return isOpening(entry.directoryId);
    default:
        return {};
    }
}

QHash<int, QByteArray> PatientDirectoryResultsModel::roleNames() const
{
    return {{DirectoryIdRole, "directoryId"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {OpeningRole, "opening"}};
}

void PatientDirectoryResultsModel::setEntries(const QList<PatientDirectoryEntry> &entries)
{
    // The spelled-out return type makes the lambda return a reference; a deduced one would copy
    // the string for each key read.
    syncRows(m_entries, entries,
             [](const PatientDirectoryEntry &entry) -> const QString & { return entry.directoryId; });
}

QString PatientDirectoryResultsModel::subtitleOf(const PatientDirectoryEntry &entry)
{
    const QString match = QStringLiteral("Identity-only directory match");
    if (!entry.birthYear)
        return match;
    return QStringLiteral("Birth year: %1\n").arg(*entry.birthYear) + match;
}

QString PatientDirectoryResultsModel::keyAt(int row) const
{
    // The row is not checked here, so callers must pass one that exists.
    return m_entries[row].directoryId;
}

} // namespace np
