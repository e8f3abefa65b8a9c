// The legal consent and acceptance-required screens as a person meets them:
// the real pages on the real navigator, offscreen, with a signed-in session
// of the sign-in contract and the legal contract on loopback.

#include "app/account/user_profile_notifier.h"
#include "app/legal/bundled_asset_loader.h"
#include "app/signin/legal_registration_consent_route_arguments.h"
#include "app/signin/legal_registration_consent_view_model.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/signin/recording_diagnostics.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/legal_contract.h"

#include <QAccessible>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

// The QML modules are linked in as static plugins. Naming each one here makes the linker keep it,
// and without that the engine would not find the module's types.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_SignInPlugin)

namespace np::test {
namespace {

// Both are QString copies of route names, compared with what the navigator reports and used to
// choose how a screen is opened.
const QString kConsentRoute = QStringLiteral("/legal-consent");
const QString kRequiredRoute = QStringLiteral("/legal-acceptance-required");

// Leaves the page unset. The login, home and settings routes stay this way, while the two legal
// routes get their page filled in afterwards.
RouteDefinition standIn(QLatin1String name)
{
    RouteDefinition route;
    route.name = QString(name);
    route.pageName = route.name;
    route.title = route.name;
    return route;
}

// The two legal routes with their pages, and stand-ins for where they lead.
std::vector<RouteDefinition> legalRoutes()
{
    RouteDefinition required = standIn(route::legalAcceptanceRequired);
    required.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/LegalAcceptanceRequiredScreen.qml"));
    RouteDefinition consent = standIn(route::legalConsent);
    consent.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/LegalRegistrationConsentScreen.qml"));
    // Turns what a caller passes with the push into initial properties of the page. Without
    // arguments the map stays empty and the screen keeps its own defaults, under which it does not
    // return a result.
    consent.arguments = [](const QVariant &arguments) {
        QVariantMap properties;
        // The type has to be checked, because value() on a variant of another type yields a
        // default-constructed object. Such an object is what the waiting caller's test passes to
        // get a result back, so an ordinary push would then be treated as one that waits.
        if (arguments.metaType() == QMetaType::fromType<LegalRegistrationConsentRouteArguments>())
            properties.insert(QStringLiteral("returnsResult"),
                              arguments.value<LegalRegistrationConsentRouteArguments>().returnsResult);
        return properties;
    };
    return {standIn(route::login), standIn(route::home), standIn(route::settings), required, consent};
}

// Puts the legal routes on a navigator for a signed-in user, with no window. Helpers find items by
// object name on the top page and emit their signals directly, so a form can be filled in and
// submitted without anything being drawn.
class LegalScreensTest : public SessionManagerTest {
public:
    std::vector<ProviderOverride> appOverrides() override
    {
        // The base fixture's overrides are kept and the recorder added to them; returning a fresh
        // list would lose what the session tests rely on.
        std::vector<ProviderOverride> overrides = SessionManagerTest::appOverrides();
        diagnostics = std::make_shared<RecordingDiagnostics>();
        overrides.push_back(signInDiagnosticsProvider.overrideWithValue(diagnostics));
        return overrides;
    }

    void SetUp() override
    {
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        // The documents come from this directory through a cache. The cache is emptied too, so
        // that documents loaded under another directory are not served here.
        AppConfig::setDataDir(QStringLiteral(NP_TEST_DATA_DIR));
        BundledAssetLoader::clearCache();
        legal = installLegalContract(backend);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The pages reach the application's state through their engine, so the container is
        // attached before a legal page is created.
        setQmlProviderContainer(engine, container);
        navigator = std::make_unique<AppNavigator>(&engine, legalRoutes());
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("StartupAuthGate"),
                           {{QStringLiteral("pageName"), QStringLiteral("StartupAuthGate")}});
        setAppNavigatorKey(navigator.get());
        signIn();
        // Taken from the token of the session just opened, so it has to follow signIn(). Tests use
        // it to ask the legal contract whether this account is covered.
        account = LegalContract::accountOf(AuthService::accessToken().value_or(SecretText()).reveal());
    }

    void TearDown() override
    {
        // After a skip none of this was built, but the base teardown and the resets below still
        // run.
        if (signedOutAppIsSetUp()) {
            setAppNavigatorKey(nullptr);
            // The navigator and its pages go first, then whatever they left running is settled,
            // and then the container is taken from the engine. The base teardown comes after that,
            // so no page outlives the state it reads.
            navigator.reset();
            settle();
            setQmlProviderContainer(engine, nullptr);
        }
        SessionManagerTest::TearDown();
        // The data directory and the cache are static and outlast the fixture, so they are put
        // back for the next test.
        AppConfig::setDataDir(QString());
        BundledAssetLoader::clearCache();
    }

    QStringList routeNames() const
    {
        // Names run from the bottom of the stack to the top, so the last entry is the page in
        // front.
        QStringList names;
        for (const auto *route : navigator->routes())
            names << route->displayName();
        return names;
    }

    // --- The screen on top --------------------------------------------------------

    void open(const QString &route, const QVariant &arguments = {})
    {
        // A new slot for every push. A route opened earlier still writes into its own slot, so its
        // outcome cannot be mistaken for that of the page opened last.
        m_result = std::make_shared<std::optional<QVariant>>();
        // The task and the slot are passed as parameters because a coroutine keeps its parameters
        // in its frame, whereas captures would vanish with this temporary lambda. The task yields
        // its value when the page is closed with a result, so it is spawned and not waited for.
        spawn([](QCoro::Task<QVariant> task, std::shared_ptr<std::optional<QVariant>> into) -> QCoro::Task<> {
            QVariant value = co_await std::move(task);
            *into = value;
        }(navigator->pushNamed(route, arguments), m_result));
        settle();
        ASSERT_EQ(navigator->currentRouteName(), route);
    }

    // The consent screen, open with its documents loaded.
    void openConsent(const QVariant &arguments = {})
    {
        open(kConsentRoute, arguments);
        // Loading also ends when the documents cannot be found, so this does not promise a usable
        // form; the missing-documents test depends on that.
        ASSERT_TRUE(spinUntil([this] { return !consent()->loading(); }));
    }

    QQuickItem *page() const
    {
        // The last item belongs to the page on top; the result is null while no page item exists.
        return navigator->pageItems().isEmpty() ? nullptr : navigator->pageItems().last();
    }
    QObject *find(const char *name) const { return findNamed(page(), QString::fromLatin1(name)); }
    LegalRegistrationConsentViewModel *consent() const
    {
        // Null unless the consent screen is on top, since the search covers the top page and
        // nothing beneath it.
        return qobject_cast<LegalRegistrationConsentViewModel *>(find("legalConsentViewModel"));
    }

