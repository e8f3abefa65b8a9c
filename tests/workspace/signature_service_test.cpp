/*
 * Runs the clinician signature service against a loopback backend and checks the requests it sends
 * and the record or failure kind each answer becomes. The fixture signs accounts in and tells the
 * signature contract which account a token belongs to, so each account gets its own record. Tests
 * usually inject a fault for one request, start a load or save, and then look at its outcome. Held
 * requests and a clock moved by hand reach the states in between: timeout, sign-out, a change of
 * identity. The demo record starts at version 3, and an accepted save raises it by one.
 */
#include "app/net/pinned_http_client.h"
#include "app/net/scoped_http_client_factory.h"
#include "app/workspace/clinician_signature_preferences_service.h"
#include "tests/account/account_fixture.h"
#include "tests/support/counting_http_client.h"
#include "tests/support/signature_contract.h"
#include "tests/support/signature_documents.h"
#include "tests/support/task_failures.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Failure = SignatureFailureKind;

const QString kPath = QStringLiteral("/api/v2/clinician-signature/me");

// A signed-in clinician in clinical mode, the real session guard and the
// signature contract on loopback; every token names the account it was
// issued for.
class SignatureService : public AccountFixture {
protected:
    void SetUp() override
    {
        // The base class goes first, because the contract is installed on the backend it sets up.
        AccountFixture::SetUp();
        signature = installSignatureContract(backend);
        // The map is read when a request comes in, so tokens added by later sign-ins are known
        // too. The contains() check matters: value() alone would turn an unknown token into an
        // empty account name instead of no account.
        signature->setTokenHolder([this](const QString &token) -> std::optional<QString> {
            if (!holders.contains(token))
                return std::nullopt;
            return holders.value(token);
        });
    }

    void signInAs(const QString &subject, AccountPersona persona = AccountPersona::hcp)
    {
        // The token is registered before settle() lets pending work run, so a request started
        // there already finds its account.
        holders.insert(signIn(subject, personaState(persona)), subject);
        settle();
    }

    // Asks the provider on every call and keeps no copy, so after a change of identity it returns
    // the new service while a test can still hold the old one.
    std::shared_ptr<ClinicianSignaturePreferencesApi> service()
    {
        return watched(clinicianSignaturePreferencesProvider);
    }

    // Rethrows the stored exception to learn its type. No exception gives std::nullopt, which
    // equals no Failure, so a call that unexpectedly succeeds fails the comparison. The message is
    // checked here as well, since it must be the same for every kind.
    static std::optional<Failure> kindOf(const std::exception_ptr &failure)
    {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const SignaturePreferencesFailure &signature) {
            EXPECT_STREQ(signature.what(), "Signature preferences could not be updated.");
            return signature.kind();
        } catch (const std::exception &other) {
            ADD_FAILURE() << "not a signature failure: " << other.what();
        }
        return std::nullopt;
    }

    std::shared_ptr<SignatureContract> signature;
    // Maps a token to its account. Entries of earlier sign-ins stay, so an old token still names
    // the account it was issued for.
    QMap<QString, QString> holders;
};

