// The clinical exchange panel drawn offscreen over a signed note's draft
// controller, against the stateful workspace contract through the session
// gateway, on the manual clock: what each document's state shows, what the
// buttons do, and the panel in the draft screen's exports card.

#include "tests/workspace/exchange_fixture.h"

#include "app/ui/app_navigator.h"
#include "app/workspace/draft_workspace_host.h"
#include "app/workspace/draft_workspace_screen_model.h"
#include "app/workspace/exchange_panel_model.h"
#include "foundation/one_shot.h"
#include "foundation/spawn.h"
#include "tests/support/find_named.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// In a static build these macros reference the plugins so that the linker keeps them and their QML
// types can be found. They have to stay at global scope, since inside a namespace they would name
// a different symbol.
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)

namespace np::test {
namespace {

// The page around the screen: its exchange previews stay open until the
// test closes them.
class PreviewHost : public QObject, public DraftWorkspaceHost {
public:
    QCoro::Task<void> reviewAndSign(CanonicalDraftWorkspace) override { co_return; }
    QVariant leaveResult() override { return {}; }
    void resumePendingSignature() override {}
    bool offersPreview() const override { return true; }
    bool offersExchangePreview() const override { return exchangePreviews; }
    // Records the request before suspending, so a test can inspect it as soon as the click
    // returns, and then stays pending until closePreview.
    QCoro::Task<void> preview(CanonicalDraftWorkspace document, CanonicalExportFormat format,
                              std::optional<CanonicalExchangeArtifact> artifact) override
    {
        opened.append({document.noteId(), format, artifact});
        // The coroutine waits on its own copy because closePreview replaces the member right after
        // completing it. This relies on copies of a OneShot sharing their completion.
        const OneShot closing = closed;
        co_await closing.wait();
    }
    void closePreview()
    {
        closed.complete();
        // The next preview needs a shot that has not been completed yet, or it would not stay
        // open.
        closed = OneShot();
    }

    struct Opened {
        QString noteId;
        CanonicalExportFormat format;
        std::optional<CanonicalExchangeArtifact> artifact;
    };
    QList<Opened> opened;
    OneShot closed;
    bool exchangePreviews = true;
};

// Runs the panel's QML against the draft controller of the base fixture, with a host whose
// previews the test controls. Tests reach the panel by item name through the helpers below, or
// through the view model that the QML exposes.
class ExchangePanel : public ExchangeTest {
public:
    void TearDown() override
    {
        // The global key is cleared before the navigator goes, so it does not point at a destroyed
        // object. Only the draft screen test creates a navigator, and doing this here also covers
        // a test that stopped at a failed assertion.
        if (navigator) {
            setAppNavigatorKey(nullptr);
            navigator.reset();
        }
        // Lets a preview that is still open finish while the panel exists. The screen is closed
        // next, before the base class disposes the draft controller that the QML holds as a plain
        // pointer.
        host.closePreview();
        screen.close();
        ExchangeTest::TearDown();
    }

    // The panel over the note's loaded draft controller, its first read done.
    CanonicalExchangePanelModel &show(const QString &noteId)
    {
        openDraft(noteId);
        screen.open("CanonicalExchangePanel.qml",
                    {{QStringLiteral("draftController"), QVariant::fromValue<QObject *>(draft.get())},
                     {QStringLiteral("host"), QVariant::fromValue<QObject *>(&host)}});
        // The view model is taken from the loaded QML root, so the tests work with the same object
        // that the buttons are bound to.
        auto *model = qobject_cast<CanonicalExchangePanelModel *>(
            screen.root->property("viewModel").value<QObject *>());
        EXPECT_NE(model, nullptr);
        waitForPanel(*model);
        return *model;
    }

    // Waits for the request to end, lets queued work run, and then draws, so that item lookups
    // afterwards see the new state. It must not be called while a read is held or a preview keeps
    // the model busy, because the wait could not succeed.
    void waitForPanel(const CanonicalExchangePanelModel &model)
    {
        EXPECT_TRUE(spinUntil([&model] { return !model.busy(); }));
        settle();
        screen.draw();
    }

