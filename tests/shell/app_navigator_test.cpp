/*
 * Exercises the navigator's route stack: pushing, popping, replacing and removing pages and
 * dialogs, and the task through which each push hands back its result. Most tests change the
 * stack, compare routeNames() and then run the returned task to see what it completed with.
 * Failures take two paths: an unknown route name throws at the call and leaves toolkitErrors
 * empty, while a page or dialog that cannot be built is reported there and also rethrown by its
 * task. Further tests cover pages built outside the stack, the snack bar's timing, the global
 * navigator key and the delayed deletion of popped pages.
 */
#include "navigator_fixture.h"

#include "app/encounters/clinical_encounter_route_args.h"
#include "app/ui/page_build_exception.h"
#include "app/ui/page_names.h"
#include "app/ui/unknown_route_exception.h"
#include "foundation/manual_clock.h"
#include "tests/support/run_task.h"

#include <QQmlComponent>
#include <QQuickWindow>

#include <QtQml/qqmlextensionplugin.h>

#include <chrono>

// Statically linked QML plugins have to be referenced from code, or the linker may drop them and
// their types cannot be found at run time.
Q_IMPORT_QML_PLUGIN(NolderParvex_AmbientPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_DictationPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;

// answer() stores the result before it closes, because the navigator completes the dialog's task
// with that property when the popup closes by itself.
const QByteArray kDialogQml = R"(
import QtQuick
import QtQuick.Controls
Popup {
    objectName: "testDialog"
    property var result
    function answer(value) { result = value; close() }
}
)";

class Navigation : public NavigatorFixture {
protected:
    Navigation() { window.contentItem()->setSize({400, 300}); }

    // Also sets the dialog host, so a test calls this before showing a dialog. The fixture owns
    // the component, and the next call destroys it, which makes the earlier pointer invalid.
    QQmlComponent *dialogComponent()
    {
        component = std::make_unique<QQmlComponent>(&engine);
        component->setData(kDialogQml, QUrl(QStringLiteral("qrc:/test/TestDialog.qml")));
        navigator->setDialogHost(window.contentItem());
        return component.get();
    }

    QQuickWindow window;
    std::unique_ptr<QQmlComponent> component;
};

TEST_F(Navigation, PushCompletesWithWhatThePageWasPoppedWith)
{
    auto settings = navigator->pushNamed(QStringLiteral("/settings"));
    EXPECT_TRUE(navigator->canPop());
    EXPECT_TRUE(navigator->pop(QStringLiteral("saved")));
    EXPECT_EQ(runTask(std::move(settings)), QVariant(QStringLiteral("saved")));
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("StartupAuthGate")});
    EXPECT_FALSE(navigator->canPop());
    EXPECT_FALSE(navigator->pop()) << "the home page is never popped";
}

TEST_F(Navigation, ReplacedAndRemovedRoutesCompleteToo)
{
    auto settings = navigator->pushNamed(QStringLiteral("/settings"));
    // The 7 is the result for the replaced /settings, not an argument for /about. The removal
    // further down passes no result, so the task of /about completes with an invalid QVariant.
    auto about = navigator->pushReplacementNamed(QStringLiteral("/about"), {}, 7);
    EXPECT_EQ(runTask(std::move(settings)), QVariant(7));
    EXPECT_EQ(routeNames(), (QStringList{QStringLiteral("StartupAuthGate"), QStringLiteral("/about")}));

    auto login = navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"), AppNavigator::removeAll());
    EXPECT_FALSE(runTask(std::move(about)).isValid());
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/login")});
    EXPECT_FALSE(navigator->canPop());
}

