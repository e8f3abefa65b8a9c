#include "navigator_fixture.h"

#include "app/net/app_config.h"
#include "app/shell/auto_update_governance_guard_view_model.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/theme.h"
#include "app/updates/auto_update_service.h"
#include "foundation/manual_clock.h"
#include "platform/app_lifecycle.h"
#include "platform/app_version_info.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/account_contract.h"
#include "tests/support/contract_backend.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/run_task.h"
#include "tests/support/stand_in_update_facility.h"
#include "tests/support/update_contract.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Pulls the statically linked QML modules into the test binary, so that the engine can find their
// types. The macros declare external symbols and therefore stand outside the namespaces.
Q_IMPORT_QML_PLUGIN(NolderParvex_ShellPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_SignInPlugin)

namespace np::test {
namespace {

using Severity = AutoUpdateGovernanceSeverity;

// Taken from the view model's own constant, so the tests look for the name under which the guard
// pushes its dialog.
const QString kDialogRoute = QString::fromLatin1(AutoUpdateGovernanceGuardViewModel::dialogRouteName);
const QString kBlockedMessage =
    QStringLiteral("Version 2.4.0+57 is blocked and can no longer be used. Please update now.");
const QString kBelowMinimum =
    QStringLiteral("Version 2.4.0+57 is below the minimum supported (2.5.0). Please update.");

// Counts the request to exit instead of carrying it out, so the test process goes on and can check
// the number.
class CountingLifecycle final : public AppLifecycle {
public:
    State state() const override { return State::Resumed; }
    void requestExit() override { ++exitRequests; }
    int exitRequests = 0;
};

// Fixed values, so that the result does not depend on how the test binary was built.
class Version final : public AppVersionInfo {
public:
    QString appName() const override { return QStringLiteral("Nolder Parvex"); }
    QString packageName() const override { return QStringLiteral("nolderparvex"); }
    QString version() const override { return QStringLiteral("2.4.0"); }
    QString buildNumber() const override { return QStringLiteral("57"); }
};

// The root window as the application builds it, over the real navigator,
// with the update service of its own container configured against the
// contract backend through a facility that can check; the governance state
// is then set by hand, as an evaluation would publish it.
class GovernanceGuardScreen : public NavigatorFixture {
protected:
    GovernanceGuardScreen()
    {
        // Made current before any service exists, so that none is built on another clock.
        clock.makeCurrent();
        // The certificate and the origin are static settings, not members, so they apply to the
        // whole process until the destructor clears them.
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        AppConfig::setApiOriginForTesting(backend.origin().toString(QUrl::StripTrailingSlash));
        // The address for updates reaches the service through the client configuration, so it is
        // merged into the account contract before init() runs.
        installAccountContract(backend)->mergeClientConfigData(
            {{"autoUpdateBaseUrl", installUpdateContract(backend)->updateBase().toStdString()}});
        auto facility = std::make_unique<StandInUpdateFacility>();
        updates = facility.get();
        services.updates = std::move(facility);
        auto lifecycleStandIn = std::make_unique<CountingLifecycle>();
        lifecycle = lifecycleStandIn.get();
        services.lifecycle = std::move(lifecycleStandIn);
        services.versionInfo = std::make_unique<Version>();

        // The container and the navigator key are set before Main.qml is created, because its
        // objects may need them while they are being built.
        setQmlProviderContainer(engine, &container);
        setAppNavigatorKey(navigator.get());
        theme = engine.singletonInstance<Theme *>(qmlTypeId("NolderParvex.Ui", 1, 0, "Theme"));
        if (theme != nullptr)
            theme->setSystemAppearance(&appearance);
        window.resize(800, 600);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/Main.qml")));
        // The navigator is passed as an initial property, so it is already there when the bindings
        // of the root item are first evaluated.
        root.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("navigator"), QVariant::fromValue(navigator.get())}})));
        // A constructor cannot use ASSERT, so the failure is recorded and building stops. The
        // runtime stays null too, which is why each test begins by asserting root.
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        // Sets the visual parent only; the item is still owned by the unique_ptr.
        root->setParentItem(window.contentItem());
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        runtime = container.read(autoUpdateServiceProvider)->runtime();
        // The service has to be initialised before a state is published, and the drain that
        // follows lets its first results arrive before the test starts.
        runTask(runtime->init());
        EXPECT_TRUE(runtime->initialized());
        drain();
    }

    // Takes things down in reverse: the navigator's signals are cut before the root item goes, so
    // that no handler runs during its destruction. The theme belongs to the engine, which outlives
    // this class's members, so it must let go of appearance here or keep a dangling pointer.
    ~GovernanceGuardScreen() override
    {
        drain();
        QObject::disconnect(navigator.get(), nullptr, nullptr, nullptr);
        root.reset();
        if (theme != nullptr)
            theme->setSystemAppearance(nullptr);
        setAppNavigatorKey(nullptr);
        setQmlProviderContainer(engine, nullptr);
        // Released while the backend and the clock still exist, and drained afterwards so that
        // work left by the release finishes.
        runtime.reset();
        drain();
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    // Draining makes the effect visible on return: the banner has changed and the dialog has been
    // pushed or removed, so tests can check at once.
    void publish(Severity severity, std::optional<QString> message)
    {
        runtime->governanceStateNotifier().publish({severity, std::move(message), std::nullopt});
        drain();
    }

    QQuickItem *item(const char *name) const
    {
        // Searches below the root item and gives null when the window could not be built.
        return root ? root->findChild<QQuickItem *>(QString::fromLatin1(name)) : nullptr;
    }

    // The open dialog, or null.
    QObject *dialog() const
    {
        // Looks at the top route only. A dialog covered by another route gives null here, though
        // dialogRoutes() still counts it.
        const Route *top = navigator->currentRoute();
        if (top == nullptr || !top->isDialog() || top->name() != kDialogRoute)
            return nullptr;
        return top->item();
    }

    QQuickItem *inDialog(const char *name) const
    {
        return qobject_cast<QQuickItem *>(findNamed(dialog(), QString::fromLatin1(name)));
    }

    int dialogRoutes() const
    {
        // Goes through the whole stack, so it reveals a second dialog, which dialog() could not
        // tell from the first.
        int count = 0;
        for (const auto *route : navigator->routes())
            count += route->name() == kDialogRoute ? 1 : 0;
        return count;
    }

    // Until the checks the buttons started have reached the facility.
    bool checksReach(int count)
    {
        // Waits up to five seconds for the count, then drains and compares exactly. Two presses
        // that cause three checks give false, so a surplus check is caught too.
        QElapsedTimer timer;
        timer.start();
        while (updates->checks < count && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        drain();
        return updates->checks == count;
    }

    // The dialog's opening transition has ended.
    bool spinUntilOpened()
    {
        // The dialog is looked up anew on each turn, since it may appear or be replaced while
        // events are processed. The wait ends after five seconds at the latest.
        QElapsedTimer timer;
        timer.start();
        while ((dialog() == nullptr || !dialog()->property("opened").toBool()) && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return dialog() != nullptr && dialog()->property("opened").toBool();
    }

    static QVariant accessible(QQuickItem *item, const char *property)
    {
        if (item == nullptr)
            return {};
        // The attached Accessible object is a child of its item but has a private type, so it is
        // recognised by class name. Without one the result is an invalid QVariant, which reads as
        // 0 or an empty string.
        for (QObject *child : item->children()) {
            if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
                return child->property(property);
        }
        return {};
    }

    // Layouts settle when a frame is drawn.
    QImage draw()
    {
        // The first grab makes the layouts settle and the events let the changes through; the
        // second grab is the picture that counts.
        window.grabWindow();
        QCoreApplication::processEvents();
        return window.grabWindow();
    }

    ManualClock clock;
    ContractBackend backend;
    StandInUpdateFacility *updates = nullptr;
    CountingLifecycle *lifecycle = nullptr;
    // The theme keeps a pointer to this, so it has to live until the destructor has detached it.
    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    std::shared_ptr<AutoUpdateRuntime> runtime;
};

TEST_F(GovernanceGuardScreen, AWarningShowsTheBannerAlongTheTopAboveThePages)
{
    ASSERT_TRUE(root);
    QQuickItem *banner = item("updateGovernanceBanner");
    ASSERT_NE(banner, nullptr);
    // Checked first, so that the visible banner below can be put down to the published warning.
    EXPECT_FALSE(banner->isVisible()) << "the neutral state shows the pages alone";

    publish(Severity::warning, kBelowMinimum);
    ASSERT_TRUE(banner->isVisible());
    draw();
    const QRectF onWindow = banner->mapRectToScene(QRectF(0, 0, banner->width(), banner->height()));
    EXPECT_EQ(onWindow.topLeft(), QPointF(0, 0));
    EXPECT_EQ(onWindow.width(), window.width());
    QQuickItem *stack = item("navigatorStack");
    // The pages start where the banner ends, so it pushes them down and does not cover them.
    EXPECT_EQ(stack->mapRectToScene(QRectF(0, 0, stack->width(), stack->height())).top(), onWindow.bottom())
        << "the pages' app bar stays in reach below the banner";

    QQuickItem *message = item("updateGovernanceBannerMessage");
    EXPECT_EQ(message->property("text").toString(), kBelowMinimum);
    EXPECT_EQ(message->property("font").value<QFont>().weight(), QFont::DemiBold);
    EXPECT_EQ(item("updateGovernanceBannerIcon")->property("name").toString(), QStringLiteral("warning"));
    // The alert role lets assistive technology announce the banner, with the message itself as its
    // name.
    EXPECT_EQ(accessible(banner, "role").toInt(), int(QAccessible::AlertMessage));
    EXPECT_EQ(accessible(banner, "name").toString(), kBelowMinimum);
    EXPECT_EQ(dialog(), nullptr);

    // A long message takes three lines at most.
    publish(Severity::warning, kBelowMinimum.repeated(12));
    draw();
    // Twelve copies make 852 characters, too many for three lines in this window, so the text has
    // to be cut and marked as truncated.
    EXPECT_EQ(message->property("lineCount").toInt(), 3);
    EXPECT_TRUE(message->property("truncated").toBool());

    // Every press is a check of its own.
    QQuickItem *checkNow = item("updateGovernanceCheckNowButton");
    EXPECT_EQ(checkNow->property("text").toString(), QStringLiteral("Check now"));
    // Pressed twice without waiting in between, so the second press must count even while the
    // first check may still be under way.
    EXPECT_TRUE(pressAccessibly(checkNow));
    EXPECT_TRUE(pressAccessibly(checkNow));
    EXPECT_TRUE(checksReach(2));

    // A warning without a message, and any other state, shows no banner.
    publish(Severity::warning, std::nullopt);
    EXPECT_FALSE(banner->isVisible());
    // Brings the banner back first; it was already hidden, so the next check would otherwise prove
    // nothing about the neutral state.
    publish(Severity::warning, kBelowMinimum);
    publish(Severity::none, std::nullopt);
    EXPECT_FALSE(banner->isVisible());
    draw();
    // The pages take back the full height, without a gap where the banner was.
    EXPECT_EQ(stack->mapRectToScene(QRectF(0, 0, stack->width(), stack->height())).top(), 0);
}

TEST_F(GovernanceGuardScreen, TheAmberBannerReadsInEveryTheme)
{
    ASSERT_TRUE(root);
    ASSERT_NE(theme, nullptr);
    publish(Severity::warning, kBelowMinimum);
    QQuickItem *banner = item("updateGovernanceBanner");
    QQuickItem *message = item("updateGovernanceBannerMessage");
    QQuickItem *checkNow = item("updateGovernanceCheckNowButton");
    for (const ThemeVariant &variant : kFourThemes) {
        SCOPED_TRACE(variant.name);
        appearance.set(variant.dark, variant.highContrast);
        draw();
        // Read after drawing in the new theme, and again for each variant, as the fill differs
        // from theme to theme.
        const QColor fill = banner->property("color").value<QColor>();
        EXPECT_EQ(fill, theme->warningContainer());
        // Keeps the fill clearly warm whatever its lightness. Red 255 with blue 150 passes, as 255
        // is above 230; with blue 180 it fails, as 260 would be needed.
        EXPECT_GT(fill.red(), fill.blue() + 80) << "amber";
        EXPECT_GE(contrastRatio(message->property("color").value<QColor>(), fill), kMinimumTextContrast);
        EXPECT_GE(contrastRatio(checkNow->property("contentColor").value<QColor>(), fill),
                  kMinimumTextContrast);
        // The focus ring is not text, so the lower ratio of 3:1 applies.
        EXPECT_GE(contrastRatio(checkNow->property("focusRingColor").value<QColor>(), fill), 3.0);
        // High contrast needs an outline as well as the fill; the other two themes must not show
        // it.
        EXPECT_EQ(item("updateGovernanceBannerEdge")->isVisible(), variant.highContrast);
    }
    keepInFourThemes(appearance, QStringLiteral("update-governance-banner"), [this] { return draw(); });
}

TEST_F(GovernanceGuardScreen, ABlockedVersionHoldsTheDialogUntilTheStateMovesOn)
{
    ASSERT_TRUE(root);
    publish(Severity::blocked, kBlockedMessage);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Update Required"));
    EXPECT_EQ(inDialog("updateRequiredMessage")->property("text").toString(), kBlockedMessage);
    EXPECT_EQ(inDialog("checkForUpdatesButton")->property("text").toString(),
              QStringLiteral("Check for updates"));
    EXPECT_EQ(inDialog("exitAppButton")->property("text").toString(), QStringLiteral("Exit app"));
    EXPECT_FALSE(item("updateGovernanceBanner")->isVisible());

    window.requestActivate();
    // The focus check below depends on an active window, because only then does an item hold
    // active focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(window.activeFocusItem(), inDialog("checkForUpdatesButton")) << "the keyboard stayed behind it";

    // Neither Escape nor a click beside it closes it.
    QTest::keyClick(&window, Qt::Key_Escape);
    // In the window of 800 by 600 this is the point (5, 595), near the lower left corner.
    QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(5, window.height() - 5));
    drain();
    ASSERT_NE(dialog(), nullptr);
    // Tab goes round its own buttons only.
    QTest::keyClick(&window, Qt::Key_Tab);
    // Focus started on the check button, so the first Tab reaches the exit button and the second
    // comes back round. Focus leaking to the page behind would break this cycle.
    EXPECT_EQ(window.activeFocusItem(), inDialog("exitAppButton"));
    QTest::keyClick(&window, Qt::Key_Tab);
    EXPECT_EQ(window.activeFocusItem(), inDialog("checkForUpdatesButton"));

    // Checking leaves it open; each press is a check.
    EXPECT_TRUE(pressAccessibly(inDialog("checkForUpdatesButton")));
    EXPECT_TRUE(pressAccessibly(inDialog("checkForUpdatesButton")));
    EXPECT_TRUE(checksReach(2));
    EXPECT_EQ(dialogRoutes(), 1);

    // Waits out the opening transition, so that the pictures do not show a half-opened dialog.
    ASSERT_TRUE(spinUntilOpened());
    keepInFourThemes(appearance, QStringLiteral("update-required-dialog"), [this] { return draw(); });

    // Blocked again (a later evaluation) shows no second dialog.
    publish(Severity::blocked, kBlockedMessage + QStringLiteral(" "));
    // The message differs by one blank, so this is a changed state and not a repeat that could be
    // ignored. The open dialog has to be kept all the same.
    EXPECT_EQ(dialogRoutes(), 1);

    publish(Severity::none, std::nullopt);
    EXPECT_EQ(dialogRoutes(), 0);
    EXPECT_FALSE(navigator->currentRoute()->isDialog());
    // The page underneath is left alone: one route remains, as before the dialog.
    EXPECT_EQ(routeNames().size(), 1) << "only the dialog went";
}

TEST_F(GovernanceGuardScreen, ExitAppAsksThePlatformToCloseTheApplication)
{
    ASSERT_TRUE(root);
    // Published without a message, so the dialog has to fall back on its own sentence and not show
    // an empty one.
    publish(Severity::blocked, std::nullopt);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(inDialog("updateRequiredMessage")->property("text").toString(),
              QStringLiteral("This app version is blocked and cannot continue."));
    EXPECT_TRUE(pressAccessibly(inDialog("exitAppButton")));
    drain();
    EXPECT_EQ(lifecycle->exitRequests, 1);
    // Exiting must not start an update check on the way.
    EXPECT_EQ(updates->checks, 0);
}

TEST_F(GovernanceGuardScreen, ADialogTakenAwayWhileStillBlockedComesBack)
{
    ASSERT_TRUE(root);
    publish(Severity::blocked, kBlockedMessage);
    QObject *first = dialog();
    ASSERT_NE(first, nullptr);

    // A reset of the page stack removes every route above the pages.
    EXPECT_TRUE(navigator->removeRoute(*navigator->currentRoute()));
    // The guard restores the dialog as pending work, so it is back only after draining.
    drain();
    ASSERT_NE(dialog(), nullptr) << "the application stays blocked";
    // The dialog is replaced, not added to: exactly one is on the stack.
    EXPECT_EQ(dialogRoutes(), 1);

    // Moved on in between: nothing comes back.
    publish(Severity::warning, kBelowMinimum);
    // The guard closes the dialog itself here. That removal must not be taken for one from
    // outside, or the dialog would return although the state is now a warning.
    EXPECT_EQ(dialogRoutes(), 0);
    EXPECT_TRUE(item("updateGovernanceBanner")->isVisible());
}

} // namespace
} // namespace np::test
