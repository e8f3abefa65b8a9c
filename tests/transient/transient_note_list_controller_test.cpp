// The list of the clinician's transient notes as the screens watch it: whose
// list it is, notes leaving at their deadline by the server's clock, short
// outages, refused tokens, overlapping reads, renewed tokens and identity
// changes, against the transient contract on loopback through the real
// session manager, with time on the manual clock.

#include "app/identity/auth_state.h"
#include "app/identity/identity_registry.h"
#include "app/net/pinned_http_client.h"
#include "app/transient/transient_note_list.h"
#include "foundation/iso_instant.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/transient_contract.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using namespace std::chrono_literals;

// Used both to inject faults and to pick out list reads among the recorded requests, so the two
// always mean the same endpoint.
const QString kListPath = QStringLiteral("/api/v2/transient-notes");

// Limits a fault to a single request, so that a later read in the same test gets the contract's
// normal answer.
ContractFault once(ContractFault fault)
{
    fault.times = 1;
    return fault;
}

// --- Whose list it is ---------------------------------------------------------------

AccountPersonaState personaOf(AccountPersona persona, const QString &sessionId = QStringLiteral(" srv-1 "),
                              int version = 2)
{
    // The default session id carries spaces on purpose: a scope built from it must hold "srv-1",
    // which shows that the id is trimmed.
    AccountPersonaState state;
    state.activePersona = persona;
    state.npSessionId = sessionId;
    state.personaVersion = version;
    return state;
}

User userWithId(const QString &id)
{
    User user;
    user.id = id;
    return user;
}

// One row of the scope table. The token in the state and the token held by the identity registry
// are set separately, because a scope needs the registry's one as well; an empty `expected` means
// there is no list.
struct ScopeCase {
    const char *name;
    AuthState state;
    bool tokenHeld;
    std::optional<TransientNoteListScope> expected;
};

TEST(TransientNoteListScopeTest, OnlyASettledClinicalOrAdministrativeSessionHasAList)
{
    const User user = userWithId(QStringLiteral("  clin-1 "));
    const SecretText token(QStringLiteral("access"));
    // Builds a signed-in state that would have a scope with a clinical persona, so that a row need
    // name just the condition it spoils.
    const auto signedIn = [&](std::optional<AccountPersonaState> persona, bool switching = false,
                              std::optional<User> who = std::nullopt) {
        return AuthState(who ? who : user, token, true, std::move(persona), switching, std::nullopt);
    };
    const TransientNoteListScope clinical{QStringLiteral("clin-1"), QStringLiteral("srv-1"), 2,
                                          QStringLiteral("hcp")};
    // The first two rows have a scope. The others, apart from the plain signed-out state, each
    // spoil one condition of the clinical row, so a failing row points at the check that was lost.
    const ScopeCase table[] = {
        {"clinical, trimmed", signedIn(personaOf(AccountPersona::hcp)), true, clinical},
        {"administrative", signedIn(personaOf(AccountPersona::admin)), true,
         TransientNoteListScope{QStringLiteral("clin-1"), QStringLiteral("srv-1"), 2,
                                QStringLiteral("admin")}},
        {"signed out", AuthState::signedOut(), true, std::nullopt},
        {"not marked signed in",
         AuthState(user, token, false, personaOf(AccountPersona::hcp), false, std::nullopt), true,
         std::nullopt},
        {"no token held by the identity", signedIn(personaOf(AccountPersona::hcp)), false, std::nullopt},
        {"persona switch running", signedIn(personaOf(AccountPersona::hcp), true), true, std::nullopt},
        {"patient persona", signedIn(personaOf(AccountPersona::patient)), true, std::nullopt},
        {"pending persona", signedIn(personaOf(AccountPersona::pending)), true, std::nullopt},
        {"no persona state", signedIn(std::nullopt), true, std::nullopt},
        {"blank server session", signedIn(personaOf(AccountPersona::hcp, QStringLiteral("  "))), true,
         std::nullopt},
        {"persona version 0", signedIn(personaOf(AccountPersona::hcp, QStringLiteral("srv-1"), 0)), true,
         std::nullopt},
        {"blank user", signedIn(personaOf(AccountPersona::hcp), false, userWithId(QStringLiteral(" "))), true,
         std::nullopt},
        {"placeholder user",
         signedIn(personaOf(AccountPersona::hcp), false, userWithId(QStringLiteral("unknown-user"))), true,
         std::nullopt},
    };
    for (const ScopeCase &row : table) {
        SCOPED_TRACE(row.name);
        // A new registry for each row, or the token set by an earlier row would still be held in
        // the row that expects none.
        IdentityRegistry identity;
        if (row.tokenHeld)
            identity.setTokens(SecretText(QStringLiteral("access")), std::nullopt, std::nullopt);
        EXPECT_EQ(transientNoteListScopeFor(row.state, identity), row.expected);
    }
    // Every field tells two scopes apart, for equality and for hashing.
    TransientNoteListScope other = clinical;
    other.personaVersion = 3;
    EXPECT_NE(other, clinical);
    EXPECT_NE(qHash(other), qHash(clinical));
}

