/*
 * Checks which page "/home" and "/pending-access" show for a given profile, persona, sign-in state
 * and identity. HomeFixture runs the real Main.qml, navigator and route table in a window, and
 * replaces the enrollment server and profile loading. A test sets HomeInputs on the notifier,
 * opens a route, and later sets new inputs to watch the open page change in place. Parameterised
 * suites cover the choice of page; the single tests cover requests, prefilled names, rebuilding
 * for a new identity, and a start-up walk without QML warnings.
 */
#include "app/account/user_profile_notifier.h"
#include "app/clinician/clinician_enrollment.h"
#include "app/clinician/clinician_enrollment_controller.h"
#include "app/clinician/clinician_enrollment_service.h"
#include "app/identity/account_persona_state.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/user.h"
#include "app/shell/home_inputs_notifier.h"
#include "app/shell/route_table.h"
#include "app/ui/qml_provider_container.h"
#include "navigator_fixture.h"
#include "tests/support/idle_window.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/run_task.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlError>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(NolderParvex_ShellPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_SignInPlugin)

namespace np::test {
namespace {

constexpr auto loading = ProfileLoadState::loading;
constexpr auto failed = ProfileLoadState::failed;
constexpr auto available = ProfileLoadState::available;
constexpr auto empty = ProfileLoadState::empty;

// Without a role there is no profile at all, whatever the state says. With one, the role is both
// the active role and the sole role held. The persona is set apart from the profile, so a test can
// make the two disagree.
HomeInputs inputs(ProfileLoadState state, std::optional<UserRole> role = {},
                  std::optional<AccountPersona> persona = {}, bool authenticated = true,
                  quint64 generation = 1)
{
    HomeInputs result;
    result.profileState = state;
    if (role) {
        UserProfile profile;
        profile.id = 42;
        profile.name = QStringLiteral("Ada Lovelace");
        profile.activeRole = *role;
        profile.roles = {*role};
        result.profile = profile;
    }
    result.persona = persona;
    result.authenticated = authenticated;
    result.identityGeneration = generation;
    return result;
}

// The server's account of a clinician whose setup is long done.
class FinishedEnrollmentApi : public ClinicianEnrollmentApi {
public:
    QCoro::Task<ClinicianEnrollment> get() override { co_return finished(); }
    QCoro::Task<ClinicianEnrollment> registerDetails(ClinicianProfessionalDetails) override
    {
        co_return finished();
    }
    QCoro::Task<ClinicianEnrollment> resume() override { co_return finished(); }
    QCoro::Task<ClinicianEnrollment> retry() override { co_return finished(); }

