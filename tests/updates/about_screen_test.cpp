// The About screen, its licence page and the what's-new dialog offscreen at
// the widths where their texts and spacing change, in the four themes.

#include "app/ui/route_names.h"
#include "app/updates/about_screen_model.h"
#include "app/updates/licenses_page_model.h"
#include "foundation/spawn.h"
#include "tests/updates/about_fixture.h"

#include <QAccessible>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// The pages are loaded by URL at run time, so nothing else in this test's code refers to these
// static modules; naming them here gets them linked in and registered.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_SignInPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UpdatesPlugin)

namespace np::test {
namespace {

// The version rows show this until the platform answers, so the tests use it both as the text to
// wait away and as the text that must stay.
const QString kLoading = QStringLiteral("Loading...");

// The expected layout class at one window width. Up to 360 the page is both very compact and
// compact, from 361 to 429 only compact, and from 430 neither.
struct WidthCase {
    int width;
    bool veryCompact;
    bool compact;
};

// Just inside and just past each of the two layout classes.
constexpr WidthCase kWidths[] = {
    {360, true, true}, {361, false, true}, {429, false, true}, {430, false, false}};

class AboutScreenTest : public AboutFixture {
public:
    // Shows the page, waits until the version has replaced the loading text, and draws once so
    // that sizes and positions are laid out before a test reads them. If the version does not come
    // within the wait's limit, the expectation fails but the page is still returned. A test that
    // opens the page again deletes `screen` first, since `show` only overwrites the pointer.
    QQuickItem *openAbout(int width)
    {
        QQuickItem *page = show("AboutScreen.qml", width, 2400);
        if (page != nullptr) {
            EXPECT_TRUE(spinUntil([&] { return text(page, "releaseVersionValue") != kLoading; }));
        }
        draw();
        return page;
    }
    // The model is found among the page's child objects. `screen` clears itself when the page is
    // deleted, so this then gives null instead of reading a dead page.
    AboutScreenModel *model() const { return screen ? screen->findChild<AboutScreenModel *>() : nullptr; }
};

TEST_F(AboutScreenTest, EachWidthShowsTheTextsAndSpacingOfItsLayoutClass)
{
    for (const WidthCase &c : kWidths) {
        SCOPED_TRACE(c.width);
        QQuickItem *page = openAbout(c.width);
        ASSERT_NE(page, nullptr);
        const bool very = c.veryCompact;
        EXPECT_EQ(page->property("veryCompact").toBool(), c.veryCompact);
        EXPECT_EQ(page->property("compact").toBool(), c.compact);
        // The gap follows `compact` while the texts follow `veryCompact`, so the two change at
        // different widths: at 361 the page shows the long texts with the small gap.
        EXPECT_EQ(page->property("gap").toInt(), c.compact ? Theme::kSpacingSmall : Theme::kSpacingMedium);
        EXPECT_EQ(text(page, "pageTitle"), QStringLiteral("About Nolder Parvex"));
        EXPECT_EQ(text(page, "brandingLine"),
                  very ? QStringLiteral("Version, updates, and legal docs.")
                       : QStringLiteral("Track app version details, recent updates, and legal documents."));
        EXPECT_EQ(text(page, "latestReleaseLine"),
                  very ? QStringLiteral("Recent changes:")
                       : QStringLiteral("What changed in the most recent release:"));
        EXPECT_EQ(text(page, "previousReleasesLine"),
                  very ? QStringLiteral("Tap to expand.")
                       : QStringLiteral("Tap a version to expand details."));
        EXPECT_EQ(find(page, "eulaRow")->property("subtitle").toString(),
                  very ? QStringLiteral("View in-app EULA") : QStringLiteral("View the bundled in-app EULA"));
        EXPECT_EQ(find(page, "privacyRow")->property("subtitle").toString(),
                  very ? QStringLiteral("Opens in browser")
                       : QStringLiteral("Opens https://www.nolderparvex.example/privacy"));
        EXPECT_EQ(find(page, "termsRow")->property("subtitle").toString(),
                  very ? QStringLiteral("Opens in browser")
                       : QStringLiteral("Opens https://www.nolderparvex.example/terms"));
        EXPECT_EQ(find(page, "licensesRow")->property("subtitle").toString(),
                  very ? QStringLiteral("Third-party package licenses")
                       : QStringLiteral("View third-party licenses used by this app"));
        // Nothing reaches past the window's edge, however narrow.
        auto *card = qobject_cast<QQuickItem *>(find(page, "legalCard"));
        ASSERT_NE(card, nullptr);
        // The card's right edge is mapped into the page's coordinates, which start at the window's
        // left edge, so nested margins are counted in: at 360 the edge may lie at 360 but not
        // beyond.
        EXPECT_LE(card->mapToItem(page, QPointF(card->width(), 0)).x(), c.width);
        keepScreenshot(draw(), QStringLiteral("about-%1").arg(c.width));
        // The next `show` does not free the previous page, and `TearDown` deletes only the last
        // one, so each page is removed before the next width.
        delete screen.data();
    }
}

TEST_F(AboutScreenTest, ShowsTheVersionTheLatestReleaseAndOnlyEarlierOnesBelowIt)
{
    QQuickItem *page = openAbout(430);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(text(page, "versionCardTitle"), QStringLiteral("App Version"));
    // This version and the build number below are the ones the fixture scripted, not those of the
    // test program.
    EXPECT_EQ(text(page, "releaseVersionValue"), QStringLiteral("0.11.0"));
    EXPECT_EQ(text(page, "buildNumberValue"), QStringLiteral("57"));
    EXPECT_EQ(text(page, "platformValue"), AboutScreenModel::targetPlatformName());
    EXPECT_EQ(text(page, "latestReleaseHeading"), QStringLiteral("v0.11.0 — Open Beta — Early October 2026"));

    auto *latest = qobject_cast<QQuickItem *>(find(page, "latestReleaseSections"));
    QStringList headings;
    // `namedItems` walks the child items depth first and lists them in that order, so the
    // comparison checks the order of the sections as well as their names.
    for (QQuickItem *section : namedItems(latest, QStringLiteral("releaseSection-")))
        headings << text(section, "releaseSectionHeading");
    EXPECT_EQ(headings, (QStringList{QStringLiteral("Improvements"), QStringLiteral("Security"),
                                     QStringLiteral("Known Issues")}));

    // The earlier releases, collapsed, newest first; never the latest.
    auto *card = qobject_cast<QQuickItem *>(find(page, "previousReleasesCard"));
    EXPECT_EQ(find(card, "release-0.11.0"), nullptr);
    auto *older = qobject_cast<QQuickItem *>(find(card, "release-0.10.0"));
    auto *oldest = qobject_cast<QQuickItem *>(find(card, "release-0.9.0"));
    ASSERT_TRUE(older && oldest);
    // y grows downwards, so the newer release must have the smaller value.
    EXPECT_LT(older->y(), oldest->y());
    EXPECT_EQ(older->property("title").toString(), QStringLiteral("v0.10.0 — August 30, 2026"));
    auto *body = qobject_cast<QQuickItem *>(find(older, "release-0.10.0Body"));
    ASSERT_NE(body, nullptr);
    EXPECT_FALSE(body->isVisible());

    // By keyboard alone: Space and Return open and close it; a screen reader
    // hears it as a toggle with its state.
    auto *header = qobject_cast<QQuickItem *>(find(older, "release-0.10.0Header"));
    // Keys go to the item with active focus, so the header has to take it before Space can open
    // the release.
    header->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_TRUE(body->isVisible());
    // Fetched once and kept: its state is read now, while the release is open, and again after
    // Return has closed it.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(header);
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().checkable);
    EXPECT_TRUE(accessible->state().checked);
    EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("Expanded"));
    // Readable in every theme: the bullets on their card, the badge's text on its orange.
    auto *bullet = qobject_cast<QQuickItem *>(find(body, "releaseBullet"));
    auto *badge = qobject_cast<QQuickItem *>(find(page, "betaBadge"));
    ASSERT_TRUE(bullet && badge);
    // This runs while the release is still open, because the bullet belongs to its expanded body.
    // Each theme is drawn before the colours are read.
    for (const ThemeVariant &variant : kFourThemes) {
        SCOPED_TRACE(variant.name);
        appearance.set(variant.dark, variant.highContrast);
        draw();
        EXPECT_GE(contrastRatio(bullet->property("color").value<QColor>(), theme->cardColor()),
                  kMinimumTextContrast);
        // The badge's text has no name to search for and is taken as the first child item, so an
        // item placed before it would be measured instead.
        const QColor badgeText = badge->childItems().front()->property("color").value<QColor>();
        EXPECT_GE(contrastRatio(badgeText, badge->property("color").value<QColor>()), kMinimumTextContrast);
    }
    keepInFourThemes(appearance, QStringLiteral("about-release-expanded"), [this] { return draw(); });
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_FALSE(body->isVisible());
    EXPECT_FALSE(accessible->state().checked);
}

