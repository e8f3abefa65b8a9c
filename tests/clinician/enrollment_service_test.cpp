/*
 * Tests the clinician enrollment API against a loopback contract server, from the shape of the
 * requests to the failure each bad answer turns into. The fixture signs in a pending account and
 * records which account its token belongs to, so the contract can answer for the right one. Tests
 * then either edit the contract's stored enrollment or inject a fault for one path before making a
 * call. Results are read from the finished task, from its exception by way of failureIn and
 * kindIn, and from the requests the backend recorded.
 */
#include "app/clinician/clinician_enrollment_service.h"
#include "foundation/format_exception.h"
#include "tests/account/account_fixture.h"
#include "tests/support/enrollment_contract.h"
#include "tests/support/task_failures.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Kind = ClinicianEnrollmentFailureKind;
using Step = ClinicianEnrollmentRequiredStep;

// Must stay above kMe, which is built from it: within one source file these constants are
// initialised in order of definition.
const QString kBase = QStringLiteral("/api/v2/clinician-enrollments");
const QString kMe = kBase + QStringLiteral("/me");

// A pending account signed in with the real session guard and the
// enrollment contract on loopback; every token names the account it was
// issued for.
class EnrollmentService : public AccountFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the steps below use its backend and its signIn.
        AccountFixture::SetUp();
        enrollments = installEnrollmentContract(backend);
        // The lambda reads holders when it is called, so it can be installed before the token
        // exists. A token not in the map gives nullopt, meaning it belongs to no account.
        enrollments->setTokenHolder([this](const QString &token) -> std::optional<QString> {
            if (!holders.contains(token))
                return std::nullopt;
            return holders.value(token);
        });
        holders.insert(signIn(EnrollmentContract::pendingAccountId(), personaState(AccountPersona::pending)),
                       EnrollmentContract::pendingAccountId());
        settle();
    }

    std::shared_ptr<ClinicianEnrollmentApi> service() { return watched(clinicianEnrollmentApiProvider); }

    // The failure a call ended in: kind and step.
    static std::optional<std::pair<Kind, std::optional<Step>>> failureIn(const std::exception_ptr &error)
    {
        // A null pointer skips the rethrow and returns nullopt without failing the test, so
        // callers must check for a value before dereferencing. An exception of another standard
        // type also returns nullopt, but records a test failure first.
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const ClinicianEnrollmentFailure &failure) {
            // The text is the same whatever the kind or step, so tests tell failures apart by
            // those two values.
            EXPECT_STREQ(failure.what(), "Account setup could not be completed.");
            return std::pair{failure.kind(), failure.requiredStep()};
        } catch (const std::exception &other) {
            ADD_FAILURE() << "not an enrollment failure: " << other.what();
        }
        return std::nullopt;
    }
    static std::optional<Kind> kindIn(const std::exception_ptr &error)
    {
        // A call that succeeded gives nullopt, which equals no Kind, so comparing the result with
        // an expected kind also fails when nothing was thrown.
        const auto failure = failureIn(error);
        return failure ? std::optional<Kind>(failure->first) : std::nullopt;
    }

    static ClinicianProfessionalDetails details()
    {
        ClinicianProfessionalDetails details;
        details.fullName = QStringLiteral("Avery Quinn");
        details.designation = QStringLiteral("Nurse practitioner");
        details.organization = QStringLiteral("Harbor Clinic");
        return details;
    }

    std::shared_ptr<EnrollmentContract> enrollments;
    // Maps each issued token to the account it was issued for; the contract's token lookup reads
    // it.
    QMap<QString, QString> holders;
};

