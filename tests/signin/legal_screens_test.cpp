// The legal consent and acceptance-required screens as a person meets them:
// the real pages on the real navigator, offscreen, with a signed-in session
// of the sign-in contract and the legal contract on loopback.

#include "app/legal/bundled_asset_loader.h"
#include "app/signin/legal_registration_consent_route_arguments.h"
#include "app/signin/legal_registration_consent_view_model.h"
#include "app/signin/sign_in_diagnostics.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/legal_contract.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_SignInPlugin)

namespace np::test {
namespace {

const QString kConsentRoute = QStringLiteral("/legal-consent");
const QString kRequiredRoute = QStringLiteral("/legal-acceptance-required");

class RecordingDiagnostics : public SignInDiagnostics {
public:
    void setLegalCoverageConfirmed(qint64 identityGeneration) override
    {
        confirmed.append(identityGeneration);
    }
    QList<qint64> confirmed;
};

RouteDefinition standIn(QLatin1String name)
{
    RouteDefinition route;
    route.name = QString(name);
    route.pageName = route.name;
    route.title = route.name;
    return route;
}

// The two legal routes with their pages, and stand-ins for where they lead.
std::vector<RouteDefinition> legalRoutes()
{
    RouteDefinition required = standIn(route::legalAcceptanceRequired);
    required.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/LegalAcceptanceRequiredScreen.qml"));
    RouteDefinition consent = standIn(route::legalConsent);
    consent.page = QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/LegalRegistrationConsentScreen.qml"));
    consent.arguments = [](const QVariant &arguments) {
        QVariantMap properties;
        if (arguments.metaType() == QMetaType::fromType<LegalRegistrationConsentRouteArguments>())
            properties.insert(QStringLiteral("returnsResult"),
                              arguments.value<LegalRegistrationConsentRouteArguments>().returnsResult);
        return properties;
    };
    return {standIn(route::login), standIn(route::home), standIn(route::settings), required, consent};
}

// Depth first through both trees: delegates of a repeater are children of
// its layout item, not of any QObject.
QObject *findNamed(QObject *root, const QString &name)
{
    if (root == nullptr)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QObject *child : root->children()) {
        if (QObject *found = findNamed(child, name))
            return found;
    }
    if (auto *item = qobject_cast<QQuickItem *>(root)) {
        for (QQuickItem *child : item->childItems()) {
            if (QObject *found = findNamed(child, name))
                return found;
        }
    }
    return nullptr;
}

class LegalScreensTest : public SessionManagerTest {
public:
    std::vector<ProviderOverride> appOverrides() override
    {
        std::vector<ProviderOverride> overrides = SessionManagerTest::appOverrides();
        diagnostics = std::make_shared<RecordingDiagnostics>();
        overrides.push_back(signInDiagnosticsProvider.overrideWithValue(diagnostics));
        return overrides;
    }

