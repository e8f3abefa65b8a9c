// A keyed list model lays each new list over the old one: after every sync
// the model, Qt's model tester and a copy of the rows rebuilt from the
// signals alone must all agree with the list given, rows whose key stayed
// must keep their identity, and rows come and go in runs.

#include "app/patients/keyed_list_model.h"

#include <QAbstractItemModelTester>
#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>

namespace np::test {
namespace {

// Equality covers key and value, so an item with the same key and another value is the same row
// with a changed record.
struct Item {
    QString key;
    int value = 0;
    friend bool operator==(const Item &, const Item &) = default;
    // GoogleTest finds this by argument-dependent lookup and prints a failed comparison as "a=0"
    // instead of raw bytes.
    friend void PrintTo(const Item &item, std::ostream *out)
    {
        *out << item.key.toStdString() << '=' << item.value;
    }
};

// The smallest model the base class allows. Its rows live in m_items, which syncRows() changes
// step by step, so data() read from inside a signal handler shows the list as it stands at that
// step.
class ItemsModel : public KeyedListModel {
public:
    // Gives the mirror the bare key, so that it need not be cut out of the display text.
    static constexpr int KeyRole = Qt::UserRole + 1;

    using KeyedListModel::KeyedListModel;

    void setItems(const QList<Item> &items)
    {
        // The explicit return type hands out a reference to the item's key; without it the lambda
        // would return a copy of the string on each call.
        syncRows(m_items, items, [](const Item &item) -> const QString & { return item.key; });
    }
    const QList<Item> &items() const { return m_items.list(); }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // The list is flat, so a valid parent, which is a row, has no children. Qt's model tester
        // checks this.
        return parent.isValid() ? 0 : int(m_items.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // Turns away an invalid index, a row out of range and an index with a parent, so at()
        // below stays within the list.
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        const Item &item = m_items.at(index.row());
        if (role == Qt::DisplayRole)
            return textOf(item);
        if (role == KeyRole)
            return item.key;
        // Other roles give an empty variant, and so does the opening role, which has no branch
        // here.
        return {};
    }

    // Static, so that the checks can work out the expected text from an item alone: key "a" with
    // value 0 gives "a=0".
    static QString textOf(const Item &item)
    {
        return item.key + QLatin1Char('=') + QString::number(item.value);
    }

protected:
    QString keyAt(int row) const override { return m_items.at(row).key; }
    // Must differ from KeyRole, which is one lower.
    int openingRole() const override { return Qt::UserRole + 2; }

private:
    KeyedRows<Item> m_items;
};

// The rows as a view would hold them, kept only from the model's signals:
// a row made by an insertion gets a new identity, and keeps it through moves
// and changes until it is removed.
class SignalMirror {
public:
    // Two rows with equal key and text still differ in identity, which shows whether a row was
    // kept or was removed and made again.
    struct Row {
        QString key;
        QString text;
        int identity = 0;
    };

    // Reads the rows already there without counting them as insertions, then follows the signals.
    // The handlers capture this mirror and have no context object, so nothing disconnects them
    // when it is destroyed: the model must not be synced after that.
    explicit SignalMirror(ItemsModel &model)
        : m_model(model)
    {
        for (int row = 0; row < model.rowCount(); ++row)
            m_rows.append(read(row));
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex &, int first, int last) {
                             ++insertions;
                             // Going upwards puts each row at its final place: for rows 2 to 4,
                             // row 2 is in before row 3 is placed behind it. The text is read at
                             // once, so the model must already hold the new rows when it emits the
                             // signal.
                             for (int row = first; row <= last; ++row)
                                 m_rows.insert(row, read(row));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex &, int first, int last) {
                             ++removals;
                             // Qt's last row is inclusive, hence the one added: rows 2 to 4 are
                             // three rows.
                             m_rows.remove(first, last - first + 1);
                         });
        QObject::connect(
            &model, &QAbstractItemModel::rowsMoved,
            [this](const QModelIndex &, int first, int last, const QModelIndex &, int destination) {
                const int count = last - first + 1;
                movedRows += count;
                // The block is copied first, because removing it shifts the rows behind it.
                const QList<Row> block = m_rows.mid(first, count);
                m_rows.remove(first, count);
                // Qt states the destination as a row of the list before the move. Moving row 0 of
                // eight to the end comes as destination 8, and once the block of one is out it
                // belongs at 7. A destination in front of the block is not shifted by the removal
                // and is used as it is.
                const int at = destination > last ? destination - count : destination;
                for (int each = 0; each < count; ++each)
                    m_rows.insert(at + each, block[each]);
            });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                             for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                                 ++changedRows;
                                 // Only the text is read again. Key and identity stay, so a model
                                 // that swapped a row's key under a mere change signal would fail
                                 // the key comparison.
                                 m_rows[row].text =
                                     m_model.data(m_model.index(row), Qt::DisplayRole).toString();
                             }
                         });
        // A reset or a layout change does not say which row went where, so the mirror cannot
        // follow it. It is only counted, and the checks demand zero.
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { ++resets; });
    }

    const QList<Row> &rows() const { return m_rows; }
    // Clears the counters but neither the rows nor m_made, so identities go on rising from one
    // sync to the next.
    void clearCounts() { insertions = removals = movedRows = changedRows = resets = 0; }

    // Insertions and removals count signals, which makes them counts of runs; moved and changed
    // rows count rows, however the model groups them.
    int insertions = 0;
    int removals = 0;
    int movedRows = 0;
    int changedRows = 0;
    int resets = 0;

