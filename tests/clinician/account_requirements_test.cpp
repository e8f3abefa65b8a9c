/*
 * Exercises the clinician account requirements, a phone factor plus agreement coverage, against a
 * contract backend that records requests and can refuse, drop or hold them. The service tests run
 * calls as coroutines that write their end into a shared Outcome, while the card tests load the
 * QML card over the same fixture and drive it by accessible presses and key strokes. Phone and
 * legal state is kept per account, and the account comes from the sign-in token, so a test signs
 * in before it sets either. Tests of timing hold an answer, change the clock, mode, service or
 * session, and then release it.
 */
#include "tests/account/account_fixture.h"

#include "app/clinician/clinician_account_requirements.h"
#include "app/clinician/clinician_account_requirements_card_model.h"
#include "app/clinician/clinician_enrollment_failure.h"
#include "app/net/pinned_http_client.h"
#include "app/session/session_events.h"
#include "app/signin/legal_registration_consent_route_arguments.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "app/ui/theme.h"
#include "tests/support/accessible_actions.h"
#include "tests/support/contract_fault.h"
#include "tests/support/contracts.h"
#include "tests/support/find_named.h"
#include "tests/support/four_themes.h"
#include "tests/support/legal_contract.h"
#include "tests/support/offscreen_item.h"
#include "tests/support/phone_contract.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Static QML plugins are linked in only when something refers to them, and the card is loaded by
// its resource address at run time, so these imports keep the two modules in the test binary.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_ClinicianPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Kind = ClinicianEnrollmentFailureKind;
using Section = ClinicianAccountRequirementsCardModel::Section;

const QString kClinician = QStringLiteral("demo-clinician");
// The inner blanks matter: the card test expects the number to reach the server with them, and
// only the blanks around it removed.
const QString kNumber = QStringLiteral("+1 555 123 4567");

// How a call ended: not yet, with a value, or with the kind of its failure.
struct Outcome {
    bool done = false;
    // Stays empty when the call succeeds, so comparing it with a kind also fails for a call that
    // should have been refused but was not.
    std::optional<Kind> failure;
    // Filled only by calls that return a value. A successful void call leaves both optionals empty
    // and is told apart by done alone.
    std::optional<ClinicianAccountRequirements> requirements;
};

// Task and outcome are taken by value, so the coroutine frame owns them while it is suspended,
// even after the caller has returned. Only a ClinicianEnrollmentFailure is caught: any other
// exception skips the last line, done stays false, and finish() reports that the call never ended.
template<typename T>
QCoro::Task<void> recordInto(QCoro::Task<T> task, std::shared_ptr<Outcome> outcome)
{
    try {
        // Awaiting a void task yields nothing to assign, so the assignment must not even be
        // compiled for that case.
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome->requirements = co_await std::move(task);
        }
    } catch (const ClinicianEnrollmentFailure &failure) {
        outcome->failure = failure.kind();
    }
    // Set last, so whoever sees done finds the value or the failure already in place.
    outcome->done = true;
}

// The phone and legal contracts beside the account contract, a signed-in
// account in the mode the test asks for, and the service as the card reads
// it from the container.
class AccountRequirementsTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        phone = installPhoneContract(backend);
        legal = installLegalContract(backend);
    }

    void TearDown() override
    {
        // A test may end with an answer still held back, so held requests are let go while the
        // backend and the fixture around it are still whole.
        backend.releaseHeld();
        AccountFixture::TearDown();
    }

    // Without a persona the account is signed in with no mode at all, which is not the same as
    // being signed out. The account stored here is the key for phone and legal state, so it has to
    // be refreshed at each sign-in, before setState or setCovered is called.
    QString signInAs(std::optional<AccountPersona> persona)
    {
        token = persona ? signIn(kClinician, personaState(*persona)) : signIn(kClinician);
        account = LegalContract::accountOf(token);
        return token;
    }

    // Goes through a watch and not a bare read, because the provider closes a service that nothing
    // watches.
    std::shared_ptr<ClinicianAccountRequirementsApi> service()
    {
        return watched(clinicianAccountRequirementsProvider);
    }

    // Returns while the call may still be running, for tests that act in the middle of one. The
    // outcome is shared with the coroutine and can be read at any later time.
    template<typename T>
    std::shared_ptr<Outcome> start(QCoro::Task<T> task)
    {
        auto outcome = std::make_shared<Outcome>();
        spawn(recordInto<T>(std::move(task), outcome));
        return outcome;
    }

    // Runs the event loop until the call ends. Running out of time is a non-fatal failure, and the
    // outcome then holds neither value nor failure, which is why callers assert on requirements
    // before they dereference it.
    template<typename T>
    Outcome finish(QCoro::Task<T> task)
    {
        const auto outcome = start<T>(std::move(task));
        EXPECT_TRUE(spinUntil([&] { return outcome->done; })) << "the call never ended";
        return *outcome;
    }

    // Counts from the start of the test and is not reset by a sign-out, so a test that has already
    // caused such requests compares two counts. The path is matched whole and without its query.
    int requestsTo(const QByteArray &method, const QString &path) const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.method == method && request.path == path ? 1 : 0;
        return count;
    }
    // Matches phone requests by path prefix and the legal status by its exact path, whatever the
    // method.
    int phoneAndLegalRequests() const
    {
        int count = 0;
        for (const auto &request : backend.requests()) {
            count += request.path.startsWith(OnboardingPhoneService::phonePath())
                             || request.path == LegalContract::statusPath()
                         ? 1
                         : 0;
        }
        return count;
    }

    // The values are the number, whether it is verified, whether it opted out of texts, and how
    // many codes were sent. They replace the account's whole phone state, and the account must
    // already be signed in.
    void verifyPhone() { phone->setState(account, {kNumber, true, false, 1}); }

    std::shared_ptr<PhoneContract> phone;
    std::shared_ptr<LegalContract> legal;
    QString token;
    QString account;
};

