#include "platform/app_lifecycle.h"

namespace np {

AppLifecycle::AppLifecycle(QObject *parent)
    : QObject(parent)
{
}

AppLifecycle::~AppLifecycle() = default;

} // namespace np
