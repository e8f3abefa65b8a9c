/*
 * Turns two watched results, the note type catalogue and the encounter's selection, into one view
 * state. attach sets up the watches, and their callbacks, choose and attach itself lead to
 * refresh, which works the state out afresh and hands it to show. refresh also writes the pending
 * choice while the type is open, so the dropdown and that choice stay the same. The encounter id
 * has to be set before attach runs.
 */
#include "app/notes/note_type_selection_view_model.h"

#include "app/encounters/note_type_providers.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"

#include <QPointer>

#include <stdexcept>
#include <utility>

namespace np {

NoteTypeSelectionViewModel::NoteTypeSelectionViewModel(QObject *parent)
    : QObject(parent)
{
}

NoteTypeSelectionViewModel::~NoteTypeSelectionViewModel() = default;

// Does not move the selection watch, which attach makes for the id held at that time.
void NoteTypeSelectionViewModel::setEncounterId(const QString &encounterId)
{
    if (m_encounterId == encounterId)
        return;
    m_encounterId = encounterId;
    emit encounterIdChanged();
}

QStringList NoteTypeSelectionViewModel::options() const
{
    QStringList texts;
    if (m_catalogue) {
        for (const NoteType &noteType : *m_catalogue)
            texts.append(noteType.display);
    }
    return texts;
}

void NoteTypeSelectionViewModel::classBegin() {}

// QML has set the initial bindings by now, so attach sees the encounter id. classBegin runs too
// early for that.
void NoteTypeSelectionViewModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void NoteTypeSelectionViewModel::attach(ProviderContainer &container)
{
    m_container = &container;
    m_catalogueWatch = container.watch(noteTypesProvider, [this] { refresh(); });
    m_selectionWatch = container.watch(noteTypeSelectionProvider(m_encounterId), [this] { refresh(); });
    // A lock result left from another encounter's widget is not this one's.
    scheduleMicrotask([self = QPointer<NoteTypeSelectionViewModel>(this)] {
        if (self && self->m_container)
            self->m_container->read(selectNoteTypeControllerProvider)->reset();
    });
    refresh();
}

void NoteTypeSelectionViewModel::choose(int index)
{
    if (m_status != Status::Selecting || !m_catalogue || index < 0 || index >= m_catalogue->size())
        return;
    // The key is kept, not the index, so the pick still holds if a reload changes the catalogue's
    // order. refresh then finds its place and writes the pending choice.
    m_pickedKey = m_catalogue->at(index).noteTypeKey;
    refresh();
}

void NoteTypeSelectionViewModel::retry()
{
    if (!m_container)
        return;
    m_container->invalidate(noteTypesProvider);
    m_container->invalidate(noteTypeSelectionProvider(m_encounterId));
}

QString NoteTypeSelectionViewModel::keyAsWords(const QString &noteTypeKey)
{
    // replace works in place, hence the copy. Two hyphens in a row leave an empty part, which has
    // no first letter to raise, so it is passed over and the double space stays.
    QStringList parts =
        QString(noteTypeKey).replace(QLatin1Char('-'), QLatin1Char(' ')).split(QLatin1Char(' '));
    for (QString &part : parts) {
        if (!part.isEmpty())
            part[0] = part[0].toUpper();
    }
    return parts.join(QLatin1Char(' '));
}

void NoteTypeSelectionViewModel::refresh()
{
    if (!m_container)
        return;
    const AsyncValue<QList<NoteType>> &catalogue = m_container->read(noteTypesProvider)->state();
    // With neither data nor an error yet, both branches are passed over and the earlier result
    // stays.
    if (catalogue.hasData()) {
        m_catalogue = *catalogue.value();
        m_catalogueError = nullptr;
    } else if (catalogue.hasError()) {
        m_catalogue.reset();
        m_catalogueError = catalogue.errorValue();
    }
    const AsyncValue<std::optional<NoteTypeSelection>> &selection =
        m_container->read(noteTypeSelectionProvider(m_encounterId))->state();
    // The outer optional says whether a result is in, the inner one whether the server has a
    // selection. A failed selection counts as none and does not block the dropdown.
    if (selection.hasData())
        m_selection = *selection.value();
    else if (selection.hasError())
        m_selection.reset();

    const QString context = tr("Unable to load note types");
    if (m_catalogueError) {
        show(Status::Error, sanitizeErrorForDisplay(m_catalogueError, context), -1, {});
        return;
    }
    if (!m_catalogue) {
        show(Status::Loading, {}, -1, {});
        return;
    }
    // Past this point the catalogue has at least one entry, which the fallback to index 0 relies
    // on.
    if (m_catalogue->isEmpty()) {
        const auto failure =
            std::make_exception_ptr(std::runtime_error("No note types are configured on the server."));
        show(Status::Error, sanitizeErrorForDisplay(failure, context), -1, {});
        return;
    }
    const std::optional<NoteTypeSelection> known = m_selection.value_or(std::nullopt);
    // The text comes from the key, so a locked type missing from the catalogue still reads
    // properly. Returning here leaves the pending choice alone.
    if (known && known->locked) {
        show(Status::Locked, {}, -1, keyAsWords(known->noteTypeKey));
        return;
    }

    const auto indexOf = [this](const QString &key) {
        for (qsizetype index = 0; index < m_catalogue->size(); ++index) {
            if (m_catalogue->at(index).noteTypeKey == key)
                return int(index);
        }
        return -1;
    };
    // With keys a, b, c and an unlocked server selection of b, the index is 1; after a pick of c
    // it is 2. If neither key is in the catalogue it is 0.
    int index = m_pickedKey ? indexOf(*m_pickedKey) : -1;
    if (index < 0 && known)
        index = indexOf(known->noteTypeKey);
    if (index < 0)
        index = 0;
    const NoteType &shown = m_catalogue->at(index);
    // Written before show, so whoever reacts to viewChanged finds the pending choice already
    // matching.
    m_container->read(pendingNoteTypeSelectionProvider)
        ->setChoice(m_encounterId,
                    PendingNoteTypeChoice{shown.defaultGatingMatrixVersion, shown.noteTypeKey});
    show(Status::Selecting, {}, index, {});
}

void NoteTypeSelectionViewModel::show(Status status, QString errorText, int currentIndex, QString lockedText)
{
    const QStringList shownOptions = options();
    // options is worked out from the catalogue on each call, so the list last shown is kept to
    // notice a catalogue change that leaves the other fields equal.
    if (m_status == status && m_errorText == errorText && m_currentIndex == currentIndex
        && m_lockedText == lockedText && m_shownOptions == shownOptions)
        return;
    m_shownOptions = shownOptions;
    m_status = status;
    m_errorText = std::move(errorText);
    m_currentIndex = currentIndex;
    m_lockedText = std::move(lockedText);
    emit viewChanged();
}

} // namespace np
