/*
 * Drives the documentation mode chooser and the dictation page in a real window and checks what
 * they show, signal and return. The words that name a mode are checked first, as plain values. The
 * chooser is loaded alone into the window, while the dictation page is pushed on the navigator so
 * that its pop result can be observed. Both fixtures keep the current page in screen, and items
 * are found below it by object name. Input goes through mouse, keyboard and accessible actions, so
 * disabled items and shortcuts are tested as a user meets them.
 */
#include "encounter_pages_fixture.h"

#include "app/ambient/encounter_documentation_mode.h"
#include "app/dictation/dictation_encounter_workspace_model.h"
#include "app/identity/auth_service.h"
#include "foundation/spawn.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/contract_fault.h"

#include <QJSValue>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace np::test {
namespace {

// Handed to the chooser by the test and expected back as the caption: the page shows the sentence
// it is given.
const QString kUnavailable = QStringLiteral("Dictation is not enabled for this account.");

// The text is trimmed and must then be one whole word. "ambient" gives the Nolder mode, but
// "nolder" is not itself a capture word, and two words together name nothing.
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
    // Draws once before returning, so that the items have their places when a test reads their
    // geometry or clicks on them.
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
        // The page is given the window's new size by hand, then drawn so that positions read
        // afterwards belong to the new layout.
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
    // Clicks the middle of the card through the window, in scene coordinates, so the event is
    // delivered as a real one would be and the disabled card has to ignore it.
    QTest::mouseClick(&window, Qt::LeftButton, {},
                      dictation->mapToScene(dictation->boundingRect().center()).toPoint());
    EXPECT_EQ(selected.count(), 0);

    QQuickItem *nolder = card("documentation-mode-nolder");
    EXPECT_EQ(nolder->property("text").toString(), QStringLiteral("Nolder a conversation"));
    // A key goes to the item that has focus, so the card takes it before Return is sent.
    nolder->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_EQ(selected.count(), 1);
    // The signal carries the capture word and not the card's name; documentationModeForCaptureMode
    // turns that word into the Nolder mode.
    EXPECT_EQ(selected.at(0).at(0).toString(), QStringLiteral("ambient"));
    pressAccessibly(nolder);
    // Pressing through accessibility selects again, so the count goes from one to two.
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

// The 720 pixels are the selector's own width, not the window's: at 719 the cards are stacked, at
// 720 they share a row.
TEST_F(ModeChooser, CardsSitSideBySideFrom720PixelsOfWidth)
{
    openChooser(true);
    QQuickItem *selector = findItem(screen, "documentationModeSelector");
    // The margins around the selector, whatever the window.
    const int margins = window.width() - int(selector->width());
    resizeTo(719 + margins);
    // Asserted, because the checks below say nothing about the breakpoint if the selector is not
    // exactly this wide.
    ASSERT_EQ(selector->width(), 719);
    QQuickItem *nolder = card("documentation-mode-nolder");
    QQuickItem *dictation = card("documentation-mode-dictation");
    EXPECT_GE(dictation->y(), nolder->y() + nolder->height() + 16) << "stacked, ambient first";
    EXPECT_EQ(nolder->width(), 719);
    keepScreenshot(draw(), QStringLiteral("mode-chooser-stacked-light"));

    resizeTo(720 + margins);
    ASSERT_EQ(selector->width(), 720);
    EXPECT_EQ(nolder->y(), dictation->y());
    // Equal widths with a gap of 16 leave each card at most (720 - 16) / 2 = 352 pixels.
    EXPECT_EQ(nolder->width(), dictation->width());
    EXPECT_EQ(nolder->height(), dictation->height());
    EXPECT_EQ(dictation->x() - (nolder->x() + nolder->width()), 16);

    resizeTo(1400);
    EXPECT_EQ(selector->width(), 920) << "no wider than this";
}

TEST_F(ModeChooser, ReadsWellInFourThemes)
{
    // Runs with dictation off as well as on, since the captions of a disabled card have to reach
    // the same contrast.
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
                // Measured against the card's colour, which is what lies behind these texts, and
                // read again for each theme.
                EXPECT_GE(contrastRatio(text, theme->cardColor()), kMinimumTextContrast);
            }
        }
        // Back to the light theme with normal contrast, so the pictures do not start from the last
        // variant of the loop.
        appearance.set(false, false);
        keepInFourThemes(enabled ? QStringLiteral("mode-chooser-dictation-on")
                                 : QStringLiteral("mode-chooser-dictation-off"));
        // Removes this page before the next round loads another into the same window. screen is a
        // QPointer and becomes null by itself.
        delete screen.data();
    }
}

// Waits for a pushed page to be popped and stores its result. Both parameters are taken by value,
// so they live in the coroutine after the caller has returned. The outer optional tells whether
// the pop has happened, which an invalid QVariant alone could not.
QCoro::Task<void> recordPop(QCoro::Task<QVariant> pushed, std::shared_ptr<std::optional<QVariant>> into)
{
    const QVariant result = co_await std::move(pushed);
    into->emplace(result);
}

