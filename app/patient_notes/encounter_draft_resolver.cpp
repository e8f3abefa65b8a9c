#include "app/patient_notes/encounter_draft_resolver.h"

#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "foundation/provider_container.h"

#include <stdexcept>

namespace np {
namespace {

QCoro::Task<EncounterDraftDecision> openPatientNotes(const EncounterDraftResolver &, QString)
{
    co_return EncounterDraftDecision::patientNotes();
}

QCoro::Task<EncounterDraftDecision> select(EncounterDraftResolver resolver, EncounterDraftSelection selection,
                                           QString noteId)
{
    resolver.checkCurrent();
    EncounterDraftDecision decision = co_await selection(resolver, noteId);
    resolver.checkCurrent();
    co_return decision;
}

} // namespace

const Provider<EncounterDraftSelection> encounterDraftSelectionProvider([](Ref &) {
    return std::make_shared<EncounterDraftSelection>(openPatientNotes);
});

void EncounterDraftResolver::checkCurrent() const
{
    if (!isCurrent || !isCurrent() || !gateway || !gateway->isCurrent())
        throw std::logic_error("The patient workspace changed. Open the chart again.");
}

QCoro::Task<std::optional<EncounterDraftDecision>> EncounterDraftResolver::discover(NotesLoader) const
{
    throw std::logic_error("Draft discovery is not available yet.");
    co_return std::nullopt;
}

QCoro::Task<EncounterDraftDecision> EncounterDraftResolver::selected(QString noteId) const
{
    return openPatientNotes(*this, std::move(noteId));
}

QCoro::Task<EncounterDraftDecision> EncounterDraftResolver::selected(ProviderContainer &container,
                                                                     QString noteId) const
{
    // Copied: the lookup outlives neither the caller's resolver nor its frame.
    return select(*this, *container.read(encounterDraftSelectionProvider), std::move(noteId));
}

} // namespace np