    void SetUp() override
    {
        SessionManagerTest::SetUp();
        if (IsSkipped())
            return;
        AppConfig::setDataDir(QStringLiteral(NP_TEST_DATA_DIR));
        BundledAssetLoader::clearCache();
        legal = installLegalContract(backend);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, container);
        navigator = std::make_unique<AppNavigator>(&engine, legalRoutes());
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("StartupAuthGate"),
                           {{QStringLiteral("pageName"), QStringLiteral("StartupAuthGate")}});
        setAppNavigatorKey(navigator.get());
        signIn();
        account = LegalContract::accountOf(AuthService::accessToken().value_or(QString()));
    }

    void TearDown() override
    {
        if (signedOutAppIsSetUp()) {
            setAppNavigatorKey(nullptr);
            navigator.reset();
            settle();
            setQmlProviderContainer(engine, nullptr);
        }
        SessionManagerTest::TearDown();
        AppConfig::setDataDir(QString());
        BundledAssetLoader::clearCache();
    }

    QStringList routeNames() const
    {
        QStringList names;
        for (const auto *route : navigator->routes())
            names << route->displayName();
        return names;
    }

    // --- The screen on top --------------------------------------------------------

    void open(const QString &route, const QVariant &arguments = {})
    {
        m_result = std::make_shared<std::optional<QVariant>>();
        spawn([](QCoro::Task<QVariant> task, std::shared_ptr<std::optional<QVariant>> into) -> QCoro::Task<> {
            QVariant value = co_await std::move(task);
            *into = value;
        }(navigator->pushNamed(route, arguments), m_result));
        settle();
        ASSERT_EQ(navigator->currentRouteName(), route);
    }

    // The consent screen, open with its documents loaded.
    void openConsent(const QVariant &arguments = {})
    {
        open(kConsentRoute, arguments);
        ASSERT_TRUE(spinUntil([this] { return !consent()->loading(); }));
    }

    QQuickItem *page() const
    {
        return navigator->pageItems().isEmpty() ? nullptr : navigator->pageItems().last();
    }
    QObject *find(const char *name) const { return findNamed(page(), QString::fromLatin1(name)); }
    LegalRegistrationConsentViewModel *consent() const
    {
        return qobject_cast<LegalRegistrationConsentViewModel *>(find("legalConsentViewModel"));
    }

    QString text(const char *name) const
    {
        QObject *item = find(name);
        return item ? item->property("text").toString()
                    : QStringLiteral("<missing %1>").arg(QLatin1String(name));
    }
    bool enabled(const char *name) const
    {
        QObject *item = find(name);
        return item && item->property("enabled").toBool();
    }
    // As a person would: only an enabled button can be pressed.
    void click(const char *name)
    {
        QObject *button = find(name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->property("enabled").toBool()) << name << " is disabled";
        ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
    }
    void check(const char *name, bool checked)
    {
        QObject *box = find(name);
        ASSERT_NE(box, nullptr) << name;
        box->setProperty("checked", checked);
        ASSERT_TRUE(QMetaObject::invokeMethod(box, "toggled"));
    }
    void type(const char *name, const QString &value)
    {
        QObject *field = find(name);
        ASSERT_NE(field, nullptr) << name;
        field->setProperty("text", value);
        ASSERT_TRUE(QMetaObject::invokeMethod(field, "textEdited"));
    }
    void choose(const char *name, int index)
    {
        QObject *choice = find(name);
        ASSERT_NE(choice, nullptr) << name;
        choice->setProperty("currentIndex", index);
        ASSERT_TRUE(QMetaObject::invokeMethod(choice, "activated", Q_ARG(int, index)));
    }

    void fillValidForm()
    {
        check("agreedCheckBox", true);
        check("authorizedCheckBox", true);
        type("acceptingPartyNameField", QStringLiteral("  Ada Lovelace "));
        type("acceptingPartyTitleField", QStringLiteral("Owner"));
    }

    int acceptanceRequests() const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.method == "POST" && request.path == LegalContract::acceptancesPath() ? 1 : 0;
        return count;
    }

    Json lastAcceptanceBody() const
    {
        const auto acceptances = legal->acceptances();
        return acceptances.isEmpty() ? Json() : acceptances.last().request;
    }

    std::shared_ptr<LegalContract> legal;
    std::shared_ptr<RecordingDiagnostics> diagnostics;
    QString account;
    std::shared_ptr<std::optional<QVariant>> m_result;
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
};

TEST_F(LegalScreensTest, ConsentScreenListsTheCarriedDocumentsAndOpensEachInTheViewer)
{
    openConsent();
    EXPECT_EQ(text("legalConsentHeading"), QStringLiteral("Create your Nolder Parvex account"));
    const auto carried = LegalContract::carriedDocuments();
    ASSERT_EQ(consent()->documents().size(), carried.size());
    for (int i = 0; i < carried.size(); ++i)
        EXPECT_EQ(consent()->documents().at(i).slug, carried.at(i).slug);
    EXPECT_EQ(text("legalConsentError"), QString());
    EXPECT_EQ(text("agreeButton"), QStringLiteral("I Agree & Create Account"));
    EXPECT_FALSE(enabled("agreeButton"));

    // The viewer is a popup: it needs a window to open in.
    QQuickWindow window;
    navigator->setDialogHost(window.contentItem());
    const LegalDocumentAsset first = consent()->documents().first();
    QObject *card = find("legalDocumentCard0");
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(card, "clicked"));
    settle();
    const Route *top = navigator->currentRoute();
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(top->isDialog());
    QObject *dialog = top->item();
    EXPECT_EQ(dialog->property("title").toString(),
              first.title + QStringLiteral(" (v") + first.version + u')');
    QObject *body = findNamed(dialog->property("contentItem").value<QObject *>(), QStringLiteral("eulaText"));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->property("textFormat").toInt(), 3); // TextEdit.MarkdownText
    EXPECT_EQ(dialog->property("markdown").toString(), first.markdown);
    EXPECT_FALSE(body->property("text").toString().isEmpty());
    EXPECT_TRUE(body->property("readOnly").toBool());
    EXPECT_TRUE(body->property("selectByMouse").toBool());

    QObject *close =
        findNamed(dialog->property("footer").value<QObject *>(), QStringLiteral("eulaCloseButton"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->property("text").toString(), QStringLiteral("Close"));
    ASSERT_TRUE(QMetaObject::invokeMethod(close, "clicked"));
    settle();
    EXPECT_EQ(navigator->currentRouteName(), kConsentRoute);
    navigator->setDialogHost(nullptr);
}