    // Ready status and a ready workspace together describe a setup with nothing left to do, so
    // enrollment can let the clinician home through. Each call of the interface gives this same
    // answer.
    static ClinicianEnrollment finished()
    {
        ClinicianEnrollment enrollment;
        enrollment.status = ClinicianEnrollmentStatus::ready;
        enrollment.clinicalWorkspaceReady = true;
        enrollment.version = 3;
        enrollment.details = ClinicianProfessionalDetails{
            QStringLiteral("Ada Lovelace"), QStringLiteral("MD"), std::nullopt, std::nullopt, std::nullopt};
        enrollment.workspaceKind = QStringLiteral("existing");
        return enrollment;
    }
};

// The real navigator and route table in a window, with the application's
// container holding the home inputs, and clinician setup's server answering
// that setup is done.
class HomeFixture : public NavigatorFixture {
protected:
    HomeFixture()
        : NavigatorFixture(
            {clinicianEnrollmentApiProvider.overrideWithValue(std::make_shared<FinishedEnrollmentApi>()),
             // The profile is what each test sets in the home inputs; none is fetched.
             userProfileProvider.overrideWith(
                 [](Ref &ref) { return std::make_shared<UserProfileNotifier>(ref.container()); })})
    {
        // The container and the navigator key are set before Main.qml is created, because pages
        // may look them up as soon as they are built.
        setQmlProviderContainer(engine, &container);
        setAppNavigatorKey(navigator.get());
        window.resize(800, 600);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/Main.qml")));
        root.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{QStringLiteral("navigator"), QVariant::fromValue(navigator.get())}})));
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        root->setParentItem(window.contentItem());
        window.show();
        // A constructor cannot return early through ASSERT, so this is an EXPECT.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The pages go first, while what they use is still there. The key and the engine's container
    // pointer are then cleared, because the base class destroys the navigator and then the
    // container before the engine.
    ~HomeFixture() override
    {
        root.reset();
        setAppNavigatorKey(nullptr);
        setQmlProviderContainer(engine, nullptr);
    }

    HomeInputsNotifier &homeInputs() { return *container.read(homeInputsProvider); }

    // Signs in as the sign-in completion does, in the account mode given.
    void signIn(AccountPersona persona)
    {
        AccountPersonaState state;
        state.activePersona = persona;
        state.availablePersonas = {persona};
        state.npSessionId = QStringLiteral("nps_home");
        // Where the sign-in completion keeps the token, which the sign-in
        // service reads back.
        static_cast<MemorySecureStore &>(*services.secureStore)
            .entries.insert(QStringLiteral("cognito_access_token"), QStringLiteral("access-token"));
        container.read(authStateProvider)
            ->loginSuccess(User::fromJson(nlohmann::ordered_json{
                               {"id", "u1"}, {"email", "ada@example.test"}, {"role", "hcp"}}),
                           QStringLiteral("access-token"), std::nullopt, state);
        drain();
    }

    // Opens a route and gives the page the inputs.
    QQuickItem *open(const char *route, const HomeInputs &state)
    {
        // The inputs are set before the push, so the page is built from them and does not first
        // show an earlier state. Dropping the task on return does not close the page, which stays
        // on the navigator.
        homeInputs().setState(state);
        auto task = navigator->pushNamed(QString::fromUtf8(route));
        drain();
        return topItem();
    }

    // What the route's page has chosen to show, or null while it shows nothing but its progress.
    static QQuickItem *content(QQuickItem *page) { return page->property("content").value<QQuickItem *>(); }

    // Searches all descendants, not just direct children. A null start gives null, so lookups can
    // be chained.
    static QQuickItem *find(QObject *within, const char *objectName)
    {
        return within ? within->findChild<QQuickItem *>(QString::fromUtf8(objectName)) : nullptr;
    }

    static QString text(QObject *within, const char *objectName)
    {
        auto *item = find(within, objectName);
        // A missing item yields a text naming it, for example "<missing errorTitle>", so a failed
        // comparison says what was absent instead of showing an empty string.
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(objectName);
    }

    // Presses a button as its click would, without waiting for the view's
    // push animation to bring it under the pointer.
    static void press(QQuickItem *button)
    {
        // These assertions leave this helper and not the calling test, which goes on after a
        // failure here.
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(QMetaObject::invokeMethod(button, "clicked"));
        drain();
    }

    // Bottom route first, for example "StartupAuthGate,/settings,/home".
    std::string routes() const { return routeNames().join(QLatin1Char(',')).toStdString(); }

    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
};

