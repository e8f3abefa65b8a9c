#pragma once

#include <QByteArray>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace np {

// Paints a QR code's module matrix (see QrCodeMatrix): dark modules on a
// white square with a four-module quiet zone, each module a whole number of
// device pixels so that a camera or a screenshot reader finds sharp edges.
// It takes the matrix, never the text, so the text cannot reach an image
// cache or a warning through it.
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray modules READ modules WRITE setModules NOTIFY matrixChanged)
    Q_PROPERTY(int moduleCount READ moduleCount WRITE setModuleCount NOTIFY matrixChanged)

public:
    static constexpr int quietZoneModules = 4;

    explicit QrCodeItem(QQuickItem *parent = nullptr);

    QByteArray modules() const { return m_modules; }
    void setModules(const QByteArray &modules);
    int moduleCount() const { return m_moduleCount; }
    void setModuleCount(int count);

    void paint(QPainter *painter) override;

signals:
    void matrixChanged();

private:
    QByteArray m_modules;
    int m_moduleCount = 0;
};

} // namespace np
