#include "encounter_pages_fixture.h"

#include "app/ambient/encounter_documentation_mode.h"
#include "app/dictation/dictation_encounter_workspace_model.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/contract_fault.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace np::test {
namespace {

const QString kUnavailable = QStringLiteral("Dictation is not enabled for this account.");

TEST(DocumentationModeForCaptureMode, OnlyTheTwoWordsInAnyCaseNameAMode)
{
    const std::pair<std::optional<QString>, std::optional<EncounterDocumentationMode>> cases[] = {
        {QStringLiteral("  Ambient "), EncounterDocumentationMode::Nolder},
        {QStringLiteral("ambient"), EncounterDocumentationMode::Nolder},
        {QStringLiteral("DICTATION"), EncounterDocumentationMode::Dictation},
        {QStringLiteral("\tdictation\n"), EncounterDocumentationMode::Dictation},
        {QStringLiteral("transient"), std::nullopt},
        {QStringLiteral("nolder"), std::nullopt},
        {QStringLiteral("ambient dictation"), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &[text, mode] : cases) {
        SCOPED_TRACE(text.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(documentationModeForCaptureMode(text), mode);
    }
}

// The chooser alone, as the encounter screen places it.
class ModeChooser : public EncounterPagesTest {
protected:
    QQuickItem *openChooser(bool dictationEnabled)
    {
        screen = loadIntoWindow(
            engine, window,
            QUrl(QStringLiteral(
                "qrc:/qt/qml/NolderParvex/Ambient/EncounterDocumentationModeSelectionPage.qml")),
            {{QStringLiteral("patient"), QVariant::fromValue(patient())},
             {QStringLiteral("dictationEnabled"), dictationEnabled},
             {QStringLiteral("dictationUnavailableMessage"), kUnavailable}},
            true);
        draw();
        return screen;
    }
    QQuickItem *card(const char *mode) const { return findItem(screen, mode); }
    void resizeTo(int width)
    {
        window.resize(width, 900);
        screen->setSize(window.size());
        draw();
    }
};

TEST_F(ModeChooser, ADisabledDictationCardSaysWhyAndIgnoresTaps)
{
    openChooser(false);
    QSignalSpy selected(screen, SIGNAL(modeSelected(QString)));
    EXPECT_EQ(itemText(screen, "patientName"), QStringLiteral("Alex Rivera"));
    EXPECT_EQ(itemText(screen, "pageSubtitle"), QStringLiteral("Choose documentation mode"));
    EXPECT_EQ(itemText(screen, "documentation-mode-dictation-caption"), kUnavailable);
    EXPECT_EQ(findItem(screen, "documentation-mode-dictation-footerIcon")->property("name").toString(),
              QStringLiteral("lock"));

    QQuickItem *dictation = card("documentation-mode-dictation");
    EXPECT_FALSE(dictation->isEnabled());
    QTest::mouseClick(&window, Qt::LeftButton, {},
                      dictation->mapToScene(dictation->boundingRect().center()).toPoint());
    EXPECT_EQ(selected.count(), 0);

    QQuickItem *nolder = card("documentation-mode-nolder");
    EXPECT_EQ(nolder->property("text").toString(), QStringLiteral("Nolder a conversation"));
    nolder->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toString(), QStringLiteral("ambient"));
    pressAccessibly(nolder);
    EXPECT_EQ(selected.count(), 2);
}

TEST_F(ModeChooser, AnEnabledDictationCardSelectsDictation)
{
    openChooser(true);
    QSignalSpy selected(screen, SIGNAL(modeSelected(QString)));
    EXPECT_EQ(itemText(screen, "documentation-mode-dictation-caption"),
              QStringLiteral("Clinician-authored, live transcription"));
    QQuickItem *dictation = card("documentation-mode-dictation");
    QTest::mouseClick(&window, Qt::LeftButton, {},
                      dictation->mapToScene(dictation->boundingRect().center()).toPoint());
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toString(), QStringLiteral("dictation"));
}

TEST_F(ModeChooser, CardsSitSideBySideFrom720PixelsOfWidth)
{
    openChooser(true);
    QQuickItem *selector = findItem(screen, "documentationModeSelector");
    // The margins around the selector, whatever the window.
    const int margins = window.width() - int(selector->width());
    resizeTo(719 + margins);
    ASSERT_EQ(selector->width(), 719);
    QQuickItem *nolder = card("documentation-mode-nolder");
    QQuickItem *dictation = card("documentation-mode-dictation");
    EXPECT_GE(dictation->y(), nolder->y() + nolder->height() + 16) << "stacked, ambient first";
    EXPECT_EQ(nolder->width(), 719);
    keepScreenshot(draw(), QStringLiteral("mode-chooser-stacked-light"));

    resizeTo(720 + margins);
    ASSERT_EQ(selector->width(), 720);
    EXPECT_EQ(nolder->y(), dictation->y());
    EXPECT_EQ(nolder->width(), dictation->width());
    EXPECT_EQ(nolder->height(), dictation->height());
    EXPECT_EQ(dictation->x() - (nolder->x() + nolder->width()), 16);

    resizeTo(1400);
    EXPECT_EQ(selector->width(), 920) << "no wider than this";
}

TEST_F(ModeChooser, ReadsWellInFourThemes)
{
    for (const bool enabled : {false, true}) {
        openChooser(enabled);
        for (const ThemeVariant &variant : kFourThemes) {
            SCOPED_TRACE(variant.name);
            appearance.set(variant.dark, variant.highContrast);
            draw();
            for (const char *caption :
                 {"documentation-mode-nolder-caption", "documentation-mode-dictation-caption",
                  "documentation-mode-nolder-description"}) {
                SCOPED_TRACE(caption);
                const QColor text = findItem(screen, caption)->property("color").value<QColor>();
                EXPECT_GE(contrastRatio(text, theme->cardColor()), kMinimumTextContrast);
            }
        }
        appearance.set(false, false);
        keepInFourThemes(enabled ? QStringLiteral("mode-chooser-dictation-on")
                                 : QStringLiteral("mode-chooser-dictation-off"));
        delete screen.data();
    }
}

// The dictation page of an encounter, which locks the note type before
// dictation starts.
class DictationStandIn : public EncounterPagesTest {
protected:
    QQuickItem *openDictation()
    {
        screen = loadIntoWindow(
            engine, window,
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Dictation/DictationEncounterWorkspace.qml")),
            {{QStringLiteral("patient"), QVariant::fromValue(patient())},
             {QStringLiteral("encounterId"), kEncounter}},
            true);
        settle();
        draw();
        return screen;
    }
    DictationEncounterWorkspaceModel *model() const
    {
        return screen->findChild<DictationEncounterWorkspaceModel *>(
            QStringLiteral("dictationWorkspaceModel"));
    }
    QString lockedText() const { return itemText(screen, "noteTypeLockedText"); }
};

TEST_F(DictationStandIn, StartDictationLocksTheNoteTypeAndTheCardShowsIt)
{
    signIn();
    putUnlockedSelection(kEncounter, "ed-note");
    openDictation();
    EXPECT_EQ(itemText(screen, "patientName"), QStringLiteral("Alex Rivera"));
    EXPECT_EQ(itemText(screen, "unavailableText"), QStringLiteral("This screen is not available yet."));
    ASSERT_TRUE(spinUntil([&] { return itemShown(screen, "noteTypeDropdown"); }));
    keepInFourThemes(QStringLiteral("dictation-stand-in"));

    QQuickItem *start = findItem(screen, "startDictation");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->property("text").toString(), QStringLiteral("Start dictation"));
    pressAccessibly(start);
    ASSERT_TRUE(spinUntil([&] { return !model()->busy(); }));
    settle();
    ASSERT_EQ(lockBodies(kEncounter).size(), 1);
    EXPECT_EQ(lockBodies(kEncounter).front().value("noteTypeKey", ""), "ed-note");
    EXPECT_FALSE(itemShown(screen, "dictationError"));
    EXPECT_TRUE(spinUntil([&] { return itemShown(screen, "noteTypeLocked"); }));
    keepInFourThemes(QStringLiteral("dictation-stand-in-locked"));
}

TEST_F(DictationStandIn, AFailedLockIsSaidPlainly)
{
    signIn();
    putUnlockedSelection(kEncounter, "ed-note");
    openDictation();
    ASSERT_TRUE(spinUntil([&] { return itemShown(screen, "noteTypeDropdown"); }));
    backend.injectFault("POST", QStringLiteral("/api/v2/encounters/enc-1/note-type"),
                        ContractFault::answer(ContractReply::json(500, {{"success", false}})));
    pressAccessibly(findItem(screen, "startDictation"));
    ASSERT_TRUE(spinUntil([&] { return !model()->busy(); }));
    EXPECT_TRUE(itemShown(screen, "dictationError"));
    EXPECT_FALSE(itemText(screen, "dictationError").isEmpty());
    EXPECT_FALSE(itemShown(screen, "noteTypeLocked"));
    keepInFourThemes(QStringLiteral("dictation-stand-in-failed"));
}

} // namespace
} // namespace np::test
