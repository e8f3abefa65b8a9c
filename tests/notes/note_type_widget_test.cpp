/*
 * Opens the real card in a window and checks what it shows, which pending choice it writes and
 * what is sent when the encounter is locked. Held replies fix the order in which the catalogue and
 * the selection arrive, and key presses stand for the clinician's pick. Waiting goes through the
 * view model's status, followed by a settle so that the items have caught up before their text is
 * read. The last test also draws the card in each theme and measures its text contrast.
 */
#include "note_type_fixture.h"

#include "app/notes/note_type_selection_view_model.h"
#include "app/ui/theme.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/contract_fault.h"
#include "tests/support/four_themes.h"

#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// The imports refer to the plugins' symbols, so a static build links the QML modules in. They
// stand outside the namespaces because the symbols are global.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_NotesPlugin)

namespace np::test {
namespace {

const QString kEncounter = QStringLiteral("enc-1");
const QString kSelectionPath = QStringLiteral("/api/v2/encounters/enc-1/note-type");

// The card as the clinician sees it, drawn in the theme's Material style.
class NoteTypeCard : public NoteTypeTest {
protected:
    void SetUp() override
    {
        // The theme is installed before the base can skip the test, so TearDown has a theme to
        // work with even then.
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        NoteTypeTest::SetUp();
        if (IsSkipped())
            return;
        // The style is set before the window is shown and before a test loads the card into it.
        theme->applyMaterialStyle(&window, &engine);
        window.show();
    }
    void TearDown() override
    {
        NoteTypeTest::TearDown();
        // The appearance object is a member of this fixture and dies with it, so the theme has to
        // let go of its pointer first.
        theme->setSystemAppearance(nullptr);
    }