TEST_F(LegalScreensTest, AcceptButtonFollowsEveryInputAsItChanges)
{
    openConsent();
    check("agreedCheckBox", true);
    check("authorizedCheckBox", true);
    type("acceptingPartyTitleField", QStringLiteral("Owner"));
    EXPECT_FALSE(enabled("agreeButton")) << "no name yet";
    type("acceptingPartyNameField", QStringLiteral("Ada"));
    EXPECT_TRUE(enabled("agreeButton"));
    type("acceptingPartyNameField", QStringLiteral("   "));
    EXPECT_FALSE(enabled("agreeButton")) << "a blank name";
    type("acceptingPartyNameField", QStringLiteral("Ada"));
    EXPECT_TRUE(enabled("agreeButton"));
    check("authorizedCheckBox", false);
    EXPECT_FALSE(enabled("agreeButton"));
    check("authorizedCheckBox", true);
    type("organizationNameField", QString());
    choose("authorityBasisChoice", 1);
    EXPECT_TRUE(enabled("agreeButton")) << "organization and basis never block";
}

TEST_F(LegalScreensTest, InitialValuesArriveTrimmedAndAPrefilledFormNeedsOnlyTheCheckboxes)
{
    QQmlComponent component(
        &engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/LegalRegistrationConsentScreen.qml")));
    std::unique_ptr<QObject> screen(component.createWithInitialProperties(
        {{QStringLiteral("initialAcceptingPartyName"), QStringLiteral("  Ada Lovelace ")},
         {QStringLiteral("initialAcceptingPartyTitle"), QStringLiteral(" Clinician\t")}}));
    ASSERT_NE(screen, nullptr) << component.errorString().toStdString();
    auto *model = qobject_cast<LegalRegistrationConsentViewModel *>(
        findNamed(screen.get(), QStringLiteral("legalConsentViewModel")));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(spinUntil([model] { return !model->loading(); }));
    auto field = [&](const char *name) {
        return findNamed(screen.get(), QString::fromLatin1(name))->property("text").toString();
    };
    EXPECT_EQ(field("acceptingPartyNameField"), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(field("acceptingPartyTitleField"), QStringLiteral("Clinician"));
    EXPECT_EQ(field("organizationNameField"), QString());
    EXPECT_FALSE(model->returnsResult());
    model->setAgreed(true);
    model->setAuthorized(true);
    EXPECT_TRUE(model->canSubmit());
    model->setAcceptingPartyName(QString());
    EXPECT_FALSE(model->canSubmit());
}

TEST_F(LegalScreensTest, RecordedAcceptanceConfirmsCoverageAndGoesHome)
{
    openConsent();
    const qint64 generation = AuthService::identityGeneration();
    fillValidForm();
    click("agreeButton");
    EXPECT_EQ(text("agreeButton"), QStringLiteral("Submitting..."));
    EXPECT_FALSE(enabled("backToLoginButton"));
    consent()->submit(); // a second press while one runs
    ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == QStringLiteral("/home"); }));
    settle();

    EXPECT_EQ(acceptanceRequests(), 1);
    const Json body = lastAcceptanceBody();
    EXPECT_EQ(body.value("acceptingPartyName", ""), "Ada Lovelace");
    EXPECT_EQ(body.value("acceptingPartyTitle", ""), "Owner");
    EXPECT_EQ(body.value("authorityBasis", ""), "self_covered_entity");
    EXPECT_EQ(body.value("isCoveredEntity", false), true);
    ASSERT_TRUE(body.contains("organizationName"));
    EXPECT_TRUE(body["organizationName"].is_null()) << "a blank organization is sent as null";
    EXPECT_TRUE(legal->isCovered(account));
    EXPECT_EQ(diagnostics->confirmed, QList<qint64>{generation});
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Legal agreements accepted successfully."));
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/home")});
}

TEST_F(LegalScreensTest, OrganizationBasisIsSentAsNotTheCoveredEntity)
{
    openConsent();
    fillValidForm();
    choose("authorityBasisChoice", 1);
    type("organizationNameField", QStringLiteral(" Lovelace Clinic "));
    click("agreeButton");
    ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == QStringLiteral("/home"); }));
    settle();
    const Json body = lastAcceptanceBody();
    EXPECT_EQ(body.value("authorityBasis", ""), "authorized_by_covered_entity");
    EXPECT_EQ(body.value("isCoveredEntity", true), false);
    EXPECT_EQ(body.value("organizationName", ""), "Lovelace Clinic");
}

TEST_F(LegalScreensTest, CallerWaitingForTheOutcomeGetsTrueInsteadOfHome)
{
    open(QStringLiteral("/settings"));
    LegalRegistrationConsentRouteArguments arguments;
    openConsent(QVariant::fromValue(arguments));
    fillValidForm();
    click("agreeButton");
    ASSERT_TRUE(spinUntil([this] { return m_result->has_value(); }));
    settle();
    EXPECT_EQ(**m_result, QVariant(true));
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/settings"));
}

