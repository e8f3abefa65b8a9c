#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>
#include <vector>

namespace np {

namespace keyed {

// The rows shown while a new list is laid over the old one. Every row of
// either list has a fixed slot, in an order both lists keep; the rows shown
// are the filled slots in that order. Counting the filled slots before one
// (its row) and finding the slot of a row both take time logarithmic in the
// slots, so no change has to shift the rows after it.
class SlotLine {
public:
    // `filled[slot]` says whether the slot starts filled.
    explicit SlotLine(const std::vector<char> &filled);

    int rows() const { return m_rows; }
    int rowOf(int slot) const;
    int slotOf(int row) const;
    void fill(int slot) { add(slot, 1); }
    void empty(int slot) { add(slot, -1); }

private:
    void add(int slot, int change);

    // A Fenwick tree over the slots, from 1.
    std::vector<int> m_tree;
    int m_rows = 0;
    int m_top = 0;
};

// Which rows of the new list keep their place, of those that stand in both:
// the largest set whose old rows come in the same order (a longest
// increasing subsequence), so the fewest rows move. `from[row]` is the old
// row of each new row (-1: a new one); the rows in [begin, end) are looked
// at, and `stays` is set for the rows found.
void markRowsThatStay(const std::vector<int> &from, int begin, int end, std::vector<char> &stays);

} // namespace keyed

// The rows of a keyed list model. Outside a sync they are `list()`; while a
// sync signals its steps, `size()` and `at()` give the rows as the step just
// signalled left them, which is all a view may read.
template<typename T>
class KeyedRows {
public:
    // The rows of the last sync that finished.
    const QList<T> &list() const { return m_list; }
    qsizetype size() const { return m_sync ? m_sync->line.rows() : m_list.size(); }
    const T &at(qsizetype row) const
    {
        return m_sync ? *m_sync->shown[size_t(m_sync->line.slotOf(int(row)))] : m_list.at(row);
    }
    const T &operator[](qsizetype row) const { return at(row); }

private:
    friend class KeyedListModel;
    struct Sync {
        keyed::SlotLine line;
        // The record each slot shows while it is filled.
        std::vector<const T *> shown;
    };

    QList<T> m_list;
    const Sync *m_sync = nullptr;
};

// A list model whose rows are records with a key: a new list is laid over
// the old one, so a view keeps the delegates of rows that stayed (moved ones
// are moved, changed ones told), and rebuilds nothing else. The work is
// linear in the rows, apart from a logarithmic factor for rows that move.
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

    // Lays `next` over `rows`; `keyOf` gives a record's key. Keys are meant
    // to be unique; where one repeats, each new row of it keeps an old row
    // of it while any is left, and the model still ends as `next`.
    template<typename T, typename KeyOf>
    void syncRows(KeyedRows<T> &rows, const QList<T> &next, KeyOf keyOf);

private:
    void openingChangedFor(const QString &key);

    // Tells the views, in runs, of the rows of `next` whose records differ
    // from their old ones, once every row stands where `next` has it;
    // `oldRow` gives a row's old row (-1: a new one), and `show` is called
    // for each changed row before its run is told.
    template<typename T, typename OldRow, typename Show>
    void signalChanged(const QList<T> &old, const QList<T> &next, OldRow oldRow, Show show);

    QString m_openingKey;
};

template<typename T, typename OldRow, typename Show>
void KeyedListModel::signalChanged(const QList<T> &old, const QList<T> &next, OldRow oldRow, Show show)
{
    const auto changed = [&](qsizetype row) {
        const int before = oldRow(row);
        return before >= 0 && !(old.at(before) == next.at(row));
    };
    for (qsizetype row = 0; row < next.size();) {
        if (!changed(row)) {
            ++row;
            continue;
        }
        qsizetype last = row;
        while (last + 1 < next.size() && changed(last + 1))
            ++last;
        for (qsizetype each = row; each <= last; ++each)
            show(each);
        emit dataChanged(index(int(row)), index(int(last)));
        row = last + 1;
    }
}

