/*
 * Feeds section cards to a QML view as a flat list keyed by section. Rows arrive whole through
 * setRows, which compares them with those held and signals either a full reset or value changes in
 * place. Views then fetch what they need through data, by the roles named in roleNames.
 */
#include "app/notes/note_section_list_model.h"

namespace np {

NoteSectionListModel::NoteSectionListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int NoteSectionListModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent gets zero rows.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant NoteSectionListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row &row = m_rows.at(static_cast<size_t>(index.row()));
    switch (role) {
    case KeyRole:
        return row.key;
    case DisplayNameRole:
        return row.displayName;
    case ValueRole:
        return row.value;
    case ListSectionRole:
        return row.listSection;
    default:
        return {};
    }
}

QHash<int, QByteArray> NoteSectionListModel::roleNames() const
{
    // These names match the properties of NoteSectionEditorModel; renaming one breaks bindings
    // that use it.
    return {{KeyRole, "sectionKey"},
            {DisplayNameRole, "displayName"},
            {ValueRole, "value"},
            {ListSectionRole, "listSection"}};
}

QStringList NoteSectionListModel::keys() const
{
    QStringList keys;
    for (const Row &row : m_rows)
        keys << row.key;
    return keys;
}

void NoteSectionListModel::setRows(std::vector<Row> rows)
{
    // Sizes are compared first because std::equal would read past the end of a shorter m_rows.
    // Keys are compared by position: a, b becoming b, a counts as a change.
    const bool sameKeys = rows.size() == m_rows.size()
                          && std::equal(rows.begin(), rows.end(), m_rows.begin(),
                                        [](const Row &a, const Row &b) { return a.key == b.key; });
    if (!sameKeys) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].value == m_rows[i].value)
            continue;
        // Stored before the signal, so a view reading back gets the new value.
        m_rows[i].value = rows[i].value;
        const QModelIndex changed = index(static_cast<int>(i));
        emit dataChanged(changed, changed, {ValueRole});
    }
}

} // namespace np