TEST_F(AboutScreenTest, VersionRowsSayLoadingUntilTheInformationArrivesAndForGoodWhenItNeverDoes)
{
    // With `settle` false no events are processed, so the rows can be read before the request for
    // the version has had a turn to run.
    QQuickItem *page = show("AboutScreen.qml", 430, 900, false);
    ASSERT_NE(page, nullptr);
    // Asked on the turn after the screen is made, not while it is built.
    EXPECT_EQ(text(page, "releaseVersionValue"), kLoading);
    EXPECT_EQ(text(page, "buildNumberValue"), kLoading);
    EXPECT_TRUE(spinUntil([&] { return text(page, "buildNumberValue") == QStringLiteral("57"); }));
    // The first page goes before its version source is replaced, so that no page made with the old
    // source is left when that source is destroyed.
    delete screen.data();

    // The container refers to `services` itself and not to a copy, so replacing this member is
    // enough for the next page to ask the new source, which gives no version.
    services.versionInfo = std::make_unique<ScriptedVersionInfo>(QString(), QString(), true);
    page = show("AboutScreen.qml", 430);
    // There is no event to wait for when nothing should happen, so a fixed number of turns gives a
    // late answer the chance to appear.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(text(page, "releaseVersionValue"), kLoading);
    EXPECT_EQ(text(page, "buildNumberValue"), kLoading);
    // The platform's name does not come from the version source, so it is shown even when that
    // source gives nothing.
    EXPECT_EQ(text(page, "platformValue"), AboutScreenModel::targetPlatformName());
    // The licence page is handed the same word.
    click(page, "licensesRow");
    // The two pages are Home and the licence page. The About page was placed in the window by
    // `show` and is not on the navigator's stack.
    ASSERT_TRUE(spinUntil([this] { return navigator->pageItems().size() == 2; }));
    EXPECT_EQ(text(navigator->pageItems().last(), "licensesVersion"), kLoading);
}

