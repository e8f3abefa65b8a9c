#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace np {

// What the navigation drawer of every page scaffold shows. The shared chrome
// cannot know the application's destinations, so whoever sets up an engine
// names the QML component that fills the drawer: an Item with a required
// `drawer` property (the AppDrawer it sits in). Without one the drawer is
// empty. An empty URL takes it away.
void setQmlAppDrawerContent(QQmlEngine &engine, const QUrl &content);
QUrl qmlAppDrawerContent(const QQmlEngine &engine);

// The engine's drawer content, for the drawer's QML.
class AppDrawerContent : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl url READ url CONSTANT)

public:
    // No default argument: Qt 6.4 builds a default-constructible singleton
    // itself and would never call create().
    explicit AppDrawerContent(QQmlEngine *engine);

    static AppDrawerContent *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // Read when a drawer is made, so a change reaches the drawers made after it.
    QUrl url() const;

private:
    QQmlEngine *m_engine;
};

} // namespace np
