/*
 * Delivers sign-in links to the deep-link handler and checks what the application makes of them:
 * auth state, stored token, current route, snack bar and the requests the backend saw. A test
 * usually starts a hosted sign-in to obtain a pending state, may let the contract finish it for
 * that state, and then delivers a link. The fixture's landing callback passes the handler's
 * decisions to the navigator and counts them. Request counts show which path a link took, and that
 * a refused link asked nothing about a session. Deliveries wait until completions and sign-outs
 * have run out, so expectations read a state at rest.
 */
#include "app/auth/cognito_auth_service.h"
#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/net/app_config.h"
#include "app/signin/deep_link_sign_in.h"
#include "app/ui/app_navigator.h"
#include "app/ui/landing.h"
#include "foundation/debug_print.h"
#include "foundation/manual_clock.h"
#include "foundation/provider.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"
#include "platform/app_lifecycle.h"
#include "platform/keychain_secure_store.h"
#include "platform/platform_services.h"
#include "platform/qt_keychain_job_runner.h"
#include "platform/settings_preference_store.h"
#include "platform/standard_application_support_directory.h"
#include "platform/url_launcher.h"
#include "tests/signin/recording_diagnostics.h"
#include "tests/support/cognito_auth_contract.h"
#include "tests/support/contract_backend.h"
#include "tests/support/contract_fault.h"
#include "tests/support/legal_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/sign_in_test_doubles.h"
#include "tests/support/signed_out_app_test.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace np::test {
namespace {

using namespace Qt::StringLiterals;

using Json = nlohmann::ordered_json;
using Account = CognitoAuthContract::DemoAccount;

// Two failures are held to this same sentence: a code the exchange refuses, and a status answer
// for a hosted page that has not finished.
const QString kFailedMessage = QStringLiteral("Authentication failed. Please sign in again.");
const QString kAuthErrorMessage = QStringLiteral("Sign-in did not complete. Please try again.");
// Expected when a link itself carries an access token or a user document, even though its state
// matches the pending sign-in.
const QString kUnexpectedPayload =
    QStringLiteral("Unexpected authentication payload received. Please sign in again.");

// Gives the same answer on every call, so code that asks for the lifecycle state finds the
// application in the foreground for the whole test.
class ResumedLifecycle : public AppLifecycle {
public:
    State state() const override { return State::Resumed; }
};

// One string serves as name, page name and title, and the page is left unset, so a test can check
// where a link led by route name without loading the screen itself.
RouteDefinition standIn(const char *name)
{
    RouteDefinition route;
    route.name = QString::fromUtf8(name);
    route.pageName = route.name;
    route.title = route.name;
    return route;
}

// A signed-out application with the real credential store, the sign-in and
// legal contracts on loopback, a navigator of stand-in pages and the state
// container the link handler lives in.
class DeepLinkSignInTest : public SignedOutAppTest {
protected:
    std::vector<ProviderOverride> appOverrides() override
    {
        // The fixture keeps a pointer to the very object the container hands out, which is how
        // tests read what the handler reported.
        diagnostics = std::make_shared<RecordingDiagnostics>();
        return {signInDiagnosticsProvider.overrideWithValue(std::shared_ptr<SignInDiagnostics>(diagnostics))};
    }

    void SetUp() override
    {
        setUpSignedOutApp(QStringLiteral("deeplink"), std::make_unique<ResumedLifecycle>());
        // A skip inside the base setup returns from that function alone, so it has to be checked
        // here before anything that needs the application is built.
        if (IsSkipped())
            return;
        legal = installLegalContract(backend);

        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        navigator = std::make_unique<AppNavigator>(
            &engine,
            std::vector<RouteDefinition>{standIn("/login"), standIn("/home"), standIn("/legal-consent")});
        // The login page is pushed over this home page, so a test that finds a single route after
        // landing knows the earlier pages were replaced and not covered.
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("StartupAuthGate"),
                           {{QStringLiteral("pageName"), QStringLiteral("StartupAuthGate")}});
        setAppNavigatorKey(navigator.get());
        spawn(navigator->pushNamed(QStringLiteral("/login")));

        // Borrowed from the application, not owned; TearDown clears it before the application
        // goes.
        container = &app->container();
        handler = container->read(deepLinkSignInProvider);
        // As the shell does once it listens for links: the handler decides
        // where a link leads, the navigator shows it.
        handler->setLandingHandler([this](const Landing &landing) {
            // Counted at the one point where landings pass, so two landings that end on the same
            // route can still be told from one.
            ++landings;
            land(*navigator, landing);
        });
    }

