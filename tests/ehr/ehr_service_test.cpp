/*
 * Runs the EHR integration state, the push status of a note and the push service against the
 * fixture's backend, with a clinician signed in before each test. Tests settle a provider or run a
 * service task to its end, then look at the result and at the requests the backend received. Other
 * answers come from faults injected for a method and path; they are cleared before the next one is
 * set. A provider that has already loaded is invalidated first, so that it asks the backend again.
 */
#include "ehr_fixture.h"

#include "app/ehr/ehr_integration_api_exception.h"
#include "app/net/sanitize_error_for_display.h"
#include "foundation/format_exception.h"
#include "tests/support/contract_fault.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

// The path of the one note these tests push. It serves both to inject faults and to count
// requests, so it must match the note id given to pushNote.
const QString kPushPath = QStringLiteral("/api/v2/notes/note-4/push");

class EhrService : public EhrTest {
protected:
    void SetUp() override
    {
        EhrTest::SetUp();
        // A skip in the base SetUp only returns from that function, so without this check the
        // sign-in would run on a fixture that was not fully set up.
        if (IsSkipped())
            return;
        signIn();
    }
    EhrIntegrationService &service() { return *container->read(ehrIntegrationServiceProvider); }
};

// dest-legacy is held but not active. dest-cerner is active and yet refused for a push further
// down: being active and being eligible are separate things.
TEST_F(EhrService, TheStateHoldsEveryDestinationAndTheActiveOnesInOrder)
{
    const EhrIntegrationState state = settled(ehrIntegrationProvider);
    QStringList ids;
    for (const EhrDestination &destination : state.destinations)
        ids << destination.id;
    EXPECT_EQ(ids, (QStringList{QStringLiteral("dest-epic"), QStringLiteral("dest-cerner"),
                                QStringLiteral("dest-legacy")}));
    QStringList active;
    for (const EhrDestination &destination : state.activeDestinations())
        active << destination.id;
    EXPECT_EQ(active, (QStringList{QStringLiteral("dest-epic"), QStringLiteral("dest-cerner")}));
    EXPECT_EQ(state.boundDestinationIds, QStringList{QStringLiteral("dest-epic")});
    // Settling the state costs a single request for the bindings.
    EXPECT_EQ(requestsTo("GET", QStringLiteral("/api/v2/ehr-bindings")), 1);
}

TEST_F(EhrService, WhatOneClinicianLoadedIsDroppedWhenTheIdentityChanges)
{
    // Both subscriptions last to the end of the test, so the notifiers cannot have gone merely
    // because nobody was watching them.
    const ProviderSubscription watch = container->watch(ehrIntegrationProvider);
    const ProviderSubscription deliveriesWatch =
        container->watch(ehrPushStatusProvider(QStringLiteral("note-4")));
    // Weak pointers, so that the test does not itself keep alive the notifiers whose release it
    // checks.
    const std::weak_ptr<EhrIntegrationNotifier> state = container->read(ehrIntegrationProvider);
    const std::weak_ptr<EhrPushStatusNotifier> deliveries =
        container->read(ehrPushStatusProvider(QStringLiteral("note-4")));
    // Both loads finish before the identity changes, so what is dropped is loaded data and not a
    // request still under way.
    runTask(state.lock()->future());
    runTask(deliveries.lock()->future());
    // The next sign-in is another identity, even of the same account.
    signIn();
    EXPECT_TRUE(state.expired());
    EXPECT_TRUE(deliveries.expired());
}

TEST_F(EhrService, PushStatusReadsItemsAndFailsWithItsOwnSentence)
{
    ehr->setDeliveries(
        QStringLiteral("note-4"),
        Json::array({EhrContract::delivery("dest-epic", "delivered", "2026-01-05T10:00:00Z")}));
    const QList<EhrPushDelivery> deliveries = settled(ehrPushStatusProvider(QStringLiteral("note-4")));
    ASSERT_EQ(deliveries.size(), 1);
    EXPECT_TRUE(deliveries[0].isDelivered());

    // Items that are not a list: none.
    backend.injectFault("GET", QStringLiteral("/api/v2/notes/{noteId}/push-status"),
                        ContractFault::answer(ContractReply::json(200, {{"items", {{"a", 1}}}})));
    // Without this the provider would still hold the delivery read above.
    container->invalidate(ehrPushStatusProvider(QStringLiteral("note-4")));
    EXPECT_TRUE(settled(ehrPushStatusProvider(QStringLiteral("note-4"))).isEmpty());

    backend.clearFaults();
    backend.injectFault("GET", QStringLiteral("/api/v2/notes/{noteId}/push-status"),
                        ContractFault::answer(ContractReply::error(500, "BOOM", "stack trace here")));
    container->invalidate(ehrPushStatusProvider(QStringLiteral("note-4")));
    try {
        settled(ehrPushStatusProvider(QStringLiteral("note-4")));
        ADD_FAILURE() << "a 500 must fail";
    } catch (const EhrIntegrationApiException &error) {
        EXPECT_EQ(error.statusCode(), 500);
        // The shown text joins the caller's sentence with the exception's own. The server's "stack
        // trace here" must not appear in it.
        EXPECT_EQ(sanitizeErrorForDisplay(error, QStringLiteral("Push status unavailable")),
                  QStringLiteral("Push status unavailable. Failed to load EHR push delivery status"));
    }
}