TEST_F(Navigation, RemoveUntilAndPopUntilStopAtTheRouteTheyLookFor)
{
    auto a = navigator->pushNamed(QStringLiteral("/home"));
    auto b = navigator->pushNamed(QStringLiteral("/settings"));
    auto c = navigator->pushNamed(QStringLiteral("/about"));
    // The matching route stays and everything above it goes: home, /home, /settings, /about
    // becomes home, /home, /login.
    auto d = navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"),
                                                AppNavigator::withName(QStringLiteral("/home")));
    EXPECT_EQ(routeNames(), (QStringList{QStringLiteral("StartupAuthGate"), QStringLiteral("/home"),
                                         QStringLiteral("/login")}));
    auto e = navigator->pushNamed(QStringLiteral("/settings"));
    // The home page has an empty route name, though it is displayed as StartupAuthGate, so an
    // empty name pops back to it.
    navigator->popUntil(AppNavigator::withName(QString()));
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("StartupAuthGate")});

    auto f = navigator->pushNamed(QStringLiteral("/settings"));
    auto g = navigator->pushNamed(QStringLiteral("/about"));
    // Index 1 is /settings, which lies under the visible /about. Removing it from the middle still
    // completes its task, with an invalid value.
    EXPECT_TRUE(navigator->removeRoute(*navigator->routes()[1]));
    EXPECT_EQ(routeNames(), (QStringList{QStringLiteral("StartupAuthGate"), QStringLiteral("/about")}));
    EXPECT_FALSE(runTask(std::move(f)).isValid());
}

TEST_F(Navigation, UnknownRouteThrowsAndPushesNothing)
{
    // Names must match exactly: a missing leading slash or an extra trailing one is unknown too.
    // The lookup fails before the stack is touched, so even removeAll() leaves the home page in
    // place.
    for (const auto *name : {"/nowhere", "", "settings", "/settings/"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(navigator->pushNamed(QString::fromUtf8(name)), UnknownRouteException);
        EXPECT_THROW(navigator->pushReplacementNamed(QString::fromUtf8(name)), UnknownRouteException);
        EXPECT_THROW(navigator->pushNamedAndRemoveUntil(QString::fromUtf8(name), AppNavigator::removeAll()),
                     UnknownRouteException);
        EXPECT_EQ(routeNames(), QStringList{QStringLiteral("StartupAuthGate")});
    }
    EXPECT_TRUE(toolkitErrors.empty());
}

TEST_F(Navigation, DialogIsARouteThatCompletesWithItsResult)
{
    auto popped = navigator->showDialog(dialogComponent(), {}, QStringLiteral("confirm"));
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("confirm"));
    EXPECT_TRUE(navigator->currentRoute()->isDialog());
    // A QPointer turns null when its object is deleted, which lets the test see the disposal that
    // happens during drain().
    QPointer<QObject> dialog = navigator->currentRoute()->item();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->property("opened").toBool() || dialog->property("visible").toBool());
    EXPECT_EQ(navigator->pageItems().size(), 1) << "a dialog is no page";
    navigator->pop(true);
    EXPECT_EQ(runTask(std::move(popped)), QVariant(true));
    drain();
    EXPECT_FALSE(dialog) << "the navigator disposes of a closed dialog";

    // No route name is given this time, so the display name comes from the component's file,
    // TestDialog.qml. The dialog closes itself instead of being popped, and its route must leave
    // the stack all the same.
    auto closedItself = navigator->showDialog(dialogComponent());
    QObject *second = navigator->currentRoute()->item();
    EXPECT_EQ(navigator->currentRoute()->displayName(), QStringLiteral("TestDialog"));
    QMetaObject::invokeMethod(second, "answer", Q_ARG(QVariant, QVariant(QStringLiteral("chosen"))));
    EXPECT_EQ(runTask(std::move(closedItself)), QVariant(QStringLiteral("chosen")));
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("StartupAuthGate")});
}

TEST_F(Navigation, DialogThatCannotBeBuiltReachesTheErrorHook)
{
    QQmlComponent broken(&engine);
    broken.setData("import QtQuick\nPopup { nonsense: 1 }", QUrl(QStringLiteral("qrc:/test/Broken.qml")));
    // showDialog() does not throw here: the error reaches the hook once, no route is left behind,
    // and running the task throws.
    auto task = navigator->showDialog(&broken);
    EXPECT_EQ(toolkitErrors.size(), 1u);
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("StartupAuthGate")});
    EXPECT_ANY_THROW(runTask(std::move(task)));
}

TEST_F(Navigation, PageThatCannotBeBuiltLeavesTheStackAsItWas)
{
    RouteDefinition broken;
    broken.name = QStringLiteral("/broken");
    broken.pageName = QStringLiteral("BrokenScreen");
    broken.guard = RouteGuard::Clinical;
    broken.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/NoSuchScreen.qml"));
    // The route is known but its page file does not exist, so the push fails while building rather
    // than on lookup. This separate navigator still reports to the fixture's toolkitErrors.
    AppNavigator own(&engine, {broken});
    own.setHome(kPlaceholderUrl, QStringLiteral("Home"),
                {{QStringLiteral("pageName"), QStringLiteral("Home")}});

    auto task = own.pushNamed(QStringLiteral("/broken"));
    ASSERT_EQ(toolkitErrors.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(toolkitErrors.front()), PageBuildException);
    EXPECT_EQ(own.routes().size(), 1u);
    EXPECT_THROW(runTask(std::move(task)), PageBuildException);
}