private:
    Row read(int row)
    {
        // The counter is raised before use, so the first identity is 1 and a later row has a
        // higher one than all rows made before it.
        return {m_model.data(m_model.index(row), ItemsModel::KeyRole).toString(),
                m_model.data(m_model.index(row), Qt::DisplayRole).toString(), ++m_made};
    }

    ItemsModel &m_model;
    QList<Row> m_rows;
    int m_made = 0;
};

// Makes one item per character, all with the same value: "aab" gives two items with key "a" and
// one with "b". The text must not be null; an empty one gives an empty list.
QList<Item> itemsOf(const char *keys, int value = 0)
{
    QList<Item> items;
    for (const char *key = keys; *key; ++key)
        items.append({QString(QLatin1Char(*key)), value});
    return items;
}

bool uniqueKeys(const QList<Item> &items)
{
    QSet<QString> keys;
    for (const Item &item : items)
        keys.insert(item.key);
    // A repeated key enters the set once, which leaves the set smaller than the list.
    return keys.size() == items.size();
}

// Runs of consecutive items whose keys are not in `other`.
int runsNotIn(const QList<Item> &items, const QList<Item> &other)
{
    QSet<QString> keys;
    for (const Item &item : other)
        keys.insert(item.key);
    int runs = 0;
    bool inRun = false;
    for (const Item &item : items) {
        const bool alone = !keys.contains(item.key);
        // Counts a run at its first item only. For "VaWXcYeZgiT" against "abcdefghij" the runs are
        // V, WX, Y, Z and T, so the result is 5.
        runs += alone && !inRun ? 1 : 0;
        inRun = alone;
    }
    return runs;
}