    QString text(const char *name) const
    {
        QObject *item = find(name);
        // A missing item yields a marker with its name, so an expectation of an empty text cannot
        // pass because the item is absent, and a failure says which item was looked for.
        return item ? item->property("text").toString()
                    : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    bool enabled(const char *name) const
    {
        QObject *item = find(name);
        // An item that cannot be found counts as disabled.
        return item && item->property("enabled").toBool();
    }
    // As a person would: only an enabled button can be pressed.
    void click(const char *name)
    {
        QObject *button = find(name);
        ASSERT_NE(button, nullptr) << name;
        // Emitting the signal bypasses the control's own enabled state, so that state has to be
        // asserted first or a disabled button would appear to work.
        ASSERT_TRUE(button->property("enabled").toBool()) << name << " is disabled";
        ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
    }
    void check(const char *name, bool checked)
    {
        QObject *box = find(name);
        ASSERT_NE(box, nullptr) << name;
        // Setting the property from code does not report a user's change, so the signal is emitted
        // as well. The value goes first, as the handler may read it.
        box->setProperty("checked", checked);
        ASSERT_TRUE(QMetaObject::invokeMethod(box, "toggled"));
    }
    void type(const char *name, const QString &value)
    {
        QObject *field = find(name);
        ASSERT_NE(field, nullptr) << name;
        // The same two steps as for a check box: the new text, then the edit signal that marks it
        // as typed by the user.
        field->setProperty("text", value);
        ASSERT_TRUE(QMetaObject::invokeMethod(field, "textEdited"));
    }
    void choose(const char *name, int index)
    {
        QObject *choice = find(name);
        ASSERT_NE(choice, nullptr) << name;
        choice->setProperty("currentIndex", index);
        // The signal carries the chosen index, and the property is set to the same index
        // beforehand so that the two agree.
        ASSERT_TRUE(QMetaObject::invokeMethod(choice, "activated", Q_ARG(int, index)));
    }

    // The spaces around the name are deliberate: the request must carry "Ada Lovelace". The
    // organization is left blank and the authority basis untouched, so tests can check what is
    // sent for both by default.
    void fillValidForm()
    {
        check("agreedCheckBox", true);
        check("authorizedCheckBox", true);
        type("acceptingPartyNameField", QStringLiteral("  Ada Lovelace "));
        type("acceptingPartyTitleField", QStringLiteral("Owner"));
    }

    int acceptanceRequests() const
    {
        // Counted from the backend's request log, which shows whether a second press during a
        // submission sent anything.
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.method == "POST" && request.path == LegalContract::acceptancesPath() ? 1 : 0;
        return count;
    }

    Json lastAcceptanceBody() const
    {
        const auto acceptances = legal->acceptances();
        // Gives a null value when nothing has been recorded yet, and otherwise the request of the
        // latest acceptance.
        return acceptances.isEmpty() ? Json() : acceptances.last().request;
    }

    std::shared_ptr<LegalContract> legal;
    std::shared_ptr<RecordingDiagnostics> diagnostics;
    QString account;
    // The pointer is shared with the coroutine that waits for the page. The optional inside stays
    // empty until that page closes with a value.
    std::shared_ptr<std::optional<QVariant>> m_result;
    // Declared before the navigator, so that it is destroyed after it: the navigator's pages
    // belong to this engine.
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
};

// A legal screen as a person meets it: drawn in a window in the theme's
// Material style, and read from what is on screen.
class ScreenShown : public LegalScreensTest {
public:
    void SetUp() override
    {
        // The application's own theme, with its fonts and the appearance
        // switched by hand; installed before the first page asks for it.
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        LegalScreensTest::SetUp();
        if (IsSkipped())
            return;
        // Confirms that QML code gets the very theme installed above. Otherwise the pages would be
        // painted from one theme and measured against another.
        ASSERT_EQ(engine.singletonInstance<Theme *>(qmlTypeId("NolderParvex.Ui", 1, 0, "Theme")), theme);
        window = std::make_unique<QQuickWindow>();
        theme->applyMaterialStyle(window.get(), &engine);
        // As in the application's window: the pages and the navigator's
        // dialogs share one root item, beside the window's popup layer.
        host = std::make_unique<QQuickItem>();
        host->setParentItem(window->contentItem());
        navigator->setDialogHost(host.get());
    }

    void show(const QString &file, const QVariantMap &properties = {})
    {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/") + file));
        // The fixture owns the screen, since a parent item places it in the scene without taking
        // ownership. It is created outside the navigator, so shown() has to be used to find its
        // items, not find().
        screen.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties)));
        ASSERT_NE(screen, nullptr) << component.errorString().toStdString();
        screen->setParentItem(host.get());
        // Tall enough that a whole form is drawn without scrolling.
        resize(1280, 1600);
        window->show();
    }

    void TearDown() override
    {
        // A skipped setup leaves the navigator null. Otherwise the host is taken from it before
        // the host is destroyed, and then screen, host and window go from the inside out.
        if (navigator)
            navigator->setDialogHost(nullptr);
        screen.reset();
        host.reset();
        window.reset();
        // The theme is not owned here, but the appearance it watches is a member of this fixture,
        // so the link is cut before that member dies.
        if (theme != nullptr)
            theme->setSystemAppearance(nullptr);
        LegalScreensTest::TearDown();
    }

    void resize(int width, int height)
    {
        // The host and the screen are sized by hand along with the window. A screen must already
        // have been shown, because it is resized as well.
        window->resize(width, height);
        host->setSize(window->size());
        screen->setSize(window->size());
    }
    // Layouts settle when a frame is drawn; icons paint in that frame and
    // show from the next.
    QImage draw()
    {
        // The first two grabs are made for their effect and thrown away; the third is the image
        // that tests measure.
        window->grabWindow();
        QCoreApplication::processEvents();
        window->grabWindow();
        QCoreApplication::processEvents();
        return window->grabWindow();
    }
    // As a person types: the input's text changes, then it reports the edit.
    void typeInto(const char *name, const QString &value)
    {
        // Looks in the screen drawn in the window, whereas type() looks on the navigator's top
        // page.
        QQuickItem *field = shown(name);
        ASSERT_NE(field, nullptr) << name;
        field->setProperty("text", value);
        ASSERT_TRUE(QMetaObject::invokeMethod(field, "textEdited"));
    }

    QQuickItem *shown(const char *name, QObject *within = nullptr) const
    {
        // Items repeated on every card share their object names, so a test passes the card as the
        // place to search; without one the whole screen is searched. The result is null if the
        // object found is not a visual item.
        return qobject_cast<QQuickItem *>(
            findNamed(within != nullptr ? within : screen.get(), QString::fromLatin1(name)));
    }
    static QRectF area(const QQuickItem *item)
    {
        // Scene coordinates make items with different parents comparable, and match the positions
        // in an image grabbed from the window.
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    // Pixels inside the item's area that stand out from what lies behind it
    // (the page, unless told): what was actually drawn there.
    int ink(const QImage &image, const QQuickItem *item, QColor page = {}) const
    {
        // An invalid colour means none was given. Items drawn on something other than the page,
        // such as an icon on a filled button, need that colour passed in or their whole background
        // would count.
        if (!page.isValid())
            page = theme->scaffoldBackground();
        // Rounds outwards and then clips, so no pixel outside the image is read. An item 20 wide
        // starting at x 10.4 ends at 30.4 and is scanned from column 10 to column 30, with both
        // ends included.
        const QRect within = area(item).toAlignedRect().intersected(image.rect());
        int count = 0;
        for (int y = within.top(); y <= within.bottom(); ++y) {
            for (int x = within.left(); x <= within.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // The channel that differs most decides. Against a page of 250, 250, 250 a pixel
                // of 180, 240, 250 differs by 70 and counts, while one of 190, 240, 250 differs by
                // 60 and does not, which keeps faint smoothing at edges out of the count.
                const int difference =
                    std::max({std::abs(pixel.red() - page.red()), std::abs(pixel.green() - page.green()),
                              std::abs(pixel.blue() - page.blue())});
                count += difference > 64 ? 1 : 0;
            }
        }
        return count;
    }
    static QString accessibleText(QObject *item, QAccessible::Text which)
    {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
        // An object without an accessible interface gives an empty name, which fails a comparison
        // instead of crashing.
        return face != nullptr ? face->text(which) : QString();
    }
    static bool doAccessibleAction(QObject *item, const QString &action)
    {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
        // False means there was nothing to press. True means the action was requested, not that it
        // had an effect, so callers check the outcome themselves.
        if (face == nullptr || face->actionInterface() == nullptr)
            return false;
        face->actionInterface()->doAction(action);
        return true;
    }
    int openViewers() const
    {
        // Counts dialogs anywhere in the stack, so a document opened twice by one press shows up
        // as 2, where viewerOpen() would look no further than the top one.
        const auto routes = navigator->routes();
        return int(std::count_if(routes.begin(), routes.end(),
                                 [](const Route *route) { return route->isDialog(); }));
    }
    bool viewerOpen() const
    {
        const Route *top = navigator->currentRoute();
        return top != nullptr && top->isDialog();
    }
    void activate()
    {
        // Activation is granted later by the window system, so it is waited for before keys are
        // sent or the focus is examined.
        window->requestActivate();
        ASSERT_TRUE(spinUntil([this] { return window->isActive(); }));
    }

    // Borrowed from Theme::install; the fixture detaches from it and does not delete it.
    Theme *theme = nullptr;
    ManualSystemAppearance appearance;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> host;
    std::unique_ptr<QQuickItem> screen;
};