TEST_F(LegalScreensTest, FailedSubmissionsStayOnTheScreenWithTheirMessage)
{
    struct Case {
        const char *what;
        ContractFault fault;
        QString error;
    };
    const Case cases[] = {
        {"an id of the text null",
         ContractFault::answer(
             ContractReply::json(201, {{"acceptanceIds", {" NULL "}}, {"acceptance", Json::object()}})),
         QStringLiteral("Acceptance was not recorded. Please try again.")},
        {"a refused acceptance id",
         ContractFault::answer(ContractReply::json(
             400, {{"error", {{"code", "INVALID_LEGAL_ACCEPTANCE_ID"}, {"message", "stale"}}}})),
         QStringLiteral("Legal agreement acceptance must be completed again before continuing.")},
    };
    openConsent();
    fillValidForm();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        backend.clearFaults();
        backend.injectFault("POST", LegalContract::acceptancesPath(), c.fault);
        click("agreeButton");
        ASSERT_TRUE(spinUntil([this] { return !consent()->submitting(); }));
        settle();
        EXPECT_EQ(text("legalConsentError"), c.error);
        EXPECT_EQ(navigator->currentRouteName(), kConsentRoute);
        EXPECT_TRUE(enabled("agreeButton"));
        EXPECT_TRUE(diagnostics->confirmed.isEmpty());
    }
}

TEST_F(LegalScreensTest, FailedConfirmationDoesNotUndoARecordedAcceptance)
{
    openConsent();
    fillValidForm();
    backend.injectFault("GET", LegalContract::statusPath(), ContractFault::status(503));
    click("agreeButton");
    ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == QStringLiteral("/home"); }));
    settle();
    EXPECT_TRUE(legal->isCovered(account));
    EXPECT_TRUE(diagnostics->confirmed.isEmpty());
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Legal agreements accepted successfully."));
}

TEST_F(LegalScreensTest, MissingDocumentsKeepTheFormInvalid)
{
    AppConfig::setDataDir(m_dir.filePath(QStringLiteral("no-data")));
    BundledAssetLoader::clearCache();
    openConsent();
    EXPECT_EQ(
        text("legalConsentError"),
        QStringLiteral(
            "Unable to load required legal documents. An unexpected error occurred. Please try again."));
    fillValidForm();
    EXPECT_FALSE(enabled("agreeButton"));
    EXPECT_TRUE(enabled("backToLoginButton"));
}

// On a shared device the sign-in screen must not hide a live session: both
// screens end it before showing the sign-in screen.
TEST_F(LegalScreensTest, BackToLoginEndsTheSessionFromEitherScreen)
{
    for (const QString &route : {kConsentRoute, kRequiredRoute}) {
        SCOPED_TRACE(route.toStdString());
        if (!AuthService::isAuthenticated())
            signIn();
        if (route == kConsentRoute)
            openConsent();
        else
            open(route);
        click("backToLoginButton");
        ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == QStringLiteral("/login"); }));
        settle();
        EXPECT_FALSE(authState().state().isAuthenticated());
        EXPECT_EQ(AuthService::accessToken(), std::nullopt);
        EXPECT_EQ(manager().state(), AuthSessionState{});
        EXPECT_TRUE(storeIsEmpty());
        EXPECT_EQ(navigator->snackBarText(), QString());
        EXPECT_TRUE(hostedPagesOpened().isEmpty()) << "no hosted sign-out page";
    }
}

TEST_F(LegalScreensTest, FailedSignOutStillClearsTheLocalSessionAndSaysSo)
{
    open(kRequiredRoute);
    EXPECT_EQ(text("legalAcceptanceHeading"),
              QStringLiteral("One step before you can add patient information"));
    store->failWhen = [](const QString &call) { return call.startsWith(QStringLiteral("remove")); };
    click("backToLoginButton");
    ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == QStringLiteral("/login"); }));
    settle();
    store->failWhen = {};
    EXPECT_FALSE(authState().state().isAuthenticated());
    EXPECT_EQ(navigator->snackBarText(),
              QStringLiteral("Signed out locally. Connect to the internet before signing in again."));
}

TEST_F(LegalScreensTest, ReviewAndAcceptOpensTheConsentScreenOnTop)
{
    open(kRequiredRoute);
    click("reviewAndAcceptButton");
    settle();
    EXPECT_EQ(routeNames().mid(routeNames().size() - 2), (QStringList{kRequiredRoute, kConsentRoute}));
    EXPECT_TRUE(AuthService::isAuthenticated());
}

} // namespace
} // namespace np::test
