/*
 * Runs the patient registration client against spoiled answers and checks that it reports the
 * expected error and works again on a retry. The fixture serves a good answer for activation and
 * one for closure. The endpoint table pairs each route with a way to spoil its answer, a coroutine
 * that makes the call and the errors accepted for it. The single parameterised test hands each
 * resulting case to a shared check.
 */
#include "app/net/api_exception.h"
#include "app/net/app_config.h"
#include "app/session/rest_json_client.h"
#include "app/signin/http_patient_registration_api.h"
#include "tests/support/contract_backend.h"
#include "tests/support/hostile_answers.h"

#include <gtest/gtest.h>

#include <string>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kActivatePath = QStringLiteral("/api/v2/patient-registration/activate");
const QString kClosurePath = QStringLiteral("/api/v2/patient-registration/closure");

// The patient registration answers, read through the base REST service,
// bent on the way by a proxy. Its requests have no time-out of their own,
// so a stalled answer is not played.
class HostileRegistrationAnswers
    : public ::testing::Test,
      public ::testing::WithParamInterface<HostileCase<HostileRegistrationAnswers>> {
public:
    using Endpoint = HostileEndpoint<HostileRegistrationAnswers>;

    HttpPatientRegistrationApi api() const
    {
        return HttpPatientRegistrationApi(backend.origin().toString(), QStringLiteral("token-pat"));
    }

protected:
    void SetUp() override
    {
        // Both overrides are static settings that outlive the fixture, so TearDown has to clear
        // them or they would reach later tests.
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        AppConfig::setApiOriginForTesting(backend.origin().toString());
        backend.route("POST", kActivatePath, [](const ContractRequest &) {
            return ContractReply::json(200, {{"data", {{"status", "activation_pending"}}}});
        });
        backend.route("GET", kClosurePath, [](const ContractRequest &) {
            return ContractReply::json(200, {{"data",
                                              {{"closureRequestId", "closure-1"},
                                               {"closureState", "cooling_off"},
                                               {"coolingOffUntil", "2026-05-01T00:00:00.000Z"},
                                               {"professionalAccessPreserved", false}}}});
        });
    }

    void TearDown() override
    {
        AppConfig::setApiOriginForTesting(std::nullopt);
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

public:
    // GoogleTest builds a new fixture for each case, so each one starts with its own backend.
    ContractBackend backend;
};

// The base REST service reports every answer it cannot use, and every
// request that failed on the way, as its network error.
bool isServiceNetworkError(const std::exception_ptr &error)
{
    // An exception_ptr can only be inspected by rethrowing it. Null, or any other exception type,
    // falls through to false.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiException &api) {
        // Both parts must match: an ApiException carrying an HTTP status such as 500 is not
        // counted as a network error.
        return api.statusCode() == 0 && api.code() == RestJsonClient::networkErrorCode;
    } catch (...) {
    }
    return false;
}

// A closure it cannot read is refused in words of its own.
bool isUnreadableClosure(const std::exception_ptr &error)
{
    if (isServiceNetworkError(error))
        return true;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::runtime_error &other) {
        // Compared word for word, so a change to the client's message must be made here too.
        return std::string(other.what()) == "Account-closure response is incomplete";
    } catch (...) {
    }
    return false;
}

QCoro::Task<void> activate(HostileRegistrationAnswers &f)
{
    // The client and the strings live in this coroutine's frame, which keeps them alive while the
    // request is suspended.
    HttpPatientRegistrationApi api = f.api();
    const QString eligibility = QString::fromLatin1("elig-1");
    const QString terms = QString::fromLatin1("terms-3");
    const QString privacy = QString::fromLatin1("privacy-2");
    co_await api.beginActivation(eligibility, true, terms, privacy);
}

QCoro::Task<void> closure(HostileRegistrationAnswers &f)
{
    HttpPatientRegistrationApi api = f.api();
    co_await api.fetchClosure();
}

std::vector<HostileRegistrationAnswers::Endpoint> registrationEndpoints()
{
    // Both spoiled answers stay valid JSON of the wrong shape: activation's whole object becomes
    // the one element of an array, and closureState becomes a number instead of a string.
    // Closure's first check also accepts the client's own wording; its second takes the network
    // error alone.
    return {
        {"Activation", "POST", kActivatePath, [](Json &answer) { answer = Json::array({answer}); }, activate,
         isServiceNetworkError, isServiceNetworkError},
        {"Closure", "GET", kClosurePath, [](Json &answer) { answer["data"]["closureState"] = 5; }, closure,
         isUnreadableClosure, isServiceNetworkError},
    };
}

TEST_P(HostileRegistrationAnswers, AnswerWithTheServicesErrorAndARetrySucceeds)
{
    const auto &[endpoint, hostile] = GetParam();
    expectAnswersWithItsErrorAndRecovers(*this, backend, endpoint, hostile);
}

INSTANTIATE_TEST_SUITE_P(PatientRegistrationApi, HostileRegistrationAnswers,
                         ::testing::ValuesIn(hostileCases(registrationEndpoints())),
                         hostileCaseName<HostileRegistrationAnswers>);

} // namespace
} // namespace np::test