// The dictation page of an encounter pushed over the home page. No
// dictation backend answers here, so its preparation fails.
class DictationPage : public EncounterPagesTest {
protected:
    // Opens the page, waits until its preparation has ended, and returns a holder that stays empty
    // until the page is popped.
    std::shared_ptr<std::optional<QVariant>> pushDictation()
    {
        auto popped = std::make_shared<std::optional<QVariant>>();
        // Started without waiting, because the task ends only when the page is left.
        spawn(recordPop(
            navigator->push(
                QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Dictation/DictationEncounterWorkspace.qml")),
                {{QStringLiteral("patient"), QVariant::fromValue(patient())},
                 {QStringLiteral("encounterId"), kEncounter}}),
            popped));
        // The page just pushed is the last one. No view shows the navigator's pages here, so the
        // test places it in the window and sizes it.
        QQuickItem *page = navigator->pageItems().last();
        page->setParentItem(window.contentItem());
        page->setSize(window.size());
        screen = page;
        EXPECT_TRUE(spinUntil([&] { return model() && !model()->loading(); }));
        settle();
        draw();
        return popped;
    }
    // Looked up at each call and null once the page is gone, so callers that may run early check
    // it first.
    DictationEncounterWorkspaceModel *model() const
    {
        return screen ? screen->findChild<DictationEncounterWorkspaceModel *>(
                   QStringLiteral("dictationWorkspaceModel"))
                      : nullptr;
    }
};

TEST_F(DictationPage, AFailedPreparationOffersTryAgainUnderTheNoteType)
{
    signIn();
    // The encounter already has its note type before the page opens, so what fails is the
    // preparation and not a missing choice.
    putUnlockedSelection(kEncounter, "ed-note");
    pushDictation();
    EXPECT_EQ(itemText(screen, "patientName"), QStringLiteral("Alex Rivera"));
    EXPECT_EQ(itemText(screen, "dictationPageSubtitle"), QStringLiteral("Dictate a note"));
    ASSERT_TRUE(spinUntil([&] { return itemShown(screen, "noteTypeDropdown"); }));
    EXPECT_TRUE(itemShown(screen, "dictationBanner"));
    EXPECT_TRUE(itemShown(screen, "dictationInitializationError"));
    EXPECT_EQ(
        itemText(screen, "dictationInitializationErrorText"),
        QStringLiteral("Dictation could not prepare this encounter. Confirm the note type and try again."));
    EXPECT_FALSE(itemShown(screen, "DictationWorkspaceCard"));
    keepInFourThemes(QStringLiteral("dictation-page-failed"));

    pressAccessibly(findItem(screen, "dictationTryAgain"));
    // Checked without waiting: the press must start loading at once, or the wait below would end
    // on the state left by the first failure.
    EXPECT_TRUE(model()->loading()) << "Try again prepares again";
    ASSERT_TRUE(spinUntil([&] { return !model()->loading(); }));
    EXPECT_TRUE(itemShown(screen, "dictationInitializationError"));
}

TEST_F(DictationPage, EveryWayOutLeavesThroughTheSaveCheck)
{
    signIn();
    putUnlockedSelection(kEncounter, "ed-note");
    // Each way out gets the page as an argument, because every round pushes a new one.
    const struct {
        const char *name;
        std::function<void(QQuickItem *)> leave;
    } cases[] = {
        {"the back button",
         [](QQuickItem *page) { pressAccessibly(findItem(page, "dictationWorkspaceBack")); }},
        {"Alt+Left", [this](QQuickItem *) { QTest::keyClick(&window, Qt::Key_Left, Qt::AltModifier); }},
        {"the drawer's way home",
         [](QQuickItem *page) { page->property("dashboardExitCallback").value<QJSValue>().call(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto popped = pushDictation();
        // Shortcuts such as Alt+Left need an active window.
        window.requestActivate();
        c.leave(screen);
        ASSERT_TRUE(spinUntil([&] { return popped->has_value(); }));
        // The first star goes through the shared pointer, the second through the optional that the
        // wait above found filled.
        EXPECT_EQ(**popped, QVariant(true)) << "the chart reloads on true";
        // The navigator keeps a popped page a while for a view that
        // animates; out of the window its shortcut no longer competes.
        if (screen)
            screen->setParentItem(nullptr);
        settle();
    }
}

TEST_F(DictationPage, SigningOutLeavesAPageThatOnlySaysWhereToReopen)
{
    signIn();
    putUnlockedSelection(kEncounter, "ed-note");
    const auto popped = pushDictation();
    // Replaces the session while the page is open. The page is not closed for it but changes what
    // it shows.
    AuthService::setSessionBinding(QStringLiteral("patient"), 9, QStringLiteral("s-other"));
    settle();
    draw();
    // The heading no longer names the patient, so nothing of the former session's chart stays on
    // the screen.
    EXPECT_EQ(itemText(screen, "patientName"), QStringLiteral("Dictation unavailable"));
    EXPECT_TRUE(itemShown(screen, "dictationUnavailableText"));
    EXPECT_EQ(itemText(screen, "dictationUnavailableText"),
              QStringLiteral("Open this draft again from your current patient chart."));
    EXPECT_FALSE(itemShown(screen, "dictationNoteTypeCard"));
    keepInFourThemes(QStringLiteral("dictation-page-unavailable"));
    pressAccessibly(findItem(screen, "dictationWorkspaceBack"));
    // The page can still be left by its back button; only the pop is checked here, not its value.
    ASSERT_TRUE(spinUntil([&] { return popped->has_value(); }));
}

} // namespace
} // namespace np::test
