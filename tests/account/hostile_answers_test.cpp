/*
 * Feeds altered or stalled answers to the four loaders of the account API and checks that each
 * ends in its own kind of error and succeeds when tried again. A table describes each endpoint:
 * how to spoil a good answer, how to load it and which errors are expected. Three loaders send
 * through the session's authorized client; the policy fetch makes its own request. A shared helper
 * plays each case and moves the manual clock.
 */
#include "account_fixture.h"

#include "app/account/available_roles_notifier.h"
#include "app/account/client_config_service.h"
#include "app/account/feature_flags_notifier.h"
#include "app/account/user_profile_notifier.h"
#include "app/net/http_transport_exception.h"
#include "app/session/authorized_client.h"
#include "foundation/format_exception.h"
#include "tests/support/hostile_answers.h"

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The account API's answers, bent on the way by a proxy, read by the same
// request and reader each loader uses, through the real session guard.
// Every request here has a time-out, so a stalled answer is played too.
class HostileAccountAnswers : public AccountFixture,
                              public ::testing::WithParamInterface<HostileCase<HostileAccountAnswers>> {
public:
    using Endpoint = HostileEndpoint<HostileAccountAnswers>;

    // Opens the fixture's container to the loaders below, which are free functions and not
    // members.
    ProviderContainer &calls() { return container(); }

protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // The guarded requests need a session, so each case begins signed in.
        signIn(QStringLiteral("demo-clinician"));
    }
};

bool isTransportFailure(const std::exception_ptr &error)
{
    return isAnyOf<HttpTransportException>(error);
}

bool isFormatFailure(const std::exception_ptr &error)
{
    return isAnyOf<FormatException>(error);
}

// The client policy is optional: any failure leaves the application without one.
bool isNoPolicy(const std::exception_ptr &error)
{
    return isAnyOf<AnsweredWithNothing>(error);
}

// Takes everything by value, so that client, request and reader live in the coroutine frame until
// the answer is in. The value read is dropped: a case only asks whether the load succeeds or which
// exception it throws.
template<typename T>
QCoro::Task<void> sendThroughTheGuard(AuthorizedClient client, ApiRequest request, ResponseReader<T> read)
{
    co_await client.send<T>(std::move(request), std::move(read));
}

QCoro::Task<void> loadProfile(HostileAccountAnswers &f)
{
    // Giving the reader its full type first lets the call below deduce T; a bare function name
    // wouldn't do.
    ResponseReader<UserProfile> read = UserProfileNotifier::readValidation;
    return sendThroughTheGuard(*f.calls().read(authorizedClientProvider),
                               UserProfileNotifier::validationRequest(), std::move(read));
}

QCoro::Task<void> loadRoles(HostileAccountAnswers &f)
{
    ResponseReader<QList<RoleInfo>> read = AvailableRolesNotifier::readAvailableRoles;
    return sendThroughTheGuard(*f.calls().read(authorizedClientProvider),
                               AvailableRolesNotifier::availableRolesRequest(), std::move(read));
}

QCoro::Task<void> loadFlags(HostileAccountAnswers &f)
{
    ProviderContainer &container = f.calls();
    // Flags have their own base address and client, so the guard is pointed at them; otherwise the
    // case would test a route that the flag loader doesn't take.
    AuthorizedClient api = container.read(authorizedClientProvider)
                               ->withOrigin(*container.read(featureFlagsBaseUrlProvider),
                                            container.read(featureFlagsHttpClientProvider));
    const std::chrono::milliseconds timeout = *container.read(featureFlagsRequestTimeoutProvider);
    ResponseReader<FeatureFlagMap> read = FeatureFlagsNotifier::readFlags;
    return sendThroughTheGuard(std::move(api), FeatureFlagsNotifier::flagsRequest(timeout), std::move(read));
}

QCoro::Task<void> loadPolicy(HostileAccountAnswers &)
{
    // The fetch turns its failures into nullopt and doesn't throw. They are made an exception
    // again here, because the table's checks judge a load by its exception.
    const std::optional<ClientConfigPolicy> policy = co_await ClientConfigService::fetchClientConfig();
    if (!policy)
        throw AnsweredWithNothing();
}

std::vector<HostileAccountAnswers::Endpoint> accountEndpoints()
{
    // Each row gives a name, method and path, a change that makes a good answer wrong in type, the
    // loader, the check for an unreadable answer, the check for a transport failure and the
    // time-out. For the profile, roles becomes the number 5, which must surface as a
    // FormatException. The policy uses one check for both, since its loader reports any failure
    // alike.
    return {
        {"Profile", "GET", AccountContract::validatePath(), [](Json &answer) { answer["roles"] = 5; },
         loadProfile, isFormatFailure, isTransportFailure, 30s},
        {"AvailableRoles", "GET", AccountContract::availableRolesPath(),
         [](Json &answer) { answer["availableRoles"] = "hcp"; }, loadRoles, isFormatFailure,
         isTransportFailure, 30s},
        // Flags of other types are passed over by design; a list is no answer at all.
        {"FeatureFlags", "GET", AccountContract::featureFlagsPath(),
         [](Json &answer) { answer = Json::array({answer}); }, loadFlags, isFormatFailure, isTransportFailure,
         15s},
        {"ClientPolicy", "GET", AccountContract::clientConfigPath(),
         [](Json &answer) { answer["data"]["blockedVersions"] = "1.0.0"; }, loadPolicy, isNoPolicy,
         isNoPolicy, ClientConfigService::requestTimeout},
    };
}

TEST_P(HostileAccountAnswers, AnswerWithTheLoadersErrorAndARetrySucceeds)
{
    const auto &[endpoint, hostile] = GetParam();
    // The clock is handed over as a callback, so the helper can let a stalled request reach its
    // time-out without real waiting.
    expectAnswersWithItsErrorAndRecovers(*this, backend, endpoint, hostile,
                                         [this](std::chrono::milliseconds time) { advance(time); });
}

// Expands the table into one test per pair of endpoint and altered answer, so a new row is covered
// without further code.
INSTANTIATE_TEST_SUITE_P(AccountApi, HostileAccountAnswers,
                         ::testing::ValuesIn(hostileCases(accountEndpoints())),
                         hostileCaseName<HostileAccountAnswers>);

} // namespace
} // namespace np::test
