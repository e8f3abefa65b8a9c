#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace np {

// Some keys of one namespace of the freedesktop settings portal, read once
// without blocking and then followed through the portal's change signal.
// Every answer is reported as the plain value, whatever variants the portal
// wrapped it in. Without a session bus, or when the portal cannot answer a
// key (no portal, no such key), that key's read fails; a change signalled
// later still reports it. Internal to the platform library.
class DesktopPortalSettings : public QObject {
    Q_OBJECT
public:
    DesktopPortalSettings(QString nameSpace, QStringList keys, QObject *parent = nullptr);
    ~DesktopPortalSettings() override;

signals:
    void valueChanged(const QString &key, const QVariant &value);
    // Reported at most once per key, never after the key has a value.
    void readFailed(const QString &key);

private slots:
    void onSettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    void read(const QString &key);

    QString m_nameSpace;
    QStringList m_keys;
    QSet<QString> m_changedKeys;
};

} // namespace np