TEST_F(AboutScreenTest, TheLicenseAgreementOpensInTheLegalViewerOrAFailureIsTold)
{
    QQuickItem *page = openAbout(430);
    ASSERT_NE(page, nullptr);
    click(page, "eulaRow");
    // The agreement is loaded asynchronously, so the viewer is waited for, not expected straight
    // after the click.
    ASSERT_TRUE(spinUntil([this] { return dialog("eulaViewerDialog") != nullptr; }));
    QObject *viewer = dialog("eulaViewerDialog");
    EXPECT_EQ(viewer->property("title").toString(), QStringLiteral("End User License Agreement (EULA)"));
    EXPECT_FALSE(viewer->property("markdown").toString().isEmpty());
    EXPECT_FALSE(model()->eulaLoading());
    keepScreenshot(draw(), QStringLiteral("about-eula-viewer"));
    QMetaObject::invokeMethod(viewer, "close");
    ASSERT_TRUE(spinUntil([this] { return dialog("eulaViewerDialog") == nullptr; }));
    // The row has to be usable again once the viewer is closed; a row left disabled would also
    // stop the second click below.
    EXPECT_TRUE(find(page, "eulaRow")->property("enabled").toBool());

    // The carried agreement is missing: the row says why and can be tried again.
    QTemporaryDir empty;
    AppConfig::setDataDir(empty.path());
    // The agreement was already loaded above, so without clearing the cache the old text could be
    // served again and the failure would not occur.
    BundledAssetLoader::clearCache();
    click(page, "eulaRow");
    // The successful load showed no message, so any text here belongs to the failed one.
    ASSERT_TRUE(spinUntil([this] { return !navigator->snackBarText().isEmpty(); }));
    EXPECT_TRUE(navigator->snackBarText().startsWith(QStringLiteral("Unable to load EULA. ")))
        << navigator->snackBarText().toStdString();
    EXPECT_FALSE(navigator->snackBarText().contains(empty.path())) << "no file path reaches the screen";
    EXPECT_TRUE(navigator->snackBarIsError());
    EXPECT_EQ(dialog("eulaViewerDialog"), nullptr);
    EXPECT_FALSE(model()->eulaLoading());
    EXPECT_TRUE(find(page, "eulaRow")->property("enabled").toBool());
}