// --- The list on the wire --------------------------------------------------------------

class TransientNoteListControllerTest : public SessionManagerTest {
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        // A skip in the base SetUp returns here as an ordinary call would, so it has to be checked
        // before the backend is used.
        if (IsSkipped())
            return;
        transient = installTransientContract(backend);
        transient->setSessions(Json::array());
    }

    void TearDown() override
    {
        // googletest runs TearDown even after a skipped SetUp, when there may be nothing to
        // settle. Otherwise pending work is finished and the subscription closed before the base
        // class takes its own parts down.
        if (signedOutAppIsSetUp()) {
            settle();
            watching.close();
        }
        SessionManagerTest::TearDown();
    }

    // The server's clock, five minutes ahead of the device's.
    QDateTime serverNow() const { return m_clock.now().addSecs(300); }

    // A draft note as the server lists it, with the server's clock on it;
    // `expiresIn` and `effectiveIn` count from that clock.
    Json note(const char *id, std::optional<std::chrono::seconds> expiresIn,
              std::optional<std::chrono::seconds> effectiveIn = std::nullopt,
              const char *status = "draft") const
    {
        Json item{{"id", id}, {"status", status}, {"serverNow", formatInstant(serverNow()).toStdString()}};
        // A missing deadline leaves the field out altogether; it is not sent as null.
        if (expiresIn)
            item["expiresAt"] = formatInstant(serverNow().addSecs(expiresIn->count())).toStdString();
        // The effective deadline counts when it is the earlier one: note("soon", 12h, 10s) is
        // expected to leave after 10 seconds, not after 12 hours.
        if (effectiveIn)
            item["effectiveExpiresAt"] =
                formatInstant(serverNow().addSecs(effectiveIn->count())).toStdString();
        return item;
    }

    std::shared_ptr<TransientNoteListNotifier> list()
    {
        // The subscription keeps the provider alive between calls; without a watcher it is
        // released. The first call in a test is therefore what starts the list, and tests that
        // need a fault on the first read must inject it before calling this.
        if (!watching.isActive())
            watching = container->watch(transientNoteListProvider);
        return container->read(transientNoteListProvider);
    }

    // The notes shown once the list has settled on data.
    QStringList shownIds()
    {
        const auto notifier = list();
        // Asks for the list afresh on each turn, because a change of scope can replace the
        // notifier while this waits.
        EXPECT_TRUE(spinUntil([&] { return !list()->state().isLoading(); }));
        settle();
        const auto &state = list()->state();
        // An error gives a marker no note id matches, so a failed read cannot pass for an empty
        // list.
        if (!state.hasData())
            return {QStringLiteral("<not data>")};
        QStringList ids;
        for (const TransientNoteSummary &summary : *state.value())
            ids << summary.id;
        return ids;
    }

    // A running count of the reads that reached the backend. To show that a step asks nothing,
    // take it before the step and compare afterwards.
    int listRequests() const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.method == "GET" && request.path == kListPath ? 1 : 0;
        return count;
    }

    std::shared_ptr<TransientContract> transient;
    ProviderSubscription watching;
};