// The consent screen, built with the route's initial values of a signed-in
// profile, its documents loaded.
class ConsentScreenShown : public ScreenShown {
public:
    void SetUp() override
    {
        ScreenShown::SetUp();
        if (IsSkipped())
            return;
        // The initial values are passed in directly, as no route builds the page here.
        show(QStringLiteral("LegalRegistrationConsentScreen.qml"),
             {{QStringLiteral("initialAcceptingPartyName"), QStringLiteral("Ada Lovelace")},
              {QStringLiteral("initialAcceptingPartyTitle"), QStringLiteral("Clinician")}});
        // The view model is an object inside the screen, found by name. It belongs to the screen,
        // and the pointer is good for as long as the screen exists.
        model = qobject_cast<LegalRegistrationConsentViewModel *>(
            findNamed(screen.get(), QStringLiteral("legalConsentViewModel")));
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(spinUntil([this] { return !model->loading(); }));
        // One full draw settles the layout, so a test can measure positions straight away.
        draw();
    }

    LegalRegistrationConsentViewModel *model = nullptr;
};

// Each card: a document icon, the title over "Version …", an open icon; a
// button to the keyboard and to a screen reader, named after its document.
TEST_F(ConsentScreenShown, DocumentCardsShowTheirIconsAndOpenFromKeyboardAndScreenReader)
{
    const QImage image = draw();
    const QList<LegalDocumentAsset> documents = model->documents();
    // Fixes the card names used below, legalDocumentCard0 to legalDocumentCard3.
    ASSERT_EQ(documents.size(), 4);
    for (int index = 0; index < documents.size(); ++index) {
        SCOPED_TRACE(index);
        QQuickItem *card = shown(QStringLiteral("legalDocumentCard%1").arg(index).toLatin1().constData());
        ASSERT_NE(card, nullptr);
        QQuickItem *icon = shown("legalDocumentIcon", card);
        QQuickItem *title = shown("legalDocumentTitle", card);
        QQuickItem *version = shown("legalDocumentVersion", card);
        QQuickItem *open = shown("legalDocumentOpenIcon", card);
        ASSERT_TRUE(icon && title && version && open);
        EXPECT_EQ(title->property("text").toString(), documents.at(index).title);
        EXPECT_EQ(version->property("text").toString(),
                  QStringLiteral("Version ") + documents.at(index).version);
        for (QQuickItem *drawn : {icon, open}) {
            EXPECT_TRUE(drawn->isVisible());
            EXPECT_GE(drawn->width(), theme->iconSizeSmall());
            // An icon whose image or font is missing still has a size and counts as visible, so
            // the painted pixels are what proves it is there.
            EXPECT_GT(ink(image, drawn), 20) << "an icon that draws nothing";
        }
        EXPECT_LE(area(icon).right(), area(title).left()) << "the document icon leads";
        EXPECT_GE(area(open).left(), area(title).right()) << "the open icon trails";
        EXPECT_LE(area(open).right(), area(card).right());
        // The extra unit allows for rounding where the two lines touch; the same allowance is used
        // for labels above their inputs.
        EXPECT_LE(area(title).bottom(), area(version).top() + 1) << "the version sits under the title";

        EXPECT_TRUE(card->activeFocusOnTab());
        EXPECT_EQ(accessibleText(card, QAccessible::Name), documents.at(index).title);
        EXPECT_EQ(accessibleText(card, QAccessible::Description),
                  QStringLiteral("Version ") + documents.at(index).version);
    }

    // The keyboard: Space on a focused card opens its document, Escape closes it.
    activate();
    // Remembered so that the end of the round trip can be checked: focus has to return to this
    // same card, not merely to some card.
    QQuickItem *first = shown("legalDocumentCard0");
    first->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window.get(), Qt::Key_Space);
    settle();
    ASSERT_TRUE(viewerOpen());
    EXPECT_EQ(navigator->currentRoute()->item()->property("title").toString(),
              LegalRegistrationConsentViewModel::documentDialogTitle(documents.at(0)));
    // The keyboard moves to the close action once the viewer has opened.
    EXPECT_TRUE(spinUntil([this] {
        return window->activeFocusItem() != nullptr
               && window->activeFocusItem()->objectName() == QStringLiteral("eulaCloseButton");
    })) << "the keyboard stayed behind the viewer";
    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([this] { return !viewerOpen(); }));
    EXPECT_TRUE(spinUntil([&] { return window->activeFocusItem() == first; }))
        << "the keyboard did not come back to the card it left";

    // A screen reader presses through the accessibility action, once.
    ASSERT_TRUE(doAccessibleAction(shown("legalDocumentCard3"), QAccessibleActionInterface::pressAction()));
    settle();
    ASSERT_TRUE(viewerOpen());
    // A press handled both by the accessibility action and by the click would leave two viewers
    // open.
    EXPECT_EQ(openViewers(), 1);
    EXPECT_EQ(navigator->currentRoute()->item()->property("title").toString(),
              LegalRegistrationConsentViewModel::documentDialogTitle(documents.at(3)));
}

// The whole form by keyboard in a window of a laptop's height, wide and
// narrow: Tab visits the documents, the confirmations, the choice, the
// inputs and the buttons in reading order, and brings each into view as it
// lands there; Shift+Tab goes back up, and Return opens the document it
// lands on.
TEST_F(ConsentScreenShown, TabWalksTheFormInReadingOrderBringingEachStopIntoView)
{
    // The accept button is a stop only once it can be pressed.
    model->setAgreed(true);
    // With both confirmations set and the name and title pre-filled, the accept button is enabled
    // and so joins the tab order.
    model->setAuthorized(true);
    const QStringList stops{
        QStringLiteral("legalDocumentCard0"),
        QStringLiteral("legalDocumentCard1"),
        QStringLiteral("legalDocumentCard2"),
        QStringLiteral("legalDocumentCard3"),
        QStringLiteral("agreedCheckBox"),
        QStringLiteral("authorizedCheckBox"),
        QStringLiteral("authorityBasisChoice"),
        QStringLiteral("acceptingPartyNameField"),
        QStringLiteral("acceptingPartyTitleField"),
        QStringLiteral("organizationNameField"),
        QStringLiteral("agreeButton"),
        QStringLiteral("backToLoginButton"),
    };
    activate();
    for (const int width : {1280, 400}) {
        SCOPED_TRACE(width);
        resize(width, 720);
        draw();
        // Measured anew for each width, since the scroll area changes with the window.
        const QRectF viewport = area(shown("legalConsentScroll"));
        // Half a unit of tolerance absorbs fractional positions after scrolling.
        const auto inView = [&](const QQuickItem *item) {
            const QRectF at = area(item);
            return at.top() >= viewport.top() - 0.5 && at.bottom() <= viewport.bottom() + 0.5;
        };
        // If the last button were already in view, the checks for scrolling would pass without any
        // scrolling taking place.
        ASSERT_FALSE(inView(shown("backToLoginButton"))) << "the form fits: nothing to scroll";

        shown("legalDocumentCard0")->forceActiveFocus(Qt::TabFocusReason);
        QStringList reached{window->activeFocusItem()->objectName()};
        // The first stop was focused by hand, so eleven Tab presses cover the twelve stops.
        for (int step = 1; step < stops.size(); ++step) {
            QTest::keyClick(window.get(), Qt::Key_Tab);
            QQuickItem *focused = window->activeFocusItem();
            ASSERT_NE(focused, nullptr);
            reached << focused->objectName();
            EXPECT_TRUE(inView(focused)) << focused->objectName().toStdString() << " is out of view";
        }
        // Comparing whole lists shows a skipped, doubled or swapped stop in one message.
        EXPECT_EQ(reached, stops);

        // The focus is on the last stop, index 11; nine steps back lead to index 2, the third
        // document card.
        for (int step = 0; step < 9; ++step)
            QTest::keyClick(window.get(), Qt::Key_Backtab);
        QQuickItem *card = shown("legalDocumentCard2");
        ASSERT_EQ(window->activeFocusItem(), card);
        EXPECT_TRUE(inView(card));
        QTest::keyClick(window.get(), Qt::Key_Return);
        settle();
        ASSERT_TRUE(viewerOpen());
        EXPECT_EQ(navigator->currentRoute()->item()->property("title").toString(),
                  LegalRegistrationConsentViewModel::documentDialogTitle(model->documents().at(2)));
        // Closed before the next width, so that round starts with the form in front again.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        ASSERT_TRUE(spinUntil([this] { return !viewerOpen(); }));
    }
}

