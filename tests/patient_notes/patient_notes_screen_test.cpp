// The notes workspace screen offscreen, over operations the test scripts in
// place of the page that opens it: how pages of notes merge, what the reader
// shows for each note, the signed-note actions and their failures, the
// previous-notes panel's groups, and the layout on both sides of its
// breakpoint in the four themes.

#include "app/net/canonical_workspace_exception.h"
#include "app/patient_notes/patient_notes_workspace_screen_model.h"
#include "app/patient_notes/patient_previous_notes_model.h"
#include "app/ui/app_navigator.h"
#include "app/ui/theme.h"
#include "foundation/one_shot.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/offscreen_item.h"
#include "tests/support/run_task.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimeZone>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

// Loads the real QML screen into an offscreen window, scripts the answers its model will get, and
// checks named items, the model and the snack bar. A screen test fills the script first, then
// calls open(), which hands the operations to the model and draws. Its clicks go through object
// names and end in a draw, so pending events and deferred deletions have run before the next
// expectation. To look at a call in mid-flight, a test puts an unopened gate into the script
// before the call and completes it later. Two tests use the previous-notes models alone, with no
// window. The imports link the static QML modules into the binary.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientNotesPlugin)

namespace np::test {
namespace {

// open() gives the screen this patient and organization, and the builders below repeat them. A
// test puts a note out of scope by changing one of the two.
const QString kPatient = QStringLiteral("patient-1");
const QString kOrganization = QStringLiteral("org-1");
// Sixty-four lower-case letters. The length and the case both matter: the reader refuses the same
// string in upper case or one character shorter.
const QString kFingerprint = QString(64, QLatin1Char('a'));

using Status = PatientNoteListStatus;
using Kind = PatientNoteWorkspaceEntryKind;
using Reader = PatientNotesWorkspaceScreenModel::ReaderState;

// Noon UTC on a fixed day keeps expected date texts stable: at(4) is still Wednesday, March 4 in
// zones up to just under twelve hours ahead of UTC.
QDateTime at(int day, int hour = 12)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, 0), QTimeZone::utc());
}

// Defaults describe a signed note of the clinician's own, dated March 1, with no author id.
// Passing nullopt for documentedAt makes an undated note, which the list tests expect at the end
// of the order.
PatientNoteListItem itemOf(const QString &noteId, bool mine = true,
                           std::optional<QString> authorId = std::nullopt,
                           const QString &authorLabel = QStringLiteral("Dr. Lee"),
                           std::optional<QDateTime> documentedAt = at(1), Status status = Status::signed_)
{
    return {noteId, authorId, authorLabel, QStringLiteral("Note ") + noteId, documentedAt, mine, status};
}

// Keeps the item's status as given, so a test can flag a note as entered in error while its kind
// stays signed. Both draft routes are left empty.
PatientNotesWorkspaceEntry signedEntry(PatientNoteListItem item)
{
    return {std::move(item), Kind::signed_, std::nullopt, std::nullopt};
}

// The author id follows from mine: own notes get none, others get author-2. That id puts the note
// into an author's section of the panel, which starts closed.
PatientNotesWorkspaceEntry signedEntry(const QString &noteId, bool mine = true)
{
    return signedEntry(itemOf(noteId, mine, mine ? std::nullopt : std::optional(QStringLiteral("author-2"))));
}

// The organization goes into the route alone, not into the list item, so passing org-2 yields a
// draft that looks ordinary in the list data but belongs to another scope. The status is
// overwritten because itemOf starts from signed.
PatientNotesWorkspaceEntry canonicalDraft(const QString &noteId,
                                          const QString &organizationId = kOrganization)
{
    PatientNoteListItem item = itemOf(noteId);
    item.status = Status::draft;
    return {item, Kind::canonicalDraft,
            PatientCanonicalDraftRoute{noteId, kPatient, QStringLiteral("enc-1"), organizationId,
                                       QStringLiteral("soap"), QStringLiteral("1"), 3,
                                       QStringLiteral("rev-1")},
            std::nullopt};
}

// Fills the legacy route and leaves the canonical one empty, the reverse of canonicalDraft, so the
// kind and the route that is present agree.
PatientNotesWorkspaceEntry legacyDraft(const QString &noteId)
{
    PatientNoteListItem item = itemOf(noteId);
    item.status = Status::draft;
    return {item, Kind::legacyDraft, std::nullopt,
            PatientLegacyDraftRoute{noteId, kPatient, kOrganization, 2, QStringLiteral("typed")}};
}

// Builds a snapshot that the reader accepts for this patient, so a test can break one field and
// know what caused the refusal. In the lifecycle braces the first flag is entered in error and the
// second superseded. Only the first changes the status; a superseded note still says signed.
PatientSignedNoteSnapshot snapshotOf(const QString &noteId, PatientSignedNoteLifecycle lifecycle = {})
{
    PatientSignedNoteSnapshot snapshot;
    snapshot.noteId = noteId;
    snapshot.patientId = kPatient;
    snapshot.revisionId = QStringLiteral("rev-1");
    snapshot.contentFingerprint = kFingerprint;
    // The markup shows whether the reader treats the text as plain. The first word is ten
    // characters long, which the breakpoint test uses as its text selection.
    snapshot.content = QStringLiteral("Assessment: <b>stable</b>\nPlan: follow up.");
    snapshot.source = {kPatient, kOrganization, 1};
    snapshot.status = lifecycle.enteredInError ? Status::enteredInError : Status::signed_;
    snapshot.lifecycle = lifecycle;
    return snapshot;
}

// The patient id is the one the answer claims to be for, which the model compares with its own
// scope. Without a next cursor the page is the last one, and the load-more button goes away.
PatientNotesWorkspacePage pageOf(QList<PatientNotesWorkspaceEntry> entries,
                                 std::optional<QString> nextCursor = std::nullopt,
                                 const QString &patientId = kPatient)
{
    return {patientId, std::move(entries), std::move(nextCursor)};
}

// The page's side of the screen: answers kept by note id and cursor, calls
// recorded, and gates that hold a kind of call until the test opens them.
class ScriptedPage {
public:
    QHash<QString, PatientNotesWorkspacePage> pages; // by cursor, "" for the first
    // Checked before the stored pages, so a cursor listed here fails even if it has a page. A
    // cursor with no page fails as well, so a retry needs the failure cleared and a page stored.
    QSet<QString> failingCursors;
    QList<QString> pageCalls;
    // Starts completed, so page calls run through without waiting. Assigning a fresh OneShot
    // before a call holds that call until the test completes the gate.
    OneShot pageGate = opened();

    // Keyed by note id and read when a signed note is chosen or read again. An id without a
    // snapshot answers with a 404 exception.
    QHash<QString, PatientSignedNoteSnapshot> snapshots;
    QList<QString> signedCalls;
    OneShot signedGate = opened();

    // What a single note looks like when it is read back after a draft changed or a correction
    // went through. It is separate from pages, so the test must store the new entry itself.
    QHash<QString, PatientNotesWorkspaceEntry> entries;
    QList<QString> entryCalls;

