#pragma once

#include "app/care_team/problem_review_queue_models.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace np {

// The queue items of the list screen. A row's texts are made only when a
// delegate asks for them, so a long page costs nothing until it is seen.
class ProblemReviewQueueItemsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the queue list")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        DisplayLabelRole,
        ConditionCodeRole, // empty without one
        SeverityRole,
        CreatedTextRole,
        // Empty unless the item is deferred and names its instant.
        DeferredUntilTextRole,
        StatusRole,
        StatusUpperRole,
        StatusToneRole,      // "green", "red", "purple" or "orange"
        FirstReasonCodeRole, // the code itself, empty without one
    };

    explicit ProblemReviewQueueItemsModel(QObject *parent = nullptr);

    // Resets the rows, unless `items` is the very list already shown.
    void setItems(const QList<ProblemReviewQueueItem> &items);
    const QList<ProblemReviewQueueItem> &items() const { return m_items; }
    int count() const { return static_cast<int>(m_items.size()); }
    // The item id of a row; empty out of range.
    Q_INVOKABLE QString itemIdAt(int row) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<ProblemReviewQueueItem> m_items;
};

} // namespace np
