#pragma once

#include "app/dictation/dictation_draft_open_binding.h"
#include "app/encounters/note.h"
#include "app/patient_notes/patient_notes_documents.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class PatientNotesWorkspaceGateway;

// Which editor reopens a draft: the clinical note workspace, the dictation
// page, or (neither set) the patient's notes workspace.
struct EncounterDraftDecision {
    std::optional<DictationDraftOpenBinding> dictationDraftBinding{};
    std::optional<PatientCanonicalDraftRoute> canonicalDraft{};

    static EncounterDraftDecision patientNotes() { return {}; }
};

// Decides, for one lookup, where the draft of one encounter reopens, and
// only when it is still the clinician's own editable draft; every unclear
// case fails with a message that sends the clinician to the patient's notes.
// Made per lookup and never changed; the caller closes the gateway. The
// lookups work on their own copy, so the resolver may go before they end.
//
// Failures: std::logic_error for a draft that cannot be told or resumed and
// for a caller that stopped being current between steps, FormatException
// for notes or a draft view that contradict the lookup, and the gateway's
// CanonicalWorkspaceException and CanonicalWorkspaceSuperseded unchanged.
class EncounterDraftResolver {
public:
    QString patientId;
    QString organizationId;
    QString encounterId;
    // The clinician the draft must belong to.
    QString userId;
    std::shared_ptr<PatientNotesWorkspaceGateway> gateway;
    std::function<bool()> isCurrent;

    using NotesLoader = std::function<QCoro::Task<QList<Note>>()>;

    // The encounter's one draft among the patient's notes: none when it has
    // none, a decision for exactly one, a state error for several or for
    // notes whose status or encounter cannot be told.
    QCoro::Task<std::optional<EncounterDraftDecision>> discover(NotesLoader notes) const;
    // The decision for the note the clinician chose, confirmed through the
    // gateway.
    QCoro::Task<EncounterDraftDecision> selected(QString noteId) const;

    // std::logic_error "The patient workspace changed. Open the chart
    // again." unless the caller's test and the gateway are current.
    void checkCurrent() const;
};

} // namespace np