    NoteTypeSelectionViewModel *viewModel() const
    {
        // The view model is reached through the card's "selection" item. A step that is missing
        // gives null, so callers that wait can ask before everything is loaded.
        QQuickItem *widget = card ? card->property("selection").value<QQuickItem *>() : nullptr;
        return widget ? widget->property("viewModel").value<NoteTypeSelectionViewModel *>() : nullptr;
    }
    bool waitFor(NoteTypeSelectionViewModel::Status status)
    {
        // The result is that of the wait; the settle after it lets bindings that follow the status
        // reach the items.
        const bool reached = spinUntil([&] { return viewModel() && viewModel()->status() == status; });
        settle();
        return reached;
    }
    QImage draw()
    {
        // The first grab is thrown away: it renders once, the events that follow are handled, and
        // the second grab returns the picture after them.
        window.grabWindow();
        QCoreApplication::processEvents();
        return window.grabWindow();
    }
    // Without a pending choice this gives the key of a default-made choice instead of failing.
    QString pendingKey() { return pending(kEncounter).value_or(PendingNoteTypeChoice{}).noteTypeKey; }
    // The display text of a catalogue entry.
    QString displayOf(const char *key)
    {
        // Display texts are looked up in the loaded catalogue, so the tests name only keys. An
        // unknown key gives an empty string.
        const auto watch = container->watch(noteTypesProvider);
        for (const NoteType &type : runTask(container->read(noteTypesProvider)->future())) {
            if (type.noteTypeKey == QLatin1String(key))
                return type.display;
        }
        return {};
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
};

TEST_F(NoteTypeCard, ASelectionArrivingAfterTheCatalogueIsShownAndIsWhatLocks)
{
    signIn();
    putUnlockedSelection(kEncounter, "ed-note", "2024.07");
    // Holding the selection read lets the catalogue arrive first, which is the order this test is
    // about.
    backend.injectFault("GET", kSelectionPath, ContractFault::of(ContractFault::Kind::Hold));
    openCard(kEncounter);
    EXPECT_TRUE(shown("noteTypeProgress"));
    ASSERT_TRUE(backend.waitForHeld(1));
    ASSERT_TRUE(spinUntil([this] {
        return viewModel() && viewModel()->status() == NoteTypeSelectionViewModel::Status::Selecting;
    }));
    // No selection known yet: the first entry, and that is the pending choice.
    const QString first = viewModel()->options().value(0);
    EXPECT_EQ(dropdownText(), first);
    EXPECT_EQ(viewModel()->currentIndex(), 0);
    // Nobody has picked anything yet, so the card itself has written the entry it shows as the
    // pending choice.
    EXPECT_EQ(pendingKey(), runTask(container->read(noteTypesProvider)->future()).first().noteTypeKey);
    EXPECT_TRUE(shown("noteTypeAutoLockNotice"));
    EXPECT_EQ(text("noteTypeAutoLockNotice"),
              QStringLiteral("Note type locks when dictation or recording starts."));

    // The fault goes before the held reply is released, so the selection read that follows the
    // lock is not held too.
    backend.clearFaults();
    backend.releaseHeld();
    const QString edNote = displayOf("ed-note");
    EXPECT_TRUE(spinUntil([&] { return dropdownText() == edNote; }));
    settle();
    EXPECT_EQ(pendingKey(), QStringLiteral("ed-note")) << "the pending choice is what the dropdown shows";

    EXPECT_TRUE(runTask(ensureNoteTypeLockedForEncounter(*container, kEncounter)));
    ASSERT_EQ(lockBodies(kEncounter).size(), 1);
    // The first catalogue entry was pending for a while; the lock has to send the selection that
    // replaced it.
    EXPECT_EQ(lockBodies(kEncounter)[0].value("noteTypeKey", Json()), "ed-note");

    // Every open widget of the encounter turns to the read-only line.
    ASSERT_TRUE(waitFor(NoteTypeSelectionViewModel::Status::Locked));
    EXPECT_FALSE(shown("noteTypeDropdown"));
    EXPECT_TRUE(shown("noteTypeLockedText"));
    EXPECT_EQ(text("noteTypeLockedText"), QStringLiteral("Ed Note"));
    EXPECT_EQ(text("noteTypeLockedHint"),
              QStringLiteral("Note type is locked. To change, start a new note instance."));
}

TEST_F(NoteTypeCard, APickByKeyboardOverTheServersUnlockedSelectionIsWhatLocks)
{
    signIn();
    putUnlockedSelection(kEncounter, "ed-note", "2024.07");
    openCard(kEncounter);
    const QString edNote = displayOf("ed-note");
    // The pick has to come after the server's selection is shown, otherwise the arriving selection
    // could be what moves the dropdown.
    ASSERT_TRUE(spinUntil([&] { return dropdownText() == edNote; }));
    settle();
    const QStringList options = viewModel()->options();
    const int shownIndex = viewModel()->currentIndex();

    // Tab to the box, open it, move one entry, take it.
    auto *box = find("noteTypeDropdownBox");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(accessibleName(box), QStringLiteral("Select Note Type"));
    box->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&window, Qt::Key_Space);
    settle();
    // The target is a neighbour that surely exists when there are two entries: from index 0 it is
    // 1, reached with Down, and from index 3 it is 2, reached with Up.
    const int target = shownIndex == 0 ? 1 : shownIndex - 1;
    QTest::keyClick(&window, target > shownIndex ? Qt::Key_Down : Qt::Key_Up);
    QTest::keyClick(&window, Qt::Key_Return);
    settle();
    EXPECT_EQ(dropdownText(), options[target]);
    EXPECT_EQ(viewModel()->currentIndex(), target);
    const QString picked = pendingKey();
    // Guards against key presses that never reached the box, which would leave the server's key
    // pending.
    EXPECT_NE(picked, QStringLiteral("ed-note"));

    // The server's unlocked selection read again does not undo the pick.
    container->invalidate(noteTypeSelectionProvider(kEncounter));
    settle();
    EXPECT_EQ(dropdownText(), options[target]);
    EXPECT_EQ(pendingKey(), picked);

