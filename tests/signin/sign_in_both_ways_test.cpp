// One hosted sign-in that comes back both ways: the sign-in screen's poll
// finds it ready while the browser hands the application its link, as
// desktops do. Whichever gets there first completes it; the other ends
// without a request or a word, and never signs out what the first stored.

#include "tests/signin/login_fixture.h"

#include "app/signin/deep_link_sign_in.h"
#include "app/ui/landing.h"
#include "app/ui/navigator_observer.h"
#include "app/ui/route.h"

namespace np::test {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// How often each route was landed on.
class LandingCounter : public NavigatorObserver {
public:
    void didPush(const Route &route, const Route *) override { ++landings[route.name()]; }
    void didPop(const Route &, const Route *) override {}
    void didReplace(const Route &newRoute, const Route &) override { ++landings[newRoute.name()]; }
    void didRemove(const Route &, const Route *) override {}

    QMap<QString, int> landings;
};

// As the shell does once it listens for links: the handler decides where a
// link leads, the navigator shows it.
void landLinksOn(AppNavigator *navigator, DeepLinkSignIn &handler)
{
    handler.setLandingHandler([navigator](const Landing &landing) { land(*navigator, landing); });
}

enum class Order {
    LinkFirst, // the link completes; the screen keeps ticking meanwhile
    PollFirst, // the poll completes; the link arrives while it stores
    AtOnce,    // both ask the backend before either answer is read
};

struct BothWaysCase {
    const char *name;
    Order order;
    bool codeLink; // the link carries the authorisation code, else only the state
};

void PrintTo(const BothWaysCase &c, std::ostream *out)
{
    *out << c.name;
}

class SignInBothWays : public LoginPollingTest, public ::testing::WithParamInterface<BothWaysCase> {
protected:
    void SetUp() override
    {
        LoginPollingTest::SetUp();
        if (IsSkipped())
            return;
        counter = std::make_shared<LandingCounter>();
        navigator->addObserver(counter);
        handler = container->read(deepLinkSignInProvider);
        landLinksOn(navigator.get(), *handler);
    }

    void TearDown() override
    {
        if (handler)
            spinUntil([this] { return handler->completionsInFlight() == 0; });
        handler.reset();
        LoginPollingTest::TearDown();
    }

    QString linkFor(const QString &state) const
    {
        if (!GetParam().codeLink)
            return u"nolderparvex://auth-success?state="_s + state;
        const QString code = contract->signInSession(state)->authorizationCode;
        return u"nolderparvex://auth-success?code="_s + code + u"&state="_s + state;
    }

    bool linkDone() const { return handler->completionsInFlight() == 0; }

