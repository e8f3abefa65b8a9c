// The note's version history dialog as the note screen opens it (through
// its export handler), against the notes contract attached to the demo
// notes: the list, the preview, the revert with its question, and what the
// screen is told afterwards.

#include "app/notes/note_export_handler.h"
#include "app/notes/note_history_model.h"
#include "tests/notes/note_dialogs_fixture.h"

#include <QLocale>

#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <optional>

// A statically linked QML plugin is registered only when something refers to it. Without these two
// imports the engine could not resolve the modules the dialog's QML comes from.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_NotesPlugin)

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// Runs the model's three static formatters over tables of input and expected text, with no window
// or backend, so a failure here points at the formatting itself.
TEST(NoteHistoryTexts, SectionTitlesDatesAndValueTexts)
{
    // Fixes the default locale, so that month names such as "Jan" do not depend on the machine
    // running the test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A space goes before each capital after the first letter, and the first letter of each word
    // is raised. "HPI" therefore falls apart into "H P I", while an underscore is not a word break
    // and a double space survives as two.
    const std::pair<const char *, const char *> titles[] = {
        {"chiefComplaint", "Chief Complaint"},
        {"chief_complaint", "Chief_complaint"},
        {"HPI", "H P I"},
        {"plan", "Plan"},
        {"reviewOfSystemsA", "Review Of Systems A"},
        {"", ""},
        {"a  b", "A  B"},
    };
    for (const auto &[key, title] : titles)
        EXPECT_EQ(NoteHistoryModel::formatSectionTitle(QString::fromUtf8(key)), QString::fromUtf8(title))
            << key;

    const std::pair<const char *, const char *> dates[] = {
        {"2026-01-02T09:05:00.000Z", "Jan 02, 2026 09:05"},
        {"2026-01-02T09:05:00+02:00", "Jan 02, 2026 07:05"}, // the instant it names, as UTC
        {"2026-01-02T09:05:00", "Jan 02, 2026 09:05"},       // no zone: as written
        {"yesterday at noon", "yesterday at noon"},
        {"", ""},
    };
    for (const auto &[text, shown] : dates)
        EXPECT_EQ(NoteHistoryModel::formatDate(QString::fromUtf8(text)), QString::fromUtf8(shown)) << text;

    // Null has two forms: alone it gives an empty text, inside an array it is written "null".
    // Strings lose their quotes at every depth, and an object keeps the order its keys were
    // written in because Json is the ordered variant.
    const std::pair<Json, const char *> values[] = {
        {"Cough.", "Cough."},
        {3, "3"},
        {2.5, "2.5"},
        {true, "true"},
        {Json::array({"a", 1, nullptr}), "[a, 1, null]"},
        {Json::array(), "[]"},
        {Json{{"systolic", 120}, {"site", "left arm"}}, "{systolic: 120, site: left arm}"},
        {nullptr, ""},
    };
    for (const auto &[value, shown] : values)
        EXPECT_EQ(NoteHistoryModel::textForm(value), QString::fromUtf8(shown)) << value.dump();
}

