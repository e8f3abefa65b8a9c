#pragma once

#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace np {

// Small text helpers shared by every screen, for QML.
class UiHelpers : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit UiHelpers(QObject *parent = nullptr);

    // Null, undefined or blank gives the placeholder; see formatDob().
    Q_INVOKABLE QString formatDob(const QVariant &text,
                                  const QString &placeholder = QStringLiteral("N/A")) const;

    // Brings a TextField, TextInput, TextArea or TextEdit to `text` the way
    // syncTextController() does: equal text is left alone, otherwise the
    // selection is clamped to the new text and kept with its direction.
    // Returns whether the field changed.
    Q_INVOKABLE bool syncTextController(QObject *field, const QString &text) const;

    // Moves `item` before its sibling `before` in their parent's order,
    // which is the order Tab visits them in. Items that are not siblings
    // are left alone.
    Q_INVOKABLE void placeBefore(QQuickItem *item, QQuickItem *before) const;
};

} // namespace np
