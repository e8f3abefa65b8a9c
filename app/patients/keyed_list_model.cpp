/*
 * Keeps row numbers right while a keyed list changes step by step, and tells views which rows are
 * being opened. A sync fills and empties slots through SlotLine, whose counts turn a slot into its
 * current row and a row back into its slot, while markRowsThatStay picks the rows that need no
 * move. Apart from syncs, setOpeningKey signals the rows of the old key and then those of the new
 * one.
 */
#include "app/patients/keyed_list_model.h"

namespace np {

namespace keyed {

SlotLine::SlotLine(const std::vector<char> &filled)
    : m_tree(filled.size() + 1, 0)
{
    const int size = int(filled.size());
    for (int slot = 0; slot < size; ++slot) {
        m_tree[size_t(slot) + 1] += filled[size_t(slot)] ? 1 : 0;
        m_rows += filled[size_t(slot)] ? 1 : 0;
        // Each place hands its finished count to the next place that covers it, so one pass builds
        // the tree: place 6 adds to 6 + 2 = 8.
        const int parent = (slot + 1) + ((slot + 1) & -(slot + 1));
        if (parent <= size)
            m_tree[size_t(parent)] += m_tree[size_t(slot) + 1];
    }
    m_top = 1;
    while (m_top * 2 <= size)
        m_top *= 2;
}

int SlotLine::rowOf(int slot) const
{
    int row = 0;
    for (int at = slot; at > 0; at &= at - 1)
        row += m_tree[size_t(at)];
    return row;
}

int SlotLine::slotOf(int row) const
{
    // The last place whose filled slots up to it number `row` or fewer; the
    // slot after it is the row's.
    const int size = int(m_tree.size()) - 1;
    int at = 0;
    int left = row;
    for (int step = m_top; step > 0; step /= 2) {
        if (at + step <= size && m_tree[size_t(at + step)] <= left) {
            at += step;
            left -= m_tree[size_t(at)];
        }
    }
    return at;
}

void SlotLine::add(int slot, int change)
{
    const int size = int(m_tree.size()) - 1;
    for (int at = slot + 1; at <= size; at += at & -at)
        m_tree[size_t(at)] += change;
    m_rows += change;
}

void markRowsThatStay(const std::vector<int> &from, int begin, int end, std::vector<char> &stays)
{
    // Patience sorting: `ends[k]` is the row that ends the increasing runs of
    // length k + 1 on the smallest old row seen so far.
    std::vector<int> ends;
    std::vector<int> previous(size_t(std::max(end - begin, 0)), -1);
    for (int row = begin; row < end; ++row) {
        const int before = from[size_t(row)];
        if (before < 0)
            continue;
        const auto place = std::lower_bound(ends.begin(), ends.end(), before, [&from](int ending, int old) {
            return from[size_t(ending)] < old;
        });
        // With `from` {2, 0, 1}, row 1 replaces row 0 in `ends` and row 2 then links back to row
        // 1, so rows 1 and 2 stay.
        previous[size_t(row - begin)] = place == ends.begin() ? -1 : *(place - 1);
        if (place == ends.end())
            ends.push_back(row);
        else
            *place = row;
    }
    for (int row = ends.empty() ? -1 : ends.back(); row >= 0; row = previous[size_t(row - begin)])
        stays[size_t(row)] = 1;
}

} // namespace keyed

void KeyedListModel::setOpeningKey(const QString &key)
{
    if (m_openingKey == key)
        return;
    const QString before = m_openingKey;
    m_openingKey = key;
    // Both calls come after the key is stored, so isOpening already answers for the new key when a
    // view reads the role.
    openingChangedFor(before);
    openingChangedFor(key);
}

void KeyedListModel::openingChangedFor(const QString &key)
{
    if (key.isEmpty())
        return;
    for (int row = 0; row < rowCount(); ++row) {
        if (keyAt(row) == key) {
            const QModelIndex changed = index(row);
            emit dataChanged(changed, changed, {openingRole()});
        }
    }
}

} // namespace np