// Runs the handler's history coroutine beside the test, which drives the dialog through named
// items and reads the outcome once the coroutine has ended. A test calls open() first; the helpers
// that use model() or a card rely on it having succeeded.
class NoteHistoryDialog : public NoteDialogsFixture {
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        NoteDialogsFixture::SetUp();
    }

    // The handler of the note's screen, and the history it was asked to show.
    void open(const QString &noteId)
    {
        // Assigning destroys the handler of an earlier open(), so a test that opens twice must
        // first see finished turn true, or the earlier coroutine would still be using it.
        handler = std::make_unique<NoteExportHandler>(
            nullptr, [this]() -> QCoro::Task<NolderApi> { co_return api(); }, noteId, &screen, nullptr);
        result.reset();
        finished = false;
        spawnHistory();
        // The dialog appears before its list has arrived, so waiting for it alone would let a test
        // read cards that do not exist yet. A failed load also ends the loading state, which lets
        // the failure test use open() too.
        ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
        ASSERT_TRUE(spinUntil([this] { return model() && !model()->loading(); }));
        settle();
    }
    void spawnHistory()
    {
        // The fixture is passed as a parameter, not captured: a coroutine keeps its parameters in
        // its own frame, but captures live in the lambda object, which is gone when spawnHistory()
        // returns while the coroutine is still suspended.
        auto run = [](NoteHistoryDialog *self) -> QCoro::Task<void> {
            const NoteHistoryOutcome outcome = co_await self->handler->showHistoryDialog();
            // An empty result is also what a closed dialog yields, so it cannot show that the
            // coroutine has ended. The separate flag, set last, does.
            self->result = outcome.restored;
            self->finished = true;
        };
        pending.emplace(run(this));
    }
    // Null while no dialog is open, and also if the property holds some other type. The waits in
    // open() count on this, as the model is asked for before it is known to be there.
    NoteHistoryModel *model() const
    {
        return dialog() ? qobject_cast<NoteHistoryModel *>(dialog()->property("model").value<QObject *>())
                        : nullptr;
    }
    // The card's title and three lines, joined by "|".
    std::string cardTexts(int index) const
    {
        // Index 0 reads noteHistoryVersion_0Title, noteHistoryVersion_0Number and so on. The index
        // is the card's place in the list, not the version: card 0 shows version 1 in the revert
        // test.
        const QString card = QStringLiteral("noteHistoryVersion_%1").arg(index);
        QStringList texts;
        for (const char *part : {"Title", "Number", "Created", "Editor"})
            texts << text((card + QLatin1String(part)).toLatin1().constData());
        return texts.join(QLatin1Char('|')).toStdString();
    }
    // Opens the card's menu and picks an action from it.
    void choose(int index, const char *action)
    {
        const QString card = QStringLiteral("noteHistoryVersion_%1").arg(index);
        // The menu button is driven by "activated" and the entry by "triggered". The wait between
        // them matters because the entry is picked from a menu that must be showing first.
        click((card + QStringLiteral("Menu")).toLatin1().constData(), "activated");
        ASSERT_TRUE(
            spinUntil([&] { return shown((card + QStringLiteral("Actions")).toLatin1().constData()); }));
        click((card + QLatin1String(action)).toLatin1().constData(), "triggered");
    }
    std::string previewSections() const
    {
        QStringList sections;
        // Stops at the first index without a title, so sections must be numbered without gaps.
        // With no section at all the result is an empty string.
        for (int i = 0; find(QStringLiteral("noteHistorySection_%1Title").arg(i)); ++i)
            sections << text(QStringLiteral("noteHistorySection_%1Title").arg(i).toLatin1().constData())
                            + ": "
                            + text(QStringLiteral("noteHistorySection_%1Text").arg(i).toLatin1().constData());
        return sections.join(QLatin1Char('|')).toStdString();
    }
    // Reads the contract's stored note, not what the dialog shows, and returns a copy, so a value
    // taken before an edit can be compared with the note afterwards. The note must exist.
    Json structuredData(const char *noteId) const
    {
        return encounters->note(QString::fromLatin1(noteId))->at("structured_data");
    }
    void editNote(const char *noteId, Json structured)
    {
        // Changes a copy and puts it back whole. The new structured data replaces the old
        // entirely, so sections left out of it are gone, and the fixed time is the one the
        // resulting version is expected to show.
        Json note = *encounters->note(QString::fromLatin1(noteId));
        note["structured_data"] = std::move(structured);
        note["updated_at"] = "2026-01-06T10:00:00.000Z";
        encounters->putNote(std::move(note));
    }

    // A bare object is enough to stand for the screen: the handler is given it as the object whose
    // lifetime decides whether a dialog may still open.
    QObject screen;
    std::unique_ptr<NoteExportHandler> handler;
    // Holds the running coroutine's task. Declared after the handler and the screen, it is
    // destroyed before both.
    std::optional<QCoro::Task<void>> pending;
    std::optional<bool> result;
    bool finished = false;
};

