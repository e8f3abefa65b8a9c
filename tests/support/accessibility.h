#pragma once

// What a screen reader asks of an item, without one running.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QObject>
#include <QString>

namespace np::test {

// Runs the accessibility "press" action on an item, as a screen reader would.
// False when the item offers no actions at all.
inline bool pressAccessibly(QObject *item)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
    if (accessible == nullptr || accessible->actionInterface() == nullptr)
        return false;
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

// The name a screen reader reads for the item.
inline QString accessibleName(QObject *item)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
    return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
}

} // namespace np::test
