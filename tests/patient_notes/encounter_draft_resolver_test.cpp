/*
 * Checks how an encounter's draft is looked up again, either from a chosen note id through
 * selected() or from a loaded list of notes through discover(). The cases fill a scripted gateway
 * with entries and draft views, build a resolver over it, and run the returned task to its end.
 * outcome() and describe() turn a decision or an exception into one line of text, so a table row
 * can hold its expected result as a plain string. The gateway's log of reads then shows how far a
 * lookup got before it answered or refused. A case must install its gateway before it asks the
 * fixture for a resolver, because the resolver takes the one present at that moment.
 */
#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/patient_notes/encounter_draft_resolver.h"
#include "foundation/format_exception.h"
#include "tests/patient_notes/scripted_notes_gateway.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace np::test {
namespace {

// The builders below and the resolver share these ids, so an unchanged document belongs to the
// right user, patient, organization and encounter. A case then breaks one link by writing an id
// such as enc-2 or patient-2.
const QString kNote = QStringLiteral("note-1");
const QString kPatient = QStringLiteral("patient-1");
const QString kOrganization = QStringLiteral("org-1");
const QString kEncounter = QStringLiteral("enc-1");
const QString kUser = QStringLiteral("user-1");

// An item is the user's own in two ways, by authorId and by the mine flag, and it is a draft. The
// refusal cases upset these one at a time, so all three must start out right.
PatientNoteListItem ownDraftItem(const QString &noteId = kNote)
{
    PatientNoteListItem item;
    item.noteId = noteId;
    item.authorId = kUser;
    item.authorLabel = QStringLiteral("Dr. Ada Quill");
    item.title = QStringLiteral("Progress note");
    item.mine = true;
    item.status = PatientNoteListStatus::draft;
    return item;
}

// The note id goes into both the list item and the route, which keeps the two in agreement
// whatever id is passed. Version 4 and rev-4 come back in the expected text "canonical note-1
// enc-1 v4 rev-4".
PatientNotesWorkspaceEntry canonicalEntry(const QString &noteId = kNote)
{
    PatientNotesWorkspaceEntry entry;
    entry.listItem = ownDraftItem(noteId);
    entry.kind = PatientNoteWorkspaceEntryKind::canonicalDraft;
    entry.canonicalDraft = PatientCanonicalDraftRoute{noteId,
                                                      kPatient,
                                                      kEncounter,
                                                      kOrganization,
                                                      QStringLiteral("progress-note"),
                                                      QStringLiteral("2026.01"),
                                                      4,
                                                      QStringLiteral("rev-4")};
    return entry;
}

// Uses version 3, unlike the canonical entry's 4, so that an expected text cannot match the wrong
// kind of draft by its version. The capture mode decides whether the draft resumes as dictation or
// leads to patient Notes.
PatientNotesWorkspaceEntry legacyEntry(const QString &captureMode)
{
    PatientNotesWorkspaceEntry entry;
    entry.listItem = ownDraftItem();
    entry.kind = PatientNoteWorkspaceEntryKind::legacyDraft;
    entry.legacyDraft = PatientLegacyDraftRoute{kNote, kPatient, kOrganization, 3, captureMode};
    return entry;
}

// The route is taken from legacyEntry() with the same mode, and the note repeats its id, patient,
// version 3 and mode. View and entry therefore agree until a case changes one side. The
// dereference holds because legacyEntry() sets legacyDraft on its only path.
PatientLegacyDraftView legacyView(const QString &captureMode)
{
    PatientLegacyDraftView view;
    view.route = *legacyEntry(captureMode).legacyDraft;
    view.note.id = kNote;
    view.note.patientId = kPatient;
    view.note.encounterId = kEncounter;
    view.note.createdAt = QStringLiteral("2026-01-05T09:00:00.000Z");
    view.note.status = QStringLiteral("draft");
    view.note.captureMode = captureMode;
    view.note.version = 3;
    return view;
}

// What a lookup answered, as one line a table can name.
QString describe(const std::optional<EncounterDraftDecision> &decision)
{
    // An empty optional means that discovery found nothing to resume, which differs from a
    // decision with neither route set, described at the end as "patient notes".
    if (!decision)
        return QStringLiteral("no draft");
    // Has to come before the single checks. Otherwise a decision carrying both targets would read
    // as a plain canonical one and pass a case it should fail.
    if (decision->canonicalDraft && decision->dictationDraftBinding)
        return QStringLiteral("both set");
    // The two strings go into one arg() call, which fills %1 and %2 in a single pass, so a percent
    // sign inside the note id could not be taken for a later placeholder.
    if (const auto &route = decision->canonicalDraft)
        return QStringLiteral("canonical %1 %2 v%3 %4")
            .arg(route->noteId, route->encounterId)
            .arg(route->noteVersion)
            .arg(route->revisionId);
    if (const auto &binding = decision->dictationDraftBinding)
        return QStringLiteral("dictation %1 v%2").arg(binding->noteId()).arg(binding->version());
    return QStringLiteral("patient notes");
}

// Gives the exception type a prefix and keeps its message, so a case fixes both. The order of the
// handlers matters: std::invalid_argument derives from std::logic_error and would be reported as
// "state" if the two were swapped, and std::exception must stay last.
QString describe(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CanonicalWorkspaceSuperseded &) {
        return QStringLiteral("superseded");
    } catch (const CanonicalWorkspaceException &workspace) {
        return QStringLiteral("workspace %1").arg(workspace.status());
    } catch (const FormatException &format) {
        return QStringLiteral("format: ") + format.message();
    } catch (const std::invalid_argument &argument) {
        return QStringLiteral("argument: ") + QString::fromUtf8(argument.what());
    } catch (const std::logic_error &state) {
        return QStringLiteral("state: ") + QString::fromUtf8(state.what());
    } catch (const std::exception &other) {
        return QStringLiteral("other: ") + QString::fromUtf8(other.what());
    }
}

