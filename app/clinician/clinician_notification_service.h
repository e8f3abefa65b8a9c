#pragma once

#include "app/session/authorized_client.h"
#include "app/session/rest_json_client.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// One notification of the signed-in clinician, read leniently: every field
// has its default when the server leaves it out.
struct ClinicianNotificationItem {
    QString id;
    QString type;
    QString title;
    std::optional<QString> body;
    // Always an object: the server's object, or one it sent as JSON text.
    nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
    // Kept as the server wrote them; only the screen reads the creation time.
    std::optional<QString> readAt;
    std::optional<QString> createdAt;

    // Absent or empty "readAt".
    bool isUnread() const { return !readAt || readAt->isEmpty(); }
    ClinicianNotificationItem withReadAt(QString readAt) const;

    static ClinicianNotificationItem fromJson(const nlohmann::ordered_json &json);
    // An object as it is; a non-blank text decoded when it holds an object;
    // anything else an empty object.
    static nlohmann::ordered_json normalizeMetadata(const nlohmann::ordered_json &value);

    bool operator==(const ClinicianNotificationItem &other) const = default;
};

// The first page of notifications and the server's unread count, which
// counts beyond the page.
struct ClinicianNotificationPage {
    QList<ClinicianNotificationItem> items;
    int unreadCount = 0;
};

// The clinician's notifications on the session's authorised client: JSON
// both ways, a refused token refreshed once, every answer outside 200 to 299
// an ApiException and any other failure the network error.
class ClinicianNotificationService {
public:
    explicit ClinicianNotificationService(AuthorizedClient client);

    // GET /api/v2/clinician/notifications?limit=50&offset=0&unreadOnly=false
    QCoro::Task<ClinicianNotificationPage> fetchNotifications() const;
    // GET /api/v2/clinician/notifications/unread-count; 0 when it is missing.
    QCoro::Task<int> fetchUnreadCount() const;
    // PATCH /api/v2/clinician/notifications/{id}/read {}: whether "updated"
    // is true. The id travels as one percent-encoded segment.
    QCoro::Task<bool> markAsRead(QString id) const;
    // POST /api/v2/clinician/notifications/mark-all-read {}: "updatedCount".
    QCoro::Task<int> markAllRead() const;

    // The page of a list answer.
    static ClinicianNotificationPage pageFrom(const nlohmann::ordered_json &body);

private:
    RestJsonClient m_client;
};

// Built again whenever the signed-in state changes.
extern const Provider<ClinicianNotificationService> clinicianNotificationServiceProvider;

} // namespace np