    // The answer of both draft operations. False means the editor left the draft alone and nothing
    // is read again; true makes the model ask for the entry.
    bool draftChanged = false;
    // Shared by both kinds of draft and thrown before draftChanged is looked at, so a failure wins
    // over a changed draft. A null pointer means no failure, as with the other failure fields.
    std::exception_ptr draftFailure;
    QList<QString> draftsOpened;

    std::exception_ptr previewFailure;
    std::exception_ptr exchangeFailure;
    std::exception_ptr correctionFailure;
    // False plays a correction the clinician backed out of: no message appears and the note is not
    // read again.
    bool corrected = true;
    // One entry for each preview, exchange or correction call, written as the kind, a colon and
    // the note id. It is appended before the gate, so an action still being held is already on
    // record.
    QList<QString> actions;
    // Holds preview, exchange and correction alike, which lets a test keep one running and try to
    // start another.
    OneShot actionGate = opened();

    // Returns a gate that is already completed, so waiting on it does not hold the caller back.
    static OneShot opened()
    {
        OneShot gate;
        gate.complete();
        return gate;
    }

    // The lambdas capture this object and read its fields when called, so a script changed after
    // open() takes effect at the next call. The object must therefore outlive the model that holds
    // the operations.
    PatientNotesWorkspaceOperations operations()
    {
        PatientNotesWorkspaceOperations ops;
        // Parameters are taken by value because a coroutine copies them into its frame, where they
        // survive the wait at the gate. The captured pointer stays in the lambda object instead,
        // so the stored operation has to live until the call has resumed.
        ops.loadPage = [this](QString,
                              std::optional<QString> cursor) -> QCoro::Task<PatientNotesWorkspacePage> {
            const QString key = cursor.value_or(QString());
            // A call without a cursor is logged under a marker of its own, so the tests can tell a
            // request for the first page from one that carries a cursor.
            pageCalls.append(cursor ? key : QString::fromLatin1("<first>"));
            // The local copy ties this call to the gate in place when it began, even if the test
            // assigns another one meanwhile. Copies share their state: completing the member
            // releases the calls that wait on a copy.
            const OneShot gate = pageGate;
            co_await gate.wait();
            // Looked up after the gate, so a held call answers from the script as it stands when
            // it is released.
            if (failingCursors.contains(key) || !pages.contains(key))
                throw std::runtime_error("page unavailable");
            co_return pages.value(key);
        };
        ops.loadSigned = [this](QString, QString noteId) -> QCoro::Task<PatientSignedNoteSnapshot> {
            // Logged before the wait, so the list shows that a read has started while the gate
            // still holds its answer.
            signedCalls.append(noteId);
            const OneShot gate = signedGate;
            co_await gate.wait();
            if (!snapshots.contains(noteId))
                throw CanonicalWorkspaceException(404);
            co_return snapshots.value(noteId);
        };
        // Has no gate, so a read-back answers without being held. The later read of the signed
        // text can still be held through signedGate.
        ops.loadEntry = [this](QString, QString noteId) -> QCoro::Task<PatientNotesWorkspaceEntry> {
            entryCalls.append(noteId);
            if (!entries.contains(noteId))
                throw CanonicalWorkspaceException(0);
            co_return entries.value(noteId);
        };
        ops.openCanonicalDraft = [this](PatientCanonicalDraftRoute route) -> QCoro::Task<bool> {
            draftsOpened.append(route.noteId);
            if (draftFailure)
                std::rethrow_exception(draftFailure);
            co_return draftChanged;
        };
        ops.openLegacyDraft = [this](PatientLegacyDraftRoute route) -> QCoro::Task<bool> {
            draftsOpened.append(route.noteId);
            if (draftFailure)
                std::rethrow_exception(draftFailure);
            co_return draftChanged;
        };
        // The failure is thrown after the gate, so the model is busy for as long as the test wants
        // and sees the error only on release. Exchange and correction follow the same order.
        ops.showSignedPreview = [this](PatientSignedNoteSnapshot snapshot) -> QCoro::Task<void> {
            actions.append(QLatin1String("preview:") + snapshot.noteId);
            const OneShot gate = actionGate;
            co_await gate.wait();
            if (previewFailure)
                std::rethrow_exception(previewFailure);
        };
        ops.openSignedCanonicalWorkspace = [this](PatientSignedNoteSnapshot snapshot) -> QCoro::Task<void> {
            actions.append(QLatin1String("exchange:") + snapshot.noteId);
            const OneShot gate = actionGate;
            co_await gate.wait();
            if (exchangeFailure)
                std::rethrow_exception(exchangeFailure);
        };
        // The only action with a result: true sends the model back to read the note again, false
        // ends it silently, and an exception means that the outcome is unknown.
        ops.markSignedNoteEnteredInError = [this](PatientSignedNoteSnapshot snapshot) -> QCoro::Task<bool> {
            actions.append(QLatin1String("correct:") + snapshot.noteId);
            const OneShot gate = actionGate;
            co_await gate.wait();
            if (correctionFailure)
                std::rethrow_exception(correctionFailure);
            co_return corrected;
        };
        return ops;
    }
};

