// The legacy note screen as a clinician meets it: the real page on the real
// navigator, offscreen, against the encounters contract on loopback through
// the real session guard.

#include "app/notes/note_editor_state.h"
#include "app/notes/note_field_config.h"
#include "app/notes/note_view_edit_screen_model.h"
#include "app/notes/structured_note_editor_model.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/theme.h"
#include "foundation/spawn.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/contract_fault.h"
#include "tests/support/ehr_contract.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/run_task.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

const QUrl kScreen(QStringLiteral("qrc:/qt/qml/NolderParvex/Notes/NoteViewEditScreen.qml"));
// The route as faults name it, with a placeholder for the id. The requests() helper compares
// against the filled-in path instead.
const QString kJsonRoute = QStringLiteral("/api/v2/notes/{noteId}/json");

// Holds everything one page needs: backend contracts, theme, engine, navigator and an offscreen
// window. A test calls openNote, waits for loaded(), then drives the page by key presses or
// through its two models. Pointers to the page and its models belong to the page opened last and
// must not be used after it is popped.
class NoteScreen : public SessionManagerTest {
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        // After a skip nothing below is created, which is why TearDown has to cope with a missing
        // navigator and theme.
        if (IsSkipped())
            return;
        encounters = installEncountersContract(backend);
        ehr = installEhrContract(backend);
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Set before any page is created, since pages take their providers from the container
        // attached to the engine.
        setQmlProviderContainer(engine, container);
        // No named routes are defined; the tests push the screen by its URL.
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{});
        // A home page has to lie underneath, so that the note screen can be popped and close with
        // a result.
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        setAppNavigatorKey(navigator.get());
        // Dialogs are shown in this item, and openNote places the page in it as well, so both end
        // up in the same window.
        host = std::make_unique<QQuickItem>();
        host->setParentItem(window.contentItem());
        navigator->setDialogHost(host.get());
        theme->applyMaterialStyle(&window, &engine);
        window.resize(900, 1200);
        // Nothing binds the host to the window, so its size has to be set again whenever the
        // window is resized.
        host->setSize(window.size());
        window.show();
        signIn();
    }

    void TearDown() override
    {
        // Null when SetUp was skipped.
        if (navigator) {
            // Pages and dialogs still open are popped first, while the navigator, engine and
            // backend they use all exist.
            while (navigator->canPop())
                navigator->pop();
            settle();
            // The navigator lets go of the host, and the global key of the navigator, before
            // either object is destroyed. Otherwise a pointer to a dead object would remain.
            navigator->setDialogHost(nullptr);
            setAppNavigatorKey(nullptr);
            navigator.reset();
            settle();
        }
        host.reset();
        setQmlProviderContainer(engine, nullptr);
        // The theme is not owned by the fixture but points to its appearance member, so that link
        // must be cut before the member is destroyed.
        if (theme != nullptr)
            theme->setSystemAppearance(nullptr);
        SessionManagerTest::TearDown();
    }

    // Pushes the screen for a demo note; `closed` gets what it closed with.
    void openNote(const char *noteId)
    {
        // The id must be one of the demo notes, because the result is dereferenced without a
        // check.
        const Json stored = *encounters->note(QString::fromLatin1(noteId));
        Patient patient;
        patient.id = QString::fromStdString(stored.value("patient_id", std::string()));
        patient.name = QStringLiteral("Ada Example");
        const QVariantMap properties{{QStringLiteral("note"), QVariant::fromValue(Note::fromJson(stored))},
                                     {QStringLiteral("patient"), QVariant::fromValue(patient)}};
        // Clears the result of an earlier page, which would otherwise look as if the new one had
        // already closed.
        closed.reset();
        // The push finishes only when the page closes, so it is started and left running; waiting
        // for it here would never end.
        spawn(pushScreen(properties));
        settle();
        screen = navigator->pageItems().last();
        ASSERT_EQ(screen->objectName(), QStringLiteral("NoteViewEditScreen"));
        // The page is put under the host and sized by hand, so that it is visible, can take key
        // focus and appears in grabbed images.
        screen->setParentItem(host.get());
        screen->setSize(window.size());
        model = qobject_cast<NoteViewEditScreenModel *>(find("noteViewEditScreenModel"));
        editor = qobject_cast<StructuredNoteEditorModel *>(find("structuredNoteEditorModel"));
        ASSERT_NE(model, nullptr);
    }
    // The map is taken by value because the coroutine outlives the caller's local variables.
    // `closed` is set after the page has gone, and holding a value at all is the sign of closing,
    // even if the result itself is an invalid QVariant.
    QCoro::Task<void> pushScreen(QVariantMap properties)
    {
        const QVariant result = co_await navigator->push(kScreen, properties);
        closed = result;
    }
    // Waits until neither the export nor the editor is loading. Any export status other than
    // Loading ends the wait, so callers wanting a particular outcome must check it themselves. On
    // a timeout the message shows which of the two was stuck.
    bool loaded()
    {
        const bool done = spinUntil([this] {
            return model->exportStatus() != NoteViewEditScreenModel::ExportStatus::Loading
                   && !model->editorLoading();
        });
        settle();
        EXPECT_TRUE(done) << "export " << int(model->exportStatus()) << " editor loading "
                          << model->editorLoading() << " " << model->exportErrorText().toStdString();
        return done;
    }

    // Searches from the current page. Items of a dialog are looked up from dialog() instead.
    QObject *find(const char *name) const { return findNamed(screen, QString::fromLatin1(name)); }
    // An item that does not exist counts as not shown, just like a hidden one.
    bool shown(const char *name) const
    {
        auto *item = qobject_cast<QQuickItem *>(find(name));
        return item != nullptr && item->isVisible();
    }
    QString text(const char *name) const
    {
        QObject *item = find(name);
        // The marker keeps a missing item apart from one whose text is empty.
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
    // Presses as a keyboard user would: focus, then Space sent to the window. The item must be
    // visible and enabled first, since a key sent to anything else would do nothing and the test
    // would fail later for no clear reason.
    void press(const char *name)
    {
        auto *item = qobject_cast<QQuickItem *>(find(name));
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(item->isVisible() && item->isEnabled()) << name;
        item->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&window, Qt::Key_Space);
        settle();
    }
    // Null while a page is on top, so tests wait for non-null to see a dialog open and for null to
    // see it close.
    QObject *dialog() const
    {
        const Route *top = navigator->currentRoute();
        return top && top->isDialog() ? top->item() : nullptr;
    }
    QStringList sectionKeys() const { return editor->sections()->keys(); }
    // Counts from the start of the test, sign-in included, but only exact matches of method and
    // note path.
    int requests(const QByteArray &method, const char *noteId) const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.method == method
                     && request.path == QStringLiteral("/api/v2/notes/%1/json").arg(QLatin1String(noteId));
        return count;
    }

    std::shared_ptr<EncountersContract> encounters;
    std::shared_ptr<EhrContract> ehr;
    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    // Members are destroyed in reverse order, so the host and the navigator go before the window
    // and the engine they depend on.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<AppNavigator> navigator;
    std::unique_ptr<QQuickItem> host;
    QQuickItem *screen = nullptr;
    NoteViewEditScreenModel *model = nullptr;
    StructuredNoteEditorModel *editor = nullptr;
    std::optional<QVariant> closed;
};

