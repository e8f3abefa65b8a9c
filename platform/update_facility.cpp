/*
 * Defines the updater interface's virtual destructor out of line, in one place.
 */
#include "platform/update_facility.h"

namespace np {

UpdateFacility::~UpdateFacility() = default;

} // namespace np