// Several rounds are needed because handling one batch of events can post more, such as a binding
// update that swaps out a list and queues its deletion.
void settle()
{
    // A list the panel swapped out is deleted later; until then a search by
    // name could still find its tiles.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        // Deferred deletions are posted events that processEvents() leaves alone here, since
        // control never returns to an outer event loop. They have to be sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Each test gets its own engine, window, navigator and script, while the theme comes from outside
// as a plain pointer. TearDown takes things apart by hand because the screen refers to several
// members that the implicit destruction order would remove first.
class NotesScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The theme keeps a pointer to this fixture's appearance, so a test can switch dark and
        // high contrast through it. TearDown has to clear that pointer before the member dies.
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The route list is empty because these tests use the navigator just for its snack bar. It
        // is registered through the key so that the screen's messages reach this instance.
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{});
        setAppNavigatorKey(navigator.get());
        theme->applyMaterialStyle(&window, &engine);
        window.resize(1200, 800);
        window.show();
    }
    void TearDown() override
    {
        // The screen goes first, while the script, the care team body and the navigator it uses
        // still exist. Deleting a null pointer is harmless, so this also works if the screen
        // failed to load.
        delete screen.data();
        // Runs the deletions that the screen's removal left queued before the objects below are
        // destroyed.
        settle();
        // The screen made this item a visual child, which does not transfer ownership in Qt Quick,
        // so the fixture must still destroy it.
        careTeam.reset();
        // The key is cleared before the navigator is destroyed, so it does not point at a dead
        // object.
        setAppNavigatorKey(nullptr);
        navigator.reset();
        theme->setSystemAppearance(nullptr);
    }

    // Call it after filling the script for the first page, because that page is requested before
    // this returns.
    void open(bool startOnCareTeam = false)
    {
        // Created before the screen, which receives it as an initial property and places it inside
        // its care team tab.
        careTeam = std::make_unique<QQuickItem>();
        careTeam->setObjectName(QStringLiteral("careTeamBody"));
        // The display name contains markup on purpose: the title must show the tags as typed.
        screen = loadIntoWindow(engine, window, patientNotesWorkspaceScreenUrl(),
                                {{QStringLiteral("patientId"), kPatient},
                                 {QStringLiteral("organizationId"), kOrganization},
                                 {QStringLiteral("displayName"), QStringLiteral("Ada <i>Byron</i>")},
                                 {QStringLiteral("startOnCareTeam"), startOnCareTeam},
                                 {QStringLiteral("careTeamBody"), QVariant::fromValue(careTeam.get())}},
                                true);
        ASSERT_NE(screen, nullptr);
        model = PatientNotesWorkspaceScreenModel::of(screen);
        ASSERT_NE(model, nullptr);
        // Operations arrive after the screen is built. Tests find the first page already requested
        // once open() returns, without a further call.
        model->setOperations(page.operations());
        draw();
    }

    // The root item is given the window's size explicitly, so both agree, and the draw lets the
    // layout finish before a test reads widths and positions.
    void resize(int width, int height)
    {
        window.resize(width, height);
        screen->setSize(window.size());
        draw();
    }
    // Grabs twice: the first render makes the layout and its items catch up, settle() handles what
    // that set off, and the second render is the image returned. The window colour is set anew
    // each time because the theme may have changed since the last draw.
    QImage draw()
    {
        window.setColor(theme->scaffoldBackground());
        window.grabWindow();
        settle();
        return window.grabWindow();
    }

    // Gives null both for an unknown name and for an object that is not an item. Some items are
    // found while hidden, such as tiles in a closed section.
    QQuickItem *find(const QString &name) const
    {
        return qobject_cast<QQuickItem *>(findNamed(screen, name));
    }
    // False covers two cases, a missing item and a hidden one. Where the difference matters, a
    // test checks find() as well.
    bool shown(const QString &name) const
    {
        const QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    // A missing item yields a text that includes its name, so a failed comparison says which item
    // was absent instead of looking like an empty label.
    QString text(const QString &name) const
    {
        const QQuickItem *item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    // Emits the control's clicked signal instead of sending a mouse event, so the position plays
    // no part. A signal would also reach a hidden or disabled control, hence the two checks before
    // it. Tests that want to press an unavailable control call invokeMethod themselves.
    void click(const QString &name)
    {
        QQuickItem *control = find(name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        ASSERT_TRUE(control->isVisible() && control->isEnabled()) << name.toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "clicked"));
        draw();
    }
    // Reads the model's merged list, not the tiles, so the order is that of loading and merging
    // and does not depend on how the panel groups or sorts.
    QStringList listedIds() const
    {
        QStringList ids;
        for (const PatientNotesWorkspaceEntry &entry : model->entries())
            ids.append(entry.listItem.noteId);
        return ids;
    }
    QString snackBar() const { return navigator->snackBarText(); }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> careTeam;
    // Becomes null by itself when the item is deleted. The fixture owns the screen only through
    // the explicit delete in TearDown.
    QPointer<QQuickItem> screen;
    // Looked up from the screen in open() and not owned here, so it is of no use before open() or
    // after the screen is deleted.
    PatientNotesWorkspaceScreenModel *model = nullptr;
    // Declared last and therefore destroyed first, while the operations given to the model point
    // to it. This works because TearDown has already deleted the screen by then.
    ScriptedPage page;
};

// ---------------------------------------------------------------------------
// Pages of notes.

TEST_F(NotesScreen, PagesMergeByNoteIdInPlaceAndListOnlyThisScopesDrafts)
{
    PatientNotesWorkspaceEntry firstA = signedEntry(QStringLiteral("a"));
    page.pages.insert(QString(), pageOf({firstA, canonicalDraft(QStringLiteral("b")),
                                         canonicalDraft(QStringLiteral("elsewhere"), QStringLiteral("org-2")),
                                         legacyDraft(QStringLiteral("c"))},
                                        QStringLiteral("next-1")));
    // Comes second in its page and has a new title, so the merge must find the old entry by note
    // id and not by position.
    PatientNotesWorkspaceEntry laterA = signedEntry(QStringLiteral("a"));
    laterA.listItem.title = QStringLiteral("Renamed");
    page.pages.insert(QStringLiteral("next-1"), pageOf({signedEntry(QStringLiteral("d")), laterA}));
    open();

    EXPECT_EQ(listedIds(), (QStringList{"a", "b", "c"})) << "a draft of another organization is not listed";
    EXPECT_EQ(page.pageCalls, QStringList{"<first>"});
    ASSERT_TRUE(shown(QStringLiteral("patientNotesLoadMore")));
    click(QStringLiteral("patientNotesLoadMore"));
    EXPECT_EQ(page.pageCalls, (QStringList{"<first>", "next-1"}));
    EXPECT_EQ(listedIds(), (QStringList{"a", "b", "c", "d"})) << "a repeated note keeps its place";
    EXPECT_EQ(model->entries().first().listItem.title, QStringLiteral("Renamed"))
        << "and takes the newer entry";
    EXPECT_FALSE(shown(QStringLiteral("patientNotesLoadMore"))) << "the last page has no cursor";
    EXPECT_FALSE(shown(QStringLiteral("patient-note-elsewhere")));

    // A page answered for another patient changes nothing.
    page.pages.insert(QString(),
                      pageOf({signedEntry(QStringLiteral("x"))}, std::nullopt, QStringLiteral("p-2")));
    // Asks for the first page again, whose stored answer now names p-2 while the screen is still
    // on patient-1.
    model->loadPage(true);
    EXPECT_EQ(listedIds(), (QStringList{"a", "b", "c", "d"}));
}

