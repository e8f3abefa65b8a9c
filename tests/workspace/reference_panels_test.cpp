/*
 * Follows the previous-notes and clinical-history panels from a key press to the text on screen.
 * Expanding a panel makes the context controller request a page from the contract backend, the
 * panels model sorts the notes into lists and categories, and the tests look up the resulting
 * items by object name. Both panels draw on one context, so the tests count requests as well as
 * reading text, and they hold or fail replies and move the clock by hand to reach the states in
 * between. The last test needs no window and checks how the notes list updates its rows.
 */
#include "app/encounters/clinical_note_context_page.h"
#include "app/workspace/clinical_notes_list_model.h"
#include "app/workspace/clinical_reference_panels_model.h"
#include "foundation/spawn.h"
#include "tests/encounters/note_context_fixture.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Expected dates go through clinicalFullDate as well, so the comparisons check which note a date
// came from and not how a date is written.
QString fullDate(const QString &iso)
{
    return clinicalFullDate(QDateTime::fromString(iso, Qt::ISODateWithMs));
}

// The panels over a real note context controller, signed in as a clinician
// against the note context contract, in an offscreen window.
class ReferencePanels : public NoteContextFixture {
protected:
    void SetUp() override
    {
        NoteContextFixture::SetUp();
        signInAs(QStringLiteral("demo-clinician"));
    }
    void TearDown() override
    {
        // The order matters: the window closes first so that no item still shows the model, the
        // model then lets go of the controller, and after that the controller is disposed. The
        // check covers a test that ended before open() made a context.
        screen.close();
        model.setController(nullptr);
        if (context)
            context->dispose();
        context.reset();
        NoteContextFixture::TearDown();
    }

    // A failed ASSERT in a helper like this one leaves the helper, not the test, so the test goes
    // on with a screen that did not open.
    void open(const QString &encounterId = QStringLiteral("enc-1"))
    {
        context = controller(encounterId);
        model.setController(context);
        ASSERT_NE(screen.open("ClinicalReferencePanels.qml",
                              {{QStringLiteral("model"), QVariant::fromValue(&model)}}),
                  nullptr);
    }

