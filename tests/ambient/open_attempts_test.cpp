/*
 * Exercises the list of open ambient attempts, which joins three sources: the first page of open
 * encounters, the server's current operation for an encounter, and the capture entries in this
 * device's journal. The tests seed the backend and the journal through the fixture, let the list
 * settle, then compare the attempts and the completeness value. Completeness tells a full answer
 * from one where something went unseen (limited) and from one where nothing could be determined
 * (unavailable, with an empty list). The backend's request log shows how many probes were sent,
 * and held requests expose the batching.
 */
#include "tests/ambient/open_attempts_fixture.h"

#include "app/identity/account_persona_state.h"
#include "app/identity/auth_state_notifier.h"
#include "tests/support/contract_fault.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Completeness = OpenAmbientAttemptsCompleteness;

// Matches by prefix, so requests with more text after the given path count as well. The caller
// compares the count before and after a step instead of expecting a fixed number.
int requestCount(const ContractBackend &backend, const QString &pathPrefix)
{
    int count = 0;
    for (const ContractRequest &request : backend.requests()) {
        if (request.path.startsWith(pathPrefix))
            ++count;
    }
    return count;
}

// The suffix is the same whichever encounter id stands before it, so this counts probes across all
// encounters. Other methods on the same route stay out.
int currentReads(const ContractBackend &backend)
{
    int count = 0;
    for (const ContractRequest &request : backend.requests()) {
        if (request.method == "GET" && request.path.endsWith(QStringLiteral("/ambient-operations/current")))
            ++count;
    }
    return count;
}

TEST_F(OpenAttemptsTest, ListsUnfinishedOperationsAndKeptRecordingsNewestFirst)
{
    struct Case {
        const char *encounter;
        const char *status; // none: no operation on the server
        bool kept;          // a capture entry in this device's journal
    };
    const Case cases[] = {
        {"enc-queued", "queued", false},      {"enc-running", "running", true},
        {"enc-waiting", "retry_wait", false}, {"enc-attention", "needs_attention", false},
        {"enc-succeeded", "succeeded", true}, {"enc-cancelled", "cancelled", true},
        {"enc-kept", nullptr, true},          {"enc-nothing", nullptr, false},
    };
    // Encounters are stamped one minute apart in table order, from 09:01 for enc-queued to 09:08
    // for enc-nothing. Newest first is therefore the table read from the bottom up.
    int minute = 0;
    int operation = 100;
    for (const Case &c : cases) {
        const QString id = QString::fromLatin1(c.encounter);
        putOpenEncounter(id,
                         QStringLiteral("2026-01-05T09:%1:00.000Z").arg(++minute, 2, 10, QLatin1Char('0')));
        // Operation ids advance only for rows with a status, so enc-queued gets op-ambient-000101
        // and enc-cancelled op-ambient-000106.
        if (c.status != nullptr)
            putOperation(id, QStringLiteral("op-ambient-%1").arg(++operation, 6, 10, QLatin1Char('0')),
                         c.status);
        if (c.kept)
            keepCapture(id);
    }

    const OpenAmbientAttemptsSnapshot snapshot = settledAttempts();
    EXPECT_EQ(snapshot.completeness, Completeness::complete);
    // A server operation outranks the local capture: enc-running shows its server status although
    // a recording is kept, and the finished enc-succeeded and enc-cancelled are left out despite
    // theirs. Only a kept recording without any operation is listed as local.
    EXPECT_EQ(described(snapshot),
              (QStringList{"enc-kept:local", "enc-attention:needs_attention", "enc-waiting:retry_wait",
                           "enc-running:running", "enc-queued:queued"}));
    EXPECT_EQ(currentReads(backend), int(std::size(cases))) << "one read of the current operation each";

    // Whoever finishes ambient work invalidates the list, which reads it all again.
    putOperation(QStringLiteral("enc-kept"), QStringLiteral("op-ambient-000200"), "succeeded");
    container->invalidate(openAmbientAttemptsProvider);
    EXPECT_FALSE(described(settledAttempts()).contains(QStringLiteral("enc-kept:local")));
}

