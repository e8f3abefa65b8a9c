// The draft workspace screen as a clinician meets it: the real page pushed on
// the real navigator, offscreen, over a draft controller talking to the
// stateful workspace contract through the session gateway of a clinician
// signed in through the hosted flow, with the autosave on the manual clock.

#include "tests/workspace/workspace_gateway_fixture.h"

#include "app/net/http_request.h"
#include "app/ui/app_navigator.h"
#include "app/workspace/draft_controller.h"
#include "app/workspace/draft_field_list_model.h"
#include "app/workspace/draft_workspace_host.h"
#include "app/workspace/draft_workspace_screen_model.h"
#include "foundation/spawn.h"
#include "tests/support/billing_documents.h"
#include "tests/support/contract_fault.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/find_named.h"
#include "tests/support/patients_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/signature_contract.h"
#include "tests/support/workspace_contract.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// A statically linked QML plugin has to be imported by name; otherwise the linker may drop it and
// the module would not be found at run time.
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Three notes of the demo workspace in different states: one is an editable draft, one has
// imported passages still to be placed, and one is signed.
const QString kDraft = QStringLiteral("cn-ambient-draft");
const QString kImport = QStringLiteral("cn-import-review");
const QString kSigned = QStringLiteral("cn-signed");
const QString kSubjective = QStringLiteral("sections.subjective");
const QString kAssessment = QStringLiteral("sections.assessment");
// This field is hidden when the screen opens and appears once the other clinical sections are
// asked for.
const QString kPressure = QStringLiteral("modules.vitals.blood_pressure");
const QUrl kScreenUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Workspace/CanonicalDraftWorkspaceScreen.qml"));
const QUrl kHome(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml"));

// The page around the screen, as far as the screen asks it.
class TestHost : public QObject, public DraftWorkspaceHost {
public:
    // Keeps the document it is handed and finishes at once, so the screen's reviewing state can
    // end without a signing page.
    QCoro::Task<void> reviewAndSign(CanonicalDraftWorkspace reviewed) override
    {
        // The parameter hides the member of the same name, hence the explicit this.
        this->reviewed.emplace(std::move(reviewed));
        co_return;
    }
    // Supplies the value the popped page returns. The count shows whether the screen asked for it,
    // which it must not do while text is still unsaved.
    QVariant leaveResult() override
    {
        ++leaveAsks;
        return QStringLiteral("left the note");
    }
    void resumePendingSignature() override { ++resumes; }
    bool offersPreview() const override { return previews; }
    // Notes the id of the previewed document and ignores format and artifact.
    QCoro::Task<void> preview(CanonicalDraftWorkspace document, CanonicalExportFormat,
                              std::optional<CanonicalExchangeArtifact>) override
    {
        previewed << document.noteId();
        co_return;
    }

    std::optional<CanonicalDraftWorkspace> reviewed;
    int leaveAsks = 0;
    int resumes = 0;
    bool previews = false;
    QStringList previewed;
};

// Waits for the result of a pushed page and stores it. The coroutine owns the task and shares the
// slot, so a page opened earlier still writes to its own slot after open() has made a new one.
QCoro::Task<void> recordPop(QCoro::Task<QVariant> pushed, std::shared_ptr<std::optional<QVariant>> into)
{
    const QVariant result = co_await std::move(pushed);
    into->emplace(result);
}

// Puts the real page into a window over a contract that keeps its state. A test opens a note, acts
// on the controls, moves the manual clock to let the autosave run, and then compares what the
// screen shows with what the contract has stored.
class DraftScreen : public WorkspaceGatewayTest {
public:
    void SetUp() override
    {
        WorkspaceGatewayTest::SetUp();
        // A skip in the base class returns from the base SetUp only, so it has to be checked
        // before anything here relies on the backend.
        if (IsSkipped())
            return;
        contract = installDemoWorkspace().workspace;
        signInClinician();
        navigator = std::make_unique<AppNavigator>(&screen.engine, std::vector<RouteDefinition>{});
        navigator->setHome(kHome, QStringLiteral("Home"),
                           {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        // Registers the navigator globally. TearDown clears the entry before it destroys the
        // navigator, so no dangling pointer remains.
        setAppNavigatorKey(navigator.get());
        // A width of 900 is below the 1180 pixels from which the reference panels stand beside the
        // note.
        screen.window.resize(900, 1400);
    }

    void TearDown() override
    {
        // After a skipped SetUp there is no navigator to take down.
        if (navigator) {
            setAppNavigatorKey(nullptr);
            navigator.reset();
        }
        screen.close();
        // Controllers are disposed first and destroyed later. Releasing the held replies and
        // settling in between lets outstanding work finish while the objects it refers to still
        // exist.
        for (const auto &controller : controllers)
            controller->dispose();
        backend.releaseHeld();
        settle();
        controllers.clear();
        WorkspaceGatewayTest::TearDown();
    }

    CanonicalDraftController &controllerFor(const QString &noteId)
    {
        // The gateway is bound to the patient and encounter of the note: the import note belongs
        // to patient-2 and enc-2, the signed one to patient-1 and enc-old-1, and other ids to
        // patient-1 and enc-1.
        const bool imported = noteId == kImport;
        const QString encounter = imported            ? QStringLiteral("enc-2")
                                  : noteId == kSigned ? QStringLiteral("enc-old-1")
                                                      : QStringLiteral("enc-1");
        auto gateway = SessionCanonicalWorkspaceGateway::create(*container, backend.origin(),
                                                                imported ? QStringLiteral("patient-2")
                                                                         : QStringLiteral("patient-1"),
                                                                encounter, QStringLiteral("org-demo"));
        // The vector holds pointers, so a reference returned earlier stays valid when another
        // controller is added.
        controllers.push_back(std::make_unique<CanonicalDraftController>(std::move(gateway), noteId));
        return *controllers.back();
    }

    // The screen pushed over the home page for a new controller of the note,
    // which it loads itself.
    CanonicalDraftController &open(const QString &noteId = kDraft, QVariantMap properties = {})
    {
        CanonicalDraftController &draft = controllerFor(noteId);
        properties.insert(QStringLiteral("controller"), QVariant::fromValue<QObject *>(&draft));
        properties.insert(QStringLiteral("host"), QVariant::fromValue<QObject *>(&host));
        properties.insert(QStringLiteral("patientName"), QStringLiteral("Ada Lovelace"));
        // A new slot for each page; it stays empty until that page is popped.
        popped = std::make_shared<std::optional<QVariant>>();
        // The push completes when the page is popped, so it is spawned rather than awaited.
        // Waiting here would never return.
        spawn(recordPop(navigator->push(kScreenUrl, properties), popped));
        QQuickItem *page = navigator->pageItems().last();
        // No navigator view exists in these tests, so the page is put into the window and sized by
        // hand.
        page->setParentItem(screen.window.contentItem());
        page->setSize(screen.window.size());
        screen.root = page;
        waitFor(draft);
        return draft;
    }

    // The next `times` saves are answered with `reply`.
    void refuseSaves(ContractReply reply, int times)
    {
        // The fault sits on the PATCH route of the workspace, so loads are still answered
        // normally. Once the given number of saves has been refused, the next one goes through.
        ContractFault fault = ContractFault::of(ContractFault::Kind::Reply);
        fault.times = times;
        fault.reply = std::move(reply);
        backend.injectFault("PATCH", QStringLiteral("/api/v2/notes/{noteId}/workspace"), fault);
    }

    // The page popped and gone (the navigator keeps it for a view that
    // animates), and its controller with it.
    void close(CanonicalDraftController &draft)
    {
        navigator->pop();
        settle();
        // The page goes before its controller is disposed, so no binding is left to react to the
        // disposal.
        delete screen.root.data();
        draft.dispose();
    }

    void waitFor(CanonicalDraftController &draft)
    {
        // Waits for requests in flight, not for an autosave that is still to come: the clock is
        // manual, so an edit that is not yet due stays unsaved however long this spins.
        EXPECT_TRUE(spinUntil([&draft] { return !draft.isBusy(); }));
        settle();
        // Drawing brings layout and visibility up to date before a test looks at items.
        screen.draw();
    }
    // Moves the clock, which starts whatever has come due, and then waits for the reply. The tests
    // use 700 ms for the autosave after an edit.
    void advanceFor(CanonicalDraftController &draft, std::chrono::milliseconds duration)
    {
        advance(duration);
        waitFor(draft);
    }

    CanonicalDraftWorkspaceScreenModel &model() const
    {
        // Looked up anew on each call, because open() replaces the root item.
        auto *found = qobject_cast<CanonicalDraftWorkspaceScreenModel *>(
            findNamed(screen.root.data(), "draftWorkspaceViewModel"));
        EXPECT_NE(found, nullptr);
        return *found;
    }
    QObject *find(const QString &name) const { return findNamed(screen.root.data(), name); }
    bool shown(const QString &name) const { return screen.shown(name); }
    QString text(const QString &name) const { return screen.text(name); }
    // Null when the field is not among the rows shown, which tests use to tell a hidden section.
    QQuickItem *editor(const QString &path) const
    {
        return screen.find(QStringLiteral("fieldEditor-") + path);
    }
    QString editorText(const QString &path) const
    {
        const QQuickItem *item = editor(path);
        // The marker keeps an editor that does not exist apart from one whose text is empty.
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
    // Emits the control's clicked signal directly. That would work on a hidden or disabled control
    // as well, so both are checked first. A failed ASSERT leaves this helper, not the test that
    // called it.
    void click(QObject *control)
    {
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->property("visible").toBool()) << control->objectName().toStdString();
        ASSERT_TRUE(control->property("enabled").toBool()) << control->objectName().toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "clicked"));
    }
    void click(const QString &name) { click(find(name)); }
    // A control that cannot be found counts as not enabled.
    bool enabled(const QString &name) const
    {
        const QObject *control = find(name);
        return control && control->property("enabled").toBool();
    }
    // Types into a field editor as the clinician does, keys and all.
    void type(const QString &path, const QString &keys)
    {
        QQuickItem *box = editor(path);
        ASSERT_NE(box, nullptr) << path.toStdString();
        // Key events reach an editor through the active window and its focus item, so both are
        // secured before typing.
        screen.window.requestActivate();
        ASSERT_TRUE(spinUntil([&] { return screen.window.isActive(); }));
        box->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_TRUE(box->hasActiveFocus());
        // Ctrl+End moves the cursor behind the existing text, so the keys are appended to it.
        QTest::keyClick(&screen.window, Qt::Key_End, Qt::ControlModifier);
        // Goes through Latin-1, so the text to type must stay within that range.
        for (const QChar key : keys)
            QTest::keyClick(&screen.window, key.toLatin1());
    }
    QObject *comparison() const { return find(QStringLiteral("draftComparisonDialog")); }
    QObject *inComparison(const QString &name) const { return findNamed(comparison(), name); }

    QList<ContractRequest> patches(const QString &noteId = kDraft) const
    {
        return workspaceRequestsTo("PATCH",
                                   QStringLiteral("/api/v2/notes/") + noteId + QStringLiteral("/workspace"));
    }
    // Reads the document held by the contract, not the controller's copy, so it shows what was
    // really stored.
    std::string savedText(const char *section, const QString &noteId = kDraft) const
    {
        return (*contract->draft(noteId))["revision"]["masterNote"]["sections"][section].get<std::string>();
    }

    std::shared_ptr<WorkspaceContract> contract;
    std::vector<std::unique_ptr<CanonicalDraftController>> controllers;
    WorkspaceScreen screen;
    std::unique_ptr<AppNavigator> navigator;
    TestHost host;
    std::shared_ptr<std::optional<QVariant>> popped;
};

TEST_F(DraftScreen, TheSaveLabelAndTheBannerFollowTheDraft)
{
    const QString none = QStringLiteral("none");
    const struct {
        const char *name;
        QString noteId;
        bool pending;
        // What happens between loading and looking. An empty function leaves the note as it was
        // loaded.
        std::function<void(DraftScreen &, CanonicalDraftController &)> then;
        QString label;
        QString banner;
        QString bannerText;
        QString action;
    } cases[] = {
        {"a loaded draft", kDraft, false, {}, QStringLiteral("Saved"), none, {}, {}},
        {"an edit waiting for the autosave",
         kDraft,
         false,
         [](DraftScreen &, CanonicalDraftController &draft) {
             // The clock is not moved, so the edit waits for the autosave while the label already
             // says that it is being saved.
             draft.edit(kAssessment, QStringLiteral("Viral"));
         },
         QStringLiteral("Saving…"),
         none,
         {},
         {}},
        {"a save that goes again",
         kDraft,
         false,
         [](DraftScreen &t, CanonicalDraftController &draft) {
             // Three refusals are set up but only the first save comes due here. The controller
             // still has attempts left and says that it is reconnecting.
             t.refuseSaves(ContractReply::error(503, "UNAVAILABLE", "Try again later."), 3);
             draft.edit(kAssessment, QStringLiteral("Viral"));
             t.advanceFor(draft, 700ms);
         },
         QStringLiteral("Reconnecting · your edit is still here"),
         none,
         {},
         {}},
        {"a save that failed for good",
         kDraft,
         false,
         [](DraftScreen &t, CanonicalDraftController &draft) {
             t.refuseSaves(ContractReply::error(503, "UNAVAILABLE", "Try again later."), 3);
             draft.edit(kAssessment, QStringLiteral("Viral"));
             // The first attempt comes after 700 ms, the next ones one and three seconds later.
             // That uses up the three refusals, and the controller gives up and offers the retry.
             t.advanceFor(draft, 700ms);
             t.advanceFor(draft, 1s);
             t.advanceFor(draft, 3s);
         },
         QStringLiteral("Needs attention"),
         QStringLiteral("recovery"),
         {},
         QStringLiteral("Retry save")},
        {"a note signed elsewhere under an edit",
         kDraft,
         false,
         [](DraftScreen &t, CanonicalDraftController &draft) {
             // Signed after the note was loaded, so the controller learns of it when its save is
             // answered.
             ASSERT_TRUE(t.contract->signElsewhere(kDraft));
             draft.edit(kAssessment, QStringLiteral("Viral"));
             t.advanceFor(draft, 700ms);
         },
         QStringLiteral("Review changes"),
         QStringLiteral("recovery"),
         {},
         QStringLiteral("Review changes")},
        {"a signature awaiting confirmation",
         kDraft,
         true,
         {},
         QStringLiteral("Read only"),
         QStringLiteral("pending"),
         QStringLiteral(
             "The signature could not be confirmed. This saved draft is temporarily read only while "
             "its status is checked."),
         {}},
        {"a signed note", kSigned, false, {}, QStringLiteral("Read only"), none, {}, {}},
        {"passages waiting for placement",
         kImport,
         false,
         [](DraftScreen &t, CanonicalDraftController &) { t.model().importReview()->chooseSection(0, 0); },
         QStringLiteral("Review sections"),
         none,
         {},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The case that stops after one of three refusals leaves two behind, and they would hit
        // the saves of the next case.
        backend.clearFaults();
        CanonicalDraftController &draft = open(c.noteId, {{QStringLiteral("signaturePending"), c.pending}});
        if (c.then)
            c.then(*this, draft);
        // Some steps return without waiting, so the screen is drawn once more before it is read.
        screen.draw();
        EXPECT_EQ(text(QStringLiteral("draftSaveLabel")), c.label);
        EXPECT_EQ(model().banner(), c.banner);
        EXPECT_EQ(shown(QStringLiteral("draftBanner")), c.banner != none);
        // An empty text in the table means that the sentence is not compared; whether the banner
        // is shown was checked above.
        if (!c.bannerText.isEmpty()) {
            EXPECT_EQ(text(QStringLiteral("draftBannerText")), c.bannerText);
        }
        // The action button is shown exactly when the case names a label for it.
        EXPECT_EQ(shown(QStringLiteral("draftRecoveryAction")), !c.action.isEmpty());
        if (!c.action.isEmpty()) {
            EXPECT_EQ(text(QStringLiteral("draftRecoveryAction")), c.action);
        }
        close(draft);
    }
}

// A load that got no readable answer says the note could not be loaded and
// offers to try again; only a save speaks of a change and of unsaved text.
// An answer past the body cap is said to be one, not a lost connection.
TEST_F(DraftScreen, AFailedLoadSaysTheNoteCouldNotBeLoadedAndASaveKeepsItsOwnSentence)
{
    const QString route = QStringLiteral("/api/v2/notes/{noteId}/workspace");
    // One byte more than the client accepts by default, the smallest body that is too large.
    const qint64 overCap = HttpRequestOptions::defaultBodyCap + 1;
    // The reply stays valid JSON and only the type of one member is wrong. This covers an answer
    // that parses but cannot be read as a workspace.
    const ContractFault wrongType = ContractFault::rewritten([](ContractReply &reply) {
        Json body = Json::parse(reply.body.toStdString());
        body["noteVersion"] = "three";
        reply.body = QByteArray::fromStdString(body.dump());
    });
    const QString invalid = QStringLiteral("CANONICAL_WORKSPACE_RESPONSE_INVALID");
    const QString tooLarge = QStringLiteral("CANONICAL_WORKSPACE_RESPONSE_TOO_LARGE");
    const QString notLoaded = QStringLiteral("The note could not be loaded.");
    const QString saveInvalid = QStringLiteral(
        "The clinical workspace could not validate this change. Your unsaved text is still here.");
    const struct {
        const char *name;
        QByteArray method; // GET: the screen's own load; PATCH: a save after an edit
        ContractFault fault;
        QString code;
        QString sentence;
    } cases[] = {
        {"a load answered with a member of the wrong type", "GET", wrongType, invalid, notLoaded},
        {"a load answered with no JSON", "GET", ContractFault::malformedBody(), invalid, notLoaded},
        {"a load answered past the body cap", "GET", ContractFault::oversizedBody(overCap), tooLarge,
         QStringLiteral("The note could not be loaded because the response was too large to read.")},
        {"a save answered with a member of the wrong type", "PATCH", wrongType, invalid, saveInvalid},
        {"a save answered past the body cap, streamed", "PATCH",
         ContractFault::oversizedBody(overCap, /*chunked=*/true), tooLarge,
         QStringLiteral(
             "The clinical workspace's response was too large to read. Your unsaved text is still here.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearFaults();
        const bool load = c.method == "GET";
        // The screen loads the note as soon as it is opened, so the fault has to be in place
        // before. For a save it is set after a good load, or the load itself would be in doubt.
        if (load)
            backend.injectFault(c.method, route, c.fault.once());
        // The name of the case serves as the text, so the saved section can be traced to its case.
        const QString typed = QString::fromLatin1(c.name);
        CanonicalDraftController &draft = open();
        if (!load) {
            ASSERT_TRUE(model().hasDocument());
            backend.injectFault(c.method, route, c.fault.once());
            draft.edit(kAssessment, typed);
            advanceFor(draft, 700ms);
        }
        EXPECT_EQ(draft.saveState(), DraftSaveState::failed) << "not retried: the answer would be the same";
        ASSERT_TRUE(draft.error().has_value());
        // All five cases carry the status 422 and are told apart by their code: an answer that is
        // invalid or one that is too large.
        EXPECT_EQ(draft.error()->status(), 422);
        EXPECT_EQ(draft.error()->code(), c.code);
        EXPECT_EQ(draft.errorText(), c.sentence);
        EXPECT_FALSE(draft.errorText().contains(QLatin1String("Network")));
        // A failed load leaves no document, so the sentence fills the place of the note and there
        // is no banner. A failed save keeps the note in view and puts the sentence into the
        // banner.
        if (load) {
            EXPECT_FALSE(model().hasDocument());
            EXPECT_FALSE(model().loadingShown());
            EXPECT_EQ(model().unavailableText(), c.sentence);
            EXPECT_EQ(text(QStringLiteral("draftUnavailableText")), c.sentence);
            EXPECT_EQ(text(QStringLiteral("draftUnavailableAction")), QStringLiteral("Try again"));
            EXPECT_FALSE(shown(QStringLiteral("draftBanner")));
            if (&c == &cases[0])
                screen.keepInFourThemes(QStringLiteral("draft-load-failed"));
            // The fault was set for one request, so this second load is answered normally.
            click(QStringLiteral("draftUnavailableAction"));
        } else {
            EXPECT_EQ(model().banner(), QStringLiteral("recovery"));
            EXPECT_EQ(model().recoveryText(), c.sentence);
            EXPECT_EQ(text(QStringLiteral("draftBannerText")), c.sentence);
            EXPECT_EQ(text(QStringLiteral("draftRecoveryAction")), QStringLiteral("Retry save"));
            EXPECT_EQ(draft.textFor(kAssessment), typed) << "the text is still here";
            if (c.code == tooLarge)
                screen.keepInFourThemes(QStringLiteral("draft-save-too-large"));
            click(QStringLiteral("draftRecoveryAction"));
        }
        waitFor(draft);
        EXPECT_EQ(draft.saveState(), DraftSaveState::saved);
        EXPECT_TRUE(model().hasDocument());
        EXPECT_EQ(text(QStringLiteral("draftSaveLabel")), QStringLiteral("Saved"));
        if (!load) {
            // The text that survived the failure is what the retry stored, with no new typing.
            EXPECT_EQ(savedText("assessment"), typed.toStdString());
        }
        close(draft);
    }
}

TEST_F(DraftScreen, LeavingWaitsForTheDraftAndPopsWithTheHostsValue)
{
    // A pending signature keeps the clinician on the note.
    CanonicalDraftController &pending = open(kDraft, {{QStringLiteral("signaturePending"), true}});
    // Nothing is unsaved here; the pending signature alone holds the clinician on the page.
    click(QStringLiteral("draftBack"));
    settle();
    EXPECT_EQ(navigator->snackBarText(),
              QStringLiteral("Check the pending signature before leaving this clinical note."));
    EXPECT_FALSE(popped->has_value());
    click(QStringLiteral("resumePendingSignature"));
    EXPECT_EQ(host.resumes, 1);
    close(pending);

    // Text the server refuses stays, and so does the page.
    CanonicalDraftController &draft = open();
    // A refusal for the content rather than for availability, set for one save so that the retry
    // further down succeeds.
    refuseSaves(ContractReply::error(422, "CANONICAL_WORKSPACE_INVALID", "Not accepted."), 1);
    type(kAssessment, QStringLiteral(" More"));
    // The clock has not moved, so it is leaving that sends the text now. The save is refused, and
    // the page stays with the text in it.
    click(QStringLiteral("draftBack"));
    waitFor(draft);
    EXPECT_EQ(navigator->snackBarText(),
              QStringLiteral("Your latest changes are still here. Save or review them before leaving."));
    EXPECT_FALSE(popped->has_value());
    EXPECT_FALSE(model().leaving());
    EXPECT_EQ(editorText(kAssessment), QStringLiteral("Acute cough, most likely viral. More"));
    // The host is asked for its value only once the page may really go.
    EXPECT_EQ(host.leaveAsks, 0);

    // Alt+Left leaves as the back button does: once the text is saved, with the host's value.
    click(QStringLiteral("draftRecoveryAction"));
    waitFor(draft);
    ASSERT_EQ(draft.saveState(), DraftSaveState::saved);
    // Unsaved again. The key sequence therefore has to save " Rest." before the page goes, and the
    // stored text at the end proves that it did.
    type(kAssessment, QStringLiteral(" Rest."));
    QTest::keySequence(&screen.window, QKeySequence(QKeySequence::Back));
    waitFor(draft);
    ASSERT_TRUE(popped->has_value());
    // The outer optional tells whether the page was popped, the inner one holds the value it
    // returned.
    EXPECT_EQ(**popped, QVariant(QStringLiteral("left the note")));
    EXPECT_EQ(host.leaveAsks, 1);
    EXPECT_EQ(savedText("assessment"), "Acute cough, most likely viral. More Rest.");
}

TEST_F(DraftScreen, AnEndedSessionEmptiesEveryFieldAndOffersToClose)
{
    CanonicalDraftController &draft = open();
    type(kSubjective, QStringLiteral(" Unsaved"));
    // The session ends while one field has unsaved text and the other is untouched. Both must be
    // emptied, so no clinical text remains in an editor.
    draft.invalidateSession();
    settle();
    screen.draw();
    for (const QString &path : {kSubjective, kAssessment})
        EXPECT_EQ(model().fields()->editorText(path), QString()) << path.toStdString();
    EXPECT_FALSE(shown(QStringLiteral("draftLayout")));
    EXPECT_EQ(text(QStringLiteral("draftUnavailableAction")), QStringLiteral("Close note"));
    // With the session over, closing does not wait for the unsaved text, unlike leaving in the
    // test above.
    click(QStringLiteral("draftUnavailableAction"));
    settle();
    ASSERT_TRUE(popped->has_value());
    EXPECT_EQ(**popped, QVariant(QStringLiteral("left the note")));
}

TEST_F(DraftScreen, TheComparisonKeepsOnlyTheChosenTexts)
{
    CanonicalDraftController &draft = open();
    // A second controller of the same note plays another session. Its save raises the version on
    // the server, so the first controller goes on editing an outdated one.
    CanonicalDraftController &other = controllerFor(kDraft);
    runTask(other.load());
    other.edit(kAssessment, QStringLiteral("Theirs"));
    // Saves at once, without moving the clock that both controllers share.
    ASSERT_TRUE(runTask(other.flush()));

    type(kSubjective, QStringLiteral(" Mine"));
    type(kAssessment, QStringLiteral(" Mine too"));
    // Both edits go out on the outdated version, so the answer is a conflict and neither is
    // stored.
    advanceFor(draft, 700ms);
    ASSERT_EQ(draft.saveState(), DraftSaveState::conflict);
    click(QStringLiteral("draftRecoveryAction"));
    waitFor(draft);
    ASSERT_TRUE(comparison()->property("visible").toBool());
    EXPECT_EQ(text(QStringLiteral("draftComparisonIntro")),
              QStringLiteral("Choose the text to keep. Saving will use the latest draft version."));
    EXPECT_EQ(
        findNamed(comparison(), QStringLiteral("comparison-sections.assessment-latest"))->property("text"),
        QStringLiteral("Theirs"));
    // The button stays disabled until both unsaved fields have a choice. That includes the
    // subjective section, which the other session never touched.
    QObject *confirm = inComparison(QStringLiteral("draftComparisonConfirm"));
    EXPECT_EQ(confirm->property("text").toString(), QStringLiteral("Continue with selected text"));
    EXPECT_FALSE(confirm->property("enabled").toBool()) << "nothing chosen";
    click(inComparison(QStringLiteral("comparison-sections.subjective-useMine")));
    EXPECT_FALSE(confirm->property("enabled").toBool()) << "one field still open";
    click(inComparison(QStringLiteral("comparison-sections.assessment-useLatest")));
    EXPECT_TRUE(confirm->property("enabled").toBool());
    EXPECT_TRUE(inComparison(QStringLiteral("comparison-sections.subjective-useMine"))
                    ->property("selected")
                    .toBool());
    screen.keepInFourThemes(QStringLiteral("draft-comparison"));

    click(confirm);
    waitFor(draft);
    EXPECT_TRUE(spinUntil([this] { return !comparison()->property("visible").toBool(); }));
    EXPECT_EQ(draft.saveState(), DraftSaveState::saved);
    // The mixed result: the first section keeps the clinician's addition, the second takes the
    // text of the other session.
    EXPECT_EQ(savedText("subjective"), "Cough for three days, worse at night. No fever. Mine");
    EXPECT_EQ(savedText("assessment"), "Theirs");
    EXPECT_EQ(editorText(kAssessment), QStringLiteral("Theirs"))
        << "the dropped text gives way to the saved one";
}

TEST_F(DraftScreen, ANoteSignedElsewhereOffersOnlyDiscarding)
{
    CanonicalDraftController &draft = open();
    // Signing happens behind the controller's back, so it still accepts typing until the save is
    // answered.
    ASSERT_TRUE(contract->signElsewhere(kDraft));
    type(kAssessment, QStringLiteral(" Late"));
    advanceFor(draft, 700ms);
    ASSERT_EQ(draft.saveState(), DraftSaveState::conflict);
    click(QStringLiteral("draftRecoveryAction"));
    waitFor(draft);
    ASSERT_TRUE(comparison()->property("visible").toBool());
    EXPECT_EQ(text(QStringLiteral("draftComparisonIntro")),
              QStringLiteral("This note is now read only. Unsaved text cannot change the signed record."));
    // The choice exists as an item but is hidden: a signed record cannot take the unsaved text.
    EXPECT_FALSE(
        qobject_cast<QQuickItem *>(inComparison(QStringLiteral("comparison-sections.assessment-useMine")))
            ->isVisible());
    QObject *confirm = inComparison(QStringLiteral("draftComparisonConfirm"));
    EXPECT_EQ(confirm->property("text").toString(),
              QStringLiteral("Discard unsaved changes and open signed note"));

    // Keep reviewing closes without a choice; the conflict stays.
    click(inComparison(QStringLiteral("draftComparisonKeepReviewing")));
    // Closing may take a few turns of the event loop, so the visibility is awaited rather than
    // read once.
    EXPECT_TRUE(spinUntil([this] { return !comparison()->property("visible").toBool(); }));
    EXPECT_EQ(draft.saveState(), DraftSaveState::conflict);

    // The keyboard starts there, its ring shown, so Return keeps the
    // unsaved text rather than discarding it.
    screen.window.requestActivate();
    ASSERT_TRUE(spinUntil([&] { return screen.window.isActive(); }));
    click(QStringLiteral("draftRecoveryAction"));
    waitFor(draft);
    ASSERT_TRUE(model().comparisonOpen());
    auto *keepReviewing =
        qobject_cast<QQuickItem *>(inComparison(QStringLiteral("draftComparisonKeepReviewing")));
    // visualFocus is true when an item has focus for a keyboard reason, so this also proves that
    // the focus ring is visible. The focus may arrive only after the dialog has opened.
    EXPECT_TRUE(spinUntil([&] {
        return screen.window.activeFocusItem() == keepReviewing
               && keepReviewing->property("visualFocus").toBool();
    }));
    QTest::keyClick(&screen.window, Qt::Key_Return);
    EXPECT_FALSE(model().comparisonOpen());
    EXPECT_EQ(draft.saveState(), DraftSaveState::conflict);

    // So does Escape; the keyboard is in the dialog as it opens.
    click(QStringLiteral("draftRecoveryAction"));
    waitFor(draft);
    ASSERT_TRUE(model().comparisonOpen());
    QTest::keyClick(&screen.window, Qt::Key_Escape);
    EXPECT_FALSE(model().comparisonOpen());
    EXPECT_EQ(draft.saveState(), DraftSaveState::conflict);

    click(QStringLiteral("draftRecoveryAction"));
    waitFor(draft);
    click(inComparison(QStringLiteral("draftComparisonConfirm")));
    waitFor(draft);
    EXPECT_TRUE(draft.workspace()->isSigned());
    EXPECT_EQ(text(QStringLiteral("draftSaveLabel")), QStringLiteral("Read only"));
    // The typed " Late" is gone and the editor shows the text that was signed.
    EXPECT_EQ(editorText(kAssessment), QStringLiteral("Acute cough, most likely viral."));
}

TEST_F(DraftScreen, ReadOnlyNotesHideTheirEditingControls)
{
    const struct {
        const char *name;
        QString noteId;
        bool pending;
        // Writable and controls are separate because they differ for passages waiting for
        // placement: the text is locked until the passages are placed, while profile, undo and
        // signing are on show.
        bool writable;
        bool controls;
        bool passages;
        QString kind;
        QString details;
    } cases[] = {
        {"an editable draft", kDraft, false, true, true, false, QStringLiteral("CLINICAL DRAFT"),
         QStringLiteral("Edit directly in the note. Original sources are retained.")},
        {"a signature awaiting confirmation", kDraft, true, false, false, false,
         QStringLiteral("READ ONLY CLINICAL NOTE"),
         QStringLiteral("Signature status is pending. This draft is temporarily read only.")},
        {"a signed note", kSigned, false, false, false, false, QStringLiteral("READ ONLY CLINICAL NOTE"),
         QStringLiteral("Signed clinical content is immutable.")},
        {"passages waiting for placement", kImport, false, false, true, true,
         QStringLiteral("CLINICAL DRAFT"),
         QStringLiteral("Edit directly in the note. Original sources are retained.")},
        {"passages under a pending signature", kImport, true, false, false, false,
         QStringLiteral("READ ONLY CLINICAL NOTE"),
         QStringLiteral("Signature status is pending. This draft is temporarily read only.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CanonicalDraftController &draft = open(c.noteId, {{QStringLiteral("signaturePending"), c.pending}});
        // A reference into the controller's document, used up before close() disposes of the
        // controller.
        const CanonicalDraftWorkspace &document = *draft.workspace();
        // A pending signature outweighs the state of the note: the import note then hides its
        // controls and its passages too.
        EXPECT_EQ(editor(kSubjective)->property("readOnly").toBool(), !c.writable);
        EXPECT_EQ(shown(QStringLiteral("profile-") + document.profile().key()), c.controls);
        EXPECT_EQ(shown(QStringLiteral("draftUndo")), c.controls);
        EXPECT_EQ(shown(QStringLiteral("draftReviewAndSign")), c.controls);
        EXPECT_EQ(shown(QStringLiteral("import-review-") + document.revisionId()), c.passages);
        EXPECT_EQ(text(QStringLiteral("draftCardKind")), c.kind);
        // Only the end is compared, since other text can stand before this sentence.
        EXPECT_TRUE(text(QStringLiteral("draftNoteDetailsText")).endsWith(c.details));
        EXPECT_EQ(shown(QStringLiteral("draftSignature")), c.noteId == kSigned);
        if (c.noteId == kSigned && !c.pending)
            screen.keepInFourThemes(QStringLiteral("draft-signed"));
        if (c.noteId == kDraft && !c.pending)
            screen.keepInFourThemes(QStringLiteral("draft-editable"));
        close(draft);
    }
}

TEST_F(DraftScreen, ASaveReplyReplacesNoEditorTextItDidNotChange)
{
    CanonicalDraftController &draft = open();
    // Guarded pointers read null once an editor is destroyed. Comparing them with a fresh lookup
    // shows that the same item is still there and was not rebuilt.
    QPointer<QQuickItem> subjective = editor(kSubjective);
    QPointer<QQuickItem> assessment = editor(kAssessment);
    // A cursor in the middle of the text would move if the reply wrote to this editor again.
    subjective->setProperty("cursorPosition", 5);

    type(kAssessment, QStringLiteral(" Rest "));
    // Taken after typing, so it counts the trailing blank. It would shrink if the editor were
    // given the trimmed text.
    const int cursor = assessment->property("cursorPosition").toInt();
    advanceFor(draft, 700ms);
    ASSERT_EQ(draft.saveState(), DraftSaveState::saved);
    EXPECT_EQ(editor(kSubjective), subjective.data()) << "the other editor is the same one";
    EXPECT_EQ(editor(kAssessment), assessment.data());
    EXPECT_EQ(subjective->property("cursorPosition").toInt(), 5);

    // The saved form comes back without the blank typed last: the typed text stays as it is.
    Json trimmed = *contract->draft(kDraft);
    trimmed["revision"]["masterNote"]["sections"]["assessment"] = "Acute cough, most likely viral. Rest";
    // Stores the trimmed form as if the server had normalised it, and the load below brings it to
    // the screen. The draft then ends in "Rest" while the editor still ends in "Rest ".
    contract->setDraft(trimmed);
    runTask(draft.load());
    waitFor(draft);
    ASSERT_EQ(draft.textFor(kAssessment), QStringLiteral("Acute cough, most likely viral. Rest"));
    EXPECT_EQ(editorText(kAssessment), QStringLiteral("Acute cough, most likely viral. Rest "));
    EXPECT_EQ(assessment->property("cursorPosition").toInt(), cursor);
    EXPECT_EQ(editor(kAssessment), assessment.data());

    // Undo changes the saved text: the editor takes it, cursor at the end.
    click(QStringLiteral("draftUndo"));
    waitFor(draft);
    EXPECT_EQ(editorText(kAssessment), QStringLiteral("Acute cough, most likely viral."));
    EXPECT_EQ(assessment->property("cursorPosition").toInt(), editorText(kAssessment).size());
    EXPECT_EQ(editor(kAssessment), assessment.data());
    EXPECT_EQ(subjective->property("cursorPosition").toInt(), 5);
}

TEST_F(DraftScreen, HiddenSectionsShowOnRequestAndAPlaceholderReadsAsEmpty)
{
    CanonicalDraftController &draft = open();
    // The placeholder wording is saved as real text. The editor must still show it as empty and
    // leave the wording to its placeholder.
    draft.edit(kAssessment, QStringLiteral("Not documented"));
    ASSERT_TRUE(runTask(draft.flush()));
    settle();
    EXPECT_EQ(editorText(kAssessment), QString()) << "the placeholder reads as no text";
    EXPECT_EQ(editor(kAssessment)->property("placeholderText").toString(), QStringLiteral("Not documented"));
    // A screen reader hears "Not documented" of the empty section alone.
    const auto description = [this](const QString &path) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(editor(path));
        return accessible ? accessible->text(QAccessible::Description) : QStringLiteral("<none>");
    };
    EXPECT_EQ(description(kAssessment), QStringLiteral("Not documented"));
    EXPECT_EQ(description(kSubjective), QString()) << "a documented section said to be undocumented";
    type(kAssessment, QStringLiteral("Viral"));
    // Follows the text in the editor and not the saved one, since "Viral" has not been saved at
    // this point.
    EXPECT_EQ(description(kAssessment), QString());
    waitFor(draft);

    EXPECT_EQ(editor(kPressure), nullptr);
    EXPECT_EQ(text(QStringLiteral("draftSectionsToggle")), QStringLiteral("Other clinical sections"));
    click(QStringLiteral("draftSectionsToggle"));
    screen.draw();
    ASSERT_NE(editor(kPressure), nullptr);
    EXPECT_EQ(editorText(kPressure), QStringLiteral("120/80"));
    EXPECT_EQ(text(QStringLiteral("field-") + kPressure + QStringLiteral("-heading")),
              QStringLiteral("Clinical · Blood pressure"));
    EXPECT_EQ(text(QStringLiteral("draftSectionsToggle")), QStringLiteral("Hide unused sections"));

    // Another controller: editors are made afresh, the default sections shown.
    CanonicalDraftController &next = controllerFor(kDraft);
    // The page is kept and given another controller. Everything tied to the old one, such as the
    // opened sections and typed text, has to be replaced.
    screen.root->setProperty("controller", QVariant::fromValue<QObject *>(&next));
    waitFor(next);
    EXPECT_TRUE(next.isLoaded()) << "the screen loads the new controller";
    EXPECT_FALSE(model().showAllSections());
    EXPECT_EQ(editor(kPressure), nullptr);
    // "Viral" never reached the server because the clock was not moved, so the new controller
    // loads the saved placeholder and the editor is empty again.
    EXPECT_EQ(editorText(kAssessment), QString());
}

TEST_F(DraftScreen, ReviewAndSignWaitsForASavedDraftAndHandsItOn)
{
    CanonicalDraftController &draft = open();
    type(kAssessment, QStringLiteral(" Signed off."));
    EXPECT_FALSE(enabled(QStringLiteral("draftReviewAndSign"))) << "unsaved text";
    advanceFor(draft, 700ms);
    ASSERT_TRUE(enabled(QStringLiteral("draftReviewAndSign")));
    click(QStringLiteral("draftReviewAndSign"));
    waitFor(draft);
    ASSERT_TRUE(host.reviewed.has_value());
    // The host gets the document of the last save, with the version that save produced.
    EXPECT_EQ(host.reviewed->noteVersion(), draft.workspace()->noteVersion());
    EXPECT_EQ(host.reviewed->fields().at(1).text,
              QStringLiteral("Acute cough, most likely viral. Signed off."));
    // The host's task ends at once, and with it the reviewing state.
    EXPECT_FALSE(model().reviewing());
}

TEST_F(DraftScreen, AProfileIsChosenOnlyFromASavedDraft)
{
    CanonicalDraftController &draft = open();
    auto *choice = qobject_cast<QQuickItem *>(find(QStringLiteral("profile-progress_note@1Box")));
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->property("currentIndex").toInt(), 0);
    EXPECT_EQ(model().profileChoices(),
              (QStringList{QStringLiteral("Progress note"), QStringLiteral("Progress note (2026)")}));

    draft.edit(kAssessment, QStringLiteral("Unsaved"));
    // The count is taken after the edit but before its autosave is due, so a request sent for the
    // profile would be the only thing to raise it.
    const auto sent = patches().size();
    // Calls the model directly, so the refusal is shown to be the model's own and not the effect
    // of a disabled control.
    model().chooseProfile(1);
    waitFor(draft);
    EXPECT_EQ(patches().size(), sent) << "refused while text is unsaved";

    ASSERT_TRUE(runTask(draft.flush()));
    // The combo box reports a choice by the clinician with this signal; setting currentIndex alone
    // would not send it.
    ASSERT_TRUE(QMetaObject::invokeMethod(choice, "activated", Q_ARG(int, 1)));
    waitFor(draft);
    EXPECT_EQ(bodyOf(patches().last())["action"]["type"], "profile");
    EXPECT_EQ(text(QStringLiteral("draftProfileName")), QStringLiteral("Progress note (2026)"));
    // The name of the control contains the profile key, so it changes from version 1 to version 2
    // with the choice.
    EXPECT_NE(find(QStringLiteral("profile-progress_note@2")), nullptr);
}

TEST_F(DraftScreen, TheExportsCardPreviewsTheSavedNote)
{
    // Set before the page is opened, because the host otherwise says that it offers no preview.
    host.previews = true;
    const struct {
        QString noteId;
        QString title;
        QString button;
        bool exchangeLine;
    } cases[] = {
        {kDraft, QStringLiteral("Draft download"), QStringLiteral("Preview draft"), true},
        {kSigned, QStringLiteral("Exports"), QStringLiteral("Preview signed note"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.noteId.toStdString());
        CanonicalDraftController &draft = open(c.noteId);
        EXPECT_EQ(find(QStringLiteral("draftExportsTile"))->property("title").toString(), c.title);
        EXPECT_EQ(text(QStringLiteral("draftPreview")), c.button);
        EXPECT_EQ(shown(QStringLiteral("draftExchangeLine")), c.exchangeLine);
        // The signed note has no unsaved state to try, so this step applies to the draft alone.
        if (draft.workspace()->isEditable()) {
            draft.edit(kAssessment, QStringLiteral("Unsaved"));
            EXPECT_FALSE(enabled(QStringLiteral("draftPreview"))) << "only a saved note is previewed";
            ASSERT_TRUE(runTask(draft.flush()));
        }
        click(QStringLiteral("draftPreview"));
        EXPECT_EQ(host.previewed.last(), c.noteId);
        close(draft);
    }
}

TEST_F(DraftScreen, SavedStatementsAndAHistoryWarningShowWithTheNote)
{
    Json document = *contract->draft(kDraft);
    // Statements are carried from the third revision schema on.
    document["revision"]["schemaVersion"] = "master-note-revision-v3";
    // Each statement is put in twice, in its billing block and in the revision, so that the two
    // agree.
    document["billingTime"] = billingTimeWorkspace(billingTimeAttestation());
    document["revision"]["billingTimeAttestation"] = billingTimeAttestation();
    document["billingMdm"] = billingMdmWorkspace(billingMdmAttestation());
    document["revision"]["billingMdmAttestation"] = billingMdmAttestation();
    document["presentation"]["warningCodes"] = Json::array({"history_conflict"});
    contract->setDraft(document);

    CanonicalDraftController &draft = open();
    ASSERT_TRUE(draft.workspace());
    // Checked before the statements are reached through the two blocks.
    ASSERT_TRUE(draft.workspace()->billingTime() && draft.workspace()->billingMdm());
    const QString time = draft.workspace()->billingTime()->attestation()->statement();
    const QString mdm = draft.workspace()->billingMdm()->attestation()->statement();
    ASSERT_FALSE(time.isEmpty());
    // The expected sentences come from the parsed document, so the test checks that the screen
    // shows them and not how they are worded.
    EXPECT_EQ(text(QStringLiteral("draftTimeStatementText")), time);
    EXPECT_EQ(text(QStringLiteral("draftMdmStatementText")), mdm);
    EXPECT_EQ(text(QStringLiteral("draftMdmCode")), QStringLiteral("E/M code: 99214"));
    EXPECT_EQ(text(QStringLiteral("history-conflict-warning")),
              QStringLiteral("Some saved history contains differing information. Review the generated note "
                             "against the source history before signing."));
}

TEST_F(DraftScreen, ReferencePanelsStandBesideTheNoteFrom1180PixelsOn)
{
    QQmlComponent panels(&screen.engine);
    panels.setData("import QtQuick\nRectangle { objectName: \"testPanels\"; implicitHeight: 200; color: "
                   "\"transparent\" }",
                   QUrl());
    QQmlComponent coding(&screen.engine);
    coding.setData("import QtQuick\nRectangle { objectName: \"testCoding\"; implicitHeight: 120; color: "
                   "\"transparent\" }",
                   QUrl());
    const std::unique_ptr<QObject> panelsItem(panels.create());
    const std::unique_ptr<QObject> codingItem(coding.create());
    // Wider than the threshold, so the width set on the page below decides the layout.
    screen.window.resize(1300, 1400);
    open(kDraft, {{QStringLiteral("referencePanels"), QVariant::fromValue(panelsItem.get())},
                  {QStringLiteral("codingSection"), QVariant::fromValue(codingItem.get())}});
    // Climbs from the panels through their visual parents. Being found is not enough, as the
    // panels exist in both layouts and only move between them.
    const auto besideTheNote = [this] {
        const QObject *beside = find(QStringLiteral("referencePanelsBeside"));
        for (QQuickItem *item = qobject_cast<QQuickItem *>(find(QStringLiteral("testPanels"))); item;
             item = item->parentItem()) {
            if (item == beside)
                return true;
        }
        return false;
    };
    // One pixel below the threshold, on it, and below again, so the panels must move in and also
    // return to their place under the note.
    for (const int width : {1179, 1180, 1179}) {
        SCOPED_TRACE(width);
        screen.root->setWidth(width);
        screen.draw();
        ASSERT_NE(find(QStringLiteral("testPanels")), nullptr);
        EXPECT_EQ(besideTheNote(), width >= 1180);
        EXPECT_EQ(shown(QStringLiteral("referencePanelsBeside")), width >= 1180);
        if (width < 1180) {
            auto *panelItem = qobject_cast<QQuickItem *>(find(QStringLiteral("testPanels")));
            auto *codingItem = qobject_cast<QQuickItem *>(find(QStringLiteral("testCoding")));
            // Scene coordinates make the two items comparable although they may have different
            // parents.
            EXPECT_GT(panelItem->mapToScene({}).y(), codingItem->mapToScene({}).y())
                << "the panels follow the coding section";
        }
    }
}

} // namespace
} // namespace np::test
