/*
 * Drives a gateway against the loopback contract and checks both ends of an exchange: the requests
 * the backend recorded, and the presentation, page or failure the caller got. Injected faults
 * replace or delay chosen answers, and a clock the tests advance by hand makes the time limits
 * exact. A failure arrives as a workspace status, as a format error for a bad cursor, as an
 * invalid argument for a bad origin, or as superseded once the gateway or its session is no longer
 * current. Mutations carry versioned refs, so tests reload the presentation to pick up the version
 * a previous step produced.
 */
#include "app/care_team/patient_care_team_decoders.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/net/scoped_http_client_factory.h"
#include "foundation/format_exception.h"
#include "tests/care_team/patient_care_team_fixture.h"
#include "tests/support/counting_http_client.h"
#include "tests/support/run_task.h"
#include "tests/support/task_failures.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;

// Begins with "?" so it can follow a path directly; further parameters are appended with "&".
const QString kOrgQuery = QStringLiteral("?organizationId=org-demo");

// Adds ways to build altered answers on top of the signed-in fixture. Padding with blanks changes
// only the size, since JSON allows whitespace after the document, so a padded answer still
// decodes.
class PatientCareTeamGateway : public PatientCareTeamFixture {
protected:
    // The route's answer padded with blanks to exactly `size` bytes.
    static ContractFault paddedTo(qsizetype size)
    {
        return ContractFault::rewritten(
            [size](ContractReply &reply) { reply.body += QByteArray(size - reply.body.size(), ' '); });
    }

    // Replaces one answer only; the next request to the same route gets the contract's own reply
    // again.
    static ContractFault answering(Json document)
    {
        return ContractFault::answer(ContractReply::json(200, document)).once();
    }

    PatientCareTeamTabPresentation load(const QString &patientId)
    {
        return runTask(gateway(patientId)->loadPresentation());
    }
};

TEST_F(PatientCareTeamGateway, ReadsTheTeamWithTheRequestsTheServerExpects)
{
    // The local variable hides the fixture method of the same name, so the method has to be called
    // through this.
    const auto gateway = this->gateway();
    const PatientCareTeamTabPresentation presentation = runTask(gateway->loadPresentation());
    // One load sends three requests in a fixed order: the chart, the first sent page, then the
    // first received page. Neither first page carries a cursor.
    EXPECT_EQ(careTeamRequests(),
              (QStringList{
                  u"GET "_s + base() + kOrgQuery,
                  u"GET "_s + base() + u"/invitations"_s + kOrgQuery + u"&direction=sent"_s,
                  u"GET "_s + base() + u"/invitations"_s + kOrgQuery + u"&direction=received"_s,
              }));
    EXPECT_EQ(presentation.patientDisplayName, QStringLiteral("Ada Example"));
    EXPECT_EQ(presentation.roster.size(), 4);
    EXPECT_EQ(presentation.sentPage.entries.size(), CareTeamContract::kPageSize);
    // The sent list is longer than one page, so it comes with a cursor for the next one, while the
    // received list is empty for this patient.
    EXPECT_EQ(presentation.sentPage.nextCursor, QStringLiteral("o20"));
    EXPECT_EQ(presentation.receivedPage.direction, PatientCareTeamInvitationDirection::received);
    EXPECT_TRUE(presentation.receivedPage.entries.isEmpty());

    for (const ContractRequest &request : backend.requests()) {
        if (!request.path.contains(QLatin1String("/care-team")))
            continue;
        // A missing header becomes an empty string here, so the check fails normally instead of
        // reading an empty optional.
        EXPECT_TRUE(request.header("authorization").value_or("").startsWith("Bearer "));
        EXPECT_EQ(request.header("accept"), "application/json");
        EXPECT_EQ(request.header("cache-control"), "no-store");
        EXPECT_FALSE(request.header("content-type")) << "a GET sends no body";
    }

    // Later pages, one invitation, and a search whose blank goes as "+".
    const PatientCareTeamInvitationPage last =
        runTask(gateway->loadInvitationPage(PatientCareTeamInvitationDirection::sent, QStringLiteral("o40")));
    // The cursor o40 starts after forty invitations, so what remains is the total minus 40, and
    // the absent next cursor marks the end of the list.
    EXPECT_EQ(last.entries.size(), CareTeamContract::kSentInvitations - 40);
    EXPECT_FALSE(last.nextCursor);
    const QList<PatientCareTeamClinicianSearchResult> found =
        runTask(gateway->searchClinicians(QStringLiteral("Result 0")));
    EXPECT_EQ(found.size(), 9);
    EXPECT_EQ(runTask(gateway->searchClinicians(QStringLiteral("dr. search result"))).size(), 20)
        << "at most 20 of the 23 that match";
    // Skips the three requests of the first load; what is left must be exactly one request for the
    // page and one for each of the two searches.
    EXPECT_EQ(careTeamRequests().mid(3),
              (QStringList{
                  u"GET "_s + base() + u"/invitations"_s + kOrgQuery + u"&direction=sent&cursor=o40"_s,
                  u"GET "_s + base() + u"/clinicians"_s + kOrgQuery + u"&query=Result+0"_s,
                  u"GET "_s + base() + u"/clinicians"_s + kOrgQuery + u"&query=dr.+search+result"_s,
              }));

    // The pair holds an invitation's id and version. Both are needed: the id goes into the path
    // and the version into the query, as the last check of this test shows.
    const auto invited = careTeam->receivedInvitation(QStringLiteral("patient-8"), 1);
    ASSERT_TRUE(invited);
    const auto recipient = this->gateway(QStringLiteral("patient-8"));
    const PatientCareTeamReceivedInvitation detail =
        runTask(recipient->loadReceivedDetail({invited->first, invited->second}));
    EXPECT_EQ(detail.linkState, PatientCareTeamPatientLinkState::currentChartNeedsConfirmation);
    EXPECT_EQ(careTeamRequests().last(), u"GET "_s + base(QStringLiteral("patient-8")) + u"/invitations/"_s
                                             + invited->first + kOrgQuery + u"&version=1"_s);
}

