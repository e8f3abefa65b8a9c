#pragma once

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace np::test {

// `url` made with `properties` and placed in `window`: as wide as the window,
// and as high too when `fill`. A component that does not load fails the
// test with its errors and gives null.
inline QQuickItem *loadIntoWindow(QQmlEngine &engine, QQuickWindow &window, const QUrl &url,
                                  const QVariantMap &properties, bool fill)
{
    QQmlComponent component(&engine, url);
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
    QObject *object = component.createWithInitialProperties(properties);
    auto *item = qobject_cast<QQuickItem *>(object);
    EXPECT_NE(item, nullptr) << component.errorString().toStdString();
    if (item == nullptr)
        return nullptr;
    item->setParentItem(window.contentItem());
    if (fill)
        item->setSize(window.size());
    else
        item->setWidth(window.width());
    return item;
}

// What a test reads of a loaded item's parts, by object name.
inline QQuickItem *findItem(const QQuickItem *root, const char *objectName)
{
    return root ? root->findChild<QQuickItem *>(QString::fromLatin1(objectName)) : nullptr;
}

inline QString itemText(const QQuickItem *root, const char *objectName)
{
    const QQuickItem *item = findItem(root, objectName);
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

inline bool itemShown(const QQuickItem *root, const char *objectName)
{
    const QQuickItem *item = findItem(root, objectName);
    return item && item->isVisible();
}

} // namespace np::test
