/*
 * Keeps the container's address as a dynamic property of the QML engine, where objects made by
 * that engine can find it; no ownership is taken.
 */
#include "app/ui/qml_provider_container.h"

#include <QQmlEngine>
#include <QVariant>

namespace np {
namespace {

constexpr char kContainerProperty[] = "np_providerContainer";

} // namespace

void setQmlProviderContainer(QQmlEngine &engine, ProviderContainer *container)
{
    engine.setProperty(kContainerProperty, QVariant::fromValue(static_cast<void *>(container)));
}

ProviderContainer *qmlProviderContainer(const QObject *object)
{
    const QQmlEngine *engine = object != nullptr ? qmlEngine(object) : nullptr;
    return engine != nullptr ? qmlProviderContainer(*engine) : nullptr;
}

ProviderContainer *qmlProviderContainer(const QQmlEngine &engine)
{
    // An engine without the property gives an invalid QVariant, which reads as a null pointer.
    return static_cast<ProviderContainer *>(engine.property(kContainerProperty).value<void *>());
}

} // namespace np
