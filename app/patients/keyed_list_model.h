#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace np {

// A list model whose rows are records with a key: a new list is laid over
// the old one row by row, so a view keeps the delegates of rows that stayed
// (moved ones are moved, changed ones told), and rebuilds nothing else.
class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // The key of the row being opened (empty: none); its rows are told.
    const QString &openingKey() const { return m_openingKey; }
    void setOpeningKey(const QString &key);

protected:
    virtual QString keyAt(int row) const = 0;
    // The role that says whether a row is being opened.
    virtual int openingRole() const = 0;
    bool isOpening(const QString &key) const { return !m_openingKey.isEmpty() && key == m_openingKey; }

    // `keyOf` gives a record's key; keys in `next` are unique.
    template<typename T, typename KeyOf>
    void syncRows(QList<T> &rows, const QList<T> &next, KeyOf keyOf);

private:
    void openingChangedFor(const QString &key);

    QString m_openingKey;
};

template<typename T, typename KeyOf>
void KeyedListModel::syncRows(QList<T> &rows, const QList<T> &next, KeyOf keyOf)
{
    if (next.isEmpty()) {
        if (!rows.isEmpty()) {
            beginRemoveRows({}, 0, int(rows.size()) - 1);
            rows.clear();
            endRemoveRows();
        }
        return;
    }
    const auto placeIn = [&keyOf](const QList<T> &list, const QString &key, qsizetype from) -> qsizetype {
        for (qsizetype i = from; i < list.size(); ++i) {
            if (keyOf(list[i]) == key)
                return i;
        }
        return -1;
    };
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        if (placeIn(next, keyOf(rows[i]), 0) < 0) {
            beginRemoveRows({}, int(i), int(i));
            rows.removeAt(i);
            endRemoveRows();
        }
    }
    for (qsizetype i = 0; i < next.size(); ++i) {
        const QString key = keyOf(next[i]);
        if (i < rows.size() && keyOf(rows[i]) != key) {
            const qsizetype from = placeIn(rows, key, i + 1);
            if (from >= 0) {
                beginMoveRows({}, int(from), int(from), {}, int(i));
                rows.move(from, i);
                endMoveRows();
            }
        }
        if (i < rows.size() && keyOf(rows[i]) == key) {
            if (!(rows[i] == next[i])) {
                rows[i] = next[i];
                const QModelIndex changed = index(int(i));
                emit dataChanged(changed, changed);
            }
            continue;
        }
        beginInsertRows({}, int(i), int(i));
        rows.insert(i, next[i]);
        endInsertRows();
    }
}

} // namespace np