// --- The service ----------------------------------------------------------------

using AccountRequirementsService = AccountRequirementsTest;

// Takes each of the two modes through nothing on file, a number not yet verified, and a verified
// number. Coverage is granted in the middle step, so there the missing verification alone keeps
// satisfied() false.
TEST_F(AccountRequirementsService, ReadsThePhoneFactorAndTheEnrollmentCoverageInSetupAndClinicalModes)
{
    for (const AccountPersona persona : {AccountPersona::pending, AccountPersona::hcp}) {
        SCOPED_TRACE(static_cast<int>(persona));
        signInAs(persona);
        // Both states start empty, so the first answer has four false values whatever the sign-in
        // left behind.
        phone->setState(account, {});
        legal->setCoverage(account, {});

        Outcome first = finish(service()->get());
        ASSERT_TRUE(first.requirements);
        EXPECT_EQ(*first.requirements, (ClinicianAccountRequirements{{false, false, false}, false}));
        EXPECT_FALSE(first.requirements->satisfied());

        phone->setState(account, {kNumber, false, true, 0});
        legal->setCovered(account);
        Outcome pending = finish(service()->get());
        ASSERT_TRUE(pending.requirements);
        // Traced from the state above: a number on file gives true, not verified gives false,
        // opted out gives true, and the covered agreements give the last true.
        EXPECT_EQ(*pending.requirements, (ClinicianAccountRequirements{{true, false, true}, true}));
        EXPECT_FALSE(pending.requirements->satisfied()) << "a number on file is not yet a verified one";

        verifyPhone();
        Outcome done = finish(service()->get());
        ASSERT_TRUE(done.requirements);
        EXPECT_TRUE(done.requirements->satisfied());
        // The next persona starts from a signed-out app, so its answers cannot come from the
        // account before it.
        signOut();
        settle();
    }
    // Read after the loop, so it is the latest legal status request of the test, and its query is
    // kept apart from the path.
    const auto asked = lastRequestTo(LegalContract::statusPath());
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->query.queryItemValue(QStringLiteral("purpose")), QStringLiteral("clinician_enrollment"));
}

TEST_F(AccountRequirementsService, OtherModesAndNobodySignedInGetSessionWithoutARequest)
{
    // The calls take the interface as an argument because each one is made on a service fetched
    // anew. The first is wrapped in a coroutine that drops the value of get(), which gives the
    // four calls one type and still lets a failure through.
    const std::function<QCoro::Task<void>(ClinicianAccountRequirementsApi &)> calls[] = {
        [](ClinicianAccountRequirementsApi &api) -> QCoro::Task<void> { co_await api.get(); },
        [](ClinicianAccountRequirementsApi &api) { return api.savePhone(kNumber); },
        [](ClinicianAccountRequirementsApi &api) { return api.sendCode(); },
        [](ClinicianAccountRequirementsApi &api) { return api.confirmCode(QStringLiteral("246810")); },
    };
    // The empty entry is an account that is signed in but has no mode.
    const std::optional<AccountPersona> modes[] = {AccountPersona::patient, AccountPersona::admin,
                                                   std::nullopt};
    for (const auto &mode : modes) {
        signInAs(mode);
        // The temporary pointer from service() lives until the whole expression ends, and finish()
        // does its waiting inside that expression, so the reference held by the call stays valid.
        for (const auto &call : calls)
            EXPECT_EQ(finish(call(*service())).failure, Kind::session);
        signOut();
        settle();
    }
    // The loop above ended with a sign-out, so here the same four calls run with no account.
    for (const auto &call : calls)
        EXPECT_EQ(finish(call(*service())).failure, Kind::session) << "signed out";
    // Covers the whole test, the sign-ins included: the refusal has to come before anything is
    // sent, not from a server's answer.
    EXPECT_EQ(phoneAndLegalRequests(), 0);
}