// The two confirmations: named by their sentences, and a screen reader's
// toggle sets each once, as a click does.
TEST_F(ConsentScreenShown, ConfirmationsAreNamedAndToggledOnceByTheScreenReader)
{
    // Holds a pointer to the view model's getter, so one loop can check both confirmations.
    struct Case {
        const char *box;
        QString name;
        bool (LegalRegistrationConsentViewModel::*value)() const;
    };
    const Case cases[] = {
        {"agreedCheckBox",
         QStringLiteral("I have read and agree to the Terms of Service (including the Schedule A Business "
                        "Associate Agreement), the Privacy Policy, and the EULA."),
         &LegalRegistrationConsentViewModel::agreed},
        {"authorizedCheckBox",
         QStringLiteral(
             "I am authorized to enter into these agreements \u2014 either as an individual practitioner "
             "who is the Covered Entity for my own practice, or on behalf of the organization I am "
             "registering, which I have authority to bind."),
         &LegalRegistrationConsentViewModel::authorized},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box);
        QQuickItem *box = shown(c.box);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(accessibleText(box, QAccessible::Name), c.name);
        // The box starts unchecked, so the first toggle must give true and the second false. A
        // toggle handled twice would end where it began and fail at the first step.
        for (const bool expected : {true, false}) {
            ASSERT_TRUE(doAccessibleAction(box, QAccessibleActionInterface::toggleAction()));
            settle();
            EXPECT_EQ((model->*c.value)(), expected);
            // The model and the control are checked separately, as either could change without the
            // other.
            EXPECT_EQ(box->property("checked").toBool(), expected);
        }
    }
}

// A pre-filled input keeps its label in view: the label sits above the input,
// is drawn, and names the input for screen readers, whatever the input holds.
TEST_F(ConsentScreenShown, EveryInputKeepsAVisibleLabelThatNamesIt)
{
    struct Case {
        const char *input;
        QString label;
        QString before; // as the screen opens
        QString typed;
    };
    // The organization starts out empty while the other two are pre-filled, so labels are checked
    // over both an empty and a filled input.
    const Case cases[] = {
        {"acceptingPartyName", QStringLiteral("Accepting party name"), QStringLiteral("Ada Lovelace"),
         QStringLiteral("Ada King")},
        {"acceptingPartyTitle", QStringLiteral("Accepting party title"), QStringLiteral("Clinician"),
         QStringLiteral("Owner")},
        {"organizationName", QStringLiteral("Organization name (optional for solo practitioners)"), QString(),
         QStringLiteral("Lovelace Clinic")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        // The object names are put together from the input's name: "organizationName" gives
        // "organizationNameLabel" and "organizationNameField".
        const QByteArray labelName = QByteArray(c.input) + "Label";
        const QByteArray fieldName = QByteArray(c.input) + "Field";
        for (const QString &value : {c.before, c.typed}) {
            SCOPED_TRACE(value.toStdString());
            // The first round looks at the value the screen opened with; the text is changed in
            // the second round alone.
            if (value == c.typed)
                typeInto(fieldName.constData(), value);
            const QImage image = draw();
            QQuickItem *label = shown(labelName.constData());
            QQuickItem *field = shown(fieldName.constData());
            ASSERT_NE(label, nullptr);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->property("text").toString(), value);
            EXPECT_EQ(label->property("text").toString(), c.label);
            EXPECT_TRUE(label->isVisible());
            // Visibility does not prove that anything was painted, so the label's own pixels are
            // counted against the page.
            EXPECT_GT(ink(image, label), 30) << "a label that is not drawn";
            EXPECT_LE(area(label).bottom(), area(field).top() + 1) << "the label sits above its input";
            EXPECT_EQ(accessibleText(field, QAccessible::Name), c.label);
        }
    }
}

// The name and title show what the form holds whenever it changes, as when
// the profile arrives after the screen has opened; what the user types goes
// into the form and stays.
TEST_F(ConsentScreenShown, InputsShowTheFormAsItChangesAndKeepWhatIsTyped)
{
    // Set on the model and not typed, which is how a value from the profile would reach the form.
    model->setAcceptingPartyName(QStringLiteral("Casey Morgan"));
    model->setAcceptingPartyTitle(QStringLiteral("Healthcare Provider"));
    EXPECT_EQ(shown("acceptingPartyNameField")->property("text").toString(), QStringLiteral("Casey Morgan"));
    EXPECT_EQ(shown("acceptingPartyTitleField")->property("text").toString(),
              QStringLiteral("Healthcare Provider"));

    activate();
    shown("acceptingPartyNameField")->forceActiveFocus(Qt::TabFocusReason);
    // Selects the present name, so the first key typed replaces it. Otherwise the new letters
    // would be added to "Casey Morgan".
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    for (const char key : std::string_view("Ada King"))
        QTest::keyClick(window.get(), key);
    EXPECT_EQ(model->acceptingPartyName(), QStringLiteral("Ada King"));
    // Other parts of the form change after the typing. The typed name must survive that, while the
    // title, which was not typed, follows the model.
    model->setAcceptingPartyTitle(QStringLiteral("Owner"));
    model->setAgreed(true);
    EXPECT_EQ(shown("acceptingPartyTitleField")->property("text").toString(), QStringLiteral("Owner"));
    EXPECT_EQ(shown("acceptingPartyNameField")->property("text").toString(), QStringLiteral("Ada King"));
}

// The authority basis: a heading, then a drop-down with its own visible
// label, named by it, whose choice follows the keyboard.
TEST_F(ConsentScreenShown, AuthorityBasisChoiceIsLabelledAndFollowsTheKeyboard)
{
    const QImage image = draw();
    QQuickItem *heading = shown("authorityBasisHeading");
    QQuickItem *label = shown("authorityBasisLabel");
    QQuickItem *choice = shown("authorityBasisChoice");
    ASSERT_TRUE(heading && label && choice);
    EXPECT_EQ(heading->property("text").toString(), QStringLiteral("Authority basis"));
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Select authority basis"));
    EXPECT_TRUE(label->isVisible());
    EXPECT_GT(ink(image, label), 30);
    EXPECT_LE(area(heading).bottom(), area(label).top() + 1);
    EXPECT_LE(area(label).bottom(), area(choice).top() + 1);
    EXPECT_EQ(accessibleText(choice, QAccessible::Name), QStringLiteral("Select authority basis"));
    // The first entry is shown before anything is chosen; one press of Down then moves to the
    // second.
    EXPECT_EQ(choice->property("displayText").toString(),
              QStringLiteral("I am the Covered Entity for my own practice."));

    activate();
    choice->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window.get(), Qt::Key_Down);
    settle();
    EXPECT_EQ(choice->property("displayText").toString(),
              QStringLiteral("I am authorized to bind my organization that is the Covered Entity."));
    // The sentence on screen and the value kept in the model are separate, so both are checked.
    // This is the value that a submission later sends.
    EXPECT_EQ(model->authorityBasis(), QStringLiteral("authorized_by_covered_entity"));
}

