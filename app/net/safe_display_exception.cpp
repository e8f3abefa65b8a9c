/*
 * Gives the interface's virtual destructor its single out-of-line definition.
 */
#include "app/net/safe_display_exception.h"

namespace np {

SafeDisplayException::~SafeDisplayException() = default;

} // namespace np