// What the user sees on the home, described from the outermost page inwards.
struct HomeCase {
    // Also used as the GoogleTest case name, so it may hold only letters, digits and underscores
    // and must be unique in its suite.
    const char *what;
    HomeInputs state;
    std::vector<const char *> pages; // each found inside the one before
    bool enrollment = false;         // the clinician home waits behind enrollment
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HomeCase; otherwise failures would print the struct's raw bytes.
void PrintTo(const HomeCase &c, std::ostream *os)
{
    *os << c.what;
}

class HomeChoice : public HomeFixture, public ::testing::WithParamInterface<HomeCase> {};

TEST_P(HomeChoice, ShowsThePageForProfileAndPersona)
{
    const HomeCase &c = GetParam();
    // Enrollment needs a signed-in account. The persona is dereferenced unchecked, so a case with
    // enrollment set must also give one.
    if (c.enrollment)
        signIn(*c.state.persona);
    QQuickItem *page = open("/home", c.state);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), QStringLiteral("RoleBasedHomeScreen"));
    QQuickItem *shown = content(page);
    ASSERT_NE(shown, nullptr);

    // Each page found becomes the place to search for the next, so the names must be nested in the
    // order given and not merely present somewhere.
    QObject *within = shown;
    if (c.enrollment) {
        ASSERT_EQ(shown->objectName(), QStringLiteral("ClinicianEnrollmentScreen"));
        // Here enrollment is a gate in front of the home and gets no name to prefill, unlike on
        // the pending access screen.
        EXPECT_EQ(shown->property("displayName").toString(), QString());
        // An account already in clinical mode goes straight through, once
        // the server confirmed its setup.
        auto *controller = shown->property("controller").value<ClinicianEnrollmentController *>();
        ASSERT_NE(controller, nullptr);
        EXPECT_TRUE(controller->phaseName() == QStringLiteral("ready")
                    || controller->phaseName() == QStringLiteral("existingClinical"))
            << controller->phaseName().toStdString();
        // The enrollment screen stays as the wrapper around the home, so its own setup page has to
        // be hidden, and the search goes on in the part that holds the enrolled content.
        EXPECT_FALSE(find(shown, "enrollmentPage")->isVisible()) << "no app bar of the setup screen";
        within = find(shown, "enrolledContent");
    }
    for (const char *name : c.pages) {
        // The first name may be the shown item itself or lie inside it. For patientPersona the
        // search finds SecondPasskeyPromptHost, then PatientHomeScreen within that host.
        auto *next = (within && within->objectName() == QString::fromUtf8(name))
                         ? qobject_cast<QQuickItem *>(within)
                         : find(within, name);
        ASSERT_NE(next, nullptr) << name << " inside "
                                 << (within ? within->objectName().toStdString() : "nothing");
        EXPECT_TRUE(next->isVisible()) << name;
        within = next;
    }
    // The pending access screen is left out because it contains an enrollment screen of its own.
    // The other cases without enrollment must have none, neither as the page nor inside it.
    if (!c.enrollment && std::string(c.pages.front()) != "PendingAccessScreen") {
        EXPECT_NE(shown->objectName(), QStringLiteral("ClinicianEnrollmentScreen"));
        EXPECT_EQ(find(shown, "ClinicianEnrollmentScreen"), nullptr);
    }
}

const auto patient = AccountPersona::patient;
const auto hcp = AccountPersona::hcp;
const auto admin = AccountPersona::admin;
const auto pendingPersona = AccountPersona::pending;

// A persona outranks the role: hcpPersonaPatientRole gets the dashboard although the role is
// patient, and adminPersonaPendingRole is not held back. The role decides when no persona is set.
// Of these cases, just those with the hcp persona pass through enrollment, and an empty profile
// leads to sign-in or to loading depending on whether someone is signed in.
INSTANTIATE_TEST_SUITE_P(
    States, HomeChoice,
    ::testing::Values(
        HomeCase{"loading", inputs(loading), {"loadingHeadline"}},
        HomeCase{"failed", inputs(failed), {"errorTitle"}},
        HomeCase{"emptySignedOut", inputs(empty, {}, {}, false), {"LoginScreen"}},
        HomeCase{"emptySignedIn", inputs(empty), {"loadingHeadline"}},
        HomeCase{"patientPersona",
                 inputs(available, UserRole::hcp, patient),
                 {"SecondPasskeyPromptHost", "PatientHomeScreen"}},
        HomeCase{"adminPersona",
                 inputs(available, UserRole::hcp, admin),
                 {"SecondPasskeyPromptHost", "HCPDashboardScreen"}},
        HomeCase{"adminPersonaPendingRole",
                 inputs(available, UserRole::pending, admin),
                 {"SecondPasskeyPromptHost", "HCPDashboardScreen"}},
        HomeCase{"hcpPersona",
                 inputs(available, UserRole::hcp, hcp),
                 {"SecondPasskeyPromptHost", "HCPDashboardScreen"},
                 true},
        HomeCase{"hcpPersonaPhysician",
                 inputs(available, UserRole::physician, hcp),
                 {"SecondPasskeyPromptHost", "HCPDashboardScreen"},
                 true},
        HomeCase{"hcpPersonaPatientRole",
                 inputs(available, UserRole::patient, hcp),
                 {"SecondPasskeyPromptHost", "HCPDashboardScreen"},
                 true},
        HomeCase{"physicianWithoutPersona",
                 inputs(available, UserRole::physician),
                 {"SecondPasskeyPromptHost", "HCPDashboardScreen"}},
        HomeCase{"hcpWithoutPersona",
                 inputs(available, UserRole::hcp),
                 {"SecondPasskeyPromptHost", "HCPDashboardScreen"}},
        HomeCase{"patientWithoutPersona",
                 inputs(available, UserRole::patient),
                 {"SecondPasskeyPromptHost", "PatientHomeScreen"}},
        HomeCase{"pendingWithoutPersona", inputs(available, UserRole::pending), {"PendingAccessScreen"}},
        HomeCase{
            "pendingPersona", inputs(available, UserRole::hcp, pendingPersona), {"PendingAccessScreen"}}),
    [](const auto &info) { return std::string(info.param.what); });

