/*
 * Connects the note-type calls to the providers that widgets and the start of capture read.
 * Catalogue and selection are loaded by future notifiers, while choices not yet locked stay in a
 * local table keyed by encounter. Before capture, the last function here settles on one type from
 * those sources and hands it to the lock notifier. A successful lock invalidates the encounter's
 * selection, so its next read shows the server's state.
 */
#include "app/encounters/note_type_providers.h"

#include "app/encounters/note_type_service.h"
#include "foundation/provider_container.h"

#include <utility>

namespace np {

namespace {

QCoro::Task<QList<NoteType>> loadCatalogue(ProviderContainer *container)
{
    QList<NoteType> kept;
    try {
        const QList<NoteType> served = co_await getNoteTypes(*container);
        // Entries without a key are dropped because sorting and locking both go by the key.
        for (const NoteType &noteType : served) {
            if (!noteType.noteTypeKey.isEmpty())
                kept.append(noteType);
        }
    } catch (...) {
        kept.clear();
    }
    // Reached with an empty list after a failure, after an empty answer, and when every entry
    // lacked a key. The built-in list is already in display order and needs no sorting.
    if (kept.isEmpty())
        co_return buildFallbackNoteTypes();
    QList<NoteType> sorted = sortNoteTypesByDisplayOrder(kept);
    co_return sorted;
}

} // namespace

const Provider<NoteTypesNotifier> noteTypesProvider([](Ref &ref) {
    ProviderContainer *container = &ref.container();
    return NoteTypesNotifier::start([container] { return loadCatalogue(container); });
});

const ProviderFamily<QString, NoteTypeSelectionNotifier>
    noteTypeSelectionProvider([](Ref &ref, const QString &encounterId) {
        ProviderContainer *container = &ref.container();
        // The id is captured by value, so the loader does not depend on the lifetime of the
        // reference passed in.
        return NoteTypeSelectionNotifier::start(
            [container, encounterId] { return getNoteTypeSelection(*container, encounterId); });
    });

std::optional<PendingNoteTypeChoice> PendingNoteTypeSelections::choice(const QString &encounterId) const
{
    const auto found = m_choices.constFind(encounterId);
    if (found == m_choices.constEnd())
        return std::nullopt;
    return *found;
}

void PendingNoteTypeSelections::setChoice(const QString &encounterId, PendingNoteTypeChoice choice)
{
    // Setting the same choice again emits nothing, so a widget that writes back what it was just
    // told does not start a loop.
    const auto found = m_choices.constFind(encounterId);
    if (found != m_choices.constEnd() && *found == choice)
        return;
    // Stored before the signal goes out, so a slot that calls choice() sees the new value.
    m_choices.insert(encounterId, std::move(choice));
    emit choiceChanged(encounterId);
}

const Provider<PendingNoteTypeSelections> pendingNoteTypeSelectionProvider([](Ref &) {
    return std::make_shared<PendingNoteTypeSelections>();
});

SelectNoteTypeNotifier::SelectNoteTypeNotifier(ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
{
}

void SelectNoteTypeNotifier::reset()
{
    m_state = Value::data(std::nullopt);
    emit stateChanged();
}

QCoro::Task<NoteTypeSelection> SelectNoteTypeNotifier::lockNoteTypeSilently(QString encounterId,
                                                                            QString gatingMatrixVersion,
                                                                            QString noteTypeKey)
{
    // Copied into the coroutine before the wait, so the invalidation afterwards does not go
    // through this object's member.
    ProviderContainer *container = m_container;
    // The version and key change places here: this method takes the version first, selectNoteType
    // the key first. All are QStrings, so the compiler would not notice a swap. The encounter id
    // is copied, not moved, because the invalidation needs it; if the call throws, that step is
    // skipped.
    NoteTypeSelection selection = co_await selectNoteType(*container, encounterId, std::move(noteTypeKey),
                                                          std::move(gatingMatrixVersion));
    // Every widget of the encounter reloads and so shows the lock.
    container->invalidate(noteTypeSelectionProvider(encounterId));
    co_return selection;
}

const Provider<SelectNoteTypeNotifier> selectNoteTypeControllerProvider([](Ref &ref) {
    return std::make_shared<SelectNoteTypeNotifier>(ref.container());
});

QCoro::Task<bool> ensureNoteTypeLockedForEncounter(ProviderContainer &container, QString encounterId)
{
    ProviderContainer *owner = &container;
    // Watched while awaited, so the read is not released half-way.
    const ProviderSubscription selectionWatch = owner->watch(noteTypeSelectionProvider(encounterId));
    const std::shared_ptr<NoteTypeSelectionNotifier> selectionNotifier =
        owner->read(noteTypeSelectionProvider(encounterId));
    const std::optional<NoteTypeSelection> selection = co_await selectionNotifier->future();
    // An encounter already locked needs no request, and a pending choice for it is ignored.
    if (selection && selection->locked)
        co_return true;

    // Looked up after the wait, so a choice made while the selection was loading still counts.
    std::optional<PendingNoteTypeChoice> choice =
        owner->read(pendingNoteTypeSelectionProvider)->choice(encounterId);
    if (!choice && selection)
        choice = PendingNoteTypeChoice{selection->gatingMatrixVersion, selection->noteTypeKey};
    if (!choice) {
        // Held until the end of this block, so the catalogue stays watched during its wait, like
        // the selection above.
        const ProviderSubscription catalogueWatch = owner->watch(noteTypesProvider);
        const std::shared_ptr<NoteTypesNotifier> catalogueNotifier = owner->read(noteTypesProvider);
        const QList<NoteType> catalogue = co_await catalogueNotifier->future();
        if (catalogue.isEmpty())
            co_return false;
        choice = PendingNoteTypeChoice{catalogue.first().defaultGatingMatrixVersion,
                                       catalogue.first().noteTypeKey};
    }

    const std::shared_ptr<SelectNoteTypeNotifier> locker = owner->read(selectNoteTypeControllerProvider);
    try {
        const NoteTypeSelection locked = co_await locker->lockNoteTypeSilently(
            encounterId, choice->gatingMatrixVersion, choice->noteTypeKey);
        // Passes on the server's own flag: an answer that arrives without error but says unlocked
        // still gives false.
        co_return locked.locked;
    } catch (...) {
        co_return false;
    }
}

} // namespace np
