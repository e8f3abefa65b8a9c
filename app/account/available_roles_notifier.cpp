/*
 * Loads the role list through the authorized client and publishes it as an async value. Creation
 * queues a microtask that spawns runLoad, which sends the request and hands either the list or the
 * caught exception to setState. The load holds the notifier only weakly, so the notifier can go
 * away while an answer is still on its way.
 */
#include "app/account/available_roles_notifier.h"

#include "app/net/api_exception.h"
#include "app/session/authorized_client.h"
#include "foundation/microtask.h"
#include "foundation/spawn.h"
#include "foundation/strict_object.h"

#include <chrono>
#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr qint64 kRolesBodyCap = 1024 * 1024;
constexpr std::chrono::milliseconds kRolesTimeout = 30s;

const QString kAvailableRolesPath = QStringLiteral("/api/v2/profile/available-roles");
const QString kUnauthorizedMessage = QStringLiteral("Unauthorized");
const QString kUnauthorizedCode = QStringLiteral("UNAUTHORIZED");
const QString kFetchFailedMessage = QStringLiteral("Failed to fetch available roles");
const QString kFetchFailedCode = QStringLiteral("AVAILABLE_ROLES_FETCH_FAILED");

// A 401 is built from the response with its own fallback code; any other status, say 503, keeps
// just its number beside the fixed message and code.
ApiException rolesFailure(const HttpResponse &response)
{
    if (response.status == 401) {
        return ApiException::fromResponse(
            response, kUnauthorizedMessage,
            {.fallbackCode = kUnauthorizedCode, .includeBody = false, .includeMetadata = false});
    }
    return ApiException(response.status, kFetchFailedMessage, std::nullopt, kFetchFailedCode);
}

} // namespace

const Provider<AvailableRolesNotifier> availableRolesProvider([](Ref &ref) {
    return AvailableRolesNotifier::create(ref);
});

AvailableRolesNotifier::AvailableRolesNotifier(QObject *parent)
    : QObject(parent)
{
}

std::shared_ptr<AvailableRolesNotifier> AvailableRolesNotifier::create(Ref &ref)
{
    auto notifier = std::make_shared<AvailableRolesNotifier>();
    // Someone else may still own the notifier when the container goes, so the flag, not the weak
    // pointer, tells the queued load to stay away from the container.
    ref.onDispose([weak = std::weak_ptr(notifier)] {
        if (const auto self = weak.lock())
            self->m_disposed = true;
    });
    // On the next turn: the guard reads providers of the container that is
    // creating this one right now.
    scheduleMicrotask([weak = std::weak_ptr(notifier), container = &ref.container()] {
        // The raw container pointer may dangle after disposal, so the flag is tested before
        // runLoad gets it.
        if (const auto self = weak.lock(); self && !self->m_disposed)
            spawn(runLoad(weak, container));
    });
    return notifier;
}

// Static, with a weak pointer, so that the running coroutine does not keep the notifier alive. The
// container is read before the wait and not touched after it.
QCoro::Task<void> AvailableRolesNotifier::runLoad(std::weak_ptr<AvailableRolesNotifier> notifier,
                                                  ProviderContainer *container)
{
    std::optional<AvailableRolesValue> outcome;
    try {
        const std::shared_ptr<AuthorizedClient> api = container->read(authorizedClientProvider);
        ApiRequest request = availableRolesRequest();
        ResponseReader<QList<RoleInfo>> read = readAvailableRoles;
        QList<RoleInfo> roles = co_await api->send<QList<RoleInfo>>(std::move(request), std::move(read));
        outcome = AvailableRolesValue::data(std::move(roles));
    } catch (...) {
        // A failing provider read lands here as well as a failed call, so `outcome` is set on both
        // paths before it is dereferenced below.
        outcome = AvailableRolesValue::error(std::current_exception());
    }
    if (const auto self = notifier.lock())
        self->setState(std::move(*outcome));
}

ApiRequest AvailableRolesNotifier::availableRolesRequest()
{
    return ApiRequest::get(ApiPath(kAvailableRolesPath))
        .withTimeout(kRolesTimeout)
        .withBodyCap(kRolesBodyCap);
}

QList<RoleInfo> AvailableRolesNotifier::readAvailableRoles(const HttpResponse &response)
{
    // Other success statuses fail too: a 204 is an error here, not an empty list.
    if (response.status != 200)
        throw rolesFailure(response);
    return rolesFromResponse(response.json());
}

QList<RoleInfo> AvailableRolesNotifier::rolesFromResponse(const Json &response)
{
    const auto document = StrictObject::lenient(response);
    const Json &roles = document.array("availableRoles", StrictObject::unlimited);
    QList<RoleInfo> result;
    result.reserve(qsizetype(roles.size()));
    for (const Json &role : roles)
        result.append(RoleInfo::fromJson(role));
    return result;
}

void AvailableRolesNotifier::setState(AvailableRolesValue next)
{
    // An equal value is dropped without a signal, so watchers are woken only by a real change.
    if (next == m_state)
        return;
    m_state = std::move(next);
    emit stateChanged();
}

} // namespace np