// Each row spoils one of the two reads behind get(). The phone status is asked first, so a legal
// row reaches its fault only because the phone status before it succeeds. A 403 becomes
// restricted, a 401 session, and a 500, an unreadable body or a lost connection temporary.
TEST_F(AccountRequirementsService, ServerFailuresBecomeTheKindsTheSetupActsOn)
{
    signInAs(AccountPersona::pending);
    verifyPhone();
    const struct {
        const char *name;
        QByteArray method;
        QString path;
        ContractFault fault;
        Kind kind;
    } cases[] = {
        {"phone status 403", "GET", OnboardingPhoneService::statusPath(), ContractFault::status(403),
         Kind::restricted},
        {"phone status 500", "GET", OnboardingPhoneService::statusPath(), ContractFault::status(500),
         Kind::temporary},
        {"phone status malformed", "GET", OnboardingPhoneService::statusPath(),
         ContractFault::malformedBody(), Kind::temporary},
        {"phone status dropped", "GET", OnboardingPhoneService::statusPath(), ContractFault::dropConnection(),
         Kind::temporary},
        {"legal 403", "GET", LegalContract::statusPath(), ContractFault::status(403), Kind::restricted},
        {"legal 500", "GET", LegalContract::statusPath(), ContractFault::status(500), Kind::temporary},
        {"legal 401", "GET", LegalContract::statusPath(), ContractFault::status(401), Kind::session},
    };
    for (const auto &c : cases) {
        // A dropped GET is sent again by the network library: drop it each time.
        backend.injectFault(c.method, c.path,
                            c.fault.kind == ContractFault::Kind::DropConnection ? c.fault : c.fault.once());
        EXPECT_EQ(finish(service()->get()).failure, c.kind) << c.name;
        // The dropped connection is injected without a limit and would otherwise spoil the phone
        // status of the legal rows that follow.
        backend.clearFaults();
    }

    // The phone calls' own refusals: a wrong code, a number the server does not take.
    EXPECT_EQ(finish(service()->confirmCode(QStringLiteral("000000"))).failure, Kind::temporary);
    // The number is refused by the phone contract itself, with no fault injected.
    EXPECT_EQ(finish(service()->savePhone(QStringLiteral("555"))).failure, Kind::temporary);
    backend.injectFault("POST", OnboardingPhoneService::sendCodePath(), ContractFault::status(403).once());
    EXPECT_EQ(finish(service()->sendCode()).failure, Kind::restricted);
    // The refused calls above, the legal 401 among them, must leave the user signed in.
    EXPECT_TRUE(authState().state().isAuthenticated());
}

// The kind called session tells the caller to stop, but the app's own session must survive it: no
// end event, the same authentication state and the same stored token.
TEST_F(AccountRequirementsService, ARefusedLegalStatusFailsWithSessionWithoutSigningOut)
{
    signInAs(AccountPersona::pending);
    verifyPhone();
    // Declared before the connection whose handler writes to it, and checked only after settle(),
    // so an end event that arrives late is counted too.
    int ended = 0;
    const auto events = container().read(sessionEventsProvider);
    QObject::connect(events.get(), &SessionEvents::sessionEnded, events.get(), [&ended] { ++ended; });

    backend.injectFault("GET", LegalContract::statusPath(), ContractFault::status(401).once());
    EXPECT_EQ(finish(service()->get()).failure, Kind::session);
    settle();
    EXPECT_EQ(requestsTo("GET", LegalContract::statusPath()), 1) << "asked once: no refresh and retry";
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(authState().state().isAuthenticated());
    // An unchanged token also shows that no refresh replaced it behind the scenes.
    EXPECT_EQ(store->entries.value(QStringLiteral("cognito_access_token")), token);

    // The same session goes on with the next check.
    legal->setCovered(account);
    const Outcome next = finish(service()->get());
    ASSERT_TRUE(next.requirements);
    EXPECT_TRUE(next.requirements->satisfied());
}

// The clock stops one millisecond short of the limit, where the call must still run, and then
// takes that last step, where it must end. This pins the limit from both sides.
TEST_F(AccountRequirementsService, ACallThatOutlastsItsLimitIsTemporary)
{
    signInAs(AccountPersona::hcp);
    backend.injectFault("GET", OnboardingPhoneService::statusPath(), ContractFault::hold().once());
    const auto outcome = start(service()->get());
    // The request has to be at the backend before the clock moves, or the limit could be measured
    // from a call that is not yet under way.
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    advance(ClinicianAccountRequirementsService::timeLimit - 1ms);
    EXPECT_FALSE(outcome->done);
    advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->failure, Kind::temporary);

    // Its answer, when it comes, changes nothing. (The sign-in may still be
    // asking for the legal status on its own; only what the answer adds counts,
    // so that read is let through first.)
    settle();
    // get() reads the legal status after the phone status, so a late phone answer that still drove
    // the call would show up as one more legal read.
    const int legalReadsBefore = requestsTo("GET", LegalContract::statusPath());
    backend.releaseHeld();
    settle();
    EXPECT_EQ(requestsTo("GET", LegalContract::statusPath()), legalReadsBefore);
}

