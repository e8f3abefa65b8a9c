/*
 * Feeds the list view with one row per note and keeps the countdowns moving. Summaries and
 * prepared row texts sit in two parallel containers, where the same index means the same note, so
 * they are replaced together. New summaries either refresh the rows in place or reset the model,
 * and a reset then decides whether the ticker is needed. Each tick works the countdowns out again
 * and reports the span of rows that changed.
 */
#include "app/transient/transient_note_rows_model.h"

#include "app/transient/transient_note_labels.h"
#include "foundation/clock.h"

namespace np {

TransientNoteRowsModel::TransientNoteRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void TransientNoteRowsModel::setTicker(SecondTicker *ticker)
{
    // Cancelled first because follow() subscribes just when no subscription is active; the old one
    // would otherwise keep the model tied to the former ticker.
    m_tick.cancel();
    m_ticker = ticker;
    follow();
}

// The countdown runs toward the scheduled deletion by the server's clock,
// carried forward from the moment the list was read: a row scrolled into
// view later counts from the same reading as the others.
TransientCountdownPresentation TransientNoteRowsModel::countdownOf(const TransientNoteSummary &summary,
                                                                   const QDateTime &now)
{
    return transientCountdownPresentation(summary.expiresAt, summary.currentServerTimeAt(now));
}

void TransientNoteRowsModel::setSummaries(const QList<TransientNoteSummary> &summaries)
{
    const QDateTime now = Clock::current().now();
    // Ids are compared position by position, so a, b against b, a counts as a different list and
    // resets the model. Two empty lists count as the same and emit nothing.
    bool sameNotes = summaries.size() == m_summaries.size();
    for (qsizetype i = 0; sameNotes && i < summaries.size(); ++i)
        sameNotes = summaries[i].id == m_summaries[i].id;
    std::vector<Row> rows;
    rows.reserve(summaries.size());
    for (const TransientNoteSummary &summary : summaries)
        rows.push_back(Row{transientNoteTemplateLabel(summary.noteTemplate),
                           transientNoteDateTimeText(summary.createdAt), countdownOf(summary, now)});
    if (sameNotes) {
        m_summaries = summaries;
        m_rows = std::move(rows);
        // An empty list has no last row to name: count() - 1 would be -1.
        if (!m_rows.empty())
            emit dataChanged(index(0), index(count() - 1));
        // The number of rows is unchanged here, so the ticker subscription is already right.
        return;
    }
    // Taken before the swap because count() reads m_summaries. Replacing three notes with three
    // others resets the model but does not emit countChanged.
    const int before = count();
    beginResetModel();
    m_summaries = summaries;
    m_rows = std::move(rows);
    endResetModel();
    if (before != count())
        emit countChanged();
    // The list may have gone from empty to filled or back, which starts or ends the ticker
    // subscription.
    follow();
}

void TransientNoteRowsModel::follow()
{
    // Only rows that count down need the ticker.
    if (m_ticker == nullptr || m_rows.empty()) {
        m_tick.cancel();
        return;
    }
    if (!m_tick.isActive())
        m_tick = m_ticker->subscribe([this] { tick(); });
}

void TransientNoteRowsModel::tick()
{
    // One reading serves the whole pass, so the rows are judged at the same moment.
    const QDateTime now = Clock::current().now();
    int first = -1;
    int last = -1;
    for (int row = 0; row < count(); ++row) {
        // Worked out from the deadline, not counted down by one, so a late or skipped tick leaves
        // no lasting error.
        TransientCountdownPresentation next = countdownOf(m_summaries[row], now);
        if (next == m_rows[row].countdown)
            continue;
        m_rows[row].countdown = std::move(next);
        if (first < 0)
            first = row;
        last = row;
    }
    // One signal covers the span from first to last: if rows 1 and 4 changed, rows 2 and 3 are
    // announced too. The role list spares the view from reading titles and creation texts again.
    if (first >= 0)
        emit dataChanged(index(first), index(last),
                         {CountdownTextRole, CountdownExpiredRole, CountdownWarningRole});
}

QString TransientNoteRowsModel::noteIdAt(int row) const
{
    if (row < 0 || row >= count())
        return {};
    return m_summaries[row].id;
}

TransientCountdownPresentation TransientNoteRowsModel::countdownAt(int row) const
{
    if (row < 0 || row >= count())
        return {};
    return m_rows[row].countdown;
}

int TransientNoteRowsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: Qt asks with a valid parent for the children of a row, and rows have none.
    return parent.isValid() ? 0 : count();
}

QVariant TransientNoteRowsModel::data(const QModelIndex &index, int role) const
{
    // A valid index has no negative row, so the upper bound is the one left to check.
    if (!index.isValid() || index.row() >= count())
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case NoteIdRole:
        return m_summaries[index.row()].id;
    case TitleRole:
        return row.title;
    case CountdownTextRole:
        return row.countdown.text;
    case CountdownExpiredRole:
        return row.countdown.expired;
    case CountdownWarningRole:
        return row.countdown.warning;
    case CreatedTextRole:
        return row.createdText;
    default:
        return {};
    }
}

QHash<int, QByteArray> TransientNoteRowsModel::roleNames() const
{
    return {
        {NoteIdRole, "noteId"},
        {TitleRole, "title"},
        {CountdownTextRole, "countdownText"},
        {CountdownExpiredRole, "countdownExpired"},
        {CountdownWarningRole, "countdownWarning"},
        {CreatedTextRole, "createdText"},
    };
}

} // namespace np