TEST_F(EnrollmentService, APendingAccountRegistersAndIsPreparedForClinicalMode)
{
    const auto api = service();
    const ClinicianEnrollment first = runTask(api->get());
    EXPECT_EQ(first.status, ClinicianEnrollmentStatus::detailsRequired);
    EXPECT_EQ(first.nextAction, ClinicianEnrollmentAction::submitDetails);
    const ContractRequest get = *lastRequestTo(kMe);
    EXPECT_EQ(get.method, "GET");
    EXPECT_TRUE(get.header("authorization").value_or(QByteArray()).startsWith("Bearer "));
    EXPECT_EQ(get.header("accept"), QByteArray("application/json"));
    EXPECT_EQ(get.header("content-type"), std::nullopt);

    const ClinicianEnrollment registered = runTask(api->registerDetails(details()));
    EXPECT_EQ(registered.status, ClinicianEnrollmentStatus::preparing);
    EXPECT_EQ(registered.nextAction, ClinicianEnrollmentAction::resume);
    EXPECT_EQ(registered.version, 1);
    ASSERT_TRUE(registered.details.has_value());
    // details() spells the designation in mixed case, yet the returned enrollment holds it in
    // capitals.
    EXPECT_EQ(registered.details->designation, QStringLiteral("NURSE PRACTITIONER"));
    const ContractRequest post = *lastRequestTo(kBase);
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(post.body.toStdString(), details().toRegistrationJson().dump());

    const ClinicianEnrollment resumed = runTask(api->resume());
    EXPECT_EQ(resumed.nextAction, ClinicianEnrollmentAction::selectHcp);
    EXPECT_EQ(resumed.workspaceKind, QStringLiteral("private"));
    EXPECT_EQ(resumed.version, 2);
    // Json is an ordered type and the bodies are compared as text, so schemaVersion has to be
    // written before purpose here.
    const Json purpose{{"schemaVersion", "clinician-enrollment-v1"}, {"purpose", "clinician_registration"}};
    EXPECT_EQ(lastRequestTo(kBase + QStringLiteral("/resume"))->body.toStdString(), purpose.dump());

    // The account has already moved on to selectHcp, so the stored enrollment is put into the
    // retry state by hand before retry is called.
    enrollments->enrollment(EnrollmentContract::pendingAccountId()).status = QStringLiteral("retry_required");
    enrollments->enrollment(EnrollmentContract::pendingAccountId()).nextAction = QStringLiteral("retry");
    const ClinicianEnrollment retried = runTask(api->retry());
    EXPECT_EQ(retried.nextAction, ClinicianEnrollmentAction::resume);
    EXPECT_EQ(lastRequestTo(kBase + QStringLiteral("/retry"))->body.toStdString(), purpose.dump());
}

TEST_F(EnrollmentService, EveryAnswerEndsInItsFailureKind)
{
    const auto api = service();
    const auto body = [](int status, Json document) {
        return ContractFault::answer(ContractReply::json(status, document));
    };
    // Starts from the contract's own document and changes only the status, so that the broken
    // state case differs from a good answer in that one value.
    Json unknownStatus = enrollments->document(EnrollmentContract::pendingAccountId());
    unknownStatus["status"] = "finished";
    const struct {
        const char *name;
        ContractFault fault;
        Kind kind;
        std::optional<Step> step;
    } cases[] = {
        {"401", ContractFault::status(401), Kind::session, {}},
        {"403", ContractFault::status(403), Kind::restricted, {}},
        {"408", ContractFault::status(408), Kind::temporary, {}},
        {"429", ContractFault::status(429), Kind::temporary, {}},
        {"502", ContractFault::status(502), Kind::temporary, {}},
        {"503", ContractFault::status(503), Kind::temporary, {}},
        {"504", ContractFault::status(504), Kind::temporary, {}},
        {"500", ContractFault::status(500), Kind::invalid, {}},
        {"404", ContractFault::status(404), Kind::invalid, {}},
        {"409 phone", body(409, {{"requiredStep", "phone"}}), Kind::requiredStep, Step::phone},
        {"400 sign in", body(400, {{"requiredStep", "sign_in"}}), Kind::requiredStep, Step::signIn},
        {"409 unknown step", body(409, {{"requiredStep", "dance"}}), Kind::invalid, {}},
        {"409 without a step", body(409, {{"error", "conflict"}}), Kind::invalid, {}},
        {"200 not a success",
         body(200, {{"success", false}, {"enrollment", unknownStatus}}),
         Kind::invalid,
         {}},
        {"200 without an enrollment", body(200, {{"success", true}}), Kind::invalid, {}},
        {"200 with a broken state",
         body(200, {{"success", true}, {"enrollment", unknownStatus}}),
         Kind::invalid,
         {}},
        {"200 a list", body(200, Json::array()), Kind::invalid, {}},
        {"200 not JSON", ContractFault::malformedBody(), Kind::invalid, {}},
        {"201", body(201, {{"success", true}}), Kind::invalid, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Requests to this path add up across the cases, so each case checks an increase of one
        // and not a total.
        const int before = requestsTo(kMe);
        // The fault covers a single request. A silent resend would get the contract's normal
        // answer, which would show up as a missing failure and a count of two.
        backend.injectFault("GET", kMe, c.fault.once());
        const auto failure = failureIn(failureOf(api->get()));
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->first, c.kind);
        EXPECT_EQ(failure->second, c.step);
        EXPECT_EQ(requestsTo(kMe), before + 1) << "no status is sent twice, a 401 included";
    }
    // A POST is not sent again on a new connection.
    backend.injectFault("POST", kBase + QStringLiteral("/resume"), ContractFault::dropConnection().once());
    // Only the first attempt is dropped, so a second one would meet the contract itself and not
    // end in this connection failure.
    EXPECT_EQ(kindIn(failureOf(api->resume())), Kind::temporary);

    // Required steps the contract holds back for the account work the same way.
    enrollments->enrollment(EnrollmentContract::pendingAccountId()).requiredStep =
        QStringLiteral("agreements");
    // This step comes from the contract's stored state and not from an injected answer. It stays
    // set afterwards, yet the final get succeeds, so it holds back resume but not reading.
    const auto held = failureIn(failureOf(api->resume()));
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->second, Step::agreements);

    EXPECT_EQ(runTask(api->get()).status, ClinicianEnrollmentStatus::detailsRequired)
        << "the service still works after every failure";
}