TEST_F(PatientCareTeamGateway, MutationsPostTheirBodiesAndChangeTheTeam)
{
    // A team the clinician belongs to: invite, then cancel that invitation.
    const auto team = gateway();
    // Reused for each reload below, because the bodies are built from the identity and refs of the
    // latest load.
    PatientCareTeamTabPresentation presentation = runTask(team->loadPresentation());
    const PatientCareTeamClinicianSearchResult rosa =
        runTask(team->searchClinicians(QStringLiteral("Rosa"))).first();
    runTask(team->invite({*presentation.identity, presentation.membership->ref, rosa,
                          presentation.invitationExpiresAt, false, std::nullopt}));
    // Separates the two halves of the request: the organisation stays in the query even for a
    // POST, and the rest travels in the JSON body.
    const std::optional<ContractRequest> posted = lastRequestTo(base() + u"/invite"_s);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->query.toString(QUrl::FullyEncoded), QStringLiteral("organizationId=org-demo"));
    EXPECT_EQ(posted->header("content-type"), "application/json");
    // Expects the bytes the body encoder gives for the same arguments, so this proves that the
    // gateway sends the encoder's output unchanged, not that the encoder itself is right.
    EXPECT_EQ(posted->body,
              QByteArray::fromStdString(
                  patientCareTeamInviteBody({*presentation.identity, presentation.membership->ref, rosa,
                                             presentation.invitationExpiresAt, false, std::nullopt})
                      .dump()));
    // The new invitation is expected at the head of the sent page, which is why the first entry is
    // the one inspected and cancelled.
    presentation = runTask(team->loadPresentation());
    const PatientCareTeamInvitation sent = presentation.sentPage.entries.first();
    EXPECT_EQ(sent.recipientDisplayName, QStringLiteral("Dr. Rosa Alvarez"));
    EXPECT_EQ(sent.status, PatientCareTeamInvitationStatus::pending);
    // Sends exactly the arguments that worked a moment ago; only the pending invitation on the
    // server makes the difference, so the refusal comes back as its 409.
    EXPECT_EQ(statusOf(failureOf(team->invite({*presentation.identity, presentation.membership->ref, rosa,
                                               presentation.invitationExpiresAt, false, std::nullopt}))),
              409)
        << "the same clinician again";
    runTask(team->cancel({*presentation.identity, presentation.membership->ref, sent.ref}));
    presentation = runTask(team->loadPresentation());
    EXPECT_EQ(presentation.sentPage.entries.first().status, PatientCareTeamInvitationStatus::cancelled);
    // Cancelling raises the invitation's version by one, so a ref at version 1 would come back as
    // version 2 and the old ref would be stale.
    EXPECT_EQ(presentation.sentPage.entries.first().ref.version, sent.ref.version + 1);
    // Uses the permission from the reload after the cancel. Once it is withdrawn, a new load has
    // no practice sharing left to show.
    runTask(team->withdrawPractice({*presentation.identity, presentation.practiceSharing->permission}));
    EXPECT_FALSE(runTask(team->loadPresentation()).practiceSharing);

    // Leaving and rejoining keep the membership and raise its version.
    runTask(team->leave({*presentation.identity, presentation.membership->ref}));
    const PatientCareTeamTabPresentation left = runTask(team->loadPresentation());
    EXPECT_EQ(left.membership->status, PatientCareTeamMembershipStatus::departed);
    EXPECT_TRUE(left.canRejoin);
    // The full roster had four people; after leaving, only one entry remains visible to the
    // clinician.
    EXPECT_EQ(left.visibleRoster().size(), 1);
    // Rejoining needs the ref from the load after leaving, since leaving has already moved the
    // version on from the one in the earlier presentation.
    runTask(team->rejoin({*left.identity, left.membership->ref}));
    const PatientCareTeamTabPresentation back = runTask(team->loadPresentation());
    EXPECT_EQ(back.membership->status, PatientCareTeamMembershipStatus::active);
    EXPECT_EQ(back.membership->ref.id, left.membership->ref.id);
    EXPECT_EQ(back.membership->ref.version, left.membership->ref.version + 1);
    EXPECT_EQ(back.identity, left.identity);

    // A chart without a team is started.
    const auto fresh = gateway(QStringLiteral("patient-2"));
    EXPECT_TRUE(runTask(fresh->loadPresentation()).canBootstrap);
    runTask(fresh->startMembership());
    EXPECT_EQ(runTask(fresh->loadPresentation()).membership->status, PatientCareTeamMembershipStatus::active);

    // Invited: the chart that needs confirming is joined only once confirmed;
    // a decline is answered in the recipient envelope.
    const auto invited = gateway(QStringLiteral("patient-8"));
    // Entry 0 is the verified invitation and entry 1 the one whose chart needs confirming. Both
    // details are loaded before either is answered, because they supply the chart alias that
    // accept and decline must send.
    const PatientCareTeamTabPresentation invitations = runTask(invited->loadPresentation());
    ASSERT_EQ(invitations.receivedPage.entries.size(), 3);
    EXPECT_TRUE(invitations.canAcceptInvitation);
    const PatientCareTeamReceivedInvitation needsConfirming =
        runTask(invited->loadReceivedDetail(invitations.receivedPage.entries[1].ref));
    const PatientCareTeamReceivedInvitation verified =
        runTask(invited->loadReceivedDetail(invitations.receivedPage.entries[0].ref));
    runTask(invited->decline({verified.invitation.ref, verified.expectedCurrentChartAlias, false}));
    // The last argument is the confirmation. Without it the server answers 409 and leaves the
    // invitation open, so the same call with true can succeed right after.
    EXPECT_EQ(statusOf(failureOf(invited->accept(
                  {needsConfirming.invitation.ref, needsConfirming.expectedCurrentChartAlias, false}))),
              409);
    runTask(
        invited->accept({needsConfirming.invitation.ref, needsConfirming.expectedCurrentChartAlias, true}));
    const PatientCareTeamTabPresentation joined = runTask(invited->loadPresentation());
    EXPECT_EQ(joined.membership->status, PatientCareTeamMembershipStatus::active);
    EXPECT_EQ(joined.receivedPage.entries[0].status, PatientCareTeamInvitationStatus::declined);
    EXPECT_EQ(joined.receivedPage.entries[1].status, PatientCareTeamInvitationStatus::accepted);

    // A stale version is the server's to refuse.
    EXPECT_EQ(statusOf(failureOf(team->leave({*left.identity, left.membership->ref}))), 409);
    expectLetGo(*team);
}

