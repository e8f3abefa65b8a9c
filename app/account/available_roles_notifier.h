#pragma once

#include "app/account/role_info.h"
#include "app/net/api_request.h"
#include "app/net/http_response.h"
#include "foundation/async_value.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>

#include <nlohmann/json.hpp>

#include <memory>

namespace np {

using AvailableRolesValue = AsyncValue<QList<RoleInfo>>;

// The roles the account could take, loaded once when first watched; only
// invalidating the provider loads them again.
class AvailableRolesNotifier : public QObject, public std::enable_shared_from_this<AvailableRolesNotifier> {
    Q_OBJECT

public:
    explicit AvailableRolesNotifier(QObject *parent = nullptr);

    const AvailableRolesValue &state() const { return m_state; }

    static std::shared_ptr<AvailableRolesNotifier> create(Ref &ref);

    // The call itself, sent through the session guard: the request, and the
    // list from its answer, or ApiException for any status but 200, or
    // FormatException for a malformed answer.
    static ApiRequest availableRolesRequest();
    static QList<RoleInfo> readAvailableRoles(const HttpResponse &response);
    static QList<RoleInfo> rolesFromResponse(const nlohmann::ordered_json &response);

signals:
    void stateChanged();

private:
    static QCoro::Task<void> runLoad(std::weak_ptr<AvailableRolesNotifier> notifier,
                                     ProviderContainer *container);
    void setState(AvailableRolesValue next);

    AvailableRolesValue m_state = AvailableRolesValue::loading();
    bool m_disposed = false; // dropped by its container, which may be gone
};

extern const Provider<AvailableRolesNotifier> availableRolesProvider;

} // namespace np