// A draft from opening to saving: only the wake-lock switch while it
// loads; then editing shows every section of a progress note in order;
// "Refresh" is withdrawn once there are unsaved changes; the save says so
// and closes the page with true.
TEST_F(NoteScreen, ADraftIsEditedSavedAndThePageClosesWithTrue)
{
    // Must be in place before the page opens, because opening it starts the load. Holding the
    // answer keeps the page in its loading state long enough to look at it.
    backend.injectFault("GET", kJsonRoute, ContractFault::hold());
    openNote("note-1");
    EXPECT_EQ(text("pageTitle"), QStringLiteral("progress • OUTPATIENT - Ada Example"));
    EXPECT_TRUE(shown("noteScreenWakeLock"));
    EXPECT_FALSE(shown("noteHistoryButton"));
    EXPECT_FALSE(shown("noteEditSaveButton"));
    // The request has to have arrived before it can be released.
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    backend.releaseHeld();
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(shown("noteHistoryButton"));
    EXPECT_TRUE(shown("exportShareButton"));
    EXPECT_TRUE(shown("structuredNoteRefresh"));
    EXPECT_TRUE(sectionKeys().isEmpty()) << "no section cards outside edit mode";

    // One button does both jobs: this press enters edit mode and the later one saves.
    press("noteEditSaveButton");
    ASSERT_TRUE(model->isEditing());
    const QStringList order = NoteFieldConfig::sectionOrderForIntent(QStringLiteral("progress"));
    EXPECT_EQ(sectionKeys(), order) << "every section of the kind, empty ones too, in order";

    // The headings in capitals split the text into sections, so "SUBJECTIVE:" fills the subjective
    // field that is checked in the stored note at the end.
    editor->updateEditorText(QStringLiteral("SUBJECTIVE:\nCough for a week.\n\nPLAN:\nRest and fluids."));
    settle();
    EXPECT_FALSE(shown("structuredNoteRefresh")) << "a reload would throw the draft away";
    EXPECT_TRUE(shown("noteUnsavedChip"));
    press("noteEditSaveButton");
    ASSERT_TRUE(spinUntil([this] { return closed.has_value(); }));
    EXPECT_EQ(closed->toBool(), true);
    // The message is read from the navigator, since the page itself has closed by now.
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Note updated successfully"));
    EXPECT_EQ(encounters->note(QStringLiteral("note-1"))->at("structured_data").at("subjective"),
              "Cough for a week.");
}