    std::shared_ptr<LandingCounter> counter;
    std::shared_ptr<DeepLinkSignIn> handler;
};

TEST_P(SignInBothWays, OneCompletionWinsAndTheOtherEndsQuietly)
{
    const BothWaysCase &c = GetParam();
    const QString sessionPath = CognitoAuthContract::basePath() + u"/session/"_s;
    const QString personaPath = CognitoAuthContract::basePath() + u"/session/persona/current"_s;
    polled = startSignIn();
    ASSERT_FALSE(polled.isEmpty());
    const auto session = contract->completeSignIn(polled, Account::clinician);
    const QString link = linkFor(polled);

    switch (c.order) {
    case Order::LinkFirst:
        // The link's completion waits on the backend after storing the
        // session; the screen's poll keeps ticking all the while.
        backend.injectFault("GET", personaPath, ContractFault::hold().once());
        handler->handleDeepLink(QUrl(link));
        ASSERT_TRUE(backend.waitForHeld(1));
        tick(6);
        EXPECT_EQ(statusPolls(), c.codeLink ? 0 : 1) << "the screen polled a sign-in a link had taken over";
        backend.releaseHeld();
        ASSERT_TRUE(spinUntil([this] { return linkDone(); }));
        break;
    case Order::PollFirst:
        // The poll found it ready and is storing it when the link comes.
        backend.injectFault("GET", personaPath, ContractFault::hold().once());
        m_clock.advance(2s);
        ASSERT_TRUE(backend.waitForHeld(1));
        handler->handleDeepLink(QUrl(link));
        ASSERT_TRUE(spinUntil([this] { return linkDone(); }));
        backend.releaseHeld();
        break;
    case Order::AtOnce:
        // Both requests are out before either answer is read, and both
        // answers are handed back together.
        backend.injectFault("GET", sessionPath + polled, ContractFault::hold());
        backend.injectFault("POST", CognitoAuthContract::basePath() + u"/exchange"_s, ContractFault::hold());
        m_clock.advance(2s);
        ASSERT_TRUE(backend.waitForHeld(1));
        handler->handleDeepLink(QUrl(link));
        ASSERT_TRUE(backend.waitForHeld(2));
        backend.clearFaults();
        backend.releaseHeld();
        ASSERT_TRUE(spinUntil([this] { return linkDone(); }));
        break;
    }
    // A link's landing leaves this screen waiting: in the application the
    // page, and its poll, are gone with it.
    ASSERT_TRUE(spinUntil([this] {
        return (counter->landings.contains(u"/home"_s) || !viewModel->busy()) && !viewModel->pollInFlight();
    }));
    settle();
    const int pollsAfterLanding = statusPolls();
    // The screen stays attached here: it must not poll or sign out later.
    tick(20);
    settle();

    EXPECT_TRUE(signedIn());
    EXPECT_EQ(AuthService::accessToken(), session.accessTokens.last());
    EXPECT_EQ(stored(u"cognito_access_token"_s), session.accessTokens.last()) << "the session was not kept";
    EXPECT_EQ(AuthService::sessionId(), session.npSessionId);
    EXPECT_LE(requestsTo("POST", u"/exchange"_s), 1);
    EXPECT_EQ(requestsTo("GET", u"/session/persona/current"_s), 1) << "both ways completed the sign-in";
    EXPECT_EQ(requestsTo("POST", u"/session/revoke"_s), 0) << "the stored session was revoked";
    EXPECT_FALSE(contract->session(session.npSessionId)->revoked);
    EXPECT_TRUE(browser->opened.size() == 1) << "a page other than the sign-in page was opened";
    EXPECT_EQ(counter->landings.value(u"/home"_s), 1);
    EXPECT_EQ(counter->landings.value(u"/login"_s), 0) << "led back to sign-in";
    EXPECT_EQ(navigator->currentRouteName(), u"/home"_s);
    EXPECT_EQ(navigator->snackBarText(), QString());
    EXPECT_EQ(viewModel->errorText(), QString());
    EXPECT_EQ(statusPolls(), pollsAfterLanding) << "polling went on after the sign-in completed";
    EXPECT_EQ(core->pendingAuthState(), std::nullopt);
    EXPECT_TRUE(diagnostics->events.isEmpty()) << diagnostics->events.join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Orders, SignInBothWays,
                         ::testing::Values(BothWaysCase{"LinkFirst", Order::LinkFirst, false},
                                           BothWaysCase{"CodeLinkFirst", Order::LinkFirst, true},
                                           BothWaysCase{"PollFirst", Order::PollFirst, false},
                                           BothWaysCase{"PollFirstThenCodeLink", Order::PollFirst, true},
                                           BothWaysCase{"AtOnce", Order::AtOnce, false},
                                           BothWaysCase{"AtOnceWithCodeLink", Order::AtOnce, true}),
                         [](const ::testing::TestParamInfo<BothWaysCase> &info) {
                             return std::string(info.param.name);
                         });

// The link got there first and its completion failed: it signed out and said
// so. The screen stops waiting for a sign-in that no longer exists, without
// a second message, a request or a sign-out of its own.
TEST_F(LoginPollingTest, ALinkThatFailsEndsTheScreensWaitWithoutASecondWord)
{
    const auto handler = container->read(deepLinkSignInProvider);
    landLinksOn(navigator.get(), *handler);
    polled = startSignIn();
    // Still pending at the backend: the link's completion fails.
    handler->handleDeepLink(QUrl(QStringLiteral("nolderparvex://auth-success?state=") + polled));
    ASSERT_TRUE(spinUntil([&] { return handler->completionsInFlight() == 0; }));
    settle();
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Authentication failed. Please sign in again."));
    EXPECT_EQ(statusPolls(), 1) << "the link's own status fetch";

    contract->completeSignIn(polled, Account::clinician);
    tick(10);
    settle();
    EXPECT_EQ(statusPolls(), 1) << "the screen polled a sign-in that was dropped";
    EXPECT_FALSE(viewModel->busy());
    EXPECT_FALSE(viewModel->waitingForBrowser());
    EXPECT_FALSE(viewModel->instructionsOpen());
    EXPECT_EQ(viewModel->statusText(), QString());
    EXPECT_EQ(viewModel->errorText(), QString());
    EXPECT_FALSE(signedIn());
    EXPECT_EQ(requestsTo("POST", QStringLiteral("/session/revoke")), 0);
    EXPECT_TRUE(diagnostics->events.isEmpty()) << diagnostics->events.join(u' ').toStdString();
}

} // namespace
} // namespace np::test
