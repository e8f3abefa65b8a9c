// The dialogs that ask before a change that cannot be taken back (a sign-out,
// a removal, a shared link, a chart opened on the record), shown through the
// real navigator in a window of their own, offscreen: each opens with the
// keyboard on its safe answer, showing its ring, and Return there answers no.

#include "app/ui/app_navigator.h"
#include "foundation/spawn.h"
#include "tests/support/find_named.h"

#include <QCoreApplication>
#include <QJSValue>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

// The modules are static plugins. Without these imports the linker may drop them, and the engine
// could not resolve the types the dialogs use.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_ClinicianPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_RosterPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_AccountPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientsPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_NotesPlugin)

namespace np {
namespace {

// One dialog to open, with its QML file given relative to the NolderParvex module folder, the
// properties it starts with, and what to expect of it.
struct ConfirmationCase {
    const char *name;
    const char *component;
    QVariantMap properties;
    // Where the keyboard must start, and what the dialog answers when Return is pressed there.
    const char *safeAnswer;
    // Dialogs differ in how they say no: most answer false, the passkey dialog answers the string
    // "decline", and the export options close without a choice, which is written here as an
    // invalid QVariant.
    QVariant declined;
};

// A dialog closed without a choice answers undefined.
QVariant nothingIfUndefined(const QVariant &answer)
{
    // QML's undefined arrives as a valid QVariant that wraps a QJSValue, so it would not equal the
    // invalid QVariant a case expects. It is turned into an invalid one here, and other answers
    // pass through unchanged.
    if (answer.metaType() == QMetaType::fromType<QJSValue>() && answer.value<QJSValue>().isUndefined())
        return {};
    return answer;
}

TEST(ConfirmationDialogs, OpenOnTheSafeAnswerWithItsRingAndReturnThereAnswersNo)
{
    const QString share = QStringLiteral("share");
    const ConfirmationCase cases[] = {
        {"sign out from the drawer", "Clinician/LogoutConfirmDialog.qml", {}, "logoutCancelButton", false},
        {"remove an assignment",
         "Roster/RemoveAssignmentDialog.qml",
         {{QStringLiteral("patientName"), QStringLiteral("Ada Example")}},
         "removeAssignmentCancelButton",
         false},
        {"remove a passkey",
         "Account/SecurityConfirmDialog.qml",
         {{QStringLiteral("objectName"), QStringLiteral("removePasskeyDialog")},
          {QStringLiteral("title"), QStringLiteral("Remove passkey?")},
          {QStringLiteral("message"), QStringLiteral("You will no longer be able to sign in with it.")},
          {QStringLiteral("confirmText"), QStringLiteral("Remove")}},
         "removePasskeyDialogDeclineButton",
         QStringLiteral("decline")},
        {"open a directory chart",
         "Patients/TreatmentConfirmationDialog.qml",
         {},
         "treatmentCancelButton",
         false},
        {"create a share link",
         "Notes/ExportOptionsDialog.qml",
         {{share, true}, {QStringLiteral("format"), QStringLiteral("pdf")}},
         "exportOptionsCancel",
         QVariant()},
    };

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    AppNavigator navigator(&engine, {});
    QQuickWindow window;
    window.resize(720, 640);
    // On the stack and declared after the window, so the host is destroyed first and takes itself
    // out of the content item.
    QQuickItem host(window.contentItem());
    host.setSize(window.size());
    navigator.setDialogHost(&host);
    window.show();
    window.requestActivate();
    // Active focus and key events depend on the window being active, so nothing below would be
    // reliable before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    for (const ConfirmationCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The optional tells "not answered yet" from "answered with nothing", which is a
        // legitimate answer for the share link dialog.
        std::optional<QVariant> answer;
        const QUrl url(QStringLiteral("qrc:/qt/qml/NolderParvex/") + QLatin1String(c.component));
        spawn([&navigator, &answer, url, properties = c.properties]() -> QCoro::Task<> {
            QCoro::Task<QVariant> showing = navigator.showDialog(url, properties);
            const QVariant result = co_await std::move(showing);
            answer = result;
        });
        // Read straight after spawn, without running the event loop, so the test counts on
        // showDialog having pushed its route by the time the coroutine first suspends.
        const Route *route = navigator.currentRoute();
        ASSERT_TRUE(route != nullptr && route->isDialog());
        QObject *dialog = route->item();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("opened").toBool(); }));
        auto *safe = qobject_cast<QQuickItem *>(test::findNamed(dialog, QString::fromLatin1(c.safeAnswer)));
        ASSERT_NE(safe, nullptr);
        // Compared by identity with the window's focus item, so focus on a parent or on the
        // confirming button fails, and the message names the item that has it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.activeFocusItem() == safe; }))
            << "the keyboard is on "
            << (window.activeFocusItem() ? window.activeFocusItem()->objectName().toStdString()
                                         : std::string("nothing"));
        // In Qt Quick Controls visualFocus is true only when focus came by a keyboard reason such
        // as Tab, so a button can hold active focus and still show no ring.
        EXPECT_TRUE(QTest::qWaitFor([&] { return safe->property("visualFocus").toBool(); }))
            << "no ring shows where the keyboard is";

        // Sent to the window rather than to the button, so the key goes wherever the focus really
        // is.
        QTest::keyClick(&window, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); })) << "Return did not answer";
        EXPECT_EQ(nothingIfUndefined(*answer), c.declined);
        // Lets the answered dialog finish closing before the next case opens one; work queued by
        // one round runs in the next.
        for (int round = 0; round < 3; ++round)
            QCoreApplication::processEvents();
    }
    // The host is destroyed before the navigator, which was declared earlier, so the navigator has
    // to let go of it first.
    navigator.setDialogHost(nullptr);
}

} // namespace
} // namespace np