// Without changes the save button only leaves edit mode; a failed save
// stays in edit mode with the editor's banner.
TEST_F(NoteScreen, SaveWithoutChangesSendsNothingAndAFailedSaveStaysInEditMode)
{
    openNote("note-3");
    ASSERT_TRUE(loaded());
    press("noteEditSaveButton");
    // The first press started editing. Nothing has changed since, so this one only leaves edit
    // mode and no PUT is sent.
    press("noteEditSaveButton");
    EXPECT_FALSE(model->isEditing());
    EXPECT_EQ(requests("PUT", "note-3"), 0);

    press("noteEditSaveButton");
    // The change is what makes the next press send a save.
    editor->updateField(QStringLiteral("plan"), QStringLiteral("Ice and rest."));
    // Added only now, so the part without changes ran against a working backend.
    backend.injectFault("PUT", kJsonRoute, ContractFault::status(500));
    press("noteEditSaveButton");
    ASSERT_TRUE(spinUntil([this] { return !model->isSaving(); }));
    settle();
    EXPECT_TRUE(model->isEditing());
    EXPECT_FALSE(closed.has_value());
    EXPECT_TRUE(shown("noteErrorBanner"));
    // Only the start is fixed; the rest depends on the error.
    EXPECT_TRUE(text("noteErrorBannerText").startsWith(QStringLiteral("Failed to save note: ")));
}

// What each kind of note offers, by its status: editing before signing,
// the processing card for a signed note of an encounter, EHR delivery only
// once final.
TEST_F(NoteScreen, ActionsFollowTheStatus)
{
    struct Case {
        const char *noteId;
        bool editable;
        bool processing;
        bool push;
    };
    // The signed note matches the status rules: it can no longer be edited and shows its
    // processing, but is not yet offered for delivery.
    const std::vector<Case> cases{
        {"note-1", true, false, false}, // draft
        {"note-2", false, true, false}, // signed
        {"note-7", false, true, true},  // finalized
        {"note-8", false, true, true},  // amended
        {"note-9", false, true, true},  // final
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.noteId);
        openNote(c.noteId);
        ASSERT_TRUE(loaded());
        EXPECT_EQ(shown("noteEditSaveButton"), c.editable);
        EXPECT_EQ(model->processingShown(), c.processing);
        EXPECT_EQ(model->pushEligible(), c.push);
        // The sheet gets its own copy of the answer, which must agree with the model's.
        EXPECT_EQ(model->exportSheetProperties().value(QStringLiteral("pushShown")).toBool(), c.push);
        // Each page is closed before the next opens, so the lookups of one case cannot find items
        // of another.
        navigator->pop();
        settle();
    }
}