    bool shown(const QString &name) const { return screen.shown(name); }
    QString text(const QString &name) const { return screen.text(name); }
    bool enabled(const QString &name) const
    {
        // A control that does not exist counts as disabled. An expectation of false therefore does
        // not prove that the button is there; pair it with shown() where that matters.
        const QQuickItem *control = screen.find(name);
        return control && control->isEnabled();
    }
    void click(const QString &name)
    {
        QQuickItem *control = screen.find(name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        // The signal is invoked directly, without a mouse event, so a hidden or disabled button
        // would react as well. These checks stand in for what real input would enforce. A failed
        // assertion leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(control->isVisible() && control->isEnabled()) << name.toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "clicked"));
    }

    // The navigator is built on this screen's engine. Members are destroyed in reverse order, so
    // the navigator would go before the engine even without the reset in TearDown.
    WorkspaceScreen screen;
    PreviewHost host;
    std::unique_ptr<AppNavigator> navigator;
};

TEST_F(ExchangePanel, ReadyDocumentsOfferTheirPreviews)
{
    show(kSigned);

    EXPECT_TRUE(shown(QStringLiteral("exchangeHeading")));
    EXPECT_EQ(text(QStringLiteral("exchangeHeading")), QStringLiteral("Clinical exchange"));
    EXPECT_FALSE(shown(QStringLiteral("exchangeNotCurrent")));
    EXPECT_FALSE(shown(QStringLiteral("exchangeProgress")));
    // Item names end in the format, as in "exchangePreview-ccda", so one loop can check both
    // channels.
    for (const char *format : {"fhir", "ccda"}) {
        const QString preview = QStringLiteral("exchangePreview-") + QLatin1String(format);
        EXPECT_TRUE(shown(preview) && enabled(preview)) << format;
        EXPECT_FALSE(shown(QStringLiteral("exchangeRetry-") + QLatin1String(format)));
    }
    EXPECT_EQ(text(QStringLiteral("exchangePreview-fhir")), QStringLiteral("Preview FHIR document"));
    EXPECT_EQ(text(QStringLiteral("exchangePreview-ccda")), QStringLiteral("Preview C-CDA document"));
    EXPECT_EQ(screen.find(QStringLiteral("exchangePreview-fhirIcon"))->property("name").toString(),
              QStringLiteral("description"));
    EXPECT_FALSE(shown(QStringLiteral("exchangeCheckStatus"))) << "nothing left to check";
    EXPECT_FALSE(shown(QStringLiteral("exchangeMessage")));
    screen.keepInFourThemes(QStringLiteral("exchange-panel-ready"));
}

// What one channel shows in a state the contract can be brought to.
struct ChannelCase {
    const char *name;
    // Runs before the panel is opened, so the panel's first read already meets the arranged state.
    std::function<QString(ExchangePanel &)> arrange; // the note to show
    const char *format;
    const char *line;
    const char *retryText; // empty: no retry button
    bool checkStatus;
};

TEST_F(ExchangePanel, EachStateShowsItsLineAndButtons)
{
    const ChannelCase cases[] = {
        {"preparing",
         [](ExchangePanel &test) {
             // The preparation is held, so the document cannot become ready while the line and the
             // buttons are being checked.
             test.signFresh();
             return kFresh;
         },
         "fhir", "Preparing FHIR document… Your signature is saved.", "", true},
        {"interrupted",
         [](ExchangePanel &test) {
             test.contract->failNextExchange(kSigned, QStringLiteral("ccda"));
             // The failure is armed before the release, because it applies to the next
             // preparation. In the other order the release could pass without it.
             test.contract->releaseExchange(kSigned);
             return kSigned;
         },
         "ccda", "C-CDA preparation was interrupted. Your signed note is saved.", "Retry C-CDA preparation",
         false},
        {"unavailable", [](ExchangePanel &) { return kCcdaUnsupported; }, "ccda",
         "C-CDA unavailable: C-CDA is not supported for this document profile.", "", false},
    };
    // All cases run in one fixture and one test body, so each pass has to undo its own screen and
    // draft before the next note is opened.
    for (const ChannelCase &entry : cases) {
        SCOPED_TRACE(entry.name);
        const QString format = QLatin1String(entry.format);
        show(entry.arrange(*this));

        // The expected lines are UTF-8 and may contain an ellipsis, which takes three bytes.
        // Reading them as Latin-1 would turn it into three characters and the comparison would
        // fail.
        EXPECT_EQ(text(QStringLiteral("exchangeText-") + format), QString::fromUtf8(entry.line));
        EXPECT_FALSE(shown(QStringLiteral("exchangePreview-") + format));
        const QString retry = QStringLiteral("exchangeRetry-") + format;
        // The first character decides: an empty retryText starts with the terminator, so
        // "preparing" and "unavailable" expect no retry button and "interrupted" expects one.
        EXPECT_EQ(shown(retry), *entry.retryText != '\0');
        if (*entry.retryText != '\0') {
            EXPECT_EQ(text(retry), QString::fromUtf8(entry.retryText));
            EXPECT_TRUE(enabled(retry));
        }
        EXPECT_EQ(shown(QStringLiteral("exchangeCheckStatus")), entry.checkStatus);
        if (entry.checkStatus) {
            EXPECT_TRUE(enabled(QStringLiteral("exchangeCheckStatus")));
        }
        screen.keepInFourThemes(QStringLiteral("exchange-panel-") + QLatin1String(entry.name));
        // The screen goes first because its QML still points at the draft controller that is
        // disposed below.
        screen.close();
        exchange.reset();
        draft->dispose();
        draft.reset();
    }
}

TEST_F(ExchangePanel, RetryQueuesThePreparationAndReadsAgain)
{
    contract->failNextExchange(kSigned, QStringLiteral("ccda"));
    contract->releaseExchange(kSigned);
    CanonicalExchangePanelModel &model = show(kSigned);
    ASSERT_TRUE(shown(QStringLiteral("exchangeRetry-ccda")));

    click(QStringLiteral("exchangeRetry-ccda"));
    // Looked at before the event loop runs again, while the retry is still under way. After
    // waitForPanel the request would be over and the moment missed.
    EXPECT_FALSE(enabled(QStringLiteral("exchangePreview-fhir"))) << "one request at a time";
    waitForPanel(model);

    EXPECT_EQ(text(QStringLiteral("exchangeText-ccda")),
              QStringLiteral("Preparing C-CDA document… Your signature is saved."));
    EXPECT_FALSE(shown(QStringLiteral("exchangeRetry-ccda")));
    EXPECT_TRUE(shown(QStringLiteral("exchangeCheckStatus")));
    // Retries have a path of their own, while status reads go to the exchange path without a
    // suffix. The read that follows the retry is therefore not counted, and one click must give
    // exactly one request here.
    EXPECT_EQ(workspaceRequestsTo("POST", exchangePath(kSigned, QStringLiteral("/retry"))).size(), 1);
}

TEST_F(ExchangePanel, WhileAPreviewIsOpenEveryActionWaitsAndClosingItReadsAgain)
{
    // The FHIR document is ready, the C-CDA one still being prepared.
    contract->failNextExchange(kSigned, QStringLiteral("ccda"));
    contract->holdExchange(kSigned);
    CanonicalExchangePanelModel &model = show(kSigned);
    ASSERT_TRUE(shown(QStringLiteral("exchangeCheckStatus")));
    // Opening the panel has already read the status, so the count is kept as a baseline. Nothing
    // here advances the manual clock, so no poll adds to it, and the single extra read at the end
    // belongs to closing the preview.
    const int reads = contract->exchangeReads(kSigned);

    click(QStringLiteral("exchangePreview-fhir"));
    screen.draw();

    EXPECT_TRUE(model.previewing());
    EXPECT_FALSE(enabled(QStringLiteral("exchangePreview-fhir")));
    EXPECT_FALSE(enabled(QStringLiteral("exchangeCheckStatus")));
    ASSERT_EQ(host.opened.size(), 1);
    EXPECT_EQ(host.opened[0].noteId, kSigned);
    EXPECT_EQ(host.opened[0].format, CanonicalExportFormat::fhir);
    ASSERT_TRUE(host.opened[0].artifact.has_value());
    EXPECT_EQ(host.opened[0].artifact, model.controller()->status()->fhir().artifact());
    // These calls go past the disabled buttons straight to the model, which has to refuse them
    // itself while a preview is open.
    model.preview(QStringLiteral("fhir"));
    model.checkStatus();
    EXPECT_EQ(host.opened.size(), 1) << "one preview at a time";

    // Completes the shot that the host's preview waits on, so the model's own call to the host
    // returns and it can go on to read the status.
    host.closePreview();
    waitForPanel(model);

    EXPECT_FALSE(model.previewing());
    EXPECT_TRUE(enabled(QStringLiteral("exchangePreview-fhir")));
    EXPECT_TRUE(enabled(QStringLiteral("exchangeCheckStatus")));
    EXPECT_EQ(contract->exchangeReads(kSigned), reads + 1) << "the status is read again after the preview";
}

TEST_F(ExchangePanel, FailuresAndChecksShowTheirSentences)
{
    // A read in flight before anything is known.
    openDraft(kSigned);
    ContractFault held = ContractFault::hold();
    // Only the first read is held. The later click on "Check status" is answered by the contract
    // as usual, which is how the panel recovers at the end.
    held.times = 1;
    backend.injectFault("POST", exchangePath(kSigned), held);
    // Opened here instead of through show(), which waits for the first read to finish and so could
    // not return while that read is held.
    screen.open("CanonicalExchangePanel.qml",
                {{QStringLiteral("draftController"), QVariant::fromValue<QObject *>(draft.get())},
                 {QStringLiteral("host"), QVariant::fromValue<QObject *>(&host)}});
    auto *model =
        qobject_cast<CanonicalExchangePanelModel *>(screen.root->property("viewModel").value<QObject *>());
    ASSERT_NE(model, nullptr);
    // The request has to have reached the backend before the progress items are checked and before
    // there is anything to release.
    ASSERT_TRUE(backend.waitForHeld(1));
    screen.draw();
    EXPECT_TRUE(shown(QStringLiteral("exchangeProgress")));
    EXPECT_EQ(text(QStringLiteral("exchangeChecking")), QStringLiteral("Checking exchange files…"));
    EXPECT_FALSE(enabled(QStringLiteral("exchangeCheckStatus")));

    // A refused read: the sentence, no channels and "Check status", no polling.
    backend.releaseHeld(workspace_detail::exportFailure(422, "CANONICAL_EXPORT_RESPONSE_INVALID", "Bad"));
    waitForPanel(*model);
    EXPECT_FALSE(shown(QStringLiteral("exchangeChecking")));
    EXPECT_EQ(text(QStringLiteral("exchangeMessage")),
              QStringLiteral("Exchange availability could not be checked. Your signed note is saved."));
    EXPECT_TRUE(shown(QStringLiteral("exchangeMessage")));
    EXPECT_FALSE(shown(QStringLiteral("exchangeChannel-fhir")));
    EXPECT_TRUE(shown(QStringLiteral("exchangeCheckStatus")));
    // With no poll scheduled, the panel stays in this state until the user asks again, which is
    // why the button has to be visible.
    EXPECT_FALSE(model->controller()->isPollScheduled());
    screen.keepInFourThemes(QStringLiteral("exchange-panel-unchecked"));

    click(QStringLiteral("exchangeCheckStatus"));
    waitForPanel(*model);
    EXPECT_FALSE(shown(QStringLiteral("exchangeMessage")));
    EXPECT_TRUE(shown(QStringLiteral("exchangePreview-fhir")));
}

TEST_F(ExchangePanel, ANoteThatIsNoLongerCurrentShowsOnlyThatSentence)
{
    CanonicalExchangePanelModel &model = show(kSigned);
    ASSERT_TRUE(shown(QStringLiteral("exchangePreview-fhir")));

    draft->invalidateSession();
    screen.draw();

    EXPECT_FALSE(model.current());
    EXPECT_EQ(text(QStringLiteral("exchangeNotCurrent")),
              QStringLiteral("Open the current signed note to check exchange availability."));
    EXPECT_TRUE(shown(QStringLiteral("exchangeNotCurrent")));
    for (const char *hidden : {"exchangeHeading", "exchangeChannel-fhir", "exchangeCheckStatus",
                               "exchangeMessage", "exchangeProgress"})
        EXPECT_FALSE(shown(QLatin1String(hidden))) << hidden;
    screen.keepInFourThemes(QStringLiteral("exchange-panel-not-current"));

    // Another draft controller does not revive it.
    AdoptingDraftController other(gateway, kSigned);
    screen.root->setProperty("draftController", QVariant::fromValue<QObject *>(&other));
    EXPECT_FALSE(model.current());
    EXPECT_TRUE(model.controller()->isInvalidated());
    other.dispose();
}

TEST_F(ExchangePanel, AnotherDraftControllerEndsTheControllerItWasBuiltWith)
{
    CanonicalExchangePanelModel &model = show(kSigned);
    CanonicalNoteExchangeController *built = model.controller();
    ASSERT_TRUE(built && built->isCurrent());

    // Keeps the first controller alive, since openDraft assigns to the draft member and would
    // otherwise destroy the object that the panel still points at.
    std::unique_ptr<AdoptingDraftController> first = std::move(draft);
    openDraft(kSigned);
    screen.root->setProperty("draftController", QVariant::fromValue<QObject *>(draft.get()));

    // Compares the pointers: the panel must keep the controller it built, now invalidated, and not
    // build a second one for the new draft.
    EXPECT_EQ(model.controller(), built) << "ended, not replaced";
    EXPECT_TRUE(built->isInvalidated());
    EXPECT_TRUE(shown(QStringLiteral("exchangeNotCurrent")));
    // The panel is closed before the first draft controller is disposed, because the kept exchange
    // controller was built on it.
    screen.close();
    first->dispose();
}

// The draft screen places the panel in its exports card for a signed note,
// made again for each version, when the page offers exchange previews.
TEST_F(ExchangePanel, TheDraftScreenShowsThePanelBelowTheSignedNotePreview)
{
    navigator = std::make_unique<AppNavigator>(&screen.engine, std::vector<RouteDefinition>{});
    navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                       QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
    setAppNavigatorKey(navigator.get());
    screen.window.resize(900, 1400);
    // Opens a note in the real draft screen and makes that page the screen's root, so the lookups
    // that follow search the page and not a panel opened on its own.
    const auto push = [this](const QString &noteId) {
        openDraft(noteId);
        // The push is started but not awaited. The page is taken from the navigator on the next
        // line, so it has to be in the list by the time spawn returns.
        spawn(navigator->push(
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Workspace/CanonicalDraftWorkspaceScreen.qml")),
            {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(draft.get())},
             {QStringLiteral("host"), QVariant::fromValue<QObject *>(&host)},
             {QStringLiteral("patientName"), QStringLiteral("Ada Lovelace")}}));
        QQuickItem *page = navigator->pageItems().last();
        // No QML container hosts the navigator's pages in this test, so the page is attached to
        // the window and sized by hand; without that it would not be drawn.
        page->setParentItem(screen.window.contentItem());
        page->setSize(screen.window.size());
        screen.root = page;
        settle();
        screen.draw();
    };