// Accepts a task that yields a decision as well as one that yields an optional decision, since
// both convert to the optional that describe() takes. Failures count only if they surface inside
// the try, when runTask() hands out the result.
template<typename T>
QString outcome(QCoro::Task<T> task)
{
    try {
        return describe(std::optional<EncounterDraftDecision>(runTask(std::move(task))));
    } catch (...) {
        return describe(std::current_exception());
    }
}

// The prefix is the one describe() adds, so these constants pin the exception type too: "state"
// stands for std::logic_error and "format" for FormatException. Changing the thrown type breaks
// the cases even when the message stays the same.
const QString kNotEditable = QStringLiteral("state: Select an editable draft in patient Notes.");
const QString kCannotResume = QStringLiteral("state: The draft cannot be resumed. Open patient Notes.");
const QString kChanged = QStringLiteral("format: The selected draft changed. Reload patient Notes.");
const QString kWorkspaceChanged =
    QStringLiteral("state: The patient workspace changed. Open the chart again.");
const QString kIncomplete = QStringLiteral(
    "state: Draft encounter details are incomplete. Refresh or select the intended note in patient Notes.");

class EncounterDraftResolverTest : public ::testing::Test {
protected:
    // Builds a new resolver from the fixture's present state. The gateway is the one held now,
    // while isCurrent reads callerIsCurrent through the fixture each time it is asked, so a case
    // can make the caller leave in the middle of a lookup.
    EncounterDraftResolver resolver() const
    {
        EncounterDraftResolver made;
        made.patientId = kPatient;
        made.organizationId = kOrganization;
        made.encounterId = kEncounter;
        made.userId = kUser;
        made.gateway = gateway;
        made.isCurrent = [this] { return callerIsCurrent; };
        return made;
    }

    std::shared_ptr<ScriptedNotesGateway> gateway = std::make_shared<ScriptedNotesGateway>();
    bool callerIsCurrent = true;
};

// The script receives a valid canonical entry and an empty view. It may alter the entry in place
// or replace both, and a view left empty is not given to the gateway.
struct SelectedCase {
    const char *name;
    std::function<void(PatientNotesWorkspaceEntry &entry, std::optional<PatientLegacyDraftView> &view)>
        script;
    QString expected;
};

