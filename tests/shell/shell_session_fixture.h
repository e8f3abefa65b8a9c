/*
 * Joins the application's container, the QML engine, the navigator and the observers of session
 * events and exports into one signed-out application for the shell tests. SetUp attaches the
 * container to the engine, creates the observers and then the navigator, and publishes the
 * navigator last; TearDown undoes this while the base class still holds the container. Navigation
 * reaches the session manager through the activity recorder, and the manager's announcements come
 * back as routes and snack bars.
 */
#pragma once

#include "app/exports/temporary_exports.h"
#include "app/net/platform_services_provider.h"
#include "app/session/session_events.h"
#include "app/shell/activity_recorder.h"
#include "app/shell/app_navigator_observer.h"
#include "app/shell/export_cleanup_observer.h"
#include "app/shell/route_table.h"
#include "app/shell/session_events_navigator.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "tests/session/session_manager_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>

namespace np::test {

// A signed-out application put together as the shell puts it together: the
// session manager of the application's container, the real navigator over
// the route table with its observer, and the shell's observers that turn
// what the session announces into screens and keep decrypted exports from
// outliving their purpose.
class ShellSessionTest : public SessionManagerTest {
protected:
    std::vector<ProviderOverride> appOverrides() override
    {
        std::vector<ProviderOverride> overrides = SessionManagerTest::appOverrides();
        overrides.push_back(activityRecorderProvider.overrideWith([](Ref &ref) {
            ProviderContainer *owner = &ref.container();
            // The manager is read anew at each activity instead of being kept, so after the
            // provider is invalidated the rebuilt manager gets the call and not the old one.
            return ActivityRecorder([owner] { owner->read(authSessionManagerProvider)->recordActivity(); });
        }));
        return overrides;
    }

    void SetUp() override
    {
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, container);
        sessionNavigator = std::make_unique<SessionEventsNavigator>(
            container->read(sessionEventsProvider), container->read(platformServicesProvider));
        exportCleanup = std::make_unique<ExportCleanupObserver>(
            app->sharedIdentity(), *services.applicationSupportDirectory, services.lifecycle.get());
        navigator = std::make_unique<AppNavigator>(&engine, appRouteTable());
        navigator->setRouteWrappers(appRouteWrappers());
        // Added before the home page is set, so the observer is in place when the first route
        // appears.
        navigator->addObserver(std::make_shared<AppNavigatorObserver>(*container));
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("StartupAuthGate"),
                           {{QStringLiteral("pageName"), QStringLiteral("StartupAuthGate")}});
        setAppNavigatorKey(navigator.get());
    }

    void TearDown() override
    {
        if (signedOutAppIsSetUp()) {
            // Queued work finishes while the navigator still exists. The global key is cleared
            // before the navigator is destroyed, so it never points at a deleted object, and the
            // second settle runs whatever the destruction queued while the engine still has its
            // container.
            settle();
            setAppNavigatorKey(nullptr);
            navigator.reset();
            exportCleanup.reset();
            sessionNavigator.reset();
            settle();
            setQmlProviderContainer(engine, nullptr);
        }
        SessionManagerTest::TearDown();
    }

    QStringList routeNames() const
    {
        QStringList names;
        for (const auto *route : navigator->routes())
            names << route->displayName();
        return names;
    }

    QString exportPath() const
    {
        return QDir(TemporaryExports::folderPath(*services.applicationSupportDirectory))
            .filePath(QStringLiteral("note.pdf"));
    }

    void writeExport()
    {
        // The folder may not exist yet, or may have been removed with an earlier export.
        QDir().mkpath(QFileInfo(exportPath()).path());
        QFile file(exportPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("decrypted note");
        file.flush(); // a later flush would stamp the time of writing again
        // Dated by the test clock, one minute back, so the file's age does not depend on the
        // computer's own time.
        ASSERT_TRUE(file.setFileTime(m_clock.now().addSecs(-60), QFileDevice::FileModificationTime));
    }

    // Declared before the navigator, which holds a pointer to it: members are destroyed in reverse
    // order, so the engine outlives the navigator even when TearDown did not reset it.
    QQmlEngine engine;
    std::unique_ptr<SessionEventsNavigator> sessionNavigator;
    std::unique_ptr<ExportCleanupObserver> exportCleanup;
    std::unique_ptr<AppNavigator> navigator;
};

} // namespace np::test
