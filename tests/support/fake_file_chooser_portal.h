#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace np::test {

// The file chooser interface of the desktop portal, served on the test's
// own session bus from a connection of its own, so every call and signal
// makes the real round trip through the bus: SaveFile answers with its
// request's handle and then the request's Response signal, as the portal
// does once the person has chosen. The portal's well-known name is one per
// bus: a test that serves it runs on a bus of its own.
class FakeFileChooserPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)
public:
    static const QString service;
    static const QString path;

    // One SaveFile call as the portal received it.
    struct Call {
        QString parentWindow;
        QString title;
        QVariantMap options;
        QString handle; // the request's object path
        // The "filters" option read back: each filter's name and its
        // rules as (kind, pattern).
        QList<QPair<QString, QList<QPair<uint, QString>>>> filters;
        // The "current_filter" option read back the same way.
        std::optional<QPair<QString, QList<QPair<uint, QString>>>> currentFilter;
    };

    FakeFileChooserPortal();
    ~FakeFileChooserPortal() override;

    // Takes the portal's name on a connection of its own; false when the bus
    // is missing or the name is taken.
    bool serve();
    // Leaves the bus, as a portal that ends does.
    void stop();

    uint version() const { return 4; }

    // How the next SaveFile is answered: with this response and results
    // right after the handle, or, while `hold` is set, only when respond()
    // is called.
    uint response = 0;
    QVariantMap results;
    bool hold = false;
    // SaveFile answers with an error of this name instead of a handle.
    QString refuseWith;
    // SaveFile answers with a handle other than the one the caller can
    // work out from its token, as portals before version 0.9 did.
    bool ownHandle = false;

    QList<Call> calls;

    // Answers the last request now.
    void respond(uint code, const QVariantMap &answer);

    // The results of a choice of `uri`.
    static QVariantMap chose(const QString &uri);

public slots:
    QDBusObjectPath SaveFile(const QString &parentWindow, const QString &title, const QVariantMap &options);

private:
    std::unique_ptr<QDBusConnection> m_bus;
};

} // namespace np::test