TEST_F(EncounterDraftResolverTest, AChosenNoteReopensOnlyAsTheClinicianOwnDraftOfThisEncounter)
{
    // Replaces the canonical entry with a legacy one and supplies the view that matches it. The
    // inner lambda keeps only the pointer to the mode, which is enough for the string literals
    // passed here.
    const auto legacy = [](const char *mode) {
        return [mode](PatientNotesWorkspaceEntry &entry, std::optional<PatientLegacyDraftView> &view) {
            entry = legacyEntry(QString::fromLatin1(mode));
            view = legacyView(QString::fromLatin1(mode));
        };
    };
    // Starts from a matching dictation entry and view and then applies one change, so the change
    // is the only reason for a refusal. The view may be dereferenced because the legacy script has
    // just set it.
    const auto dictation =
        [legacy](std::function<void(PatientNotesWorkspaceEntry &, PatientLegacyDraftView &)> change) {
            return [legacy, change](PatientNotesWorkspaceEntry &entry,
                                    std::optional<PatientLegacyDraftView> &view) {
                legacy("dictation")(entry, view);
                change(entry, *view);
            };
        };
    using Entry = PatientNotesWorkspaceEntry;
    using View = std::optional<PatientLegacyDraftView>;
    // The rows follow the stages of refusal. A list item that is not the user's own draft of this
    // note gives kNotEditable, a route that is incomplete or points elsewhere gives kCannotResume,
    // and a legacy view that disagrees with its entry gives kChanged. Ambient and converted legacy
    // drafts are no error: they yield a decision without a target.
    const SelectedCase cases[] = {
        {"canonical draft", [](Entry &, View &) {}, QStringLiteral("canonical note-1 enc-1 v4 rev-4")},
        {"legacy dictation draft", legacy("dictation"), QStringLiteral("dictation note-1 v3")},
        {"legacy ambient draft", legacy("ambient"), QStringLiteral("patient notes")},
        {"legacy converted draft", legacy("transient_conversion"), QStringLiteral("patient notes")},
        {"a colleague's draft", [](Entry &entry, View &) { entry.listItem.mine = false; }, kNotEditable},
        {"written by another user",
         [](Entry &entry, View &) { entry.listItem.authorId = QStringLiteral("user-2"); }, kNotEditable},
        {"no author", [](Entry &entry, View &) { entry.listItem.authorId.reset(); }, kNotEditable},
        {"already signed",
         [](Entry &entry, View &) { entry.listItem.status = PatientNoteListStatus::signed_; }, kNotEditable},
        {"the entry of another note",
         [](Entry &entry, View &) { entry.listItem.noteId = QStringLiteral("note-2"); }, kNotEditable},
        {"canonical route of another encounter",
         [](Entry &entry, View &) { entry.canonicalDraft->encounterId = QStringLiteral("enc-2"); },
         kCannotResume},
        {"canonical route of another organisation",
         [](Entry &entry, View &) { entry.canonicalDraft->organizationId = QStringLiteral("org-2"); },
         kCannotResume},
        {"canonical route of another note",
         [](Entry &entry, View &) { entry.canonicalDraft->noteId = QStringLiteral("note-2"); },
         kCannotResume},
        {"incomplete canonical route", [](Entry &entry, View &) { entry.canonicalDraft->noteVersion = 0; },
         kCannotResume},
        {"no route at all", [](Entry &entry, View &) { entry.canonicalDraft.reset(); }, kCannotResume},
        {"legacy route of another patient", dictation([](Entry &entry, PatientLegacyDraftView &) {
             // Only the entry's route moves to patient-2, and the view still names patient-1. The
             // two now disagree as well, yet the expected message is kCannotResume and not
             // kChanged, so the route must be judged before it is compared with the view.
             entry.legacyDraft->patientId = QStringLiteral("patient-2");
         }),
         kCannotResume},
        {"legacy view under another encounter", dictation([](Entry &, PatientLegacyDraftView &view) {
             view.note.encounterId = QStringLiteral("enc-2");
         }),
         kChanged},
        {"legacy view without an encounter",
         dictation([](Entry &, PatientLegacyDraftView &view) { view.note.encounterId.reset(); }), kChanged},
        {"legacy view of another note version",
         dictation([](Entry &, PatientLegacyDraftView &view) { view.note.version = 4; }), kChanged},
        {"legacy view of another route version",
         dictation([](Entry &, PatientLegacyDraftView &view) { view.route.noteVersion = 4; }), kChanged},
        {"legacy view of another capture mode", dictation([](Entry &, PatientLegacyDraftView &view) {
             // Ambient is a valid mode by itself, as the row for an ambient draft shows. It is
             // refused here because the entry still says dictation.
             view.note.captureMode = QStringLiteral("ambient");
         }),
         kChanged},
        {"legacy view of another note",
         dictation([](Entry &, PatientLegacyDraftView &view) { view.note.id = QStringLiteral("note-2"); }),
         kChanged},
        {"legacy view of another patient", dictation([](Entry &, PatientLegacyDraftView &view) {
             view.note.patientId = QStringLiteral("patient-2");
         }),
         kChanged},
        {"legacy view no longer a draft",
         dictation([](Entry &, PatientLegacyDraftView &view) { view.note.status = QStringLiteral("final"); }),
         kChanged},
    };
    for (const SelectedCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new gateway per row empties the log of reads and drops the former row's view, either
        // of which would spoil the checks at the end of the loop.
        gateway = std::make_shared<ScriptedNotesGateway>();
        PatientNotesWorkspaceEntry entry = canonicalEntry();
        std::optional<PatientLegacyDraftView> view;
        c.script(entry, view);
        gateway->entries.insert(kNote, entry);
        if (view)
            gateway->views.insert(kNote, *view);

        EXPECT_EQ(outcome(resolver().selected(kNote)), c.expected);
        // Even a refused note is first read under the full organization and patient scope. Only
        // the first read is compared, because a legacy draft may cause a second one for its view,
        // and value(0) gives an empty string instead of asserting when nothing was read.
        EXPECT_EQ(gateway->reads.value(0), QStringLiteral("entry note-1@org-1/patient-1"));
    }
}

