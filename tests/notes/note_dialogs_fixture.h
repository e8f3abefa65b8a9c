/*
 * Gives the note tests a signed-in session, a loopback backend and a navigator whose dialogs can
 * be found, read and clicked by object name. A test starts an action, spins until dialog() is set,
 * then uses text, shown and click, which all search the dialog on top. The helpers emit signals
 * instead of sending mouse events, and settle lets the effects and deletions finish before the
 * next check. Derived fixtures must call this SetUp and TearDown and stop when the test is
 * skipped.
 */
#pragma once

#include "app/encounters/nolder_api.h"
#include "app/ui/app_navigator.h"
#include "app/ui/theme.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/contract_backend.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/notes_api_contract.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace np::test {

// The note's dialogs on a real navigator in an offscreen window, against the
// notes contract attached to the encounters contract's demo notes on
// loopback, for a signed-in clinician. The snack bars run on the manual clock.
class NoteDialogsFixture : public SessionManagerTest {
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        encounters = installEncountersContract(backend);
        notes = installNotesApiContract(backend, encounters);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        setAppNavigatorKey(navigator.get());
        host = std::make_unique<QQuickItem>();
        host->setParentItem(window.contentItem());
        navigator->setDialogHost(host.get());
        window.resize(1200, 900);
        // The host is a plain child item and does not follow the window, so it gets the size by
        // hand.
        host->setSize(window.size());
        signIn();
    }

    void TearDown() override
    {
        // The navigator is null when SetUp was skipped. Otherwise the routes are popped and their
        // deletions run while host and engine still exist, and the global navigator key is cleared
        // before its object goes.
        if (navigator) {
            while (navigator->pop()) {
            }
            settle();
            navigator->setDialogHost(nullptr);
            setAppNavigatorKey(nullptr);
            navigator.reset();
            settle();
        }
        host.reset();
        // The appearance is a member of this fixture, so the theme must let go of it before it is
        // destroyed.
        if (theme != nullptr)
            theme->setSystemAppearance(nullptr);
        SessionManagerTest::TearDown();
    }

    NolderApi api() const { return createNolderApi(*container); }

    // The session's work, then the dialogs' turns of the event loop with the
    // deletions they left.
    void settle()
    {
        SessionManagerTest::settle();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents does not run deferred deletions by itself here, so closed dialogs would
        // linger without this call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The dialog on top; null when none is shown.
    QObject *dialog() const
    {
        const Route *top = navigator->currentRoute();
        return top && top->isDialog() ? top->item() : nullptr;
    }
    QObject *find(const QString &name) const { return dialog() ? findNamed(dialog(), name) : nullptr; }
    QObject *find(const char *name) const { return find(QString::fromLatin1(name)); }
    QString text(const char *name) const
    {
        QObject *item = find(name);
        // The placeholder names the missing item in the failure message.
        return item ? item->property("text").toString()
                    : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    bool shown(const char *name) const
    {
        QObject *item = find(name);
        return item != nullptr && item->property("visible").toBool();
    }
    // Invoking a signal works even on a hidden or disabled control, so both states are checked
    // first. A failed check returns only from click; the test itself goes on.
    void click(const char *name, const char *signal = "clicked")
    {
        QObject *control = find(name);
        ASSERT_NE(control, nullptr) << name;
        ASSERT_TRUE(control->property("visible").toBool()) << name;
        ASSERT_TRUE(control->property("enabled").toBool()) << name;
        ASSERT_TRUE(QMetaObject::invokeMethod(control, signal)) << name;
        settle();
    }
    int requestsTo(const QByteArray &method, const QString &path) const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.method == method && request.path == path ? 1 : 0;
        return count;
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    ManualClock &clock = m_clock;
    std::shared_ptr<EncountersContract> encounters;
    std::shared_ptr<NotesApiContract> notes;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<AppNavigator> navigator;
    std::unique_ptr<QQuickItem> host;
};

} // namespace np::test
