/*
 * Brings up the clinician home in an offscreen window on top of the open-attempts fixture and
 * gives tests the means to drive and read it. Setup needs an order: the base makes the container,
 * the recording vault and upload queue are read from it, the engine is bound to it, and the
 * navigator is built on that engine. A test then prepares its data and calls openHome, which
 * returns once the list has settled. Teardown goes the other way, screen first, so that nothing on
 * screen outlives what it uses.
 */
#pragma once

#include "app/clinician/clinician_home_view_model.h"
#include "app/patients/patient.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "app/updates/whats_new_service.h"
#include "platform/preference_store.h"
#include "tests/ambient/open_attempts_fixture.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/contract_fault.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/offscreen_item.h"
#include "tests/support/scripted_version_info.h"

#include <QtQml/qqmlextensionplugin.h>

#include <QImage>

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>

#include <gtest/gtest.h>

#include "app/ambient/pending_upload_queue.h"
#include "app/ambient/recording_vault.h"
#include "app/net/connectivity_status_provider.h"
#include "tests/support/notifications_contract.h"

namespace np::test {

// The clinician home offscreen, signed in against the contract backend
// (notifications included), with a navigator that writes down what
// "/new-note" was given and opens every other named route as a placeholder.
class ClinicianHome : public OpenAttemptsTest {
public:
    // The system's network as the test sets it: online unless told.
    class SetConnectivity : public ConnectivityStatus {
    public:
        // Answers with the list as it stands at the call, so a test can go offline and back while
        // the home is open.
        QList<ConnectivityResult> check() override { return results; }
        QList<ConnectivityResult> results{ConnectivityResult::other};
    };

    // Extends the base's overrides instead of replacing them. The connectivity object is created
    // with the fixture, so it exists whenever the container asks for it.
    std::vector<ProviderOverride> appOverrides() override
    {
        std::vector<ProviderOverride> overrides = OpenAttemptsTest::appOverrides();
        overrides.push_back(connectivityStatusProvider.overrideWith(
            [this](Ref &) -> std::shared_ptr<ConnectivityStatus> { return connectivity; }));
        return overrides;
    }

    void SetUp() override
    {
        // Comes before the base setup, which may skip: teardown uses the theme in that case too.
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        OpenAttemptsTest::SetUp();
        if (IsSkipped())
            return;
        notifications = installNotificationsContract(backend);
        vault = container->read(recordingVaultProvider);
        // The container's vault and queue are installed for code that reaches them without a
        // container. The shared pointers beside the installations keep both objects alive
        // meanwhile.
        vaultInstallation.emplace(*vault);
        queue = container->read(pendingUploadQueueStoreProvider);
        queueInstallation.emplace(*queue);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The screen's QML finds its providers through the engine, so this has to happen before a
        // screen is loaded.
        setQmlProviderContainer(engine, container);
        theme->applyMaterialStyle(&window, &engine);
        window.resize(800, 700);
        window.show();

        RouteDefinition newNote;
        newNote.name = QString(route::newNote);
        newNote.pageName = QStringLiteral("EncounterWorkspaceScreen");
        newNote.title = QStringLiteral("Encounter");
        // Notes the arguments for the test and hands an empty map on, so the placeholder page
        // receives none of them.
        newNote.arguments = [this](const QVariant &arguments) {
            opened.append(arguments.toMap());
            return QVariantMap();
        };
        std::vector<RouteDefinition> routes{newNote};
        // These routes have a name and a title but no page of their own; tests recognise them by
        // the current route name.
        for (const auto &[name, page] : std::initializer_list<std::pair<QLatin1String, const char *>>{
                 {route::billingReservations, "BillingReservationsScreen"},
                 {route::transientNotes, "TransientNoteListScreen"},
                 {route::problemReviewQueue, "ProblemReviewQueueListScreen"}}) {
            RouteDefinition placeholder;
            placeholder.name = QString(name);
            placeholder.pageName = QString::fromLatin1(page);
            placeholder.title = QString::fromLatin1(page);
            routes.push_back(placeholder);
        }
        RouteDefinition notificationsRoute;
        notificationsRoute.name = QString(route::clinicianNotifications);
        notificationsRoute.pageName = QStringLiteral("ClinicianNotificationsScreen");
        notificationsRoute.title = QStringLiteral("Notifications");
        // Unlike the routes above, this one opens its real screen.
        notificationsRoute.page =
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/ClinicianNotificationsScreen.qml"));
        routes.push_back(notificationsRoute);
        navigator = std::make_unique<AppNavigator>(&engine, routes);
        // The start page makes one page the resting state, so a test sees a page opened as a count
        // of 2. The home under test is not in this stack; openHome puts it straight into the
        // window.
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Start")}});
        setAppNavigatorKey(navigator.get());
    }

