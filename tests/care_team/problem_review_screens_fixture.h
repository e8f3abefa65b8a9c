#pragma once

#include "app/account/feature_switch_notifier.h"
#include "app/care_team/problem_review_queue_controllers.h"
#include "app/identity/account_persona.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "tests/care_team/problem_review_fixture.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace np::test {

// The problem review screens of a signed-in clinician (hcp, pilot flag on)
// offscreen on a real navigator, against the patients and problem review
// contracts on loopback. Tests that want a gate shut change the flag or the
// persona before opening a screen.
class ProblemReviewScreens : public ProblemReviewFixture {
protected:
    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        ProblemReviewFixture::SetUp();
        setPersona(AccountPersona::hcp);
        setPilot(true);

        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, &container());
        navigator = std::make_unique<AppNavigator>(&engine, routes());
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        setAppNavigatorKey(navigator.get());
        window = std::make_unique<QQuickWindow>();
        host = std::make_unique<QQuickItem>();
        host->setParentItem(window->contentItem());
        navigator->setDialogHost(host.get());
        theme->applyMaterialStyle(window.get(), &engine);
        resize(800, 1100);
        window->show();
        QObject::connect(navigator.get(), &AppNavigator::snackBarChanged, navigator.get(), [this] {
            if (!navigator->snackBarText().isEmpty())
                snackBars << (navigator->snackBarIsError() ? QStringLiteral("error: ") : QString())
                                 + navigator->snackBarText();
        });
    }

    void TearDown() override
    {
        settle();
        while (navigator->canPop())
            navigator->pop();
        settle();
        // Pages and dialogs popped during the test go now, while their engine
        // still exists: outside a running event loop nothing else deletes them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        navigator->setDialogHost(nullptr);
        setAppNavigatorKey(nullptr);
        navigator.reset();
        settle();
        host.reset();
        window.reset();
        setQmlProviderContainer(engine, nullptr);
        ProblemReviewFixture::TearDown();
        theme->setSystemAppearance(nullptr);
    }

    static std::vector<RouteDefinition> routes()
    {
        RouteDefinition list;
        list.name = QString(route::problemReviewQueue);
        list.pageName = QStringLiteral("ProblemReviewQueueListScreen");
        list.page =
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/ProblemReviewQueueListScreen.qml"));
        RouteDefinition detail;
        detail.name = QString(route::problemReviewQueueDetail);
        detail.pageName = QStringLiteral("ProblemReviewQueueDetailScreen");
        detail.page =
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/ProblemReviewQueueDetailScreen.qml"));
        detail.arguments = [](const QVariant &arguments) {
            return QVariantMap{
                {QStringLiteral("queueItemId"), arguments.toMap().value(QStringLiteral("queueItemId"))}};
        };
        return {list, detail};
    }

    // The server's pilot flag, read by the screens as the feature flags load.
    void setPilot(bool on)
    {
        contract->setFeatureFlags({{"problem_review_queue_frontend_pilot_enabled", on}});
        container().invalidate(featureFlagsProvider);
        const auto pilot = watched(problemReviewQueueFrontendPilotEnabledProvider);
        ASSERT_TRUE(spinUntil([&] { return pilot->state() == on; }));
        settle();
    }

    // The signed-in persona; the role the screens test follows it once the
    // profile is in.
    void setPersona(AccountPersona persona)
    {
        authState().completePersonaSwitch(personaState(persona));
        const bool clinical = persona == AccountPersona::hcp || persona == AccountPersona::admin;
        const auto role = watched(problemReviewQueueClinicianRoleProvider);
        ASSERT_TRUE(spinUntil([&] { return role->state() == clinical; }));
        settle();
    }

    void openList()
    {
        pushed = navigator->pushNamed(QString(route::problemReviewQueue));
        adoptTop("ProblemReviewQueueListScreen");
    }

    void openDetail(const QString &itemId)
    {
        pushed = navigator->pushNamed(QString(route::problemReviewQueueDetail),
                                      QVariantMap{{QStringLiteral("queueItemId"), itemId}});
        adoptTop("ProblemReviewQueueDetailScreen");
    }

    void adoptTop(const char *objectName)
    {
        settle();
        if (navigator->pageItems().last()->objectName() != QString::fromLatin1(objectName)) {
            // Why the page did not build, in the engine's words.
            QQmlComponent page(&engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/%1.qml")
                                                 .arg(QString::fromLatin1(objectName))));
            ADD_FAILURE() << page.errorString().toStdString();
        }
        screen = navigator->pageItems().last();
        ASSERT_EQ(screen->objectName(), QString::fromLatin1(objectName)) << printed.join(u'\n').toStdString();
        screen->setParentItem(host.get());
        screen->setSize(window->size());
        settle();
    }

    // Pops the top page and lets it go at once, as the application's event
    // loop would: a page still alive keeps watching its controller.
    void popPage()
    {
        navigator->pop();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }

    void resize(int width, int height)
    {
        window->resize(width, height);
        host->setSize(window->size());
        if (screen)
            screen->setSize(window->size());
    }

    QImage draw()
    {
        window->grabWindow();
        QCoreApplication::processEvents();
        return window->grabWindow();
    }

    QObject *find(const QString &name) const { return findNamed(screen, name); }
    bool shown(const QString &name) const
    {
        const auto *item = qobject_cast<QQuickItem *>(find(name));
        return item != nullptr && item->isVisible();
    }
    QString text(const QString &name) const
    {
        QObject *found = find(name);
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    bool enabled(const QString &name) const
    {
        QObject *found = find(name);
        return found && found->property("enabled").toBool();
    }
    // Presses a shared button or icon button as a click would.
    static void press(QObject *control, const QString &name)
    {
        ASSERT_NE(control, nullptr) << name.toStdString();
        const bool iconButton = control->metaObject()->indexOfSignal("activated()") >= 0;
        ASSERT_TRUE(QMetaObject::invokeMethod(control, iconButton ? "activated" : "clicked"));
    }
    void click(const QString &name)
    {
        press(find(name), name);
        settle();
    }

    // The dialog or sheet on top, if any.
    QObject *dialog() const
    {
        const Route *top = navigator->currentRoute();
        return top && top->isDialog() ? top->item() : nullptr;
    }
    void clickInDialog(const QString &name)
    {
        press(findNamed(dialog(), name), name);
        settle();
    }

    int requestsEndingWith(const QString &suffix, const QByteArray &method = "GET") const
    {
        int count = 0;
        for (const ContractRequest &request : backend.requests())
            count += request.method == method && request.path.endsWith(suffix) ? 1 : 0;
        return count;
    }
    int reviewRequestCount() const { return int(reviewRequests().size()); }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> host;
    std::optional<QCoro::Task<QVariant>> pushed;
    QQuickItem *screen = nullptr;
    // Every snack bar shown, errors marked.
    QStringList snackBars;
};

} // namespace np::test
