#pragma once

class QObject;
class QQmlEngine;

namespace np {

class ProviderContainer;

// The state container whose values the screens of one QML engine read:
// view-models that QML creates cannot be handed one, so they find it through
// the engine that made them. The shell gives the application's engine the
// application's container; a screen test gives its engine its own. The
// container must outlive the engine's screens; null takes it away.
void setQmlProviderContainer(QQmlEngine &engine, ProviderContainer *container);
// The container of the engine that made `object`; null when it was not
// made by an engine, or its engine has none.
ProviderContainer *qmlProviderContainer(const QObject *object);
// The engine's container, or null.
ProviderContainer *qmlProviderContainer(const QQmlEngine &engine);

} // namespace np