TEST_F(EhrService, AnAcceptedPushSendsTheIdsWithoutAutoPush)
{
    runTask(service().pushNote({QStringLiteral("dest-epic")}, QStringLiteral("note-4")));
    ASSERT_EQ(ehr->acceptedPushes().size(), 1);
    // The whole body is compared, so an additional field would fail the test as well as a missing
    // one.
    EXPECT_EQ(ehr->acceptedPushes()[0],
              Json::parse(R"({"push_destinations": ["dest-epic"], "skip_auto_push": true})"));
    const QList<EhrPushDelivery> deliveries = settled(ehrPushStatusProvider(QStringLiteral("note-4")));
    ASSERT_EQ(deliveries.size(), 1);
    // After the push is accepted, the note's status lists a delivery that is already in progress.
    EXPECT_TRUE(deliveries[0].isInProgress());

    // 200 succeeds as 202 does; any other status is the push's own failure.
    backend.injectFault("POST", kPushPath,
                        ContractFault::answer(ContractReply::json(200, {{"accepted", true}})));
    runTask(service().pushNote({QStringLiteral("dest-epic")}, QStringLiteral("note-4")));
    // 201 is in the list because success is not the whole 2xx range. The exception carries the
    // status received, while its message stays the same for all three.
    for (const int status : {201, 409, 500}) {
        backend.clearFaults();
        backend.injectFault("POST", kPushPath,
                            ContractFault::answer(ContractReply::json(status, {{"ok", true}})));
        try {
            runTask(service().pushNote({QStringLiteral("dest-epic")}, QStringLiteral("note-4")));
            ADD_FAILURE() << status << " must fail";
        } catch (const EhrIntegrationApiException &error) {
            EXPECT_EQ(error.statusCode(), status);
            EXPECT_EQ(error.message(), QStringLiteral("Failed to start EHR push delivery"));
        }
    }
}

TEST_F(EhrService, PushToADestinationWithoutAnAgreementOrInactiveIsRefusedBeforeSending)
{
    // An active destination without an agreement, an inactive one, an unknown one, and no
    // destination at all. The last list mixes an eligible id with a refused one: a single bad id
    // refuses the whole push, so dest-epic gets nothing either.
    const std::vector<QStringList> refused{
        {QStringLiteral("dest-cerner")},
        {QStringLiteral("dest-legacy")},
        {QStringLiteral("dest-unknown")},
        {},
        {QStringLiteral("dest-epic"), QStringLiteral("dest-cerner")},
    };
    for (const QStringList &ids : refused) {
        try {
            runTask(service().pushNote(ids, QStringLiteral("note-4")));
            ADD_FAILURE() << ids.join(u',').toStdString() << " must be refused";
        } catch (const EhrIntegrationApiException &error) {
            EXPECT_EQ(error.code(), EhrIntegrationApiException::notEligibleCode);
            // Zero because no server answered; the code is what tells this refusal from a failed
            // request.
            EXPECT_EQ(error.statusCode(), 0);
        }
    }
    EXPECT_EQ(requestsTo("POST", kPushPath), 0) << "nothing was sent";
    // Counts requests to every path. A slash in the note id would alter the path, so counting only
    // kPushPath could miss a request that went elsewhere.
    const auto sent = backend.requests().size();
    EXPECT_THROW(runTask(service().pushNote({QStringLiteral("dest-epic")}, QStringLiteral("note/4"))),
                 FormatException);
    EXPECT_EQ(backend.requests().size(), sent) << "a note id that is no identifier sends nothing";
}

} // namespace
} // namespace np::test