    EXPECT_TRUE(runTask(ensureNoteTypeLockedForEncounter(*container, kEncounter)));
    ASSERT_EQ(lockBodies(kEncounter).size(), 1);
    // The picked key has to win over the server's "ed-note", which is still stored as unlocked at
    // this point.
    EXPECT_EQ(QString::fromStdString(lockBodies(kEncounter)[0].value("noteTypeKey", std::string())), picked);
    ASSERT_TRUE(waitFor(NoteTypeSelectionViewModel::Status::Locked));
    EXPECT_EQ(text("noteTypeLockedText"), NoteTypeSelectionViewModel::keyAsWords(picked));
    EXPECT_EQ(viewModel()->options(), options) << "nothing to choose any more";
    viewModel()->choose(0);
    EXPECT_EQ(pendingKey(), picked) << "no pending choice is written once locked";
}

TEST_F(NoteTypeCard, ReadsInEveryThemeOpenAndLocked)
{
    signIn();
    openCard(kEncounter);
    ASSERT_TRUE(waitFor(NoteTypeSelectionViewModel::Status::Selecting));
    EXPECT_EQ(text("noteTypeCardTitle"), QStringLiteral("Note Type Selection"));
    EXPECT_EQ(text("noteTypeCardSubtitle"),
              QStringLiteral("Select the type of clinical note for this encounter"));
    const auto shoot = [this](const char *state) {
        for (const ThemeVariant &variant : kFourThemes) {
            SCOPED_TRACE(std::string(variant.name) + " " + state);
            appearance.set(variant.dark, variant.highContrast);
            // Drawing comes before the colours are read, so the items have taken on the appearance
            // set just above.
            keepScreenshot(draw(), QStringLiteral("note-type-%1-%2").arg(QLatin1String(state), variant.name));
            const char *texts[] = {"noteTypeCardTitle", "noteTypeCardSubtitle", "noteTypeAutoLockNotice",
                                   "noteTypeLockedText", "noteTypeLockedHint"};
            for (const char *name : texts) {
                // The lock notice and the locked texts belong to different states, so each state
                // is measured with the texts it really shows.
                if (!shown(name))
                    continue;
                const QColor color = find(name)->property("color").value<QColor>();
                EXPECT_GE(contrastRatio(color, theme->cardColor()), kMinimumTextContrast) << name;
            }
        }
    };
    shoot("open");

    // Retry reads both again; what was shown stays while they load. The card
    // can be ready before the first selection read has reached the backend,
    // which must not count as the retry's.
    ASSERT_TRUE(spinUntil([&] { return requestsFor(kSelectionPath) > 0; }));
    settle();
    const int catalogueReads = requestsFor(QStringLiteral("/api/v2/note-types"));
    const int selectionReads = requestsFor(kSelectionPath);
    const QString before = dropdownText();
    const qsizetype sentBefore = backend.requests().size();
    // With the selection read held, the retry stays unfinished while the checks below look at the
    // card.
    backend.injectFault("GET", kSelectionPath, ContractFault::hold());
    viewModel()->retry();
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_EQ(viewModel()->status(), NoteTypeSelectionViewModel::Status::Selecting);
    EXPECT_EQ(dropdownText(), before);
    backend.clearFaults();
    backend.releaseHeld();
    // The two reads go out independently: the catalogue's may arrive after the held one.
    ASSERT_TRUE(backend.waitForRequests(int(sentBefore) + 2));
    settle();
    EXPECT_EQ(requestsFor(QStringLiteral("/api/v2/note-types")), catalogueReads + 1);
    EXPECT_EQ(requestsFor(kSelectionPath), selectionReads + 1);

    EXPECT_TRUE(runTask(ensureNoteTypeLockedForEncounter(*container, kEncounter)));
    ASSERT_TRUE(waitFor(NoteTypeSelectionViewModel::Status::Locked));
    shoot("locked");
}

} // namespace
} // namespace np::test