TEST_F(SignatureService, LoadsAndSavesTheClinicianRecordWithTheRequestsTheServerExpects)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto api = service();

    const ClinicianSignaturePreferences loaded = runTask(api->load());
    EXPECT_EQ(loaded.version, 3);
    EXPECT_EQ(loaded.displayName, QStringLiteral("Demo Clinician"));
    ASSERT_TRUE(loaded.image.has_value());
    EXPECT_EQ(loaded.image->bytes, signatureDrawingPng());
    const ContractRequest get = *lastRequestTo(kPath);
    EXPECT_EQ(get.method, "GET");
    EXPECT_TRUE(get.header("authorization").value_or(QByteArray()).startsWith("Bearer "));
    EXPECT_EQ(get.header("accept"), QByteArray("application/json"));
    EXPECT_EQ(get.header("cache-control"), QByteArray("no-store"));
    // A GET has no body, so it must not announce a content type; the PUT below must.
    EXPECT_EQ(get.header("content-type"), std::nullopt);

    const QByteArray png = signaturePng(300);
    // The input is tidied before it is sent: "  Avery Quinn  " loses its outer spaces, and
    // credentials of spaces alone become null. The 3 is the version just loaded, and the accepted
    // save answers with 4.
    const ClinicianSignaturePreferences saved = runTask(api->save(
        QStringLiteral("  Avery Quinn  "), QStringLiteral("   "), 3, SignatureImageChange::replace(png)));
    EXPECT_EQ(saved.version, 4);
    EXPECT_EQ(saved.displayName, QStringLiteral("Avery Quinn"));
    EXPECT_EQ(saved.credentials, std::nullopt);
    ASSERT_TRUE(saved.image.has_value());
    EXPECT_EQ(saved.image->bytes, png);
    EXPECT_EQ(saved.image->version, 2);
    const ContractRequest put = *lastRequestTo(kPath);
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(put.header("cache-control"), QByteArray("no-store"));
    // ordered_json keeps keys in the order written here, so comparing the dumped text also checks
    // key order. Cleared credentials are sent as an explicit null, not left out.
    const Json expected{{"expectedVersion", 3},
                        {"displayName", "Avery Quinn"},
                        {"credentials", nullptr},
                        {"image",
                         {{"action", "replace"},
                          {"mimeType", "image/png"},
                          {"contentBase64", png.toBase64().toStdString()}}}};
    EXPECT_EQ(put.body.toStdString(), expected.dump()) << "keys in the server's order";

    // Edited somewhere else in between: the version no longer matches.
    EXPECT_EQ(
        kindOf(failureOf(api->save(QStringLiteral("Avery"), QString(), 3, SignatureImageChange::keep()))),
        Failure::conflict);
    // The refused save changed nothing, so 4 is still the current version and this one makes 5. An
    // empty name clears the stored one.
    const ClinicianSignaturePreferences removed =
        runTask(api->save(QString(), QStringLiteral("MD"), 4, SignatureImageChange::remove()));
    EXPECT_EQ(removed.version, 5);
    EXPECT_FALSE(removed.image.has_value());
    EXPECT_EQ(removed.displayName, std::nullopt);
    // Failed calls have to be removed from the pending set just like successful ones; a conflict
    // came in between.
    EXPECT_EQ(dynamic_cast<ClinicianSignaturePreferencesService &>(*api).pendingRequestCount(), 0u);
}

TEST_F(SignatureService, AnswersBecomeTheirFailureKinds)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto api = service();
    // Valid JSON and an object, but with only two fields, so it passes parsing and has to be
    // stopped by the check of the record's shape.
    const Json notPreferences = Json{{"schemaVersion", "clinician-signature-v1"}, {"version", 3}};
    // Only 403, 409 and the group 400, 413, 415 and 422 have a kind of their own here. The rest
    // end as unavailable, even a 201 with a complete body, because a load accepts nothing but 200.
    // A 401 is kept out of the table, since it ends the session the other cases need.
    const struct {
        const char *name;
        ContractFault fault;
        Failure kind;
    } cases[] = {
        {"403", ContractFault::status(403), Failure::restricted},
        {"409", ContractFault::status(409), Failure::conflict},
        {"400", ContractFault::status(400), Failure::invalid},
        {"413", ContractFault::status(413), Failure::invalid},
        {"415", ContractFault::status(415), Failure::invalid},
        {"422", ContractFault::status(422), Failure::invalid},
        {"404", ContractFault::status(404), Failure::unavailable},
        {"500", ContractFault::status(500), Failure::unavailable},
        {"201", ContractFault::answer(ContractReply::json(201, signaturePreferencesJson())),
         Failure::unavailable},
        {"redirect", ContractFault::answer({302, {{"Location", "/api/v2/elsewhere"}}, {}}),
         Failure::unavailable},
        {"not JSON", ContractFault::malformedBody(), Failure::unavailable},
        {"a list", ContractFault::answer(ContractReply::json(200, Json::array())), Failure::unavailable},
        {"not preferences", ContractFault::answer(ContractReply::json(200, notPreferences)),
         Failure::unavailable},
        {"truncated", ContractFault::truncatedBody(), Failure::unavailable},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is used up by one request, so the load after the loop gets the ordinary
        // answer.
        backend.injectFault("GET", kPath, c.fault.once());
        EXPECT_EQ(kindOf(failureOf(api->load())), c.kind);
    }
    EXPECT_EQ(runTask(api->load()).version, 3) << "the service still works after every failure";

    // Thirty seconds for sending and reading together.
    backend.injectFault("GET", kPath, ContractFault::hold().once());
    auto held = api->load();
    // The request must have reached the server before the clock moves. After 29 seconds it is
    // still held, and one more second brings it to the limit of 30.
    ASSERT_TRUE(backend.waitForHeld(1));
    advance(29s);
    EXPECT_EQ(backend.heldCount(), 1);
    advance(1s);
    EXPECT_EQ(kindOf(failureOf(std::move(held))), Failure::unavailable);
    // The client has already given up; this lets the backend finish the request it was holding.
    backend.releaseHeld();

    // A 401 that the guard's refresh cannot cure ends the session.
    backend.injectFault("GET", kPath, ContractFault::status(401));
    // Comes last in the test, because no signed-in session is left afterwards.
    EXPECT_EQ(kindOf(failureOf(api->load())), Failure::session);
}