TEST_F(NoteHistoryDialog, RevertingToAnEarlierVersionRestoresItAndTellsTheScreenToReload)
{
    // Taken before the edit, because it serves twice: as the content of the seeded version 1 and
    // as what the note must equal after the revert.
    const Json first = structuredData("note-1");
    editNote("note-1",
             {{"subjective", "Cough for four days."}, {"bp", Json::array({120, 80})}, {"plan", ""}});
    // The draft's first content was read into the history before the edit.
    notes->putNote({QStringLiteral("note-1"),
                    QStringLiteral("patient-1"),
                    {{first, QStringLiteral("2026-01-05T09:00:00.000Z"), QStringLiteral("Dr. Rivera"),
                      QStringLiteral("Initial version")}}});
    open(QStringLiteral("note-1"));

    EXPECT_EQ(text("noteHistoryTitle"), QStringLiteral("Note Version History"));
    EXPECT_EQ(cardTexts(0), "Initial version|Version 1|Jan 05, 2026 09:00|By: Dr. Rivera");
    // Only version 1 was put into the history. The second comes from the edited note, whose time
    // of 2026-01-06 10:00 is the one editNote() wrote.
    EXPECT_EQ(cardTexts(1), "Version 2|Version 2|Jan 06, 2026 10:00|By: Demo Clinician");
    EXPECT_TRUE(shown("noteHistoryNoPreview"));

    choose(1, "View");
    ASSERT_TRUE(spinUntil([this] { return model()->hasPreview(); }));
    settle();
    EXPECT_EQ(text("noteHistoryPreviewVersion"), QStringLiteral("Version 2"));
    EXPECT_EQ(text("noteHistoryPreviewCreated"), QStringLiteral("Created: Jan 06, 2026 10:00"));
    EXPECT_EQ(previewSections(), "Subjective: Cough for four days.|Bp: [120, 80]")
        << "the empty plan has no card";

    // The question opens with the keyboard on Cancel, its ring shown, and
    // Return there reverts nothing.
    window.show();
    // An item gets active focus only in an active window, so the focus check and the key press
    // below depend on this wait.
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    choose(0, "Revert");
    EXPECT_TRUE(shown("noteHistoryRevertDialog"));
    EXPECT_EQ(
        text("noteHistoryRevertMessage"),
        QStringLiteral("Are you sure you want to revert to version 1?\n\nThis will create a new version "
                       "with the content from version 1."));
    auto *cancel = qobject_cast<QQuickItem *>(find(QStringLiteral("noteHistoryRevertCancel")));
    ASSERT_NE(cancel, nullptr);
    // visualFocus is true only when focus came with a keyboard reason, so this checks more than
    // which item has focus: a focus given any other way would leave the ring hidden.
    EXPECT_TRUE(spinUntil(
        [&] { return window.activeFocusItem() == cancel && cancel->property("visualFocus").toBool(); }));
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([this] { return !shown("noteHistoryRevertDialog"); }));
    // The question closing does not prove that nothing was sent, so the backend's request log is
    // checked as well.
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/api/v2/notes/note-1/revert/1")), 0);

    choose(0, "Revert");
    click("noteHistoryRevertConfirm");
    ASSERT_TRUE(spinUntil([this] { return finished; }));
    EXPECT_EQ(result, true);
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Note reverted successfully!"));
    EXPECT_TRUE(navigator->snackBarIsSuccess());
    EXPECT_EQ(structuredData("note-1"), first) << "the note itself reads as version 1 again";
    // A revert appends instead of cutting back: the seeded version, the edit and the restored copy
    // make three.
    EXPECT_EQ(notes->note(QStringLiteral("note-1"))->versions.size(), 3);
    // Moves the fixture's clock instead of waiting; four seconds are enough for the message to
    // disappear.
    clock.advance(std::chrono::seconds(4));
    EXPECT_EQ(navigator->snackBarText(), QString());
}