TEST_F(TransientNoteListControllerTest, NotesLeaveAtTheirDeadlineByTheServersClockWithoutARequest)
{
    signIn();
    // Covers each way a note is kept or dropped: an effective deadline, no deadline, an expired
    // status despite 12 hours left, a deadline already passed, and a plain deadline.
    transient->setSessions(Json::array({
        note("soon", 12h, 10s),
        note("no-deadline", std::nullopt),
        note("marked-expired", 12h, std::nullopt, "expired"),
        // Four minutes ahead by the device's clock, but passed by the server's.
        note("passed", -60s),
        note("later", 5min),
    }));
    EXPECT_EQ(shownIds(), (QStringList{"soon", "no-deadline", "later"}));
    const int requests = listRequests();
    EXPECT_TRUE(list()->expiryTimerActive());

    // At 9 of its 10 seconds "soon" is still shown; one more second reaches the deadline exactly,
    // and that is enough for it to leave.
    advance(9s);
    EXPECT_EQ(shownIds(), (QStringList{"soon", "no-deadline", "later"}));
    advance(1s);
    EXPECT_EQ(shownIds(), (QStringList{"no-deadline", "later"}));
    EXPECT_EQ(listRequests(), requests);
    // The next deadline is further out; a note without one never leaves by the timer.
    EXPECT_TRUE(list()->expiryTimerActive());
    // "later" was due 300 seconds after the start and 10 have gone, so 290 remain. After that no
    // note with a deadline is left, and the timer must stop.
    advance(5min - 10s);
    EXPECT_EQ(shownIds(), QStringList{"no-deadline"});
    EXPECT_FALSE(list()->expiryTimerActive());
}

// `listShown` says whether a list is on screen before the fault, `keepsList` whether it must
// survive it. A first read has nothing to keep, so the same 503 gives an error there.
struct OutageCase {
    const char *name;
    ContractFault fault;
    bool listShown;
    bool keepsList;
};

TEST_F(TransientNoteListControllerTest, AnOutageKeepsAShownListAndAnythingElseIsTheError)
{
    signIn();
    // 502, 503, 429 and a cut-off answer count as passing outages. 501 and a complete body that is
    // not JSON do not, and replace even a shown list with the error.
    const OutageCase table[] = {
        {"503 over a list", ContractFault::status(503), true, true},
        {"a proxy's HTML 502 over a list",
         ContractFault::answer(
             ContractReply::text(502, "<html><body>Bad gateway</body></html>", "text/html")),
         true, true},
        {"429 over a list", ContractFault::status(429), true, true},
        {"an answer cut off over a list", ContractFault::truncatedBody(), true, true},
        {"503 on the first read", ContractFault::status(503), false, false},
        {"501 over a list", ContractFault::status(501), true, false},
        {"a body that is not JSON over a list", ContractFault::malformedBody(), true, false},
    };
    for (const OutageCase &row : table) {
        SCOPED_TRACE(row.name);
        transient->setSessions(Json::array({note("short", 12h, 60s), note("long", 12h)}));
        if (row.listShown) {
            ASSERT_EQ(shownIds(), (QStringList{"short", "long"}));
        }
        // Past the first deadline on the wall clock only, so that no timer
        // has taken the note away yet: the kept list is filtered again.
        m_clock.setNow(m_clock.now().addSecs(61));
        // Must come before the branch below: in the row without a shown list nothing watches yet,
        // and the first list() call there sends the read that has to meet the fault.
        backend.injectFault("GET", kListPath, once(row.fault));
        if (row.listShown) {
            runTask(list()->refresh());
        } else {
            ASSERT_TRUE(spinUntil([&] { return !list()->state().isLoading(); }));
        }
        if (row.keepsList) {
            // "short" had 60 seconds and the clock moved by 61, so just "long" remains although
            // the server gave no new list.
            EXPECT_EQ(shownIds(), QStringList{"long"});
        } else {
            ASSERT_TRUE(list()->state().hasError());
        }
        // Neither an outage nor an unreadable answer may end the session or tell the user that it
        // has ended.
        EXPECT_TRUE(announced.isEmpty());
        // The next case starts from a clean slate.
        backend.clearFaults();
        // Releases the provider, so that the next row builds a new notifier. Without this the
        // first-read row would start with the list of the row before it.
        watching.close();
        settle();
        m_clock.setNow(m_clock.now().addSecs(-61));
    }
}

