#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <utility>

namespace np::test {

// The settings interface of the desktop portal, served on the test's own
// session bus from a connection of its own, so every call and signal makes
// the real round trip through the bus. The portal's well-known name is one
// per bus: tests that serve it run alone (SERIAL).
class FakeSettingsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    static const QString service;
    static const QString path;

    FakeSettingsPortal();
    ~FakeSettingsPortal() override;

    // Takes the portal's name on a connection of its own; false when the bus
    // is missing or the name is taken (a real portal runs).
    bool serve();

    // (namespace, key) -> value, answered by Read.
    std::map<std::pair<QString, QString>, QVariant> values;
    int reads = 0;

    // Stores the value and signals the change, as the portal does.
    void change(const QString &nameSpace, const QString &key, const QVariant &value);

    // Returns once every answer and signal this test process was sent before
    // the call has been handled: a later call's answer comes back after them.
    bool roundTrip();

public slots:
    // The value arrives wrapped in one variant more than its own type, as
    // the portal's Read has always answered.
    QDBusVariant Read(const QString &nameSpace, const QString &key);

signals:
    void SettingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    std::unique_ptr<QDBusConnection> m_bus;
};

} // namespace np::test
