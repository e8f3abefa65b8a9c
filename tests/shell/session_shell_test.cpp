// What the user sees of the session's announcements, and what happens to
// decrypted exports, with the application put together as the shell does.

#include "tests/shell/shell_session_fixture.h"

#include "app/auth/cognito_auth_service.h"
#include "app/net/api_exception.h"
#include "app/session/session_guard_impl.h"

#include "tests/support/contract_fault.h"
#include "tests/support/find_named.h"

#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>

// The QML modules are linked in as static plugins; without these imports the linker may drop them
// and the engine would not find their types.
Q_IMPORT_QML_PLUGIN(NolderParvex_ShellPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_SignInPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;
using State = AppLifecycle::State;
using ShellSession = ShellSessionTest;

const QString kExpiredMessage = QStringLiteral("Session expired. Please log in again.");

TEST_F(ShellSession, AnEndedSessionLeavesOnlyTheSignInScreenAndSaysWhyWhenItExpired)
{
    struct Case {
        const char *name;
        bool expiredWhileSignedIn;
        const char *message;
    };
    const Case cases[] = {
        {"ended", false, ""},
        {"expired on somebody", true, "Session expired. Please log in again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One application serves both rounds, so the earlier message is cleared first; otherwise
        // it could be taken for this round's.
        navigator->hideSnackBar();
        // A page above the home page, so that a stack holding nothing but the sign-in screen
        // proves that everything was removed.
        auto settings = navigator->pushNamed(QStringLiteral("/settings"));
        settle();
        events->endSession(c.expiredWhileSignedIn);
        settle();
        EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/login")});
        // An ordinary end must leave the text empty and the error mark off, so the check covers
        // silence as well as the message.
        EXPECT_EQ(navigator->snackBarText(), QString::fromUtf8(c.message));
        EXPECT_EQ(navigator->snackBarIsError(), c.expiredWhileSignedIn);
    }
}

// Every way the application ends a session by itself lands on the sign-in
// screen saying why; a sign-out the user asked for says nothing.
struct SignOutCase {
    // Also used as the suffix of the generated test's name, so it may hold only letters, digits
    // and underscores and must be unique in the table.
    const char *name;
    // Prepares the session before it is marked signed in.
    std::function<void(ShellSessionTest &, AccountPersonaState &)> prepare;
    // Ends the session.
    std::function<void(ShellSessionTest &)> end;
    const char *reason; // on the sign-in screen; empty: none
};

// GoogleTest finds this by argument type and prints the name when a case fails, instead of the
// bytes of the struct.
void PrintTo(const SignOutCase &c, std::ostream *out)
{
    *out << c.name;
}

void asIs(ShellSessionTest &, AccountPersonaState &) {}

// A guarded call of the signed-in user whose every answer is `status`.
void callAnswered(ShellSessionTest &test, int status)
{
    // The callback throws whatever the status, 200 included, so it never yields a value. The
    // exception is swallowed because these cases judge only the screen and the session left
    // behind.
    try {
        runTask(SessionGuard::runWithToken<int>(*test.container, [status](QString) -> QCoro::Task<int> {
            throw ApiException(status, QStringLiteral("refused"));
        }));
    } catch (...) {
    }
}

class SignOutReason : public ShellSessionTest, public ::testing::WithParamInterface<SignOutCase> {
protected:
    // Missing pages and items give a text in brackets rather than an empty string. An empty result
    // would match a case that expects no reason, and so hide the missing item.
    QString signInScreenText(const char *name)
    {
        const QList<QQuickItem *> pages = navigator->pageItems();
        if (pages.isEmpty())
            return QStringLiteral("(no page)");
        QObject *item = findNamed(pages.last(), QString::fromLatin1(name));
        return item ? item->property("text").toString() : QStringLiteral("(no %1)").arg(QLatin1String(name));
    }
};

TEST_P(SignOutReason, LandsOnTheSignInScreenSayingWhyWhenTheApplicationDecided)
{
    const SignOutCase &c = GetParam();
    // The preparation runs inside the sign-in, where the stored times and the account's state can
    // still be altered before the session counts as signed in.
    signIn([&](AccountPersonaState &persona) { c.prepare(*this, persona); });
    auto settings = navigator->pushNamed(QStringLiteral("/settings"));
    settle();

    c.end(*this);
    // Ending the session may start a sign-out that goes on after the call has returned, so the
    // checks wait until none is in flight.
    ASSERT_TRUE(spinUntil([this] { return core->logoutsInFlight() == 0; }));
    settle();

    EXPECT_FALSE(authState().state().isAuthenticated());
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/login")});
    const QString reason = QString::fromUtf8(c.reason);
    EXPECT_EQ(signInScreenText("errorText"), reason);
    // The box must be hidden when there is no reason, not merely shown empty.
    EXPECT_EQ(findNamed(navigator->pageItems().last(), QStringLiteral("errorBox"))->property("visible"),
              !reason.isEmpty());
    // The snack bar said it too, but it is gone after a few seconds: an idle
    // user finds only the screen's own words.
}

// Each entry pairs a way of preparing the session with a way of ending it. The endings come from
// refused calls and refreshes, from time running out on the test clock, and, in the last entry,
// from a logout asked for by the user, which expects an empty reason.
INSTANTIATE_TEST_SUITE_P(
    Endings, SignOutReason,
    ::testing::Values(SignOutCase{"AGuardedCallRefusedTwice", asIs,
                                  [](ShellSessionTest &test) { callAnswered(test, 401); },
                                  "Session expired. Please log in again."},
                      SignOutCase{"ARefusedRefresh", asIs,
                                  [](ShellSessionTest &test) {
                                      // The contract is told to expire the very token that is
                                      // stored, so the forced refresh on the next line is refused
                                      // by the server's rules and not by an injected fault.
                                      test.contract->expireRefreshToken(*test.stored(kRefreshTokenKey));
                                      runTask(test.manager().ensureValidToken(true));
                                  },
                                  "Session expired. Please log in again."},
                      SignOutCase{"AnExpiredTokenThatCannotBeRenewed",
                                  [](ShellSessionTest &test, AccountPersonaState &) {
                                      // The fault has no once(), so it is not limited to a single
                                      // refresh attempt. Together with an expiry 60 seconds ahead,
                                      // this gives a token that works at sign-in and cannot be
                                      // replaced afterwards.
                                      test.backend.injectFault("POST",
                                                               CognitoAuthContract::basePath()
                                                                   + QStringLiteral("/refresh"),
                                                               ContractFault::status(503));
                                      test.storeExpiry(test.m_clock.now().addSecs(60));
                                  },
                                  [](ShellSessionTest &test) {
                                      // Moves the clock exactly to the stored expiry, so the
                                      // guarded call that follows starts with a token that has run
                                      // out.
                                      test.advance(60s);
                                      callAnswered(test, 200);
                                  },
                                  "Session expired. Please log in again."},
                      SignOutCase{"FifteenIdleMinutes", asIs,
                                  [](ShellSessionTest &test) {
                                      // 900 seconds is the idle limit of 15 minutes; the extra 30
                                      // let the next check come round and notice it.
                                      test.advance(900s);
                                      test.advance(30s);
                                  },
                                  "Session expired. Please log in again."},
                      SignOutCase{"TwelveHoursOfSessionAge",
                                  [](ShellSessionTest &test, AccountPersonaState &) {
                                      // Twelve hours are 43200 seconds. A session issued 43190
                                      // seconds ago has 10 left, and the 30 that the ending
                                      // advances bring its age to 43220, past the limit while the
                                      // idle time is still short.
                                      test.storeSessionIssuedAt(test.m_clock.now().addSecs(-43200 + 10));
                                  },
                                  [](ShellSessionTest &test) { test.advance(30s); },
                                  "Session expired. Please log in again."},
                      SignOutCase{"TheServersSessionExpiry",
                                  [](ShellSessionTest &test, AccountPersonaState &persona) {
                                      // The expiry comes from the server's side of the sign-in. It
                                      // lies 10 seconds ahead, so an advance of 30 passes it long
                                      // before the idle limit matters.
                                      persona.sessionExpiresAt = test.m_clock.now().addSecs(10);
                                  },
                                  [](ShellSessionTest &test) { test.advance(30s); },
                                  "Session expired. Please log in again."},
                      SignOutCase{"BackAfterFifteenMinutesAway", asIs,
                                  [](ShellSessionTest &test) {
                                      // The time passes while the application is hidden, and the
                                      // return to the front follows at once. No extra 30 seconds
                                      // are added after the return, unlike in the idle case.
                                      test.lifecycle->report(AppLifecycle::State::Hidden);
                                      test.advance(900s);
                                      test.lifecycle->report(AppLifecycle::State::Resumed);
                                  },
                                  "Session expired. Please log in again."},
                      SignOutCase{"LogOutFromTheIdleWarning", asIs,
                                  [](ShellSessionTest &test) { runTask(test.manager().forceLogout()); }, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ShellSession, ASecondGuardedRefusalEndsOnTheSignInScreenWithTheRedMessage)
{
    signIn();
    // Called on the spot to turn the outcome into a value: the thrown exception, or an empty
    // pointer if nothing was thrown. The test thus proves that the caller gets the error as well
    // as the user seeing the message.
    const auto error = [&] {
        try {
            // The callback refuses each time it is run, so a second attempt with a renewed token
            // fails just as the first did.
            runTask(SessionGuard::runWithToken<int>(*container, [](QString) -> QCoro::Task<int> {
                throw ApiException(401, QStringLiteral("Unauthorized"));
            }));
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    }();
    EXPECT_TRUE(error);
    settle();
    EXPECT_EQ(routeNames(), QStringList{QStringLiteral("/login")});
    EXPECT_EQ(navigator->snackBarText(), kExpiredMessage);
    EXPECT_TRUE(navigator->snackBarIsError());
}

TEST_F(ShellSession, TheLegalAcceptanceScreenOpensOnceAndNeverOverALegalScreen)
{
    struct Case {
        const char *name;
        const char *onTop; // route already shown, or null
        bool opens;
    };
    const Case cases[] = {
        {"over another page", "/settings", true},
        {"over itself", "/legal-acceptance-required", false},
        {"over the consent screen", "/legal-consent", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole stack, so each case starts with its own page alone and nothing is
        // left from the case before.
        auto onTop =
            navigator->pushNamedAndRemoveUntil(QString::fromUtf8(c.onTop), AppNavigator::removeAll());
        settle();
        // Asked for twice without settling in between, as when two calls are refused together; the
        // second demand must not stack a second screen.
        events->requireLegalAcceptance(false);
        events->requireLegalAcceptance(false);
        settle();
        // One copy is expected when the demand opens the screen and also when that screen was
        // there from the start. Over the consent screen the count is 0.
        EXPECT_EQ(routeNames().count(QStringLiteral("/legal-acceptance-required")),
                  c.opens || QString::fromUtf8(c.onTop) == QStringLiteral("/legal-acceptance-required") ? 1
                                                                                                        : 0);
        EXPECT_EQ(navigator->currentRouteName(),
                  c.opens ? QStringLiteral("/legal-acceptance-required") : QString::fromUtf8(c.onTop));
    }
}

TEST_F(ShellSession, ADemandThroughTheGuardIsRecordedAsRequired)
{
    // Starts as true, so that a later false can only come from the demand being recorded.
    services.preferences->setBool(QStringLiteral("legal_acceptance_covered"), true);
    events->requireLegalAcceptance(false);
    settle();
    EXPECT_EQ(services.preferences->getBool(QStringLiteral("legal_acceptance_covered")), true)
        << "a demand that did not come through the guard records nothing";
    events->requireLegalAcceptance(true);
    // The preference is written some time after the call returns, so the test waits for the value
    // instead of reading it once.
    ASSERT_TRUE(spinUntil([this] {
        return services.preferences->getBool(QStringLiteral("legal_acceptance_covered")) == false;
    }));
}

// Decrypted exports never outlive the identity they were made for, nor the
// application's time in front.
TEST_F(ShellSession, ExportsGoWithTheSignedInIdentityAndWithTheForeground)
{
    struct Case {
        const char *name;
        std::function<void(ShellSessionTest &)> act;
        bool deleted;
    };
    const Case cases[] = {
        {"a refresh keeps them",
         [](ShellSessionTest &test) {
             // A refresh renews the tokens of the same user, so the identity the export was made
             // for has not changed.
             EXPECT_TRUE(runTask(test.manager().ensureValidToken(true)).has_value());
         },
         false},
        {"back in front keeps them", [](ShellSessionTest &test) { test.lifecycle->report(State::Resumed); },
         false},
        {"sign-out", [](ShellSessionTest &test) { runTask(test.newAuthService()->logout(false)); }, true},
        {"sign-out still pending",
         [](ShellSessionTest &test) {
             // The revoke request loses its connection once, so logout throws and the sign-out
             // stays pending. The export must be gone even so, since deleting it cannot wait for
             // the server.
             test.backend.injectFault("POST",
                                      CognitoAuthContract::basePath() + QStringLiteral("/session/revoke"),
                                      ContractFault::dropConnection().once());
             EXPECT_ANY_THROW(runTask(test.newAuthService()->logout(false)));
         },
         true},
        {"rejected refresh",
         [](ShellSessionTest &test) {
             // The forced refresh yields no token, which ends the session without any call to
             // logout.
             test.contract->expireRefreshToken(*test.stored(kRefreshTokenKey));
             EXPECT_EQ(runTask(test.manager().ensureValidToken(true)), std::nullopt);
         },
         true},
        {"inactive", [](ShellSessionTest &test) { test.lifecycle->report(State::Inactive); }, true},
        {"hidden", [](ShellSessionTest &test) { test.lifecycle->report(State::Hidden); }, true},
        {"detached",
         [](ShellSessionTest &test) {
             test.lifecycle->report(State::Detached);
             // Waits for the work started on the way out, with a limit of 10 seconds, before the
             // file is looked for.
             EXPECT_TRUE(test.lifecycle->finishExitWork(10s));
         },
         true},
    };
    options.sharedDeviceMode = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that keep the session hand it on to the next one; only after a case that ended it
        // is a new sign-in needed.
        if (!AuthService::isAuthenticated())
            signIn();
        // Brings the application back to the front before the file is written. Otherwise a hidden
        // or inactive state left by the case before would carry over into this one.
        lifecycle->report(State::Resumed);
        writeExport();
        c.act(*this);
        settle();
        EXPECT_EQ(!QFile::exists(exportPath()), c.deleted);
        // Faults go first, so that finishing the pending sign-out below meets a backend that
        // answers normally.
        backend.clearFaults();
        // A sign-out left pending is finished before the next case signs in.
        if (marker().read())
            runTask(newAuthService()->logout(false));
        settle();
    }
}

TEST_F(ShellSession, NavigationReachesTheManagerOfTheContainer)
{
    signIn();
    // Ten minutes stay below the 13 at which the warning appears, yet move the clock far enough to
    // tell a new activity time from the one set at sign-in.
    advance(600s);

    auto settings = navigator->pushNamed(QStringLiteral("/settings"));
    settle();
    EXPECT_EQ(manager().state().lastActivityAt, m_clock.now());

    // A manager rebuilt after its session expired is the one that hears it.
    container->invalidate(authSessionManagerProvider);
    ASSERT_TRUE(spinUntil([this] { return manager().state().isActive; }));
    // Moves the clock past the rebuilt manager's starting time, so the time checked at the end can
    // only come from the pop.
    advance(120s);
    navigator->pop();
    settle();
    EXPECT_EQ(manager().state().lastActivityAt, m_clock.now());
}

} // namespace
} // namespace np::test
