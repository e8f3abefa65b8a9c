/*
 * Turns the loaded patient notes into the lists the previous-notes panel shows and updates them
 * row by row, so that QML delegates stay in place. setNotes() sorts the notes, makes a tile of
 * each and files it in the date list and then in either the clinician's own list or an author
 * group. Those lists go to the tile and group models, where syncRows() announces just the rows
 * that differ. Which sections are open is kept by storage key, apart from the notes, and
 * setNotes() leaves it alone.
 */
#include "app/patient_notes/patient_previous_notes_model.h"

#include <QLocale>
#include <QSet>

#include <algorithm>

namespace np {

// Keys have to be unique within a list: rows are matched by key alone, and nothing trims a surplus
// row with a repeated key. Example: rows A B C and next C A D. B is removed, leaving A C; C moves
// from 1 to 0; A already fits; D is inserted at 2.
template<typename Row>
void KeyedRowsModel::syncRows(QList<Row> &rows, const QList<Row> &next)
{
    QSet<QString> nextKeys;
    for (const Row &row : next)
        nextKeys.insert(row.key);
    // Backwards, so a removal does not shift the rows still to be looked at.
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        if (nextKeys.contains(rows[i].key))
            continue;
        beginRemoveRows({}, int(i), int(i));
        rows.removeAt(i);
        endRemoveRows();
    }
    for (qsizetype i = 0; i < next.size(); ++i) {
        // Rows before i already equal next, so a match is looked for further down and a move goes
        // upwards.
        if (i >= rows.size() || rows[i].key != next[i].key) {
            qsizetype from = -1;
            for (qsizetype j = i + 1; j < rows.size(); ++j) {
                if (rows[j].key == next[i].key) {
                    from = j;
                    break;
                }
            }
            if (from < 0) {
                beginInsertRows({}, int(i), int(i));
                rows.insert(i, next[i]);
                endInsertRows();
                continue;
            }
            beginMoveRows({}, int(from), int(from), {}, int(i));
            rows.move(from, i);
            endMoveRows();
        }
        // A kept or moved row may still carry new contents, such as a changed `selected` flag.
        if (!(rows[i] == next[i])) {
            rows[i] = next[i];
            emit dataChanged(index(int(i)), index(int(i)));
        }
    }
}

// --- Tiles --------------------------------------------------------------------

PatientNoteTilesModel::PatientNoteTilesModel(QObject *parent)
    : KeyedRowsModel(parent)
{
}

void PatientNoteTilesModel::setTiles(const QList<Tile> &tiles)
{
    // Taken first because syncRows() changes m_tiles; swapping one note for another keeps the
    // count and sends no countChanged.
    const int before = count();
    syncRows(m_tiles, tiles);
    if (count() != before)
        emit countChanged();
}

int PatientNoteTilesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant PatientNoteTilesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Tile &tile = m_tiles.at(index.row());
    switch (role) {
    case NoteIdRole:
        return tile.key;
    case TitleRole:
        return tile.title;
    case DateTextRole:
        return tile.dateText;
    case AuthorLineRole:
        return tile.authorLine;
    case StatusLabelRole:
        return tile.statusLabel;
    case EnteredInErrorRole:
        return tile.enteredInError;
    case SelectedRole:
        return tile.selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> PatientNoteTilesModel::roleNames() const
{
    return {{NoteIdRole, "noteId"},           {TitleRole, "title"},
            {DateTextRole, "dateText"},       {AuthorLineRole, "authorLine"},
            {StatusLabelRole, "statusLabel"}, {EnteredInErrorRole, "enteredInError"},
            {SelectedRole, "selected"}};
}

// --- Author groups ------------------------------------------------------------

PatientNoteAuthorGroupsModel::PatientNoteAuthorGroupsModel(QObject *parent)
    : KeyedRowsModel(parent)
{
}

QStringList PatientNoteAuthorGroupsModel::keys() const
{
    QStringList keys;
    for (const Row &row : m_rows)
        keys.append(row.key);
    return keys;
}

void PatientNoteAuthorGroupsModel::setGroups(const QList<Group> &groups)
{
    const int before = count();
    QList<Row> next;
    QSet<QString> kept;
    // A group's tiles change in place, under the delegate that shows them.
    for (const Group &group : groups) {
        // Row holds only key and title, so a change in the tiles alone is announced by the group's
        // own tile model.
        next.append({group.key, group.title});
        kept.insert(group.key);
        PatientNoteTilesModel *&tiles = m_tiles[group.key];
        if (tiles == nullptr)
            tiles = new PatientNoteTilesModel(this);
        tiles->setTiles(group.tiles);
    }
    // The tile models are filled before the rows are announced, because a delegate made for a new
    // row may read TilesRole at once.
    syncRows(m_rows, next);
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (kept.contains(it.key())) {
            ++it;
            continue;
        }
        // Its delegate is gone with its row; QML may still hold it this turn.
        it.value()->deleteLater();
        it = m_tiles.erase(it);
    }
    if (count() != before)
        emit countChanged();
}

int PatientNoteAuthorGroupsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant PatientNoteAuthorGroupsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case GroupKeyRole:
        return row.key;
    case TitleRole:
        return row.title;
    case StorageKeyRole:
        // The prefix isExpanded() looks for, which is why an author's section starts closed:
        // author u1 gets patient-note-author-u1.
        return QString(QLatin1String(PatientPreviousNotesModel::authorSectionPrefix) + row.key);
    case TilesRole:
        return QVariant::fromValue(static_cast<QObject *>(m_tiles.value(row.key)));
    default:
        return {};
    }
}

QHash<int, QByteArray> PatientNoteAuthorGroupsModel::roleNames() const
{
    return {{GroupKeyRole, "groupKey"},
            {TitleRole, "groupTitle"},
            {StorageKeyRole, "storageKey"},
            {TilesRole, "tiles"}};
}

// --- The panel's lists --------------------------------------------------------

PatientPreviousNotesModel::PatientPreviousNotesModel(QObject *parent)
    : QObject(parent)
    , m_dateTiles(new PatientNoteTilesModel(this))
    , m_mineTiles(new PatientNoteTilesModel(this))
    , m_authorGroups(new PatientNoteAuthorGroupsModel(this))
{
}

QString PatientPreviousNotesModel::dateText(const std::optional<QDateTime> &documentedAt)
{
    // The day shown is the local one: 02:00 UTC on March 4, 2025 reads "Mon, Mar 3" on a machine
    // five hours behind UTC.
    if (!documentedAt || !documentedAt->isValid())
        return tr("Date unavailable");
    // The English medium date without the year, whatever the machine's locale.
    return QLocale(QLocale::English, QLocale::UnitedStates)
        .toString(documentedAt->toLocalTime().date(), QStringLiteral("ddd, MMM d"));
}

void PatientPreviousNotesModel::setNotes(const QList<PatientNoteListItem> &notes,
                                         const std::optional<QString> &selectedNoteId)
{
    const QList<PatientNoteListItem> sorted = newestPatientNotes(notes);
    QList<PatientNoteTilesModel::Tile> all;
    QList<PatientNoteTilesModel::Tile> mine;
    QList<PatientNoteAuthorGroupsModel::Group> groups;
    QHash<QString, qsizetype> groupIndex;
    for (const PatientNoteListItem &note : sorted) {
        const PatientNoteTilesModel::Tile tile{
            note.noteId,
            note.title,
            dateText(note.documentedAt),
            note.mine ? tr("Me") : note.authorLabel,
            patientNoteListStatusLabel(note.status),
            note.status == PatientNoteListStatus::enteredInError,
            selectedNoteId && *selectedNoteId == note.noteId,
        };
        all.append(tile);
        if (note.mine) {
            mine.append(tile);
            continue;
        }
        // A note without an author id gets a group of its own: note n7 goes under unidentified-n7,
        // so unknown authors who share a label are not merged.
        const QString key =
            note.authorId ? *note.authorId : QLatin1String(unidentifiedGroupPrefix) + note.noteId;
        const auto found = groupIndex.constFind(key);
        if (found != groupIndex.constEnd()) {
            groups[*found].tiles.append(tile);
            continue;
        }
        groupIndex.insert(key, groups.size());
        groups.append({key, note.authorLabel, {tile}});
    }
    // Sorting makes the positions in groupIndex stale, so it must not be used below. Equal titles
    // fall back to the unique key, which keeps two authors of one name in a fixed order.
    std::stable_sort(groups.begin(), groups.end(), [](const auto &a, const auto &b) {
        const QString left = a.title.toLower();
        const QString right = b.title.toLower();
        if (left != right)
            return left < right;
        return a.key < b.key;
    });

    m_dateTiles->setTiles(all);
    m_mineTiles->setTiles(mine);
    m_authorGroups->setGroups(groups);
    // notesChanged speaks only for the number of notes; changed contents are announced by the
    // three lists, already up to date by now.
    if (m_noteCount != all.size()) {
        m_noteCount = int(all.size());
        emit notesChanged();
    }
}

bool PatientPreviousNotesModel::isExpanded(const QString &storageKey) const
{
    const auto found = m_expanded.constFind(storageKey);
    if (found != m_expanded.constEnd())
        return *found;
    return !storageKey.startsWith(QLatin1String(authorSectionPrefix));
}

void PatientPreviousNotesModel::setExpanded(const QString &storageKey, bool expanded)
{
    // Asking for the default state the first time still stores it as an explicit choice; a repeat
    // changes nothing.
    if (isExpanded(storageKey) == expanded && m_expanded.contains(storageKey))
        return;
    m_expanded.insert(storageKey, expanded);
    // A QML binding that calls isExpanded() cannot see m_expanded change; reading
    // expansionRevision as well makes it run again.
    ++m_expansionRevision;
    emit expansionChanged();
}

} // namespace np