// Two failures are walked through, first without a cursor and then at c-2. Each retry must repeat
// exactly the request that failed, so the call log ends as first, first, c-2, c-2.
TEST_F(NotesScreen, TryAgainRepeatsTheFailedPageAndLoadMoreWaitsForTheLoad)
{
    page.failingCursors.insert(QString());
    open();
    EXPECT_TRUE(model->loadFailed());
    EXPECT_EQ(text(QStringLiteral("patientNotesFailure")), QStringLiteral("Notes could not be loaded."));
    EXPECT_FALSE(shown(QStringLiteral("patientNotesEmpty")));

    page.failingCursors.clear();
    page.pages.insert(QString(), pageOf({signedEntry(QStringLiteral("a"))}, QStringLiteral("c-2")));
    click(QStringLiteral("patientNotesRetry"));
    EXPECT_EQ(page.pageCalls, (QStringList{"<first>", "<first>"})) << "the first page again, from no cursor";
    EXPECT_FALSE(shown(QStringLiteral("patientNotesFailure")));

    page.failingCursors.insert(QStringLiteral("c-2"));
    click(QStringLiteral("patientNotesLoadMore"));
    EXPECT_EQ(text(QStringLiteral("patientNotesFailure")), QStringLiteral("More notes could not be loaded."));
    EXPECT_TRUE(shown(QStringLiteral("patient-note-a"))) << "the notes already listed stay";
    // While the failure line offers its retry, the load-more button stays away, which leaves one
    // control for asking for the failed page.
    EXPECT_FALSE(shown(QStringLiteral("patientNotesLoadMore")));

    page.failingCursors.clear();
    page.pages.insert(QStringLiteral("c-2"),
                      pageOf({signedEntry(QStringLiteral("b"))}, QStringLiteral("c-3")));
    // Must be in place before the click, because the call copies the gate as soon as it starts.
    page.pageGate = OneShot();
    click(QStringLiteral("patientNotesRetry"));
    EXPECT_EQ(page.pageCalls.last(), QStringLiteral("c-2")) << "the later page again, with its cursor";
    EXPECT_TRUE(shown(QStringLiteral("patientNotesLoading")));
    QAccessibleInterface *progress =
        QAccessible::queryAccessibleInterface(find(QStringLiteral("patientNotesLoading")));
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->text(QAccessible::Name), QStringLiteral("Loading notes"));
    EXPECT_FALSE(shown(QStringLiteral("patientNotesLoadMore"))) << "not while a load runs";
    // Goes to the model directly, since the button is hidden. The count stays at four: two
    // first-page requests and two for c-2.
    model->loadMore();
    EXPECT_EQ(page.pageCalls.size(), 4) << "a second load is ignored, not queued";
    page.pageGate.complete();
    draw();
    EXPECT_EQ(listedIds(), (QStringList{"a", "b"}));
    EXPECT_TRUE(shown(QStringLiteral("patientNotesLoadMore")));
}

// The signed read of note a is still held when the scope changes. Its answer then arrives for a
// patient who is no longer shown and must be dropped without disturbing the new list.
TEST_F(NotesScreen, AnotherPatientDropsWhatTheEarlierOneStillLoads)
{
    page.pages.insert(QString(), pageOf({signedEntry(QStringLiteral("a"))}));
    page.snapshots.insert(QStringLiteral("a"), snapshotOf(QStringLiteral("a")));
    open();
    page.signedGate = OneShot();
    click(QStringLiteral("patient-note-a"));
    EXPECT_TRUE(model->busy());

    // The new answer has to name p-2, because the model refuses pages whose patient is not the
    // current one.
    page.pages.insert(QString(),
                      pageOf({signedEntry(QStringLiteral("z"))}, std::nullopt, QStringLiteral("p-2")));
    model->setScope(QStringLiteral("p-2"), kOrganization);
    EXPECT_EQ(listedIds(), QStringList{"z"});
    // The screen is free again at once, although the earlier read is still waiting at its gate.
    EXPECT_FALSE(model->busy());
    page.signedGate.complete();
    draw();
    EXPECT_FALSE(model->selectedNoteId()) << "the earlier patient's note is not shown";
    EXPECT_FALSE(model->snapshot());
}

// ---------------------------------------------------------------------------
// The reader.

