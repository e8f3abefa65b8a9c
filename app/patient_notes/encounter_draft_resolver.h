#pragma once

#include "app/dictation/dictation_draft_open_binding.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class PatientNotesWorkspaceGateway;
class ProviderContainer;

// A draft the clinical note workspace reopens, with the state its first load
// must find.
struct PatientCanonicalDraftRoute {
    QString noteId;
    QString patientId;
    QString encounterId;
    QString organizationId;
    QString profileId;
    QString profileVersion;
    int noteVersion = 0;
    QString revisionId;

    bool operator==(const PatientCanonicalDraftRoute &other) const = default;
};

// Which editor reopens a draft: the clinical note workspace, the dictation
// page, or (neither set) the patient's notes workspace.
struct EncounterDraftDecision {
    std::optional<DictationDraftOpenBinding> dictationDraftBinding{};
    std::optional<PatientCanonicalDraftRoute> canonicalDraft{};

    static EncounterDraftDecision patientNotes() { return {}; }
};

class EncounterDraftResolver;

// How a chosen note is confirmed and routed. Until the notes workspace can
// read its entries, every draft opens the patient's notes, where the
// clinician picks it from the list.
using EncounterDraftSelection = std::function<QCoro::Task<EncounterDraftDecision>(
    const EncounterDraftResolver &resolver, QString noteId)>;
extern const Provider<EncounterDraftSelection> encounterDraftSelectionProvider;

// Decides, for one lookup, where a draft of one encounter reopens. Made per
// lookup and never changed.
class EncounterDraftResolver {
public:
    QString patientId;
    QString organizationId;
    QString encounterId;
    // The clinician the draft must belong to.
    QString userId;
    std::shared_ptr<PatientNotesWorkspaceGateway> gateway;
    std::function<bool()> isCurrent;

    // The decision for the note the clinician chose. Fails with a state error
    // when the caller or the gateway is no longer current, before and after.
    QCoro::Task<EncounterDraftDecision> selected(ProviderContainer &container, QString noteId) const;

    // Throws when the caller's test or the gateway no longer holds.
    void checkCurrent() const;
};

} // namespace np