    void TearDown() override
    {
        if (!signedOutAppIsSetUp())
            return;
        // Completions still running would land through the callback, which uses this fixture and
        // its navigator, so they are waited for while both exist.
        settle();
        handler.reset();
        container = nullptr;
        settle();
        // Cleared before the navigator is destroyed, so the shared key does not point at a dead
        // object.
        setAppNavigatorKey(nullptr);
        navigator.reset();
        tearDownSignedOutApp();
    }

    // Waits for completions, then for sign-outs, then runs five rounds of events, since handling
    // one event can queue another. TearDown calls it a second time after dropping the handler,
    // hence the null check.
    void settle()
    {
        if (handler)
            spinUntil([this] { return handler->completionsInFlight() == 0; });
        spinUntil([this] { return core->logoutsInFlight() == 0; });
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
    }

    // Hands the link to the handler as the platform's source would and waits
    // for whatever it started.
    void deliver(const QString &link)
    {
        // The wait is asserted here, while the one inside settle() ignores its result. A failed
        // assertion ends this helper but not the test that called it.
        handler->handleDeepLink(QUrl(link));
        ASSERT_TRUE(spinUntil([this] { return handler->completionsInFlight() == 0; }));
        settle();
    }

    // Starts the hosted sign-in as the sign-in screen does: the state of the
    // pending sign-in.
    QString startHostedSignIn()
    {
        // The service can be a local because the pending state is read back from the core it was
        // given. With nothing pending the result is an empty string, which callers should assert
        // against before building a link from it.
        CognitoAuthService service(core);
        EXPECT_TRUE(runTask(service.launchAuthUrl()));
        return core->pendingAuthState().value_or(QString());
    }

    // The hosted page finished for `state`; the account's legal coverage as
    // the test says.
    CognitoAuthContract::AppSession finishHostedPage(const QString &state, bool legalCovered)
    {
        auto session = contract->completeSignIn(state, Account::clinician);
        // Coverage belongs to an account, and the account is worked out from the access token the
        // contract has just issued, so this has to follow completeSignIn.
        if (legalCovered)
            legal->setCovered(LegalContract::accountOf(session.accessTokens.last()));
        return session;
    }

    int statusFetches(const QString &state) const
    {
        // Counts requests for exactly this state; a status request for another state does not show
        // up here.
        int count = 0;
        for (const auto &request : backend.requests()) {
            if (request.method == "GET"
                && request.path == CognitoAuthContract::basePath() + u"/session/"_s + state)
                ++count;
        }
        return count;
    }

    int sessionStatusFetches() const
    {
        // Counts status requests for whatever state they name, so a lookup of "someone-elses"
        // would show. Persona paths share the prefix and are left out, as they are not sign-in
        // status requests.
        int count = 0;
        for (const auto &request : backend.requests()) {
            if (request.method == "GET"
                && request.path.startsWith(CognitoAuthContract::basePath() + QStringLiteral("/session/"))
                && !request.path.contains(QStringLiteral("/session/persona/")))
                ++count;
        }
        return count;
    }

    const AuthState &authState() { return container->read(authStateProvider)->state(); }

    std::shared_ptr<LegalContract> legal;
    QQmlEngine engine;
    std::unique_ptr<AppNavigator> navigator;
    // Not owned; it is valid from SetUp until TearDown sets it to null.
    ProviderContainer *container = nullptr;
    std::shared_ptr<DeepLinkSignIn> handler;
    std::shared_ptr<RecordingDiagnostics> diagnostics;
    int landings = 0; // routes and messages handed to the shell
};

TEST_F(DeepLinkSignInTest, StateOnlyLinkCompletesThroughOneStatusFetch)
{
    // The contract's user document has no "isActive": the completion must
    // treat the new user as active rather than refuse or disable them.
    ASSERT_FALSE(CognitoAuthContract::user(Account::clinician).contains("isActive"));
    const QString state = startHostedSignIn();
    ASSERT_FALSE(state.isEmpty());
    const auto session = finishHostedPage(state, true);

    deliver(QStringLiteral("nolderparvex://auth-success?state=") + state);

    // The hosted page has already finished, so one answer is enough; a second fetch would mean the
    // completion polls or runs twice.
    EXPECT_EQ(statusFetches(state), 1);
    EXPECT_TRUE(authState().isAuthenticated());
    ASSERT_TRUE(authState().user().has_value());
    EXPECT_EQ(authState().user()->isActive, std::optional<bool>(true));
    EXPECT_EQ(AuthService::sessionId(), std::optional<QString>(session.npSessionId));
    // Read back from the credential store, which shows that the token was persisted and not just
    // held in memory.
    EXPECT_TRUE(runTask(m_keychain->read(QStringLiteral("cognito_access_token"))).has_value());
    EXPECT_EQ(navigator->currentRouteName(), u"/home"_s);
    EXPECT_EQ(diagnostics->confirmed, QList<qint64>{AuthService::identityGeneration()})
        << "coverage is confirmed for the identity just signed in";
    EXPECT_TRUE(diagnostics->events.isEmpty());
    EXPECT_EQ(navigator->routes().size(), 1u) << "the sign-in pages stay behind the new route";
    EXPECT_EQ(landings, 1) << "the sign-in led the user on more than once";
    // A completed sign-in uses up both the pending state and the poll secret, so the same link
    // delivered again no longer answers anything.
    EXPECT_FALSE(core->pendingAuthState().has_value());
    EXPECT_FALSE(core->pendingPollSecret().has_value());
    EXPECT_TRUE(navigator->snackBarText().isEmpty());
    for (const QString &line : printed)
        EXPECT_FALSE(line.contains(state)) << "a query value was logged";
}