// Both halves hold the phone status and change something before it is released. The call must then
// end with session and must not go on to the legal status.
TEST_F(AccountRequirementsService, AnAnswerForAnotherModeOrAClosedServiceIsNeverHandedBack)
{
    signInAs(AccountPersona::pending);
    verifyPhone();

    // The account became a patient account while the phone status was on its way.
    backend.injectFault("GET", OnboardingPhoneService::statusPath(), ContractFault::hold().once());
    auto outcome = start(service()->get());
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    // User and token stay the same and only the persona state differs, so the change of mode is
    // the only thing that can explain the failure.
    User same;
    same.id = kClinician;
    same.email = kClinician + QStringLiteral("@example.test");
    authState().loginSuccess(same, token, std::nullopt, personaState(AccountPersona::patient));
    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->failure, Kind::session);
    EXPECT_EQ(requestsTo("GET", LegalContract::statusPath()), 0);

    // The card went (the service is closed) while the phone status was on its way.
    signOut();
    settle();
    signInAs(AccountPersona::pending);
    backend.injectFault("GET", OnboardingPhoneService::statusPath(), ContractFault::hold().once());
    // The pointer keeps the object alive after close(), so the late answer and the second call
    // still meet a real service.
    const std::shared_ptr<ClinicianAccountRequirementsApi> api = service();
    outcome = start(api->get());
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    // close() belongs to the concrete service and not to the interface. The cast holds because the
    // provider is not replaced by a fake here.
    static_cast<ClinicianAccountRequirementsService &>(*api).close();
    backend.releaseHeld();
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->failure, Kind::session);
    // The account is still signed in as pending, a mode that is otherwise served, so the refusal
    // comes from the closed service alone.
    EXPECT_EQ(finish(api->sendCode()).failure, Kind::session) << "closed for good";
    EXPECT_EQ(requestsTo("GET", LegalContract::statusPath()), 0);
}

TEST_F(AccountRequirementsService, TheProviderClosesItsServiceOnceNothingWatchesIt)
{
    signInAs(AccountPersona::pending);
    // Declared outside the block so the service can still be asked about its state once the watch
    // is gone.
    std::shared_ptr<ClinicianAccountRequirementsApi> kept;
    {
        // The end of the block ends this subscription. A bare read, as on the next line, does not
        // count as watching.
        ProviderSubscription watching = container().watch(clinicianAccountRequirementsProvider);
        kept = container().read(clinicianAccountRequirementsProvider);
        settle();
        EXPECT_FALSE(static_cast<ClinicianAccountRequirementsService &>(*kept).isClosed());
    }
    // The close may follow the end of the watch by a turn of the event loop, so it is looked for
    // only after settling.
    settle();
    EXPECT_TRUE(static_cast<ClinicianAccountRequirementsService &>(*kept).isClosed());
}

// What an end-to-end walk reads to type the code of a verification text.
TEST(PhoneContractControl, TellsTheCodeAndHowManyTextsEachAccountWasSent)
{
    // Uses a backend of its own, without the account fixture, because the control route is read
    // with plain HTTP calls.
    ContractBackend backend;
    installAllContracts(backend, /*withControlRoutes=*/true);
    // The client accepts only pinned certificates, so the backend's own one must be pinned before
    // the first request. The setting is shared by the process and is taken back at the end of the
    // test.
    AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
    const HttpHeaders headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer walk-token"}};
    const auto post = [&](const QString &path, const QByteArray &body) {
        return runTask(PinnedHttpClient::post(backend.url(path), body, {.headers = headers}));
    };
    const auto codes = [&] {
        const HttpResponse response = runTask(
            PinnedHttpClient::get(backend.url(QStringLiteral("/contract-control/phone/verification-code"))));
        EXPECT_EQ(response.status, 200);
        // Parsing without exceptions turns a bad body into a discarded value, which equals
        // nothing, so the comparison fails instead of the test being thrown out of.
        return Json::parse(response.body.constBegin(), response.body.constEnd(), nullptr, false);
    };

    // The code is told before any text is sent. It is written out here and compared through
    // PhoneContract::sentCode below, which ties the constant to this value.
    EXPECT_EQ(codes(), (Json{{"code", "246810"}, {"codesSent", Json::object()}}));
    EXPECT_EQ(post(OnboardingPhoneService::phonePath(), R"({"phoneNumber":"+15551234567"})").status, 200);
    EXPECT_EQ(post(OnboardingPhoneService::sendCodePath(), {}).status, 200);
    // Counts are kept under the bearer token of the request, so one text for "walk-token" gives
    // exactly one entry.
    EXPECT_EQ(codes(), (Json{{"code", PhoneContract::sentCode}, {"codesSent", {{"walk-token", 1}}}}));
    // Later tests in the same process must not inherit this backend's certificate.
    AppConfig::setPinnedCertificatesForTesting(std::nullopt);
}

