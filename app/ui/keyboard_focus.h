#pragma once

#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace np {

// Where the application moves the keyboard itself (a dialog opening, a
// dialog closing and handing the keyboard back, a popup over a dialog
// closing, a page opening on its field), it shows where the keyboard went
// as Tab would. The controls draw their focus ring only for focus that came
// by the keyboard, and Qt Quick hands focus on for reasons of its own (a
// popup's, the window's), so a keyboard user would otherwise not see where
// the next key goes.
class KeyboardFocus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit KeyboardFocus(QObject *parent = nullptr);

    // Gives `item` the keyboard and shows it there. True when it has it, or
    // has it as soon as its window in the background comes forward; false
    // when it cannot take it (hidden, disabled, in no window yet).
    Q_INVOKABLE bool moveTo(QQuickItem *item);

    // Shows the ring of `item`, which holds the keyboard, unless a pointer
    // put it there: a click shows where it went by itself.
    Q_INVOKABLE void showRing(QQuickItem *item) const;

    // Calls the function `method` of `target` once the events queued now
    // are handled (a popup handing the keyboard on, a control that shows
    // after one that hides); not at all when `target` is gone by then.
    Q_INVOKABLE void later(QObject *target, const QString &method);
};

} // namespace np
