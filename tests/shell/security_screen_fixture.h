/*
 * Loads the root window's QML into an 800 by 1000 window, on top of the signed-out application
 * that ShellSessionTest builds, and gives tests ways to reach the open dialog, press its buttons
 * and take a picture. SetUp installs the theme before the base set-up and shows the window last.
 * TearDown drops the QML items before the base class releases the navigator they were given. The
 * dialog helpers go through the navigator's current route, so a dialog covered by another page
 * counts as no dialog.
 */
#pragma once

#include "app/ui/route.h"
#include "app/ui/theme.h"
#include "tests/shell/shell_session_fixture.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/four_themes.h"
#include "tests/support/mfa_contract.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace np::test {

// The application's root window over the real navigator and route table,
// signed in against the sign-in contract with the second-factor contract
// beside it, in the application's theme with the appearance switched by hand.
class SecurityScreenTest : public ShellSessionTest {
protected:
    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        ShellSessionTest::SetUp();
        // A skip in the base set-up returns only from the base function, so it is tested again
        // here. The root then stays null, which TearDown checks for.
        if (IsSkipped())
            return;
        mfa = installMfaContract(backend);
        window = std::make_unique<QQuickWindow>();
        window->resize(800, 1000);
        theme->applyMaterialStyle(window.get(), &engine);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/Main.qml")));
        root.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("navigator"), QVariant::fromValue(navigator.get())}})));
        // Null when the QML fails to load and also when its root object is not a QQuickItem; the
        // error text covers the first case.
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        root->setParentItem(window->contentItem());
        // Pages change at once: nothing here waits for a slide.
        if (QObject *stack = root->findChild<QObject *>(QStringLiteral("navigatorStack"))) {
            for (const char *transition :
                 {"pushEnter", "pushExit", "popEnter", "popExit", "replaceEnter", "replaceExit"})
                QQmlProperty::write(stack, QString::fromLatin1(transition),
                                    QVariant::fromValue<QObject *>(nullptr));
        }
        window->show();
    }

    void TearDown() override
    {
        if (root) {
            settle();
            root.reset();
            window.reset();
        }
        ShellSessionTest::TearDown();
    }

    // The open dialog, or null.
    QObject *dialog() const
    {
        // Deliver pending deletions first, so that the item of a dialog already closed is not
        // returned while it waits to be deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const Route *top = navigator->currentRoute();
        return top != nullptr && top->isDialog() ? top->item() : nullptr;
    }
    QString dialogRouteName() const
    {
        const Route *top = navigator->currentRoute();
        return top != nullptr && top->isDialog() ? top->name() : QString();
    }
    QObject *inDialog(const QString &name) const
    {
        QObject *shown = dialog();
        return shown ? shown->findChild<QObject *>(name) : nullptr;
    }
    // Emits the button's signal by name instead of sending a mouse event, so neither its position
    // nor its size matters. A missing button fails the test but returns only from this helper.
    void answerDialog(const QString &button)
    {
        QObject *found = inDialog(button);
        ASSERT_NE(found, nullptr) << button.toStdString();
        QMetaObject::invokeMethod(found, "clicked");
        settle();
    }

    // Layouts settle when a frame is drawn.
    QImage draw()
    {
        // The first grab is thrown away: it forces a frame, the events that frame caused are
        // handled, and the second grab shows the outcome.
        window->grabWindow();
        QCoreApplication::processEvents();
        return window->grabWindow();
    }

    // Every accessible name in the window, dialogs included.
    QStringList accessibleNames() const
    {
        QStringList names;
        const QList<QQuickItem *> items = window->contentItem()->findChildren<QQuickItem *>();
        for (QQuickItem *item : items) {
            if (QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item))
                names << face->text(QAccessible::Name) << face->text(QAccessible::Description);
        }
        for (QObject *popup : window->findChildren<QObject *>())
            names << popup->property("text").toString();
        return names;
    }

    // The theme is given the address of this object, so tests switch the appearance by changing it
    // here.
    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    std::shared_ptr<MfaContract> mfa;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> root;
};

} // namespace np::test
