#include "app/ui/material_icon.h"

#include "foundation/debug_print.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <mutex>

namespace np {
namespace {

// The renderers are shared between items, and items paint on the render
// thread of their window: one lock covers the cache and every drawing, which
// for icons this small costs nothing.
std::mutex &rendererLock()
{
    static std::mutex lock;
    return lock;
}

// Only Material names reach the resources: no path of another resource.
bool isMaterialName(const QString &name)
{
    return !name.isEmpty() && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_';
    });
}

// Each name is read once per process; a name with no icon is remembered as
// such, so that it is reported once however many items carry it.
std::shared_ptr<QSvgRenderer> rendererFor(const QString &name)
{
    if (name.isEmpty())
        return nullptr;
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    std::shared_ptr<QSvgRenderer> renderer;
    {
        const std::lock_guard guard(rendererLock());
        const auto found = cache.constFind(name);
        if (found != cache.cend())
            return *found;
        const QString path =
            QStringLiteral(":/qt/qml/NolderParvex/Ui/icons/") + name + QStringLiteral(".svg");
        if (isMaterialName(name) && QFile::exists(path)) {
            renderer = std::make_shared<QSvgRenderer>(path);
            renderer->setAspectRatioMode(Qt::KeepAspectRatio);
            if (!renderer->isValid())
                renderer.reset();
        }
        cache.insert(name, renderer);
    }
    if (!renderer)
        debugPrint(QStringLiteral("AppIcon: no icon named \"") + name + QStringLiteral("\""));
    return renderer;
}

} // namespace

MaterialIcon::MaterialIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

MaterialIcon::~MaterialIcon() = default;

void MaterialIcon::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    m_renderer = rendererFor(name);
    update();
    emit nameChanged();
}

void MaterialIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    emit colorChanged();
}

void MaterialIcon::paint(QPainter *painter)
{
    if (!m_renderer || width() <= 0 || height() <= 0)
        return;
    const qreal side = std::min(width(), height());
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    painter->setRenderHint(QPainter::Antialiasing);
    {
        const std::lock_guard guard(rendererLock());
        m_renderer->render(painter, box);
    }
    // The icons are drawn black; their coverage is kept and the colour put
    // over it, edges included, so that a translucent colour stays translucent.
    painter->setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter->fillRect(box, m_color);
}

} // namespace np