TEST_F(TransientNoteListControllerTest, AStalledReadEndsAtTheTimeOutAndKeepsTheShownList)
{
    signIn();
    transient->setSessions(Json::array({note("a", 12h)}));
    EXPECT_EQ(shownIds(), QStringList{"a"});

    backend.injectFault("GET", kListPath, once(ContractFault::hold()));
    auto stalled = list()->refresh();
    // The request must have reached the backend before the manual clock moves, so that the
    // time-out is measured on a read that is really under way.
    ASSERT_TRUE(backend.waitForHeld(1));
    // One millisecond short of the limit the read is still pending; the next one ends it, which
    // pins the limit exactly.
    advance(PinnedHttpClient::requestTimeout - 1ms);
    EXPECT_TRUE(list()->state().isLoading());
    advance(1ms);
    runTask(std::move(stalled));
    EXPECT_EQ(shownIds(), QStringList{"a"});
    backend.releaseHeld();
}

struct RefusalCase {
    const char *name;
    int status;
};

class TransientNoteListRefusal : public TransientNoteListControllerTest,
                                 public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TransientNoteListRefusal, EmptiesTheListAndSignsOutOnce)
{
    signIn();
    transient->setSessions(Json::array({note("a", 12h)}));
    EXPECT_EQ(shownIds(), QStringList{"a"});
    // Kept because list() may return a different notifier after the sign-out, while the checks
    // below are about the one that was refused.
    const auto shown = list();

    // Two reads at once: the first is superseded, the second meets the refusal.
    backend.injectFault("GET", kListPath, ContractFault::status(GetParam().status));
    // Both reads are started before either is awaited. The fault is not wrapped in once(), so the
    // second read is refused whichever request arrives first.
    auto first = shown->refresh();
    auto second = shown->refresh();
    runTask(std::move(second));
    runTask(std::move(first));
    // A refusal leaves data with no notes, not an error and not the old list: notes must not stay
    // on screen once access is denied.
    ASSERT_TRUE(shown->state().hasData());
    EXPECT_TRUE(shown->state().value()->isEmpty());
    EXPECT_FALSE(shown->expiryTimerActive());

    // The sign-out is not finished when the reads return, so it is waited for. Two overlapping
    // reads must still lead to a single announcement.
    ASSERT_TRUE(spinUntil([&] { return !authState().state().isAuthenticated(); }));
    settle();
    EXPECT_EQ(announced, QStringList{kSessionEnded});
    // Signed out: the list the screens now see has no scope and asks nothing.
    const int requests = listRequests();
    EXPECT_EQ(shownIds(), QStringList());
    EXPECT_EQ(listRequests(), requests);
}

// The case names become part of the test names, where googletest accepts just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Statuses, TransientNoteListRefusal,
                         ::testing::Values(RefusalCase{"unauthorised", 401}, RefusalCase{"forbidden", 403}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TransientNoteListControllerTest, OnlyTheLatestOfOverlappingReadsIsShown)
{
    signIn();
    transient->setSessions(Json::array({note("first", 12h)}));
    EXPECT_EQ(shownIds(), QStringList{"first"});

    backend.injectFault("GET", kListPath, once(ContractFault::hold()));
    auto older = list()->refresh();
    // Makes sure the older read has used up the single hold. Otherwise the newer read could be the
    // one held, and waiting for it below would stall.
    ASSERT_TRUE(backend.waitForHeld(1));
    transient->setSessions(Json::array({note("newer", 12h)}));
    runTask(list()->refresh());
    EXPECT_EQ(shownIds(), QStringList{"newer"});

    // The older answer arrives last and is dropped.
    backend.releaseHeld(ContractReply::json(
        200, {{"success", true}, {"data", {{"sessions", Json::array({note("stale", 12h)})}}}}));
    // Awaited so that the late answer has been handled before the check; its note has an id of its
    // own and would show if it were taken.
    runTask(std::move(older));
    EXPECT_EQ(shownIds(), QStringList{"newer"});
}

TEST_F(TransientNoteListControllerTest, ARenewedTokenReadsAgainBehindTheShownList)
{
    signIn();
    transient->setSessions(Json::array({note("a", 12h)}));
    EXPECT_EQ(shownIds(), QStringList{"a"});
    const auto shown = list();
    QList<bool> loadingSeen;
    // Records the loading flag at each state change, since a brief return to loading would be
    // missed by looking at the final state alone.
    QObject::connect(shown.get(), &TransientNoteListNotifier::stateChanged, shown.get(),
                     [&] { loadingSeen << shown->state().isLoading(); });

    const int requests = listRequests();
    // Changed before the renewal, so that "b" can appear only through a new read. No refresh() is
    // called: the renewed token itself must cause exactly one request.
    transient->setSessions(Json::array({note("a", 12h), note("b", 12h)}));
    ASSERT_TRUE(runTask(manager().ensureValidToken(true)).has_value());
    ASSERT_TRUE(spinUntil([&] { return !loadingSeen.isEmpty(); }));
    EXPECT_EQ(listRequests(), requests + 1);
    EXPECT_EQ(shownIds(), (QStringList{"a", "b"}));
    // The same notifier, never back to loading.
    EXPECT_EQ(list(), shown);
    EXPECT_FALSE(loadingSeen.contains(true));
}

