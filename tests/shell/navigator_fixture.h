/*
 * Gives shell tests a working navigator without the rest of the application. The constructor
 * builds a provider container with in-memory or temporary services, hooks the debug and toolkit
 * error output, sets a placeholder page as home and then resets the counters, so a test starts
 * from a quiet state. Tests push routes, call drain() to let queued work run, and read the
 * captured activities, lines and errors. The order in which the members are declared matters,
 * because the container is built from several of them.
 */
#pragma once

#include "app/identity/identity_registry.h"
#include "app/net/platform_services_provider.h"
#include "app/shell/activity_recorder.h"
#include "app/shell/app_navigator_observer.h"
#include "app/shell/route_table.h"
#include "app/ui/app_navigator.h"
#include "foundation/debug_print.h"
#include "foundation/error_scope.h"
#include "foundation/provider.h"
#include "foundation/provider_container.h"
#include "platform/platform_services.h"
#include "platform/settings_preference_store.h"
#include "tests/support/memory_secure_store.h"

#include <QCoreApplication>
#include <QJSValue>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace np::test {

// Rethrowing is the way to look inside an exception_ptr. It must not be null, since
// rethrow_exception requires a real exception.
inline QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &caught) {
        return QString::fromUtf8(caught.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

inline const QUrl kPlaceholderUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml"));

// A navigator over the real route table with the real observer, a counting
// activity recorder, and the toolkit errors and debug lines captured.
class NavigatorFixture : public ::testing::Test {
protected:
    // `extra`: replacements a fixture adds to the shell's own.
    explicit NavigatorFixture(std::vector<ProviderOverride> extra = {})
        : container(withShellOverrides(std::move(extra)))
    {
        // Needed before setHome below, which already loads QML.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The hooks go in before the navigator exists, so errors raised while the home page is
        // built are captured too.
        previousPrint = setDebugPrintHook([this](const QString &line) { lines << line; });
        previousToolkit = setToolkitErrorHook([this](std::exception_ptr error, const QString &context) {
            toolkitErrors.push_back(error);
            toolkitErrorTexts << context + QStringLiteral(": ") + errorText(error);
        });
        navigator = std::make_unique<AppNavigator>(&engine, appRouteTable());
        navigator->setRouteWrappers(appRouteWrappers());
        navigator->addObserver(std::make_shared<AppNavigatorObserver>(container));
        // A placeholder takes the start-up gate's name, so route lists read as in the application
        // while the real gate does not run.
        navigator->setHome(kPlaceholderUrl, QStringLiteral("StartupAuthGate"),
                           {{QStringLiteral("pageName"), QStringLiteral("StartupAuthGate")}});
        drain();
        // Building the home page may record activity and print lines, and those are not the
        // test's. Toolkit errors are deliberately left uncleared, so a failure while setting up
        // stays visible to a test that expects none.
        activities = 0;
        lines.clear();
    }

    ~NavigatorFixture() override
    {
        // The navigator goes first, and drain() then runs the deletions it queued while the hooks
        // are still in place. The hooks capture this fixture, so they are handed back before its
        // members are destroyed.
        navigator.reset();
        drain();
        setDebugPrintHook(previousPrint);
        setToolkitErrorHook(previousToolkit);
    }

    // Runs queued work (microtasks, deferred deletions).
    static void drain()
    {
        // Deferred deletions are sent explicitly, because processEvents() outside a running event
        // loop does not deliver them. Repeating the round picks up work that the previous one
        // queued, such as a deletion posted by a handler.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, 0);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    QStringList routeNames() const
    {
        QStringList names;
        for (const auto *route : navigator->routes())
            names << route->displayName();
        return names;
    }

    // Needs a current route. Gives null when the route's item is not a QQuickItem.
    QQuickItem *topItem() const { return qobject_cast<QQuickItem *>(navigator->currentRoute()->item()); }

    // What the stand-in page was built with.
    static QVariantMap pageArguments(const QQuickItem *page)
    {
        // A QML var property can come back wrapped in a QJSValue, on which toMap() would give an
        // empty map, so it is unwrapped first.
        QVariant value = page->property("pageArguments");
        if (value.metaType() == QMetaType::fromType<QJSValue>())
            value = value.value<QJSValue>().toVariant();
        return value.toMap();
    }

    // Somewhere to keep what the pages' services keep, in memory and in a
    // folder of the test's own.
    static PlatformServices memoryServices(const QTemporaryDir &dir)
    {
        PlatformServices services;
        services.secureStore = std::make_unique<MemorySecureStore>();
        services.preferences =
            std::make_unique<SettingsPreferenceStore>(dir.filePath(QStringLiteral("prefs.ini")));
        return services;
    }

    // Runs while the container is being initialised, so it may use only members declared above it:
    // registry and services already exist, as do the counter and flag its lambda touches later.
    std::vector<ProviderOverride> withShellOverrides(std::vector<ProviderOverride> extra)
    {
        extra.push_back(identityRegistryProvider.overrideWithValue(registry));
        extra.push_back(providePlatformServices(services));
        extra.push_back(activityRecorderProvider.overrideWith([this](Ref &) {
            return ActivityRecorder([this] {
                // Throws before counting, so a failed recording leaves activities unchanged.
                if (recorderFails)
                    throw std::runtime_error("session unavailable");
                ++activities;
            });
        }));
        return extra;
    }

    // Declared before services, so the folder exists when the preference file's path is made and
    // is removed after the store using it is gone.
    QTemporaryDir servicesDir;
    PlatformServices services = memoryServices(servicesDir);
    // The container's registry, installed as the application installs its own:
    // clinical pages enter their work there.
    std::shared_ptr<IdentityRegistry> registry = std::make_shared<IdentityRegistry>();
    IdentityRegistry::Installation installation{*registry};
    QQmlEngine engine;
    int activities = 0;
    bool recorderFails = false;
    // Must stay below registry, services, activities and recorderFails, which withShellOverrides()
    // uses or captures, and above the navigator, whose observer refers to it.
    ProviderContainer container;
    QStringList lines;
    std::vector<std::exception_ptr> toolkitErrors;
    // What each toolkit error said, for the message of a failing test.
    QStringList toolkitErrorTexts;
    std::unique_ptr<AppNavigator> navigator;

private:
    DebugPrintHook previousPrint;
    ToolkitErrorHook previousToolkit;
};

} // namespace np::test
