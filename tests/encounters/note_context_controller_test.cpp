/*
 * Drives the note context controller through idle, loading, ready, failed and closed over the
 * loopback contract. Faults placed on the context's route choose how a request ends, and the
 * manual clock decides when a waiting retry may go out. The results are read from two sides: the
 * requests and cursors the backend recorded, and the controller's state, notes, cursor and number
 * of announced changes. Signing in has to come before a controller is made, because it is made
 * with the workspace binding published at that moment.
 */
#include "foundation/spawn.h"
#include "tests/encounters/note_context_fixture.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using State = ClinicalContextState;

// Controllers made through the factory provider, on the manual clock; every
// change the controller announces is counted.
class NoteContextController : public NoteContextFixture {
protected:
    // Controllers made one after another in a test add to the same count, so a test that wants the
    // number for one of them sets it to zero first.
    std::shared_ptr<ClinicalNoteContextController> watchedController()
    {
        auto made = controller();
        // The controller is also the context object of the connection, which therefore ends when
        // the controller is destroyed.
        QObject::connect(made.get(), &ClinicalNoteContextController::changed, made.get(),
                         [this] { ++changes; });
        return made;
    }

    // Until the request in flight has been answered and let go.
    bool answered(const ClinicalNoteContextController &c, int requests)
    {
        // The count must match exactly, so one request too many also keeps this from holding. The
        // second condition waits until the client is let go, so that a following advance() meets
        // the wait before the next attempt and not a request still running.
        return spinUntil(
            [&] { return requestsTo(path()) == requests && c.gateway()->runningClientCount() == 0; });
    }

    static QStringList noteIds(const ClinicalNoteContextController &c)
    {
        QStringList ids;
        for (const auto &note : c.notes())
            ids << note.noteId();
        return ids;
    }

    // A 503 for the given number of requests; after those the contract answers as usual.
    static ContractFault unavailable(int times)
    {
        ContractFault fault = ContractFault::status(503);
        fault.times = times;
        return fault;
    }

    int changes = 0;
};

TEST_F(NoteContextController, LoadsThePagesNewestFirstUntilTheLastOne)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto c = watchedController();
    EXPECT_EQ(c->state(), State::idle);

    runTask(c->ensureLoaded());
    EXPECT_EQ(c->state(), State::ready);
    EXPECT_EQ(c->notes().size(), 12);
    // The encounter has eighteen notes in two pages of 12 and 6, and this cursor leads to the
    // second.
    EXPECT_EQ(c->nextCursor(), QStringLiteral("after-12"));
    EXPECT_EQ(c->asOf(), QDateTime(QDate(2026, 1, 5), QTime(8, 30), Qt::UTC));
    EXPECT_EQ(changes, 2) << "loading, then ready";

    runTask(c->loadEarlier());
    EXPECT_EQ(c->state(), State::ready);
    const QStringList ids = noteIds(*c);
    ASSERT_EQ(ids.size(), 18);
    EXPECT_EQ(ids.first(), QStringLiteral("note-p1-01"));
    EXPECT_EQ(ids.last(), QStringLiteral("note-p1-18"));
    EXPECT_EQ(c->nextCursor(), std::nullopt);
    // The empty entry is the first request, which carries no cursor.
    EXPECT_EQ(cursorsSent(), (QStringList{QString(), QStringLiteral("after-12")}));
    // Each load announces twice, so two loads make four.
    EXPECT_EQ(changes, 4);

    // On the last page, and outside failed, these do nothing at all.
    runTask(c->loadEarlier());
    runTask(c->retry());
    runTask(c->ensureLoaded());
    EXPECT_EQ(requestsTo(path()), 2);
    EXPECT_EQ(changes, 4);
    EXPECT_TRUE(c->isCurrent());
}