// Light, dark and both high-contrast themes, on a narrow and a wide window:
// every text stays inside the window and reads at 4.5:1 or better. With
// NP_SCREENSHOT_DIR set, each is also saved there to be looked at (run under
// a real X server for the style's full drawing).
TEST_F(ConsentScreenShown, ReadsInEveryThemeOnNarrowAndWideWindows)
{
    // For names that repeat on every card, the search gives one item, which stands for the others.
    const char *texts[] = {"legalConsentHeading",   "legalConsentIntro",       "legalDocumentsHeading",
                           "legalDocumentTitle",    "legalDocumentVersion",    "authorityBasisHeading",
                           "authorityBasisLabel",   "acceptingPartyNameLabel", "acceptingPartyNameField",
                           "organizationNameLabel", "legalConsentError"};
    for (const ThemeVariant &variant : kFourThemes) {
        // The appearance changes under a screen that is already open, so this also shows that its
        // colours follow the theme without being rebuilt.
        appearance.set(variant.dark, variant.highContrast);
        for (const int width : {360, 400, 1280}) {
            SCOPED_TRACE(std::string(variant.name) + " " + std::to_string(width));
            // Text wraps more in a narrow window and the form grows taller, so the narrow widths
            // get 2400 instead of 1600 to draw it without scrolling.
            resize(width, width < 600 ? 2400 : 1600);
            const QImage image = draw();
            keepScreenshot(image, QStringLiteral("consent-%1-%2").arg(variant.name).arg(width));
            // Read after the switch, because it differs between themes.
            const QColor page = theme->scaffoldBackground();
            for (const char *name : texts) {
                SCOPED_TRACE(name);
                QQuickItem *text = shown(name);
                ASSERT_NE(text, nullptr);
                EXPECT_GE(area(text).left(), 0);
                EXPECT_LE(area(text).right(), width) << "runs out of the window";
                EXPECT_GE(contrastRatio(text->property("color").value<QColor>(), page), kMinimumTextContrast);
            }
            // The texts the controls draw for themselves, on the page or on
            // the choice's own fill, and the choice's edge against the page.
            auto *choiceFace = shown("authorityBasisChoice")->property("background").value<QQuickItem *>();
            ASSERT_NE(choiceFace, nullptr);
            const QColor choiceFill = choiceFace->property("color").value<QColor>();
            for (const char *control : {"agreedCheckBox", "authorizedCheckBox", "authorityBasisChoice"}) {
                SCOPED_TRACE(control);
                auto *content = shown(control)->property("contentItem").value<QQuickItem *>();
                ASSERT_NE(content, nullptr);
                EXPECT_LE(area(content).right(), width) << "runs out of the window";
                // The choice paints its text on its own fill, while the check boxes have theirs
                // directly on the page. Measuring against the wrong one would give a meaningless
                // ratio.
                const QColor behind = std::string_view(control) == "authorityBasisChoice" ? choiceFill : page;
                EXPECT_GE(contrastRatio(content->property("color").value<QColor>(), behind),
                          kMinimumTextContrast);
            }
            const QColor choiceEdge =
                choiceFace->property("border").value<QObject *>()->property("color").value<QColor>();
            // The edge is a shape and not text, so it is held to 3:1 and not to the stricter ratio
            // for text.
            EXPECT_GE(contrastRatio(choiceEdge, page), 3.0) << "the choice does not stand out from the page";
        }
    }
}

// The stop sign: its heading, its text and the gavel beside "Review & Accept",
// whole and readable in every theme, on a narrow and a wide window.
TEST_F(ScreenShown, AcceptanceRequiredScreenReadsInEveryThemeWithItsGavel)
{
    // Created once; the loops below restyle and resize this same screen.
    show(QStringLiteral("LegalAcceptanceRequiredScreen.qml"));
    for (const ThemeVariant &variant : kFourThemes) {
        appearance.set(variant.dark, variant.highContrast);
        for (const int width : {360, 400, 1280}) {
            SCOPED_TRACE(std::string(variant.name) + " " + std::to_string(width));
            resize(width, 800);
            const QImage image = draw();
            keepScreenshot(image, QStringLiteral("acceptance-required-%1-%2").arg(variant.name).arg(width));
            const QColor page = theme->scaffoldBackground();
            for (const char *name : {"legalAcceptanceHeading", "legalAcceptanceText"}) {
                SCOPED_TRACE(name);
                QQuickItem *text = shown(name);
                ASSERT_NE(text, nullptr);
                EXPECT_LE(area(text).right(), width) << "runs out of the window";
                EXPECT_GE(contrastRatio(text->property("color").value<QColor>(), page), kMinimumTextContrast);
            }
            QQuickItem *button = shown("reviewAndAcceptButton");
            QQuickItem *gavel = shown("reviewAndAcceptButtonIcon");
            ASSERT_TRUE(button && gavel);
            const QColor face =
                button->property("background").value<QQuickItem *>()->property("color").value<QColor>();
            // Measured against the button's fill. Against the page colour the fill itself could
            // count as ink, and a missing icon would pass.
            EXPECT_GT(ink(image, gavel, face), 20) << "a gavel that draws nothing";
            EXPECT_TRUE(area(button).contains(area(gavel)));
            const auto *label = button->property("contentItem").value<QQuickItem *>();
            EXPECT_EQ(accessibleText(button, QAccessible::Name), QStringLiteral("Review & Accept"));
            // The icon carries meaning beside the text, so it is held to the ratio for text. A
            // failure prints both colours.
            EXPECT_GE(contrastRatio(gavel->property("color").value<QColor>(), face), kMinimumTextContrast)
                << gavel->property("color").value<QColor>().name(QColor::HexArgb).toStdString() << " on "
                << face.name(QColor::HexArgb).toStdString();
            EXPECT_LE(area(label).right(), width);
        }
    }
}

// The stop sign by keyboard and screen reader: Tab goes from "Review &
// Accept" to "Back to login"; Return, or one press of the screen reader,
// opens the consent screen once.
TEST_F(ScreenShown, AcceptanceRequiredScreenOpensTheConsentScreenOnceByKeyOrScreenReader)
{
    show(QStringLiteral("LegalAcceptanceRequiredScreen.qml"));
    resize(400, 720);
    draw();
    activate();
    // Counts the consent route in the navigator's stack. The screen under test was created outside
    // that stack, so the count starts at zero.
    const auto consentScreens = [this] { return int(routeNames().count(kConsentRoute)); };
    QQuickItem *review = shown("reviewAndAcceptButton");
    review->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window.get(), Qt::Key_Tab);
    EXPECT_EQ(window->activeFocusItem(), shown("backToLoginButton"));
    QTest::keyClick(window.get(), Qt::Key_Backtab);
    ASSERT_EQ(window->activeFocusItem(), review);
    QTest::keyClick(window.get(), Qt::Key_Return);
    settle();
    EXPECT_EQ(consentScreens(), 1);
    // Takes the first consent screen away, so the screen reader's press is counted from zero and
    // not on top of the key's.
    navigator->pop();
    settle();
    ASSERT_EQ(consentScreens(), 0);
    ASSERT_TRUE(doAccessibleAction(review, QAccessibleActionInterface::pressAction()));
    settle();
    EXPECT_EQ(consentScreens(), 1);
}

// The document viewer as every screen opens it, with a document longer than
// any window: a dialog named by the document's title over a page it leaves
// inert; the document as read-only text that a screen reader reads and the
// keyboard and the mouse select, and the keyboard reads through; Escape
// closes it.
class ViewerShown : public ScreenShown {
public:
    void SetUp() override
    {
        // Adds the open viewer to the window: the acceptance-required screen lies behind it, and
        // setup ends once the viewer has the focus and has finished opening.
        ScreenShown::SetUp();
        if (IsSkipped())
            return;
        show(QStringLiteral("LegalAcceptanceRequiredScreen.qml"));
        resize(400, 720);
        // arg() replaces every %1 in the text, so both the heading and its sentence carry the
        // section's number. The first and the last number let a test tell whether the document was
        // cut short.
        for (int section = 1; section <= 60; ++section)
            markdown += QStringLiteral("## Section %1\n\nThe terms of section %1 apply to every use of the "
                                       "product, on every device it runs on.\n\n")
                            .arg(section);
        spawn(navigator->showDialog(
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/EulaViewerDialog.qml")),
            {{QStringLiteral("title"), kTitle}, {QStringLiteral("markdown"), markdown}}));
        activate();
        ASSERT_TRUE(viewerOpen());
        // The route's item is the popup itself, whose contents are not under the screen. The panel
        // is therefore looked up from the popup's content item, and the text from the panel.
        dialog = navigator->currentRoute()->item();
        panel = shown("eulaViewerDialogPanel", dialog->property("contentItem").value<QObject *>());
        text = shown("eulaText", panel);
        ASSERT_TRUE(panel && text);
        // The focus moves some time after the dialog opens, and keys sent earlier would go to the
        // page behind.
        ASSERT_TRUE(spinUntil([this] {
            return window->activeFocusItem() == shown("eulaCloseButton", panel);
        })) << "the keyboard did not move to the viewer";
        // Drawn once it has faded in.
        ASSERT_TRUE(spinUntil([this] { return dialog->property("opened").toBool(); }));
    }

    const QString kTitle = QStringLiteral("End User License Agreement (EULA)");
    QString markdown;
    // This pointer and the two below are borrowed from the open dialog, so a test should not use
    // them once it has closed the viewer.
    QObject *dialog = nullptr;
    QQuickItem *panel = nullptr;
    QQuickItem *text = nullptr;
};

