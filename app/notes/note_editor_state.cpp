/*
 * Holds the editing state of one opened note and moves it between the server, structured JSON and
 * the narrative text the user types. Loads and saves are coroutines that hold only a weak pointer
 * while they wait, then check whether their answer may still be applied. Two counters help decide
 * that: one rises when an edit, a save or a load starts, the other with edits alone. A narrative
 * edit is parsed back into JSON against a cached echo of the current content, so untouched
 * sections keep their stored values. The last part wires the notifier and the export service into
 * providers.
 */
#include "app/notes/note_editor_state.h"

#include "app/encounters/note_service.h"
#include "app/exports/export_cipher.h"
#include "app/net/platform_services_provider.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/notes/note_field_config.h"
#include "foundation/microtask.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"
#include "platform/application_support_directory.h"
#include "platform/file_opener.h"
#include "platform/private_files.h"

#include <QHash>
#include <QStringTokenizer>

#include <tuple>
#include <utility>

namespace np {

bool NoteEditorArgs::operator==(const NoteEditorArgs &other) const
{
    return note.id == other.note.id && patient.id == other.patient.id;
}

// The patient id decides only between equal note ids. The order has to rest on the same two ids as
// operator==, or an ordered table would treat equal keys as different ones.
bool NoteEditorArgs::operator<(const NoteEditorArgs &other) const
{
    return std::tie(note.id, patient.id) < std::tie(other.note.id, other.patient.id);
}

// Hashes just the ids that operator== compares. Adding another field here alone would give equal
// keys different hashes.
size_t qHash(const NoteEditorArgs &args, size_t seed) noexcept
{
    return qHashMulti(seed, args.note.id, args.patient.id);
}

NoteProcessingArgs NoteProcessingArgs::forNote(const Note &note)
{
    // A note without an encounter gets an empty encounter id, so it yields the same key as a note
    // whose encounter id is the empty string.
    return NoteProcessingArgs{note.id, note.encounterId.value_or(QString()),
                              note.captureMode == QLatin1String("dictation")};
}

bool NoteProcessingArgs::operator<(const NoteProcessingArgs &other) const
{
    // Covers all three members, as the defaulted equality does. A member added to the struct has
    // to be added here and to the hash as well.
    return std::tie(noteId, encounterId, dictated)
           < std::tie(other.noteId, other.encounterId, other.dictated);
}

size_t qHash(const NoteProcessingArgs &args, size_t seed) noexcept
{
    return qHashMulti(seed, args.noteId, args.encounterId, args.dictated);
}

namespace {

// Moves what it can when the changes are given as a temporary: a keystroke
// replaces a whole draft, which need not be copied twice.
template<typename C>
void applyChanges(NoteEditorState &state, C &&changes)
{
    // The test is for presence, not for truth: a given false is applied, while an absent value
    // leaves the old flag alone.
    if (changes.isLoading)
        state.isLoading = *changes.isLoading;
    if (changes.isSaving)
        state.isSaving = *changes.isSaving;
    if (changes.isEditing)
        state.isEditing = *changes.isEditing;
    if (changes.hasUnsavedChanges)
        state.hasUnsavedChanges = *changes.hasUnsavedChanges;
    if (changes.structuredData)
        state.structuredData = std::forward<C>(changes).structuredData;
    // An absent draft means "keep the old one", so removing a draft needs its own flag. The flag
    // wins when a new draft is given too.
    if (changes.clearDraft)
        state.draftStructuredData.reset();
    else if (changes.draftStructuredData)
        state.draftStructuredData = std::forward<C>(changes).draftStructuredData;
    if (changes.editorText)
        state.editorText = changes.editorText;
    // clearError outranks a message given in the same change. A caller that wants to keep the
    // present message has to pass it in again.
    if (changes.clearError)
        state.errorMessage.reset();
    else
        state.errorMessage = std::forward<C>(changes).errorMessage;
    if (changes.rawText)
        state.rawText = changes.rawText;
    if (changes.createdAt)
        state.createdAt = changes.createdAt;
    if (changes.updatedAt)
        state.updatedAt = changes.updatedAt;
}

} // namespace

NoteEditorState NoteEditorState::withChanges(const Changes &changes) const
{
    // The change is made on a copy, so nothing the notifier holds moves until the result goes
    // through setState.
    NoteEditorState next = *this;
    applyChanges(next, changes);
    return next;
}

NoteEditorState::Json NoteEditorState::currentContent() const
{
    if (draftStructuredData)
        return *draftStructuredData;
    if (structuredData)
        return *structuredData;
    return Json::object();
}

namespace {

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;

QString loadFailureText(const std::exception_ptr &failure)
{
    return u"Failed to load note: "_s + sanitizeErrorForDisplay(failure);
}

QString saveFailureText(const std::exception_ptr &failure)
{
    return u"Failed to save note: "_s + sanitizeErrorForDisplay(failure);
}

QString emptyContentText()
{
    return u"Cannot save empty note content."_s;
}

// The authorised client takes the session's current token as each request
// is sent.
QCoro::Task<StructuredNoteResponse> fetchStructured(ProviderContainer &container, QString noteId)
{
    return NoteService(*container.read(authorizedClientProvider)).fetchNoteStructuredData(std::move(noteId));
}

QCoro::Task<StructuredNoteResponse> sendStructured(ProviderContainer &container, QString noteId, Json content)
{
    return NoteService(*container.read(authorizedClientProvider))
        .updateNoteStructuredData(std::move(noteId), std::move(content));
}

// A request's answer or its failure, for code that must look at the
// notifier again before deciding what either means.
struct Outcome {
    std::optional<StructuredNoteResponse> response;
    std::exception_ptr failure;
};

// Turns a thrown failure into a value, so that the caller resumes on one path and can test whether
// the notifier still exists before it looks at the result. One of the two fields is set
// afterwards.
QCoro::Task<Outcome> attempt(QCoro::Task<StructuredNoteResponse> request)
{
    Outcome outcome;
    try {
        StructuredNoteResponse answered = co_await std::move(request);
        outcome.response = std::move(answered);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

// Decides whether a field edit means "delete this section". A string of spaces or an empty array
// does; the number 0, false and an empty object do not, and are stored.
bool removesSection(const Json &value)
{
    if (value.is_null())
        return true;
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>()).trimmed().isEmpty();
    return value.is_array() && value.empty();
}

// A list section's narrative: one item per line, bullets optional.
Json listFromText(const QString &text, QString &echo)
{
    const QString bullet = u"\u2022 "_s;
    // Builds the stored list and its displayed form side by side. The text "• a", an empty line,
    // then " b " gives the items "a" and "b" and the echo "• a" and "• b" on two lines.
    Json items = Json::array();
    QStringList lines;
    for (const QStringView rawLine : QStringTokenizer(text, u'\n')) {
        QStringView line = rawLine.trimmed();
        // The bullet and its space are two UTF-16 units, which is what sliced(2) drops. Spaces
        // beyond that stay in the stored item but are trimmed from the echo.
        if (line.startsWith(bullet))
            line = line.sliced(2);
        if (line.isEmpty())
            continue;
        items.push_back(line.toString().toStdString());
        const QStringView shown = line.trimmed();
        if (!shown.isEmpty())
            lines.append(bullet + shown.toString());
    }
    // The echo can differ from what was typed, for instance when the bullets were left out. The
    // section then fails the comparison at the next edit and is simply parsed into the same list
    // again.
    echo = lines.join(u'\n');
    return items;
}

} // namespace

NoteEditorNotifier::NoteEditorNotifier(ProviderContainer &container, NoteEditorArgs args, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_args(std::move(args))
    , m_order(NoteFieldConfig::sectionOrderForIntent(m_args.note.intent))
{
}

NoteEditorNotifier::~NoteEditorNotifier() = default;

std::shared_ptr<NoteEditorNotifier> NoteEditorNotifier::create(ProviderContainer &container,
                                                               NoteEditorArgs args)
{
    auto notifier = std::make_shared<NoteEditorNotifier>(container, std::move(args));
    // The load cannot start in the constructor, because weak_from_this works only once a
    // shared_ptr owns the object. The task holds a weak pointer, so a notifier released before its
    // turn is not revived.
    scheduleMicrotask([weak = std::weak_ptr<NoteEditorNotifier>(notifier)] {
        if (auto self = weak.lock())
            spawn(self->loadStructuredData());
    });
    return notifier;
}

QCoro::Task<void> NoteEditorNotifier::loadStructuredData(bool force)
{
    // Hands over to a static coroutine whose frame owns a weak pointer instead of relying on this,
    // which may be gone when the request answers.
    return runLoad(weak_from_this(), force);
}

QCoro::Task<void> NoteEditorNotifier::runLoad(std::weak_ptr<NoteEditorNotifier> weak, bool force)
{
    std::shared_ptr<NoteEditorNotifier> self = weak.lock();
    if (!self || self->m_disposed)
        co_return;
    const NoteEditorState &before = self->m_state;
    // A new state already says isLoading before any request was made. Requiring visible content as
    // well lets that first load through, while a repeated one over shown content is skipped.
    const bool showsContent =
        before.structuredData || before.draftStructuredData || before.editorText || before.rawText;
    if (!force && before.isLoading && showsContent)
        co_return;
    // Takes a number for this load and thereby makes older loads still under way stale.
    const std::uint64_t generation = ++self->m_generation;
    const bool beganWhileSaving = before.isSaving;
    ++self->m_runningLoads;
    self->setState(before.withChanges({.isLoading = true, .clearError = true}));

    ProviderContainer *container = self->m_container;
    const QString noteId = self->m_args.noteId();
    // Drops ownership before the wait, so a slow request does not keep a closed editor alive. The
    // references into the state taken above must not be used from here on.
    self.reset();
    QCoro::Task<StructuredNoteResponse> request = fetchStructured(*container, noteId);
    const Outcome outcome = co_await attempt(std::move(request));
    const std::optional<StructuredNoteResponse> &response = outcome.response;
    const std::exception_ptr &failure = outcome.failure;

    self = weak.lock();
    if (!self || self->m_disposed)
        co_return;
    // Counted down before the staleness test, so that superseded loads are counted out too. With
    // two loads running, the first to return finds 1 left and leaves the spinner to the other.
    --self->m_runningLoads;
    const NoteEditorState &now = self->m_state;
    // The flag catches what the counter cannot. If a save raises the generation to 5 and a load
    // then starts as 6, the save finishes without raising it, so 6 still matches although the
    // answer may predate the saved content.
    if (beganWhileSaving || generation != self->m_generation) {
        // Newer content (or a newer load) owns the screen; only the spinner
        // may still be this load's to end.
        if (now.isLoading && self->m_runningLoads == 0)
            self->setState(now.withChanges({.isLoading = false, .errorMessage = now.errorMessage}));
        co_return;
    }
    // Only the message and the spinner change on failure; content already on screen stays.
    if (failure) {
        self->setState(now.withChanges({.isLoading = false, .errorMessage = loadFailureText(failure)}));
        co_return;
    }
    // The content is about to be replaced, so an echo computed for the old content would make the
    // next edit compare against the wrong text.
    self->m_echo.reset();
    const Json &data = response->structuredData;
    NoteEditorState next =
        now.withChanges({.isLoading = false,
                         .hasUnsavedChanges = false,
                         .structuredData = data,
                         .editorText = StructuredNoteParser::formatToText(data, self->m_order),
                         .clearDraft = true,
                         .clearError = true});
    // These three are assigned directly because an absent value in a change means "keep". Here a
    // value missing from the response has to clear the old one.
    next.rawText = response->rawText;
    next.createdAt = response->createdAt;
    next.updatedAt = response->updatedAt;
    self->setState(std::move(next));
}

const NoteEditorNotifier::Echo &NoteEditorNotifier::echoOf(const Json &content)
{
    // Formatting and parsing the whole note on each keystroke is avoided while the cached echo
    // matches the content. The returned reference points into m_echo and ends when that is reset
    // or replaced.
    if (m_echo)
        return *m_echo;
    Echo echo;
    // Headings are gathered from the stored values first, because the parser is given them along
    // with the formatted text. The echo thus goes through the same parser as the user's text,
    // which makes the two comparable section by section.
    for (auto it = content.begin(); it != content.end(); ++it) {
        StructuredNoteParser::HeadingCounts headings = StructuredNoteParser::contentHeadingsOf(it.value());
        if (!headings.isEmpty())
            echo.headings.insert(QString::fromStdString(it.key()), std::move(headings));
    }
    const QString text = StructuredNoteParser::formatToText(content, m_order);
    for (StructuredNoteParser::Section &section : StructuredNoteParser::parseSections(text, &echo.headings))
        echo.text.insert(section.key, std::move(section.text));
    m_echo = std::move(echo);
    return *m_echo;
}

void NoteEditorNotifier::updateEditorText(const QString &text)
{
    // Raising both counters makes a running load drop its result and a running save keep this
    // draft on screen.
    ++m_generation;
    ++m_editRevision;
    static const Json kEmpty = Json::object();
    // The draft this edit replaces gives its untouched values up instead of
    // copying them; the server copy is only ever copied.
    Json *replacedDraft = m_state.draftStructuredData ? &*m_state.draftStructuredData : nullptr;
    // Each branch is an existing object, so base refers to it without a copy; the static empty
    // object serves a note that has no content yet. The reference is good only until setState
    // replaces the state.
    const Json &base = replacedDraft            ? *replacedDraft
                       : m_state.structuredData ? *m_state.structuredData
                                                : kEmpty;
    // Has to come before the loop: on a cache miss it reads the values of the base, and the loop
    // moves some of them out.
    const Echo &echo = echoOf(base);
    const QList<StructuredNoteParser::Section> parsed =
        StructuredNoteParser::parseSections(text, &echo.headings);

    // Starts empty and receives only sections found in the text, so a section whose heading the
    // user deletes disappears from the draft.
    Json draft = Json::object();
    Echo next;
    for (const StructuredNoteParser::Section &section : parsed) {
        const std::string key = section.key.toStdString();
        const auto baseValue = base.find(key);
        const bool inBase = baseValue != base.end();
        const auto echoText = echo.text.constFind(section.key);
        // With the stored list "a", "b" and the echo "• a", "• b", unchanged text takes this
        // branch and the list survives. Without it, a value that is neither text nor a list would
        // turn into a string after an edit in some other section.
        if (inBase && echoText != echo.text.constEnd() && *echoText == section.text) {
            // Untouched: the stored value comes back as it was, a list as a list.
            if (replacedDraft)
                draft[key] = std::move(*replacedDraft->find(key));
            else
                draft[key] = *baseValue;
            next.text.insert(section.key, *echoText);
            const auto headings = echo.headings.constFind(section.key);
            if (headings != echo.headings.constEnd())
                next.headings.insert(section.key, *headings);
            continue;
        }
        // A section that was stored as a list stays one even if the configuration does not name
        // it. Cleared text gives an empty list, not an empty string.
        if (NoteFieldConfig::isListField(section.key) || (inBase && baseValue->is_array())) {
            QString echoed;
            draft[key] = listFromText(section.text, echoed);
            // An empty echo is not recorded, so the lookup misses next time and the section is
            // parsed afresh.
            if (!echoed.isEmpty())
                next.text.insert(section.key, echoed);
            continue;
        }
        // A changed section that is not a list is stored as plain text, whatever type the base
        // value had.
        draft[key] = section.text.toStdString();
        next.text.insert(section.key, section.text);
        if (!section.contentHeadings.isEmpty())
            next.headings.insert(section.key, section.contentHeadings);
    }

    setState(m_state.withChanges({.hasUnsavedChanges = true,
                                  .draftStructuredData = std::move(draft),
                                  .editorText = text,
                                  .clearError = true}));
    // The loop built this echo for the new draft along the way, so the next keystroke needs no
    // formatting pass. It was kept apart until now because the loop was still reading the old one.
    m_echo = std::move(next);
}

void NoteEditorNotifier::updateField(const QString &key, const Json &value)
{
    // Edits a copy of the current content, so the first field edit branches a draft off the server
    // copy. An existing key keeps its place in the ordered object; a new one goes to the end.
    Json content = m_state.currentContent();
    const std::string name = key.toStdString();
    if (removesSection(value))
        content.erase(name);
    else
        content[name] = value;
    updateStructuredData(content);
}

void NoteEditorNotifier::updateStructuredData(const Json &structuredData)
{
    ++m_generation;
    ++m_editRevision;
    // The content changes here without passing through the narrative, so the cached echo no longer
    // describes it.
    m_echo.reset();
    // Anything but an object becomes an empty object, which a later save refuses as empty content.
    const Json draft = structuredData.is_object() ? structuredData : Json::object();
    setState(m_state.withChanges({.hasUnsavedChanges = true,
                                  .draftStructuredData = draft,
                                  .editorText = StructuredNoteParser::formatToText(draft, m_order),
                                  .clearError = true}));
}

// Entering edit mode rebuilds the text from the current content, unsaved draft included. Leaving
// it keeps both draft and text. Neither counts as an edit, so loads and saves under way are
// unaffected.
void NoteEditorNotifier::toggleEditMode(bool editing)
{
    if (editing == m_state.isEditing)
        return;
    NoteEditorState::Changes changes{.isEditing = editing, .clearError = true};
    if (editing)
        changes.editorText = StructuredNoteParser::formatToText(m_state.currentContent(), m_order);
    setState(m_state.withChanges(changes));
}

QCoro::Task<bool> NoteEditorNotifier::saveChanges(std::optional<QString> editedText)
{
    return runSave(weak_from_this(), std::move(editedText));
}

QCoro::Task<bool> NoteEditorNotifier::runSave(std::weak_ptr<NoteEditorNotifier> weak,
                                              std::optional<QString> editedText)
{
    std::shared_ptr<NoteEditorNotifier> self = weak.lock();
    // One save at a time: a second call while one runs returns false and leaves the error message
    // as it is.
    if (!self || self->m_disposed || self->m_state.isSaving)
        co_return false;
    // Applies text the state has not seen yet, so that what is sent matches what is on screen.
    // Equal text is skipped, since applying it would mark the note as edited.
    if (editedText && editedText != self->m_state.editorText)
        self->updateEditorText(*editedText);
    const Json content = self->m_state.currentContent();
    if (content.empty()) {
        self->setState(self->m_state.withChanges({.errorMessage = emptyContentText()}));
        co_return false;
    }
    ++self->m_generation;
    // Read after the edit above; taken earlier, the save's own edit would look like typing that
    // happened during the request.
    const std::uint64_t editRevision = self->m_editRevision;
    self->setState(self->m_state.withChanges({.isSaving = true, .clearError = true}));

    ProviderContainer *container = self->m_container;
    const QString noteId = self->m_args.noteId();
    self.reset();
    QCoro::Task<StructuredNoteResponse> request = sendStructured(*container, noteId, content);
    const Outcome outcome = co_await attempt(std::move(request));
    const std::optional<StructuredNoteResponse> &response = outcome.response;
    const std::exception_ptr &failure = outcome.failure;

    self = weak.lock();
    if (!self || self->m_disposed)
        co_return false;
    const NoteEditorState &now = self->m_state;
    // The draft and the unsaved mark stay as they are, so the user can try again.
    if (failure) {
        self->setState(now.withChanges({.isSaving = false, .errorMessage = saveFailureText(failure)}));
        co_return false;
    }
    const Json &data = response->structuredData;
    NoteEditorState next = now.withChanges({.isSaving = false, .structuredData = data, .clearError = true});
    next.rawText = response->rawText;
    // A response without a creation time keeps the known one. A missing update time falls back to
    // the local clock, as the note has just been saved.
    if (response->createdAt)
        next.createdAt = response->createdAt;
    next.updatedAt = response->updatedAt ? response->updatedAt : std::optional(QDateTime::currentDateTime());
    // With an equal revision the draft is exactly what was sent, so it can go and the text is
    // rebuilt from the server's answer. That answer may differ from the draft, hence the echo is
    // dropped too.
    if (self->m_editRevision == editRevision) {
        self->m_echo.reset();
        next.isEditing = false;
        next.draftStructuredData.reset();
        next.editorText = StructuredNoteParser::formatToText(data, self->m_order);
        next.hasUnsavedChanges = false;
    }
    // Otherwise the user typed while the request ran: what was sent is
    // saved, and the newer draft stays on screen, unsaved.
    self->setState(std::move(next));
    co_return true;
}

// Only sets a flag. Requests under way run on, and their coroutines test it when they resume.
void NoteEditorNotifier::dispose()
{
    m_disposed = true;
}

void NoteEditorNotifier::setState(NoteEditorState next)
{
    // The state is replaced before the signal, so listeners read the new one. The signal is sent
    // even when the two are equal.
    m_state = std::move(next);
    emit stateChanged();
}

QStringList NoteEditorNotifier::sectionOrder() const
{
    return m_order;
}

const ProviderFamily<NoteEditorArgs, NoteEditorNotifier> noteEditorProvider([](Ref &ref,
                                                                               const NoteEditorArgs &args) {
    std::shared_ptr<NoteEditorNotifier> notifier = NoteEditorNotifier::create(ref.container(), args);
    // The callback holds a weak pointer, so registering it does not prolong the notifier's life.
    ref.onDispose([weak = std::weak_ptr<NoteEditorNotifier>(notifier)] {
        if (auto self = weak.lock())
            self->dispose();
    });
    return notifier;
});

namespace {

QCoro::Task<std::shared_ptr<ExportService>>
buildExportService(std::shared_ptr<NoteExportFacilities> facilities, NolderApi api)
{
    // Being a coroutine, it delivers an exception from the construction through its task instead
    // of throwing at the caller.
    co_return std::make_shared<ExportService>(std::move(api), facilities->cipher, facilities->platform);
}

} // namespace

const Provider<NoteExportFacilities> noteExportFacilitiesProvider([](Ref &ref) {
    const std::shared_ptr<PlatformServices> services = ref.watch(platformServicesProvider);
    // A borrowed pointer: the closure below captures it without owning it, so the platform
    // services have to outlive the facilities. The opener, by contrast, is shared and lives as
    // long as its closure.
    ApplicationSupportDirectory *supportDirectory = services->applicationSupportDirectory.get();
    auto opener = std::make_shared<DesktopFileOpener>();
    auto facilities = std::make_shared<NoteExportFacilities>();
    facilities->cipher = std::make_shared<ExportCipher>(*services->secureStore);
    facilities->platform = ExportService::Platform{
        [opener](QString path) { return opener->open(std::move(path)); },
        ExportService::pickSavePathWith(services->saveFileDialog.get()),
        [](const QString &partial, const QString &target) { PrivateFiles::commitByRename(partial, target); },
        [supportDirectory] { return TemporaryExports::locateFolder(*supportDirectory); },
    };
    return facilities;
});

// The key is not used in building the service; it only gives each opened note its own instance.
// The closure copies the facilities and the client, so it does not depend on this call's local
// variables.
const ProviderFamily<NoteEditorArgs, NoteExportServiceNotifier>
    noteExportServiceProvider([](Ref &ref, const NoteEditorArgs &) {
        const std::shared_ptr<NoteExportFacilities> facilities = ref.watch(noteExportFacilitiesProvider);
        const NolderApi api = createNolderApi(ref.container());
        return NoteExportServiceNotifier::start(
            [facilities, api] { return buildExportService(facilities, api); });
    });

} // namespace np
