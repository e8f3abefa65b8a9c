/*
 * Puts a navigator, a window and a host item on top of the session fixture, and gives tests
 * helpers that find QML items by object name and read or click them. SetUp builds the theme, the
 * contracts, the navigator and the window in that order and signs in last; TearDown takes them
 * apart while the engine still lives. A test first calls openReports() or openAudit(), which push
 * the page, put it into the host and wait until its view model has stopped loading. That call also
 * sets `screen`, which find(), text(), click() and showTab() search.
 */
#pragma once

#include "app/clinician/audit_dashboard_view_model.h"
#include "app/clinician/clinician_pages.h"
#include "app/clinician/reports_screen_view_model.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/theme.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/analytics_contract.h"
#include "tests/support/audit_contract.h"
#include "tests/support/export_audit_contract.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace np::test {

// The reports screen or the audit dashboard of a signed-in clinician on the
// real navigator, offscreen, against the analytics and audit contracts on
// loopback. Tests that want nobody signed in say so before SetUp.
class ReportsScreenTest : public SessionManagerTest {
public:
    void SetUp() override
    {
        // Installed before the base SetUp, which may skip the test: googletest still runs TearDown
        // then, and TearDown uses `theme` without a check.
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        SessionManagerTest::SetUp();
        // A skip in the base class returns only from the base's own SetUp, so this one has to stop
        // by itself.
        if (IsSkipped())
            return;
        audit = installAuditContract(backend);
        exportAudit = installExportAuditContract(backend);
        analytics = installAnalyticsContract(backend);

        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, container);
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        setAppNavigatorKey(navigator.get());
        window = std::make_unique<QQuickWindow>();
        host = std::make_unique<QQuickItem>();
        host->setParentItem(window->contentItem());
        navigator->setDialogHost(host.get());
        theme->applyMaterialStyle(window.get(), &engine);
        resize(900, 1200);
        window->show();
        if (signedIn)
            signIn();
    }

    void TearDown() override
    {
        // The block uses `navigator`, which is still null when SetUp returned early.
        if (signedOutAppIsSetUp()) {
            settle();
            // The dialog host and the navigator key are plain pointers, so both are withdrawn
            // before the objects behind them are destroyed.
            navigator->setDialogHost(nullptr);
            setAppNavigatorKey(nullptr);
            navigator.reset();
            settle();
            host.reset();
            window.reset();
            setQmlProviderContainer(engine, nullptr);
        }
        SessionManagerTest::TearDown();
        // `appearance` is a member of this fixture and dies with it, so the theme has to let go of
        // its address.
        theme->setSystemAppearance(nullptr);
    }

    // Pushes the page as the drawer does; it starts loading at once.
    void open(const QUrl &page, const char *objectName)
    {
        // The push is spawned and not awaited; settle() lets it run until the new page is the last
        // one in pageItems().
        spawn(navigator->push(page));
        settle();
        screen = navigator->pageItems().last();
        // A failed ASSERT returns from open() only. openAudit() and openReports() go on and stop
        // at their own check for the model.
        ASSERT_EQ(screen->objectName(), QString::fromLatin1(objectName));
        screen->setParentItem(host.get());
        screen->setSize(window->size());
    }
    void openAudit()
    {
        open(auditDashboardScreenUrl(), "AuditDashboardScreen");
        auditModel = screen->findChild<AuditDashboardViewModel *>();
        ASSERT_NE(auditModel, nullptr);
        // Loading also ends when the load fails, so tests of the error view can use this too.
        ASSERT_TRUE(spinUntil([this] { return !auditModel->loading(); }));
        settle();
        draw();
    }
    void openReports()
    {
        open(reportsScreenUrl(), "ReportsPlaceholderScreen");
        reports = screen->findChild<ReportsScreenViewModel *>();
        ASSERT_NE(reports, nullptr);
        ASSERT_TRUE(spinUntil([this] { return !reports->loading(); }));
        settle();
        draw();
    }

    // Window, host and page are kept the same size. SetUp calls this before a page is open, hence
    // the check of `screen`.
    void resize(int width, int height)
    {
        window->resize(width, height);
        host->setSize(window->size());
        if (screen)
            screen->setSize(window->size());
    }
    // Renders twice and returns the second image, so that changes which the first frame posts to
    // the event loop are in the picture.
    QImage draw()
    {
        window->grabWindow();
        QCoreApplication::processEvents();
        return window->grabWindow();
    }

    QObject *find(const QString &name) const { return findNamed(screen, name); }
    QQuickItem *item(const QString &name) const { return qobject_cast<QQuickItem *>(find(name)); }
    bool shown(const QString &name) const
    {
        const QQuickItem *found = item(name);
        return found != nullptr && found->isVisible();
    }
    // A missing item gives a marker such as "<missing kpiLabel2>", so a test that expects an empty
    // text still fails when the item isn't there.
    QString text(const QString &name) const
    {
        QObject *found = find(name);
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    void click(const QString &name)
    {
        QObject *control = find(name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        // Emits the signal directly. No mouse event is sent, so a hidden or disabled control would
        // answer as well.
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "clicked"));
        settle();
    }
    void showTab(int index)
    {
        QObject *tabs = find(QStringLiteral("auditTabs"));
        ASSERT_NE(tabs, nullptr);
        tabs->setProperty("currentIndex", index);
        settle();
        draw();
    }

    // Null while the top route is a page.
    QObject *dialog() const
    {
        const Route *top = navigator->currentRoute();
        return top && top->isDialog() ? top->item() : nullptr;
    }
    QString inDialog(const QString &name) const
    {
        QObject *found = findNamed(dialog(), name);
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    void answerDialog(const char *button)
    {
        ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
        QObject *control = findNamed(dialog(), QString::fromLatin1(button));
        ASSERT_NE(control, nullptr) << button;
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "clicked"));
        settle();
    }

    int requestsFor(const QString &path, const QByteArray &method = "GET") const
    {
        int count = 0;
        // The path is compared as a prefix, so requests with a query string or a longer path below
        // it count too.
        for (const auto &request : backend.requests())
            count += request.method == method && request.path.startsWith(path) ? 1 : 0;
        return count;
    }

    // Read at the end of SetUp, so a derived class has to change it in its constructor.
    bool signedIn = true;
    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    std::shared_ptr<AuditContract> audit;
    std::shared_ptr<ExportAuditContract> exportAudit;
    std::shared_ptr<AnalyticsContract> analytics;
    // Declared before the navigator, the window and the host: members are destroyed in reverse
    // order, so the engine outlives them.
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> host;
    // Borrowed from the navigator, as are the two models below, which are found among the page's
    // children. All are null until a page is opened.
    QQuickItem *screen = nullptr;
    AuditDashboardViewModel *auditModel = nullptr;
    ReportsScreenViewModel *reports = nullptr;
};

} // namespace np::test