TEST_F(OpenAttemptsTest, OnlyTheFirstPageOf24IsProbedAndMoreMakeItLimited)
{
    // Every encounter gets a kept capture, so any probed one must be listed. A count of 24 then
    // comes from the page limit and not from encounters with nothing to show.
    const QStringList ids = demo.encounters->addOpenEncounters(30);
    for (const QString &id : ids)
        keepCapture(id);

    const OpenAmbientAttemptsSnapshot snapshot = settledAttempts();
    EXPECT_EQ(snapshot.completeness, Completeness::limited) << "every probe succeeded, yet six went unseen";
    EXPECT_EQ(snapshot.attempts.size(), 24);
    EXPECT_EQ(currentReads(backend), 24);
    // The order applies within the page that was read: enc-open-24 leads although thirty
    // encounters were added.
    EXPECT_EQ(snapshot.attempts.front().encounter.id, QStringLiteral("enc-open-24")) << "newest first";
}

TEST_F(OpenAttemptsTest, ProbesRunFourAtATime)
{
    demo.encounters->addOpenEncounters(6);
    backend.injectFault("GET", AmbientContract::currentRoute, ContractFault::hold());
    // Started without waiting for the result, because the list cannot settle while its probes are
    // held.
    const auto notifier = attempts();

    ASSERT_TRUE(backend.waitForHeld(4));
    // Turning the event loop gives a fifth request time to appear. Without this the count of four
    // could pass simply because it was checked too early.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(backend.heldCount(), 4) << "the next batch waits for the whole of this one";

    // The fault is still in place here, so the remaining two of the six probes are held in their
    // turn. It is lifted only after they have been seen.
    backend.releaseHeld();
    ASSERT_TRUE(backend.waitForHeld(2));
    backend.clearFaults();
    backend.releaseHeld();
    EXPECT_EQ(settledAttempts().completeness, Completeness::complete);
}

// One reader of a probe failing lowers the completeness; the other reader
// still decides whether the encounter is listed.
TEST_F(OpenAttemptsTest, AFailingReaderLimitsTheListWhileTheOtherStillDecides)
{
    // The capture entry has a version that cannot be read, while the server reports a running
    // operation. The server's answer alone puts the encounter on the list.
    putOpenEncounter(QStringLiteral("enc-damaged"), QStringLiteral("2026-01-05T09:03:00.000Z"));
    putOperation(QStringLiteral("enc-damaged"), QStringLiteral("op-ambient-000101"), "running");
    keepCapture(QStringLiteral("enc-damaged"), Json{{"version", 99}});

    putOpenEncounter(QStringLiteral("enc-offline-kept"), QStringLiteral("2026-01-05T09:02:00.000Z"));
    keepCapture(QStringLiteral("enc-offline-kept"));
    // The reverse case: the server read fails, and the readable capture lists the encounter as
    // local.
    backend.injectFault("GET", currentPathOf(QStringLiteral("enc-offline-kept")), ContractFault::status(503));

    // Here the server's answer is malformed and no capture exists, so nothing speaks for listing
    // this encounter; it only lowers the completeness.
    putOpenEncounter(QStringLiteral("enc-offline"), QStringLiteral("2026-01-05T09:01:00.000Z"));
    backend.injectFault("GET", currentPathOf(QStringLiteral("enc-offline")),
                        ContractFault::of(ContractFault::Kind::MalformedBody));

    const OpenAmbientAttemptsSnapshot snapshot = settledAttempts();
    EXPECT_EQ(snapshot.completeness, Completeness::limited);
    EXPECT_EQ(described(snapshot), (QStringList{"enc-damaged:running", "enc-offline-kept:local"}));
}