TEST_F(EnrollmentService, AnAnswerAboveTheCapIsRefusedUnreadUnlessItsStatusDecidesFirst)
{
    const auto api = service();
    // Pads the real reply with trailing spaces, which JSON allows, so the document stays valid and
    // only its length changes. The size must be no smaller than the original body for the total to
    // come out as asked.
    const auto padTo = [](qsizetype size, int status = 200) {
        return ContractFault::rewritten([size, status](ContractReply &reply) {
            reply.status = status;
            reply.body += QByteArray(size - reply.body.size(), ' ');
        });
    };
    // The limit is inclusive: 32,768 bytes are still read, and one byte more is refused as
    // invalid.
    backend.injectFault("GET", kMe, padTo(32'768).once());
    EXPECT_EQ(runTask(api->get()).status, ClinicianEnrollmentStatus::detailsRequired);
    backend.injectFault("GET", kMe, padTo(32'769).once());
    EXPECT_EQ(kindIn(failureOf(api->get())), Kind::invalid);
    // A chunked reply declares no total length up front, so the cap has to hold for the bytes as
    // they arrive too.
    backend.injectFault("GET", kMe, ContractFault::oversizedBody(40'000, /*chunked=*/true).once());
    EXPECT_EQ(kindIn(failureOf(api->get())), Kind::invalid);
    // Far above the cap, but the 503 is judged before the size, giving temporary where a 200 would
    // give invalid.
    backend.injectFault("GET", kMe, padTo(100'000, 503).once());
    EXPECT_EQ(kindIn(failureOf(api->get())), Kind::temporary);
}

TEST_F(EnrollmentService, ARequestIsAbandonedAfterSixtySeconds)
{
    const auto api = service();
    backend.injectFault("GET", kMe, ContractFault::hold().once());
    auto call = api->get();
    // Time may only move once the request has reached the backend, or the 60 seconds would not be
    // measured against a waiting call.
    ASSERT_TRUE(backend.waitForHeld(1));
    advance(59s);
    EXPECT_EQ(backend.heldCount(), 1);
    // 59 + 1 reaches exactly 60 seconds, the point at which the call gives up although no answer
    // was released.
    advance(1s);
    EXPECT_EQ(kindIn(failureOf(std::move(call))), Kind::temporary);
    backend.releaseHeld();
}

TEST_F(EnrollmentService, ADisposedServiceAnswersForNobody)
{
    const auto api = service();
    // dispose is called on the concrete class. The reference cast throws if the provider supplies
    // another implementation, which ends the test at once.
    auto &concrete = dynamic_cast<ClinicianEnrollmentService &>(*api);
    backend.injectFault("GET", kMe, ContractFault::hold().once());
    auto inFlight = api->get();
    ASSERT_TRUE(backend.waitForHeld(1));
    concrete.dispose();
    // The reply is still held here, so it is disposal that ends the call, and it ends as a session
    // failure and not a temporary one.
    EXPECT_EQ(kindIn(failureOf(std::move(inFlight))), Kind::session);
    backend.releaseHeld();

    // Counted after the held request, so the two calls below must leave the total unchanged: they
    // fail without reaching the backend.
    const int sent = int(backend.requests().size());
    EXPECT_EQ(kindIn(failureOf(api->get())), Kind::session);
    EXPECT_EQ(kindIn(failureOf(api->registerDetails(details()))), Kind::session);
    EXPECT_EQ(int(backend.requests().size()), sent);
}

TEST_F(EnrollmentService, DetailsTheRulesRefuseAreNeverSent)
{
    const auto api = service();
    ClinicianProfessionalDetails broken = details();
    // Nine digits. The other fields keep the values that register successfully elsewhere, so this
    // one alone causes the refusal.
    broken.npi = QStringLiteral("123456789");
    const auto error = failureOf(api->registerDetails(broken));
    // The refusal is a FormatException and not an enrollment failure, so failureIn would report it
    // as an error; the type is checked directly.
    EXPECT_TRUE(failedWith<FormatException>(error));
    EXPECT_EQ(requestsTo(kBase), 0);
}

} // namespace
} // namespace np::test
