/*
 * Decides which draft of an encounter is to be resumed, or throws when that cannot be told.
 * Discovery loads the patient's notes and accepts at most one draft of the encounter; a selected
 * note skips that search. Both then go through selectDraft, which reads the note's workspace entry
 * and prefers its canonical route to the legacy one. After each read checkCurrent runs before the
 * result is used, since the workspace may change during the wait.
 */
#include "app/patient_notes/encounter_draft_resolver.h"

#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "foundation/format_exception.h"

#include <QSet>

#include <stdexcept>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

constexpr char kWorkspaceChanged[] = "The patient workspace changed. Open the chart again.";
constexpr char kDetailsIncomplete[] =
    "Draft encounter details are incomplete. Refresh or select the intended note in patient Notes.";
constexpr char kMultipleDrafts[] =
    "This encounter has multiple drafts. Select the intended note in patient Notes.";
constexpr char kNotEditable[] = "Select an editable draft in patient Notes.";
constexpr char kCannotResume[] = "The draft cannot be resumed. Open patient Notes.";

const QString kDiscoveryInvalid = u"Patient draft discovery is invalid."_s;
const QString kDraftChanged = u"The selected draft changed. Reload patient Notes."_s;
const QString kDraft = u"draft"_s;
const QString kDictation = u"dictation"_s;

// Every status the notes list may carry. Anything else may be a draft under
// a name we do not know, so discovery cannot tell whether it is a candidate.
const QSet<QString> kKnownStatuses{u"draft"_s,
                                   u"final"_s,
                                   u"finalized"_s,
                                   u"signed"_s,
                                   u"amended"_s,
                                   u"entered-in-error"_s,
                                   u"entered_in_error"_s,
                                   u"superseded"_s};

// Makes " Draft" and "draft" equal, so spacing or case does not turn a known status into an
// unknown one.
QString normalizedStatus(const QString &status)
{
    return status.trimmed().toLower();
}

bool isBlank(const std::optional<QString> &value)
{
    return !value || value->trimmed().isEmpty();
}

// The resolver and the id are taken by value, so the coroutine's frame owns them across its waits.
QCoro::Task<EncounterDraftDecision> selectDraft(EncounterDraftResolver resolver, QString noteId)
{
    resolver.checkCurrent();
    QCoro::Task<PatientNotesWorkspaceEntry> reading =
        resolver.gateway->readEntry(noteId, resolver.organizationId, resolver.patientId);
    const PatientNotesWorkspaceEntry entry = co_await std::move(reading);
    resolver.checkCurrent();

    const PatientNoteListItem &item = entry.listItem;
    // The entry must be the note asked for, a draft, and the user's own both by its flag and by
    // its author id.
    if (item.noteId != noteId || !item.mine || item.authorId != resolver.userId
        || item.status != PatientNoteListStatus::draft)
        throw std::logic_error(kNotEditable);

    // A canonical route is used only if it is complete and names this note, patient, organization
    // and encounter. One that does not match is passed over, not an error, and the legacy route is
    // tried next.
    if (entry.canonicalDraft) {
        const PatientCanonicalDraftRoute &route = *entry.canonicalDraft;
        if (route.isComplete() && route.noteId == noteId && route.patientId == resolver.patientId
            && route.organizationId == resolver.organizationId && route.encounterId == resolver.encounterId) {
            EncounterDraftDecision decision;
            decision.canonicalDraft = route;
            co_return decision;
        }
    }

    // The encounter is not compared on the legacy route itself; it is checked on the note once the
    // view has been read.
    if (entry.legacyDraft) {
        const PatientLegacyDraftRoute route = *entry.legacyDraft;
        if (route.isComplete() && route.noteId == noteId && route.patientId == resolver.patientId
            && route.organizationId == resolver.organizationId) {
            QCoro::Task<PatientLegacyDraftView> viewing = resolver.gateway->readLegacyDraft(route);
            const PatientLegacyDraftView view = co_await std::move(viewing);
            resolver.checkCurrent();

            // The view is read after the entry: the draft may have moved to
            // another encounter or version in between, and then it is not
            // the draft the clinician resumed.
            const Note &note = view.note;
            // With a route at version 4 and a note at version 5, for instance, the draft counts as
            // changed and is refused.
            const bool unchanged =
                view.route == route && note.id == noteId && note.patientId == resolver.patientId
                && note.encounterId == resolver.encounterId && qint64(note.version) == route.noteVersion
                && route.captureMode == note.captureMode && note.status == kDraft;
            if (!unchanged)
                throw FormatException(kDraftChanged);
            // Only a dictated draft gets a binding, tied to the version just checked. For other
            // capture modes the decision is returned with neither field set here, which still
            // differs from the nullopt of discovery: a draft was found.
            EncounterDraftDecision decision;
            if (route.captureMode == kDictation)
                decision.dictationDraftBinding = DictationDraftOpenBinding(noteId, route.noteVersion);
            co_return decision;
        }
    }

    // Reached when neither route is present, complete and matching.
    throw std::logic_error(kCannotResume);
}

// For encounter E1, a draft of E1, a draft of E2 and a signed note of E1 leave one candidate, the
// first. Two drafts of E1 throw, and none gives nullopt.
QCoro::Task<std::optional<EncounterDraftDecision>> discoverDraft(EncounterDraftResolver resolver,
                                                                 EncounterDraftResolver::NotesLoader load)
{
    resolver.checkCurrent();
    QCoro::Task<QList<Note>> loading = load();
    const QList<Note> notes = co_await std::move(loading);
    resolver.checkCurrent();

    // The whole list is checked before any note is considered: one note without an id, or of
    // another patient, makes all of it unusable.
    for (const Note &note : notes) {
        if (note.id.isEmpty() || note.patientId != resolver.patientId)
            throw FormatException(kDiscoveryInvalid);
    }
    // A draft whose encounter cannot be told might be this encounter's, so
    // any such note, whatever its encounter, stops the guess.
    QList<QString> candidates;
    for (const Note &note : notes) {
        const QString status = normalizedStatus(note.status);
        // A missing encounter matters only on drafts; a signed note without one passes.
        if (!kKnownStatuses.contains(status) || (status == kDraft && isBlank(note.encounterId)))
            throw std::logic_error(kDetailsIncomplete);
        if (status == kDraft && note.encounterId == resolver.encounterId)
            candidates.append(note.id);
    }
    if (candidates.size() > 1)
        throw std::logic_error(kMultipleDrafts);
    if (candidates.isEmpty())
        co_return std::nullopt;

    // The candidate goes through the same checks as a draft picked by hand, because the entry is
    // read after the list and may already differ from it.
    QCoro::Task<EncounterDraftDecision> selecting = selectDraft(resolver, candidates.front());
    const EncounterDraftDecision decision = co_await std::move(selecting);
    co_return decision;
}

} // namespace

// An unset isCurrent or a null gateway counts as no longer current. Each is tested before it is
// used, so the order of the conditions matters.
void EncounterDraftResolver::checkCurrent() const
{
    if (!isCurrent || !isCurrent() || !gateway || !gateway->isCurrent())
        throw std::logic_error(kWorkspaceChanged);
}

// Passes a copy of the resolver to the coroutine, so this object need not outlive the task.
QCoro::Task<std::optional<EncounterDraftDecision>> EncounterDraftResolver::discover(NotesLoader notes) const
{
    return discoverDraft(*this, std::move(notes));
}

QCoro::Task<EncounterDraftDecision> EncounterDraftResolver::selected(QString noteId) const
{
    return selectDraft(*this, std::move(noteId));
}

} // namespace np