    push(kSigned);
    QObject *tile = findNamed(screen.root.data(), QStringLiteral("draftExportsTile"));
    ASSERT_NE(tile, nullptr);
    // Searched from the tile and not from the page, so finding the panel also proves that it sits
    // inside the exports card.
    auto *panel = qobject_cast<QQuickItem *>(findNamed(tile, QStringLiteral("exchangePanel")));
    ASSERT_NE(panel, nullptr);
    auto *model =
        qobject_cast<CanonicalExchangePanelModel *>(panel->property("viewModel").value<QObject *>());
    ASSERT_NE(model, nullptr);
    waitForPanel(*model);
    EXPECT_TRUE(shown(QStringLiteral("exchangePreview-fhir")));
    // The two items may have different parents, so their positions are compared in scene
    // coordinates, where a larger y lies further down.
    EXPECT_GT(panel->mapToScene({0, 0}).y(),
              screen.find(QStringLiteral("draftPreview"))->mapToScene({0, 0}).y());
    auto *screenModel = qobject_cast<CanonicalDraftWorkspaceScreenModel *>(
        findNamed(screen.root.data(), QStringLiteral("draftWorkspaceViewModel")));
    ASSERT_NE(screenModel, nullptr);
    const CanonicalDraftWorkspace &signedNote = *draft->workspace();
    // The key joins note id, version and revision, so a new version or revision gives a new key,
    // while a plain notification leaves it as it was.
    EXPECT_EQ(screenModel->exchangeKey(), QStringLiteral("exchange:cn-signed:%1:%2")
                                              .arg(signedNote.noteVersion())
                                              .arg(signedNote.revisionId()));
    screen.keepInFourThemes(QStringLiteral("exchange-panel-in-screen"));