TEST_F(PatientCareTeamGateway, ArgumentsItCannotSendFailWithoutSending)
{
    const auto gateway = this->gateway();
    // A query may have 3 to 80 characters, both ends included: 80 is sent and 81 is not. Blanks at
    // the edges are refused rather than trimmed, and so are control characters. In the DEL case
    // the escape stops before "s", which is no hex digit.
    const struct {
        const char *name;
        QString query;
        bool sent;
    } queries[] = {
        {"three characters", QStringLiteral("Dr."), true},
        {"eighty characters", QString(80, u'a'), true},
        {"two characters", QStringLiteral("Dr"), false},
        {"eighty-one characters", QString(81, u'a'), false},
        {"a leading blank", QStringLiteral(" Rosa"), false},
        {"a trailing blank", QStringLiteral("Rosa "), false},
        {"a tab inside", QStringLiteral("Ro\tsa"), false},
        {"DEL inside", QStringLiteral("Ro\x7Fsa"), false},
    };
    // Counts requests around each call, so a refused query must show both signs: a 400, and no new
    // request behind it. The 400 therefore comes from the gateway, not from the server.
    for (const auto &c : queries) {
        SCOPED_TRACE(c.name);
        const int before = requestsTo(base() + u"/clinicians"_s);
        const std::exception_ptr failure = failureOf(gateway->searchClinicians(c.query));
        EXPECT_EQ(requestsTo(base() + u"/clinicians"_s), before + (c.sent ? 1 : 0));
        if (c.sent)
            EXPECT_FALSE(failure);
        else
            EXPECT_EQ(statusOf(failure), 400);
    }

    // An empty cursor is not the same as an absent one: std::nullopt asks for the first page,
    // while an empty string is refused like one that is too long or contains a dot or a blank.
    // These fail with a format error, not with a status.
    for (const QString &cursor :
         {QString(), QString(1601, u'a'), QStringLiteral("o.20"), QStringLiteral("o 20")}) {
        SCOPED_TRACE(cursor.left(10).toStdString());
        EXPECT_TRUE(failedWith<FormatException>(
            failureOf(gateway->loadInvitationPage(PatientCareTeamInvitationDirection::sent, cursor))));
    }
    EXPECT_EQ(requestsTo(base() + u"/invitations"_s), 0);

    // Only identifiers become the path and the query.
    for (const auto &[patient, organization] : {std::pair{QStringLiteral("a/b"), QStringLiteral("org-demo")},
                                                {QStringLiteral("patient-1"), QString()},
                                                {QString(101, u'p'), QStringLiteral("org-demo")},
                                                {QStringLiteral("patient-1"), QStringLiteral("org demo")}}) {
        // The refusal comes from create itself, before there is a gateway to call. Reaching the
        // line after create means the identifier was accepted, which is reported as a failure.
        try {
            SessionPatientCareTeamGateway::create(container(), backend.origin(), patient, organization,
                                                  published(), [] { return true; });
            ADD_FAILURE() << "accepted " << patient.toStdString() << " in " << organization.toStdString();
        } catch (const CanonicalWorkspaceException &refused) {
            EXPECT_EQ(refused.status(), 400);
        }
    }

    // An https origin may carry a port and a base path. Plain http passes only for the loopback
    // hosts listed here. A query, a fragment, user info, another scheme or a missing host is
    // refused.
    const struct {
        const char *origin;
        bool accepted;
    } origins[] = {
        {"https://api.example.test", true},
        {"https://api.example.test:8443/base", true},
        {"http://127.0.0.1:4321", true},
        {"http://localhost", true},
        {"http://[::1]:99", true},
        {"http://api.example.test", false},
        {"https://api.example.test?x=1", false},
        {"https://api.example.test#top", false},
        {"https://user@api.example.test", false},
        {"ftp://api.example.test", false},
        {"https:///nohost", false},
    };
    for (const auto &c : origins) {
        SCOPED_TRACE(c.origin);
        try {
            SessionPatientCareTeamGateway::create(container(), QUrl(QString::fromLatin1(c.origin)),
                                                  QStringLiteral("patient-1"), QStringLiteral("org-demo"),
                                                  published(), [] { return true; });
            // Reached only if create returned, just as the catch is reached only if it threw, so
            // each row is checked in both directions.
            EXPECT_TRUE(c.accepted);
        } catch (const std::invalid_argument &refused) {
            EXPECT_FALSE(c.accepted);
            EXPECT_STREQ(refused.what(), "A supported clinical API origin is required");
        }
    }
    // Adds up the whole test: the three- and eighty-character searches were sent, and neither the
    // refused arguments nor creating a gateway caused a request.
    EXPECT_EQ(careTeamRequests().size(), 2) << "only the two acceptable searches went out";
}

