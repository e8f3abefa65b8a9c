/*
 * Runs the review of two imported passages against a draft that is nothing but a struct of flags
 * and records. The model reaches that struct through hooks: choices flow out through
 * setImportMapping, while a test changes the draft by setting a field and then calling
 * draftChanged(). The first two tests read the recorded hand-overs and the model's roles. The last
 * one puts the same model under the QML card and checks that what is shown, enabled and typed
 * follows the model.
 */
#include "app/workspace/draft_workspace.h"
#include "app/workspace/imported_passage_review_model.h"
#include "tests/support/draft_documents.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;
using Edits = CanonicalDraftController::FieldEdits;

// The draft as far as the review sees it: its save state and session, and
// what it was handed.
struct ReviewedDraft {
    // Saved counts as editable: the table of choices below leaves this default alone, and its
    // choices still reach the draft.
    DraftSaveState state = DraftSaveState::saved;
    bool invalidated = false;
    bool resolvable = false;
    Edits texts;
    QList<CanonicalImportDisposition> dispositions;
    int mappings = 0;
    int saves = 0;

    // The hooks capture this, so the struct has to outlive the model and must not be moved. The
    // tests declare the draft before the model, which makes the model go first at the end of the
    // scope.
    ImportReviewHooks hooks()
    {
        ImportReviewHooks h;
        h.saveState = [this] { return state; };
        h.sessionInvalidated = [this] { return invalidated; };
        // A hand-over replaces the one before it instead of adding to it, so texts and
        // dispositions hold the latest whole placement. The counter tells a hand-over that
        // happened from one that was refused.
        h.setImportMapping = [this](const Edits &t, const QList<CanonicalImportDisposition> &d) {
            texts = t;
            dispositions = d;
            ++mappings;
        };
        h.canResolveImport = [this] { return resolvable; };
        h.resolveImported = [this] { ++saves; };
        return h;
    }
};

// Both passages may also go to the assessment, so two can share a section.
CanonicalDraftWorkspace reviewDocument()
{
    // The document lists a passage's allowed sections twice, in the presentation and in the plan
    // of the imported draft. Both lists get the same path, appended at the end, so block-1 keeps
    // Subjective at index 0 and gains Assessment at index 1.
    Json json = importReviewDraftDocument();
    json["presentation"]["importReview"]["unresolved"][0]["fieldPaths"].push_back("sections.assessment");
    json["revision"]["importedDraft"]["plan"]["unresolved"][0]["fieldPaths"].push_back("sections.assessment");
    return CanonicalDraftWorkspace::fromJson(json);
}

// Flattens a disposition to block:disposition:paths, which makes a failed comparison readable.
// Without paths the second colon ends the text, as in "block-2:deliberate_omission:".
QStringList described(const QList<CanonicalImportDisposition> &dispositions)
{
    QStringList out;
    for (const auto &d : dispositions)
        out << d.blockId() + QLatin1Char(':') + importDispositionWireValue(d.disposition()) + QLatin1Char(':')
                   + d.fieldPaths().join(QLatin1Char(','));
    return out;
}

// These are positions in the model's list of dispositions, as chooseDisposition takes them and
// DispositionRole returns them; a reordering there has to be followed here.
constexpr int keep = 0;
constexpr int revise = 1;
constexpr int omit = 2;