TEST_F(NoteHistoryDialog, ASavedDraftShowsUpAsANewVersion)
{
    open(QStringLiteral("note-1"));
    EXPECT_EQ(model()->versions().size(), 1);
    // Besides checking the outcome, closing and waiting for the end make the second open() below
    // possible, since that replaces the handler.
    click("noteHistoryClose", "activated");
    ASSERT_TRUE(spinUntil([this] { return finished; }));
    EXPECT_EQ(result, std::nullopt) << "closing is no reason to reload";

    editNote("note-1", {{"subjective", "Better today."}});
    open(QStringLiteral("note-1"));
    // Asserted, not just expected, because the next step opens the menu of card 1, which exists
    // only with two versions.
    ASSERT_EQ(model()->versions().size(), 2);
    choose(1, "View");
    ASSERT_TRUE(spinUntil([this] { return model()->hasPreview(); }));
    settle();
    EXPECT_EQ(previewSections(), "Subjective: Better today.");
}

TEST_F(NoteHistoryDialog, EntriesLackingTheirFieldsStillReadAndOfferNothingTheyCannotDo)
{
    // Each entry breaks its fields differently. "2" is text and 1.5 is not whole, so neither
    // counts as a version number; an empty name or editor is treated like a missing one; a time of
    // 7 is no text and reads "Date unknown", whereas "soon" is text that cannot be parsed and is
    // shown as it stands.
    backend.injectFault(
        "GET", QStringLiteral("/api/v2/notes/{noteId}/history"),
        ContractFault::answer(ContractReply::json(
            200,
            {{"history",
              Json::array({{{"version", "2"}},
                           {{"version", 1.5}, {"version_name", ""}, {"created_at", 7}, {"editor_name", ""}},
                           {{"version", 4}, {"created_at", "soon"}}})}})));
    open(QStringLiteral("note-1"));
    EXPECT_EQ(cardTexts(0), "Version (unknown)|Version (unknown)|Date unknown|By: Unknown");
    EXPECT_EQ(cardTexts(1), cardTexts(0));
    // Viewing and reverting both address a version by its number in the request path, so an entry
    // without a usable number has nothing to offer and its menu is disabled.
    EXPECT_FALSE(find("noteHistoryVersion_0Menu")->property("enabled").toBool());
    EXPECT_EQ(cardTexts(2), "Version 4|Version 4|soon|By: Unknown");
    EXPECT_TRUE(find("noteHistoryVersion_2Menu")->property("enabled").toBool());

    // A version document without its time, editor or sections.
    backend.injectFault("GET", QStringLiteral("/api/v2/notes/{noteId}/history/{version}"),
                        ContractFault::answer(ContractReply::json(200, {{"version", 4}})));
    choose(2, "View");
    ASSERT_TRUE(spinUntil([this] { return model()->hasPreview(); }));
    settle();
    EXPECT_EQ(text("noteHistoryPreviewCreated"), QStringLiteral("Created: Date unknown"));
    EXPECT_EQ(text("noteHistoryPreviewEditor"), QStringLiteral("By: Unknown"));
    EXPECT_TRUE(shown("noteHistoryPreviewNoSections"));
}