    // Presses a control the way a keyboard user does: focus, then Space.
    void pressByKeyboard(const QString &name)
    {
        QQuickItem *item = screen.find(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        screen.window.requestActivate();
        // Key events go to the item with active focus in an active window. Both are checked before
        // the key is sent, so that a lost key press shows up here and not as a puzzling failure
        // later.
        ASSERT_TRUE(spinUntil([&] { return screen.window.isActive(); }));
        item->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_TRUE(item->hasActiveFocus()) << name.toStdString();
        QTest::keyClick(&screen.window, Qt::Key_Space);
    }
    // The press toggles, so calling this on a tile that is already open closes it.
    void expand(const char *tile) { pressByKeyboard(QString::fromLatin1(tile) + QStringLiteral("Header")); }

    // Until the request in flight has been answered and let go.
    bool answered(int requests)
    {
        // The request count alone rises as soon as the request arrives. Waiting for the client to
        // finish as well means the reply has been handled, so a retry wait can be running before
        // the test moves the clock.
        return spinUntil(
            [&] { return requestsTo(path()) == requests && context->gateway()->runningClientCount() == 0; });
    }
    bool loaded()
    {
        // True for a failed load too: it tells that loading ended, not how, so callers check the
        // result themselves.
        return spinUntil([&] { return context->state() != ClinicalContextState::loading; });
    }

    QString statusOf(const char *panel) const
    {
        // A hidden status reads as empty, so comparing with QString() means that nothing is on
        // show.
        const QString name = QString::fromLatin1(panel) + QStringLiteral("Status");
        return screen.shown(name) ? screen.text(name) : QString();
    }
    // A history section's entries as shown: "date | text".
    QStringList entries(const char *category) const
    {
        QStringList shown;
        // Entries are numbered from 0 without gaps, and the first number that is not shown ends
        // the list. A category that is hidden or empty gives an empty list.
        for (int i = 0;; ++i) {
            const QString name = QStringLiteral("history-%1-entry-%2").arg(QLatin1String(category)).arg(i);
            if (!screen.shown(name))
                return shown;
            const QQuickItem *entry = screen.find(name);
            shown << entry->property("dateText").toString() + QStringLiteral(" | ")
                         + entry->property("bodyText").toString();
        }
    }

    // Left to destruction, these members would go in reverse order, context first and screen last.
    // TearDown takes them down the other way round before that happens.
    WorkspaceScreen screen;
    ClinicalReferencePanelsModel model;
    std::shared_ptr<ClinicalNoteContextController> context;
};

TEST_F(ReferencePanels, ExpandingLoadsTheFirstPageAndEarlierNotesFollowOnRequest)
{
    open();
    // Collapsed: nothing loads and no status shows for an idle context.
    EXPECT_EQ(requestsTo(path()), 0);
    EXPECT_FALSE(screen.shown(QStringLiteral("historyStatus")));
    EXPECT_FALSE(screen.shown(QStringLiteral("history-medications")));

    ContractFault held = ContractFault::hold();
    // The hold applies to one request, which keeps the loading state on screen for as long as the
    // test needs. The later request for earlier notes is answered at once.
    held.times = 1;
    backend.injectFault("GET", path(), held);
    expand("previous-clinical-notes-panel");
    ASSERT_TRUE(spinUntil([&] { return backend.heldCount() == 1; }));
    screen.draw();
    EXPECT_TRUE(screen.shown(QStringLiteral("previousNotesProgress")));
    EXPECT_EQ(statusOf("previousNotes"), QStringLiteral("Loading notes…"));
    backend.releaseHeld();
    ASSERT_TRUE(loaded());
    screen.draw();

    EXPECT_EQ(requestsTo(path()), 1);
    EXPECT_FALSE(screen.shown(QStringLiteral("previousNotesProgress")));
    EXPECT_EQ(statusOf("previousNotes"), QString());
    EXPECT_TRUE(screen.shown(QStringLiteral("previousNotesLoadEarlier")));
    EXPECT_TRUE(screen.shown(QStringLiteral("previous-notes-mine")));
    EXPECT_TRUE(screen.shown(QStringLiteral("previous-notes-team")));
    // The first page brings 12 notes, split between the two groups. The second page raises the sum
    // to 18, and with nothing older left the button goes away.
    EXPECT_EQ(model.myNotes()->count() + model.teamNotes()->count(), 12);

    // The group opens by keyboard; each note heads with its full date and title.
    expand("previous-notes-mine");
    screen.draw();
    // A local copy, so that begin() and end() belong to the same list and the iterator stays valid
    // while the context loads another page.
    const auto notes = context->notes();
    const auto firstMine = std::find_if(notes.begin(), notes.end(), [](const auto &n) { return n.isMine(); });
    ASSERT_NE(firstMine, notes.end());
    const QString tile = QStringLiteral("previous-note-") + firstMine->noteId();
    ASSERT_TRUE(screen.shown(tile));
    EXPECT_EQ(screen.find(tile)->property("title").toString(),
              clinicalFullDate(firstMine->documentedAt()) + QStringLiteral(" · ") + firstMine->title());
    EXPECT_FALSE(screen.shown(tile + QStringLiteral("Text")));
    pressByKeyboard(tile + QStringLiteral("Header"));
    screen.draw();
    EXPECT_EQ(screen.text(tile + QStringLiteral("Text")), firstMine->text());

    pressByKeyboard(QStringLiteral("previousNotesLoadEarlier"));
    ASSERT_TRUE(spinUntil([&] { return requestsTo(path()) == 2; }));
    ASSERT_TRUE(loaded());
    screen.draw();
    EXPECT_EQ(model.myNotes()->count() + model.teamNotes()->count(), 18);
    EXPECT_FALSE(screen.shown(QStringLiteral("previousNotesLoadEarlier")));
    EXPECT_TRUE(screen.shown(tile + QStringLiteral("Text"))) << "the open note stayed open";

    // Collapsing and expanding again asks for nothing more.
    expand("previous-clinical-notes-panel");
    // The history panel reads the context that the notes panel has already filled, so the count
    // must stay at two. Settling first gives a stray request the time to show up.
    expand("clinical-history-panel");
    settle();
    EXPECT_EQ(requestsTo(path()), 2);
    screen.keepInFourThemes(QStringLiteral("reference-panels-ready"));
}

TEST_F(ReferencePanels, AFailedLoadOffersTryAgainAndALostContextHidesEverything)
{
    open();
    ContractFault fault = ContractFault::status(503);
    // Three failures use up the automatic attempts: the first one at once, the second after 250 ms
    // and the third after another 750 ms. The request made by "Try again" is the fourth and finds
    // the fault spent.
    fault.times = 3;
    backend.injectFault("GET", path(), fault);
    expand("clinical-history-panel");
    ASSERT_TRUE(answered(1));
    advance(250ms);
    ASSERT_TRUE(answered(2));
    advance(750ms);
    ASSERT_TRUE(spinUntil([&] { return context->state() == ClinicalContextState::failed; }));
    screen.draw();
    EXPECT_EQ(statusOf("history"), QStringLiteral("History could not be loaded."));
    EXPECT_TRUE(screen.shown(QStringLiteral("historyRetry")));
    EXPECT_EQ(screen.text(QStringLiteral("historyRetry")), QStringLiteral("Try again"));
    EXPECT_FALSE(screen.shown(QStringLiteral("history-medications")));
    screen.keepInFourThemes(QStringLiteral("reference-panels-failed"));

    pressByKeyboard(QStringLiteral("historyRetry"));
    ASSERT_TRUE(spinUntil([&] { return context->state() == ClinicalContextState::ready; }));
    screen.draw();
    EXPECT_FALSE(screen.shown(QStringLiteral("historyRetry")));
    EXPECT_TRUE(screen.shown(QStringLiteral("history-medications")));
    expand("previous-clinical-notes-panel");
    expand("previous-notes-team");
    screen.draw();
    // Without notes on show before the session is invalidated, the counts of zero below would
    // prove nothing.
    ASSERT_GT(model.teamNotes()->count(), 0);

    context->invalidate();
    screen.draw();
    EXPECT_EQ(model.myNotes()->count() + model.teamNotes()->count(), 0);
    EXPECT_FALSE(screen.shown(QStringLiteral("history-medications")));
    EXPECT_FALSE(screen.shown(QStringLiteral("previous-notes-team")));
    for (const char *panel : {"history", "previousNotes"})
        EXPECT_EQ(statusOf(panel), QStringLiteral("History is unavailable in this clinical session."))
            << panel;
    screen.keepInFourThemes(QStringLiteral("reference-panels-unavailable"));
}

TEST_F(ReferencePanels, HistoryIsGatheredByCategoryOnceAndDatedByTheNewestNote)
{
    const QString newer = QStringLiteral("2025-12-01T09:00:00.000Z");
    const QString older = QStringLiteral("2025-10-01T09:00:00.000Z");
    const auto noteAt = [](const char *id, const QString &at, bool mine,
                           const QList<std::pair<const char *, const char *>> &history) {
        // The one instant fills both date arguments, so a note cannot be dated by one and sorted
        // by the other unnoticed.
        return NoteContextContract::note(QString::fromLatin1(id), QStringLiteral("enc-old"), at, at, mine,
                                         history);
    };
    const auto contextOf = [&](int filler) {
        NoteContextContract::Context c{QStringLiteral("patient-3"), QStringLiteral("org-demo"), {}};
        c.notes << noteAt("n-new", newer, true,
                          {{"medications", "Metformin 500 mg"}, {"allergies", "<b>Penicillin</b>"}})
                << noteAt("n-old", older, true,
                          {{"medications", "Lisinopril 10 mg"}, {"medications", "Metformin 500 mg"}});
        // The fillers carry no history and are dated from 25 January 2025 downwards, 14 January
        // for the twelfth. They are older than both notes above, so those two stay on the first
        // page. The day is 25 - i, so the date is valid for up to 25 fillers.
        for (int i = 0; i < filler; ++i)
            c.notes << noteAt(qPrintable(QStringLiteral("n-f%1").arg(i)),
                              QStringLiteral("2025-01-%1T09:00:00.000Z").arg(25 - i, 2, 10, QLatin1Char('0')),
                              true, {});
        return c;
    };

    // The wording depends on what has been loaded: "No data recorded" may be said only once no
    // earlier page is left. Twelve fillers make 14 notes, more than the 12 a first page brings.
    const struct {
        const char *name;
        int filler;
        QString emptyHistory;
        QString emptyTeam;
    } cases[] = {
        {"all notes loaded", 0, QStringLiteral("No data recorded"), QStringLiteral("No previous notes.")},
        {"earlier pages left", 12, QStringLiteral("No data in loaded notes"),
         QStringLiteral("No notes in the loaded pages.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        notes->putContext(QStringLiteral("enc-3"), contextOf(c.filler));
        open(QStringLiteral("enc-3"));
        expand("clinical-history-panel");
        ASSERT_TRUE(spinUntil([&] { return context->state() == ClinicalContextState::ready; }));
        expand("previous-clinical-notes-panel");
        expand("previous-notes-team");
        screen.draw();

        // Metformin occurs in both notes but is listed once, under the newer date of 1 December
        // 2025. Lisinopril occurs only in the older note and keeps 1 October.
        EXPECT_EQ(entries("medications"),
                  (QStringList{fullDate(newer) + QStringLiteral(" | Metformin 500 mg"),
                               fullDate(older) + QStringLiteral(" | Lisinopril 10 mg")}));
        // Markup in a note is plain text here, and the tags have to come through unchanged.
        EXPECT_EQ(entries("allergies"),
                  QStringList{fullDate(newer) + QStringLiteral(" | <b>Penicillin</b>")});
        // Its date and its text, nothing more.
        EXPECT_EQ(screen.find(QStringLiteral("history-allergies-entry-0"))
                      ->findChildren<QQuickItem *>(QString(), Qt::FindDirectChildrenOnly)
                      .size(),
                  2);
        EXPECT_EQ(screen.text(QStringLiteral("history-immunizations-empty")), c.emptyHistory);
        EXPECT_FALSE(screen.shown(QStringLiteral("history-medications-empty")));
        // The notes in both contexts are the clinician's own, so the team group is empty while the
        // other group is not.
        EXPECT_EQ(screen.text(QStringLiteral("previous-notes-teamEmpty")), c.emptyTeam);
        EXPECT_TRUE(screen.shown(QStringLiteral("previous-notes-teamEmpty")));
        EXPECT_FALSE(screen.shown(QStringLiteral("previous-notes-mineEmpty")));
        if (c.filler == 0)
            screen.keepInFourThemes(QStringLiteral("reference-panels-history"));

        // The same order as in TearDown, so that the next case opens a fresh context instead of
        // showing the notes of this one.
        screen.close();
        model.setController(nullptr);
        context->dispose();
        context.reset();
        settle();
    }
}

// The id fills the second field too, so two rows with the same id differ only if they are given
// different texts.
ClinicalNotesListModel::Row row(const char *id, const char *text = "text")
{
    return {QString::fromLatin1(id), QString::fromLatin1(id), QString::fromLatin1(text), QString()};
}

QStringList ids(const ClinicalNotesListModel &m)
{
    QStringList out;
    for (const auto &r : m.rows())
        out << r.noteId;
    return out;
}

TEST(ClinicalNotesList, ANewListTouchesOnlyTheRowsThatDiffer)
{
    ClinicalNotesListModel m;
    // Attached while the model is still empty, so it follows each change from the start and aborts
    // the test if a signal does not match the rows.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.setRows({row("a"), row("b"), row("c")});

    // The spies start after the first fill, so their counts cover just the updates below.
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy moved(&m, &QAbstractItemModel::rowsMoved);
    QSignalSpy changedRows(&m, &QAbstractItemModel::dataChanged);

    // An older page appended: two insertions at the end, nothing else.
    m.setRows({row("a"), row("b"), row("c"), row("d"), row("e")});
    EXPECT_EQ(inserted.size(), 2);
    // The second argument of rowsInserted is the first new row. Row 3 means that a, b and c kept
    // rows 0 to 2.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 3);
    EXPECT_EQ(changedRows.size(), 0);

    // One text changed, one note gone, one moved up.
    m.setRows({row("c"), row("a", "revised"), row("d"), row("e")});
    EXPECT_EQ(ids(m), (QStringList{"c", "a", "d", "e"}));
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(moved.size(), 1);
    ASSERT_EQ(changedRows.size(), 1);
    EXPECT_EQ(changedRows.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(m.data(m.index(1), ClinicalNotesListModel::TextRole).toString(), QStringLiteral("revised"));

    m.setRows({});
    EXPECT_EQ(m.count(), 0);
    // Emptying the list also goes by removals. A reset would make a view rebuild its items and
    // lose which notes were open.
    EXPECT_EQ(resets.size(), 0);
}

} // namespace
} // namespace np::test