TEST_F(ViewerShown, IsANamedDialogWhoseTextIsReadSelectedAndScrolled)
{
    QAccessibleInterface *dialogFace = QAccessible::queryAccessibleInterface(panel);
    ASSERT_NE(dialogFace, nullptr);
    EXPECT_EQ(dialogFace->role(), QAccessible::Dialog);
    EXPECT_EQ(dialogFace->text(QAccessible::Name), kTitle);
    EXPECT_FALSE(shown("reviewAndAcceptButton")->isEnabled()) << "the page behind still answers";

    // Read as text, not as markup, and not as a field to type in.
    QAccessibleInterface *textFace = QAccessible::queryAccessibleInterface(text);
    ASSERT_NE(textFace, nullptr);
    // Either plain text or a read-only text field will do. An editable field would tell the user
    // that typing is possible.
    EXPECT_TRUE(textFace->role() == QAccessible::StaticText
                || (textFace->role() == QAccessible::EditableText && textFace->state().readOnly))
        << textFace->role();
    ASSERT_NE(textFace->textInterface(), nullptr);
    // Asks for the full range of characters, so the checks below cover the whole document and not
    // just what is in view.
    const QString read = textFace->textInterface()->text(0, textFace->textInterface()->characterCount());
    EXPECT_TRUE(read.startsWith(QStringLiteral("Section 1"))) << read.left(40).toStdString();
    EXPECT_TRUE(read.contains(QStringLiteral("Section 60"))) << "the document is cut short";
    // The source headings begin with "##". Their absence here, with the text starting at "Section
    // 1", shows that the markup has been rendered and not read out.
    EXPECT_FALSE(read.contains(u'#'));

    // The keyboard reaches the text, reads down to its end and back, and
    // selects it.
    QTest::keyClick(window.get(), Qt::Key_Tab);
    ASSERT_EQ(window->activeFocusItem(), text);
    auto *view =
        dialog->property("bodyScrollView").value<QQuickItem *>()->property("flickable").value<QQuickItem *>();
    ASSERT_NE(view, nullptr);
    // Guards the scrolling checks below, which would say nothing about a document that fits.
    ASSERT_GT(view->property("contentHeight").toReal(), view->height()) << "not long enough to scroll";
    EXPECT_EQ(view->property("contentY").toReal(), 0);
    QTest::keyClick(window.get(), Qt::Key_PageDown);
    const qreal afterPage = view->property("contentY").toReal();
    // Half the height of the view is the least that counts as a page; the exact step is left to
    // the control.
    EXPECT_GT(afterPage, view->height() / 2) << "a page down did not move the view";
    QTest::keyClick(window.get(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_GT(view->property("contentY").toReal(), afterPage);
    // At the very end, the offset plus the height of the view equals the height of the content.
    // With content of 5000 and a view of 500 the offset would be 4500.
    EXPECT_NEAR(view->property("contentY").toReal() + view->height(),
                view->property("contentHeight").toReal(), 1)
        << "the end of the document is out of view";
    QTest::keyClick(window.get(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(view->property("contentY").toReal(), 0);
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(text->property("selectedText").toString().startsWith(QStringLiteral("Section 1")));
    EXPECT_TRUE(text->property("selectedText").toString().contains(QStringLiteral("Section 60")));

    // And the mouse selects by dragging across the first heading.
    QTest::keyClick(window.get(), Qt::Key_Home, Qt::ControlModifier);
    // After Ctrl+Home the cursor stands before the first letter, so its rectangle gives a point on
    // the first heading wherever the layout has placed it.
    const QPointF heading = text->mapToScene(text->property("cursorRectangle").toRectF().center());
    QTest::mousePress(window.get(), Qt::LeftButton, {}, heading.toPoint());
    QTest::mouseMove(window.get(), (heading + QPointF(60, 0)).toPoint());
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, (heading + QPointF(60, 0)).toPoint());
    // Reads backwards on purpose: the selection must be a beginning of "Section 1", such as
    // "Sect", because how many letters 60 units cover depends on the font. An empty selection
    // would pass as well, which the next check rules out.
    EXPECT_TRUE(QStringLiteral("Section 1").startsWith(text->property("selectedText").toString()))
        << text->property("selectedText").toString().toStdString();
    EXPECT_FALSE(text->property("selectedText").toString().isEmpty());

    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([this] { return !viewerOpen(); }));
    // The page behind was disabled by the dialog and must answer again once it has closed.
    EXPECT_TRUE(spinUntil([this] { return shown("reviewAndAcceptButton")->isEnabled(); }));
}

// In every theme, on a narrow and a wide window: the dialog and its text
// inside the window, the text no wider than a comfortable line, and the
// title and text readable on the dialog.
TEST_F(ViewerShown, FitsTheWindowAndReadsInEveryTheme)
{
    QQuickItem *title = shown("eulaViewerDialogTitle", panel);
    ASSERT_NE(title, nullptr);
    for (const ThemeVariant &variant : kFourThemes) {
        appearance.set(variant.dark, variant.highContrast);
        for (const int width : {400, 1280}) {
            SCOPED_TRACE(std::string(variant.name) + " " + std::to_string(width));
            resize(width, 720);
            const QImage image = draw();
            keepScreenshot(image, QStringLiteral("viewer-%1-%2").arg(variant.name).arg(width));
            const QRectF dialogArea = area(panel);
            EXPECT_GE(dialogArea.left(), 0);
            EXPECT_LE(dialogArea.right(), width);
            EXPECT_GE(dialogArea.top(), 0);
            EXPECT_LE(dialogArea.bottom(), 720);
            EXPECT_GE(area(text).left(), dialogArea.left());
            EXPECT_LE(area(text).right(), dialogArea.right()) << "the text runs out of the dialog";
            // In the window 1280 wide there is room for longer lines, so this is where the limit
            // on line length has an effect.
            EXPECT_LE(text->width(), 720);
            for (QQuickItem *shownText : {title, text}) {
                // Compared with the surface colour the dialog is painted in, not with the page
                // colour used for the screens.
                EXPECT_GE(contrastRatio(shownText->property("color").value<QColor>(), theme->surface()),
                          kMinimumTextContrast);
            }
        }
    }
}

TEST_F(LegalScreensTest, ConsentScreenListsTheCarriedDocumentsAndOpensEachInTheViewer)
{
    openConsent();
    EXPECT_EQ(text("legalConsentHeading"), QStringLiteral("Create your Nolder Parvex account"));
    const auto carried = LegalContract::carriedDocuments();
    ASSERT_EQ(consent()->documents().size(), carried.size());
    // Compares the order as well as the content, since the cards are numbered by position in this
    // list.
    for (int i = 0; i < carried.size(); ++i)
        EXPECT_EQ(consent()->documents().at(i).slug, carried.at(i).slug);
    EXPECT_EQ(text("legalConsentError"), QString());
    EXPECT_EQ(text("agreeButton"), QStringLiteral("I Agree & Create Account"));
    EXPECT_FALSE(enabled("agreeButton"));

    // The viewer is a popup: it needs a window to open in.
    QQuickWindow window;
    navigator->setDialogHost(window.contentItem());
    const LegalDocumentAsset first = consent()->documents().first();
    QObject *card = find("legalDocumentCard0");
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(card, "clicked"));
    settle();
    const Route *top = navigator->currentRoute();
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(top->isDialog());
    QObject *dialog = top->item();
    // The version is added in brackets: a document "Terms" of version 2 would read "Terms (v2)".
    EXPECT_EQ(dialog->property("title").toString(),
              first.title + QStringLiteral(" (v") + first.version + u')');
    QObject *body = findNamed(dialog->property("contentItem").value<QObject *>(), QStringLiteral("eulaText"));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->property("textFormat").toInt(), 3); // TextEdit.MarkdownText
    // The dialog has to receive the document's source unchanged; the rendering is left to the text
    // item.
    EXPECT_EQ(dialog->property("markdown").toString(), first.markdown);
    EXPECT_FALSE(body->property("text").toString().isEmpty());
    EXPECT_TRUE(body->property("readOnly").toBool());
    EXPECT_TRUE(body->property("selectByMouse").toBool());

    QObject *close =
        findNamed(dialog->property("contentItem").value<QObject *>(), QStringLiteral("eulaCloseButton"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->property("text").toString(), QStringLiteral("Close"));
    ASSERT_TRUE(QMetaObject::invokeMethod(close, "clicked"));
    settle();
    EXPECT_EQ(navigator->currentRouteName(), kConsentRoute);
    // The window is local to this test, so the navigator has to let go of its content item before
    // it is destroyed.
    navigator->setDialogHost(nullptr);
}

TEST_F(LegalScreensTest, AcceptButtonFollowsEveryInputAsItChanges)
{
    openConsent();
    // With both boxes and the title in place, the name is the one thing still open, so each change
    // of the button below can be put down to the latest input.
    check("agreedCheckBox", true);
    check("authorizedCheckBox", true);
    type("acceptingPartyTitleField", QStringLiteral("Owner"));
    // Whatever name the profile filled in is taken away.
    type("acceptingPartyNameField", QString());
    EXPECT_FALSE(enabled("agreeButton")) << "no name yet";
    type("acceptingPartyNameField", QStringLiteral("Ada"));
    EXPECT_TRUE(enabled("agreeButton"));
    // Spaces alone count as no name, so the button has to go back to disabled and not merely wait
    // for a first letter.
    type("acceptingPartyNameField", QStringLiteral("   "));
    EXPECT_FALSE(enabled("agreeButton")) << "a blank name";
    type("acceptingPartyNameField", QStringLiteral("Ada"));
    EXPECT_TRUE(enabled("agreeButton"));
    check("authorizedCheckBox", false);
    EXPECT_FALSE(enabled("agreeButton"));
    check("authorizedCheckBox", true);
    type("organizationNameField", QString());
    // Changing the basis and emptying the organization leave the button enabled, although the
    // second basis speaks of an organization.
    choose("authorityBasisChoice", 1);
    EXPECT_TRUE(enabled("agreeButton")) << "organization and basis never block";
}

TEST_F(LegalScreensTest, InitialValuesArriveTrimmedAndAPrefilledFormNeedsOnlyTheCheckboxes)
{
    QQmlComponent component(
        &engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/LegalRegistrationConsentScreen.qml")));
    // The screen is made straight from its component, without a route, so the values arrive as
    // properties and no route arguments are involved.
    std::unique_ptr<QObject> screen(component.createWithInitialProperties(
        {{QStringLiteral("initialAcceptingPartyName"), QStringLiteral("  Ada Lovelace ")},
         {QStringLiteral("initialAcceptingPartyTitle"), QStringLiteral(" Clinician\t")}}));
    ASSERT_NE(screen, nullptr) << component.errorString().toStdString();
    auto *model = qobject_cast<LegalRegistrationConsentViewModel *>(
        findNamed(screen.get(), QStringLiteral("legalConsentViewModel")));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(spinUntil([model] { return !model->loading(); }));
    auto field = [&](const char *name) {
        return findNamed(screen.get(), QString::fromLatin1(name))->property("text").toString();
    };
    EXPECT_EQ(field("acceptingPartyNameField"), QStringLiteral("Ada Lovelace"));
    // The source value ends in a tab and starts with a space, so other white space is trimmed as
    // well.
    EXPECT_EQ(field("acceptingPartyTitleField"), QStringLiteral("Clinician"));
    EXPECT_EQ(field("organizationNameField"), QString());
    EXPECT_FALSE(model->returnsResult());
    model->setAgreed(true);
    model->setAuthorized(true);
    EXPECT_TRUE(model->canSubmit());
    // Taking the name away shows that a pre-filled value is checked like a typed one and is not
    // accepted just for having been supplied.
    model->setAcceptingPartyName(QString());
    EXPECT_FALSE(model->canSubmit());
}

// The screen often opens straight after sign-in, before the profile has
// arrived: the name and title fill in when it does, except a field the user
// has typed in (cleared included).
TEST_F(LegalScreensTest, NameAndTitleFillInAsTheProfileArrivesExceptWhereTyped)
{
    const QString profileName = QStringLiteral("Casey Morgan");
    const QString profileTitle = QStringLiteral("Physician");
    // The name comes with spaces around it and the title is derived from the role: "  Casey Morgan
    // " has to appear as "Casey Morgan", and "physician" as "Physician".
    backend.route("GET", CognitoAuthContract::basePath() + QStringLiteral("/validate"),
                  [](const ContractRequest &) {
                      return ContractReply::json(
                          200, {{"valid", true},
                                {"user", {{"id", "demo-clinician"}, {"name", "  Casey Morgan "}}},
                                {"roles", {"physician"}}});
                  });
    const struct {
        const char *name;
        const char *typedField; // none: nothing typed
        QString typed;
        QString expectedName;
        QString expectedTitle;
    } cases[] = {
        {"nothing typed", nullptr, {}, profileName, profileTitle},
        {"name typed", "acceptingPartyNameField", QStringLiteral("Ada Lovelace"),
         QStringLiteral("Ada Lovelace"), profileTitle},
        {"name cleared", "acceptingPartyNameField", QString(), QString(), profileTitle},
        {"title typed", "acceptingPartyTitleField", QStringLiteral("Owner"), profileName,
         QStringLiteral("Owner")},
    };
    // Watched, as the application's home watches it.
    const ProviderSubscription profileWatch = container->watch(userProfileProvider);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Returns to a stack with home alone, so the consent screen of the last case, and its
        // memory of what was typed, is gone.
        spawn(navigator->pushNamedAndRemoveUntil(route::home, AppNavigator::removeAll()));
        // A profile of its own for each case, held on its way.
        backend.injectFault("GET", CognitoAuthContract::basePath() + QStringLiteral("/validate"),
                            ContractFault::hold().once());
        // Drops the profile loaded before. As it is being watched it is fetched again, and that
        // request meets the hold set above.
        container->invalidate(userProfileProvider);
        // The request must be on its way and held before the screen opens; otherwise the profile
        // could arrive first and the empty fields checked below would never be seen.
        ASSERT_TRUE(backend.waitForHeld(1));
        openConsent();
        EXPECT_EQ(text("acceptingPartyNameField"), QString());
        EXPECT_EQ(text("acceptingPartyTitleField"), QString());
        check("agreedCheckBox", true);
        check("authorizedCheckBox", true);
        // A null field name means that nothing is typed. An empty text with a field name is
        // different: the field was cleared, which counts as typing.
        if (c.typedField != nullptr)
            type(c.typedField, c.typed);

        backend.releaseHeld();
        ASSERT_TRUE(spinUntil([this] { return container->read(userProfileProvider)->state().hasData(); }));
        settle();
        EXPECT_EQ(text("acceptingPartyNameField"), c.expectedName);
        EXPECT_EQ(text("acceptingPartyTitleField"), c.expectedTitle);
        EXPECT_EQ(consent()->acceptingPartyName(), c.expectedName);
        EXPECT_EQ(consent()->acceptingPartyTitle(), c.expectedTitle);
        // Both boxes are ticked and each case ends with a title, so the name alone decides. It is
        // empty just where the user cleared it, and there the button stays disabled.
        EXPECT_EQ(enabled("agreeButton"), !c.expectedName.isEmpty());

        // A profile that arrives again (a reload) still leaves typing alone.
        container->read(userProfileProvider)->refresh();
        ASSERT_TRUE(spinUntil([this] { return container->read(userProfileProvider)->state().hasData(); }));
        settle();
        EXPECT_EQ(text("acceptingPartyNameField"), c.expectedName);
        EXPECT_EQ(text("acceptingPartyTitleField"), c.expectedTitle);
    }
}

TEST_F(LegalScreensTest, RecordedAcceptanceConfirmsCoverageAndGoesHome)
{
    openConsent();
    // Noted before submitting, so that the confirmation can be matched to the identity that gave
    // the acceptance.
    const qint64 generation = AuthService::identityGeneration();
    fillValidForm();
    click("agreeButton");
    // Read before the event loop runs again, which shows that the button changes at once and
    // leaves no gap for a second press.
    EXPECT_EQ(text("agreeButton"), QStringLiteral("Submitting..."));
    EXPECT_FALSE(enabled("backToLoginButton"));
    // Calls the model directly, past the disabled button, so the guard tested here is the model's
    // own.
    consent()->submit(); // a second press while one runs
    ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == QStringLiteral("/home"); }));
    settle();

    EXPECT_EQ(acceptanceRequests(), 1);
    const Json body = lastAcceptanceBody();
    EXPECT_EQ(body.value("acceptingPartyName", ""), "Ada Lovelace");
    EXPECT_EQ(body.value("acceptingPartyTitle", ""), "Owner");
    EXPECT_EQ(body.value("authorityBasis", ""), "self_covered_entity");
    // The fallback is the opposite of what is expected, so a missing key fails the check and is
    // not taken for the right answer.
    EXPECT_EQ(body.value("isCoveredEntity", false), true);
    // Looked up first because indexing a constant JSON object with a key it lacks is undefined.
    ASSERT_TRUE(body.contains("organizationName"));
    EXPECT_TRUE(body["organizationName"].is_null()) << "a blank organization is sent as null";
    EXPECT_TRUE(legal->isCovered(account));
    EXPECT_EQ(diagnostics->confirmed, QList<qint64>{generation});
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Legal agreements accepted successfully."));
    // Home is the only route left, so going back cannot return to the finished form.
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/home")});
}