TEST_F(NoteHistoryDialog, FailuresSayWhatFailedAndKeepWhatWasShown)
{
    // The fault applies once, so the first load fails and the retry reaches the contract's real
    // answer.
    backend.injectFault("GET", QStringLiteral("/api/v2/notes/{noteId}/history"),
                        ContractFault::answer(ContractReply::error(500, "BOOM", "Internal details")).once());
    open(QStringLiteral("note-2"));
    EXPECT_TRUE(shown("noteHistoryErrorView"));
    EXPECT_TRUE(text("noteHistoryError").startsWith(QStringLiteral("Error: ")));
    // The server's own message stays out of the text the user reads.
    EXPECT_FALSE(text("noteHistoryError").contains(QStringLiteral("Internal details")));
    click("noteHistoryRetry");
    ASSERT_TRUE(spinUntil([this] { return !model()->loading(); }));
    settle();
    EXPECT_TRUE(shown("noteHistoryColumns"));

    // Puts a preview in place, so that the failing load below has something it could wrongly
    // clear.
    choose(0, "View");
    ASSERT_TRUE(spinUntil([this] { return model()->hasPreview(); }));
    backend.injectFault(
        "GET", QStringLiteral("/api/v2/notes/{noteId}/history/{version}"),
        ContractFault::answer(ContractReply::error(404, "NOT_FOUND", "Version not found")).once());
    choose(0, "View");
    // Waits for the message because hasPreview() is already true from the earlier view and would
    // end the wait at once.
    ASSERT_TRUE(spinUntil([this] { return !navigator->snackBarText().isEmpty(); }));
    EXPECT_TRUE(navigator->snackBarText().startsWith(QStringLiteral("Failed to load version: ")));
    EXPECT_TRUE(navigator->snackBarIsError());
    EXPECT_TRUE(model()->hasPreview()) << "the last preview stays";

    // A signed note cannot be reverted: the dialog stays with its list.
    navigator->hideSnackBar();
    // The snack bar was emptied just before, so the wait below ends on the revert's message and
    // not on the one left from the failed load.
    choose(0, "Revert");
    click("noteHistoryRevertConfirm");
    ASSERT_TRUE(spinUntil([this] { return !navigator->snackBarText().isEmpty(); }));
    EXPECT_TRUE(navigator->snackBarText().startsWith(QStringLiteral("Failed to revert note: ")));
    EXPECT_FALSE(model()->reverting());
    EXPECT_NE(dialog(), nullptr);
    EXPECT_TRUE(shown("noteHistoryColumns"));
    // The coroutine ends with the dialog, and a failed revert leaves the dialog open, so the
    // screen has been told nothing yet.
    EXPECT_FALSE(finished);
}

TEST_F(NoteHistoryDialog, AnAnswerArrivingAfterTheDialogClosedIsDropped)
{
    open(QStringLiteral("note-1"));
    backend.injectFault("GET", QStringLiteral("/api/v2/notes/{noteId}/history/{version}"),
                        ContractFault::hold());
    choose(0, "View");
    // Makes sure the request is already under way when the dialog closes; otherwise the test could
    // close it before anything was sent.
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    click("noteHistoryClose", "activated");
    ASSERT_TRUE(spinUntil([this] { return finished; }));
    // The answer is let go only after the dialog has ended, and settle() gives it the chance to
    // arrive. Without that the checks below would hold simply because nothing had happened yet.
    backend.releaseHeld();
    settle();
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(navigator->snackBarText(), QString());
}

// The list with a version previewed and the revert question, in every
// theme; the pictures are kept with NP_SCREENSHOT_DIR set.
TEST_F(NoteHistoryDialog, ReadsInEveryTheme)
{
    editNote("note-1",
             {{"chiefComplaint", "Cough for four days."}, {"plan", "Fluids, rest, review in a week."}});
    open(QStringLiteral("note-1"));
    choose(0, "View");
    ASSERT_TRUE(spinUntil([this] { return model()->hasPreview(); }));
    window.show();
    settle();
    // The callback runs under each theme, so the contrast is measured there against that theme's
    // own colours, after settle() has let the items take them on.
    keepInFourThemes(appearance, QStringLiteral("note-history"), [this] {
        settle();
        EXPECT_GE(contrastRatio(theme->error(), theme->surface()), kMinimumTextContrast);
        return window.grabWindow();
    });
    choose(0, "Revert");
    keepInFourThemes(appearance, QStringLiteral("note-history-revert"), [this] {
        settle();
        return window.grabWindow();
    });
}

TEST_F(NoteHistoryDialog, AScreenThatHasGoneGetsNoDialog)
{
    auto gone = std::make_unique<QObject>();
    // Builds the handler directly instead of through open(), which would wait for a dialog that
    // must not come. The screen object is destroyed between construction and the request, the
    // order this test is about.
    handler = std::make_unique<NoteExportHandler>(
        nullptr, [this]() -> QCoro::Task<NolderApi> { co_return api(); }, QStringLiteral("note-1"),
        gone.get(), nullptr);
    gone.reset();
    spawnHistory();
    // The coroutine still has to finish by itself; a caller awaiting it must not hang because the
    // screen is gone.
    ASSERT_TRUE(spinUntil([this] { return finished; }));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(dialog(), nullptr);
}

} // namespace
} // namespace np::test