    // Takes the screen down while the navigator, container and installations still exist, then
    // those in turn. Settling after a deletion lets pending events run before the next object
    // goes.
    void TearDown() override
    {
        if (signedOutAppIsSetUp()) {
            // Deleting null is harmless, so tests that never opened the home or already deleted it
            // need no check.
            delete screen.data();
            settle();
            // The application-wide key is cleared before the navigator it points to is destroyed.
            setAppNavigatorKey(nullptr);
            navigator.reset();
            settle();
            setQmlProviderContainer(engine, nullptr);
            queueInstallation.reset();
            vaultInstallation.reset();
        }
        OpenAttemptsTest::TearDown();
        // The theme was handed a pointer to this fixture's appearance and must let go before the
        // fixture dies. It is outside the guard because the theme is installed even when setup
        // skips.
        theme->setSystemAppearance(nullptr);
    }

    // Loads the screen and waits for its list. A test may call it again after deleting the
    // previous screen, to play a later visit.
    QQuickItem *openHome()
    {
        screen = loadIntoWindow(
            engine, window, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/HCPDashboardScreen.qml")),
            {}, true);
        settleList();
        return screen;
    }

    // Until the list and the names of its patients are in.
    void settleList()
    {
        // A fatal failure here leaves this function only; the calling test goes on.
        ASSERT_NE(model(), nullptr);
        EXPECT_TRUE(spinUntil([this] { return !model()->attemptsLoading(); }));
        // "Patient" is what a row shows until its patient has been read. With no rows the
        // condition holds at once, so an empty list does not run into the timeout.
        EXPECT_TRUE(spinUntil([this] {
            const QVariantList rows = model()->attempts();
            return std::none_of(rows.begin(), rows.end(), [](const QVariant &row) {
                return row.toMap().value(QStringLiteral("patientLine")) == QStringLiteral("Patient");
            });
        }));
        settle();
        draw();
    }

    // Looks in the current screen each time, so it follows a reopened home. A missing model is
    // recorded as a failure but still returned as null.
    ClinicianHomeViewModel *model() const
    {
        auto *found = screen ? screen->findChild<ClinicianHomeViewModel *>() : nullptr;
        EXPECT_NE(found, nullptr);
        return found;
    }

    // Rows are named after their encounter, for example "attempt-enc-kept". Null means the list
    // has no such row.
    QQuickItem *row(const char *encounterId) const
    {
        return qobject_cast<QQuickItem *>(
            findNamed(screen, QStringLiteral("attempt-") + QLatin1String(encounterId)));
    }
    // A hidden notice counts as no notice, whatever text its item may still hold.
    QString notice() const
    {
        const QQuickItem *shown = findItem(screen, "attemptsNoticeRow");
        return shown && shown->isVisible() ? itemText(screen, "attemptsNotice") : QString();
    }
    qsizetype rowCount() const { return model()->attempts().size(); }

    // Grabs twice with the events handled in between, so that changes set off by the first frame
    // are in the picture returned.
    QImage draw()
    {
        window.grabWindow();
        QCoreApplication::processEvents();
        return window.grabWindow();
    }
    void keepInFourThemes(const QString &prefix)
    {
        // The namespace is needed: inside the class the bare name finds this method and hides the
        // helper.
        test::keepInFourThemes(appearance, prefix, [this] { return draw(); });
    }

    ManualSystemAppearance appearance;
    // Set by Theme::install and not owned here.
    Theme *theme = nullptr;
    // Declared before the window and the navigator, so it is destroyed after both of them.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<AppNavigator> navigator;
    // Turns null by itself when the screen is deleted, which lets tests delete and reopen the
    // home.
    QPointer<QQuickItem> screen;
    // One map for each opening of the new-note route, oldest first.
    QList<QVariantMap> opened;
    std::shared_ptr<SetConnectivity> connectivity = std::make_shared<SetConnectivity>();
    std::shared_ptr<NotificationsContract> notifications;
    std::shared_ptr<RecordingVault> vault;
    std::optional<RecordingVault::Installation> vaultInstallation;
    std::shared_ptr<PendingUploadQueueStore> queue;
    std::optional<PendingUploadQueueStore::Installation> queueInstallation;
};

} // namespace np::test
