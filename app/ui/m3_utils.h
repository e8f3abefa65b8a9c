#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace np {

// Colour arithmetic of the Material screens, for C++ and QML alike.
class M3Utils : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The colour with its lightness lowered by amount (0..1), alpha kept.
    Q_INVOKABLE static QColor darken(const QColor &color, double amount);
    // A faint badge fill: the colour at an alpha of 0.1 over the background.
    Q_INVOKABLE static QColor badgeColor(const QColor &color, const QColor &background);
};

} // namespace np
