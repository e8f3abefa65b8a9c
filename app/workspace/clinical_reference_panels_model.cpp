/*
 * Presents one note context controller to the side panels. Each change signal of the controller
 * runs refresh(), which rebuilds the note lists and history sections from the loaded notes and
 * then sends a single changed() for the properties. Status and its text are not stored but read
 * from the controller when asked. Expanding, retrying and loading earlier notes only start tasks
 * on the controller; their results come back through its signal.
 */
#include "app/workspace/clinical_reference_panels_model.h"

#include "app/encounters/clinical_note_context_controller.h"
#include "app/encounters/clinical_note_context_page.h"
#include "foundation/spawn.h"

#include <QSet>
#include <QVariantMap>

namespace np {

ClinicalReferencePanelsModel::ClinicalReferencePanelsModel(QObject *parent)
    : QObject(parent)
{
}

ClinicalReferencePanelsModel::~ClinicalReferencePanelsModel()
{
    // Cut here because the members are destroyed before ~QObject would drop the connection, and
    // refresh() must not run on them by then.
    disconnect(m_listening);
}

void ClinicalReferencePanelsModel::setController(std::shared_ptr<ClinicalNoteContextController> controller)
{
    // The former controller may live on through other owners, so its signals have to be cut
    // explicitly.
    disconnect(m_listening);
    m_controller = std::move(controller);
    if (m_controller)
        m_listening = connect(m_controller.get(), &ClinicalNoteContextController::changed, this,
                              &ClinicalReferencePanelsModel::refresh);
    // Runs without a controller too, which is how the lists and sections are emptied.
    refresh();
}

// Keeps the first occurrence of each text, so the result depends on the order of the notes. With
// "Asthma" in a May note followed by a March note, only the May entry remains. The comparison is
// exact: "asthma" would be a separate entry.
QList<ClinicalReferencePanelsModel::HistoryEntry>
ClinicalReferencePanelsModel::historyEntries(const QList<PreviousClinicalNote> &notes, QStringView category)
{
    QList<HistoryEntry> entries;
    QSet<QString> seen;
    for (const auto &note : notes) {
        for (const auto &field : note.history()) {
            if (field.category() != category || seen.contains(field.text()))
                continue;
            seen.insert(field.text());
            entries.append(HistoryEntry{field.text(), note.documentedAt()});
        }
    }
    return entries;
}

bool ClinicalReferencePanelsModel::hasNextPage() const
{
    return m_controller && m_controller->nextCursor().has_value();
}

void ClinicalReferencePanelsModel::refresh()
{
    m_showsContent = m_controller && m_controller->asOf().has_value() && m_controller->isCurrent();
    // A context that is no longer current hides everything it had loaded at once.
    const QList<PreviousClinicalNote> notes =
        m_showsContent ? m_controller->notes() : QList<PreviousClinicalNote>();

    // Both groups keep the order the controller gives.
    QList<ClinicalNotesListModel::Row> mine;
    QList<ClinicalNotesListModel::Row> team;
    for (const auto &note : notes)
        (note.isMine() ? mine : team).append(ClinicalNotesListModel::rowOf(note));
    m_myNotes.setRows(mine);
    m_teamNotes.setRows(team);

    // Unlike the note lists, the sections are rebuilt whole. Without content there are none at
    // all, not even empty ones.
    m_history.clear();
    if (m_showsContent) {
        // While earlier pages remain, missing data can only be stated for the notes loaded so far.
        const QString emptyText = hasNextPage() ? tr("No data in loaded notes") : tr("No data recorded");
        for (const auto &category : clinicalHistoryCategoryLabels) {
            QVariantList entries;
            for (const auto &entry : historyEntries(notes, category.key))
                entries.append(QVariantMap{{QStringLiteral("category"), category.key.toString()},
                                           {QStringLiteral("dateText"), clinicalFullDate(entry.documentedAt)},
                                           {QStringLiteral("text"), entry.text}});
            m_history.append(
                QVariantMap{{QStringLiteral("category"), category.key.toString()},
                            {QStringLiteral("title"), category.label.toString()},
                            {QStringLiteral("emptyText"), entries.isEmpty() ? emptyText : QString()},
                            {QStringLiteral("entries"), entries}});
        }
    }
    // Sent last, so that whoever reads the properties in response finds lists and sections that
    // belong together.
    emit changed();
}

QString ClinicalReferencePanelsModel::status() const
{
    // Tested before the state, so a context that is no longer current reads as unavailable even
    // while it is loading or has failed.
    if (!m_controller || !m_controller->isCurrent() || m_controller->state() == ClinicalContextState::closed)
        return QStringLiteral("unavailable");
    switch (m_controller->state()) {
    case ClinicalContextState::loading:
        return QStringLiteral("loading");
    case ClinicalContextState::failed:
        return QStringLiteral("failed");
    default:
        // Any other state counts as idle, and only the next cursor decides whether earlier notes
        // can be asked for.
        return hasNextPage() ? QStringLiteral("earlier") : QStringLiteral("none");
    }
}

QString ClinicalReferencePanelsModel::statusText() const
{
    const QString kind = status();
    if (kind == QLatin1String("unavailable"))
        return tr("History is unavailable in this clinical session.");
    if (kind == QLatin1String("loading"))
        return tr("Loading notes…");
    if (kind == QLatin1String("failed"))
        return tr("History could not be loaded.");
    // "earlier" and "none" have no text of their own.
    return {};
}

QString ClinicalReferencePanelsModel::emptyGroupText(const ClinicalNotesListModel &group) const
{
    if (group.count() > 0)
        return {};
    // With a next page the group may still turn out to have notes, so the text speaks only of the
    // loaded pages.
    return hasNextPage() ? tr("No notes in the loaded pages.") : tr("No previous notes.");
}

void ClinicalReferencePanelsModel::panelExpanded(bool expanded)
{
    if (!expanded || !m_controller)
        return;
    // Asked on every expansion; ensureLoaded() is the call that decides whether there is anything
    // to do. The callable holds its own share of the controller, so setController() can replace
    // the member meanwhile.
    spawn([controller = m_controller] { return controller->ensureLoaded(); });
}

void ClinicalReferencePanelsModel::retry()
{
    if (m_controller)
        spawn([controller = m_controller] { return controller->retry(); });
}

void ClinicalReferencePanelsModel::loadEarlier()
{
    if (m_controller)
        spawn([controller = m_controller] { return controller->loadEarlier(); });
}

} // namespace np
