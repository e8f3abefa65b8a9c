#pragma once

// What a screen reader does to a control: runs one of its accessibility
// actions ("Press", "Toggle") as the assistive technology would, and reads
// the name it announces.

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

// The "Press" action. False when the item offers no actions at all.
inline bool pressAccessibly(QObject *item)
{
    return doAccessibleAction(item, QAccessibleActionInterface::pressAction());
}

// The name a screen reader reads for the item.
inline QString accessibleName(QObject *item)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
    return face != nullptr ? face->text(QAccessible::Name) : QString();
}

} // namespace np::test
