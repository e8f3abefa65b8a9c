/*
 * Turns a wanted list of fields into single row removals, moves and inserts, and keeps the
 * editors' texts in a separate hash by path that outlives the rows. Text coming from the draft
 * passes through follow(), which raises an editor's generation when it replaces the text, and a
 * view learns of that through dataChanged. Typing travels the other way, through edit() to the
 * edited() signal, and leaves the generation alone unless the text was cut.
 */
#include "app/workspace/draft_field_list_model.h"

#include <QSet>

namespace np {

DraftFieldListModel::DraftFieldListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int DraftFieldListModel::rowOf(const QString &path) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).path == path)
            return i;
    }
    return -1;
}

bool DraftFieldListModel::follow(const QString &path, const QString &fieldText)
{
    auto found = m_editors.find(path);
    // A new editor starts at generation 0 and counts as not replaced, since no older text is on
    // show.
    if (found == m_editors.end()) {
        m_editors.insert(path, Editor{fieldText, 0});
        return false;
    }
    Editor &editor = *found;
    // Only the editor's side is trimmed: "Pain " stays for a field text "Pain", but "Pain" is
    // replaced by "Pain ".
    if (editor.text == fieldText || editor.text.trimmed() == fieldText)
        return false;
    editor.text = fieldText;
    ++editor.generation;
    return true;
}

void DraftFieldListModel::rowChanged(int row)
{
    const QModelIndex at = index(row);
    // Without a role list this stands for all roles, so it covers row values and the generation
    // alike.
    emit dataChanged(at, at);
}

void DraftFieldListModel::showRows(const QList<Row> &rows, const FieldText &fieldText)
{
    QSet<QString> wanted;
    for (const Row &row : rows)
        wanted.insert(row.path);
    // Runs backwards so that a removal does not shift the rows still to be checked.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        if (!wanted.contains(m_rows.at(i).path)) {
            beginRemoveRows({}, i, i);
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    // After each pass rows 0 to i match the wanted ones, which needs each path to occur once in
    // `rows`. From A, B, C to C, A: B is removed above, C moves from 1 to 0, and A is then already
    // at 1.
    for (int i = 0; i < rows.size(); ++i) {
        const Row &next = rows.at(i);
        const int at = rowOf(next.path);
        if (at == i) {
            if (m_rows.at(i) != next) {
                m_rows[i] = next;
                rowChanged(i);
            }
        } else if (at > i) {
            beginMoveRows({}, at, at, {}, i);
            m_rows.move(at, i);
            endMoveRows();
            if (m_rows.at(i) != next) {
                m_rows[i] = next;
                rowChanged(i);
            }
        } else {
            // Shown again: the editor kept its text, which follows the
            // field as it would have while shown.
            follow(next.path, fieldText(next.path));
            // The editor must exist before this, because a view may ask for the new row's
            // generation as soon as it is inserted.
            beginInsertRows({}, i, i);
            m_rows.insert(i, next);
            endInsertRows();
        }
    }
}

void DraftFieldListModel::refreshTexts(const QStringList &paths, const FieldText &fieldText)
{
    for (const QString &path : paths) {
        // A field never shown has no editor yet; it takes its text when showRows first inserts it.
        if (!m_editors.contains(path))
            continue;
        if (follow(path, fieldText(path))) {
            const int row = rowOf(path);
            // A hidden field's editor takes the text too, but has no row to announce.
            if (row >= 0)
                rowChanged(row);
        }
    }
}

void DraftFieldListModel::clearTexts()
{
    for (auto it = m_editors.begin(); it != m_editors.end(); ++it) {
        // An editor already empty keeps its generation, so its view is not made to take the text
        // again.
        if (it->text.isEmpty())
            continue;
        it->text.clear();
        ++it->generation;
        const int row = rowOf(it.key());
        if (row >= 0)
            rowChanged(row);
    }
}

void DraftFieldListModel::forget()
{
    beginResetModel();
    m_rows.clear();
    m_editors.clear();
    endResetModel();
}

QStringList DraftFieldListModel::shownPaths() const
{
    QStringList paths;
    for (const Row &row : m_rows)
        paths << row.path;
    return paths;
}

int DraftFieldListModel::textGeneration(const QString &path) const
{
    // An unknown path reads as generation 0, and value() adds no editor for it.
    return m_editors.value(path).generation;
}

QString DraftFieldListModel::editorText(const QString &path) const
{
    return m_editors.value(path).text;
}

void DraftFieldListModel::edit(int row, const QString &text)
{
    if (row < 0 || row >= m_rows.size())
        return;
    const Row &shown = m_rows.at(row);
    Editor &editor = m_editors[shown.path];
    const bool tooLong = text.size() > maxTextLength;
    const QString kept = tooLong ? text.left(maxTextLength) : text;
    // Text equal to what is stored is dropped, so a view echoing a refresh causes no edit. Cut
    // text goes on even when equal: with 65536 characters stored and one more typed, the view
    // still shows the extra one and needs a new generation to lose it.
    if (editor.text == kept && !tooLong)
        return;
    editor.text = kept;
    if (tooLong) {
        ++editor.generation;
        rowChanged(row);
    }
    if (shown.writable)
        emit edited(shown.path, kept);
}

int DraftFieldListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DraftFieldListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case PathRole:
        return row.path;
    case HeadingRole:
        return row.heading;
    case EditedRole:
        return row.edited;
    case WritableRole:
        return row.writable;
    case PlaceholderRole:
        return row.placeholder;
    case TextGenerationRole:
        return textGeneration(row.path);
    default:
        return {};
    }
}

QHash<int, QByteArray> DraftFieldListModel::roleNames() const
{
    return {
        {PathRole, "path"},         {HeadingRole, "heading"},         {EditedRole, "edited"},
        {WritableRole, "writable"}, {PlaceholderRole, "placeholder"}, {TextGenerationRole, "textGeneration"},
    };
}

} // namespace np