// Lays `next` over what the model shows and checks everything a view can
// see; `movedRows` is the least number of rows that must move (-1: not
// checked).
void syncAndCheck(ItemsModel &model, SignalMirror &mirror, const QList<Item> &next, int movedRows = -1)
{
    // A copy, since the sync replaces the list that items() refers to.
    const QList<Item> before = model.items();
    QHash<QString, int> identityBefore;
    // The highest identity in use before the sync. Identities only rise, so a row above this mark
    // was made during the sync; with no rows the mark is 0, below the first identity.
    int lastIdentity = 0;
    for (const SignalMirror::Row &row : mirror.rows()) {
        identityBefore.insert(row.key, row.identity);
        lastIdentity = std::max(lastIdentity, row.identity);
    }
    // Drops the counts of the sync before, so the numbers compared below belong to this one.
    mirror.clearCounts();

    model.setItems(next);

    ASSERT_EQ(model.items(), next);
    ASSERT_EQ(model.rowCount(), next.size());
    // The loop below indexes the mirror's rows by the new list's length, so a difference in size
    // has to end the check here.
    ASSERT_EQ(mirror.rows().size(), next.size());
    for (int row = 0; row < next.size(); ++row) {
        SCOPED_TRACE(row);
        const std::string expected = ItemsModel::textOf(next[row]).toStdString();
        EXPECT_EQ(model.data(model.index(row), Qt::DisplayRole).toString().toStdString(), expected);
        EXPECT_EQ(mirror.rows()[row].key, next[row].key);
        EXPECT_EQ(mirror.rows()[row].text.toStdString(), expected) << "the signals rebuild the list";
    }
    EXPECT_EQ(mirror.resets, 0);

    // Rows are made only for keys the old list lacked, however often they
    // repeat, and are told of only when their record changed.
    QHash<QString, int> oldCount;
    // Counts per key rather than sets of keys, because a key may occur more than once.
    QHash<QString, int> newCount;
    for (const Item &item : before)
        ++oldCount[item.key];
    for (const Item &item : next)
        ++newCount[item.key];
    int made = 0;
    for (const SignalMirror::Row &row : mirror.rows())
        made += row.identity > lastIdentity ? 1 : 0;
    int needed = 0;
    // For each key, only the occurrences beyond the old number need a new row. From "ab" to "aab"
    // that is 2 - 1 = 1 for a and 0 for b, so one row. The floor at zero keeps a key that lost
    // rows from offsetting one that gained some.
    for (auto key = newCount.cbegin(); key != newCount.cend(); ++key)
        needed += std::max(0, key.value() - oldCount.value(key.key()));
    // With repeated keys rows may be paired either way, but none is made
    // that a pairing could keep.
    EXPECT_EQ(made, needed);
    // With repeated keys the identity map holds just one of the equal rows, and the choice of
    // pairs alters runs, moves and changes, so exact numbers can be demanded only when both lists
    // have unique keys.
    if (uniqueKeys(before) && uniqueKeys(next)) {
        for (const SignalMirror::Row &row : mirror.rows()) {
            if (identityBefore.contains(row.key)) {
                EXPECT_EQ(row.identity, identityBefore.value(row.key))
                    << "a row whose key stays keeps its identity";
            }
        }
        EXPECT_EQ(mirror.insertions, runsNotIn(next, before)) << "new rows come in runs";
        EXPECT_EQ(mirror.removals, runsNotIn(before, next)) << "rows go in runs";
        QHash<QString, int> oldValue;
        for (const Item &item : before)
            oldValue.insert(item.key, item.value);
        int changed = 0;
        // A changed value counts for a key present in both lists, whether or not its row also
        // moved. New rows bring their value with the insertion and must not be reported as changed
        // again.
        for (const Item &item : next)
            changed += oldValue.contains(item.key) && oldValue.value(item.key) != item.value ? 1 : 0;
        EXPECT_EQ(mirror.changedRows, changed);
        // The number must match exactly: moving more rows than needed fails just as moving fewer
        // does.
        if (movedRows >= 0) {
            EXPECT_EQ(mirror.movedRows, movedRows);
        }
    }
}