// Brackets each wait from both sides: nothing may be sent one millisecond early, and the request
// must be out once the last millisecond has passed.
TEST_F(NoteContextController, TransientFailuresAreTriedAgainAfterAQuarterAndThreeQuartersOfASecond)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto c = watchedController();
    // Two refusals, so the third and last attempt is the one that succeeds.
    backend.injectFault("GET", path(), unavailable(2));
    // The task is kept and not run to its end here, because it cannot finish until the clock has
    // been moved.
    auto loading = c->ensureLoaded();
    ASSERT_TRUE(answered(*c, 1));
    EXPECT_EQ(c->state(), State::loading);
    advance(249ms);
    EXPECT_EQ(requestsTo(path()), 1);
    advance(1ms);
    ASSERT_TRUE(answered(*c, 2));
    // The second wait starts with the second refusal, so its 750 ms are counted afresh and not
    // from the start of the load.
    advance(749ms);
    EXPECT_EQ(requestsTo(path()), 2);
    advance(1ms);
    runTask(std::move(loading));
    EXPECT_EQ(requestsTo(path()), 3);
    EXPECT_EQ(c->state(), State::ready);
    EXPECT_EQ(c->notes().size(), 12);
    EXPECT_EQ(changes, 2) << "the attempts in between change nothing anybody sees";
}

TEST_F(NoteContextController, AServerThatStaysUnavailableKeepsThePagesAlreadyLoaded)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto c = watchedController();
    runTask(c->ensureLoaded());
    // Placed after the first page has loaded. Three refusals use up the attempts of one load and
    // leave none for the retry below.
    backend.injectFault("GET", path(), unavailable(3));
    auto loading = c->loadEarlier();
    ASSERT_TRUE(answered(*c, 2));
    advance(250ms);
    ASSERT_TRUE(answered(*c, 3));
    advance(750ms);
    runTask(std::move(loading));
    // One request for the first page and three for the second.
    EXPECT_EQ(requestsTo(path()), 4) << "three attempts";
    EXPECT_EQ(c->state(), State::failed);
    EXPECT_EQ(c->notes().size(), 12);
    EXPECT_EQ(c->nextCursor(), QStringLiteral("after-12"));

    // The first page is not asked for again: the retry goes on from the kept cursor and adds the
    // missing six notes to the twelve.
    runTask(c->retry());
    EXPECT_EQ(c->state(), State::ready);
    EXPECT_EQ(c->notes().size(), 18);
    EXPECT_EQ(cursorsSent().last(), QStringLiteral("after-12")) << "the page that failed, asked again";
}

