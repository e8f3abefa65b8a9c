/*
 * Runs the roster screen inside a real window and lets tests drive it by object names. Setup
 * builds on the session fixture: it installs the backend's answers, the caches, the navigator and
 * the window, and signs in last. A test then opens the screen, which fills in the screen and
 * roster pointers that most helpers rely on. Actions go in as signals on named controls, and
 * results come back from the list model, control texts, the requests the backend saw and the
 * preference store. Teardown takes the pieces apart while what they point to still exists.
 */
#pragma once

#include "app/account/local_caches.h"
#include "app/identity/auth_service.h"
#include "app/roster/my_patients_screen_view_model.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/contract_fault.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/patients_contract.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>
#include <optional>

namespace np::test {

// A signed-in clinician's roster screen on the real navigator, offscreen,
// against the patients and encounters contracts on loopback, with the real
// credential store and the local caches over the real preference file. The
// chart and the demographics editor are stand-in routes that write down
// what they were opened with.
class RosterScreenTest : public SessionManagerTest {
public:
    static constexpr const char *kRosterPath = "/api/v2/patient-assignments/my-patients";

    void SetUp() override
    {
        // The theme is installed before the base setup because that setup may skip the test, and
        // teardown uses the theme even then.
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        // The contracts have to be in place before the sign-in at the end, so that requests that
        // follow it find their answers.
        patients = installPatientsContract(backend);
        encounters = installEncountersContract(backend);
        caches = container->read(localCachesProvider);
        // The installation is made from the caches object, so the shared pointer beside it has to
        // outlive it. Teardown resets them in that order.
        cachesInstalled.emplace(*caches);
        preferences = services.preferences.get();

        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, container);
        navigator = std::make_unique<AppNavigator>(&engine, standInRoutes());
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Home")}});
        setAppNavigatorKey(navigator.get());
        window = std::make_unique<QQuickWindow>();
        host = std::make_unique<QQuickItem>();
        // This sets the visual parent, not the owner: the host is still freed through its own
        // pointer.
        host->setParentItem(window->contentItem());
        navigator->setDialogHost(host.get());
        theme->applyMaterialStyle(window.get(), &engine);
        resize(900, 1400);
        window->show();
        signIn();
    }

    void TearDown() override
    {
        // A skipped test returned early from setup, so there is no navigator or window to take
        // down.
        if (signedOutAppIsSetUp()) {
            settle();
            // The navigator and the global key let go of their pointers before the objects behind
            // them are freed.
            navigator->setDialogHost(nullptr);
            setAppNavigatorKey(nullptr);
            navigator.reset();
            // Work left pending by the navigator's end runs here, while the host and the window
            // still exist.
            settle();
            host.reset();
            window.reset();
            setQmlProviderContainer(engine, nullptr);
            cachesInstalled.reset();
            caches.reset();
            erase(QString::fromLatin1(LocalCaches::KeyEntry));
        }
        SessionManagerTest::TearDown();
        // The appearance is a member of this fixture and the theme holds its address, so the theme
        // must drop it before the fixture is destroyed. This also runs after a skipped test.
        theme->setSystemAppearance(nullptr);
    }