TEST_F(TransientNoteListControllerTest, APersonaSwitchGivesANewEmptyListWithoutARequest)
{
    signIn();
    transient->setSessions(Json::array({note("a", 12h)}));
    EXPECT_EQ(shownIds(), QStringList{"a"});
    const auto before = list();
    const int requests = listRequests();

    // A running switch leaves the state without a scope, as in the scope table. The scope has
    // changed, so the provider must give a new notifier instead of emptying the old one.
    authState().beginPersonaSwitch();
    settle();
    EXPECT_NE(list(), before);
    EXPECT_FALSE(list()->scope().has_value());
    EXPECT_EQ(shownIds(), QStringList());
    // An explicit refresh without a scope must also finish without asking the server.
    runTask(list()->refresh());
    EXPECT_EQ(listRequests(), requests);
}

TEST_F(TransientNoteListControllerTest, SignedOutThereIsNoListAndNoRequest)
{
    // signIn() is not called here. The list must still settle on empty data, or screens would wait
    // on loading for ever.
    EXPECT_EQ(shownIds(), QStringList());
    runTask(list()->refresh());
    EXPECT_EQ(listRequests(), 0);
}

TEST_F(TransientNoteListControllerTest, AnIdentityChangeEmptiesTheListForGoodAndDropsTheAnswerInFlight)
{
    signIn();
    transient->setSessions(Json::array({note("a", 30s), note("b", 12h)}));
    EXPECT_EQ(shownIds(), (QStringList{"a", "b"}));
    const auto shown = list();

    // The held read is on its way when the identity changes, so its answer belongs to the identity
    // before the change.
    backend.injectFault("GET", kListPath, once(ContractFault::hold()));
    auto inFlight = shown->refresh();
    ASSERT_TRUE(backend.waitForHeld(1));
    IdentityRegistry &identity = *container->read(identityRegistryProvider);
    // The transition ends as soon as it begins, and the checks follow without settling: the list
    // must already be empty when these calls return, with no moment in which the old notes are
    // visible.
    identity.endIdentityTransition(identity.beginIdentityTransition());
    ASSERT_TRUE(shown->state().hasData());
    EXPECT_TRUE(shown->state().value()->isEmpty());
    EXPECT_TRUE(shown->isInvalidated());
    // "a" still had its 30-second deadline, so the timer was set until the change and has to be
    // stopped by it.
    EXPECT_FALSE(shown->expiryTimerActive());

    // The released answer would bring both notes back if it were accepted. The count is taken
    // after it has been handled, so it shows just whether the later refresh() sends anything.
    backend.releaseHeld();
    runTask(std::move(inFlight));
    const int requests = listRequests();
    runTask(shown->refresh());
    EXPECT_EQ(listRequests(), requests);
    EXPECT_TRUE(shown->state().value()->isEmpty());
}

TEST_F(TransientNoteListControllerTest, ReleasedWhenNobodyWatchesAndItsTimerWithIt)
{
    signIn();
    transient->setSessions(Json::array({note("a", 30s)}));
    EXPECT_EQ(shownIds(), QStringList{"a"});
    // Holding the pointer keeps the notifier itself alive after the container lets go of it, so
    // that its disposed state can be examined.
    const auto shown = list();
    EXPECT_TRUE(shown->expiryTimerActive());
    watching.close();
    settle();
    EXPECT_FALSE(container->exists(transientNoteListProvider));
    EXPECT_TRUE(shown->isDisposed());
    EXPECT_FALSE(shown->expiryTimerActive());
    const int requests = listRequests();
    // A screen may still hold the notifier and call this after disposal; the task must complete
    // without a request.
    runTask(shown->refresh());
    EXPECT_EQ(listRequests(), requests);
}

} // namespace
} // namespace np::test
