#pragma once

#include "app/clinician/clinician_notification_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

class ProviderContainer;

// The clinician's latest notifications: loads them when the screen starts
// and on request, marks one read when it is tapped, or all at once. Every
// answer is applied only while the screen is there and the same clinician
// is signed in.
class ClinicianNotificationsViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // Empty while there is no failure to show.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY changed)
    // "Clinician notifications (<n> unread)"
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // Each a map of "id", "title", "detail" (the body, a line break and the
    // time), "timeText", "unread" and "accessibleName".
    Q_PROPERTY(QVariantList items READ items NOTIFY changed)

public:
    explicit ClinicianNotificationsViewModel(QObject *parent = nullptr);
    ~ClinicianNotificationsViewModel() override;

    // Reads `container` instead of its engine's (tests).
    void attach(ProviderContainer &container);

    void classBegin() override;
    void componentComplete() override;

    bool loading() const { return m_loading; }
    QString errorText() const { return m_errorText.value_or(QString()); }
    int unreadCount() const { return m_unreadCount; }
    QString title() const;
    QVariantList items() const;
    const QList<ClinicianNotificationItem> &notifications() const { return m_items; }

    Q_INVOKABLE void reload();
    Q_INVOKABLE void markAsRead(int index);
    Q_INVOKABLE void markAllRead();
    // Back to the page below.
    Q_INVOKABLE void goBack();

    // "Unknown time" for a missing or unreadable instant; otherwise it in
    // local time as "MMM d, yyyy h:mm a". A time without an offset is local.
    static QString formatDate(const std::optional<QString> &createdAt);

signals:
    void changed();

private:
    static QCoro::Task<void> load(QPointer<ClinicianNotificationsViewModel> self);
    static QCoro::Task<void> markOne(QPointer<ClinicianNotificationsViewModel> self, QString id);
    static QCoro::Task<void> markAll(QPointer<ClinicianNotificationsViewModel> self);
    static QString nowText();

    ProviderContainer *m_container = nullptr;
    bool m_loading = true;
    std::optional<QString> m_errorText;
    int m_unreadCount = 0;
    QList<ClinicianNotificationItem> m_items;
};

} // namespace np
