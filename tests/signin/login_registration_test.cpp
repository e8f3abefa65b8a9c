// The sign-in screen's patient registration: the portal's screens pushed on
// the navigator and closed with their results as a user would close them,
// against the real credential store that keeps the registration waiting for
// sign-in, and then the hosted sign-in that follows.

#include "app/signin/patient_account_creation_result.h"
#include "app/signin/patient_eligibility_decision.h"
#include "tests/signin/login_fixture.h"
#include "tests/support/accessible_actions.h"

#include <QQuickItem>

namespace np::test {
namespace {

// Each test starts the flow with startSignUp(), waits in screenOnTop() for the expected screen,
// and reads what that screen was given through decisionOf() and continuationOf(). close() then
// pops the screen with a QVariant as its answer, and the outcome is read from the navigator, the
// view-model and the number of init requests. The wait has to come before close(), which pops
// whatever is on top. Answers are built by usableDecision() and closedWith(), while
// storeContinuation() puts a saved registration in place before the flow starts. The secure store
// is shared state, so TearDown() clears the registration again.
const QString kContinuationKey = QStringLiteral("patient_registration_continuation_v1");
const char *const kEligibilityScreen = "PatientRegistrationEligibilityScreen";
const char *const kAccountCreationScreen = "PatientAccountCreationScreen";
// Expected for a decision that came back but cannot be used; going back without a decision is
// expected to leave the error text empty.
const QString kNotAvailable = QStringLiteral("Patient account creation is not available for this selection.");

// A decision that passes all checks, for cases to spoil one field at a time. Its versions
// (terms-3, privacy-2) differ from those storeContinuation() writes (terms-1, privacy-1), so a
// mixed-up source shows in the values.
PatientEligibilityDecision usableDecision()
{
    PatientEligibilityDecision decision;
    decision.eligible = true;
    decision.eligibilityToken = QStringLiteral("elig-1");
    decision.termsVersion = QStringLiteral("terms-3");
    decision.privacyVersion = QStringLiteral("privacy-2");
    return decision;
}

// Wraps the result in the QVariant that close() takes. Without a second argument the result
// carries no continuation, as for outcomes that hand nothing back.
QVariant closedWith(PatientAccountCreationOutcome outcome,
                    std::optional<PatientRegistrationContinuation> continuation = std::nullopt)
{
    return QVariant::fromValue(PatientAccountCreationResult{outcome, std::move(continuation)});
}

class LoginRegistrationTest : public LoginPollingTest {
protected:
    void TearDown() override
    {
        // Runs before the base teardown because the clearing still uses the fixture's services. A
        // skipped test leaves the store alone.
        if (!IsSkipped())
            runTask(PatientRegistrationContinuationStore(*services.secureStore).clear());
        LoginPollingTest::TearDown();
    }

    // The registration screen of this type once it is on top of the navigator.
    QQuickItem *screenOnTop(const char *typeName) const
    {
        // The flow pushes screens asynchronously, so the route is polled. It can be null, and it
        // is matched by type name because the caller knows the screen only by that name.
        const bool shown = spinUntil([&] {
            const Route *route = navigator->currentRoute();
            return route && route->typeName() == QString::fromUtf8(typeName);
        });
        const Route *top = navigator->currentRoute();
        EXPECT_TRUE(shown) << typeName << " was not shown; on top: "
                           << (top ? top->displayName().toStdString() : std::string("nothing"));
        // Null after a timeout, and also when the route's item is no QQuickItem, so callers assert
        // on the result before using it.
        return shown ? qobject_cast<QQuickItem *>(navigator->currentRoute()->item()) : nullptr;
    }

    // Closes the top screen with a result, then lets the flow go on.
    void close(const QVariant &result)
    {
        // A failed ASSERT leaves this helper only: settle() is skipped, but the calling test runs
        // on.
        ASSERT_TRUE(navigator->pop(result));
        settle();
    }

    // Writes the stored JSON directly, bypassing the store class. The flag goes in as a bare
    // literal: ("stored-1", false) ends in "emailConfirmed":false, without quotes around false.
    // The token is inserted unescaped, so it must not contain quotes or backslashes.
    void storeContinuation(const QString &token, bool emailConfirmed)
    {
        put(kContinuationKey,
            QStringLiteral(R"({"eligibilityToken":"%1","patientTermsVersion":"terms-1",)"
                           R"("privacyVersion":"privacy-1","emailConfirmed":%2})")
                .arg(token, emailConfirmed ? QStringLiteral("true") : QStringLiteral("false")));
    }

