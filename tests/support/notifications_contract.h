#pragma once

#include <nlohmann/json.hpp>

#include <memory>

namespace np::test {

class ContractBackend;

// The clinician's notifications, as a stateful fake:
//   GET   /api/v2/clinician/notifications?limit=50&offset=0&unreadOnly=false
//         -> {"items": the first `limit` notifications, "unreadCount": every
//         unread one, listed or not}
//   GET   /api/v2/clinician/notifications/unread-count -> {"unreadCount"}
//   PATCH /api/v2/clinician/notifications/{id}/read {} -> {"updated": true}
//         when the id names one that was unread, else {"updated": false}
//   POST  /api/v2/clinician/notifications/mark-all-read {} -> {"updatedCount"}
//   POST  /contract-control/notifications {"items": [...]} replaces the list.
// Every request wants a bearer token (401 otherwise). The demo holds 80
// unread notifications, more than one page lists, newest first.
class NotificationsContract : public std::enable_shared_from_this<NotificationsContract> {
public:
    using Json = nlohmann::ordered_json;

    static Json demoItems(int count = 80);

    void setItems(Json items) { m_items = std::move(items); }
    const Json &items() const { return m_items; }
    int unreadCount() const;

    void installControlRoutes(ContractBackend &backend);

private:
    friend std::shared_ptr<NotificationsContract> installNotificationsContract(ContractBackend &backend);
    Json m_items = Json::array();
};

std::shared_ptr<NotificationsContract> installNotificationsContract(ContractBackend &backend);

} // namespace np::test