TEST_F(SignatureService, AnswerOfExactlyTheCapIsReadAndOneByteMoreIsNot)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto api = service();
    // Spaces after a JSON document are legal, so the padded body still parses and only its size
    // can decide the outcome.
    const auto padTo = [](qsizetype size) {
        return ContractFault::rewritten(
            [size](ContractReply &reply) { reply.body += QByteArray(size - reply.body.size(), ' '); });
    };
    // 3 × 1024 × 1024 is 3,145,728, so the cap itself is still accepted.
    backend.injectFault("GET", kPath, padTo(3'145'728).once());
    EXPECT_EQ(runTask(api->load()).version, 3);
    backend.injectFault("GET", kPath, padTo(3'145'729).once());
    EXPECT_EQ(kindOf(failureOf(api->load())), Failure::unavailable);
    // The same without an announced length, the body arriving in chunks.
    backend.injectFault("GET", kPath, ContractFault::oversizedBody(3'145'729, /*chunked=*/true).once());
    // Without a Content-Length there is nothing to refuse in advance, so the bytes have to be
    // counted as they arrive.
    EXPECT_EQ(kindOf(failureOf(api->load())), Failure::unavailable);
}

TEST_F(SignatureService, ASaveMustBeAnsweredByTheVersionItMade)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto api = service();
    // The contract answers with the version after the save. Taking off 1 and adding the offset
    // gives, for a save from version 3, either 3 (nothing changed) or 5 (someone else saved too).
    // Only 4 would be accepted.
    for (const int offset : {0, 2}) {
        SCOPED_TRACE(offset);
        backend.injectFault("PUT", kPath, ContractFault::rewritten([offset](ContractReply &reply) {
                                              Json document = Json::parse(reply.body.toStdString());
                                              document["version"] =
                                                  document["version"].get<int>() - 1 + offset;
                                              reply.body = QByteArray::fromStdString(document.dump());
                                          }).once());
        // Read again on each turn, because the contract has already handled the save by the time
        // its reply is rewritten.
        const qint64 current = signature->record(QStringLiteral("demo-clinician")).version;
        EXPECT_EQ(kindOf(failureOf(
                      api->save(QStringLiteral("Avery"), QString(), current, SignatureImageChange::keep()))),
                  Failure::unavailable);
    }

    // Refused before anything is sent.
    const auto sentBefore = requestsTo(kPath);
    // The up-to-date version rules out a conflict, so each refusal below comes from the one bad
    // argument: a name of 121 characters, a line break in the credentials, a negative version.
    const qint64 current = signature->record(QStringLiteral("demo-clinician")).version;
    EXPECT_EQ(
        kindOf(failureOf(api->save(QString(121, u'a'), QString(), current, SignatureImageChange::keep()))),
        Failure::invalid);
    EXPECT_EQ(kindOf(failureOf(api->save(QStringLiteral("Avery"), QStringLiteral("MD\n"), current,
                                         SignatureImageChange::keep()))),
              Failure::invalid);
    EXPECT_EQ(
        kindOf(failureOf(api->save(QStringLiteral("Avery"), QString(), -1, SignatureImageChange::keep()))),
        Failure::invalid);
    // The unchanged count shows that the service refused these itself and did not pass on an
    // answer from the server.
    EXPECT_EQ(requestsTo(kPath), sentBefore);

    // The server's own refusals of an image.
    EXPECT_EQ(kindOf(failureOf(api->save(QStringLiteral("Avery"), QString(), current,
                                         SignatureImageChange::replace(QByteArray("\xff\xd8\xff\x00", 4))))),
              Failure::invalid);
}