// Nobody signed in: "/home" shows the sign-in screen itself, which can be
// used from there, not a stand-in page without a way out.
TEST_F(HomeFixture, NobodySignedInSeesTheRealSignInScreen)
{
    QQuickItem *page = open("/home", inputs(empty, {}, {}, false));
    QQuickItem *signIn = find(page, "LoginScreen");
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(find(signIn, "unavailableText"), nullptr) << "a stand-in page";
    auto *button = find(signIn, "signInButton");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(text(signIn, "cardTitle"), QStringLiteral("Sign In to Nolder Parvex"));
}

TEST_F(HomeFixture, StandInPagesShowTheRouteTablesTitles)
{
    struct Shown {
        HomeInputs state;
        const char *pageName;
        const char *route;
    };
    const Shown cases[] = {
        {inputs(available, UserRole::patient), "PatientHomeScreen", "/patient-home"},
    };
    // The route is opened once. The loop then changes the inputs under the open page, so further
    // cases would also test switching in place.
    QQuickItem *page = open("/home", cases[0].state);
    for (const auto &c : cases) {
        homeInputs().setState(c.state);
        drain();
        auto *stand = find(page, c.pageName);
        ASSERT_NE(stand, nullptr) << c.pageName;
        const auto table = appRouteTable();
        const auto *definition = findRouteDefinition(table, QString::fromUtf8(c.route));
        ASSERT_NE(definition, nullptr);
        // The expected title is read from the route table, so a renamed page needs no change here.
        EXPECT_EQ(stand->property("title").toString(), definition->title) << c.pageName;
        EXPECT_TRUE(text(stand, "unavailableText").contains(QStringLiteral("not available yet.")));
    }
}

TEST_F(HomeFixture, PendingAccessScreenIsPrefilledWithTheProfilesName)
{
    QQuickItem *page = open("/home", inputs(available, UserRole::pending));
    auto *pending = content(page);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->property("profileName").toString(), QStringLiteral("Ada Lovelace"));
    auto *enrollment = find(pending, "ClinicianEnrollmentScreen");
    ASSERT_NE(enrollment, nullptr);
    // The name travels from the profile through the pending screen into the enrollment form inside
    // it.
    EXPECT_EQ(enrollment->property("displayName").toString(), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(enrollment->property("child").value<QObject *>(), nullptr) << "nothing follows enrollment here";
}

