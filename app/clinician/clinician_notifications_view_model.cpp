/*
 * Loads the clinician's notifications for a screen, offers them as row maps and marks them read,
 * singly or all together. A container has to be attached first, by attach() or by
 * componentComplete(), and attaching starts the first load. Each request runs in a spawned static
 * coroutine holding a QPointer, since the object may be destroyed while the answer is pending. The
 * identity is captured before the request, and an answer that returns under another identity is
 * dropped. Successful marks are applied to the local list without loading it again.
 */
#include "app/clinician/clinician_notifications_view_model.h"

#include "app/identity/auth_service.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/session/session_expired_exception.h"
#include "app/ui/app_navigator.h"
#include "app/ui/date_formats.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/clock.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QDateTime>
#include <QVariantMap>

#include <algorithm>
#include <utility>

namespace np {

ClinicianNotificationsViewModel::ClinicianNotificationsViewModel(QObject *parent)
    : QObject(parent)
{
}

ClinicianNotificationsViewModel::~ClinicianNotificationsViewModel() = default;

void ClinicianNotificationsViewModel::attach(ProviderContainer &container)
{
    // Only the address is kept, so the container must outlive this object's use of it.
    m_container = &container;
    reload();
}

void ClinicianNotificationsViewModel::classBegin() {}

void ClinicianNotificationsViewModel::componentComplete()
{
    // A container attached before QML finished the object wins; looking one up again would replace
    // it and load twice.
    if (m_container != nullptr)
        return;
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

QString ClinicianNotificationsViewModel::title() const
{
    return tr("Clinician notifications (%1 unread)").arg(m_unreadCount);
}

QString ClinicianNotificationsViewModel::formatDate(const std::optional<QString> &createdAt)
{
    if (!createdAt || createdAt->trimmed().isEmpty())
        return tr("Unknown time");
    // A text with "Z" or an offset is an exact instant and is shifted to the device's zone below;
    // one without either is taken as local time already.
    const QDateTime instant = QDateTime::fromString(createdAt->trimmed(), Qt::ISODateWithMs);
    if (!instant.isValid())
        return tr("Unknown time");
    return DateFormats::pattern(instant.toLocalTime(), QStringLiteral("MMM d, yyyy h:mm a"));
}

QVariantList ClinicianNotificationsViewModel::items() const
{
    QVariantList rows;
    for (const ClinicianNotificationItem &item : m_items) {
        const QString time = formatDate(item.createdAt);
        const QString body = item.body.value_or(QString());
        const QString detail = body + QLatin1Char('\n') + time;
        // The parts are joined into one line for a screen reader, and an empty body is left out so
        // that no stray comma is spoken: "Lab result, Unknown time, Unread".
        QStringList spoken{item.title};
        if (!body.isEmpty())
            spoken << body;
        spoken << time << (item.isUnread() ? tr("Unread") : tr("Read"));
        rows.append(QVariantMap{{QStringLiteral("id"), item.id},
                                {QStringLiteral("title"), item.title},
                                {QStringLiteral("body"), body},
                                {QStringLiteral("detail"), detail},
                                {QStringLiteral("timeText"), time},
                                {QStringLiteral("unread"), item.isUnread()},
                                {QStringLiteral("accessibleName"), spoken.join(QStringLiteral(", "))}});
    }
    return rows;
}

QString ClinicianNotificationsViewModel::nowText()
{
    // isUnread() asks only whether the text is empty, so this device time is enough to make an
    // item read until a load brings the server's own value.
    return Clock::current().now().toLocalTime().toString(Qt::ISODateWithMs);
}

void ClinicianNotificationsViewModel::reload()
{
    if (m_container == nullptr)
        return;
    // The loading state is set and announced before the coroutine starts, because a QCoro task
    // runs at once up to its first suspension and could otherwise finish first.
    m_loading = true;
    m_errorText.reset();
    emit changed();
    spawn(load(QPointer(this)));
}

QCoro::Task<void> ClinicianNotificationsViewModel::load(QPointer<ClinicianNotificationsViewModel> self)
{
    // Taken before the first suspension, so it names the identity the request is made for.
    const AuthIdentityBinding identity = AuthService::captureIdentityBinding();
    std::optional<ClinicianNotificationPage> page;
    std::optional<QString> failure;
    try {
        // Using self unchecked is fine up to the co_await, as the caller is still running on the
        // live object. After it, self may be null.
        const auto service = self->m_container->read(clinicianNotificationServiceProvider);
        page = co_await service->fetchNotifications();
    } catch (const SessionExpiredException &) {
        // This handler must precede the catch-all, which would otherwise give an expired session
        // the general message.
        failure = tr("Session expired. Please sign in again.");
    } catch (...) {
        failure = sanitizeErrorForDisplay(std::current_exception(), tr("Unable to load notifications"));
    }
    // The null check comes first, since everything below writes through self. A page fetched for
    // one identity must not appear under another.
    if (!self || !AuthService::isCurrentIdentity(identity))
        co_return;
    self->m_loading = false;
    if (page) {
        self->m_items = std::move(page->items);
        self->m_unreadCount = page->unreadCount;
    } else {
        // The last list stays below the failure.
        self->m_errorText = failure;
    }
    emit self->changed();
}

void ClinicianNotificationsViewModel::markAsRead(int index)
{
    // The index comes from QML and may be out of date, so it is checked against the list. An item
    // already read sends no request.
    if (m_container == nullptr || index < 0 || index >= m_items.size() || !m_items.at(index).isUnread())
        return;
    // The id is handed on rather than the index, because a load may replace or reorder the list
    // before the answer arrives.
    spawn(markOne(QPointer(this), m_items.at(index).id));
}

QCoro::Task<void> ClinicianNotificationsViewModel::markOne(QPointer<ClinicianNotificationsViewModel> self,
                                                           QString id)
{
    const AuthIdentityBinding identity = AuthService::captureIdentityBinding();
    bool updated = false;
    try {
        const auto service = self->m_container->read(clinicianNotificationServiceProvider);
        updated = co_await service->markAsRead(id);
    } catch (...) {
        // A mark that did not take leaves the item as it was; the next
        // load shows what the server holds.
        updated = false;
    }
    // An answer of false is treated like a failure: the item and the count stay as they are, and
    // no message is shown.
    if (!self || !updated || !AuthService::isCurrentIdentity(identity))
        co_return;
    const QString readAt = nowText();
    for (ClinicianNotificationItem &item : self->m_items) {
        if (item.id == id)
            item = item.withReadAt(readAt);
    }
    // The server's count may run beyond the listed page; it never reads more
    // than what is listed once one of them is marked.
    self->m_unreadCount = std::clamp(self->m_unreadCount - 1, 0, int(self->m_items.size()));
    emit self->changed();
}

void ClinicianNotificationsViewModel::goBack()
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->pop();
}

void ClinicianNotificationsViewModel::markAllRead()
{
    // The count decides, not the list, so unread notifications beyond the loaded page are still
    // enough to send the request.
    if (m_container == nullptr || m_unreadCount == 0)
        return;
    spawn(markAll(QPointer(this)));
}

QCoro::Task<void> ClinicianNotificationsViewModel::markAll(QPointer<ClinicianNotificationsViewModel> self)
{
    const AuthIdentityBinding identity = AuthService::captureIdentityBinding();
    std::optional<QString> failure;
    try {
        const auto service = self->m_container->read(clinicianNotificationServiceProvider);
        // The number of updated notifications is not used; returning without an exception counts
        // as success.
        co_await service->markAllRead();
    } catch (...) {
        failure = sanitizeErrorForDisplay(std::current_exception(), tr("Could not mark all as read"));
    }
    if (!self || !AuthService::isCurrentIdentity(identity))
        co_return;
    if (failure) {
        // Unlike a failed load, this failure goes to a snack bar and leaves the error text, the
        // list and the count untouched.
        if (AppNavigator *navigator = appNavigatorKey())
            navigator->showSnackBar(*failure, AppNavigator::SnackBarKind::Error);
        co_return;
    }
    const QString readAt = nowText();
    for (ClinicianNotificationItem &item : self->m_items) {
        // Items read earlier keep their own time; only the unread ones get the new one.
        if (item.isUnread())
            item = item.withReadAt(readAt);
    }
    // Set to 0 outright instead of counted down, as the request also covers notifications that are
    // not in the list.
    self->m_unreadCount = 0;
    emit self->changed();
}

} // namespace np