TEST_F(SignatureService, AnotherIdentityOrClosingAbortsWhatIsInFlight)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto first = service();
    backend.injectFault("PUT", kPath, ContractFault::hold().once());
    auto save = first->save(QStringLiteral("Avery"), QString(), 3, SignatureImageChange::keep());
    // Makes sure the save is really in flight; a sign-in before that would test a request that
    // never left.
    ASSERT_TRUE(backend.waitForHeld(1));
    signInAs(QStringLiteral("other-clinician"));
    EXPECT_EQ(kindOf(failureOf(std::move(save))), Failure::session);
    // The abort must also clear the old service's list of pending requests, not just fail the
    // caller's task.
    EXPECT_EQ(dynamic_cast<ClinicianSignaturePreferencesService &>(*first).pendingRequestCount(), 0u);
    EXPECT_EQ(kindOf(failureOf(first->load())), Failure::session) << "bound to its identity for good";
    backend.releaseHeld();

    const auto second = service();
    ASSERT_NE(second, first) << "a new service for the new identity";
    // This name is built from the account, so it proves that the new service reads the other
    // clinician's record.
    EXPECT_EQ(runTask(second->load()).defaultDisplayName, QStringLiteral("Dr. other-clinician"));

    backend.injectFault("GET", kPath, ContractFault::hold().once());
    auto load = second->load();
    ASSERT_TRUE(backend.waitForHeld(1));
    // Closing by hand has the same effect as a change of identity: the running load and any later
    // one fail with session, although the clinician is still signed in.
    second->close();
    EXPECT_EQ(kindOf(failureOf(std::move(load))), Failure::session);
    EXPECT_EQ(kindOf(failureOf(second->load())), Failure::session);
    backend.releaseHeld();
}

TEST_F(SignatureService, TheBodyIsReadOnlyWhileTheServiceIsCurrent)
{
    signInAs(QStringLiteral("demo-clinician"));
    const auto api = service();
    backend.injectFault("GET", kPath, ContractFault::stalledBody(100).once());
    auto load = api->load();
    // Waits until the request has arrived, then settles so the start of the answer can reach the
    // client. Signing out earlier would end the call before it was reading the body.
    ASSERT_TRUE(spinUntil([&] { return requestsTo(kPath) == 1; }));
    settle();
    // Signed out while the body is arriving.
    signOut();
    EXPECT_EQ(kindOf(failureOf(std::move(load))), Failure::session);
}

TEST_F(SignatureService, OutsideClinicalModeNothingIsSent)
{
    // The account is signed in and has a valid token, so the refusal can only come from the mode
    // it works in.
    signInAs(QStringLiteral("demo-clinician"), AccountPersona::admin);
    const auto api = service();
    EXPECT_EQ(kindOf(failureOf(api->load())), Failure::session);
    EXPECT_EQ(requestsTo(kPath), 0);
}

TEST_F(SignatureService, TheProviderSharesOneServiceAndClosesItOnceWhenReleased)
{
    int clients = 0;
    // Keeps the clients alive after the service is gone, so their close count can still be read.
    std::vector<std::shared_ptr<CountingClient>> made;
    // Has to be in place before the service is created, since the service takes its client from
    // the factory. The counter and list are captured by reference and declared first, so they
    // outlive it.
    const ScopedHttpClientFactory factory([&] {
        ++clients;
        made.push_back(std::make_shared<CountingClient>());
        return made.back();
    });
    signInAs(QStringLiteral("demo-clinician"));
    {
        // The subscription lives only as long as this block; its end is what lets the provider go.
        const ProviderSubscription watching = container().watch(clinicianSignaturePreferencesProvider);
        const auto api = container().read(clinicianSignaturePreferencesProvider);
        EXPECT_EQ(container().read(clinicianSignaturePreferencesProvider), api)
            << "watchers and readers share it";
        EXPECT_EQ(runTask(api->load()).version, 3);
        // Two calls here and the provider's own release make three attempts to close, of which
        // only the first may reach the client.
        api->close();
        api->close();
    }
    settle();
    EXPECT_FALSE(container().exists(clinicianSignaturePreferencesProvider)) << "released when nobody watches";
    ASSERT_EQ(clients, 1);
    EXPECT_EQ(made[0]->closes, 1) << "closed once, by the first close";

    // Only read, never watched: released after the turn all the same.
    const auto readOnce = container().read(clinicianSignaturePreferencesProvider);
    settle();
    EXPECT_FALSE(container().exists(clinicianSignaturePreferencesProvider));
    EXPECT_TRUE(dynamic_cast<ClinicianSignaturePreferencesService &>(*readOnce).isClosed());
}

} // namespace
} // namespace np::test
