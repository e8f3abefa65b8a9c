/*
 * Checks and completes what a clinician account still needs: a phone status read together with
 * legal coverage, and the steps that save and verify a phone number. The public methods wrap one
 * operation each and pass it to `guarded`, which ties it to the identity signed in at the start,
 * bounds its duration and turns its errors into a `ClinicianEnrollmentFailure`. Operations share a
 * `Connection` with the service, so one still running after the service is gone can see that it
 * was closed. Once closed, the service stays closed, and later calls fail as a session failure.
 */
#include "app/clinician/clinician_account_requirements.h"

#include "app/clinician/clinician_enrollment_failure.h"
#include "app/identity/auth_identity_binding.h"
#include "app/identity/identity_registry.h"
#include "app/legal/eula_service.h"
#include "app/net/api_exception.h"
#include "app/net/pinned_http_client.h"
#include "app/net/platform_services_provider.h"
#include "app/session/authorized_client.h"
#include "app/session/session_expired_exception.h"
#include "foundation/one_shot.h"
#include "foundation/provider_container.h"
#include "platform/platform_services.h"

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace np {

// Held by `shared_ptr` from the service and from each running operation, so it can outlive the
// service. The container is a plain pointer that this struct does not keep alive.
struct ClinicianAccountRequirementsService::Connection {
    ProviderContainer *container = nullptr;
    HttpClientPtr client;
    bool closed = false;
};

namespace {

using Connection = ClinicianAccountRequirementsService::Connection;
using ConnectionPtr = std::shared_ptr<Connection>;
using Kind = ClinicianEnrollmentFailureKind;

// `outlasted` turns true once the caller stopped waiting for the call: a
// step that comes after a late answer is not taken.
template<typename T>
using Operation = std::function<QCoro::Task<T>(ConnectionPtr connection, AuthIdentityBinding binding,
                                               std::shared_ptr<const bool> outlasted)>;

const QString kPending = QStringLiteral("pending");
const QString kHcp = QStringLiteral("hcp");

AuthIdentityBinding captureBinding(const Connection &connection)
{
    return connection.container->read(identityRegistryProvider)->captureIdentityBinding();
}

// Open, the identity of `binding` still signed in, and that identity in
// account-setup or clinical mode: patients and administrators have no
// clinician setup to check.
bool holds(const Connection &connection, const AuthIdentityBinding &binding)
{
    // Tested before the container is touched: after closing, an operation may still hold the
    // connection while the container behind the raw pointer is gone.
    if (connection.closed)
        return false;
    if (!connection.container->read(identityRegistryProvider)->isCurrentIdentity(binding))
        return false;
    // A binding without a persona becomes an empty string, which matches neither mode and so does
    // not hold.
    const QString persona = binding.persona().value_or(QString());
    return persona == kPending || persona == kHcp;
}

// Rethrows the stored exception to sort it by type. A failure that is already classified passes
// through unchanged, so a kind chosen inside an operation survives.
ClinicianEnrollmentFailure failureOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ClinicianEnrollmentFailure &failure) {
        return failure;
    } catch (const SessionExpiredException &) {
        return ClinicianEnrollmentFailure(Kind::session);
    } catch (const ApiException &apiError) {
        // Only 401 and 403 are singled out. Another status, such as 500, leaves the handler
        // without returning and ends as temporary at the bottom.
        if (apiError.statusCode() == 401)
            return ClinicianEnrollmentFailure(Kind::session);
        if (apiError.statusCode() == 403)
            return ClinicianEnrollmentFailure(Kind::restricted);
    } catch (...) {
    }
    return ClinicianEnrollmentFailure(Kind::temporary);
}