    // Pushes the screen as the clinician home does; it starts loading at once.
    void openScreen()
    {
        // The push is started without waiting for its result, and settling then lets the page be
        // created.
        spawn(navigator->push(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Roster/MyPatientsScreen.qml"))));
        settle();
        screen = navigator->pageItems().last();
        ASSERT_EQ(screen->objectName(), QStringLiteral("MyPatientsScreen"));
        // The page is placed in the host by hand and given the window's size, so that it is laid
        // out and drawn with the window.
        screen->setParentItem(host.get());
        screen->setSize(window->size());
        roster = screen->findChild<MyPatientsScreenViewModel *>();
        ASSERT_NE(roster, nullptr);
    }
    void openLoaded()
    {
        openScreen();
        ASSERT_TRUE(loaded());
    }
    // Once loaded and drawn: the list makes its entries as it lays out.
    bool loaded()
    {
        // The result tells whether loading ended. Settling and drawing follow in either case.
        const bool done = spinUntil([this] { return !roster->loading(); });
        settle();
        draw();
        return done;
    }

    void resize(int width, int height)
    {
        window->resize(width, height);
        // The host and the screen do not follow the window by themselves, so its size is copied to
        // both. Setup calls this before there is a screen.
        host->setSize(window->size());
        if (screen)
            screen->setSize(window->size());
    }
    // Layouts settle when a frame is drawn.
    QImage draw()
    {
        // The first grab forces a layout, the events it raised are then handled, and the second
        // grab returns the picture after them.
        window->grabWindow();
        QCoreApplication::processEvents();
        return window->grabWindow();
    }

    QObject *find(const QString &name) const { return findNamed(screen, name); }
    QObject *find(const char *name) const { return find(QString::fromLatin1(name)); }
    QQuickItem *item(const QString &name) const { return qobject_cast<QQuickItem *>(find(name)); }
    bool shown(const QString &name) const
    {
        // A control that does not exist counts as not shown, the same as a hidden one or one
        // inside a hidden parent.
        const QQuickItem *found = item(name);
        return found != nullptr && found->isVisible();
    }
    QString text(const QString &name) const
    {
        QObject *found = find(name);
        // The marker makes a failed comparison name the control that was not found, where an empty
        // text could pass for an empty label.
        return found ? found->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    void click(const QString &name)
    {
        QObject *control = find(name);
        ASSERT_NE(control, nullptr) << name.toStdString();
        // The signal is raised directly, without a mouse event, so the control's position or
        // anything covering it plays no part.
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "clicked"));
        settle();
    }
    // As a person types into one of the filter fields.
    void typeInto(const char *filter, const QString &value)
    {
        QObject *input = find(QString::fromLatin1(filter) + QStringLiteral("Field"));
        ASSERT_NE(input, nullptr) << filter;
        // Setting the text from code does not raise textEdited, which Qt keeps for a user's edits,
        // so the signal is raised by hand afterwards.
        input->setProperty("text", value);
        ASSERT_TRUE(QMetaObject::invokeMethod(input, "textEdited"));
        settle();
    }
    // An entry's menu, then one of its choices ("Edit", "Remove").
    void chooseFromMenu(const QString &patientId, const char *choice)
    {
        // For the patient "hana" and the choice "Edit" this clicks "roster-entry-hanaMenu" and
        // then "roster-entry-hanaEdit".
        const QString entry = QStringLiteral("roster-entry-") + patientId;
        click(entry + QStringLiteral("Menu"));
        click(entry + QString::fromLatin1(choice));
    }

    // The ids of the shown entries, top to bottom.
    QStringList shownIds() const
    {
        QStringList ids;
        // The ids come from the model, not from drawn items, so rows scrolled out of view are
        // included.
        const RosterListModel *list = roster->patients();
        for (int row = 0; row < list->rowCount(); ++row)
            ids << list->data(list->index(row), RosterListModel::PatientIdRole).toString();
        return ids;
    }

    // Null unless the topmost route is a dialog; a dialog below another route is not found.
    QObject *dialog() const
    {
        const Route *top = navigator->currentRoute();
        return top && top->isDialog() ? top->item() : nullptr;
    }
    QString inDialog(const char *name) const
    {
        QObject *found = findNamed(dialog(), QString::fromLatin1(name));
        return found ? found->property("text").toString() : QString();
    }
    void answerDialog(const char *button)
    {
        // The dialog may open only after an answer arrives, so this waits for it before looking
        // for the button.
        ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
        QObject *control = findNamed(dialog(), QString::fromLatin1(button));
        ASSERT_NE(control, nullptr) << button;
        ASSERT_TRUE(QMetaObject::invokeMethod(control, "clicked"));
        settle();
    }

    int rosterLoads() const { return requestsFor(QString::fromLatin1(kRosterPath)); }
    int requestsFor(const QString &path) const
    {
        int count = 0;
        // Counts exact path matches over the backend's recorded requests, whatever their method.
        // To check for a reload, compare the counts from before and after.
        for (const auto &request : backend.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }

    // The roster answer of these patients as the contract keeps them, with
    // the clinician's assignment to each.
    ContractReply rosterOf(const QList<std::pair<QString, QString>> &patientsAndModes) const
    {
        nlohmann::ordered_json data = nlohmann::ordered_json::array();
        for (const auto &[patientId, mode] : patientsAndModes) {
            // The patient must be one the contract knows, since its value is taken without a
            // check. For "hana" the assignment becomes "assign-x-hana".
            nlohmann::ordered_json patient = patients->patient(patientId).value();
            patient["assignment_id"] = (QStringLiteral("assign-x-") + patientId).toStdString();
            patient["assignment_access_mode"] = mode.toStdString();
            data.push_back(std::move(patient));
        }
        return ContractReply::json(200, {{"success", true}, {"data", std::move(data)}});
    }

    // The restricted set as stored: the patients' hashed scopes, sorted;
    // none before anything was stored.
    std::optional<QStringList> storedRestricted() const
    {
        return preferences->getStringList(QString::fromLatin1(OfflineCacheService::RestrictedEntry));
    }
    QStringList scopesOf(const QStringList &patientIds) const
    {
        QStringList scopes;
        for (const QString &id : patientIds)
            scopes << QStringLiteral("h_")
                          + runTask(LocalCacheCipher::hashIdentifier(
                              id, QString::fromLatin1(OfflineCacheService::Domain)));
        // Hashes do not sort as the ids do. Sorting them here lets the result be compared with the
        // stored set whatever order the ids were given in.
        scopes.sort();
        return scopes;
    }
    // A cached entry of the patient in the preference file.
    QString cacheKeyOf(const QString &patientId) const
    {
        return QString::fromLatin1(OfflineCacheService::Prefix) + scopesOf({patientId}).first()
               + QStringLiteral("_profile");
    }

    std::vector<RouteDefinition> standInRoutes()
    {
        const auto standIn = [this](QLatin1String name, const char *pageName) {
            RouteDefinition definition;
            definition.name = QString(name);
            definition.pageName = QString::fromLatin1(pageName);
            definition.title = QString::fromLatin1(pageName);
            // This runs when the route is opened, long after standIn has returned, so the name is
            // captured by value. It records the arguments and hands the page none.
            definition.arguments = [this, name](const QVariant &arguments) {
                opened.append({QString(name), arguments.toMap()});
                return QVariantMap();
            };
            return definition;
        };
        return {standIn(route::patientDetail, "PatientDetailScreen"),
                standIn(route::patientDemographics, "PatientDemographicsScreen")};
    }

    struct Opened {
        QString route;
        QVariantMap arguments;
    };

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    std::shared_ptr<PatientsContract> patients;
    std::shared_ptr<EncountersContract> encounters;
    std::shared_ptr<LocalCaches> caches;
    std::optional<LocalCaches::Installation> cachesInstalled;
    PreferenceStore *preferences = nullptr;
    // Declared before the navigator, which points to it: members are destroyed in reverse order,
    // so the engine goes later.
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> host;
    // Null until openScreen. The fixture does not own the page or the view model found inside it,
    // so neither may be used once the navigator is gone.
    QQuickItem *screen = nullptr;
    MyPatientsScreenViewModel *roster = nullptr;
    QList<Opened> opened;
};

} // namespace np::test
