#pragma once

// What a screen reader does to a control: runs one of its accessibility
// actions ("Press", "Toggle") as the assistive technology would.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QObject>
#include <QString>

namespace np::test {

inline bool doAccessibleAction(QObject *item, const QString &action)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
    if (face == nullptr || face->actionInterface() == nullptr)
        return false;
    face->actionInterface()->doAction(action);
    return true;
}

} // namespace np::test
