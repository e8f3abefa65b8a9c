/*
 * Sends the clinician's notification requests and turns their JSON answers into plain values,
 * tolerating fields that are missing or of the wrong type. A list answer passes through pageFrom()
 * and fromJson(), while the bare counts go straight through integerOf(). Nothing here catches what
 * the client throws, so a failed request reaches the caller through the awaited task, whereas an
 * odd but delivered answer becomes a default. The service keeps no state besides its client.
 */
#include "app/clinician/clinician_notification_service.h"

#include "app/identity/auth_state_notifier.h"
#include "app/net/api_request.h"
#include "foundation/provider_container.h"

#include <cmath>
#include <limits>
#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;

const QString kNotifications = QStringLiteral("/api/v2/clinician/notifications");

// A value's text form: a text as it is, null as nothing, anything else as
// the JSON that writes it.
std::optional<QString> textOf(const Json &object, const char *key)
{
    // An id sent as the number 42 becomes "42", so the server may change how it writes a field
    // without the item losing it.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    return QString::fromStdString(found->dump());
}

// A JSON number as an integer, its fraction dropped; none for anything else.
std::optional<int> integerOf(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number())
        return std::nullopt;
    if (found->is_number_integer()) {
        // Clamped before narrowing, so a count of 3000000000 becomes 2147483647 instead of
        // wrapping to a negative one.
        const auto value = found->get<std::int64_t>();
        return int(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                            std::numeric_limits<int>::max()));
    }
    // 3.9 becomes 3. Converting a non-finite or out-of-range double to int is undefined behaviour,
    // hence the check and the clamp ahead of the cast.
    const double value = std::trunc(found->get<double>());
    if (!std::isfinite(value))
        return std::nullopt;
    return int(std::clamp<double>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace

ClinicianNotificationItem ClinicianNotificationItem::withReadAt(QString at) const
{
    // The item itself stays unchanged; a caller that wants the new time in its list must assign
    // the copy back.
    ClinicianNotificationItem copy = *this;
    copy.readAt = std::move(at);
    return copy;
}

Json ClinicianNotificationItem::normalizeMetadata(const Json &value)
{
    if (value.is_object())
        return value;
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        if (text.isEmpty())
            return Json::object();
        // With exceptions turned off, malformed text gives a discarded value rather than a throw.
        // Text such as "[1,2]" parses but is no object, so it too ends as the empty object.
        Json decoded = Json::parse(text.toStdString(), nullptr, false);
        if (!decoded.is_discarded() && decoded.is_object())
            return decoded;
    }
    return Json::object();
}

ClinicianNotificationItem ClinicianNotificationItem::fromJson(const Json &json)
{
    ClinicianNotificationItem item;
    if (!json.is_object())
        return item;
    item.id = textOf(json, "id").value_or(QString());
    item.type = textOf(json, "type").value_or(QString());
    item.title = textOf(json, "title").value_or(QString());
    item.body = textOf(json, "body");
    // Without the key the member's default, an empty object, stays in place.
    if (const auto metadata = json.find("metadata"); metadata != json.end())
        item.metadata = normalizeMetadata(*metadata);
    item.readAt = textOf(json, "readAt");
    item.createdAt = textOf(json, "createdAt");
    return item;
}

ClinicianNotificationService::ClinicianNotificationService(AuthorizedClient client)
    : m_client(std::move(client))
{
}

ClinicianNotificationPage ClinicianNotificationService::pageFrom(const Json &body)
{
    ClinicianNotificationPage page;
    if (body.is_object()) {
        if (const auto items = body.find("items"); items != body.end() && items->is_array()) {
            for (const Json &element : *items) {
                // Elements that are no objects are skipped; fromJson() would turn them into blank
                // rows.
                if (element.is_object())
                    page.items.append(ClinicianNotificationItem::fromJson(element));
            }
        }
    }
    // A server count of 0 is still a count and is taken as it is. The listed items are counted
    // only when the number is missing or not numeric: three items, one with a "readAt", give 2.
    if (const std::optional<int> count = integerOf(body, "unreadCount")) {
        page.unreadCount = *count;
    } else {
        page.unreadCount =
            int(std::count_if(page.items.cbegin(), page.items.cend(),
                              [](const ClinicianNotificationItem &item) { return item.isUnread(); }));
    }
    return page;
}

QCoro::Task<ClinicianNotificationPage> ClinicianNotificationService::fetchNotifications() const
{
    // Read items are asked for as well, so the fallback count in pageFrom() has to filter them
    // out. No later page is requested here.
    const QString path = kNotifications + QLatin1String("?limit=50&offset=0&unreadOnly=false");
    const Json body = co_await m_client.get(path);
    co_return pageFrom(body);
}

QCoro::Task<int> ClinicianNotificationService::fetchUnreadCount() const
{
    const Json body = co_await m_client.get(kNotifications + QLatin1String("/unread-count"));
    // 0 stands for an answer without a usable number; a failed request throws instead.
    co_return integerOf(body, "unreadCount").value_or(0);
}

QCoro::Task<bool> ClinicianNotificationService::markAsRead(QString id) const
{
    // Whatever the id holds stays inside its one segment; one that would
    // name no notification, or walk up the path, is never sent.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        co_return false;
    ApiPath path(kNotifications);
    path.segment(id).literal(u"read");
    const Json body = co_await m_client.patch(path.text(), Json::object());
    const auto updated = body.find("updated");
    // Only the JSON value true counts: 1, "true" or a missing key reads as not updated.
    co_return updated != body.end() && updated->is_boolean() && updated->get<bool>();
}

QCoro::Task<int> ClinicianNotificationService::markAllRead() const
{
    const Json body =
        co_await m_client.post(kNotifications + QLatin1String("/mark-all-read"), Json::object());
    co_return integerOf(body, "updatedCount").value_or(0);
}

const Provider<ClinicianNotificationService> clinicianNotificationServiceProvider([](Ref &ref) {
    // A new service for each signed-in state, as every caller expects; the
    // token itself is the authorised client's, read for each attempt.
    ref.watch(authStateProvider);
    // The service receives its own copy of the client, because the constructor takes it by value.
    return std::make_shared<ClinicianNotificationService>(*ref.watch(authorizedClientProvider));
});

} // namespace np