// Unlike an unavailable server, a page that does not fit the loaded ones puts those in doubt too,
// so nothing of them is kept.
TEST_F(NoteContextController, APageThatContradictsTheLoadedOnesClearsThemAndARetryStartsOver)
{
    // Each change is applied to the second page on its way out, and a single one is enough: a
    // repeated note, an instant one millisecond off, a cursor that would loop, a note out of
    // order, or a history category missing.
    const struct {
        const char *name;
        std::function<void(Json &)> change;
    } cases[] = {
        {"repeats a note of the first page", [](Json &d) { d["notes"][2]["noteId"] = "note-p1-01"; }},
        {"was taken at another instant", [](Json &d) { d["asOf"] = "2026-01-05T08:30:00.001Z"; }},
        {"offers the cursor that produced it", [](Json &d) { d["nextCursor"] = "after-12"; }},
        {"starts later than the last loaded note",
         [](Json &d) { d["notes"][0]["documentedAt"] = "2025-12-25T08:30:00.000Z"; }},
        {"breaks the document rules",
         [](Json &d) { d["historyCategories"].erase(d["historyCategories"].begin()); }},
    };
    signInAs(QStringLiteral("demo-clinician"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto context = watchedController();
        runTask(context->ensureLoaded());
        const int before = requestsTo(path());
        // For one request only, so that the retry receives the contract's page unaltered.
        backend.injectFault("GET", path(), rewritePage(c.change).once());
        runTask(context->loadEarlier());
        EXPECT_EQ(requestsTo(path()), before + 1) << "not a transient failure: no second attempt";
        EXPECT_EQ(context->state(), State::failed);
        EXPECT_TRUE(context->notes().isEmpty());
        EXPECT_EQ(context->nextCursor(), std::nullopt);
        EXPECT_EQ(context->asOf(), std::nullopt);

        runTask(context->retry());
        EXPECT_EQ(cursorsSent().last(), QString()) << "from the first page again";
        EXPECT_EQ(context->state(), State::ready);
        EXPECT_EQ(context->notes().size(), 12);
        // Ends this round's controller before the next one is made.
        context->dispose();
    }
}

// 404 and 403 are final answers, so they lead to closed and not to failed, and retry() can do
// nothing from there.
TEST_F(NoteContextController, RefusalsAndAMissingEncounterCloseTheContextWithoutRetrying)
{
    signInAs(QStringLiteral("demo-clinician"));
    for (const int status : {404, 403}) {
        SCOPED_TRACE(status);
        const auto c = watchedController();
        const int before = requestsTo(path());
        // The count runs on from the round before and is compared as an absolute number below.
        changes = 0;
        backend.injectFault("GET", path(), ContractFault::status(status).once());
        runTask(c->ensureLoaded());
        EXPECT_EQ(requestsTo(path()), before + 1);
        EXPECT_EQ(c->state(), State::closed);
        EXPECT_FALSE(c->isCurrent());
        EXPECT_TRUE(c->gateway()->isClosed());
        EXPECT_EQ(changes, 2) << "loading, then closed";

        // Closed is final.
        runTask(c->retry());
        runTask(c->ensureLoaded());
        EXPECT_EQ(requestsTo(path()), before + 1);
    }

    const auto c = watchedController();
    runTask(c->ensureLoaded());
    // Closing from outside ends in the same place as a refusal and also clears the notes that were
    // loaded.
    c->invalidate();
    EXPECT_EQ(c->state(), State::closed);
    EXPECT_TRUE(c->notes().isEmpty());
    EXPECT_EQ(c->nextCursor(), std::nullopt);
    EXPECT_TRUE(c->gateway()->isClosed());
    const int closedAt = changes;
    // A second call finds the context closed and announces nothing.
    c->invalidate();
    EXPECT_EQ(changes, closedAt);
}

TEST_F(NoteContextController, AnotherIdentityWhileAPageLoadsClosesTheContextAndDropsThePage)
{
    const struct {
        const char *name;
        std::function<void()> change;
    } cases[] = {
        {"signed out", [this] { signOut(); }},
        {"switched persona", [this] { signInAs(QStringLiteral("demo-clinician"), AccountPersona::admin); }},
        {"another clinician", [this] { signInAs(QStringLiteral("other-clinician")); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        signInAs(QStringLiteral("demo-clinician"));
        const auto context = watchedController();
        // Keeps the answer back, so that the identity changes while the request is certainly under
        // way.
        backend.injectFault("GET", path(), ContractFault::hold().once());
        auto loading = context->ensureLoaded();
        ASSERT_TRUE(backend.waitForHeld(1));
        c.change();
        EXPECT_EQ(context->state(), State::closed) << "at once, not when the answer comes";
        // The late answer is let through on purpose: it must neither reopen the context nor bring
        // notes into it.
        backend.releaseHeld();
        runTask(std::move(loading));
        EXPECT_EQ(context->state(), State::closed);
        EXPECT_TRUE(context->notes().isEmpty());
        EXPECT_EQ(context->gateway()->runningClientCount(), 0u);
        EXPECT_EQ(context->gateway()->pendingTriggerCount(), 0u);
        // Leaves no identity behind for the next round, which signs in afresh.
        signOut();
        settle();
    }
}

TEST_F(NoteContextController, AContextThatIsNotCurrentClosesInsteadOfLoading)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto c = watchedController();
    // Set after the controller is made and with the clinician still signed in, so the screen is
    // the only thing that is no longer current.
    screenIsCurrent = false;
    runTask(c->ensureLoaded());
    EXPECT_EQ(c->state(), State::closed);
    EXPECT_EQ(requestsTo(path()), 0);
}

TEST_F(NoteContextController, ADisposedControllerDropsTheLoadStillWaitingAndAnnouncesNothing)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto c = watchedController();
    // Only the first request is refused. A second attempt would succeed and so show up both in the
    // request count and in the changes.
    backend.injectFault("GET", path(), unavailable(1));
    // Nobody awaits this load, and it is still in its wait when the controller is disposed of.
    spawn(c->ensureLoaded());
    ASSERT_TRUE(answered(*c, 1));
    const int before = changes;
    c->dispose();
    // Disposing twice must have no further effect.
    c->dispose();
    EXPECT_TRUE(c->isDisposed());
    EXPECT_TRUE(c->gateway()->isClosed());
    // Moves past the moment at which the second attempt would have been sent.
    advance(250ms);
    settle();
    EXPECT_EQ(requestsTo(path()), 1) << "no second attempt";
    EXPECT_EQ(changes, before);
    runTask(c->ensureLoaded());
    EXPECT_EQ(requestsTo(path()), 1);
}

} // namespace
} // namespace np::test