    // The same version keeps its panel, and the panel its controller, however
    // often the draft notifies.
    CanonicalNoteExchangeController *built = model->controller();
    // Emitted by hand with nothing changed in the draft. The pointer comparisons below would fail
    // if the panel or its controller were built again.
    emit draft->changed();
    screen.draw();
    EXPECT_EQ(findNamed(tile, QStringLiteral("exchangePanel")), panel);
    EXPECT_EQ(model->controller(), built);
    EXPECT_TRUE(built->isCurrent());

    // Without exchange previews from the page, or for a draft, there is none.
    host.exchangePreviews = false;
    // The host's flag is a plain member without a signal, so the screen model's own signal is
    // emitted to have the QML evaluate it again.
    emit screenModel->changed();
    screen.draw();
    EXPECT_EQ(findNamed(screen.root.data(), QStringLiteral("exchangePanel")), nullptr);
    navigator->pop();
    settle();
    // The page is deleted before the draft controller it was given is disposed, and before the
    // next push replaces that controller.
    delete screen.root.data();
    draft->dispose();

    // Previews are offered again, so the missing panel below is due to the note. Since signFresh
    // was not called, this one is still an unsigned draft.
    host.exchangePreviews = true;
    push(kFresh);
    EXPECT_FALSE(qobject_cast<CanonicalDraftWorkspaceScreenModel *>(
                     findNamed(screen.root.data(), QStringLiteral("draftWorkspaceViewModel")))
                     ->showsExchange());
    EXPECT_EQ(findNamed(screen.root.data(), QStringLiteral("exchangePanel")), nullptr);
    navigator->pop();
    settle();
    delete screen.root.data();
}

} // namespace
} // namespace np::test
