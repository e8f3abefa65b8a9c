#pragma once

#include "app/shell/activity_recorder.h"
#include "app/shell/app_navigator_observer.h"
#include "app/shell/route_table.h"
#include "app/ui/app_navigator.h"
#include "foundation/debug_print.h"
#include "foundation/error_scope.h"
#include "foundation/provider.h"
#include "foundation/provider_container.h"

#include <QCoreApplication>
#include <QJSValue>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace np::test {

inline const QUrl kPlaceholderUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/PlaceholderPage.qml"));

// A navigator over the real route table with the real observer, a counting
// activity recorder, and the toolkit errors and debug lines captured.
class NavigatorFixture : public ::testing::Test {
protected:
    NavigatorFixture()
        : container({activityRecorderProvider.overrideWith([this](Ref &) {
            return ActivityRecorder([this] {
                if (recorderFails)
                    throw std::runtime_error("session unavailable");
                ++activities;
            });
        })})
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        previousPrint = setDebugPrintHook([this](const QString &line) { lines << line; });
        previousToolkit = setToolkitErrorHook(
            [this](std::exception_ptr error, const QString &) { toolkitErrors.push_back(error); });
        navigator = std::make_unique<AppNavigator>(&engine, appRouteTable());
        navigator->addObserver(std::make_shared<AppNavigatorObserver>(container));
        navigator->setHome(kPlaceholderUrl, QStringLiteral("StartupAuthGate"),
                           {{QStringLiteral("pageName"), QStringLiteral("StartupAuthGate")}});
        drain();
        activities = 0;
        lines.clear();
    }

    ~NavigatorFixture() override
    {
        navigator.reset();
        drain();
        setDebugPrintHook(previousPrint);
        setToolkitErrorHook(previousToolkit);
    }

    // Runs queued work (microtasks, deferred deletions).
    static void drain()
    {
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

    QQuickItem *topItem() const { return qobject_cast<QQuickItem *>(navigator->currentRoute()->item()); }

    // What the stand-in page was built with.
    static QVariantMap pageArguments(const QQuickItem *page)
    {
        QVariant value = page->property("pageArguments");
        if (value.metaType() == QMetaType::fromType<QJSValue>())
            value = value.value<QJSValue>().toVariant();
        return value.toMap();
    }

    QQmlEngine engine;
    int activities = 0;
    bool recorderFails = false;
    ProviderContainer container;
    QStringList lines;
    std::vector<std::exception_ptr> toolkitErrors;
    std::unique_ptr<AppNavigator> navigator;

private:
    DebugPrintHook previousPrint;
    ToolkitErrorHook previousToolkit;
};

} // namespace np::test