TEST_F(HomeFixture, ErrorPageRetriesAndGoesBackToLoginAlone)
{
    auto spy = std::make_unique<QSignalSpy>(&homeInputs(), &HomeInputsNotifier::reloadRequested);
    auto settings = navigator->pushNamed(QStringLiteral("/settings"));
    // Opened on top of /settings, so there are pages below that "back to login" has to clear as
    // well.
    QQuickItem *page = open("/home", inputs(failed));
    EXPECT_EQ(text(page, "errorTitle"), QStringLiteral("Unable to Load Portal"));
    EXPECT_EQ(text(page, "errorMessage"),
              QStringLiteral("There was an error loading your user profile. Please try again."));

    press(find(page, "retryButton"));
    // Retry asks for exactly one reload and leaves the routes alone; the page changes only when
    // new inputs arrive.
    EXPECT_EQ(spy->count(), 1);
    EXPECT_EQ(routes(), "StartupAuthGate,/settings,/home");

    // A reload that succeeds replaces the error page where it stands.
    homeInputs().setState(inputs(available, UserRole::patient));
    drain();
    EXPECT_NE(find(page, "PatientHomeScreen"), nullptr);
    // The failure is put back because the successful reload replaced the error page, and with it
    // the button pressed next.
    homeInputs().setState(inputs(failed));
    drain();

    press(find(page, "backToLoginButton"));
    // All three routes are gone, so going back cannot return to a page of the failed session.
    EXPECT_EQ(routes(), "/login");
    EXPECT_EQ(spy->count(), 1);
    EXPECT_TRUE(toolkitErrors.empty());
}

TEST_F(HomeFixture, SignedInUserWithoutProfileAsksForItOnce)
{
    // The spy is attached before the page opens, because the request is made while the page is
    // being built and would otherwise be missed.
    auto spy = std::make_unique<QSignalSpy>(&homeInputs(), &HomeInputsNotifier::refreshRequested);
    QQuickItem *page = open("/home", inputs(empty, {}, {}, true));
    EXPECT_EQ(text(page, "loadingHeadline"), QStringLiteral("Loading your portal..."));
    EXPECT_EQ(text(page, "loadingDetail"), QStringLiteral("Please wait while we set up your experience"));
    EXPECT_EQ(spy->count(), 1);

    // Still empty after an unrelated change: no second request.
    auto again = inputs(empty, {}, {}, true, 1);
    again.persona = AccountPersona::hcp;
    // The persona differs, so the page does see a change, but the profile is empty as before and
    // one request is enough.
    homeInputs().setState(again);
    drain();
    EXPECT_EQ(spy->count(), 1);

    // Loading, then empty again: asks again.
    homeInputs().setState(inputs(loading));
    drain();
    homeInputs().setState(inputs(empty, {}, {}, true));
    drain();
    // Passing through the loading state re-arms the request: one from opening the page and one
    // from becoming empty again make two.
    EXPECT_EQ(spy->count(), 2);

    // Signed out: the sign-in page, and no request.
    homeInputs().setState(inputs(empty, {}, {}, false));
    drain();
    EXPECT_NE(find(page, "LoginScreen"), nullptr);
    // The inputs are just as empty as before, but nobody is signed in, so there is no profile to
    // ask for.
    EXPECT_EQ(spy->count(), 2);
}

TEST_F(HomeFixture, NewIdentityGenerationBuildsEnrollmentAfresh)
{
    // Without a signed-in account in clinical mode the enrollment screen would have nothing to
    // confirm.
    signIn(hcp);
    QQuickItem *page = open("/home", inputs(available, UserRole::hcp, hcp, true, 1));
    // A QPointer turns null when its object is deleted. A raw pointer could not show that, and a
    // new page might even be given the old address.
    QPointer<QQuickItem> first = content(page);
    ASSERT_NE(first, nullptr);
    QPointer<QObject> firstController = first->property("controller").value<QObject *>();
    ASSERT_NE(firstController, nullptr);

    // A profile change within the same identity keeps the screen and its controller.
    auto renamed = inputs(available, UserRole::physician, hcp, true, 1);
    // The role goes from hcp to physician while the generation stays at 1, so any rebuild here
    // would come from the profile alone.
    homeInputs().setState(renamed);
    drain();
    EXPECT_EQ(content(page), first.data());
    EXPECT_EQ(first->property("controller").value<QObject *>(), firstController.data());

    // The generation goes from 1 to 2. The role changes back too, but the step before showed that
    // a role change keeps the screen, so the rebuild is due to the identity.
    homeInputs().setState(inputs(available, UserRole::hcp, hcp, true, 2));
    drain();
    QQuickItem *second = content(page);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first.isNull()) << "the old enrollment page is gone";
    EXPECT_TRUE(firstController.isNull()) << "and its controller with it";
    EXPECT_EQ(second->objectName(), QStringLiteral("ClinicianEnrollmentScreen"));
    EXPECT_NE(second->property("controller").value<QObject *>(), nullptr);
    // This enrollment has a child to show when it is done, whereas the one on the pending access
    // screen has none.
    EXPECT_NE(second->property("child").value<QObject *>(), nullptr) << "the clinician home still follows";
}

