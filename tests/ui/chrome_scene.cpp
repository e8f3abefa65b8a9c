/*
 * Builds a QML scene from a snippet of source and looks objects up in it by objectName. The
 * constructor prepares the engine, compiles the body behind a fixed set of imports and keeps
 * either the root or the error text. showWindow() and find() then work on that root, and both cope
 * with a null one after a failed creation.
 */
#include "chrome_scene.h"

#include "app/ui/app_drawer_content.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)

namespace np::test {

namespace {

// Depth-first, the object itself before its descendants. One item can be reached as a QObject
// child, a visual child and a contentItem, so `seen` stops repeats and cycles.
QObject *findIn(QObject *object, const QString &name, QSet<QObject *> &seen)
{
    if (object == nullptr || seen.contains(object))
        return nullptr;
    seen.insert(object);
    if (object->objectName() == name)
        return object;
    QList<QObject *> next = object->children();
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        for (QQuickItem *child : item->childItems())
            next.append(child);
    }
    if (auto *window = qobject_cast<QQuickWindow *>(object))
        next.append(window->contentItem());
    // Popups keep their items under a contentItem that is no QObject child.
    if (auto *content = object->property("contentItem").value<QQuickItem *>())
        next.append(content);
    for (QObject *child : next) {
        if (QObject *found = findIn(child, name, seen))
            return found;
    }
    return nullptr;
}

} // namespace

ChromeScene::ChromeScene(const QByteArray &body, const QUrl &drawerContent)
{
    m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    setQmlAppDrawerContent(m_engine, drawerContent);
    QQmlComponent component(&m_engine);
    const QByteArray source = "import QtQuick\n"
                              "import QtQuick.Controls\n"
                              "import QtQuick.Window\n"
                              "import NolderParvex.Ui\n"
                              + body;
    component.setData(source, QUrl(QStringLiteral("qrc:/np_test/Scene.qml")));
    m_root.reset(component.create());
    if (!m_root)
        m_errors = component.errorString();
}

// Members are destroyed in reverse order, so the root goes before the engine that created it.
ChromeScene::~ChromeScene() = default;

bool ChromeScene::showWindow()
{
    auto *window = qobject_cast<QQuickWindow *>(m_root.get());
    if (window == nullptr)
        return false;
    window->show();
    return QTest::qWaitForWindowExposed(window);
}

QObject *ChromeScene::find(const QString &objectName, QObject *within) const
{
    QSet<QObject *> seen;
    return findIn(within != nullptr ? within : m_root.get(), objectName, seen);
}

} // namespace np::test