TEST_F(Navigation, NamedPagesAreBuiltIntoTheirHostOrReportedAsFailedBuilds)
{
    registerAppPageBuilders(*navigator);
    // Declared outside the navigator because these pages never become routes. Each page gets the
    // host both as visual parent and as QObject parent, so it is destroyed along with it.
    QQuickItem host;
    const QVariant encounter = QVariant::fromValue(ClinicalEncounterRouteArgs());
    QQuickItem *ambient = navigator->buildNamedPage(QString(page::ambientEncounterRoute),
                                                    {{QStringLiteral("encounterArgs"), encounter}}, &host);
    ASSERT_NE(ambient, nullptr) << toolkitErrorTexts.join(u'\n').toStdString();
    EXPECT_EQ(ambient->parentItem(), &host);
    EXPECT_EQ(ambient->parent(), &host) << "the host owns it";
    QQuickItem *note = navigator->buildNamedPage(
        QString(page::canonicalWorkspaceRoute),
        {{QStringLiteral("encounterArgs"), encounter}, {QStringLiteral("noteId"), QStringLiteral("note-1")}},
        &host);
    ASSERT_NE(note, nullptr) << toolkitErrorTexts.join(u'\n').toStdString();
    EXPECT_TRUE(toolkitErrors.empty());

    // From here on each call fails for a different reason, returns null instead of throwing and
    // adds one error, which gives the three counted below.
    EXPECT_EQ(navigator->buildNamedPage(QStringLiteral("NoSuchPage")), nullptr);
    EXPECT_EQ(navigator->buildNamedPage(QString(page::canonicalWorkspaceRoute),
                                        {{QStringLiteral("noteId"), QStringLiteral("note-1")}}),
              nullptr)
        << "a note without its encounter";
    EXPECT_EQ(navigator->buildNamedPage(QString(page::dictationEncounterWorkspace)), nullptr)
        << "its required properties are missing";
    ASSERT_EQ(toolkitErrors.size(), 3u);
    for (const auto &error : toolkitErrors)
        EXPECT_THROW(std::rethrow_exception(error), PageBuildException);
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("StartupAuthGate")}) << "nothing was pushed";
}

TEST_F(Navigation, SnackBarShowsItsTextForFourSeconds)
{
    ManualClock clock;
    // The manual clock must be current before the first message is shown, so that the message is
    // timed by it.
    clock.makeCurrent();
    navigator->showSnackBar(QStringLiteral("Saved."));
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Saved."));
    clock.advance(3s);
    navigator->showSnackBar(QStringLiteral("Now using Clinical mode."));
    // This reaches 6.999 s, well past the first message's end at 4 s, so the earlier timeout must
    // not clear the second message. That one was shown at 3 s and goes at exactly 7 s.
    clock.advance(3999ms);
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Now using Clinical mode."))
        << "a new message starts over";
    clock.advance(1ms);
    EXPECT_TRUE(navigator->snackBarText().isEmpty());
}

TEST_F(Navigation, KeyReachesTheNavigatorUntilItIsGone)
{
    setAppNavigatorKey(navigator.get());
    EXPECT_EQ(appNavigatorKey(), navigator.get());
    // Destroying the navigator has to clear the key, or callers would be handed a dangling
    // pointer.
    navigator.reset();
    EXPECT_EQ(appNavigatorKey(), nullptr);
}

TEST_F(Navigation, PagesPoppedWhileTheViewAnimatesLiveUntilItIsDone)
{
    auto task = navigator->pushNamed(QStringLiteral("/settings"));
    QPointer<QQuickItem> page = topItem();
    // While the view is busy a popped page must outlive even a drain, since the animation may
    // still be drawing it. Deletion follows once the flag is cleared and events run again.
    navigator->setViewBusy(true);
    navigator->pop();
    drain();
    EXPECT_TRUE(page);
    navigator->setViewBusy(false);
    drain();
    EXPECT_FALSE(page);
}

} // namespace
} // namespace np::test
