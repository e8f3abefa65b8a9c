/*
 * Keeps the URL of the drawer's component as a dynamic property on the QQmlEngine itself, so each
 * engine carries its own; the setter writes it, and the QML singleton reads it back through
 * qmlAppDrawerContent().
 */
#include "app/ui/app_drawer_content.h"

#include <QQmlEngine>
#include <QVariant>

namespace np {
namespace {

constexpr char kContentProperty[] = "np_appDrawerContent";

} // namespace

void setQmlAppDrawerContent(QQmlEngine &engine, const QUrl &content)
{
    // Setting an invalid QVariant removes a dynamic property, and a later read then gives an empty
    // QUrl.
    engine.setProperty(kContentProperty, content.isEmpty() ? QVariant() : QVariant(content));
}

QUrl qmlAppDrawerContent(const QQmlEngine &engine)
{
    return engine.property(kContentProperty).toUrl();
}

AppDrawerContent::AppDrawerContent(QQmlEngine *engine)
    : QObject(nullptr)
    , m_engine(engine)
{
}

AppDrawerContent *AppDrawerContent::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return new AppDrawerContent(qmlEngine);
}

QUrl AppDrawerContent::url() const
{
    return m_engine != nullptr ? qmlAppDrawerContent(*m_engine) : QUrl();
}

} // namespace np