TEST_F(NotesScreen, TheReaderShowsEachKindOfSelection)
{
    // A leading space in the profile id is enough to make the route unusable. The note is still
    // listed, but the reader says the draft is unavailable instead of offering to continue.
    PatientNotesWorkspaceEntry incomplete = canonicalDraft(QStringLiteral("broken"));
    incomplete.canonicalDraft->profileId = QStringLiteral(" padded");
    page.pages.insert(QString(),
                      pageOf({canonicalDraft(QStringLiteral("d1")), legacyDraft(QStringLiteral("d2")),
                              incomplete, signedEntry(QStringLiteral("s1"))}));
    page.snapshots.insert(QStringLiteral("s1"), snapshotOf(QStringLiteral("s1")));
    open();
    EXPECT_EQ(text(QStringLiteral("patientNotesTitle")), QStringLiteral("Ada <i>Byron</i> notes"));
    // Comparing the text is not enough: with automatic format detection the property would hold
    // the same string while the screen drew it in italics.
    EXPECT_EQ(find(QStringLiteral("patientNotesTitle"))->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_TRUE(shown(QStringLiteral("patientNotesReaderEmpty")));

    // Pairs each tile with the item that its selection must bring up: two kinds of continue
    // button, the unavailable notice and the signed reader. The signed note comes last, so it is
    // still chosen for the checks after the loop.
    const struct {
        const char *tile;
        const char *shownName;
    } cases[] = {
        {"patient-note-d1", "continue-canonical-draft"},
        {"patient-note-d2", "continue-legacy-draft"},
        {"patient-note-broken", "patientNotesDraftUnavailable"},
        {"patient-note-s1", "patientSignedNoteReader"},
    };
    for (const auto &c : cases) {
        click(QString::fromLatin1(c.tile));
        EXPECT_TRUE(shown(QString::fromLatin1(c.shownName))) << c.tile;
        EXPECT_FALSE(shown(QStringLiteral("patientNotesReaderEmpty"))) << c.tile;
    }
    // Signed text as written: markup stays text.
    EXPECT_EQ(text(QStringLiteral("signedNoteContent")), snapshotOf(QStringLiteral("s1")).content);
    EXPECT_EQ(find(QStringLiteral("signedNoteContent"))->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_TRUE(find(QStringLiteral("patient-note-s1"))->property("selected").toBool());
    EXPECT_TRUE(shown(QStringLiteral("patient-note-s1Chosen")));
}

TEST_F(NotesScreen, ASignedNoteWithoutItsIdentityOrOfAnotherNoteIsNotShown)
{
    // Each spoiling function starts from a valid snapshot of s1 and breaks one field. The
    // fingerprint cases differ only in letter case or in length, 63 characters instead of 64.
    const struct {
        const char *name;
        std::function<void(PatientSignedNoteSnapshot &)> spoil; // none: the read fails
    } cases[] = {
        {"upper-case fingerprint",
         [](PatientSignedNoteSnapshot &s) { s.contentFingerprint = QString(64, QLatin1Char('A')); }},
        {"short fingerprint", [](PatientSignedNoteSnapshot &s) { s.contentFingerprint.chop(1); }},
        {"bad revision", [](PatientSignedNoteSnapshot &s) { s.revisionId = QStringLiteral("-rev"); }},
        {"another note", [](PatientSignedNoteSnapshot &s) { s.noteId = QStringLiteral("other"); }},
        {"another patient", [](PatientSignedNoteSnapshot &s) { s.patientId = QStringLiteral("p-9"); }},
        {"read fails", nullptr},
    };
    page.pages.insert(QString(),
                      pageOf({signedEntry(QStringLiteral("s1")), signedEntry(QStringLiteral("s2"))}));
    open();
    for (const auto &c : cases) {
        // Nothing carries over from the case before. With no spoiling function the map stays
        // empty, and the script answers with its 404.
        page.snapshots.clear();
        if (c.spoil) {
            PatientSignedNoteSnapshot spoiled = snapshotOf(QStringLiteral("s1"));
            c.spoil(spoiled);
            page.snapshots.insert(QStringLiteral("s1"), spoiled);
        }
        click(QStringLiteral("patient-note-s2")); // away, so s1 can be chosen again
        click(QStringLiteral("patient-note-s1"));
        EXPECT_EQ(model->readerState(), Reader::SignedUnavailable) << c.name;
        EXPECT_EQ(text(QStringLiteral("patientNotesSignedUnavailable")),
                  QStringLiteral("The signed note could not be loaded."))
            << c.name;
        EXPECT_TRUE(shown(QStringLiteral("patientNotesSignedUnavailable"))) << c.name;
    }
}

TEST_F(NotesScreen, ChoosingAnotherNoteWhileOneIsReadIsIgnored)
{
    page.pages.insert(QString(),
                      pageOf({signedEntry(QStringLiteral("s1")), signedEntry(QStringLiteral("s2"))}));
    page.snapshots.insert(QStringLiteral("s1"), snapshotOf(QStringLiteral("s1")));
    page.snapshots.insert(QStringLiteral("s2"), snapshotOf(QStringLiteral("s2")));
    open();
    // Set before the click, so the read of s1 is still under way during the attempts to choose s2.
    page.signedGate = OneShot();
    click(QStringLiteral("patient-note-s1"));
    EXPECT_TRUE(shown(QStringLiteral("patientNotesSignedLoading")));
    QQuickItem *other = find(QStringLiteral("patient-note-s2"));
    EXPECT_FALSE(other->property("available").toBool()) << "drawn as unavailable";
    // Tried twice, through the tile's signal and straight on the model, because the rule has to
    // hold in the model and not only in how the tile is drawn. Neither attempt may reach the
    // script.
    QMetaObject::invokeMethod(other, "clicked");
    model->select(QStringLiteral("s2"));
    EXPECT_EQ(page.signedCalls, QStringList{"s1"});
    EXPECT_EQ(model->selectedNoteId(), QStringLiteral("s1"));

    page.signedGate.complete();
    draw();
    EXPECT_EQ(model->readerState(), Reader::SignedNote);
    EXPECT_TRUE(find(QStringLiteral("patient-note-s2"))->property("available").toBool());
}

// ---------------------------------------------------------------------------
// Drafts.

TEST_F(NotesScreen, ContinueEditingReloadsAChangedDraftAndSaysWhenItCouldNotOpen)
{
    page.pages.insert(QString(),
                      pageOf({canonicalDraft(QStringLiteral("d1")), legacyDraft(QStringLiteral("d2"))}));
    open();
    click(QStringLiteral("patient-note-d1"));
    click(QStringLiteral("continue-canonical-draft"));
    EXPECT_EQ(page.draftsOpened, QStringList{"d1"});
    EXPECT_TRUE(page.entryCalls.isEmpty()) << "unchanged: nothing to read again";
    EXPECT_FALSE(model->busy());

    // Signed in the editor: the entry comes back signed and its text is read.
    page.draftChanged = true;
    // Both answers are needed. The entry says that d2 is now signed, and being signed makes the
    // model fetch its text from the snapshots.
    page.entries.insert(QStringLiteral("d2"), signedEntry(QStringLiteral("d2")));
    page.snapshots.insert(QStringLiteral("d2"), snapshotOf(QStringLiteral("d2")));
    click(QStringLiteral("patient-note-d2"));
    click(QStringLiteral("continue-legacy-draft"));
    EXPECT_EQ(page.entryCalls, QStringList{"d2"});
    EXPECT_EQ(model->readerState(), Reader::SignedNote);
    // The entry read back replaces the draft in its place, so d2 is neither moved nor listed
    // twice.
    EXPECT_EQ(listedIds(), (QStringList{"d1", "d2"}));

    // The changed flag is still true here, but the script throws first, so no entry is read and
    // the draft stays open for another try.
    page.draftFailure = std::make_exception_ptr(std::logic_error("gone"));
    click(QStringLiteral("patient-note-d1"));
    click(QStringLiteral("continue-canonical-draft"));
    EXPECT_EQ(snackBar(), QStringLiteral("Could not continue editing. Try again."));
    EXPECT_TRUE(find(QStringLiteral("continue-canonical-draft"))->isEnabled());
}

// ---------------------------------------------------------------------------
// Signed-note actions.

TEST_F(NotesScreen, OnlyTheClinicianOwnCurrentNoteOffersExchangeAndCorrection)
{
    PatientSignedNoteSnapshot moved = snapshotOf(QStringLiteral("moved"));
    moved.source.organizationId = QStringLiteral("org-2");
    page.pages.insert(
        QString(), pageOf({signedEntry(QStringLiteral("own")), signedEntry(QStringLiteral("theirs"), false),
                           signedEntry(QStringLiteral("old")), signedEntry(QStringLiteral("moved"))}));
    page.snapshots.insert(QStringLiteral("own"), snapshotOf(QStringLiteral("own")));
    page.snapshots.insert(QStringLiteral("theirs"), snapshotOf(QStringLiteral("theirs")));
    // The second lifecycle flag is set, which means superseded, so the notice appears although the
    // status still reads signed.
    page.snapshots.insert(QStringLiteral("old"), snapshotOf(QStringLiteral("old"), {false, true}));
    page.snapshots.insert(QStringLiteral("moved"), moved);
    open();
    // Another author's section starts closed; by date every tile is in reach.
    click(QStringLiteral("patientNotesByDate"));

    const struct {
        const char *note;
        bool offered;
        const char *notice;
    } cases[] = {
        {"own", true, ""},
        {"theirs", false, ""},
        {"old", false, "This signed note was superseded. It remains read-only."},
        {"moved", false, ""},
    };
    for (const auto &c : cases) {
        click(QStringLiteral("patient-note-") + QLatin1String(c.note));
        EXPECT_TRUE(shown(QStringLiteral("signed-note-preview"))) << c.note;
        EXPECT_TRUE(shown(QStringLiteral("signed-note-export"))) << c.note;
        EXPECT_EQ(shown(QStringLiteral("open-signed-clinical-exchange")), c.offered) << c.note;
        EXPECT_EQ(shown(QStringLiteral("signed-note-more-actions")), c.offered) << c.note;
        EXPECT_EQ(shown(QStringLiteral("signed-note-lifecycle-notice")), *c.notice != 0) << c.note;
        EXPECT_EQ(model->lifecycleNotice(), QString::fromUtf8(c.notice)) << c.note;
    }
    // The loop ends on moved, which has no such menu, so own is chosen again before its labels are
    // read.
    click(QStringLiteral("patient-note-own"));
    EXPECT_EQ(find(QStringLiteral("signed-note-more-actions"))->property("name").toString(),
              QStringLiteral("More actions"));
    EXPECT_EQ(text(QStringLiteral("mark-signed-note-entered-in-error")),
              QStringLiteral("Mark entered in error"));
}

TEST_F(NotesScreen, ActionFailuresShowTheirOwnTextsUnderTheNote)
{
    page.pages.insert(QString(), pageOf({signedEntry(QStringLiteral("own"))}));
    page.snapshots.insert(QStringLiteral("own"), snapshotOf(QStringLiteral("own")));
    open();
    click(QStringLiteral("patient-note-own"));

    // The conflict has its own text only when exchange is opened. The same exception from preview
    // is reported like any other failure, and a 409 with a different code is too.
    const auto revisionRequired = [] {
        return std::make_exception_ptr(
            CanonicalWorkspaceException(409, QStringLiteral("CANONICAL_REVISION_REQUIRED")));
    };
    // The cases run in order on one script, and what one arranges stays for the next. That is why
    // the success case has to clear previewFailure, and why corrected is still false in the last
    // case, where the exception is thrown before it is read. Export needs no arrangement because
    // operations() assigns no function for it.
    const struct {
        const char *name;
        const char *button;
        std::function<void(ScriptedPage &)> arrange;
        const char *message; // "" for none
        // Whether the same text also appears in the snack bar. The missing-revision message is
        // shown only under the note.
        bool snackBar;
    } cases[] = {
        {"preview fails", "signed-note-preview",
         [](ScriptedPage &p) { p.previewFailure = std::make_exception_ptr(std::runtime_error("x")); },
         "Could not preview this signed note. Try again.", true},
        {"export fails", "signed-note-export", [](ScriptedPage &) {},
         "Could not export this signed note. Try again.", true},
        {"preview succeeds", "signed-note-preview", [](ScriptedPage &p) { p.previewFailure = nullptr; }, "",
         false},
        {"exchange has no revision", "open-signed-clinical-exchange",
         [&](ScriptedPage &p) { p.exchangeFailure = revisionRequired(); },
         "Clinical exchange is not available for this note format. You can still preview or export the "
         "signed "
         "note.",
         false},
        {"exchange conflicts otherwise", "open-signed-clinical-exchange",
         [](ScriptedPage &p) {
             p.exchangeFailure =
                 std::make_exception_ptr(CanonicalWorkspaceException(409, QStringLiteral("OTHER")));
         },
         "Could not open Clinical exchange. Try again.", true},
        {"preview with no revision is a plain failure", "signed-note-preview",
         [&](ScriptedPage &p) { p.previewFailure = revisionRequired(); },
         "Could not preview this signed note. Try again.", true},
        {"correction cancelled", "mark-signed-note-entered-in-error",
         [](ScriptedPage &p) { p.corrected = false; }, "", false},
        {"correction unconfirmed", "mark-signed-note-entered-in-error",
         [](ScriptedPage &p) { p.correctionFailure = std::make_exception_ptr(std::logic_error("mismatch")); },
         "The correction outcome could not be confirmed. Refresh this note before trying again.", true},
    };
    for (const auto &c : cases) {
        c.arrange(page);
        // Clears the message of the case before, so the text compared below can only come from
        // this action.
        navigator->hideSnackBar();
        const QString button = QString::fromLatin1(c.button);
        // The correction is a menu item, which reports triggered and not clicked, and its menu
        // need not be open, so click() and its visibility check do not fit.
        if (button.startsWith(QLatin1String("mark-")))
            QMetaObject::invokeMethod(find(button), "triggered");
        else
            click(button);
        draw();
        EXPECT_EQ(model->actionMessageText(), QString::fromUtf8(c.message)) << c.name;
        EXPECT_EQ(shown(QStringLiteral("signedNoteActionMessage")), *c.message != 0) << c.name;
        EXPECT_EQ(snackBar(), c.snackBar ? QString::fromUtf8(c.message) : QString()) << c.name;
        EXPECT_FALSE(model->actionBusy()) << c.name;
    }
    EXPECT_TRUE(page.entryCalls.isEmpty()) << "a cancelled or unconfirmed correction reads nothing again";
}

// Follows a successful correction from the held call through both read-backs: the entry supplies
// the new status for the list, and the snapshot supplies the lifecycle for the reader. A second
// round then has a read-back with the wrong id.
TEST_F(NotesScreen, ACorrectionReadsTheNoteAgainAndThenOffersNoFurtherChange)
{
    page.pages.insert(QString(),
                      pageOf({signedEntry(QStringLiteral("own")), signedEntry(QStringLiteral("own2"))}));
    page.snapshots.insert(QStringLiteral("own"), snapshotOf(QStringLiteral("own")));
    page.snapshots.insert(QStringLiteral("own2"), snapshotOf(QStringLiteral("own2")));
    open();
    click(QStringLiteral("patient-note-own"));

    PatientNotesWorkspaceEntry corrected = signedEntry(QStringLiteral("own"));
    corrected.listItem.status = Status::enteredInError;
    page.entries.insert(QStringLiteral("own"), corrected);
    // Replaces the stored answer only; the model still shows the snapshot it read when the note
    // was chosen. The first flag marks the note as entered in error.
    page.snapshots.insert(QStringLiteral("own"), snapshotOf(QStringLiteral("own"), {true, false}));
    page.actionGate = OneShot();
    QMetaObject::invokeMethod(find(QStringLiteral("mark-signed-note-entered-in-error")), "triggered");
    draw();
    EXPECT_FALSE(find(QStringLiteral("signed-note-preview"))->isEnabled())
        << "every action waits for this one";
    // Called on the model because the button is disabled, which shows that the model itself turns
    // a second action away. The script logs calls before the gate, so a started preview would be
    // seen.
    model->preview();
    EXPECT_EQ(page.actions, QStringList{"correct:own"}) << "one action at a time";
    page.actionGate.complete();
    draw();

    EXPECT_EQ(page.entryCalls, QStringList{"own"});
    EXPECT_EQ(model->readerState(), Reader::SignedNote);
    EXPECT_EQ(text(QStringLiteral("signed-note-lifecycle-notice-text")),
              QStringLiteral("This signed note was entered in error. It remains read-only."));
    EXPECT_FALSE(shown(QStringLiteral("open-signed-clinical-exchange")));
    EXPECT_FALSE(shown(QStringLiteral("signed-note-more-actions")));
    EXPECT_TRUE(shown(QStringLiteral("patient-note-ownBadge")));
    EXPECT_EQ(text(QStringLiteral("patient-note-ownBadgeText")), QStringLiteral("Entered in error"));
    EXPECT_TRUE(model->actionMessageText().isEmpty());

    // A read-back that names another note is not taken.
    page.entries.insert(QStringLiteral("own2"), signedEntry(QStringLiteral("stranger")));
    click(QStringLiteral("patient-note-own2"));
    QMetaObject::invokeMethod(find(QStringLiteral("mark-signed-note-entered-in-error")), "triggered");
    draw();
    EXPECT_EQ(snackBar(), QStringLiteral("Could not refresh this note. Try again."));
    // The stranger is not added and own2 is not lost, so the refused answer leaves the list
    // untouched.
    EXPECT_EQ(listedIds(), (QStringList{"own", "own2"}));
    EXPECT_EQ(model->readerState(), Reader::SignedNote) << "the note stays as it was";
}

// ---------------------------------------------------------------------------
// The panel's lists.

TEST(PatientPreviousNotesModel, GroupsOtherAuthorsByLabelInLowerCaseThenByKey)
{
    PatientPreviousNotesModel notes;
    const QList<PatientNoteListItem> items{
        itemOf(QStringLiteral("n1"), false, QStringLiteral("b-id"), QStringLiteral("dr. zed"), at(2)),
        itemOf(QStringLiteral("n2"), false, QStringLiteral("a-id"), QStringLiteral("Dr. Zed"), at(3)),
        itemOf(QStringLiteral("n3"), false, std::nullopt, QStringLiteral("Dr. Adams"), at(1)),
        itemOf(QStringLiteral("n4"), false, QStringLiteral("a-id"), QStringLiteral("Dr. Zed"), std::nullopt),
        itemOf(QStringLiteral("n5"), true, QStringLiteral("me"), QStringLiteral("Me Myself"), at(4),
               Status::enteredInError),
    };
    notes.setNotes(items, QStringLiteral("n2"));

    EXPECT_EQ(notes.authorGroups()->keys(), (QStringList{"unidentified-n3", "a-id", "b-id"}));
    QStringList dateOrder;
    for (const auto &tile : notes.dateTiles()->tiles())
        dateOrder.append(tile.key);
    // Newest first: n5 on March 4, n2 on the 3rd, n1 on the 2nd, n3 on the 1st. The undated n4
    // goes last.
    EXPECT_EQ(dateOrder, (QStringList{"n5", "n2", "n1", "n3", "n4"}));
    const auto &zed = notes.authorGroups()->tilesOf(QStringLiteral("a-id"))->tiles();
    ASSERT_EQ(zed.size(), 2);
    EXPECT_EQ(zed[0].key, QStringLiteral("n2"));
    EXPECT_TRUE(zed[0].selected);
    EXPECT_EQ(zed[1].dateText, QStringLiteral("Date unavailable"));
    ASSERT_EQ(notes.mineTiles()->tiles().size(), 1);
    // An own note shows Me whatever author label it carries, here Me Myself.
    EXPECT_EQ(notes.mineTiles()->tiles()[0].authorLine, QStringLiteral("Me"));
    EXPECT_TRUE(notes.mineTiles()->tiles()[0].enteredInError);
    EXPECT_EQ(notes.mineTiles()->tiles()[0].statusLabel, QStringLiteral("Entered in error"));

    // The two outer sections start open and an author's section starts closed, which is why screen
    // tests switch to date order or toggle a section before clicking another author's note.
    EXPECT_TRUE(notes.isExpanded(QStringLiteral("patient-notes-mine")));
    EXPECT_TRUE(notes.isExpanded(QStringLiteral("patient-notes-team")));
    EXPECT_FALSE(notes.isExpanded(QStringLiteral("patient-note-author-a-id")));
}

// A reset would make a view rebuild its delegates, so the model has to reach each new list through
// row changes. The counter must stay at zero over all the steps.
TEST(PatientPreviousNotesModel, TilesFollowNewListsWithoutResettingRows)
{
    PatientNoteTilesModel tiles;
    int resets = 0;
    QObject::connect(&tiles, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    const auto tile = [](const char *key, bool selected = false) {
        return PatientNoteTilesModel::Tile{QString::fromLatin1(key), {}, {}, {}, {}, false, selected};
    };
    // The second step drops b, puts c before a, selects a and adds d. The third reorders, drops a
    // and brings b back. The last two empty the list and fill it again.
    const QList<QList<PatientNoteTilesModel::Tile>> steps{
        {tile("a"), tile("b"), tile("c")},
        {tile("c"), tile("a", true), tile("d")},
        {tile("d"), tile("b"), tile("c")},
        {},
        {tile("x")},
    };
    for (const auto &step : steps) {
        tiles.setTiles(step);
        EXPECT_EQ(tiles.tiles(), step);
        ASSERT_EQ(tiles.rowCount(), step.size());
        for (int row = 0; row < step.size(); ++row) {
            // Read through the roles as a view would, row by row, so a wrong row operation shows
            // up as a wrong key and a stale row as a wrong selection.
            EXPECT_EQ(tiles.data(tiles.index(row), PatientNoteTilesModel::NoteIdRole).toString(),
                      step[row].key);
            EXPECT_EQ(tiles.data(tiles.index(row), PatientNoteTilesModel::SelectedRole).toBool(),
                      step[row].selected);
        }
    }
    EXPECT_EQ(resets, 0);
}

TEST_F(NotesScreen, AuthorModeShowsSectionsAndDateModeOneList)
{
    // Both notes come from other authors, which leaves the clinician's own section empty so that
    // its placeholder text can be checked.
    PatientNotesWorkspaceEntry flagged = signedEntry(
        itemOf(QStringLiteral("e1"), false, QStringLiteral("a-1"), QStringLiteral("Dr. Ames"), at(4)));
    flagged.listItem.status = Status::enteredInError;
    page.pages.insert(QString(),
                      pageOf({flagged, signedEntry(itemOf(QStringLiteral("e2"), false, QStringLiteral("a-2"),
                                                          QStringLiteral("Dr. Bell"), at(3)))}));
    open();

    EXPECT_TRUE(shown(QStringLiteral("patient-notes-mine")));
    EXPECT_EQ(text(QStringLiteral("patient-notes-mine-empty")),
              QStringLiteral("No notes in the loaded pages."));
    EXPECT_TRUE(shown(QStringLiteral("patient-notes-mine-empty")));
    EXPECT_TRUE(shown(QStringLiteral("patient-notes-team")));
    EXPECT_TRUE(shown(QStringLiteral("patient-note-author-a-1")));
    EXPECT_FALSE(shown(QStringLiteral("patient-note-e1"))) << "an author's section starts closed";
    ASSERT_NE(find(QStringLiteral("patient-note-e1")), nullptr) << "but holds its tiles";

    // Opens the first author's section only. The second stays closed for the rest of the test, yet
    // its tile can still be read by name.
    QMetaObject::invokeMethod(find(QStringLiteral("patient-note-author-a-1")), "toggle");
    draw();
    EXPECT_TRUE(shown(QStringLiteral("patient-note-e1Badge")));
    // A flagged note leaves its status out of the subtitle because the badge carries it. The
    // signed note below has Signed after its date.
    EXPECT_EQ(text(QStringLiteral("patient-note-e1Subtitle")), QStringLiteral("Wed, Mar 4\nDr. Ames"));
    EXPECT_EQ(text(QStringLiteral("patient-note-e2Subtitle")),
              QStringLiteral("Tue, Mar 3 · Signed\nDr. Bell"))
        << "closed sections render too";

    click(QStringLiteral("patientNotesByDate"));
    EXPECT_TRUE(model->byDate());
    EXPECT_FALSE(shown(QStringLiteral("patient-notes-mine")));
    EXPECT_TRUE(shown(QStringLiteral("patient-note-e1Badge"))) << "the badge in both modes";
    EXPECT_TRUE(shown(QStringLiteral("patient-note-e2")));
    EXPECT_TRUE(find(QStringLiteral("patientNotesByDate"))->property("chosen").toBool());

    // Going to date order and back must not lose which sections were open.
    click(QStringLiteral("patientNotesByAuthor"));
    EXPECT_TRUE(shown(QStringLiteral("patient-note-e1"))) << "a section opened stays open";
}

// ---------------------------------------------------------------------------
// The layout.

TEST_F(NotesScreen, TheBreakpointMovesThePanelAndKeepsItsScrollAndTheReader)
{
    QList<PatientNotesWorkspaceEntry> many;
    // Thirty notes make the list long enough to scroll to 600. The remainder keeps days between 1
    // and 27, so the last three notes reuse March 1 to 3, and the padded numbers give ids n00 to
    // n29.
    for (int i = 0; i < 30; ++i)
        many.append(signedEntry(itemOf(QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0')), true,
                                       std::nullopt, QStringLiteral("Dr. Lee"), at(1 + i % 27))));
    page.pages.insert(QString(), pageOf(many));
    page.snapshots.insert(QStringLiteral("n05"), snapshotOf(QStringLiteral("n05")));
    open();
    resize(1000, 800);
    click(QStringLiteral("patient-note-n05"));
    QQuickItem *content = find(QStringLiteral("signedNoteContent"));
    // Selects the first ten characters, the word Assessment. A reader rebuilt at the breakpoint
    // would lose this selection.
    QMetaObject::invokeMethod(content, "select", Q_ARG(int, 0), Q_ARG(int, 10));

    QQuickItem *scroll = find(QStringLiteral("patient-previous-notes-scroll"));
    ASSERT_NE(scroll, nullptr);
    auto *flickable = qobject_cast<QQuickItem *>(scroll->property("flickable").value<QObject *>());
    ASSERT_NE(flickable, nullptr);
    EXPECT_EQ(scroll->width(), 340);
    EXPECT_EQ(scroll->height(), find(QStringLiteral("patientNotesTabBody"))->height());
    flickable->setProperty("contentY", 600);
    keepScreenshot(draw(), QStringLiteral("patient-notes-wide"));

    resize(999, 800);
    const qreal body = find(QStringLiteral("patientNotesTabBody"))->height();
    EXPECT_EQ(scroll->width(), 999);
    // The bottom panel takes 36 percent of the body, at most 320. A body of 700 gives 252; the
    // limit takes over from about 889 upwards.
    EXPECT_DOUBLE_EQ(scroll->height(), std::min(body * 0.36, 320.0));
    EXPECT_DOUBLE_EQ(scroll->y(), body - scroll->height());
    EXPECT_EQ(flickable->property("contentY").toReal(), 600) << "the panel keeps its place";
    // Compares pointers, so a new item with the same name and text would not pass.
    EXPECT_EQ(find(QStringLiteral("signedNoteContent")), content) << "the reader is the same";
    EXPECT_EQ(content->property("selectedText").toString(), QStringLiteral("Assessment"));
    EXPECT_EQ(model->selectedNoteId(), QStringLiteral("n05"));
    keepScreenshot(draw(), QStringLiteral("patient-notes-narrow"));

    resize(1000, 800);
    EXPECT_EQ(scroll->width(), 340);
    EXPECT_EQ(flickable->property("contentY").toReal(), 600);
}

// The first page loads even though the other tab is in front, so the notes are ready when the
// clinician switches and no second request is made.
TEST_F(NotesScreen, StartsOnCareTeamWithTheNotesLoadingBehind)
{
    page.pages.insert(QString(), pageOf({signedEntry(QStringLiteral("a"))}));
    open(true);
    EXPECT_EQ(find(QStringLiteral("patientNotesTabs"))->property("currentIndex").toInt(), 1);
    EXPECT_TRUE(careTeam->isVisible());
    // The item built by the test is itself placed in the host, not a copy of it.
    EXPECT_EQ(careTeam->parentItem(), find(QStringLiteral("patientCareTeamHost")));
    EXPECT_TRUE(shown(QStringLiteral("patientCareTeamSharingLine")));
    EXPECT_EQ(page.pageCalls, QStringList{"<first>"});
    EXPECT_EQ(listedIds(), QStringList{"a"});
    EXPECT_FALSE(shown(QStringLiteral("patient-note-a")));

    QMetaObject::invokeMethod(find(QStringLiteral("patientNotesTabNotes")), "choose");
    draw();
    EXPECT_TRUE(shown(QStringLiteral("patient-note-a")));
    EXPECT_FALSE(careTeam->isVisible());
    EXPECT_EQ(page.pageCalls.size(), 1) << "switching tabs reloads nothing";
}

// Text on what it is drawn on, in every theme: the tiles (plain, chosen,
// flagged), the reader's notice and its failure line.
TEST_F(NotesScreen, EveryThemeKeepsTheTextsReadable)
{
    PatientNotesWorkspaceEntry flagged = signedEntry(QStringLiteral("flagged"));
    flagged.listItem.status = Status::enteredInError;
    page.pages.insert(QString(), pageOf({signedEntry(QStringLiteral("own")), flagged}));
    // Superseded, so the lifecycle notice is drawn. Together with the failing preview this puts
    // the notice and the failure line on screen at once.
    page.snapshots.insert(QStringLiteral("own"), snapshotOf(QStringLiteral("own"), {false, true}));
    page.previewFailure = std::make_exception_ptr(std::runtime_error("x"));
    open();
    click(QStringLiteral("patient-note-own"));
    click(QStringLiteral("signed-note-preview"));

    // Reads the colour the item has at that moment, so it must follow a draw after a theme change.
    // The named item has to exist; hidden ones work too.
    const auto colorOf = [this](const char *name, const char *property) {
        return find(QString::fromLatin1(name))->property(property).value<QColor>();
    };
    for (const ThemeVariant &variant : kFourThemes) {
        appearance.set(variant.dark, variant.highContrast);
        keepScreenshot(draw(), QStringLiteral("patient-notes-") + QLatin1String(variant.name));
        // Fetched inside the loop, since these colours change with each variant.
        const QColor card = theme->cardColor();
        const QColor chosen = theme->primaryContainer();
        // Names the surface under each text: own is chosen and lies on the primary container,
        // flagged is not chosen and lies on the card colour. The empty-reader text is hidden while
        // a note is open, but its colour can still be read.
        const struct {
            const char *text;
            QColor background;
        } pairs[] = {
            {"patient-note-flaggedTitle", card},
            {"patient-note-flaggedSubtitle", card},
            {"patient-note-ownTitle", chosen},
            {"patient-note-ownSubtitle", chosen},
            {"patient-note-flaggedBadgeText", theme->error()},
            {"signed-note-lifecycle-notice-text", theme->surfaceVariant()},
            {"signedNoteActionMessage", theme->scaffoldBackground()},
            {"patientNotesReaderEmpty", theme->scaffoldBackground()},
        };
        for (const auto &pair : pairs) {
            EXPECT_GE(contrastRatio(colorOf(pair.text, "color"), pair.background), kMinimumTextContrast)
                << variant.name << " " << pair.text;
        }
    }
    // Back to light with normal contrast before TearDown detaches the appearance from the theme.
    appearance.set(false, false);
}

} // namespace
} // namespace np::test