template<typename T, typename KeyOf>
void KeyedListModel::syncRows(KeyedRows<T> &rows, const QList<T> &next, KeyOf keyOf)
{
    Q_ASSERT(!rows.m_sync);
    // Both lists are held, shared, for the whole sync: the rows shown point
    // into them, whatever the caller does with its list meanwhile.
    const QList<T> old = rows.m_list;
    const QList<T> target = next;
    const int oldCount = int(old.size());
    const int count = int(target.size());
    if (count == 0 || oldCount == 0) {
        if (oldCount > 0) {
            beginRemoveRows({}, 0, oldCount - 1);
            rows.m_list = target;
            endRemoveRows();
        } else if (count > 0) {
            beginInsertRows({}, 0, count - 1);
            rows.m_list = target;
            endInsertRows();
        }
        return;
    }

    // Most lists come back with their start and their end as they were;
    // those rows keep their place without a look-up.
    const int shorter = std::min(oldCount, count);
    int head = 0;
    while (head < shorter && keyOf(old.at(head)) == keyOf(target.at(head)))
        ++head;
    int tail = 0;
    while (tail < shorter - head && keyOf(old.at(oldCount - 1 - tail)) == keyOf(target.at(count - 1 - tail)))
        ++tail;
    if (head == oldCount && head == count) {
        rows.m_list = target;
        signalChanged(
            old, target, [](qsizetype row) { return int(row); }, [](qsizetype) {});
        return;
    }

    // Pairs each new row with an old one of its key: the k-th of a key in
    // the old rows with its k-th in the new.
    std::vector<int> from(size_t(count), -1);
    std::vector<int> to(size_t(oldCount), -1);
    for (int row = 0; row < head; ++row)
        from[size_t(row)] = to[size_t(row)] = row;
    for (int back = 1; back <= tail; ++back) {
        from[size_t(count - back)] = oldCount - back;
        to[size_t(oldCount - back)] = count - back;
    }
    {
        // Each key's first old row, plus one; the old rows after it with the
        // same key are chained in `sameKeyAfter`.
        QHash<QString, int> firstOld;
        firstOld.reserve(oldCount - tail - head);
        std::vector<int> sameKeyAfter(size_t(oldCount), -1);
        for (int row = oldCount - tail - 1; row >= head; --row) {
            int &first = firstOld[keyOf(old.at(row))];
            sameKeyAfter[size_t(row)] = first - 1;
            first = row + 1;
        }
        for (int row = head; row < count - tail; ++row) {
            const auto found = firstOld.find(keyOf(target.at(row)));
            if (found == firstOld.end() || *found == 0)
                continue;
            const int before = *found - 1;
            from[size_t(row)] = before;
            to[size_t(before)] = row;
            *found = sameKeyAfter[size_t(before)] + 1;
        }
    }
    std::vector<char> stays(size_t(count), 0);
    std::fill(stays.begin(), stays.begin() + head, 1);
    std::fill(stays.end() - tail, stays.end(), 1);
    keyed::markRowsThatStay(from, head, count - tail, stays);

    // The slots: between two rows that stay, the old rows there (gone or
    // moving away) and then the new rows there (new or moving in); a row
    // that stays has one slot for both.
    std::vector<int> oldSlot(static_cast<size_t>(oldCount));
    std::vector<int> newSlot(static_cast<size_t>(count));
    int slotCount = 0;
    for (int before = 0, row = 0; before < oldCount || row < count;) {
        while (before < oldCount && (to[size_t(before)] < 0 || !stays[size_t(to[size_t(before)])]))
            oldSlot[size_t(before++)] = slotCount++;
        while (row < count && !stays[size_t(row)])
            newSlot[size_t(row++)] = slotCount++;
        if (before < oldCount) {
            Q_ASSERT(row < count && to[size_t(before)] == row);
            oldSlot[size_t(before++)] = newSlot[size_t(row++)] = slotCount++;
        }
    }
    std::vector<char> filled(size_t(slotCount), 0);
    for (int slot : oldSlot)
        filled[size_t(slot)] = 1;
    typename KeyedRows<T>::Sync sync{keyed::SlotLine(filled),
                                     std::vector<const T *>(size_t(slotCount), nullptr)};
    for (int before = 0; before < oldCount; ++before)
        sync.shown[size_t(oldSlot[size_t(before)])] = &old.at(before);
    rows.m_sync = &sync;

    // Rows gone, in runs, from the end so each run's row is still its own.
    for (int before = oldCount; before > 0;) {
        if (to[size_t(before - 1)] >= 0) {
            --before;
            continue;
        }
        int first = before - 1;
        while (first > 0 && to[size_t(first - 1)] < 0)
            --first;
        const int row = sync.line.rowOf(oldSlot[size_t(first)]);
        beginRemoveRows({}, row, row + (before - 1 - first));
        for (int gone = first; gone < before; ++gone)
            sync.line.empty(oldSlot[size_t(gone)]);
        endRemoveRows();
        before = first;
    }

    // Rows that move, each run of rows that stand together in both lists at
    // once, still showing their old records.
    for (int row = 0; row < count;) {
        if (from[size_t(row)] < 0 || stays[size_t(row)]) {
            ++row;
            continue;
        }
        int last = row;
        while (last + 1 < count && !stays[size_t(last + 1)]
               && from[size_t(last + 1)] == from[size_t(last)] + 1)
            ++last;
        const int source = sync.line.rowOf(oldSlot[size_t(from[size_t(row)])]);
        const int destination = sync.line.rowOf(newSlot[size_t(row)]);
        const bool moves = beginMoveRows({}, source, source + (last - row), {}, destination);
        Q_ASSERT(moves);
        for (int moved = row; moved <= last; ++moved) {
            const int before = from[size_t(moved)];
            sync.line.empty(oldSlot[size_t(before)]);
            sync.shown[size_t(newSlot[size_t(moved)])] = &old.at(before);
            sync.line.fill(newSlot[size_t(moved)]);
        }
        if (moves)
            endMoveRows();
        row = last + 1;
    }

    // New rows, in runs.
    for (int row = 0; row < count;) {
        if (from[size_t(row)] >= 0) {
            ++row;
            continue;
        }
        int last = row;
        while (last + 1 < count && from[size_t(last + 1)] < 0)
            ++last;
        const int first = sync.line.rowOf(newSlot[size_t(row)]);
        beginInsertRows({}, first, first + (last - row));
        for (int added = row; added <= last; ++added) {
            sync.shown[size_t(newSlot[size_t(added)])] = &target.at(added);
            sync.line.fill(newSlot[size_t(added)]);
        }
        endInsertRows();
        row = last + 1;
    }

    // Every row is now where `next` has it; changed ones are told in runs.
    signalChanged(
        old, target, [&from](qsizetype row) { return from[size_t(row)]; },
        [&](qsizetype row) { sync.shown[size_t(newSlot[size_t(row)])] = &target.at(row); });
    rows.m_sync = nullptr;
    rows.m_list = target;
}

} // namespace np
