/*
 * Defines the interface's virtual destructor out of line, in one translation unit.
 */
#include "foundation/binary_messenger.h"

namespace np {

BinaryMessenger::~BinaryMessenger() = default;

} // namespace np