// Start-up and landing, as a keyboard user meets them: the start-up gate
// puts the sign-in page in its place, one of the page's dialogs opens and
// takes the keyboard, and signing in replaces every page with the home,
// which shows the loading page and then the clinician home, while the window
// is being drawn. Nothing on the way may trip over a page that is going or
// not yet laid out: the application hands every QML warning the engine
// reports to crash reporting as an unhandled error.
TEST_F(HomeFixture, StartUpAndLandingWriteNoQmlWarning)
{
    QStringList warnings;
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, [&warnings](const QList<QQmlError> &list) {
        for (const QQmlError &warning : list)
            warnings << warning.toString();
    });
    // Grabbing the window renders a frame, which makes items polish and lay themselves out, so
    // faults that show up only while drawing can occur. Each pass draws, runs queued work and then
    // tests the condition.
    const auto drawn = [this](const std::function<bool()> &until) {
        return spinUntil([&] {
            window.grabWindow();
            drain();
            return until();
        });
    };
    // Keyboard focus and the Space key below need an active window.
    window.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    homeInputs().setState(inputs(empty, {}, {}, false));
    // The application's own home: the start-up gate.
    auto signedOut = navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"), AppNavigator::removeAll());
    // The push above removed the fixture's placeholder, so the real start-up gate can become the
    // home.
    navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Shell/StartupAuthGate.qml")),
                       QStringLiteral("StartupAuthGate"),
                       {{QStringLiteral("navigator"), QVariant::fromValue(navigator.get())}});
    navigator->pop();
    // Held in a QPointer, because the test later waits for this page to be deleted.
    QPointer<QQuickItem> gate = navigator->currentRoute()->item() ? topItem() : nullptr;
    // Waits for both the sign-in page's button inside the gate and a single remaining route, so
    // that no page left over from setting up takes part in what follows.
    ASSERT_TRUE(drawn([&] { return gate && find(gate, "switchUserButton") && routeNames().size() == 1; }))
        << routes();
    QQuickItem *switchUser = find(gate, "switchUserButton");
    // Focus is given with the Tab reason and the button pressed with Space, the way a keyboard
    // user would do it; no pointer is involved.
    switchUser->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(&window, Qt::Key_Space);
    // Looked up as a QObject, since a Qt Quick Controls popup is not a QQuickItem and find() would
    // miss it.
    QObject *dialog = gate->findChild<QObject *>(QStringLiteral("switchUserDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(drawn([dialog] { return dialog->property("opened").toBool(); }));

    // Signed in: the completion replaces every page with the home, whose
    // profile is still on its way.
    homeInputs().setState(inputs(loading));
    // The dialog is still open and has the keyboard at this point, so the gate is removed from
    // under it, which is the moment most likely to upset a binding or a focus change.
    auto home = navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"), AppNavigator::removeAll());
    EXPECT_TRUE(drawn([&] { return gate.isNull(); })) << "the start-up gate is still there";
    ASSERT_NE(find(topItem(), "loadingHeadline"), nullptr) << routes();

    // With no persona set, the hcp role leads directly to the dashboard, so this walk needs
    // neither signIn() nor enrollment.
    homeInputs().setState(inputs(available, UserRole::hcp));
    EXPECT_TRUE(drawn([this] { return find(topItem(), "HCPDashboardScreen") != nullptr; })) << routes();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

struct PendingAccessCase {
    const char *what;
    HomeInputs state;
    const char *shown; // "progress", or the page inside the route
};

void PrintTo(const PendingAccessCase &c, std::ostream *os)
{
    *os << c.what;
}

class PendingAccessRoute : public HomeFixture, public ::testing::WithParamInterface<PendingAccessCase> {};

// While there is no usable profile the route shows its own spinner and no content. Otherwise the
// spinner is hidden and the content is the page named by the case.
TEST_P(PendingAccessRoute, ChoosesFromTheProfile)
{
    const auto &c = GetParam();
    QQuickItem *page = open("/pending-access", c.state);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->objectName(), QStringLiteral("PendingAccessRoute"));
    auto *progress = find(page, "profileProgress");
    ASSERT_NE(progress, nullptr);
    QQuickItem *shown = content(page);
    if (std::string(c.shown) == "progress") {
        EXPECT_TRUE(progress->isVisible());
        EXPECT_TRUE(progress->property("running").toBool());
        EXPECT_EQ(shown, nullptr);
        // Under another page the spinner stops, or it would keep the window drawing.
        page->setVisible(false);
        // Hiding the page stands for another page covering it. The list of running animations is
        // joined into one text, so a failure prints which items were still moving.
        EXPECT_EQ(IdleWindow::animating(page).join(QLatin1Char('\n')).toStdString(), "");
        page->setVisible(true);
        // The spinner must start again by itself when the page comes back.
        EXPECT_TRUE(progress->property("running").toBool());
        return;
    }
    EXPECT_FALSE(progress->isVisible());
    // A spinner that is invisible could still be running, so that is checked apart from its
    // visibility.
    EXPECT_EQ(IdleWindow::animatingWhileHidden(page).join(QLatin1Char('\n')).toStdString(), "");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->objectName(), QString::fromUtf8(c.shown));
}