TEST_F(PatientCareTeamGateway, AnswersOtherThanTheContractsBecomeStatuses)
{
    const auto gateway = this->gateway();
    // Points at a route that would answer properly, so a client that followed the redirect would
    // succeed with an extra request instead of failing with 302.
    const auto redirect = ContractReply{302, {{"Location", backend.url(base() + kOrgQuery).toEncoded()}}, {}};
    // Well-formed and consistent for this chart, but it is the envelope that other mutations are
    // answered in. A decline must reject it, because its answer has a different shape.
    Json declinedInChart = Json{{"schemaVersion", "patient-care-team-v1"},
                                {"patientId", "patient-1"},
                                {"organizationId", "org-demo"},
                                {"action", "decline"},
                                {"completed", true}};
    // An answer other than 200 keeps its own status, even 204. A 200 whose body cannot be used
    // becomes 422, and a connection that ends without an answer becomes 0. In the UTF-8 row, C3
    // opens a two-byte sequence and 28 cannot continue it.
    const struct {
        const char *name;
        QByteArray method;
        QString pattern;
        ContractFault fault;
        std::function<std::exception_ptr()> call;
        int status;
        // How many care-team requests the call may send, or -1 to leave the count unchecked. The
        // 404 row has 2, because the chart is read first and only the sent page after it fails.
        int sent;
    } cases[] = {
        {"204", "GET", pattern(), ContractFault::answer({204, {}, {}}).once(),
         [&] { return failureOf(gateway->loadPresentation()); }, 204, 1},
        {"302 not followed", "GET", pattern(), ContractFault::answer(redirect).once(),
         [&] { return failureOf(gateway->loadPresentation()); }, 302, 1},
        {"403", "GET", pattern(u"/clinicians"_s), ContractFault::status(403).once(),
         [&] { return failureOf(gateway->searchClinicians(QStringLiteral("Rosa"))); }, 403, 1},
        {"404", "GET", pattern(u"/invitations"_s), ContractFault::status(404).once(),
         [&] { return failureOf(gateway->loadPresentation()); }, 404, 2},
        {"500", "POST", pattern(u"/start"_s), ContractFault::status(500).once(),
         [&] { return failureOf(gateway->startMembership()); }, 500, 1},
        {"not JSON", "GET", pattern(), ContractFault::malformedBody().once(),
         [&] { return failureOf(gateway->loadPresentation()); }, 422, 1},
        {"not UTF-8", "GET", pattern(),
         ContractFault::answer(ContractReply::text(200, "{\"a\":\"\xC3\x28\"}", "application/json")).once(),
         [&] { return failureOf(gateway->loadPresentation()); }, 422, 1},
        {"another chart", "GET", pattern(), ContractFault::rewritten([](ContractReply &reply) {
                                                // Changes the ids in an otherwise valid answer, so
                                                // only a comparison with the patient that was asked
                                                // for can catch it.
                                                reply.body.replace("patient-1", "patient-2");
                                            }).once(),
         [&] { return failureOf(gateway->loadPresentation()); }, 422, 1},
        {"a received page of another organisation", "GET", pattern(u"/invitations"_s),
         ContractFault::rewritten([](ContractReply &reply) { reply.body.replace("org-demo", "org-other"); }),
         [&] {
             // Asks for a received page directly, so the altered organisation is met on the first
             // request without loading the chart before it.
             return failureOf(
                 gateway->loadInvitationPage(PatientCareTeamInvitationDirection::received, std::nullopt));
         },
         422, 1},
        {"a decline in the chart envelope", "POST", pattern(u"/decline"_s), answering(declinedInChart),
         [&] {
             return failureOf(gateway->decline(
                 {{QStringLiteral("0c7e0001-0000-4000-8000-000000000001"), 1}, std::nullopt, false}));
         },
         422, 1},
        {"a dropped connection", "GET", pattern(u"/clinicians"_s), ContractFault::dropConnection(),
         [&] { return failureOf(gateway->searchClinicians(QStringLiteral("Rosa"))); }, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Some rows inject a fault that is not limited to one answer; without clearing, it would
        // still be active for the rows that follow.
        backend.clearFaults();
        backend.injectFault(c.method, c.pattern, c.fault);
        const qsizetype before = careTeamRequests().size();
        EXPECT_EQ(statusOf(c.call()), c.status);
        if (c.sent >= 0) {
            EXPECT_EQ(careTeamRequests().size() - before, c.sent) << "nothing followed or retried";
        }
        // A failed call must leave no client or trigger behind, whichever way it failed, since the
        // same gateway goes on to the next row.
        expectLetGo(*gateway);
    }
}

TEST_F(PatientCareTeamGateway, AnswersAreCappedAnnouncedOrStreamed)
{
    const auto gateway = this->gateway();
    // The limit is inclusive: a body of exactly bodyCap bytes is decoded as usual, and the rows
    // below show that one more byte is refused.
    backend.injectFault("GET", pattern(), paddedTo(SessionPatientCareTeamGateway::bodyCap).once());
    EXPECT_EQ(runTask(gateway->loadPresentation()).patientDisplayName, QStringLiteral("Ada Example"))
        << "exactly the cap is read";

    // An announced body gives its length up front, so it can be refused before it is read. A
    // chunked one has no such length, so the bytes have to be counted as they arrive. Both must
    // end in 422.
    const struct {
        const char *name;
        ContractFault fault;
    } cases[] = {
        {"one byte over, announced", paddedTo(SessionPatientCareTeamGateway::bodyCap + 1)},
        {"one byte over, streamed", ContractFault::oversizedBody(SessionPatientCareTeamGateway::bodyCap + 1,
                                                                 /*chunked=*/true)},
        {"far over, announced", ContractFault::oversizedBody(64 * 1024 * 1024)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend.injectFault("GET", pattern(), c.fault.once());
        EXPECT_EQ(statusOf(failureOf(gateway->loadPresentation())), 422);
        expectLetGo(*gateway);
    }
}

TEST_F(PatientCareTeamGateway, TheHeadAndEveryQuietSpellOfTheBodyHaveTwentySeconds)
{
    const auto gateway = this->gateway();
    backend.injectFault("GET", pattern(), ContractFault::hold().once());
    auto held = gateway->loadPresentation();
    // Waits until the backend holds the request before the clock moves, so the twenty seconds are
    // measured against a request that is really under way.
    ASSERT_TRUE(backend.waitForHeld(1));
    // 19,999 ms leaves the call running and one more millisecond ends it, which pins the limit at
    // exactly 20 seconds. The status is 0 because no answer was received.
    advance(19'999ms);
    EXPECT_EQ(gateway->runningClientCount(), 1u) << "still waiting for the head";
    advance(1ms);
    EXPECT_EQ(statusOf(failureOf(std::move(held))), 0);
    expectLetGo(*gateway);
    backend.releaseHeld();

    // Declared before the factory that captures it by reference, so it is destroyed after it.
    // Keeping the clients here lets the test read their chunk counts while a call is in progress.
    std::vector<std::shared_ptr<CountingClient>> made;
    const ScopedHttpClientFactory counting([&made] {
        made.push_back(std::make_shared<CountingClient>());
        return made.back();
    });
    backend.injectFault("GET", pattern(), ContractFault::stalledBody(100).once());
    auto stalled = gateway->loadPresentation();
    // The quiet spell starts again with each piece of the body, so the clock may move only after
    // the first chunk has been counted.
    ASSERT_TRUE(spinUntil([&made] { return !made.empty() && made.back()->chunks() >= 1; }));
    advance(19'999ms);
    EXPECT_EQ(gateway->runningClientCount(), 1u) << "still reading the body";
    advance(1ms);
    EXPECT_EQ(statusOf(failureOf(std::move(stalled))), 0);
    expectLetGo(*gateway);
}

TEST_F(PatientCareTeamGateway, TheGuardRefreshesOnceAfterARefusedToken)
{
    const auto gateway = this->gateway();
    // Refuses only the first try. The repeated request then gets the contract's answer, and the
    // caller never sees the 401.
    backend.injectFault("GET", pattern(), ContractFault::status(401).once());
    EXPECT_EQ(runTask(gateway->loadPresentation()).roster.size(), 4);
    // Counts the chart's own path only; the invitation pages of the same load are not part of the
    // two.
    EXPECT_EQ(requestsTo(base()), 2) << "refused once, then sent again";

    // Left active this time, so the retry is refused as well: 2 earlier requests plus the first
    // try and one retry make 4.
    backend.injectFault("GET", pattern(), ContractFault::status(401));
    const std::exception_ptr failure = failureOf(gateway->loadPresentation());
    EXPECT_EQ(requestsTo(base()), 4) << "one refresh, not two";
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failure))
        << "the guard signed out, so the gateway reports that first";
    expectLetGo(*gateway);
}

TEST_F(PatientCareTeamGateway, ClosingOrAnotherIdentityEndsCallsAsSuperseded)
{
    const auto gateway = this->gateway();
    backend.injectFault("GET", pattern(), ContractFault::hold().once());
    backend.injectFault("GET", pattern(u"/clinicians"_s), ContractFault::hold().once());
    auto first = gateway->loadPresentation();
    auto second = gateway->searchClinicians(QStringLiteral("Rosa"));
    // Both requests must have reached the backend before close, otherwise the test would not show
    // that running calls are ended.
    ASSERT_TRUE(backend.waitForHeld(2));
    EXPECT_EQ(gateway->runningClientCount(), 2u);
    gateway->close();
    // A second close must change nothing, so callers need not track whether the gateway is already
    // closed.
    gateway->close();
    // Checked before either result is awaited: close itself lets go of the clients, and does not
    // wait for the held answers.
    expectLetGo(*gateway);
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(std::move(first))));
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(std::move(second))));
    backend.releaseHeld();
    const qsizetype sent = careTeamRequests().size();
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(gateway->loadPresentation())));
    EXPECT_EQ(careTeamRequests().size(), sent) << "a closed gateway sends nothing";

    const struct {
        const char *name;
        std::function<void()> change;
    } cases[] = {
        {"signed out", [this] { signOut(); }},
        {"another clinician", [this] { signInAs(QStringLiteral("other-clinician")); }},
        {"the caller moved on", [this] { callerIsCurrent = false; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous row changed. The sign-in has to come before the gateway is
        // created, because the gateway is bound to the workspace published at that moment.
        callerIsCurrent = true;
        signInAs(QStringLiteral("demo-clinician"));
        const auto reader = this->gateway();
        // Sends part of the body and then goes quiet, so the change below happens in the middle of
        // a call.
        backend.injectFault("GET", pattern(), ContractFault::stalledBody(100).once());
        auto reading = reader->loadPresentation();
        ASSERT_TRUE(spinUntil([&] { return reader->runningClientCount() == 1u; }));
        settle();
        c.change();
        // The gateway notices the change as soon as it is asked, without a new request.
        EXPECT_FALSE(reader->isCurrent());
        // Runs the clock to the limit at which a stalled body would otherwise fail with status 0.
        // The call must still end as superseded, so a lost identity takes precedence over the
        // timeout.
        advance(20s);
        EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(std::move(reading))));
        expectLetGo(*reader);
    }
}