TEST(KeyedListModel, EachSyncLeavesModelTesterAndSignalsOnTheListGiven)
{
    QList<Item> forty;
    QList<Item> quarterChanged;
    for (int i = 0; i < 40; ++i) {
        forty.append({QStringLiteral("k%1").arg(i), i});
        // One row in four: gone, new, moved or changed.
        switch (i % 16) {
        case 3:
            break;
        case 7:
            // Takes the place of the old key, so this is one removal and one insertion. Over the
            // forty rows, three are dropped, three replaced, two moved to the front and two
            // changed: ten in all.
            quarterChanged.append({QStringLiteral("new%1").arg(i), i});
            break;
        case 11:
            // Prepending twice leaves k27 ahead of k11, so these two also swap their order.
            quarterChanged.prepend({QStringLiteral("k%1").arg(i), i});
            break;
        case 15:
            quarterChanged.append({QStringLiteral("k%1").arg(i), -i});
            break;
        default:
            quarterChanged.append({QStringLiteral("k%1").arg(i), i});
        }
    }
    QList<Item> changedValues = itemsOf("abcdefgh");
    // Rows 0, 1 and 5 change: two neighbours and one on its own. The check expects three changed
    // rows, whether they are reported together or apart.
    changedValues[0].value = changedValues[1].value = changedValues[5].value = 1;

    struct Case {
        const char *name;
        QList<Item> start;
        QList<Item> next;
        // The length of the list less the longest run of rows that can keep their relative order;
        // -1 where it is not stated.
        int movedRows;
    };
    // Examples of the move counts: reversing eight rows lets only one stay, so seven move. With
    // the ends swapped, b to g stay and two move. In "adebcfgh" moving either "de" or "bc" is
    // enough, so two. The number also holds for the way back, because the rows that can stay are
    // the same in both directions.
    const Case cases[] = {
        {"empty to some", {}, itemsOf("abcde"), 0},
        {"some to empty", itemsOf("abcde"), {}, 0},
        {"empty to empty", {}, {}, 0},
        {"the same", itemsOf("abcdefgh"), itemsOf("abcdefgh"), 0},
        {"values changed in place", itemsOf("abcdefgh"), changedValues, 0},
        {"reversed", itemsOf("abcdefgh"), itemsOf("hgfedcba"), 7},
        {"rotated left", itemsOf("abcdefgh"), itemsOf("bcdefgha"), 1},
        {"rotated right", itemsOf("abcdefgh"), itemsOf("habcdefg"), 1},
        {"ends swapped", itemsOf("abcdefgh"), itemsOf("hbcdefga"), 2},
        {"a block moved", itemsOf("abcdefgh"), itemsOf("adebcfgh"), 2},
        {"all new", itemsOf("abcde"), itemsOf("vwxyz"), 0},
        {"one in the middle", itemsOf("abcdefgh"), itemsOf("abcdXefgh"), 0},
        {"interleaved", itemsOf("abcdefghij"), itemsOf("VaWXcYeZgiT"), 0},
        {"runs either side", itemsOf("abcdefghij"), itemsOf("PQabRSTefjUV"), 0},
        {"gone, new and moved at once", itemsOf("abcdefghij"), itemsOf("jXbYdcZa"), -1},
        {"a quarter changed", forty, quarterChanged, -1},
        {"a key twice in the new list", itemsOf("ab"), itemsOf("aab"), -1},
        {"a key twice in the old list", itemsOf("aab"), itemsOf("ba"), -1},
        {"a key thrice to once", itemsOf("aaa"), itemsOf("a"), -1},
        {"repeats shuffled", itemsOf("abab"), itemsOf("bbaac"), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ItemsModel model;
        // The starting list goes in before the tester and the mirror are attached, so both begin
        // from a filled model and watch only the syncs under test.
        model.setItems(c.start);
        ASSERT_EQ(model.items(), c.start);
        // Fails the test at the first inconsistent signal.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        SignalMirror mirror(model);
        syncAndCheck(model, mirror, c.next, c.movedRows);
        // And back, over the rows the first sync left.
        syncAndCheck(model, mirror, c.start, c.movedRows);
    }
}

// Each sync starts from whatever the one before left, so faults that need a history of edits can
// show up as well as those of a single step.
TEST(KeyedListModel, RandomListsOneAfterAnother)
{
    // A fixed seed repeats the same lists on every run with the same standard library, so the step
    // number in a failure is enough to find it again. How std::shuffle uses the generator differs
    // between libraries.
    std::mt19937 random(20261217);
    // Gives 0 to bound - 1. The bound must be positive, since a zero would be a division by zero.
    const auto below = [&random](int bound) { return int(random() % unsigned(bound)); };
    ItemsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    SignalMirror mirror(model);
    QList<Item> items;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        QList<Item> next;
        // Of ten steps, one draws repeated keys, one edits the list shown, and the other eight
        // take a fresh shuffle. The edit step falls back to a shuffle when nothing is shown.
        if (step % 10 == 9) {
            // Keys drawn with repeats.
            const int count = below(12);
            for (int i = 0; i < count; ++i)
                next.append({QStringLiteral("k%1").arg(below(6)), below(3)});
        } else if (step % 10 == 4 && !items.isEmpty()) {
            // A few edits of the list shown: its usual life.
            next = items;
            for (int edits = 1 + below(4); edits > 0; --edits) {
                // May equal the size, so that an insertion can also append. The other edits need
                // an existing row and test for it first.
                const int at = below(int(next.size()) + 1);
                switch (below(4)) {
                case 0:
                    if (at < next.size())
                        next.removeAt(at);
                    break;
                case 1:
                    // Step and edit number together make a key not used before, so the edited list
                    // keeps unique keys and the exact checks still apply.
                    next.insert(at, {QStringLiteral("n%1-%2").arg(step).arg(edits), 0});
                    break;
                case 2:
                    // The test also guarantees a list that is not empty, and with it a positive
                    // bound for the second draw.
                    if (at < next.size())
                        next.move(at, below(int(next.size())));
                    break;
                default:
                    if (at < next.size())
                        ++next[at].value;
                }
            }
        } else {
            // A random subset of a pool of keys, in a random order.
            QList<Item> pool;
            // With values of 0 or 1, a key that stays changes its value about half the time, so
            // moves and changes come mixed.
            for (int i = 0; i < 30; ++i)
                pool.append({QStringLiteral("k%1").arg(i), below(2)});
            std::shuffle(pool.begin(), pool.end(), random);
            // Takes 0 to 25 of the 30 keys, so the list may be empty and at least five keys are
            // missing.
            next = pool.mid(0, below(26));
        }
        syncAndCheck(model, mirror, next);
        // A fatal assertion leaves only the helper it stands in. Without this test the loop would
        // go on from a list the model does not show.
        if (testing::Test::HasFatalFailure())
            return;
        // Kept as the base for the next edit step.
        items = next;
    }
}

} // namespace
} // namespace np::test