// The sheet's push rows: active destinations only, by name in character
// order, each row read from its latest delivery; "Push Now" and "Retry" only
// where the agreement is executed. A push from the sheet is accepted and the
// deliveries are fetched again; one the server refuses says so.
TEST_F(NoteScreen, PushRowsFollowEachDestinationAndItsLatestDelivery)
{
    // Each destination tests one rule. "ACTIVE" and "Executed" show that case is ignored, Gamma is
    // inactive and must not be listed, and beta is listed but its pending agreement rules out an
    // action.
    ehr->setDestinations(Json::array({EhrContract::destination("dest-a", "Alpha", "active", "executed"),
                                      EhrContract::destination("dest-b", "beta", "ACTIVE", "pending"),
                                      EhrContract::destination("dest-c", "Gamma", "inactive", "executed"),
                                      EhrContract::destination("dest-d", "Delta", "active", "Executed")}));
    // dest-d has two deliveries, and the failed one of January 6 must win over the delivered one
    // of January 5. Its own error message replaces the general text, which beta's failure shows
    // because it has none.
    Json failed = EhrContract::delivery("dest-d", "failed", "2026-01-06T10:00:00Z");
    failed["error_message"] = "Endpoint rejected the document";
    ehr->setDeliveries(
        QStringLiteral("note-7"),
        Json::array({failed, EhrContract::delivery("dest-d", "delivered", "2026-01-05T10:00:00Z"),
                     EhrContract::delivery("dest-b", "failed", "2026-01-05T10:00:00Z")}));
    openNote("note-7");
    ASSERT_TRUE(loaded());
    // Two conditions are needed: the sheet's push status must be ready, and the loading of the
    // deliveries must have ended. Reading the rows earlier could miss the delivery texts.
    ASSERT_TRUE(spinUntil([this] {
        return model->exportSheetProperties().value(QStringLiteral("pushStatus")) == QStringLiteral("ready")
               && !model->pushStatusLoading();
    }));
    QStringList rows;
    // Each row is flattened into one text, with "-" where no action is shown, so a mismatch prints
    // the whole list at once.
    for (const QVariant &row : model->exportSheetProperties().value(QStringLiteral("pushRows")).toList()) {
        const QVariantMap map = row.toMap();
        rows << map.value(QStringLiteral("name")).toString() + QStringLiteral(" | ")
                    + map.value(QStringLiteral("subtitle")).toString() + QStringLiteral(" | ")
                    + (map.value(QStringLiteral("actionShown")).toBool()
                           ? map.value(QStringLiteral("actionLabel")).toString()
                           : QStringLiteral("-"));
    }
    // Character order puts capitals first, hence "Delta" before "beta".
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Alpha | Not sent yet. | Push Now"),
                                 QStringLiteral("Delta | Endpoint rejected the document | Retry"),
                                 QStringLiteral("beta | Delivery failed. Retry available. | -")}));
    EXPECT_EQ(model->ehrDestinations().size(), 4) << "the section lists every destination";

    model->openExportMenu();
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    settle();
    // The row is found first and the button within it, because the name of the button is not
    // specific to a destination.
    QObject *action =
        findNamed(findNamed(dialog(), QStringLiteral("pushRow-dest-a")), QStringLiteral("pushRowAction"));
    ASSERT_NE(action, nullptr);
    QMetaObject::invokeMethod(action, "press");
    ASSERT_TRUE(
        spinUntil([this] { return navigator->snackBarText() == QStringLiteral("Push request accepted"); }));
    ASSERT_EQ(ehr->acceptedPushes().size(), 1);
    // The body names just the chosen destination and asks to skip the automatic push.
    EXPECT_EQ(ehr->acceptedPushes().front(),
              (Json{{"push_destinations", Json::array({"dest-a"})}, {"skip_auto_push", true}}));

    // Called on the model directly, since beta's row has no button to press.
    model->pushTo(QStringLiteral("dest-b"));
    // The previous message may still be showing, so the wait is for it to change; the checks after
    // it then judge the new text.
    ASSERT_TRUE(
        spinUntil([this] { return navigator->snackBarText() != QStringLiteral("Push request accepted"); }));
    EXPECT_TRUE(navigator->snackBarIsError());
    EXPECT_TRUE(navigator->snackBarText().startsWith(QStringLiteral("Push failed")))
        << navigator->snackBarText().toStdString();
    EXPECT_EQ(ehr->acceptedPushes().size(), 1) << "an agreement not executed is never pushed to";
}

