/*
 * Defines the interface's destructor out of line, so its code lives in the library.
 */
#include "platform/application_support_directory.h"

namespace np {

ApplicationSupportDirectory::~ApplicationSupportDirectory() = default;

} // namespace np
