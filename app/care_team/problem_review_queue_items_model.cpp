/*
 * Holds the queue items as a flat list and serves them to QML, one role per text. The owner
 * replaces the whole list through setItems(), which resets the model; there are no single-row
 * inserts or updates. Texts are worked out in data() on each request and not cached, so they
 * cannot drift from the items held.
 */
#include "app/care_team/problem_review_queue_items_model.h"

namespace np {

ProblemReviewQueueItemsModel::ProblemReviewQueueItemsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void ProblemReviewQueueItemsModel::setItems(const QList<ProblemReviewQueueItem> &items)
{
    // The state changes far more often than its items (a loading flag, a
    // message); the same list again keeps the rows, their delegates and the
    // reader's place in them.
    if (m_items.isSharedWith(items) && m_items.size() == items.size())
        return;
    // Taken before the swap, because countChanged() is sent only for a different length: 20 items
    // replaced by 20 others reset the rows but leave the count alone.
    const qsizetype before = m_items.size();
    beginResetModel();
    // Shares the list with the state that holds it; nothing is built per row.
    m_items = items;
    endResetModel();
    if (before != m_items.size())
        emit countChanged();
}

QString ProblemReviewQueueItemsModel::itemIdAt(int row) const
{
    // A view's "no row" value of -1 gives an empty id, which openItem() in the list view model
    // takes as nothing to open.
    return row >= 0 && row < m_items.size() ? m_items.at(row).id() : QString();
}

int ProblemReviewQueueItemsModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is itself a row, and rows in a flat list have no children.
    return parent.isValid() ? 0 : count();
}

QVariant ProblemReviewQueueItemsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return {};
    const ProblemReviewQueueItem &item = m_items.at(index.row());
    switch (role) {
    case ItemIdRole:
        return item.id();
    case DisplayLabelRole:
        return item.displayLabel();
    case ConditionCodeRole:
        return item.conditionCode().value_or(QString());
    case SeverityRole:
        return item.severity();
    case CreatedTextRole:
        return formatProblemReviewDateTime(item.createdAt());
    case DeferredUntilTextRole:
        // Both tests are needed: an instant may remain on an item that is not deferred now, and
        // then the row stays blank.
        return item.isDeferred() && item.deferredUntil() ? formatProblemReviewDateTime(*item.deferredUntil())
                                                         : QString();
    case StatusRole:
        return item.status();
    case StatusUpperRole:
        return item.status().toUpper();
    case StatusToneRole:
        return problemReviewStatusTone(item.status());
    case FirstReasonCodeRole:
        return item.reasonCodes().isEmpty() ? QString() : item.reasonCodes().first();
    default:
        return {};
    }
}

QHash<int, QByteArray> ProblemReviewQueueItemsModel::roleNames() const
{
    // Delegates reach the roles by these names, so a role added to data() needs its entry here
    // too.
    return {
        {ItemIdRole, "itemId"},
        {DisplayLabelRole, "displayLabel"},
        {ConditionCodeRole, "conditionCode"},
        {SeverityRole, "severity"},
        {CreatedTextRole, "createdText"},
        {DeferredUntilTextRole, "deferredUntilText"},
        {StatusRole, "status"},
        {StatusUpperRole, "statusUpper"},
        {StatusToneRole, "statusTone"},
        {FirstReasonCodeRole, "firstReasonCode"},
    };
}

} // namespace np