// An export row asks for the options of its format first and exports
// nothing when they are cancelled; the share row asks in share mode for pdf
// and shares with the format alone.
TEST_F(NoteScreen, ExportRowsAskForTheirOptionsFirst)
{
    openNote("note-2");
    ASSERT_TRUE(loaded());
    // Counts export and share requests alike, over the whole test, so the 0 after each cancel also
    // covers the cases before it.
    const auto exportRequests = [this] {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.path.contains(QStringLiteral("/export"))
                     || request.path.contains(QStringLiteral("/share"));
        return count;
    };
    struct Case {
        const char *value;
        const char *format;
        bool share;
    };
    // The share row must open the same dialog as an export, told apart only by its share property.
    for (const Case &c : {Case{"export_fhir", "fhir", false}, Case{"share_pdf", "pdf", true}}) {
        SCOPED_TRACE(c.value);
        model->handleExportMenu(QString::fromLatin1(c.value));
        ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
        settle();
        EXPECT_EQ(dialog()->objectName(), QStringLiteral("exportOptionsDialog"));
        EXPECT_EQ(dialog()->property("format").toString(), QString::fromLatin1(c.format));
        EXPECT_EQ(dialog()->property("share").toBool(), c.share);
        auto *cancel = qobject_cast<QQuickItem *>(findNamed(dialog(), QStringLiteral("exportOptionsCancel")));
        ASSERT_NE(cancel, nullptr);
        QMetaObject::invokeMethod(cancel, "press");
        ASSERT_TRUE(spinUntil([this] { return dialog() == nullptr; }));
        settle();
        EXPECT_EQ(exportRequests(), 0);
    }

    // The same row as before, this time confirmed, which shows that cancelling left nothing
    // behind.
    model->handleExportMenu(QStringLiteral("share_pdf"));
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    settle();
    QMetaObject::invokeMethod(findNamed(dialog(), QStringLiteral("exportOptionsConfirm")), "press");
    // The test's platform has no share sheet: the link is made, then the
    // share says it failed.
    ASSERT_TRUE(
        spinUntil([this] { return navigator->snackBarText().startsWith(QStringLiteral("Share failed")); }));
    // Exactly one request: the one that makes the link.
    EXPECT_EQ(exportRequests(), 1);
}

// The page viewed, edited and with its export sheet open, kept in the four
// themes with NP_SCREENSHOT_DIR set; the sheet offers EHR delivery for a
// final note only.
TEST_F(NoteScreen, ViewEditAndExportSheetInEveryTheme)
{
    window.resize(900, 900);
    // Follows the window by hand, before the page is opened and takes its size from the window.
    host->setSize(window.size());
    openNote("note-9");
    ASSERT_TRUE(loaded());
    // The first grab is thrown away. It makes the window render once, and processing events lets
    // the changes this sets off take effect before the image that is kept.
    const auto draw = [this] {
        window.grabWindow();
        QCoreApplication::processEvents();
        return window.grabWindow();
    };
    keepInFourThemes(appearance, QStringLiteral("note-screen-view"), draw);
    navigator->pop();
    settle();

    // A different note is needed for editing, since note-9 is final and offers no edit button.
    openNote("note-6");
    ASSERT_TRUE(loaded());
    press("noteEditSaveButton");
    editor->updateField(QStringLiteral("assessment"), QStringLiteral("Likely stable angina."));
    settle();
    keepInFourThemes(appearance, QStringLiteral("note-screen-edit"), draw);

    model->openExportMenu();
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    settle();
    QObject *sheet = dialog();
    ASSERT_EQ(sheet->objectName(), QStringLiteral("noteExportSheet"));
    // The note can still be edited, so the sheet must not offer delivery, while the share row
    // stays available.
    EXPECT_FALSE(sheet->property("pushShown").toBool());
    EXPECT_NE(findNamed(sheet, QStringLiteral("exportEntry-share_pdf")), nullptr);
    keepInFourThemes(appearance, QStringLiteral("note-screen-export-sheet"), draw);
    // An empty choice closes the sheet without picking a row. The argument is passed as a QVariant
    // because that is how functions written in QML take untyped parameters.
    QMetaObject::invokeMethod(sheet, "choose", Q_ARG(QVariant, QString()));
    ASSERT_TRUE(spinUntil([this] { return dialog() == nullptr; }));
}

} // namespace
} // namespace np::test