TEST_F(AboutScreenTest, PrivacyAndTermsOpenInTheBrowserOrSayWhichAddressCouldNotOpen)
{
    QQuickItem *page = openAbout(430);
    ASSERT_NE(page, nullptr);
    click(page, "privacyRow");
    click(page, "termsRow");
    // Compared straight after the clicks, with no turn of the event loop, so both addresses must
    // have been handed over during the click itself and in that order.
    EXPECT_EQ(browser->asked, (QList<QUrl>{QUrl(QStringLiteral("https://www.nolderparvex.example/privacy")),
                                           QUrl(QStringLiteral("https://www.nolderparvex.example/terms"))}));
    EXPECT_TRUE(navigator->snackBarText().isEmpty());

    browser->opens = false;
    click(page, "privacyRow");
    EXPECT_EQ(navigator->snackBarText(),
              QStringLiteral("Unable to open https://www.nolderparvex.example/privacy"));
    // The second failure must replace the first message, or the bar would name the wrong address.
    click(page, "termsRow");
    EXPECT_EQ(navigator->snackBarText(),
              QStringLiteral("Unable to open https://www.nolderparvex.example/terms"));
}

TEST_F(AboutScreenTest, TheLicencePageListsTheShippedComponentsWithTheirTexts)
{
    QQuickItem *page = openAbout(430);
    ASSERT_NE(page, nullptr);
    click(page, "licensesRow");
    ASSERT_TRUE(spinUntil([this] { return navigator->pageItems().size() == 2; }));
    QQuickItem *licenses = navigator->pageItems().last();
    EXPECT_EQ(licenses->objectName(), QStringLiteral("LicensesPage"));
    // The version and the build number are joined with a plus sign: "0.11.0" and "57" give
    // "0.11.0+57".
    EXPECT_EQ(text(licenses, "licensesVersion"), QStringLiteral("0.11.0+57"));

    // Read from the list's model and not from its rows, so the check does not depend on which rows
    // have been created.
    const QVariantList components =
        findNamed(licenses, QStringLiteral("licenseComponents"))->property("model").toList();
    QStringList names;
    for (const QVariant &component : components)
        names << component.toMap().value(QStringLiteral("name")).toString();
    // Each of these must be listed, but the list may hold more, so adding a component does not
    // break the test.
    for (const char *shipped : {"Qt 6", "QCoro", "OpenSSL", "QtKeychain", "libqrencode", "IBM Plex Sans",
                                "IBM Plex Mono", "Material Icons"}) {
        EXPECT_TRUE(names.contains(QString::fromUtf8(shipped))) << shipped;
    }

    // Every listed component's text is among the data files, and reads as
    // its licence.
    struct Expected {
        const char *component;
        const char *phrase;
    };
    for (const Expected &e :
         {Expected{"Qt 6", "GNU LESSER GENERAL PUBLIC LICENSE"}, Expected{"OpenSSL", "Apache License"},
          Expected{"QCoro", "Permission is hereby granted"},
          Expected{"IBM Plex Sans", "SIL OPEN FONT LICENSE"}, Expected{"Material Icons", "Apache License"}}) {
        SCOPED_TRACE(e.component);
        QString licenseText;
        auto *model = licenses->findChild<LicensesPageModel *>();
        ASSERT_NE(model, nullptr);
        // `names` was filled in the order of the list, so a name's position there is the index the
        // model expects. A name that is not listed would give -1.
        licenseText = model->licenseText(int(names.indexOf(QString::fromUtf8(e.component))));
        EXPECT_TRUE(licenseText.contains(QString::fromUtf8(e.phrase), Qt::CaseInsensitive));
        // This phrase belongs to the notice shown in place of a text that could not be found, so
        // it must not turn up in a real licence.
        EXPECT_FALSE(licenseText.contains(QStringLiteral("missing from this installation")));
    }

    // Opened by keyboard, the text is shown under its name. The page is
    // shown where the application's stack would show it.
    licenses->setParentItem(host.get());
    licenses->setSize(window.size());
    // The About page still fills the same host, so the licence page is raised above it to be the
    // one drawn.
    licenses->setZ(1);
    draw();
    auto *first = qobject_cast<QQuickItem *>(findNamed(licenses, QStringLiteral("license-0")));
    ASSERT_NE(first, nullptr);
    auto *header = qobject_cast<QQuickItem *>(findNamed(first, QStringLiteral("licenseRowHeader")));
    header->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(header->hasActiveFocus());
    // This is the keypad's Enter, a different key code from Return, which the release header test
    // uses.
    QTest::keyClick(&window, Qt::Key_Enter);
    EXPECT_TRUE(findNamed(first, QStringLiteral("licenseRow"))->property("expanded").toBool());
    auto *shown = qobject_cast<QQuickItem *>(findNamed(first, QStringLiteral("licenseText")));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    // A licence runs to many lines, so a height above 1000 shows that the text is laid out in full
    // and not cut to a short excerpt.
    EXPECT_GT(shown->height(), 1000);
    keepScreenshot(draw(), QStringLiteral("about-licenses"));
}