// Runs one operation for the identity signed in now, within the time limit,
// and hands back its result only while that identity is still the one
// signed in, in the same mode, and the service is open.
template<typename T>
QCoro::Task<T> guarded(ConnectionPtr connection, Operation<T> operation)
{
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    const AuthIdentityBinding binding = captureBinding(*connection);
    if (!holds(*connection, binding))
        throw ClinicianEnrollmentFailure(Kind::session);

    // Shared rather than a plain local, because the operation may still be running and reading the
    // flag after this coroutine's frame is gone.
    const auto outlasted = std::make_shared<bool>(false);
    // Errors are stored instead of thrown on at once, so that the identity check below comes
    // first. A 403 that arrives after the user signed out is reported as session, not as
    // restricted.
    std::exception_ptr failure;
    std::optional<Value> result;
    try {
        if constexpr (std::is_void_v<T>) {
            auto bounded = waitAtMostVoid(operation(connection, binding, outlasted),
                                          ClinicianAccountRequirementsService::timeLimit);
            // A void operation has no value to store, so `true` stands for "finished in time" and
            // an empty result means timeout in both branches.
            if (co_await std::move(bounded))
                result.emplace(true);
        } else {
            auto bounded = waitAtMost<T>(operation(connection, binding, outlasted),
                                         ClinicianAccountRequirementsService::timeLimit);
            result = co_await std::move(bounded);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Neither an error nor a result means the time limit passed.
    if (!failure && !result)
        *outlasted = true;

    if (!holds(*connection, binding))
        throw ClinicianEnrollmentFailure(Kind::session);
    if (failure)
        throw failureOf(failure);
    if (!result)
        throw ClinicianEnrollmentFailure(Kind::temporary);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*result);
}

QCoro::Task<ClinicianAccountRequirements>
readRequirements(ConnectionPtr connection, AuthIdentityBinding binding, std::shared_ptr<const bool> outlasted)
{
    OnboardingPhoneService phone(*connection->container, connection->client);
    const OnboardingPhoneStatus status = co_await phone.getAuthenticationPhoneStatus();
    // The identity may have changed or the service may have closed during the await, so this is
    // checked again before the container is read and a second request goes out.
    if (!holds(*connection, binding))
        throw ClinicianEnrollmentFailure(Kind::session);
    if (*outlasted)
        throw ClinicianEnrollmentFailure(Kind::temporary);

    // The server's answer decides here, a refused token included: the
    // status is asked once, and a 401 fails this check without the session
    // guard refreshing or signing anybody out for it.
    const std::shared_ptr<AuthorizedClient> session = connection->container->read(authorizedClientProvider);
    // Kept in a local so the services object lives until the awaited legal request is done.
    const std::shared_ptr<PlatformServices> services = connection->container->read(platformServicesProvider);
    // Keeps the session's own origin but swaps in this connection's client, the one that `close()`
    // shuts.
    EulaService legal(session->withOrigin(session->origin(), connection->client), *services->preferences);
    auto fetching = legal.fetchAcceptanceStatus(ClinicianAccountRequirementsService::legalPurpose(),
                                                AuthorizedClient::Retry::none);
    const LegalAcceptanceStatus coverage = co_await std::move(fetching);
    co_return ClinicianAccountRequirements{status, coverage.covered};
}

// Awaits instead of returning the inner task, which keeps `phone` alive in the coroutine frame
// until the call ends. The two coroutines below rely on the same thing.
QCoro::Task<void> savePhoneNumber(ConnectionPtr connection, QString phoneNumber)
{
    OnboardingPhoneService phone(*connection->container, connection->client);
    co_await phone.saveAuthenticationPhone(std::move(phoneNumber));
}

QCoro::Task<void> sendVerificationCode(ConnectionPtr connection)
{
    OnboardingPhoneService phone(*connection->container, connection->client);
    co_await phone.sendPhoneVerificationCode();
}

QCoro::Task<void> confirmVerificationCode(ConnectionPtr connection, QString code)
{
    OnboardingPhoneService phone(*connection->container, connection->client);
    co_await phone.confirmPhoneVerificationCode(std::move(code));
}

} // namespace

ClinicianAccountRequirementsApi::~ClinicianAccountRequirementsApi() = default;

QString ClinicianAccountRequirementsService::legalPurpose()
{
    return QStringLiteral("clinician_enrollment");
}

ClinicianAccountRequirementsService::ClinicianAccountRequirementsService(ProviderContainer &container,
                                                                         HttpClientPtr client)
    : m_connection(std::make_shared<Connection>(Connection{&container, std::move(client), false}))
{
}

ClinicianAccountRequirementsService::~ClinicianAccountRequirementsService()
{
    close();
}

void ClinicianAccountRequirementsService::close()
{
    if (m_connection->closed)
        return;
    // Set before the client is closed, so an operation that ends because of the closing already
    // finds the connection closed and reports session. The early return above makes a second call
    // harmless.
    m_connection->closed = true;
    if (m_connection->client)
        m_connection->client->close();
}

bool ClinicianAccountRequirementsService::isClosed() const
{
    return m_connection->closed;
}

QCoro::Task<ClinicianAccountRequirements> ClinicianAccountRequirementsService::get()
{
    Operation<ClinicianAccountRequirements> operation = readRequirements;
    return guarded<ClinicianAccountRequirements>(m_connection, std::move(operation));
}

QCoro::Task<void> ClinicianAccountRequirementsService::savePhone(QString phoneNumber)
{
    // The number is captured by copy and handed on as a by-value coroutine parameter, so the
    // running call does not depend on this lambda. The flag for a late answer is ignored because
    // no step follows the single request. A temporary failure after a timeout therefore does not
    // prove that the number was not saved.
    Operation<void> operation = [phoneNumber](ConnectionPtr connection, AuthIdentityBinding,
                                              std::shared_ptr<const bool>) {
        return savePhoneNumber(std::move(connection), phoneNumber);
    };
    return guarded<void>(m_connection, std::move(operation));
}

QCoro::Task<void> ClinicianAccountRequirementsService::sendCode()
{
    Operation<void> operation = [](ConnectionPtr connection, AuthIdentityBinding,
                                   std::shared_ptr<const bool>) {
        return sendVerificationCode(std::move(connection));
    };
    return guarded<void>(m_connection, std::move(operation));
}

QCoro::Task<void> ClinicianAccountRequirementsService::confirmCode(QString code)
{
    Operation<void> operation = [code](ConnectionPtr connection, AuthIdentityBinding,
                                       std::shared_ptr<const bool>) {
        return confirmVerificationCode(std::move(connection), code);
    };
    return guarded<void>(m_connection, std::move(operation));
}

const Provider<ClinicianAccountRequirementsApi> clinicianAccountRequirementsProvider(
    [](Ref &ref) {
        auto service = std::make_shared<ClinicianAccountRequirementsService>(ref.container(),
                                                                             PinnedHttpClient::create());
        // The callback owns a reference, so the service exists until disposal and is closed then,
        // even if a consumer still holds the pointer. That consumer's next call fails as session
        // without sending a request.
        ref.onDispose([service] { service->close(); });
        return std::shared_ptr<ClinicianAccountRequirementsApi>(service);
    },
    ProviderLifetime::autoDispose);

} // namespace np