    // What the screen was given, or nullopt. The exact type is compared first because value<T>()
    // returns a default-constructed object on a mismatch, which would pass for a continuation that
    // was given.
    static std::optional<PatientRegistrationContinuation> continuationOf(const QQuickItem *screen)
    {
        const QVariant value = screen->property("continuation");
        if (value.metaType() != QMetaType::fromType<PatientRegistrationContinuation>())
            return std::nullopt;
        return value.value<PatientRegistrationContinuation>();
    }

    // Works as continuationOf() does: a missing property or another type gives nullopt instead of
    // an empty decision.
    static std::optional<PatientEligibilityDecision> decisionOf(const QQuickItem *screen)
    {
        const QVariant value = screen->property("decision");
        if (value.metaType() != QMetaType::fromType<PatientEligibilityDecision>())
            return std::nullopt;
        return value.value<PatientEligibilityDecision>();
    }

    // Counts the requests that start a hosted sign-in; zero shows that the flow stopped before the
    // browser step.
    int launches() const { return requestsTo("POST", QStringLiteral("/init")); }
};

TEST_F(LoginRegistrationTest, EligibilityAnswerThatCannotOpenAnAccountStopsTheFlow)
{
    const struct {
        const char *name;
        // A function, so that each answer is built when its case runs, from a fresh
        // usableDecision() with a single field changed. A failing case therefore points at one
        // rule.
        std::function<QVariant()> answer;
        QString error; // empty: the flow ends quietly
    } cases[] = {
        {"the user went back", [] { return QVariant(); }, {}},
        {"not eligible",
         [] {
             auto decision = usableDecision();
             decision.eligible = false;
             return QVariant::fromValue(decision);
         },
         kNotAvailable},
        {"no eligibility token",
         [] {
             auto decision = usableDecision();
             // An absent token, as opposed to the blank strings below: the optional itself is
             // empty.
             decision.eligibilityToken.reset();
             return QVariant::fromValue(decision);
         },
         kNotAvailable},
        {"blank terms version",
         [] {
             auto decision = usableDecision();
             // Spaces only: a check for an empty string would let this through, so the flow has to
             // trim before it judges.
             decision.termsVersion = QStringLiteral("   ");
             return QVariant::fromValue(decision);
         },
         kNotAvailable},
        {"blank privacy version",
         [] {
             auto decision = usableDecision();
             decision.privacyVersion = QStringLiteral(" \t");
             return QVariant::fromValue(decision);
         },
         kNotAvailable},
        {"no privacy version",
         [] {
             auto decision = usableDecision();
             decision.privacyVersion.reset();
             return QVariant::fromValue(decision);
         },
         kNotAvailable},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new view-model for each case, so an error text left by the case before cannot satisfy
        // this one. It has to be attached before the flow starts.
        viewModel = std::make_unique<LoginViewModel>();
        viewModel->attach(*container);
        viewModel->startSignUp();
        const QQuickItem *eligibility = screenOnTop(kEligibilityScreen);
        ASSERT_NE(eligibility, nullptr);
        EXPECT_EQ(eligibility->property("title").toString(), QStringLiteral("Create a patient account"));
        EXPECT_FALSE(viewModel->busy()) << "the sign-in screen is covered, not busy";

        close(c.answer());
        // The login route on top again shows that no account creation screen followed the answer.
        EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/login")) << "account creation was opened";
        EXPECT_EQ(viewModel->errorText(), c.error);
        EXPECT_FALSE(viewModel->busy());
        EXPECT_EQ(launches(), 0);
    }
}

TEST_F(LoginRegistrationTest, UnreadableRegistrationStoreStopsBeforeAnyScreen)
{
    // Fails the read of this one key and lets other store calls through, so the error can only
    // come from looking up the waiting registration.
    store->failWhen = [](const QString &call) { return call == QStringLiteral("read ") + kContinuationKey; };
    viewModel->startSignUp();
    ASSERT_TRUE(spinUntil([this] { return !viewModel->errorText().isEmpty(); }));
    EXPECT_EQ(viewModel->errorText(), QStringLiteral("Secure device storage is unavailable. Patient account "
                                                     "creation cannot continue safely on this device."));
    // Gives a screen pushed late the time to appear before the route is checked.
    settle();
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/login"));
}

TEST_F(LoginRegistrationTest, SecureSignInClearsTheWaitingRegistrationAndStartsTheHostedSignIn)
{
    storeContinuation(QStringLiteral("stored-1"), false);
    viewModel->startSignUp();
    // The stored registration skips the eligibility step.
    const QQuickItem *creation = screenOnTop(kAccountCreationScreen);
    ASSERT_NE(creation, nullptr);
    // Asserted before the dereference on the next line, which would be undefined on an empty
    // optional.
    ASSERT_TRUE(continuationOf(creation).has_value());
    EXPECT_EQ(continuationOf(creation)->eligibilityToken, QStringLiteral("stored-1"));
    EXPECT_EQ(decisionOf(creation), std::nullopt) << "at most one of decision and continuation is given";
    EXPECT_EQ(launches(), 0);

    close(closedWith(PatientAccountCreationOutcome::secureSignIn));
    ASSERT_TRUE(spinUntil([this] { return viewModel->waitingForBrowser(); }));
    EXPECT_EQ(stored(kContinuationKey), std::nullopt) << "the stored registration was not cleared";
    EXPECT_TRUE(viewModel->busy());
    EXPECT_EQ(viewModel->statusText(), QStringLiteral("Please complete sign-in in your browser..."));
    EXPECT_TRUE(viewModel->instructionsOpen());
    EXPECT_FALSE(viewModel->instructionsForSignUp());
    ASSERT_EQ(browser->opened.size(), 1);
    // The hint is a query key of the hosted address, so its absence is checked on the address the
    // browser was given.
    EXPECT_FALSE(queryKeys(browser->opened.first()).contains(QStringLiteral("screen_hint")))
        << "a patient signs in on the hosted sign-in page";
    // Ends the wait for the browser that this test started.
    viewModel->cancelHostedFlow();
}

TEST_F(LoginRegistrationTest, ConfirmedEmailActivatesTheReturnedRegistrationAfterSignIn)
{
    QList<Json> activations;
    backend.route("POST", QStringLiteral("/api/v2/patient-registration/activate"),
                  [&activations](const ContractRequest &request) {
                      // Parsing with exceptions switched off turns a malformed body into a
                      // discarded value, which then fails the comparison below instead of throwing
                      // inside the request handler.
                      activations << Json::parse(request.body.toStdString(), nullptr, false);
                      return ContractReply::json(200, {{"data", {{"status", "activation_pending"}}}});
                  });

    viewModel->startSignUp();
    ASSERT_NE(screenOnTop(kEligibilityScreen), nullptr);
    close(QVariant::fromValue(usableDecision()));
    const QQuickItem *creation = screenOnTop(kAccountCreationScreen);
    ASSERT_NE(creation, nullptr);
    ASSERT_TRUE(decisionOf(creation).has_value());
    EXPECT_EQ(decisionOf(creation)->eligibilityToken, QStringLiteral("elig-1"));
    EXPECT_EQ(continuationOf(creation), std::nullopt);

    // The screen hands back the registration it confirmed; nothing is stored.
    PatientRegistrationContinuation confirmed;
    // The same values as usableDecision(), since the registration continues that decision.
    confirmed.eligibilityToken = QStringLiteral("elig-1");
    confirmed.patientTermsVersion = QStringLiteral("terms-3");
    confirmed.privacyVersion = QStringLiteral("privacy-2");
    confirmed.emailConfirmed = true;
    close(closedWith(PatientAccountCreationOutcome::emailConfirmed, confirmed));
    ASSERT_TRUE(spinUntil([this] { return viewModel->waitingForBrowser(); }));
    // Names the sign-in now pending, which completeSignIn() has to finish; a missing state becomes
    // an empty string rather than an invalid dereference.
    polled = core->pendingAuthState().value_or(QString());

    contract->completeSignIn(polled, Account::patient);
    tick(2);
    settleFlow();
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/patient-activation"));
    ASSERT_EQ(activations.size(), 1);
    // The body comes from the returned registration: token and versions are passed on, acceptance
    // of the terms is added, and emailConfirmed is not sent.
    EXPECT_EQ(activations[0], Json({{"eligibilityToken", "elig-1"},
                                    {"acceptedPatientTerms", true},
                                    {"patientTermsVersion", "terms-3"},
                                    {"privacyVersion", "privacy-2"}}));
    // Undoes the sign-in in the service and in the auth state, so the test does not end with a
    // live session.
    runTask(CognitoAuthService(core).logout(false));
    container->read(authStateProvider)->logout();
    settle();
}

TEST_F(LoginRegistrationTest, RestartingEligibilityAsksAgainEvenWhenAStoredRegistrationSkippedIt)
{
    storeContinuation(QStringLiteral("stored-1"), true);
    viewModel->startSignUp();
    ASSERT_NE(screenOnTop(kAccountCreationScreen), nullptr);
    close(closedWith(PatientAccountCreationOutcome::restartEligibility));

    ASSERT_NE(screenOnTop(kEligibilityScreen), nullptr);
    auto fresh = usableDecision();
    // Differs from both stored-1 and the default elig-1, so the check below tells the fresh
    // decision from an older one.
    fresh.eligibilityToken = QStringLiteral("elig-2");
    close(QVariant::fromValue(fresh));
    const QQuickItem *creation = screenOnTop(kAccountCreationScreen);
    ASSERT_NE(creation, nullptr);
    ASSERT_TRUE(decisionOf(creation).has_value());
    EXPECT_EQ(decisionOf(creation)->eligibilityToken, QStringLiteral("elig-2"));
    EXPECT_EQ(continuationOf(creation), std::nullopt) << "the forgotten registration came back";

    // Going back from account creation ends the flow quietly.
    close(QVariant());
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/login"));
    EXPECT_EQ(viewModel->errorText(), QString());
    EXPECT_FALSE(viewModel->busy());
    EXPECT_EQ(launches(), 0);
}

TEST_F(LoginRegistrationTest, ScreenThatWentAwayIsNotContinued)
{
    viewModel->startSignUp();
    ASSERT_NE(screenOnTop(kEligibilityScreen), nullptr);
    viewModel->startSignUp(); // a second press while the flow runs starts nothing
    settle();
    // A second flow would have pushed another eligibility screen and made this four.
    EXPECT_EQ(navigator->routes().size(), 3u);

    // Destroys the view-model while its screen is still open, so the answer that follows reaches a
    // flow whose owner is gone.
    viewModel.reset();
    close(QVariant::fromValue(usableDecision()));
    // The condition is never true, so this spins for the full 100 ms and gives an unwanted screen
    // time to appear.
    spinUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/login"))
        << "account creation opened for no screen";
    EXPECT_EQ(launches(), 0);
}

TEST_F(LoginRegistrationTest, BackButtonClosesTheScreenWithoutAnAnswer)
{
    viewModel->startSignUp();
    QQuickItem *eligibility = screenOnTop(kEligibilityScreen);
    ASSERT_NE(eligibility, nullptr);
    auto *unavailable = eligibility->findChild<QObject *>(QStringLiteral("unavailableText"));
    ASSERT_NE(unavailable, nullptr);
    EXPECT_EQ(unavailable->property("text").toString(), QStringLiteral("This screen is not available yet."));
    auto *back = eligibility->findChild<QObject *>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    // Emits the button's signal by name, which runs the QML handler without needing a mouse event.
    ASSERT_TRUE(QMetaObject::invokeMethod(back, "clicked"));
    settle();
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/login"));
    EXPECT_EQ(viewModel->errorText(), QString());

    // A screen reader finds it by its name and presses it once: one step
    // back, not two.
    viewModel->startSignUp();
    eligibility = screenOnTop(kEligibilityScreen);
    ASSERT_NE(eligibility, nullptr);
    back = eligibility->findChild<QObject *>(QStringLiteral("backButton"));
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(back);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Back"));
    // Taken with the screen open. One press must leave depth - 1 routes; a press handled twice
    // would pop a further route.
    const std::size_t depth = navigator->routes().size();
    ASSERT_TRUE(doAccessibleAction(back, QAccessibleActionInterface::pressAction()));
    settle();
    EXPECT_EQ(navigator->currentRouteName(), QStringLiteral("/login"));
    EXPECT_EQ(navigator->routes().size(), depth - 1);
}

} // namespace
} // namespace np::test
