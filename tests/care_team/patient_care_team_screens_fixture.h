/*
 * Runs the Care Team QML body in a window against the loopback contract that the base fixture sets
 * up. SetUp prepares the theme, engine, navigator and window. open then creates the body and
 * stores pointers to it and its two models, which the wait and lookup helpers use, so a test calls
 * open before any of them. The property map and the live flag take the place of the surrounding
 * page: the test changes or reads them while the QML holds on to them. TearDown takes it all apart
 * from the body outwards.
 */
#pragma once

#include "app/care_team/patient_care_team_tab_model.h"
#include "app/care_team/patient_care_team_workspace_model.h"
#include "app/patient_notes/patient_notes_live_flag.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/theme.h"
#include "tests/care_team/patient_care_team_fixture.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/run_task.h"

#include <QImage>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace np::test {

// The demo clinician signed in, the care-team contract on loopback, and a
// real navigator over an offscreen window whose dialogs the care-team
// screens open. `open` builds the Care Team body as the notes workspace
// page does, with a live flag, a currency test and a membership callback the
// test holds.
class PatientCareTeamScreensFixture : public PatientCareTeamFixture {
protected:
    // The order matters: the provider container reaches the engine after the base SetUp and before
    // any QML is created, and the dialog host hangs in the window before the navigator is given
    // it.
    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        PatientCareTeamFixture::SetUp();
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, &container());
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        setAppNavigatorKey(navigator.get());
        window = std::make_unique<QQuickWindow>();
        host = std::make_unique<QQuickItem>();
        host->setParentItem(window->contentItem());
        navigator->setDialogHost(host.get());
        theme->applyMaterialStyle(window.get(), &engine);
        window->resize(900, 1400);
        host->setSize(window->size());
        window->show();
        // The engine is the parent and so owns the map. Both keys are inserted here, before the
        // script functions made in open read or write them.
        page = new QQmlPropertyMap(&engine);
        page->insert(QStringLiteral("current"), true);
        page->insert(QStringLiteral("changes"), 0);
        live.set(true);
    }

    // Deletes the body first, then pops the routes still open, so that dialogs go while the
    // navigator, host and window exist. A test that deletes the body itself must set the pointer
    // to null or open another, or it would be deleted twice here.
    void TearDown() override
    {
        settle();
        delete body;
        while (navigator->canPop())
            navigator->pop();
        settle();
        // Objects released with deleteLater go now, while the navigator and its dialog host are
        // still there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        navigator->setDialogHost(nullptr);
        setAppNavigatorKey(nullptr);
        navigator.reset();
        settle();
        host.reset();
        window.reset();
        setQmlProviderContainer(engine, nullptr);
        PatientCareTeamFixture::TearDown();
        // The theme was given the address of a member of this fixture, so it has to let go of it
        // before the fixture is destroyed.
        theme->setSystemAppearance(nullptr);
    }

    // The body of the Care Team tab for this chart, as the page builds it.
    void open(const QString &patientId, bool historicalOnly = false,
              const QString &organizationId = CareTeamContract::organizationId())
    {
        const QJSValue holder = engine.newQObject(page);
        // One script call yields both callbacks over the same map: element 0 reads whether the
        // page is current, element 1 adds one to the count that membershipChanges returns.
        const QJSValue make =
            engine.evaluate(QStringLiteral("(function(page) { return [function() { return page.current }, "
                                           "function() { page.changes = page.changes + 1 }] })"));
        const QJSValue pair = QJSValue(make).call({holder});
        QQmlComponent component(
            &engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/PatientCareTeamWorkspace.qml")));
        // Initial properties are in place before the component completes, so the body starts with
        // its chart, flag and callbacks. The flag goes in by address, so a later live.set reaches
        // the body already open.
        QObject *made = component.createWithInitialProperties(
            {{QStringLiteral("patientId"), patientId},
             {QStringLiteral("organizationId"), organizationId},
             {QStringLiteral("workspaceBinding"), QVariant::fromValue(published())},
             {QStringLiteral("liveFlag"), QVariant::fromValue(&live)},
             {QStringLiteral("isCurrent"), QVariant::fromValue(pair.property(0))},
             {QStringLiteral("historicalOnly"), historicalOnly},
             {QStringLiteral("membershipChanged"), QVariant::fromValue(pair.property(1))}});
        // A fatal assertion leaves open but not the test that called it, which is why the tests
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_NE(made, nullptr) << component.errorString().toStdString();
        body = qobject_cast<QQuickItem *>(made);
        body->setParentItem(host.get());
        body->setSize(window->size());
        // The model is found among the body's descendants and dies with it, so neither this
        // pointer nor the tab taken from it may be used after the body is deleted, until the next
        // open.
        workspace = body->findChild<PatientCareTeamWorkspaceModel *>(QStringLiteral("careTeamModel"));
        ASSERT_NE(workspace, nullptr);
        tab = workspace->tab();
    }
    // Until the load has ended, whichever way.
    bool waitSettled()
    {
        // The first load is queued behind the page's own build.
        settle();
        // A load that fails or closes also counts as settled. False means that the state was still
        // loading after ten seconds.
        const bool settled = spinUntil([this] { return workspace->state() != QLatin1String("loading"); },
                                       std::chrono::seconds(10));
        settle();
        return settled;
    }
    // For tests that need a loaded team: any other end state is reported as a failure with the
    // model's own message, and the result is false.
    bool waitReady()
    {
        const bool ready = waitSettled();
        if (workspace->state() != QLatin1String("ready"))
            ADD_FAILURE() << "care team " << workspace->state().toStdString() << ": "
                          << workspace->message().toStdString();
        return ready && workspace->state() == QLatin1String("ready");
    }
    // Waits for the end of an action or a search, not for its success. The caller still has to
    // look at the error text.
    bool waitIdle()
    {
        const bool idle =
            spinUntil([this] { return !tab->busy() && !tab->searching(); }, std::chrono::seconds(10));
        settle();
        return idle;
    }
    int membershipChanges() const { return page->value(QStringLiteral("changes")).toInt(); }

    QObject *find(const QString &name) const { return findNamed(body, name); }
    // Visibility includes that of the parents, so an item in a hidden view is not shown. A name
    // that is not found also counts as not shown.
    bool shown(const QString &name) const
    {
        auto *item = qobject_cast<QQuickItem *>(find(name));
        return item != nullptr && item->isVisible();
    }
    // A missing object gives a marker with its name, so a failed comparison tells a missing item
    // from a wrong text.
    QString text(const QString &name) const
    {
        QObject *found = find(name);
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    // Looks at the top route alone, and gives null when that is a page and not a dialog.
    QObject *dialog() const
    {
        const Route *top = navigator->currentRoute();
        return top && top->isDialog() ? top->item() : nullptr;
    }
    // Emits the control's clicked signal directly, so no mouse position is involved, then lets the
    // dialog's answer take effect.
    void clickInDialog(const QString &name)
    {
        QObject *control = findNamed(dialog(), name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "clicked"));
        settle();
    }
    QImage draw()
    {
        // The first picture is thrown away: rendering can itself queue work, which is processed
        // before the second one is taken.
        window->grabWindow();
        QCoreApplication::processEvents();
        return window->grabWindow();
    }
    // The care-team GETs of the chart's state document so far.
    int stateReads(const QString &patientId = QStringLiteral("patient-1")) const
    {
        // Compares the whole path, so requests below the state document do not count. The number
        // includes earlier openings in the same test, so tests that reopen a chart compare it with
        // an earlier reading.
        int reads = 0;
        for (const ContractRequest &request : backend.requests())
            reads += request.method == "GET" && request.path == base(patientId) ? 1 : 0;
        return reads;
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> host;
    QQmlPropertyMap *page = nullptr;
    PatientNotesLiveFlag live;
    QQuickItem *body = nullptr;
    PatientCareTeamWorkspaceModel *workspace = nullptr;
    PatientCareTeamTabModel *tab = nullptr;
};

} // namespace np::test
