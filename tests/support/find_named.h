#pragma once

#include <QObject>
#include <QQuickItem>
#include <QString>

namespace np::test {

// The first object of that name under `root`, depth first through both
// trees: delegates of a repeater are children of its layout item, not of
// any QObject.
inline QObject *findNamed(QObject *root, const QString &name)
{
    if (root == nullptr)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QObject *child : root->children()) {
        if (QObject *found = findNamed(child, name))
            return found;
    }
    if (auto *item = qobject_cast<QQuickItem *>(root)) {
        for (QQuickItem *child : item->childItems()) {
            if (QObject *found = findNamed(child, name))
                return found;
        }
    }
    return nullptr;
}

} // namespace np::test
