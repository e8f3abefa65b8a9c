/*
 * Draws the stored matrix on white and schedules a repaint whenever a setter receives a changed
 * value. The matrix and its side length arrive through separate setters, so paint checks that they
 * agree before drawing any module.
 */
#include "app/account/qr_code_item.h"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>

namespace np {

QrCodeItem::QrCodeItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
    setOpaquePainting(true);
}

void QrCodeItem::setModules(const QByteArray &modules)
{
    if (modules == m_modules)
        return;
    m_modules = modules;
    emit matrixChanged();
    update();
}

void QrCodeItem::setModuleCount(int count)
{
    if (count == m_moduleCount)
        return;
    m_moduleCount = count;
    emit matrixChanged();
    update();
}

void QrCodeItem::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing, false);
    // Opaque painting requires every pixel to be covered, so the white fill comes before the early
    // return.
    painter->fillRect(QRectF(0, 0, width(), height()), Qt::white);
    const int count = m_moduleCount;
    if (count <= 0 || m_modules.size() != qsizetype(count) * count)
        return;
    // Whole device pixels per module; what is left over is shared out
    // around the code as extra quiet zone.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const int span = count + 2 * quietZoneModules;
    const qreal side = std::min(width(), height()) * ratio;
    // With 21 modules, the span is 29; a side of 200 device pixels gives floor(6.89) = 6 pixels
    // per module. At ratio 1 the code is 126 wide and starts at 37.
    const int modulePixels = std::max(1, int(std::floor(side / span)));
    const qreal module = modulePixels / ratio;
    const qreal originX = std::round((width() - count * module) / 2 * ratio) / ratio;
    const qreal originY = std::round((height() - count * module) / 2 * ratio) / ratio;
    for (int row = 0; row < count; ++row) {
        for (int column = 0; column < count; ++column) {
            if (m_modules.at(row * count + column) != 0)
                painter->fillRect(QRectF(originX + column * module, originY + row * module, module, module),
                                  Qt::black);
        }
    }
}

} // namespace np