TEST_F(PatientCareTeamGateway, ASignOutWhileTheBodyArrivesEndsItAtTheNextPiece)
{
    const auto reader = this->gateway();
    std::vector<std::shared_ptr<CountingClient>> made;
    const ScopedHttpClientFactory counting([&made] {
        made.push_back(std::make_shared<CountingClient>());
        return made.back();
    });
    // Pieces are paced by the test clock at 5 seconds, well inside the 20-second limit, so a
    // timeout cannot be what ends this call.
    backend.injectFault("GET", pattern(), ContractFault::trickledBody(64, 5s, clock).once());
    auto trickling = reader->loadPresentation();
    // Signing out only after the first chunk makes sure the body is already being read.
    ASSERT_TRUE(spinUntil([&made] { return !made.empty() && made.back()->chunks() >= 1; }));
    signOut();
    settle();
    // Lets the next piece arrive. The call is expected to end there, without the rest of the body.
    advance(5s);
    ASSERT_TRUE(spinUntil([&] { return reader->runningClientCount() == 0u; }));
    EXPECT_TRUE(failedWith<CanonicalWorkspaceSuperseded>(failureOf(std::move(trickling))));
    // Read from the test's own reference to the client, which stays valid after the gateway has
    // let go of it. A low count shows that reading stopped early instead of running to the end.
    EXPECT_LT(made.back()->chunks(), 4) << "ended at the next piece";
    expectLetGo(*reader);
}

} // namespace
} // namespace np::test
