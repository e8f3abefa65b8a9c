#pragma once

#include "app/transient/transient_note_countdown.h"
#include "app/transient/transient_note_summary.h"
#include "foundation/second_ticker.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace np {

// The notes of the list screen, each with its live countdown. One shared
// ticker moves every countdown once a second; a tick that changes nothing
// visible tells nobody.
class TransientNoteRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the transient note list")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        NoteIdRole = Qt::UserRole + 1,
        TitleRole,
        CountdownTextRole,
        CountdownExpiredRole,
        CountdownWarningRole,
        CreatedTextRole,
    };

    explicit TransientNoteRowsModel(QObject *parent = nullptr);

    // Null stops the countdowns (the screen went away).
    void setTicker(SecondTicker *ticker);
    // The same notes in the same order only refresh their texts, so the
    // keyboard keeps its place in the list.
    void setSummaries(const QList<TransientNoteSummary> &summaries);
    const QList<TransientNoteSummary> &summaries() const { return m_summaries; }

    int count() const { return static_cast<int>(m_summaries.size()); }
    // The note id of a row; empty out of range.
    Q_INVOKABLE QString noteIdAt(int row) const;
    // What a row's countdown shows now.
    TransientCountdownPresentation countdownAt(int row) const;

    // One second passed: every countdown is worked out again.
    void tick();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    struct Row {
        QString title;
        QString createdText;
        TransientCountdownPresentation countdown;
    };

    static TransientCountdownPresentation countdownOf(const TransientNoteSummary &summary,
                                                      const QDateTime &now);
    void follow();

    QList<TransientNoteSummary> m_summaries;
    std::vector<Row> m_rows;
    SecondTicker *m_ticker = nullptr;
    SecondTicker::Subscription m_tick;
};

} // namespace np
