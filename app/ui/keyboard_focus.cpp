#include "app/ui/keyboard_focus.h"

#include <QMetaObject>
#include <QPointer>
#include <QQuickWindow>
#include <QVariant>

namespace np {

namespace {

// Qt Quick's controls and text fields keep why they last took the focus;
// other items draw their ring whenever they hold the keyboard.
const char kFocusReason[] = "focusReason";

} // namespace

KeyboardFocus::KeyboardFocus(QObject *parent)
    : QObject(parent)
{
}

bool KeyboardFocus::moveTo(QQuickItem *item)
{
    if (item == nullptr)
        return false;
    item->forceActiveFocus(Qt::TabFocusReason);
    showRing(item);
    // A closing popup may hand the keyboard on once more as it finishes, for
    // a reason of its own: the ring is looked at again after it.
    QMetaObject::invokeMethod(
        this, [this, guarded = QPointer<QQuickItem>(item)] { showRing(guarded); }, Qt::QueuedConnection);
    if (item->hasActiveFocus())
        return true;
    // A window in the background gives the keyboard to the item as it comes forward.
    const QQuickWindow *window = item->window();
    return window != nullptr && !window->isActive() && item->hasFocus();
}

void KeyboardFocus::showRing(QQuickItem *item) const
{
    if (item == nullptr || !item->hasActiveFocus())
        return;
    const QVariant reason = item->property(kFocusReason);
    if (!reason.isValid())
        return;
    switch (reason.toInt()) {
    case Qt::MouseFocusReason:
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        return;
    default:
        item->setProperty(kFocusReason, QVariant::fromValue(Qt::TabFocusReason));
    }
}

void KeyboardFocus::later(QObject *target, const QString &method)
{
    QMetaObject::invokeMethod(
        this,
        [guarded = QPointer<QObject>(target), name = method.toUtf8()] {
            if (guarded)
                QMetaObject::invokeMethod(guarded, name.constData());
        },
        Qt::QueuedConnection);
}

} // namespace np
