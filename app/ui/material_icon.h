#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QSvgRenderer;

namespace np {

// One Material icon of the module's resources, named by its Material name
// ("open_in_new"), drawn in one colour over its whole shape at the item's
// size. As a vector drawn into the item's own texture it stays sharp at any
// size and pixel density. AppIcon puts the theme's colour and size on it;
// screens use AppIcon.
class MaterialIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A name the module has no icon for draws nothing.
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit MaterialIcon(QQuickItem *parent = nullptr);
    ~MaterialIcon() override;

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

signals:
    void nameChanged();
    void colorChanged();

private:
    QString m_name;
    QColor m_color = Qt::black;
    // Shared by every icon of the same name; empty for an unknown name.
    std::shared_ptr<QSvgRenderer> m_renderer;
};

} // namespace np