// The count of reads tells where a lookup stopped: 0 before the entry was asked for, 1 after the
// entry, 2 after the legacy view. The message alone could not tell these apart, since four rows
// expect the same one.
TEST_F(EncounterDraftResolverTest, ALookupThatWentStaleSaysSoAndTheGatewayFailuresPassUnchanged)
{
    const struct {
        const char *name;
        PatientNotesWorkspaceEntry entry;
        std::function<void(ScriptedNotesGateway &)> change;
        QString expected;
        int reads;
    } cases[] = {
        {"caller gone before the lookup", canonicalEntry(),
         [this](ScriptedNotesGateway &) { callerIsCurrent = false; }, kWorkspaceChanged, 0},
        {"gateway closed before the lookup", canonicalEntry(),
         [](ScriptedNotesGateway &gateway) { gateway.close(); }, kWorkspaceChanged, 0},
        {"caller gone while the entry is read", canonicalEntry(),
         [this](ScriptedNotesGateway &gateway) { gateway.duringRead = [this] { callerIsCurrent = false; }; },
         kWorkspaceChanged, 1},
        {"caller gone while the draft view is read", legacyEntry(QStringLiteral("dictation")),
         [this](ScriptedNotesGateway &gateway) {
             // The hook runs on both reads of a legacy lookup, so it waits until the log holds
             // two. That relies on a read being logged before its hook runs. Without the condition
             // the caller would already be gone during the entry read.
             gateway.duringRead = [this, &gateway] {
                 if (gateway.reads.size() == 2)
                     callerIsCurrent = false;
             };
         },
         kWorkspaceChanged, 2},
        {"identity changed while the entry is read", canonicalEntry(),
         [](ScriptedNotesGateway &gateway) {
             // Here the caller stays current and the gateway's own check turns false. The result
             // is "superseded" and not kWorkspaceChanged, so the gateway's exception must reach
             // the caller without being reworded.
             gateway.duringRead = [&gateway] { gateway.ownerIsCurrent = [] { return false; }; };
         },
         QStringLiteral("superseded"), 1},
        {"unknown to the server", canonicalEntry(QStringLiteral("note-9")), [](ScriptedNotesGateway &) {},
         QStringLiteral("workspace 404"), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The flag belongs to the fixture and survives from row to row, so a row that cleared it
        // would make the following ones fail early.
        callerIsCurrent = true;
        gateway = std::make_shared<ScriptedNotesGateway>();
        // The key is the entry's own id. The last row stores note-9 while the lookup asks for
        // note-1, and that miss is what produces the 404.
        gateway->entries.insert(c.entry.listItem.noteId, c.entry);
        gateway->views.insert(kNote, legacyView(QStringLiteral("dictation")));
        c.change(*gateway);

        EXPECT_EQ(outcome(resolver().selected(kNote)), c.expected);
        EXPECT_EQ(gateway->reads.size(), c.reads);
    }
}

// The defaults give a note of this patient and encounter. An absent encounter and an empty one are
// separate inputs, so the parameter is an optional and not a plain string.
Note listed(const char *id, const char *status, std::optional<QString> encounterId = kEncounter,
            const QString &patientId = kPatient)
{
    Note note;
    note.id = QString::fromLatin1(id);
    note.status = QString::fromLatin1(status);
    note.encounterId = std::move(encounterId);
    note.patientId = patientId;
    return note;
}

// The list is taken by value so that it lives in the coroutine's frame; a reference could outlive
// the temporary list passed by the loaders.
QCoro::Task<QList<Note>> answer(QList<Note> notes)
{
    co_return notes;
}

// Statuses are compared loosely and encounter ids exactly: "Draft " counts as a draft, but "
// enc-1" is another encounter. One doubtful note stops the whole discovery even beside a perfect
// match, since an unknown status or a draft with a blank encounter might be a second candidate. A
// signed note may lack its encounter because it can never be resumed.
TEST_F(EncounterDraftResolverTest, DiscoveryFindsTheEncounterOneDraftOrRefusesToGuess)
{
    const struct {
        const char *name;
        QList<Note> notes;
        QString expected;
        // The complete log is compared, so a list that is refused or holds no matching draft must
        // cause no entry read, and a single match must cause exactly one.
        QStringList reads;
    } cases[] = {
        {"no notes", {}, QStringLiteral("no draft"), {}},
        {"statuses trimmed and lower-cased",
         {listed("note-0", "FINAL"), listed("note-1", "Draft "), listed("note-2", " Entered_In_Error")},
         QStringLiteral("canonical note-1 enc-1 v4 rev-4"),
         {QStringLiteral("entry note-1@org-1/patient-1")}},
        {"drafts of other encounters only",
         {listed("note-2", "draft", QStringLiteral("enc-2")), listed("note-3", "signed")},
         QStringLiteral("no draft"),
         {}},
        {"the encounter compared exactly",
         {listed("note-2", "draft", QStringLiteral(" enc-1")),
          listed("note-3", "draft", QStringLiteral("ENC-1"))},
         QStringLiteral("no draft"),
         {}},
        {"a signed note needs no encounter",
         {listed("note-0", "amended", std::nullopt), listed("note-1", "draft")},
         QStringLiteral("canonical note-1 enc-1 v4 rev-4"),
         {QStringLiteral("entry note-1@org-1/patient-1")}},
        {"an unknown status", {listed("note-1", "draft"), listed("note-2", "pending")}, kIncomplete, {}},
        {"a draft of another encounter with an empty encounter id",
         {listed("note-1", "draft"), listed("note-2", "draft", QString())},
         kIncomplete,
         {}},
        {"a draft with a blank encounter id",
         {listed("note-2", "draft", QStringLiteral("  "))},
         kIncomplete,
         {}},
        {"a draft without an encounter", {listed("note-2", "Draft", std::nullopt)}, kIncomplete, {}},
        {"two drafts of this encounter",
         {listed("note-1", "draft"), listed("note-2", "DRAFT")},
         QStringLiteral(
             "state: This encounter has multiple drafts. Select the intended note in patient Notes."),
         {}},
        {"a note of another patient",
         {listed("note-1", "draft"), listed("note-2", "final", kEncounter, QStringLiteral("patient-2"))},
         QStringLiteral("format: Patient draft discovery is invalid."),
         {}},
        {"a note without an id",
         {listed("", "final")},
         QStringLiteral("format: Patient draft discovery is invalid."),
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gateway = std::make_shared<ScriptedNotesGateway>();
        gateway->entries.insert(kNote, canonicalEntry());
        // The loader keeps its own copy of the notes. The lambda is a temporary, but it lives
        // until the full expression ends, and outcome() has run the task by then.
        EXPECT_EQ(outcome(resolver().discover([notes = c.notes] { return answer(notes); })), c.expected);
        EXPECT_EQ(gateway->reads, c.reads);
    }
}

TEST_F(EncounterDraftResolverTest, DiscoveryStopsWhenTheCallerLeftWhileTheNotesLoaded)
{
    gateway->entries.insert(kNote, canonicalEntry());
    // The caller leaves while the notes are being fetched, yet the loader still delivers a list
    // with one good draft. Discovery must therefore ask isCurrent again after loading and not only
    // at the start.
    const EncounterDraftResolver::NotesLoader loader = [this] {
        callerIsCurrent = false;
        return answer({listed("note-1", "draft")});
    };
    EXPECT_EQ(outcome(resolver().discover(loader)), kWorkspaceChanged);
    EXPECT_TRUE(gateway->reads.isEmpty());

    // The first half left the flag false. Setting it back makes the closed gateway the only reason
    // for a refusal when the second lookup begins.
    callerIsCurrent = true;
    gateway->close();
    EXPECT_EQ(outcome(resolver().discover(loader)), kWorkspaceChanged) << "a closed gateway before loading";
}

} // namespace
} // namespace np::test