TEST_F(OpenAttemptsTest, NothingCanBeDeterminedWithoutTheClinicianOrTheirEncounters)
{
    putOpenEncounter(QStringLiteral("enc-kept"), QStringLiteral("2026-01-05T09:01:00.000Z"));
    keepCapture(QStringLiteral("enc-kept"));
    const QString encounters = QStringLiteral("/api/v2/encounters");

    backend.injectFault("GET", encounters, ContractFault::status(500));
    const OpenAmbientAttemptsSnapshot failedPage = settledAttempts();
    EXPECT_EQ(failedPage.completeness, Completeness::unavailable);
    EXPECT_TRUE(failedPage.attempts.isEmpty());
    // Without the page there are no encounters to probe, and the capture kept on the device is not
    // listed on its own.
    EXPECT_EQ(currentReads(backend), 0);

    backend.clearFaults();
    container->invalidate(openAmbientAttemptsProvider);
    EXPECT_EQ(described(settledAttempts()), QStringList{"enc-kept:local"});

    // Signing out recomputes the list, and without a clinician nothing is sent.
    const int pageLoads = requestCount(backend, encounters);
    const auto notifier = attempts();
    authState().logout();
    const OpenAmbientAttemptsSnapshot signedOut = settledAttempts();
    EXPECT_EQ(signedOut.completeness, Completeness::unavailable);
    EXPECT_TRUE(signedOut.attempts.isEmpty());
    EXPECT_EQ(requestCount(backend, encounters), pageLoads);
}

TEST_F(OpenAttemptsTest, SwitchingPersonaWhileProbesRunIsUnavailable)
{
    // Six encounters need two batches, so two probes are still unsent when the persona changes.
    const QStringList ids = demo.encounters->addOpenEncounters(6);
    keepCapture(ids.front());
    backend.injectFault("GET", AmbientContract::currentRoute, ContractFault::hold());
    const auto notifier = attempts();
    ASSERT_TRUE(backend.waitForHeld(4));

    // The switch completes before the held probes are released, so their answers arrive under a
    // different identity from the one that asked.
    authState().beginPersonaSwitch();
    authState().completePersonaSwitch(
        AccountPersonaState::fromApiJson(Json{{"activePersona", "admin"},
                                              {"availablePersonas", {"hcp", "admin"}},
                                              {"personaVersion", 7},
                                              {"npSessionId", "session-admin"}}));
    backend.clearFaults();
    backend.releaseHeld();

    const OpenAmbientAttemptsSnapshot snapshot = settledAttempts();
    EXPECT_EQ(snapshot.completeness, Completeness::unavailable);
    EXPECT_TRUE(snapshot.attempts.isEmpty());
    EXPECT_EQ(currentReads(backend), 4) << "no batch starts once the identity moved";
}

// The list's own steps, with the probe replaced: a probe that throws and
// one that reports itself incomplete.
TEST_F(OpenAttemptsTest, AFailedOrIncompleteProbeLimitsTheList)
{
    demo.encounters->addOpenEncounters(3);
    // The stored function is replaced before the list is first computed, so no real probe runs in
    // this test.
    auto probe = container->read(ambientAttemptProbeProvider);
    *probe = [](Encounter encounter) -> QCoro::Task<AmbientAttemptProbeResult> {
        // A throw in one probe must not fail the whole list: enc-open-1 drops out and the other
        // two are still evaluated.
        if (encounter.id == QLatin1String("enc-open-1"))
            throw std::runtime_error("unreachable");
        AmbientAttemptProbeResult result;
        // An incomplete result is still used. enc-open-2 is listed for its pending capture while
        // it lowers the completeness.
        result.complete = encounter.id != QLatin1String("enc-open-2");
        result.localCapturePending = true;
        co_return result;
    };
    const OpenAmbientAttemptsSnapshot snapshot = settledAttempts();
    EXPECT_EQ(snapshot.completeness, Completeness::limited);
    EXPECT_EQ(described(snapshot), (QStringList{"enc-open-3:local", "enc-open-2:local"}));
}

} // namespace
} // namespace np::test
