#pragma once

#include "app/account/feature_switch_notifier.h"
#include "app/identity/auth_state_notifier.h"
#include "app/patients/patient.h"
#include "app/ui/app_navigator.h"
#include "app/ui/page_names.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "tests/notes/note_type_fixture.h"
#include "tests/support/four_themes.h"

#include <QCoreApplication>
#include <QImage>

#include <memory>

namespace np::test {

inline const QString kEncounter = QStringLiteral("enc-1");

// Whether the dictation switch may be on: the test turns it off and on by
// rebuilding this, and the switch with it.
inline bool g_dictationAllowed = true;
inline const Provider<bool> dictationAllowedForTest([](Ref &) { return g_dictationAllowed; });
// The server's flag as the application reads it (on while the flags are
// the defaults, as here).
inline const Provider<FeatureSwitchNotifier> dictationFlagForTest([](Ref &ref) {
    return FeatureSwitchNotifier::forFlag(ref, "dictation_mode_enabled");
});

// A signed-in clinician's application with a navigator that knows the
// encounter's pages by name, as the shell's does, and the clinician home.
// The note workspace is the one page stood in for: a placeholder that
// tells which note it was opened for.
class EncounterPagesTest : public NoteTypeTest {
public:
    std::vector<ProviderOverride> appOverrides() override
    {
        auto overrides = NoteTypeTest::appOverrides();
        overrides.push_back(dictationModeEnabledProvider.overrideWith([](Ref &ref) {
            return FeatureSwitchNotifier::whenSupported(ref, dictationFlagForTest, dictationAllowedForTest);
        }));
        return overrides;
    }

    void SetUp() override
    {
        g_dictationAllowed = true;
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        NoteTypeTest::SetUp();
        if (IsSkipped())
            return;
        theme->applyMaterialStyle(&window, &engine);
        window.resize(900, 900);
        window.show();

        RouteDefinition home;
        home.name = QString(route::hcpHome);
        home.pageName = QStringLiteral("HCPDashboardScreen");
        home.title = QStringLiteral("Home");
        home.arguments = [](const QVariant &) { return QVariantMap(); };
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{home});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Start")}});
        const auto url = [](const char *path) {
            return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/") + QLatin1String(path));
        };
        navigator->registerPage(page::encounterDocumentationModeSelection,
                                url("Ambient/EncounterDocumentationModeSelectionPage.qml"));
        navigator->registerPage(page::ambientEncounterRoute, url("Ambient/AmbientEncounterRoute.qml"));
        navigator->registerPage(page::dictationEncounterWorkspace,
                                url("Dictation/DictationEncounterWorkspace.qml"));
        navigator->registerPageBuilder(page::canonicalWorkspaceRoute, [this](const QVariantMap &properties) {
            QQmlComponent component(&engine,
                                    QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")));
            return qobject_cast<QQuickItem *>(component.createWithInitialProperties(
                {{QStringLiteral("pageName"), QString(page::canonicalWorkspaceRoute)},
                 {QStringLiteral("title"), properties.value(QStringLiteral("noteId"))}}));
        });
        setAppNavigatorKey(navigator.get());
    }

    void TearDown() override
    {
        if (signedOutAppIsSetUp()) {
            delete screen.data();
            settle();
            setAppNavigatorKey(nullptr);
            navigator.reset();
            settle();
        }
        NoteTypeTest::TearDown();
        theme->setSystemAppearance(nullptr);
        g_dictationAllowed = true;
    }

    void setDictationAllowed(bool allowed)
    {
        g_dictationAllowed = allowed;
        container->invalidate(dictationAllowedForTest);
        settle();
    }

    Patient patient() const
    {
        Patient record;
        record.id = QStringLiteral("patient-1");
        record.name = QStringLiteral("Alex Rivera");
        return record;
    }
    // The signed-in clinician; someone else while nobody is signed in.
    User user()
    {
        User nobody;
        nobody.id = QStringLiteral("nobody");
        return authState().state().user().value_or(nobody);
    }

    // The encounter screen as the route makes it; `more` adds to or
    // replaces the route's entries.
    QQuickItem *openScreen(const QVariantMap &more = {})
    {
        QVariantMap properties{{QStringLiteral("patient"), QVariant::fromValue(patient())},
                               {QStringLiteral("user"), QVariant::fromValue(user())},
                               {QStringLiteral("encounterId"), kEncounter}};
        for (auto it = more.begin(); it != more.end(); ++it)
            properties.insert(it.key(), it.value());
        screen = loadIntoWindow(
            engine, window,
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/EncounterWorkspace/EncounterWorkspaceScreen.qml")),
            properties, true);
        settle();
        return screen;
    }
    // The page the screen shows now, by its object name; the unavailable
    // page when it shows its sentence.
    QString shownPageName() const
    {
        const QQuickItem *unavailable = findItem(screen, "encounterUnavailablePage");
        if (unavailable && unavailable->isVisible())
            return QStringLiteral("unavailable");
        const auto *page = screen ? screen->property("shownPage").value<QQuickItem *>() : nullptr;
        return page ? page->objectName() : QStringLiteral("<none>");
    }
    QQuickItem *shownPage() const
    {
        return screen ? screen->property("shownPage").value<QQuickItem *>() : nullptr;
    }
    // A text of the screen's own unavailable page.
    QString unavailableText(const char *name) const
    {
        return itemText(findItem(screen, "encounterUnavailablePage"), name);
    }

    QImage draw()
    {
        window.grabWindow();
        QCoreApplication::processEvents();
        return window.grabWindow();
    }
    void keepInFourThemes(const QString &prefix)
    {
        test::keepInFourThemes(appearance, prefix, [this] { return draw(); });
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    std::unique_ptr<AppNavigator> navigator;
    QPointer<QQuickItem> screen;
};

} // namespace np::test
