#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QSet>
#include <QString>

class QDBusPendingCallWatcher;

namespace np {

// The two appearance keys of the freedesktop settings portal
// ("org.freedesktop.appearance": "color-scheme" and "contrast"), read once
// without blocking and then followed through the portal's change signal.
// On a machine without a session bus or a portal nothing is ever reported.
// Internal to the platform library.
class DesktopPortalSettings : public QObject {
    Q_OBJECT
public:
    explicit DesktopPortalSettings(QObject *parent = nullptr);
    ~DesktopPortalSettings() override;

signals:
    // 0 no preference, 1 prefers dark, 2 prefers light.
    void colorSchemeChanged(uint value);
    // 0 normal, 1 high contrast.
    void contrastChanged(uint value);

private slots:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void read(const QString &key);
    void report(const QString &key, const QVariant &value);

    QSet<QString> m_changedKeys;
};

} // namespace np