TEST(PassageReview, EachChoiceHandsTheWholePlacementToTheDraft)
{
    // Sections by their index in each passage's list: block-1 offers
    // Subjective and Assessment, block-2 Assessment and Blood pressure.
    const struct {
        const char *name;
        std::function<void(ImportedPassageReviewModel &)> choose;
        Edits texts;
        QStringList dispositions;
    } cases[] = {
        {"a section alone keeps the passage as written",
         [](auto &m) { m.chooseSection(0, 0); },
         {{"sections.subjective", "Cough for three days."}},
         {"block-1:retain_all:sections.subjective"}},
        {"two passages in one section, in passage order, one blank line apart",
         [](auto &m) {
             // The second passage is placed first on purpose. The expected text still starts with
             // the cough, so the order comes from the passages and not from the choices. Index 0
             // of block-2 and index 1 of block-1 are both Assessment.
             m.chooseSection(1, 0);
             m.chooseSection(0, 1);
         },
         {{"sections.assessment", "Cough for three days.\n\nBP 120/80."}},
         {"block-1:retain_all:sections.assessment", "block-2:retain_all:sections.assessment"}},
        {"a revision proposes the revised text",
         [](auto &m) {
             m.chooseSection(0, 0);
             m.chooseDisposition(0, revise);
             m.editRevision(0, QStringLiteral("Dry cough, three days."));
         },
         {{"sections.subjective", "Dry cough, three days."}},
         {"block-1:clinician_rewrite:sections.subjective"}},
        {"back to keeping proposes the retained text again",
         [](auto &m) {
             m.chooseSection(0, 0);
             m.chooseDisposition(0, revise);
             // This text must not survive the return to keeping: the proposal goes back to the
             // retained wording.
             m.editRevision(0, QStringLiteral("Dry cough."));
             m.chooseDisposition(0, keep);
         },
         {{"sections.subjective", "Cough for three days."}},
         {"block-1:retain_all:sections.subjective"}},
        {"an omission drops the passage's section",
         [](auto &m) {
             // The section is chosen before the omission, so the empty path list shows that the
             // omission took it away and not that none was ever set.
             m.chooseSection(1, 1);
             m.chooseDisposition(1, omit);
         },
         {},
         {"block-2:deliberate_omission:"}},
        {"a choice without a section is handed on without a path",
         [](auto &m) { m.chooseDisposition(0, keep); },
         {},
         {"block-1:retain_all:"}},
        {"no section chosen is no choice",
         [](auto &m) {
             // An index of -1 means no current item. Passing it after a real choice must leave
             // that choice standing.
             m.chooseSection(0, 0);
             m.chooseSection(0, -1);
         },
         {{"sections.subjective", "Cough for three days."}},
         {"block-1:retain_all:sections.subjective"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReviewedDraft draft;
        ImportedPassageReviewModel model;
        model.start(reviewDocument(), draft.hooks());
        c.choose(model);
        EXPECT_EQ(draft.texts, c.texts);
        EXPECT_EQ(described(draft.dispositions), c.dispositions);
    }
}

TEST(PassageReview, ChoicesWaitForAnEditableDraftAndDieWithItsSession)
{
    ReviewedDraft draft;
    ImportedPassageReviewModel model;
    model.start(reviewDocument(), draft.hooks());
    for (const DraftSaveState state :
         {DraftSaveState::saving, DraftSaveState::retrying, DraftSaveState::failed, DraftSaveState::conflict,
          DraftSaveState::loading}) {
        draft.state = state;
        model.draftChanged();
        EXPECT_FALSE(model.editable());
        // Three calls in each of five states make fifteen refused choices, and the count stays at
        // zero throughout.
        model.chooseSection(0, 0);
        model.chooseDisposition(1, omit);
        model.editRevision(0, QStringLiteral("x"));
        EXPECT_EQ(draft.mappings, 0) << int(state);
    }
    draft.state = DraftSaveState::waiting;
    model.draftChanged();
    // Exactly three hand-overs for three calls also shows that none of the refused choices was
    // stored and delivered once the draft became editable.
    model.chooseDisposition(0, revise);
    model.editRevision(0, QStringLiteral("Revised."));
    model.chooseSection(0, 0);
    EXPECT_EQ(draft.mappings, 3);

    // The loss of the session clears the choices just made: no revision text, keep as the
    // disposition, and -1 for no section.
    draft.invalidated = true;
    draft.state = DraftSaveState::failed;
    model.draftChanged();
    const QModelIndex first = model.index(0);
    EXPECT_EQ(first.data(ImportedPassageReviewModel::RevisionTextRole).toString(), QString());
    EXPECT_EQ(first.data(ImportedPassageReviewModel::DispositionRole).toInt(), keep);
    EXPECT_EQ(first.data(ImportedPassageReviewModel::SectionIndexRole).toInt(), -1);
}

TEST(PassageReview, TheCardShowsEachPassageAsItsChoiceWants)
{
    ReviewedDraft draft;
    ImportedPassageReviewModel model;
    model.start(reviewDocument(), draft.hooks());
    // Declared after the model, so the window and its items are destroyed while the model they
    // show still exists.
    WorkspaceScreen screen;
    ASSERT_NE(
        screen.open("ImportedPassageReview.qml", {{QStringLiteral("model"), QVariant::fromValue(&model)}}),
        nullptr);
    const auto shown = [&](const char *name) { return screen.shown(QString::fromLatin1(name)); };

    EXPECT_EQ(screen.text(QStringLiteral("importReviewTitle")), QStringLiteral("Place your retained text"));
    EXPECT_EQ(screen.text(QStringLiteral("import-passage-block-1-title")), QStringLiteral("Subjective"));
    EXPECT_EQ(screen.text(QStringLiteral("import-passage-block-2-title")), QStringLiteral("Retained draft"));
    EXPECT_EQ(screen.text(QStringLiteral("import-passage-block-1-retainedText")),
              QStringLiteral("Cough for three days."));
    EXPECT_EQ(screen.find(QStringLiteral("import-disposition-block-1"))->property("currentText").toString(),
              QStringLiteral("Keep all text"));
    // No section has been chosen yet, so the picker is visible but blank.
    EXPECT_EQ(screen.find(QStringLiteral("import-section-block-2"))->property("displayText").toString(),
              QString());
    EXPECT_TRUE(shown("import-section-block-2"));
    EXPECT_FALSE(shown("import-text-block-1"));
    EXPECT_FALSE(screen.find(QStringLiteral("save-import-review"))->isEnabled());

    // Revising folds the retained text away and offers an editable copy.
    model.chooseDisposition(0, revise);
    screen.draw();
    EXPECT_FALSE(shown("import-passage-block-1-retained"));
    EXPECT_TRUE(shown("import-passage-block-1-original"));
    // The retained text stays within reach behind a closed "original" part while the passage is
    // revised.
    EXPECT_FALSE(shown("import-passage-block-1-originalText"));
    ASSERT_TRUE(shown("import-text-block-1"));
    QQuickItem *revision = screen.find(QStringLiteral("import-text-block-1"));
    EXPECT_EQ(revision->property("text").toString(), QStringLiteral("Cough for three days."));
    screen.window.requestActivate();
    revision->forceActiveFocus();
    // Ctrl+End puts the cursor behind the copied text, so the typed words are appended. The role
    // read afterwards shows that typing reached the model without a separate commit.
    QTest::keyClick(&screen.window, Qt::Key_End, Qt::ControlModifier);
    for (const char typed : std::string_view(" Worse at night."))
        QTest::keyClick(&screen.window, typed);
    EXPECT_EQ(model.index(0).data(ImportedPassageReviewModel::RevisionTextRole).toString(),
              QStringLiteral("Cough for three days. Worse at night."));

    // Omitting hides the section choice and says what happens.
    model.chooseDisposition(1, omit);
    screen.draw();
    EXPECT_FALSE(shown("import-section-block-2"));
    EXPECT_TRUE(shown("import-passage-block-2-omission"));

    // While the draft saves, nothing takes input.
    draft.state = DraftSaveState::saving;
    model.draftChanged();
    EXPECT_FALSE(screen.find(QStringLiteral("import-disposition-block-1"))->isEnabled());
    EXPECT_TRUE(revision->property("readOnly").toBool());

    draft.state = DraftSaveState::waiting;
    // Saving needs the hook's consent as well as an editable state, and the card learns of both
    // through the one draftChanged() call.
    draft.resolvable = true;
    model.draftChanged();
    screen.draw();
    QQuickItem *save = screen.find(QStringLiteral("save-import-review"));
    ASSERT_TRUE(save->isEnabled());
    screen.keepInFourThemes(QStringLiteral("imported-passage-review"));
    save->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&screen.window, Qt::Key_Return);
    EXPECT_EQ(draft.saves, 1);
}

} // namespace
} // namespace np::test