// A failed load keeps the spinner here, while "/home" shows an error page for it. The pending case
// carries the hcp persona and still shows the pending screen, so the role holds access back on
// this route. Any other role tested hands over to the role-based home.
INSTANTIATE_TEST_SUITE_P(
    States, PendingAccessRoute,
    ::testing::Values(
        PendingAccessCase{"loading", inputs(loading), "progress"},
        PendingAccessCase{"failed", inputs(failed), "progress"},
        PendingAccessCase{"empty", inputs(empty), "progress"},
        PendingAccessCase{"pending", inputs(available, UserRole::pending, hcp), "PendingAccessScreen"},
        PendingAccessCase{"noLongerPending", inputs(available, UserRole::hcp), "RoleBasedHomeScreen"},
        PendingAccessCase{"patient", inputs(available, UserRole::patient), "RoleBasedHomeScreen"}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(HomeFixture, PendingAccessFollowsTheProfileAndTheIdentity)
{
    auto refreshes = std::make_unique<QSignalSpy>(&homeInputs(), &HomeInputsNotifier::refreshRequested);
    QQuickItem *page = open("/pending-access", inputs(empty));
    EXPECT_EQ(content(page), nullptr);
    // The same empty profile on "/home" triggers a refresh request; this route leaves asking to
    // others.
    EXPECT_EQ(refreshes->count(), 0) << "this page only waits for the profile";

    homeInputs().setState(inputs(available, UserRole::pending, {}, true, 1));
    drain();
    // Tracked with a QPointer so that its deletion can be seen once the identity changes.
    QPointer<QQuickItem> pending = content(page);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->property("profileName").toString(), QStringLiteral("Ada Lovelace"));

    homeInputs().setState(inputs(available, UserRole::pending, {}, true, 2));
    drain();
    // Role and name are the same as before and the generation alone went from 1 to 2, so nothing
    // typed by the previous identity can carry over.
    EXPECT_TRUE(pending.isNull()) << "a new identity gets a fresh enrollment";
    ASSERT_NE(content(page), nullptr);

    // Access granted: the role-based home takes over, and it shows the clinician home.
    homeInputs().setState(inputs(available, UserRole::physician, {}, true, 2));
    drain();
    // The home is embedded as this route's content, with no navigation, and chooses its own page
    // from the same inputs: physician without a persona gives the dashboard.
    QQuickItem *home = content(page);
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->objectName(), QStringLiteral("RoleBasedHomeScreen"));
    EXPECT_NE(find(home, "HCPDashboardScreen"), nullptr);
}

} // namespace
} // namespace np::test
