/*
 * Anchors the abstract appearance source; derived classes supply the actual values.
 */
#include "platform/system_appearance.h"

namespace np {

SystemAppearance::SystemAppearance(QObject *parent)
    : QObject(parent)
{
}

SystemAppearance::~SystemAppearance() = default;

} // namespace np