TEST_F(DeepLinkSignInTest, CodeLinkCompletesThroughTheExchange)
{
    const QString state = startHostedSignIn();
    const auto session = finishHostedPage(state, true);
    // The code is taken from the contract's own record of the session, standing in for the one the
    // hosted page would put into its link.
    const QString code = contract->signInSession(state)->authorizationCode;

    deliver(u"nolderparvex://auth-success?code="_s + code + u"&state="_s + state);

    // No status request at all: a link with a code is settled by the exchange, though it carries
    // the state as well.
    EXPECT_EQ(sessionStatusFetches(), 0);
    EXPECT_TRUE(authState().isAuthenticated());
    EXPECT_EQ(AuthService::sessionId(), std::optional<QString>(session.npSessionId));
    EXPECT_EQ(navigator->currentRouteName(), u"/home"_s);
    EXPECT_TRUE(navigator->snackBarText().isEmpty());
}

TEST_F(DeepLinkSignInTest, RefusedCodeFailsClosed)
{
    const QString state = startHostedSignIn();
    // The hosted page has finished and the state is right, so the wrong code is the sole reason
    // for the refusal.
    finishHostedPage(state, true);

    deliver(u"nolderparvex://auth-success?code=not-the-code&state="_s + state);

    EXPECT_EQ(navigator->snackBarText(), kFailedMessage);
    EXPECT_FALSE(authState().isAuthenticated());
    EXPECT_FALSE(AuthService::accessToken().has_value());
    EXPECT_EQ(navigator->currentRouteName(), u"/login"_s);
    EXPECT_EQ(landings, 1) << "a failed sign-in said more than its failure";
}

TEST_F(DeepLinkSignInTest, LandsOnLegalConsentWhenTheAcceptanceDoesNotCoverTheCarriedDocuments)
{
    const QString state = startHostedSignIn();
    finishHostedPage(state, false);

    // The pending state travels as session_id here, and the link is accepted just as one that
    // names it state.
    deliver(QStringLiteral("nolderparvex://auth-success?session_id=") + state);

    EXPECT_TRUE(authState().isAuthenticated());
    EXPECT_EQ(navigator->currentRouteName(), u"/legal-consent"_s);
    EXPECT_TRUE(diagnostics->confirmed.isEmpty());
}

TEST_F(DeepLinkSignInTest, LandsOnHomeWhenTheLegalStatusCannotBeFetched)
{
    // The account is also left uncovered below, so reaching home shows that a failed status
    // request is treated differently from an answer that says "not covered". Coverage stays
    // unconfirmed.
    backend.injectFault("GET", LegalContract::statusPath(),
                        ContractFault::of(ContractFault::Kind::DropConnection));
    const QString state = startHostedSignIn();
    finishHostedPage(state, false);

    deliver(QStringLiteral("nolderparvex://auth-success?state=") + state);

    EXPECT_TRUE(authState().isAuthenticated());
    EXPECT_EQ(navigator->currentRouteName(), u"/home"_s);
    EXPECT_TRUE(diagnostics->confirmed.isEmpty());
}