// --- The card -------------------------------------------------------------------

// The card offscreen in a window whose engine reads the test's container,
// with a navigator whose "/legal-consent" stands in for the consent screen
// and writes down what it was opened with.
class AccountRequirementsCard : public AccountRequirementsTest {
protected:
    // The base fixture has to be up before the engine is given its container, and the home page
    // and global navigator come last, since they need the engine.
    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        AccountRequirementsTest::SetUp();
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        setQmlProviderContainer(engine, &container());
        theme->applyMaterialStyle(&window, &engine);
        window.resize(640, 900);
        window.show();

        RouteDefinition consent;
        consent.name = QString(route::legalConsent);
        consent.pageName = QStringLiteral("LegalRegistrationConsentScreen");
        consent.title = QStringLiteral("Agreements");
        consent.arguments = [this](const QVariant &arguments) {
            consentArguments.append(arguments);
            return QVariantMap();
        };
        navigator = std::make_unique<AppNavigator>(&engine, std::vector<RouteDefinition>{consent});
        navigator->setHome(QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Ui/PlaceholderPage.qml")),
                           QStringLiteral("Home"), {{QStringLiteral("pageName"), QStringLiteral("Start")}});
        // Makes this navigator the one the card finds when it opens the agreements.
        setAppNavigatorKey(navigator.get());
    }

    // Undoes the set-up from the inside out: the card goes while engine, container and navigator
    // still exist, the global key is cleared before its navigator is destroyed, and the engine
    // lets go of the container before the base fixture ends.
    void TearDown() override
    {
        delete card.data();
        settle();
        setAppNavigatorKey(nullptr);
        navigator.reset();
        settle();
        setQmlProviderContainer(engine, nullptr);
        AccountRequirementsTest::TearDown();
        // The appearance is a member and goes away with this fixture, so the theme must stop using
        // it first.
        theme->setSystemAppearance(nullptr);
    }

    // The card, its first check done.
    void open()
    {
        // Loading the card starts its first check, so account, contract state and faults have to
        // be in place before open() is called. The spies are attached before the event loop runs
        // again, or the first signals would be missed. A failed assertion here leaves only this
        // helper, not the test that called it.
        card = loadIntoWindow(
            engine, window,
            QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Clinician/ClinicianAccountRequirementsCard.qml")),
            {}, false);
        ASSERT_NE(card, nullptr);
        ASSERT_NE(model(), nullptr);
        // The signal is named as text because the card is known here only as a QQuickItem, which
        // has no such C++ member.
        changes = std::make_unique<QSignalSpy>(card.data(), SIGNAL(requirementsChanged(bool)));
        rejections = std::make_unique<QSignalSpy>(card.data(), SIGNAL(accessRejected(QString)));
        waitIdle();
    }

    // Null once the card has been deleted, and also when its model property holds some other type.
    ClinicianAccountRequirementsCardModel *model() const
    {
        return card ? card->property("model").value<ClinicianAccountRequirementsCardModel *>() : nullptr;
    }
    // The first settle lets an action that was just triggered become busy; without it the wait
    // could end before the action began. The second lets its results reach the items before they
    // are drawn.
    void waitIdle()
    {
        settle();
        EXPECT_TRUE(spinUntil([this] { return !model()->busy(); }));
        settle();
        draw();
    }

    QQuickItem *find(const char *name) const
    {
        return qobject_cast<QQuickItem *>(findNamed(card, QString::fromLatin1(name)));
    }
    // A missing item gives a text that names it, so a failed comparison tells which name was
    // wrong.
    QString text(const char *name) const
    {
        const QQuickItem *item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }
    // Visibility in Qt Quick includes the parents, so an item inside a hidden section counts as
    // not shown.
    bool shown(const char *name) const
    {
        const QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    // What the user sees of the texts that come and go.
    QString shownText(const char *name) const { return shown(name) ? text(name) : QString(); }

    // Insists that a user could press the item, then waits for the action to finish. A test that
    // needs the action still in flight must press the item directly.
    void click(const char *name)
    {
        QQuickItem *item = find(name);
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(item->isVisible() && item->isEnabled()) << name;
        ASSERT_TRUE(pressAccessibly(item)) << name;
        waitIdle();
    }
    void type(const char *field, const QString &value)
    {
        QQuickItem *input = find(field);
        ASSERT_NE(input, nullptr) << field;
        // Key events are sent to the window and reach the item with active focus, so the window
        // has to be active before the focus is set.
        window.requestActivate();
        ASSERT_TRUE(spinUntil([this] { return window.isActive(); }));
        input->forceActiveFocus();
        // Typed over whatever the field holds, as a person would.
        QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
        // Characters go through Latin-1, so only text within that set can be typed this way.
        for (const QChar c : value)
            QTest::keyClick(&window, c.toLatin1());
        settle();
    }
    // This is a toggle: it ticks the box only if it was not ticked, and a second call would take
    // the consent back.
    void agreeToTexts()
    {
        QQuickItem *box = find("phoneConsent");
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(doAccessibleAction(box, QAccessibleActionInterface::toggleAction()));
        settle();
    }

    // The first picture is thrown away. Drawing it and handling the events it leaves behind lets
    // pending layout settle, so the second shows the finished state.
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
    // Text and card colours both change with the theme, so the contrast is measured again in each
    // variant. The named items must exist, as they are used without a check for null.
    void expectReadableTexts(std::initializer_list<const char *> names)
    {
        for (const ThemeVariant &variant : kFourThemes) {
            SCOPED_TRACE(variant.name);
            appearance.set(variant.dark, variant.highContrast);
            draw();
            for (const char *name : names) {
                const QColor color = find(name)->property("color").value<QColor>();
                EXPECT_GE(contrastRatio(color, theme->cardColor()), kMinimumTextContrast) << name;
            }
        }
        // Back to the plain light look, so what follows is not drawn in the last variant.
        appearance.set(false, false);
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
    // Declared before the window and the navigator, so it is destroyed after them.
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<AppNavigator> navigator;
    // Becomes null by itself if the card is destroyed, which model() relies on.
    QPointer<QQuickItem> card;
    QVariantList consentArguments;
    std::unique_ptr<QSignalSpy> changes;
    std::unique_ptr<QSignalSpy> rejections;
};

// One walk through the sections in order: phone form, code entry, agreements, satisfied. The
// signal is counted at each finished check, so the second one still carries false: the phone is
// verified by then but the agreements are not accepted.
TEST_F(AccountRequirementsCard, WalksANewNumberThroughItsCodeAndTheAgreementsToTheCheckedSummary)
{
    signInAs(AccountPersona::pending);
    open();
    EXPECT_EQ(model()->section(), Section::PhoneForm);
    EXPECT_EQ(text("phoneFormTitle"), QStringLiteral("Mobile verification"));
    EXPECT_EQ(text("phoneSubmit"), QStringLiteral("Continue"));
    ASSERT_EQ(changes->count(), 1);
    EXPECT_FALSE(changes->at(0).at(0).toBool());
    keepInFourThemes(QStringLiteral("account-requirements-phone"));

    // A number of blanks is refused here.
    agreeToTexts();
    type("phoneNumberField", QStringLiteral("   "));
    click("phoneSubmit");
    EXPECT_EQ(shownText("requirementsError"), QStringLiteral("Enter a mobile number to continue."));
    EXPECT_EQ(requestsTo("POST", OnboardingPhoneService::phonePath()), 0);
    expectReadableTexts({"requirementsError"});

    // The model keeps the blanks just as typed, and they are gone only from the number that
    // reaches the server.
    type("phoneNumberField", QStringLiteral(" ") + kNumber + QStringLiteral(" "));
    EXPECT_EQ(model()->phoneNumber(), QStringLiteral(" ") + kNumber + QStringLiteral(" "));
    click("phoneSubmit");
    EXPECT_EQ(phone->state(account).phoneNumber, kNumber);
    // One press both saves the number and asks for the code, which is why the code entry opens
    // with its notice.
    EXPECT_EQ(phone->state(account).codesSent, 1);
    EXPECT_EQ(model()->section(), Section::CodeEntry);
    EXPECT_EQ(text("codeEntryTitle"), QStringLiteral("Verify your mobile number"));
    EXPECT_EQ(shownText("requirementsNotice"), QStringLiteral("A verification code was requested."));
    EXPECT_EQ(shownText("requirementsError"), QString());
    keepInFourThemes(QStringLiteral("account-requirements-code"));

    // Five digits, or six characters with a letter, never reach the server.
    for (const QString &code :
         {QStringLiteral("24681"), QStringLiteral("24681a"), QStringLiteral("2468 10")}) {
        // Set on the model and not typed, so the check behind the button is tested apart from the
        // limits of the field.
        model()->setCode(code);
        click("verifyButton");
        EXPECT_EQ(shownText("requirementsError"), QStringLiteral("Enter the 6-digit code."))
            << code.toStdString();
        // The notice about the requested code has to give way to the error.
        EXPECT_EQ(shownText("requirementsNotice"), QString());
    }
    EXPECT_EQ(requestsTo("POST", OnboardingPhoneService::confirmCodePath()), 0);
    // The field itself takes six digits at most.
    type("verificationCodeField", QStringLiteral("2468109"));
    // Of the seven digits typed, 2468109, the last is dropped and 246810 remains, the code the
    // contract accepts.
    EXPECT_EQ(model()->code(), QStringLiteral("246810"));
    click("verifyButton");
    EXPECT_TRUE(phone->state(account).verified);
    // Code and number are forgotten once they have served.
    EXPECT_EQ(model()->code(), QString());
    EXPECT_EQ(model()->phoneNumber(), QString());
    EXPECT_EQ(model()->section(), Section::Agreements);
    EXPECT_EQ(text("reviewAgreementsButton"), QStringLiteral("Review current agreements"));
    ASSERT_EQ(changes->count(), 2);
    EXPECT_FALSE(changes->at(1).at(0).toBool());
    keepInFourThemes(QStringLiteral("account-requirements-agreements"));

    // Closed without accepting: nothing is checked again.
    const int statusReads = requestsTo("GET", OnboardingPhoneService::statusPath());
    click("reviewAgreementsButton");
    ASSERT_EQ(navigator->currentRouteName(), QString(route::legalConsent));
    ASSERT_EQ(consentArguments.size(), 1);
    // The type is checked first because value() on another type returns a default-made object,
    // which would hide a wrong argument.
    ASSERT_EQ(consentArguments.front().metaType(),
              QMetaType::fromType<LegalRegistrationConsentRouteArguments>());
    // Asks the consent screen to hand a result back, which is what the two ways of closing it
    // below depend on.
    EXPECT_TRUE(consentArguments.front().value<LegalRegistrationConsentRouteArguments>().returnsResult);
    // Popped without a value, which the card must take as not accepted.
    navigator->pop();
    waitIdle();
    EXPECT_EQ(requestsTo("GET", OnboardingPhoneService::statusPath()), statusReads);
    EXPECT_EQ(model()->section(), Section::Agreements);

    // Accepted: checked again, and everything is in place.
    click("reviewAgreementsButton");
    // Coverage changes while the agreements are still open, so the check that follows the pop
    // already finds it.
    legal->setCovered(account);
    navigator->pop(true);
    waitIdle();
    EXPECT_EQ(requestsTo("GET", OnboardingPhoneService::statusPath()), statusReads + 1);
    EXPECT_EQ(model()->section(), Section::Satisfied);
    ASSERT_EQ(changes->count(), 3);
    EXPECT_TRUE(changes->at(2).at(0).toBool());
    EXPECT_EQ(text("requirementsCheckedTitle"), QStringLiteral("Account requirements checked"));
    EXPECT_FALSE(shown("requirementPhone")) << "collapsed";
    click("requirementsCheckedToggle");
    EXPECT_EQ(shownText("requirementPhone"), QStringLiteral("Mobile number verified"));
    EXPECT_EQ(shownText("requirementAgreements"), QStringLiteral("Current registration agreements accepted"));
    EXPECT_EQ(shownText("requirementEmail"),
              QStringLiteral("Email confirmation is checked when you continue"));
    expectReadableTexts({"requirementsCheckedTitle", "requirementPhone", "requirementEmail"});
    keepInFourThemes(QStringLiteral("account-requirements-checked"));
    EXPECT_EQ(rejections->count(), 0);
}

// The account starts with a number that is on file, not verified, opted out of texts and with no
// code sent.
TEST_F(AccountRequirementsCard, ANumberOnFileAsksForItsCodeAtOnceAndAnotherNumberBringsTheFormBack)
{
    signInAs(AccountPersona::hcp);
    phone->setState(account, {kNumber, false, true, 0});
    open();
    EXPECT_EQ(model()->section(), Section::CodeEntry);
    EXPECT_EQ(shownText("optedOutText"), QStringLiteral("This number opted out of verification texts. Reply "
                                                        "START to restore delivery or use another number."));
    EXPECT_EQ(text("verificationCodeLabel"), QStringLiteral("Verification code"));

    // At a phone's width the buttons wrap under each other.
    window.resize(340, 900);
    // The card is resized along with the window, and both go back to full width before the walk
    // continues.
    card->setWidth(340);
    keepScreenshot(draw(), QStringLiteral("account-requirements-code-narrow-light"));
    window.resize(640, 900);
    card->setWidth(640);

    click("sendCodeButton");
    EXPECT_EQ(phone->state(account).codesSent, 1);
    EXPECT_EQ(shownText("requirementsNotice"), QStringLiteral("A new code was requested."));
    EXPECT_FALSE(shown("optedOutText")) << "a code was asked for since";

    click("useAnotherNumberButton");
    EXPECT_EQ(model()->section(), Section::PhoneForm);
    EXPECT_TRUE(shown("requirementsPhoneForm"));
    EXPECT_FALSE(shown("codeEntry"));
    // The new number is saved and texted; the code entry follows.
    agreeToTexts();
    type("phoneNumberField", QStringLiteral("+44 20 7946 0000"));
    click("phoneSubmit");
    EXPECT_EQ(phone->state(account).phoneNumber, QStringLiteral("+44 20 7946 0000"));
    // The count belongs to the account and not to the number: one code from the button and one
    // from saving the new number make two.
    EXPECT_EQ(phone->state(account).codesSent, 2);
    EXPECT_EQ(model()->section(), Section::CodeEntry);
    // Each number entered asks for the consent afresh.
    click("useAnotherNumberButton");
    ASSERT_TRUE(shown("phoneConsent"));
    EXPECT_FALSE(find("phoneConsent")->property("checked").toBool());
    // Without the tick the form cannot be submitted at all, so earlier consent does not carry over
    // to another number.
    EXPECT_FALSE(find("phoneSubmit")->isEnabled());
}

TEST_F(AccountRequirementsCard, RejectionsGoToTheOwnerAndOtherFailuresAskForAnotherTry)
{
    signInAs(AccountPersona::pending);
    verifyPhone();
    legal->setCovered(account);

    // A server error: the one retry sentence, and the check is offered again.
    backend.injectFault("GET", OnboardingPhoneService::statusPath(), ContractFault::status(500).once());
    // The injected fault works once, so it hits the check that opening starts and lets the retry
    // through.
    open();
    EXPECT_EQ(model()->section(), Section::Check);
    EXPECT_EQ(text("requirementsChecking"),
              QStringLiteral("Checking mobile verification and current agreements…"));
    EXPECT_EQ(shownText("requirementsError"),
              QStringLiteral("We couldn’t complete this account check. Try again."));
    // A failed check has no result to report, so the owner hears nothing, not even false.
    EXPECT_EQ(changes->count(), 0);
    keepInFourThemes(QStringLiteral("account-requirements-retry"));
    click("checkRequirementsButton");
    EXPECT_EQ(model()->section(), Section::Satisfied);
    EXPECT_EQ(shownText("requirementsError"), QString());

    // A restriction is never shown here: it goes to the owner, with the
    // card's fields and requirements forgotten.
    model()->setPhoneNumber(kNumber);
    backend.injectFault("GET", OnboardingPhoneService::statusPath(), ContractFault::status(403).once());
    model()->check();
    waitIdle();
    ASSERT_EQ(rejections->count(), 1);
    // The kind travels to the owner as text, and rejectionKind turns it back into the value the
    // rest of the code uses.
    EXPECT_EQ(rejections->at(0).at(0).toString(), QStringLiteral("restricted"));
    EXPECT_EQ(model()->errorText(), QString());
    EXPECT_FALSE(model()->requirements().has_value());
    EXPECT_EQ(model()->phoneNumber(), QString());
    EXPECT_EQ(ClinicianAccountRequirementsCardModel::rejectionKind(QStringLiteral("restricted")),
              Kind::restricted);
}

TEST_F(AccountRequirementsCard, APatientAccountIsHandedBackAsSessionWithoutAnyRequest)
{
    signInAs(AccountPersona::patient);
    open();
    ASSERT_EQ(rejections->count(), 1);
    EXPECT_EQ(rejections->at(0).at(0).toString(), QStringLiteral("session"));
    EXPECT_EQ(ClinicianAccountRequirementsCardModel::rejectionKind(QStringLiteral("session")), Kind::session);
    EXPECT_EQ(shownText("requirementsError"), QString());
    // The refusal comes from the mode alone, so neither contract is asked.
    EXPECT_EQ(phoneAndLegalRequests(), 0);
}

TEST_F(AccountRequirementsCard, OneActionAtATimeAndNothingLateAfterTheOwnerLeft)
{
    signInAs(AccountPersona::pending);
    phone->setState(account, {kNumber, false, false, 0});
    open();
    ASSERT_EQ(model()->section(), Section::CodeEntry);

    backend.injectFault("POST", OnboardingPhoneService::sendCodePath(), ContractFault::hold().once());
    // Pressed directly, because click() waits for the card to be idle and the held answer would
    // keep it busy.
    ASSERT_TRUE(pressAccessibly(find("sendCodeButton")));
    ASSERT_TRUE(spinUntil([this] { return backend.heldCount() == 1; }));
    EXPECT_TRUE(model()->busy());
    EXPECT_TRUE(shown("requirementsProgress"));
    EXPECT_FALSE(find("verifyButton")->isEnabled());
    // Another action while one runs does nothing.
    model()->setCode(QStringLiteral("246810"));
    // The code is the right one, so only the running action can keep it from being posted.
    model()->verify();
    model()->check();
    settle();
    EXPECT_EQ(requestsTo("POST", OnboardingPhoneService::confirmCodePath()), 0);

    // Signed out meanwhile: the card shows nothing, and the late answer
    // neither shows a notice nor hands anything on.
    signOut();
    settle();
    // The section goes to None and the card hides as soon as the session ends, without waiting for
    // the held answer.
    EXPECT_EQ(model()->section(), Section::None);
    EXPECT_FALSE(card->isVisible());
    backend.releaseHeld();
    settle();
    EXPECT_EQ(model()->noticeText(), QString());
    // Signing out is not a rejection, and the late answer must not be turned into one.
    EXPECT_EQ(rejections->count(), 0);
}

} // namespace
} // namespace np::test