class WhatsNewDialogTest : public AboutFixture {
public:
    // Puts a card in the window, starts the dialog and returns it once it is fully open and drawn,
    // or null if it did not appear. The caller closes the dialog and deletes the card before
    // opening another.
    QObject *openDialog(int width)
    {
        show("AboutCard.qml", width, 800); // something behind it
        // The dialog's task is started and left to run, because the test itself has to go on and
        // press the dialog's buttons; the dialog is then found by its name among the routes.
        spawn(
            navigator->showDialog(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Updates/WhatsNewDialog.qml")),
                                  {{QStringLiteral("version"), QStringLiteral("0.11.0")}}));
        EXPECT_TRUE(spinUntil([this] { return dialog("whatsNewDialog") != nullptr; }));
        // Null when the wait above failed. The next wait accepts null, so it ends at once without
        // touching the pointer, and the caller's own check stops the test.
        QObject *shown = dialog("whatsNewDialog");
        // Drawn once it has finished opening, not halfway through.
        EXPECT_TRUE(spinUntil([shown] { return shown == nullptr || shown->property("opened").toBool(); }));
        draw();
        return shown;
    }
};

TEST_F(WhatsNewDialogTest, ShowsTheLatestReleaseInTheTextsOfEachWidth)
{
    for (const WidthCase &c : kWidths) {
        SCOPED_TRACE(c.width);
        QObject *shown = openDialog(c.width);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->property("title").toString(), QStringLiteral("You are now on v0.11.0"));
        EXPECT_EQ(text(shown, "whatsNewIntro"),
                  c.veryCompact ? QStringLiteral("Latest updates:")
                                : QStringLiteral("Here are the latest updates since your last version:"));
        EXPECT_EQ(text(shown, "whatsNewRelease"), QStringLiteral("v0.11.0 — Open Beta — Early October 2026"));
        EXPECT_NE(find(shown, "releaseSection-Known Issues"), nullptr);
        EXPECT_LE(shown->property("width").toReal(), c.width);
        keepScreenshot(draw(), QStringLiteral("whats-new-%1").arg(c.width));
        // The dialog may be destroyed while it closes, so it is followed through a pointer that
        // clears itself.
        const QPointer<QObject> closing(shown);
        click(shown, "whatsNewCloseButton");
        ASSERT_TRUE(spinUntil([this] { return dialog("whatsNewDialog") == nullptr; }));
        // Its route can leave the navigator while the dialog is still on screen, so both are
        // waited for: either the object is gone or it is no longer visible. Otherwise it could
        // still be there when the next width opens its own.
        ASSERT_TRUE(spinUntil([closing] { return !closing || !closing->property("visible").toBool(); }));
        EXPECT_TRUE(navigator->currentRouteName().isEmpty()) << "closing leads nowhere";
        delete screen.data();
    }
}

TEST_F(WhatsNewDialogTest, TheFullHistoryClosesTheDialogAndOpensAbout)
{
    // At 800 the window is wider than both layout limits, so the dialog shows its full texts.
    QObject *shown = openDialog(800);
    ASSERT_NE(shown, nullptr);
    keepInFourThemes(appearance, QStringLiteral("whats-new"), [this] { return draw(); });
    click(shown, "openReleaseHistoryButton");
    // The dialog has to close and the new page has to open, so the test waits for the final route
    // and not for the click to return.
    ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == QStringLiteral("/about"); }));
    EXPECT_EQ(dialog("whatsNewDialog"), nullptr);
    // The two routes are Home and About; a dialog left behind would make three.
    EXPECT_EQ(navigator->routes().size(), 2u) << "the dialog's route is gone, the About route on top";
}

} // namespace
} // namespace np::test