// Links that are not the answer to this application's own pending sign-in:
// none of them may sign the current user out, sign anyone in, or ask the
// backend about a sign-in session.
TEST_F(DeepLinkSignInTest, LinksThatDoNotAnswerThePendingSignInChangeNothing)
{
    // A signed-in user, with a new hosted sign-in pending meanwhile.
    const QString first = startHostedSignIn();
    finishHostedPage(first, true);
    deliver(QStringLiteral("nolderparvex://auth-success?state=") + first);
    ASSERT_TRUE(authState().isAuthenticated());
    // Kept to compare after each link: being signed in is not enough, it must still be with this
    // token.
    const auto signedInToken = AuthService::accessToken();
    const QString pending = startHostedSignIn();
    ASSERT_FALSE(pending.isEmpty());

    struct Case {
        const char *what;
        QString link;
        bool clearPending;
        QString message; // the snack bar's text; empty: none
    };
    const QString success = QStringLiteral("nolderparvex://auth-success?");
    const QList<Case> cases{
        {"tokens offered by the link", success + u"state="_s + pending + u"&access_token=abc"_s, false,
         kUnexpectedPayload},
        {"a user document offered by the link", success + u"state="_s + pending + u"&user=x"_s, false,
         kUnexpectedPayload},
        {"another state", success + u"state=someone-elses"_s, false, {}},
        {"another session id", success + u"np_session_id=someone-elses"_s, false, {}},
        {"the right state with another session id",
         success + u"state="_s + pending + u"&session_id=someone-elses"_s,
         false,
         {}},
        {"a code for another state", success + u"code=abc&state=someone-elses"_s, false, {}},
        {"another scheme", u"https://auth-success?state="_s + pending, false, {}},
        {"another host", u"nolderparvex://elsewhere?state="_s + pending, false, {}},
        {"no sign-in pending", success + u"state="_s + pending, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto savedState = core->pendingAuthState();
        // This case comes last because clearing the pending sign-in would leave any later case
        // without the state its link is measured against.
        if (c.clearPending)
            core->clearPendingSignIn();
        // The sentence left by the case before would otherwise be read as this one's.
        navigator->hideSnackBar();
        // The first sign-in already made a status request, so the cases compare against a running
        // count and not against zero.
        const int fetchesBefore = sessionStatusFetches();

        deliver(c.link);

        EXPECT_EQ(navigator->snackBarText(), c.message);
        EXPECT_TRUE(authState().isAuthenticated());
        EXPECT_EQ(AuthService::accessToken(), signedInToken);
        EXPECT_EQ(sessionStatusFetches(), fetchesBefore);
        EXPECT_EQ(navigator->currentRouteName(), u"/home"_s);
        if (!c.clearPending) {
            EXPECT_EQ(core->pendingAuthState(), savedState);
        }
    }
}

TEST_F(DeepLinkSignInTest, AuthErrorLinksShowTheApplicationsOwnSentence)
{
    // The first link brings its own message, which must not reach the user; the second brings
    // none. Both have to show the same fixed sentence.
    for (const QString &link : {u"nolderparvex://auth-error?message=Call%20555-0100%20to%20unlock"_s,
                                u"nolderparvex://auth-error"_s}) {
        SCOPED_TRACE(link.toStdString());
        navigator->hideSnackBar();
        deliver(link);
        EXPECT_EQ(navigator->snackBarText(), kAuthErrorMessage);
        EXPECT_TRUE(navigator->snackBarIsError());
    }
}

TEST_F(DeepLinkSignInTest, StillPendingSignInFailsClosed)
{
    // The hosted page is never finished here, so the single status request finds the sign-in still
    // open. That counts as a failure at once, without further requests.
    const QString state = startHostedSignIn();

    deliver(QStringLiteral("nolderparvex://auth-success?state=") + state);

    EXPECT_EQ(statusFetches(state), 1);
    EXPECT_EQ(navigator->snackBarText(), kFailedMessage);
    EXPECT_TRUE(navigator->snackBarIsError());
    EXPECT_FALSE(authState().isAuthenticated());
    EXPECT_FALSE(AuthService::accessToken().has_value());
    EXPECT_FALSE(runTask(m_keychain->read(QStringLiteral("cognito_access_token"))).has_value());
    EXPECT_EQ(navigator->currentRouteName(), u"/login"_s);
}

TEST_F(DeepLinkSignInTest, IncompleteLinksAskForAnotherAttempt)
{
    const QString state = startHostedSignIn();
    // The first link has a code but no state. In the second, %20 decodes to a space, so the state
    // is present but blank. The two expected sentences differ in their endings.
    const struct {
        QString link;
        QString message;
    } cases[] = {
        {u"nolderparvex://auth-success?code=abc"_s,
         u"Authentication response is incomplete. Please sign in again."_s},
        {u"nolderparvex://auth-success?state=%20"_s,
         u"Authentication response is incomplete. Please try again."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        navigator->hideSnackBar();
        deliver(c.link);
        EXPECT_EQ(navigator->snackBarText(), c.message);
    }
    // An incomplete link leaves the pending sign-in in place, so the proper link can still
    // complete it afterwards.
    EXPECT_EQ(core->pendingAuthState(), std::optional<QString>(state));
    EXPECT_EQ(sessionStatusFetches(), 0);
}

} // namespace
} // namespace np::test