TEST_F(LegalScreensTest, OrganizationBasisIsSentAsNotTheCoveredEntity)
{
    openConsent();
    fillValidForm();
    // The second basis, acting for an organization, must turn isCoveredEntity to false; the
    // organization's name is trimmed on the way like the others.
    choose("authorityBasisChoice", 1);
    type("organizationNameField", QStringLiteral(" Lovelace Clinic "));
    click("agreeButton");
    ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == QStringLiteral("/home"); }));
    settle();
    const Json body = lastAcceptanceBody();
    EXPECT_EQ(body.value("authorityBasis", ""), "authorized_by_covered_entity");
    EXPECT_EQ(body.value("isCoveredEntity", true), false);
    EXPECT_EQ(body.value("organizationName", ""), "Lovelace Clinic");
}

TEST_F(LegalScreensTest, CallerWaitingForTheOutcomeGetsTrueInsteadOfHome)
{
    open(QStringLiteral("/settings"));
    // A default-constructed argument object is enough to tell the screen that its caller waits for
    // the outcome.
    LegalRegistrationConsentRouteArguments arguments;
    openConsent(QVariant::fromValue(arguments));
    fillValidForm();
    click("agreeButton");
    // The slot belongs to the page opened last, the consent screen, and not to the settings page
    // beneath it.
    ASSERT_TRUE(spinUntil([this] { return m_result->has_value(); }));
    settle();
    // The first star reaches the optional in the shared slot, the second the value the page was
    // closed with.
    EXPECT_EQ(**m_result, QVariant(true));
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/settings"));
}

TEST_F(LegalScreensTest, FailedSubmissionsStayOnTheScreenWithTheirMessage)
{
    struct Case {
        const char *what;
        ContractFault fault;
        QString error;
    };
    const Case cases[] = {
        {"an id of the text null",
         ContractFault::answer(
             ContractReply::json(201, {{"acceptanceIds", {" NULL "}}, {"acceptance", Json::object()}})),
         QStringLiteral("Acceptance was not recorded. Please try again.")},
        {"a refused acceptance id",
         ContractFault::answer(ContractReply::json(
             400, {{"error", {{"code", "INVALID_LEGAL_ACCEPTANCE_ID"}, {"message", "stale"}}}})),
         QStringLiteral("Legal agreement acceptance must be completed again before continuing.")},
    };
    openConsent();
    fillValidForm();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the fault of the case before, so the reply seen is the one this case sets.
        backend.clearFaults();
        backend.injectFault("POST", LegalContract::acceptancesPath(), c.fault);
        click("agreeButton");
        ASSERT_TRUE(spinUntil([this] { return !consent()->submitting(); }));
        settle();
        EXPECT_EQ(text("legalConsentError"), c.error);
        EXPECT_EQ(navigator->currentRouteName(), kConsentRoute);
        // The form stays filled in and can be sent again, which is also what lets the next case
        // press the button without preparing anything.
        EXPECT_TRUE(enabled("agreeButton"));
        EXPECT_TRUE(diagnostics->confirmed.isEmpty());
    }
}

TEST_F(LegalScreensTest, FailedConfirmationDoesNotUndoARecordedAcceptance)
{
    openConsent();
    fillValidForm();
    // Fails the status request that follows the acceptance, not the acceptance itself. The user
    // still goes home with the success message, but coverage is not confirmed.
    backend.injectFault("GET", LegalContract::statusPath(), ContractFault::status(503));
    click("agreeButton");
    ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == QStringLiteral("/home"); }));
    settle();
    EXPECT_TRUE(legal->isCovered(account));
    EXPECT_TRUE(diagnostics->confirmed.isEmpty());
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Legal agreements accepted successfully."));
}

TEST_F(LegalScreensTest, MissingDocumentsKeepTheFormInvalid)
{
    // Has to come before the screen opens, as the documents are loaded then. The cache is emptied
    // so that an earlier load cannot hide the missing directory.
    AppConfig::setDataDir(m_dir.filePath(QStringLiteral("no-data")));
    BundledAssetLoader::clearCache();
    openConsent();
    EXPECT_EQ(
        text("legalConsentError"),
        QStringLiteral(
            "Unable to load required legal documents. An unexpected error occurred. Please try again."));
    // Every input is valid here, so the missing documents are what keeps the button disabled. The
    // way back to login stays open.
    fillValidForm();
    EXPECT_FALSE(enabled("agreeButton"));
    EXPECT_TRUE(enabled("backToLoginButton"));
}

// On a shared device the sign-in screen must not hide a live session: both
// screens end it before showing the sign-in screen.
TEST_F(LegalScreensTest, BackToLoginEndsTheSessionFromEitherScreen)
{
    for (const QString &route : {kConsentRoute, kRequiredRoute}) {
        SCOPED_TRACE(route.toStdString());
        // The first round uses the session from setup and ends it, so the second has to sign in
        // again.
        if (!AuthService::isAuthenticated())
            signIn();
        // The consent screen is opened through its own helper because its documents must have
        // loaded; the other screen has nothing to wait for.
        if (route == kConsentRoute)
            openConsent();
        else
            open(route);
        click("backToLoginButton");
        ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == QStringLiteral("/login"); }));
        settle();
        // The session is checked in several places, from the auth state and the token to the
        // session manager and the store, as one left behind in any of them could bring the user
        // back.
        EXPECT_FALSE(authState().state().isAuthenticated());
        EXPECT_EQ(AuthService::accessToken(), std::nullopt);
        EXPECT_EQ(manager().state(), AuthSessionState{});
        EXPECT_TRUE(storeIsEmpty());
        EXPECT_EQ(navigator->snackBarText(), QString());
        EXPECT_TRUE(hostedPagesOpened().isEmpty()) << "no hosted sign-out page";
    }
}

TEST_F(LegalScreensTest, FailedSignOutStillClearsTheLocalSessionAndSaysSo)
{
    open(kRequiredRoute);
    EXPECT_EQ(text("legalAcceptanceHeading"),
              QStringLiteral("One step before you can add patient information"));
    // Makes the store fail on calls whose name starts with "remove", so the sign-out cannot erase
    // what was saved, while other calls still work.
    store->failWhen = [](const QString &call) { return call.startsWith(QStringLiteral("remove")); };
    click("backToLoginButton");
    ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == QStringLiteral("/login"); }));
    settle();
    // Lifted again so that the removals made during teardown are not refused.
    store->failWhen = {};
    EXPECT_FALSE(authState().state().isAuthenticated());
    EXPECT_EQ(navigator->snackBarText(),
              QStringLiteral("Signed out locally. Connect to the internet before signing in again."));
}

TEST_F(LegalScreensTest, ReviewAndAcceptOpensTheConsentScreenOnTop)
{
    open(kRequiredRoute);
    click("reviewAndAcceptButton");
    settle();
    // Compares the last two routes, so the consent screen must lie directly over the one that
    // opened it and going back returns there.
    EXPECT_EQ(routeNames().mid(routeNames().size() - 2), (QStringList{kRequiredRoute, kConsentRoute}));
    EXPECT_TRUE(AuthService::isAuthenticated());
}

} // namespace
} // namespace np::test
